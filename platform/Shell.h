#pragma once
// Handing addresses, files and folders to the desktop, and starting helper programs. Programs are
// started with an argument vector, never through a shell, so no text is ever interpreted as commands.

#include <string>
#include <vector>

namespace corvanthe::platform {

struct SpawnResult {
  bool Started = false;  // the program was found and started
  bool Exited = false;   // it ended within the wait
  int ExitStatus = -1;   // its exit code when it ended normally, else -1
};

// How long OpenWithShell waits for the opener to finish before leaving it to run on.
inline constexpr int kShellWaitMilliseconds = 1500;

// Starts argv[0], searched on PATH, with the arguments as given (each cut at its first NUL), standard
// input from /dev/null, in its own process group. Waits at most waitMilliseconds for it to end; one
// still running then is collected by a later call instead of being waited for.
SpawnResult SpawnProgram(const std::vector<std::string>& argv, int waitMilliseconds);

// Asks the desktop to open an address (https:, mailto:), a file or a folder with "xdg-open". Text that
// is empty or begins with "-" (which the opener would take as an option) is refused. Answers whether
// the opener was started; what it then does is not reported.
bool OpenWithShell(const std::string& target, int waitMilliseconds = kShellWaitMilliseconds);

}  // namespace corvanthe::platform
