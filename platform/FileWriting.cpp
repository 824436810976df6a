#include "platform/FileWriting.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/FileFaults.h"

namespace corvanthe::platform {

namespace {

namespace fs = std::filesystem;

std::error_code LastError() { return {errno, std::generic_category()}; }

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

std::string FolderOf(const std::string& path) {
  const std::string folder = fs::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : mFd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }
  int Get() const { return mFd; }
  void Reset(int fd) {
    Close();
    mFd = fd;
  }
  // Answers the close's own error, which can be the first sign of a failed write.
  std::error_code Close() {
    if (mFd < 0) return {};
    const int result = close(std::exchange(mFd, -1));
    return result == 0 ? std::error_code() : LastError();
  }

 private:
  int mFd;
};

// A new, empty temporary file beside the target, removed again unless Keep is called.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& folder) {
    static std::atomic<uint32_t> counter{0};
    if (const std::error_code error = faults::CheckFolderWritable(folder)) {
      mError = error;
      return;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      // A short hidden name: the target's own name may already be as long as names can be.
      std::string path = folder + "/.corvanthe-" + std::to_string(getpid()) + "-" +
                         std::to_string(counter.fetch_add(1)) + ".tmp";
      // 0666 under the umask, as any file the user creates.
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd >= 0) {
        mFile.Reset(fd);
        mPath = std::move(path);
        return;
      }
      if (errno != EEXIST) {
        mError = LastError();
        return;
      }
    }
    mError = std::make_error_code(std::errc::file_exists);
  }
  ~TemporaryFile() {
    mFile.Close();
    if (!mPath.empty()) unlink(mPath.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  std::error_code Error() const { return mError; }
  const std::string& Path() const { return mPath; }

  // Writes everything, within the write budget a test may have planted.
  std::error_code Write(std::string_view bytes, int64_t& budget) {
    while (!bytes.empty()) {
      size_t chunk = bytes.size();
      if (budget >= 0 && static_cast<uint64_t>(budget) < chunk) chunk = static_cast<size_t>(budget);
      if (chunk == 0) return std::make_error_code(std::errc::no_space_on_device);
      const ssize_t written = write(mFile.Get(), bytes.data(), chunk);
      if (written < 0) {
        if (errno == EINTR) continue;
        return LastError();
      }
      bytes.remove_prefix(static_cast<size_t>(written));
      if (budget >= 0) budget -= written;
    }
    return {};
  }

  // Flushed to the disk and closed, ready to be moved into place.
  std::error_code Finish() {
    if (fsync(mFile.Get()) != 0 && errno != EINVAL && errno != EROFS) return LastError();
    return mFile.Close();
  }

  // The file now lives under another name; nothing is left to remove.
  void Keep() { mPath.clear(); }

 private:
  FileDescriptor mFile;
  std::string mPath;
  std::error_code mError;
};

// Copies an open file's bytes into the temporary file.
std::error_code CopyBytes(int from, TemporaryFile& to, int64_t& budget) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(from, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (got == 0) return {};
    if (const std::error_code error = to.Write(std::string_view(buffer.data(), static_cast<size_t>(got)), budget))
      return error;
  }
}

