#include "platform/ProcessTree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace corvanthe::platform {

namespace {

// The parent and state of one process from /proc/PID/stat; false when it has gone. The command
// name sits in parentheses and may hold spaces or parentheses itself: read after the last ')'.
bool ReadStat(pid_t pid, pid_t& parent, char& state) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (!file) return false;
  char text[512];
  const size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[got] = '\0';
  const char* close = std::strrchr(text, ')');
  if (!close) return false;
  int ppid = 0;
  if (std::sscanf(close + 1, " %c %d", &state, &ppid) != 2) return false;
  parent = ppid;
  return true;
}

// The direct children of a process: the kernel lists them per thread (a child belongs to the thread
// that started it). Reading these few files is quick even on a busy machine, unlike a walk over all
// of /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  DIR* tasks = opendir(path);
  if (!tasks) return children;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
    char list[96];
    std::snprintf(list, sizeof list, "/proc/%d/task/%.20s/children", static_cast<int>(pid), task->d_name);
    FILE* file = std::fopen(list, "re");
    if (!file) continue;
    int child = 0;
    while (std::fscanf(file, "%d", &child) == 1) children.push_back(static_cast<pid_t>(child));
    std::fclose(file);
  }
  closedir(tasks);
  return children;
}

bool IsLiving(pid_t pid) {
  pid_t parent = 0;
  char state = '?';
  return ReadStat(pid, parent, state) && state != 'Z' && state != 'X';
}

void SignalAll(const std::vector<pid_t>& pids, int signal) {
  for (const pid_t pid : pids) kill(pid, signal);
}

// Collects the children that have ended; true when none is left.
bool CollectChildren() {
  while (true) {
    const pid_t ended = waitpid(-1, nullptr, WNOHANG);
    if (ended > 0) continue;
    return ended < 0;  // ECHILD: no child at all
  }
}

}  // namespace

std::vector<pid_t> DescendantsOf(pid_t root) {
  std::vector<pid_t> found;
  std::vector<pid_t> parents = {root};
  // A bound against a process tree that changes while it is read.
  for (size_t walked = 0; !parents.empty() && walked < 4096; ++walked) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const pid_t child : ChildrenOf(parent)) {
      if (!IsLiving(child)) continue;
      found.push_back(child);
      parents.push_back(child);
    }
  }
  return found;
}

void EndDescendants(std::chrono::milliseconds grace) {
  const pid_t self = getpid();
  SignalAll(DescendantsOf(self), SIGTERM);
  const auto end = std::chrono::steady_clock::now() + grace;
  while (!CollectChildren() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Whatever did not take the hint (a process busy in a script may not), and anything started
  // meanwhile.
  const std::vector<pid_t> left = DescendantsOf(self);
  if (left.empty()) return;
  SignalAll(left, SIGKILL);
  const auto last = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (!CollectChildren() && std::chrono::steady_clock::now() < last)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void KillDescendantsOf(pid_t pid) {
  if (pid > 0) SignalAll(DescendantsOf(pid), SIGKILL);
}

}  // namespace corvanthe::platform
