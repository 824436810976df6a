/*
 * Turns the words after the program name into options and checks, before any window opens, that a
 * screenshot path can be written. ParseCommandLine reads the words in order and stops at the first
 * mistake with one sentence in error; CheckScreenshotPath is a separate step, asked only for a
 * non-empty path.
 */
#include "app/CommandLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvanthe::app {

const char* const kCommandLineHelp =
    "usage: corvanthe [--no-io] [--screenshot FILE.png]\n"
    "Corvanthe, a hybrid texture synthesizer: plays MIDI input or the on-screen keyboard through the sound card.\n"
    "  --no-io              open no audio or MIDI device (the on-screen keyboard still plays, silently)\n"
    "  --screenshot FILE    write a PNG picture of the window once the page has drawn, then quit (opens no device)\n"
    "  -h, --help           print this help and quit\n"
    "  --version            print the version and quit\n"
    "GTK's own options (such as --display=NAME) are taken too. Audio and MIDI devices: File > Preferences.";

bool ParseCommandLine(const std::vector<std::string>& words, CommandLineOptions& options, std::string& error) {
  // Reset first, so a reused options object keeps nothing from an earlier parse; after a false
  // answer it may still hold what was read before the mistake.
  options = CommandLineOptions{};
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--no-io") {
      options.NoIO = true;
    } else if (word == "--help" || word == "-h") {
      options.ShowHelp = true;
    } else if (word == "--version") {
      options.ShowVersion = true;
    } else if (word == "--screenshot" || word.starts_with("--screenshot=")) {
      std::string path;
      if (word == "--screenshot") {
        if (i + 1 >= words.size()) {
          error = "--screenshot needs a file name (--screenshot FILE.png).";
          return false;
        }
        // The next word is the path even when it starts with a dash, and the loop skips it:
        // "--screenshot -x" gives the path "-x".
        path = words[++i];
      } else {
        path = word.substr(std::strlen("--screenshot="));
      }
      if (path.empty()) {
        error = "--screenshot needs a file name, not an empty one.";
        return false;
      }
      options.ScreenshotPath = path;
    } else if (word.starts_with("-")) {
      error = "Unknown option \"" + word + "\" (see --help).";
      return false;
    } else {
      error = "Unexpected word \"" + word + "\" (see --help).";
      return false;
    }
  }
  // Done after the loop, so the order of words does not matter: "--screenshot a.png --no-io" and
  // "--no-io --screenshot a.png" end the same.
  if (!options.ScreenshotPath.empty()) options.NoIO = true;
  return true;
}

bool CheckScreenshotPath(const std::string& path, std::string& error) {
  const size_t slash = path.rfind('/');
  // "shot.png" gives ".", "/shot.png" gives "/", "out/a.png" gives "out".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string cannot = "Cannot write the screenshot \"" + path + "\": ";
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    error = cannot + (errno == ENOENT ? "the folder \"" + folder + "\" does not exist." : std::string(std::strerror(errno)) + ".");
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = cannot + "\"" + folder + "\" is not a folder.";
    return false;
  }
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = cannot + "it is a folder.";
    return false;
  }
  // Trying is the only sure test (read-only file systems, access lists): an existing file is
  // opened without being changed, a new one is made and removed again.
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  bool made = false;
  // Only a missing file is created; O_EXCL never takes over a file that appeared meanwhile, so
  // made is true only for a file this call made.
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    made = fd >= 0;
  }
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    // An existing file gives the plain reason; otherwise the folder refused a new file.
    error = cannot + (made || access(path.c_str(), F_OK) == 0 ? reason + "."
                                                              : "no file can be made in \"" + folder + "\" (" + reason + ").");
    return false;
  }
  close(fd);
  if (made) unlink(path.c_str());
  return true;
}

}  // namespace corvanthe::app
