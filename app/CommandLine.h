#pragma once
// The application's command line.

#include <string>
#include <vector>

namespace corvanthe::app {

struct CommandLineOptions {
  // Where the automatic screenshot goes; empty for none.
  std::string ScreenshotPath;
  // No audio driver, stream or MIDI port is opened.
  bool NoIO = false;
};

// Reads the words after the program name: "--screenshot PATH" (a non-empty path also means no
// devices) and "--no-io". Every other word, and a "--screenshot" with no word after it, changes
// nothing. Each word is one argument as the shell split it, so a path may hold spaces.
CommandLineOptions ParseCommandLine(const std::vector<std::string>& words);
CommandLineOptions ParseCommandLine(int argc, const char* const* argv);

}  // namespace corvanthe::app
