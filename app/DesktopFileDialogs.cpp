#include "app/DesktopFileDialogs.h"

#include "platform/gtk/FileChooser.h"

namespace corvanthe::app {

void DesktopFileDialogs::ShowOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                                            Completion completion) {
  platform::FileChooserRequest request;
  request.Title = title;
  request.FilterName = kOpenFilterName;
  request.Extensions = extensions;
  const std::string path = platform::RunFileChooser(mOwner ? mOwner() : nullptr, request);
  if (completion) completion(path);
}

void DesktopFileDialogs::ShowSaveFileDialog(const std::string& title, const std::string& defaultName,
                                            const std::string& extension, Completion completion) {
  platform::FileChooserRequest request;
  request.Save = true;
  request.Title = title;
  request.DefaultName = defaultName;
  request.FilterName = kSaveFilterName;
  if (!extension.empty()) request.Extensions = {extension};
  const std::string path = platform::RunFileChooser(mOwner ? mOwner() : nullptr, request);
  if (completion) completion(path);
}

}  // namespace corvanthe::app
