#pragma once
// The page's file dialogs in the application: the desktop's file chooser, modal to the main window.

#include <functional>

#include "bridge/FileDialogs.h"

typedef struct _GtkWindow GtkWindow;

namespace corvanthe::app {

class DesktopFileDialogs : public FileDialogs {
 public:
  // The window the dialogs belong to, asked each time (null: none).
  explicit DesktopFileDialogs(std::function<GtkWindow*()> owner) : mOwner(std::move(owner)) {}

  void ShowOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                          Completion completion) override;
  void ShowSaveFileDialog(const std::string& title, const std::string& defaultName, const std::string& extension,
                          Completion completion) override;

 private:
  std::function<GtkWindow*()> mOwner;
};

}  // namespace corvanthe::app
