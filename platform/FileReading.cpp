#include "platform/FileReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <new>

namespace corvanthe::platform {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : mFd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (mFd >= 0) close(mFd);
  }
  int Get() const { return mFd; }

 private:
  int mFd;
};

template <typename Container>
ReadFileStatus ReadInto(const std::string& path, Container& out, size_t maxBytes) {
  out.clear();
  if (maxBytes == SIZE_MAX) --maxBytes;  // room for the one byte read past the cap
  // A path with a NUL inside would silently name another file.
  if (path.empty() || path.find('\0') != std::string::npos) return ReadFileStatus::CannotOpen;
  // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting for one.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.Get() < 0) return ReadFileStatus::CannotOpen;
  struct stat status {};
  if (fstat(file.Get(), &status) != 0) return ReadFileStatus::ReadFailed;
  if (!S_ISREG(status.st_mode)) return ReadFileStatus::NotRegularFile;
  if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > maxBytes) return ReadFileStatus::TooLarge;

  Container bytes;
  try {
    // Sized files are read in one go; files that report no size (some virtual files) grow as read.
    size_t capacity = static_cast<size_t>(status.st_size) + 1;
    if (capacity < 4096) capacity = 4096;
    if (capacity > maxBytes + 1) capacity = maxBytes + 1;
    bytes.resize(capacity);
    size_t length = 0;
    for (;;) {
      if (length == bytes.size()) {
        if (bytes.size() > maxBytes) return ReadFileStatus::TooLarge;
        bytes.resize(std::min(bytes.size() * 2, maxBytes + 1));
      }
      const ssize_t got = read(file.Get(), bytes.data() + length, bytes.size() - length);
      if (got < 0) {
        if (errno == EINTR) continue;
        return ReadFileStatus::ReadFailed;
      }
      if (got == 0) break;
      length += static_cast<size_t>(got);
      if (length > maxBytes) return ReadFileStatus::TooLarge;
    }
    bytes.resize(length);
  } catch (const std::bad_alloc&) {
    return ReadFileStatus::TooLarge;
  }
  out = std::move(bytes);
  return ReadFileStatus::Ok;
}

}  // namespace

ReadFileStatus ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, size_t maxBytes) {
  return ReadInto(path, bytes, maxBytes);
}

ReadFileStatus ReadWholeFile(const std::string& path, std::string& text, size_t maxBytes) {
  return ReadInto(path, text, maxBytes);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t maxBytes) {
  std::vector<uint8_t> bytes;
  ReadWholeFile(path, bytes, maxBytes);
  return bytes;
}

std::string ReadFileText(const std::string& path, size_t maxBytes) {
  std::string text;
  ReadWholeFile(path, text, maxBytes);
  return text;
}

}  // namespace corvanthe::platform
