#include "app/CommandLine.h"

namespace corvanthe::app {

CommandLineOptions ParseCommandLine(const std::vector<std::string>& words) {
  CommandLineOptions options;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "--screenshot") {
      if (i + 1 < words.size()) options.ScreenshotPath = words[++i];
    } else if (words[i] == "--no-io") {
      options.NoIO = true;
    }
  }
  if (!options.ScreenshotPath.empty()) options.NoIO = true;
  return options;
}

CommandLineOptions ParseCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
  return ParseCommandLine(words);
}

}  // namespace corvanthe::app
