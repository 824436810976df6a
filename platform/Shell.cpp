/*
 * Starts other programs from an argument vector, with no shell: the program is looked up on PATH,
 * reads its standard input from /dev/null, and starts with no blocked signals, default signal
 * handling and a process group of its own. SpawnProgram waits up to the given time for the child
 * to end. A child still running then goes on a mutex-guarded list. The next SpawnProgram call
 * collects any listed child that has ended, without blocking. OpenWithShell passes one target to
 * xdg-open through the same path.
 */
#include "platform/Shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

extern char** environ;

namespace corvanthe::platform {

namespace {

// Children that outlived their wait; reaped without blocking whenever another program is started.
std::mutex& PendingMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<pid_t>& PendingChildren() {
  static std::vector<pid_t> children;
  return children;
}

void ReapFinishedChildren() {
  std::lock_guard<std::mutex> lock(PendingMutex());
  std::vector<pid_t>& children = PendingChildren();
  for (size_t i = 0; i < children.size();) {
    int status = 0;
    const pid_t result = waitpid(children[i], &status, WNOHANG);
    // Zero means the child is still running, and EINTR means the check was interrupted; either way
    // the pid stays listed for the next call.
    if (result == 0 || (result < 0 && errno == EINTR)) {
      ++i;
    } else {
      // Ended, or already collected by someone else (ECHILD).
      children[i] = children.back();
      children.pop_back();
    }
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    mActionsReady = posix_spawn_file_actions_init(&mActions) == 0;
    mAttributesReady = posix_spawnattr_init(&mAttributes) == 0;
    // When either init failed, nothing further is set up; SpawnProgram checks Ready and starts
    // nothing.
    if (!Ready()) return;
    posix_spawn_file_actions_addopen(&mActions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The host may block or ignore signals; the child starts with a clean slate.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&mAttributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&mAttributes, &all);
    // Group 0 makes the child the leader of a new process group whose id is its own pid.
    posix_spawnattr_setpgroup(&mAttributes, 0);
    posix_spawnattr_setflags(&mAttributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnSetup() {
    if (mActionsReady) posix_spawn_file_actions_destroy(&mActions);
    if (mAttributesReady) posix_spawnattr_destroy(&mAttributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool Ready() const { return mActionsReady && mAttributesReady; }
  const posix_spawn_file_actions_t* Actions() const { return &mActions; }
  const posix_spawnattr_t* Attributes() const { return &mAttributes; }

 private:
  posix_spawn_file_actions_t mActions{};
  posix_spawnattr_t mAttributes{};
  bool mActionsReady = false;
  bool mAttributesReady = false;
};

}  // namespace

SpawnResult SpawnProgram(const std::vector<std::string>& argv, int waitMilliseconds) {
  SpawnResult result;
  ReapFinishedChildren();
  if (argv.empty() || argv[0].empty()) return result;

  // The argument texts are copied because posix_spawnp takes non-const char pointers; the copies
  // outlive the call.
  std::vector<std::string> arguments = argv;
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  const SpawnSetup setup;
  if (!setup.Ready()) return result;
  pid_t pid = 0;
  if (posix_spawnp(&pid, pointers[0], setup.Actions(), setup.Attributes(), pointers.data(), environ) != 0) {
    return result;
  }
  result.Started = true;

  using Clock = std::chrono::steady_clock;
  // A negative wait counts as zero: for -5 the deadline is now, so one waitpid check runs and a
  // child still running is listed.
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds < 0 ? 0 : waitMilliseconds);
  for (;;) {
    int status = 0;
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      result.Exited = true;
      // A child ended by a signal reports -1.
      result.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    if (waited < 0 && errno != EINTR) {
      // Collected elsewhere (a host that reaps every child): it has ended, its status is unknown.
      result.Exited = true;
      return result;
    }
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::lock_guard<std::mutex> lock(PendingMutex());
  PendingChildren().push_back(pid);
  return result;
}

bool OpenWithShell(const std::string& target, int waitMilliseconds) {
  // The target is cut at its first NUL. A leading '-' is refused so that xdg-open cannot read the
  // target as an option.
  const std::string text = target.substr(0, target.find('\0'));
  if (text.empty() || text[0] == '-') return false;
  return SpawnProgram({"xdg-open", text}, waitMilliseconds).Started;
}

}  // namespace corvanthe::platform
