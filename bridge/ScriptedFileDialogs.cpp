/*
 * Implements the scripted dialogs. Each Show call records a Shown entry in History, then Run keeps
 * its completion as the one open dialog and calls WhileOpen. Unless HoldOpen is set, Run then
 * closes it at once with the next queued answer, or with empty text when none is left. Close hands
 * the path to the kept completion.
 */
#include "bridge/ScriptedFileDialogs.h"

#include <utility>

namespace corvanthe {

void ScriptedFileDialogs::ShowOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                                             Completion completion) {
  Shown shown;
  shown.Title = title;
  shown.FilterName = kOpenFilterName;
  shown.Pattern = MakeFilterPattern(extensions);
  shown.Extensions = extensions;
  History.push_back(std::move(shown));
  Run(std::move(completion));
}

void ScriptedFileDialogs::ShowSaveFileDialog(const std::string& title, const std::string& defaultName,
                                             const std::string& extension, Completion completion) {
  Shown shown;
  shown.Save = true;
  shown.Title = title;
  shown.FilterName = kSaveFilterName;
  shown.Pattern = MakeFilterPattern({extension});
  shown.DefaultName = defaultName;
  shown.DefaultExtension = extension;
  History.push_back(std::move(shown));
  Run(std::move(completion));
}

void ScriptedFileDialogs::Run(Completion completion) {
  mOpen = std::move(completion);
  if (WhileOpen) WhileOpen();
  // A held dialog gets its path from the test's Close, so Answers stays untouched until a later
  // dialog closes on its own.
  if (HoldOpen) return;
  std::string path;
  if (!Answers.empty()) {
    path = std::move(Answers.front());
    Answers.pop_front();
  }
  Close(path);
}

void ScriptedFileDialogs::Close(const std::string& path) {
  if (!mOpen) return;
  // Taken first: the completion may open the next dialog.
  Completion completion = std::move(*mOpen);
  mOpen.reset();
  if (completion) completion(path);
}

}  // namespace corvanthe
