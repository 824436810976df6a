/*
 * Runs the desktop's file chooser for the page's open and save requests, asking the owner function
 * for the parent window on every call, so the window current at that moment is used. The
 * completion, when set, receives whatever path the chooser returns.
 */
#include "app/DesktopFileDialogs.h"

#include "platform/gtk/FileChooser.h"

namespace corvanthe::app {

void DesktopFileDialogs::ShowOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                                            Completion completion) {
  const std::string path = platform::RunFileChooser(mOwner ? mOwner() : nullptr, OpenRequest(title, extensions));
  if (completion) completion(path);
}

void DesktopFileDialogs::ShowSaveFileDialog(const std::string& title, const std::string& defaultName,
                                            const std::string& extension, Completion completion) {
  const std::string path =
      platform::RunFileChooser(mOwner ? mOwner() : nullptr, SaveRequest(title, defaultName, extension));
  if (completion) completion(path);
}

}  // namespace corvanthe::app
