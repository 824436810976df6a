#pragma once
// The application's file dialogs: GTK's native file choosers (the desktop portal's dialog where one
// runs), modal to the main window and run to their end before the Show call returns.

#include <functional>
#include <string>
#include <vector>

#include "bridge/FileDialogs.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkNativeDialog GtkNativeDialog;

namespace corvanthe::app {

class GtkFileDialogs : public FileDialogs {
 public:
  // owner gives the window the dialogs belong to when one is shown; it may give nullptr.
  explicit GtkFileDialogs(std::function<GtkWindow*()> owner);

  void ShowOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                          Completion completion) override;
  void ShowSaveFileDialog(const std::string& title, const std::string& defaultName, const std::string& extension,
                          Completion completion) override;

  // Tests: called with each dialog once it is set up, just before it runs.
  std::function<void(GtkNativeDialog*)> OnShowing;

 private:
  std::string Run(GtkNativeDialog* dialog);
  std::function<GtkWindow*()> mOwner;
};

// The path a save dialog answers: the chosen one, with the dialog's extension added when the name
// the user typed has none (as the file type's default extension).
std::string WithDefaultExtension(const std::string& path, const std::string& extension);

}  // namespace corvanthe::app
