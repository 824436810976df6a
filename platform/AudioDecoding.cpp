#include "platform/AudioDecoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

namespace corvanthe::platform {

namespace {

// The extension of the path's file name from its last dot, dot included, in ASCII lower case;
// empty when the name has no dot.
std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || dot < nameStart) return {};
  std::string extension = path.substr(dot);
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

// A regular file opened for reading, read piece by piece at offsets: only what a reader asks for
// is ever in memory. A FIFO, socket or device is never opened for reading (it could block or
// never end).
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return;
    mFd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat status {};
    if (mFd >= 0 && fstat(mFd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
      mSize = static_cast<uint64_t>(status.st_size);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override {
    if (mFd >= 0) close(mFd);
  }

  // Whether this is a regular file with something in it.
  bool Usable() const { return mSize > 0; }
  uint64_t Size() const override { return mSize; }
  bool Read(uint64_t offset, void* out, size_t count) const override {
    if (offset > mSize || count > mSize - offset) return false;
    auto* bytes = static_cast<uint8_t*>(out);
    while (count > 0) {
      const ssize_t got = pread(mFd, bytes, count, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      bytes += got;
      offset += static_cast<uint64_t>(got);
      count -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int mFd = -1;
  uint64_t mSize = 0;
};

bool Decode(const std::string& path, DecodedAudio& audio, std::string& message) {
  const FileSource file(path);
  if (!file.Usable()) {
    audio.Channels.clear();
    message = kAudioCannotOpen;
    return false;
  }
  // Any file that is a RIFF WAVE inside is checked by our reader, whatever its name: FFmpeg never
  // sees one whose reason for refusal we can name, and never one whose chunks lie about their size.
  std::string reason;
  switch (ReadWav(file, LowerExtension(path) == ".wav", audio, reason)) {
    case WavVerdict::Decoded:
      return true;
    case WavVerdict::Refused:
      message = reason;
      return false;
    case WavVerdict::NotOurs:
      break;
  }
  return DecodeWithFfmpeg(path, kMaxDecodeSeconds, audio, message);
}

}  // namespace

const std::vector<std::string>& ImportableAudioExtensions() {
  static const std::vector<std::string> extensions = {"wav", "flac", "mp3", "m4a", "wma"};
  return extensions;
}

bool LoadAudioFile(const std::string& path, DecodedAudio& audio, std::string& message) {
  try {
    return Decode(path, audio, message);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // The budget keeps any one file to a few hundred megabytes; a process short of that gets a
  // refusal instead of an exception that would end it (inside a host, the host).
  audio.Channels.clear();
  audio.Channels.shrink_to_fit();
  message = kAudioOutOfMemory;
  return false;
}

}  // namespace corvanthe::platform
