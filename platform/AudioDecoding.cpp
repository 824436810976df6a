#include "platform/AudioDecoding.h"

#include "platform/FileReading.h"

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

}  // namespace

const std::vector<std::string>& ImportableAudioExtensions() {
  static const std::vector<std::string> extensions = {"wav", "flac", "mp3", "m4a", "wma"};
  return extensions;
}

bool LoadAudioFile(const std::string& path, DecodedAudio& audio, std::string& message) {
  if (LowerExtension(path) == ".wav") {
    // A file over the cap is not read whole; FFmpeg below streams only the part that is kept.
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(path, bytes, kMaxWavReadBytes) == ReadFileStatus::Ok &&
        ParseWav(bytes.data(), bytes.size(), audio))
      return true;
  }
  return DecodeWithFfmpeg(path, kMaxDecodeSeconds, audio, message);
}

}  // namespace corvanthe::platform
