#pragma once
// Audio files into one or two channels of float. WAV goes through our own reader first; every other
// file, and a WAV file our reader refuses, through FFmpeg. UI or host main thread, never audio.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvanthe::platform {

struct DecodedAudio {
  // One or two channels of equal length, left first; channels past the second are dropped.
  std::vector<std::vector<float>> Channels;
  float SampleRate = 0.0f;

  int64_t Frames() const { return Channels.empty() ? 0 : static_cast<int64_t>(Channels[0].size()); }
};

// Compressed files (and WAV files our reader refuses) give at most this much audio.
inline constexpr double kMaxDecodeSeconds = 60.0;
// A WAV file larger than this is not read whole: FFmpeg streams its first minute instead.
inline constexpr size_t kMaxWavReadBytes = size_t{256} << 20;

// The extensions the import dialog offers and the sample lists show: "wav", "flac", "mp3", "m4a",
// "wma", lower case without the dot. Built once, shared read-only.
const std::vector<std::string>& ImportableAudioExtensions();

// Decodes the file at the UTF-8 path. On failure the message holds one English sentence (replacing
// what it held) and the audio means nothing; on success the message is untouched.
bool LoadAudioFile(const std::string& path, DecodedAudio& audio, std::string& message);

// Our WAV reader over the whole file's bytes: PCM of 8, 16, 24 and 32 bits and 32-bit float, plain or
// extensible. True when the data chunk yields more than 3 frames; refuses silently.
bool ParseWav(const uint8_t* bytes, size_t size, DecodedAudio& audio);

// FFmpeg over a local file (the "file" protocol and the demuxers of the importable formats only):
// at most rate x maxSeconds frames of the first audio stream.
bool DecodeWithFfmpeg(const std::string& path, double maxSeconds, DecodedAudio& audio, std::string& message);

}  // namespace corvanthe::platform
