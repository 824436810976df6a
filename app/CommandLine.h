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
  // Print and quit, without a window.
  bool ShowHelp = false;
  bool ShowVersion = false;
};

// --help: every option on a line of its own.
extern const char* const kCommandLineHelp;

// Reads the words after the program name (each one argument as the shell split it, so a path may
// hold spaces): "--screenshot PATH" or "--screenshot=PATH" (a path also means no devices),
// "--no-io", "--help" ("-h"), "--version". An unknown option, a stray word or a missing or empty
// value answers false with one sentence naming it in error.
bool ParseCommandLine(const std::vector<std::string>& words, CommandLineOptions& options, std::string& error);

// Whether a screenshot can be written at the path: its folder exists and the file can be created or
// written there. Answers false with one sentence giving the reason otherwise. Leaves no file behind.
bool CheckScreenshotPath(const std::string& path, std::string& error);

}  // namespace corvanthe::app
