#include "app/SingleInstance.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

namespace corvanthe::app {

namespace {

constexpr char kLockName[] = "/Corvanthe.lock";
constexpr char kSocketName[] = "/Corvanthe.socket";

bool MakeSocketAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Asks the running instance to show itself. Nothing is lost when it cannot be reached (it may still
// be starting): this start ends either way.
void AskForRaise(const std::string& folder) {
  sockaddr_un address;
  if (!MakeSocketAddress(folder + kSocketName, address)) return;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const char request[] = "raise\n";
    [[maybe_unused]] const ssize_t sent = send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
  }
  close(fd);
}

}  // namespace

std::string SingleInstance::FindRuntimeFolder(std::string& error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info;
  if (runtime && runtime[0] == '/' && stat(runtime, &info) == 0 && S_ISDIR(info.st_mode)) return runtime;

  // A shared temporary folder: the folder must be ours alone, or another user could take the lock
  // or plant a socket.
  const std::string folder = std::string(g_get_tmp_dir()) + "/corvanthe-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + folder + ": " + std::strerror(errno);
    return {};
  }
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    error = folder + " is not a private folder of this user";
    return {};
  }
  return folder;
}

SingleInstance::Outcome SingleInstance::Acquire(const std::string& folder, std::unique_ptr<SingleInstance>& instance,
                                                std::string& error) {
  const std::string lockPath = folder + kLockName;
  const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot open " + lockPath + ": " + std::strerror(errno);
    return Outcome::kFailed;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    close(fd);
    if (cause == EWOULDBLOCK) {
      AskForRaise(folder);
      return Outcome::kAlreadyRunning;
    }
    error = "cannot lock " + lockPath + ": " + std::strerror(cause);
    return Outcome::kFailed;
  }
  // The lock lasts as long as the descriptor; the kernel drops it however the process ends.
  instance.reset(new SingleInstance(folder, fd));
  return Outcome::kFirst;
}

SingleInstance::SingleInstance(std::string folder, int lockFd) : mFolder(std::move(folder)), mLockFd(lockFd) {}

SingleInstance::~SingleInstance() {
  if (mWatch) g_source_remove(mWatch);
  if (mListenFd >= 0) {
    close(mListenFd);
    unlink((mFolder + kSocketName).c_str());
  }
  // The lock file stays: removing it would let two later starts lock two different files.
  if (mLockFd >= 0) close(mLockFd);
}

void SingleInstance::ListenForRaise(std::function<void()> onRaise) {
  mOnRaise = std::move(onRaise);
  if (mListenFd >= 0) return;
  sockaddr_un address;
  const std::string path = mFolder + kSocketName;
  if (!MakeSocketAddress(path, address)) return;
  // Only the lock holder gets here, so whatever lies at the path is a leftover of an earlier run.
  unlink(path.c_str());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return;
  }
  mListenFd = fd;
  mWatch = g_unix_fd_add(
      fd, G_IO_IN,
      [](int ready, GIOCondition, gpointer data) -> gboolean {
        OnConnection(ready, *static_cast<SingleInstance*>(data));
        return G_SOURCE_CONTINUE;
      },
      this);
}

void SingleInstance::OnConnection(int fd, SingleInstance& self) {
  // Every connection is a request to be seen; what it says does not matter.
  while (true) {
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) break;
    close(client);
    if (self.mOnRaise) self.mOnRaise();
  }
}

}  // namespace corvanthe::app
