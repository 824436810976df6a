/*
 * Builds the requests for open and save dialogs and shows them through the editor's web view. Both
 * Show methods build a request with OpenRequest or SaveRequest and pass it, with the completion,
 * to ShowInEditor. ShowInEditor either hands both to the view or, when there is no view, answers
 * the completion at once with empty text, which reads as a cancel.
 */
#include "bridge/FileDialogs.h"

#include "framework/WebViewEditorDelegate.h"

namespace corvanthe {

// For {"wav", "aif"} the loop gives "*.wav;*.aif"; an empty list gives empty text.
std::string MakeFilterPattern(const std::vector<std::string>& extensions) {
  std::string pattern;
  for (const std::string& extension : extensions) {
    if (!pattern.empty()) pattern += ';';
    pattern += "*." + extension;
  }
  return pattern;
}

iplug::FileDialogRequest FileDialogs::OpenRequest(const std::string& title,
                                                  const std::vector<std::string>& extensions) {
  iplug::FileDialogRequest request;
  request.Title = title;
  request.FilterName = kOpenFilterName;
  request.Extensions = extensions;
  return request;
}

iplug::FileDialogRequest FileDialogs::SaveRequest(const std::string& title, const std::string& defaultName,
                                                  const std::string& extension) {
  iplug::FileDialogRequest request;
  request.Save = true;
  request.Title = title;
  request.DefaultName = defaultName;
  request.FilterName = kSaveFilterName;
  // An empty extension leaves Extensions empty rather than holding one empty entry.
  if (!extension.empty()) request.Extensions = {extension};
  return request;
}

namespace {

void ShowInEditor(iplug::WebViewEditorDelegate& editor, const iplug::FileDialogRequest& request,
                  FileDialogs::Completion completion) {
  iplug::IWebView* view = editor.GetWebView();
  if (!view) {
    // The check lets a caller pass no completion; the empty path means cancelled.
    if (completion) completion({});
    return;
  }
  view->ShowFileDialog(request, std::move(completion));
}

}  // namespace

void EditorFileDialogs::ShowOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                                           Completion completion) {
  ShowInEditor(mEditor, OpenRequest(title, extensions), std::move(completion));
}

void EditorFileDialogs::ShowSaveFileDialog(const std::string& title, const std::string& defaultName,
                                           const std::string& extension, Completion completion) {
  ShowInEditor(mEditor, SaveRequest(title, defaultName, extension), std::move(completion));
}

}  // namespace corvanthe
