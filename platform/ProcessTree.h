#pragma once
// The processes a program has started, and their ends. The editor's web engine starts helper
// processes of its own (the web and network processes); when the editor ends they must end with it,
// whatever they are busy with, or they linger without a parent.

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace corvanthe::platform {

// Every living descendant of a process (children, their children ...), read from /proc; zombies
// (ended, not yet collected) are left out.
std::vector<pid_t> DescendantsOf(pid_t pid);

// Asks every descendant of this process to end (SIGTERM), collects the children that do, and ends
// what is left after the grace time (SIGKILL). Callable from any thread.
void EndDescendants(std::chrono::milliseconds grace);

// Ends the descendants of another process as the last resort before that process is killed.
void KillDescendantsOf(pid_t pid);

}  // namespace corvanthe::platform
