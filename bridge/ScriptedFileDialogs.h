#pragma once
// File dialogs played by a test: each dialog is recorded and answered from a script, either at once
// (as a modal dialog would) or when the test closes it (as a dialog in another process would).

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/FileDialogs.h"

namespace corvanthe {

class ScriptedFileDialogs : public FileDialogs {
 public:
  struct Shown {
    bool Save = false;
    std::string Title;
    std::string FilterName;
    std::string Pattern;
    std::vector<std::string> Extensions;  // open dialogs
    std::string DefaultName;              // save dialogs
    std::string DefaultExtension;         // save dialogs
  };

  void ShowOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                          Completion completion) override;
  void ShowSaveFileDialog(const std::string& title, const std::string& defaultName, const std::string& extension,
                          Completion completion) override;

  // The paths the coming dialogs choose, in order; empty text cancels. A dialog with no answer left
  // is cancelled.
  std::deque<std::string> Answers;
  // When set, dialogs stay open until Close; otherwise each closes before its Show call returns.
  bool HoldOpen = false;
  // Runs while a dialog is open, before it closes (what a modal loop lets happen meanwhile).
  std::function<void()> WhileOpen;
  // Every dialog shown, oldest first.
  std::vector<Shown> History;

  bool IsOpen() const { return mOpen.has_value(); }
  // Closes the held dialog with a path (empty text: cancelled); nothing happens when none is open.
  void Close(const std::string& path);

 private:
  void Run(Completion completion);
  std::optional<Completion> mOpen;
};

}  // namespace corvanthe
