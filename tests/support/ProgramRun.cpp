/*
 * Runs a program in a child process with its stdout and stderr on two pipes, changes the
 * environment only in the child, and collects both streams and the exit status. RunProgram forks
 * and waits, and ReadBoth drains the pipes in the parent until each one reaches end of file.
 */
#include "tests/support/ProgramRun.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace corvanthe::test {

namespace {

// A stream is dropped when read returns end of file or fails with anything but EINTR. Setting its
// fd to -1 makes poll skip it.
void ReadBoth(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* texts[2] = {&out, &err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& words,
                          const ProgramEnvironment& environment) {
  int out[2], err[2];
  if (pipe(out) != 0) return {};
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    for (const std::string& name : environment.Unset) unsetenv(name.c_str());
    for (const auto& [name, value] : environment.Set) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    // execv does no PATH search, so the program must be a path. If it fails, the child exits with
    // 127.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Without these closes the pipes would never report end of file, and ReadBoth would block after
  // the child exits.
  close(out[1]);
  close(err[1]);
  ProgramOutcome outcome;
  ReadBoth(out[0], err[0], outcome.Out, outcome.Err);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace corvanthe::test
