#include "bridge/FileDialogs.h"

namespace corvanthe {

std::string MakeFilterPattern(const std::vector<std::string>& extensions) {
  std::string pattern;
  for (const std::string& extension : extensions) {
    if (!pattern.empty()) pattern += ';';
    pattern += "*." + extension;
  }
  return pattern;
}

void CancellingFileDialogs::ShowOpenFileDialog(const std::string&, const std::vector<std::string>&,
                                               Completion completion) {
  if (completion) completion({});
}

void CancellingFileDialogs::ShowSaveFileDialog(const std::string&, const std::string&, const std::string&,
                                               Completion completion) {
  if (completion) completion({});
}

}  // namespace corvanthe
