#pragma once
// The file dialogs the page's import and export requests open, as one seam for every build: the
// application shows them in its own process (GTK), a plug-in in its editor's process (GTK never
// loads inside a host), tests script them. A dialog is asked for, and later its completion is
// called exactly once with the chosen file's full path as UTF-8 text, or with empty text when the
// user cancelled or anything failed. The completion may run before the Show call returns (a modal
// dialog) or afterwards (a dialog shown by another process); UI thread in both cases.

#include "framework/IWebView.h"

#include <functional>
#include <string>
#include <vector>

namespace iplug {
class WebViewEditorDelegate;
}

namespace corvanthe {

class FileDialogs {
 public:
  using Completion = std::function<void(const std::string& path)>;

  // The one file type of every open dialog, and of every save dialog.
  static constexpr const char* kOpenFilterName = "Files";
  static constexpr const char* kSaveFilterName = "Corvanthe presets";

  virtual ~FileDialogs() = default;

  // An existing file whose extension is one of the list (without dots).
  virtual void ShowOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                                  Completion completion) = 0;
  // A file to write, suggested under defaultName, of the given extension (without its dot).
  virtual void ShowSaveFileDialog(const std::string& title, const std::string& defaultName,
                                  const std::string& extension, Completion completion) = 0;

  // What each dialog offers, for the forms that show a real one.
  static iplug::FileDialogRequest OpenRequest(const std::string& title, const std::vector<std::string>& extensions);
  static iplug::FileDialogRequest SaveRequest(const std::string& title, const std::string& defaultName,
                                              const std::string& extension);
};

// "*.a;*.b" for {"a", "b"}: the dialog's filter pattern, extensions in list order.
std::string MakeFilterPattern(const std::vector<std::string>& extensions);

// The dialogs shown by the editor's web view itself: a plug-in's editor process shows them modal to
// its window and sends the result back. While no editor is open, or its view shows no dialogs,
// every dialog is answered as cancelled at once.
class EditorFileDialogs : public FileDialogs {
 public:
  // The editor must outlive this object (the plug-in owns both).
  explicit EditorFileDialogs(iplug::WebViewEditorDelegate& editor) : mEditor(editor) {}
  void ShowOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                          Completion completion) override;
  void ShowSaveFileDialog(const std::string& title, const std::string& defaultName, const std::string& extension,
                          Completion completion) override;

 private:
  iplug::WebViewEditorDelegate& mEditor;
};

}  // namespace corvanthe