// Moves the complete temporary file to a name that must still be free.
std::error_code MoveIntoFreeName(TemporaryFile& temporary, const std::string& to) {
  if (renameat2(AT_FDCWD, temporary.Path().c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    temporary.Keep();
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return LastError();
  // File systems without the no-replace move still refuse to link over an existing name.
  if (link(temporary.Path().c_str(), to.c_str()) != 0) return LastError();
  return {};  // the temporary name goes with the temporary file
}

}  // namespace

std::error_code WriteFileReplacing(const std::string& path, std::string_view bytes) {
  if (path.empty() || HasNul(path)) return std::make_error_code(std::errc::invalid_argument);
  TemporaryFile temporary(FolderOf(path));
  if (temporary.Error()) return temporary.Error();
  int64_t budget = faults::TakeWriteBudget();
  if (const std::error_code error = temporary.Write(bytes, budget)) return error;
  if (const std::error_code error = temporary.Finish()) return error;
  // rename replaces a file in one step; a folder at the target makes it fail and stay.
  if (rename(temporary.Path().c_str(), path.c_str()) != 0) return LastError();
  temporary.Keep();
  return {};
}

std::error_code CopyFileWithoutReplacing(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty() || HasNul(from) || HasNul(to))
    return std::make_error_code(std::errc::invalid_argument);
  FileDescriptor source(open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (source.Get() < 0) return LastError();
  struct stat status {};
  if (fstat(source.Get(), &status) != 0) return LastError();
  if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  // Checked before the copy as well, so a taken name costs no copying.
  struct stat existing {};
  if (lstat(to.c_str(), &existing) == 0) return std::make_error_code(std::errc::file_exists);

  TemporaryFile temporary(FolderOf(to));
  if (temporary.Error()) return temporary.Error();
  int64_t budget = faults::TakeWriteBudget();
  if (const std::error_code error = CopyBytes(source.Get(), temporary, budget)) return error;
  if (const std::error_code error = temporary.Finish()) return error;
  return MoveIntoFreeName(temporary, to);
}

std::error_code MoveFileWithoutReplacing(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty() || HasNul(from) || HasNul(to)) return std::make_error_code(std::errc::invalid_argument);
  if (const std::error_code error = faults::CheckFolderWritable(FolderOf(from))) return error;
  if (const std::error_code error = faults::CheckFolderWritable(FolderOf(to))) return error;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return LastError();
  // File systems without the no-replace move still refuse to link over an existing name.
  if (link(from.c_str(), to.c_str()) != 0) return LastError();
  if (unlink(from.c_str()) != 0) return LastError();
  return {};
}

std::error_code RemoveFile(const std::string& path) {
  if (path.empty() || HasNul(path)) return std::make_error_code(std::errc::invalid_argument);
  if (const std::error_code error = faults::CheckFolderWritable(FolderOf(path))) return error;
  if (unlink(path.c_str()) != 0) return LastError();
  return {};
}

std::error_code RemoveFolderIfEmpty(const std::string& path) {
  if (path.empty() || HasNul(path)) return std::make_error_code(std::errc::invalid_argument);
  if (const std::error_code error = faults::CheckFolderWritable(FolderOf(path))) return error;
  if (rmdir(path.c_str()) != 0) return LastError();
  return {};
}

bool IsSameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty() || HasNul(a) || HasNul(b)) return false;
  struct stat first {}, second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool HaveEqualBytes(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty() || HasNul(a) || HasNul(b)) return false;
  FileDescriptor first(open(a.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  FileDescriptor second(open(b.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (first.Get() < 0 || second.Get() < 0) return false;
  struct stat firstStatus {}, secondStatus {};
  if (fstat(first.Get(), &firstStatus) != 0 || fstat(second.Get(), &secondStatus) != 0) return false;
  if (!S_ISREG(firstStatus.st_mode) || !S_ISREG(secondStatus.st_mode)) return false;
  if (firstStatus.st_size != secondStatus.st_size) return false;
  // Compared piece by piece, so two large files never have to fit in memory at once.
  std::vector<char> left(1 << 16), right(1 << 16);
  for (;;) {
    const ssize_t got = read(first.Get(), left.data(), left.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    size_t filled = 0;
    while (filled < static_cast<size_t>(got)) {
      const ssize_t more = read(second.Get(), right.data() + filled, static_cast<size_t>(got) - filled);
      if (more < 0 && errno == EINTR) continue;
      if (more <= 0) return false;
      filled += static_cast<size_t>(more);
    }
    if (!std::equal(left.begin(), left.begin() + got, right.begin())) return false;
  }
  char extra = 0;
  return read(second.Get(), &extra, 1) == 0;
}

}  // namespace corvanthe::platform
