#pragma once
// Audio files into one or two channels of float. WAV goes through our own reader first; every other
// file, and a WAV file our reader cannot decode, through FFmpeg. UI or host main thread, never audio.
//
// One budget holds for every decoder, whatever a file's header claims: rates from 1 kHz to 768 kHz,
// at most the first 60 seconds, at most two channels. So the most any file can cost is one minute of
// stereo at 768 kHz (about 370 MB of floats), and a failed allocation is a refusal, not a crash.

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

// Decoders give at most this much audio: the sample builder and the overviews keep no more.
inline constexpr double kMaxDecodeSeconds = 60.0;
// The rates audio hardware uses; a header outside them is damage, not a recording.
inline constexpr uint32_t kMinAudioRate = 1000;
inline constexpr uint32_t kMaxAudioRate = 768000;
// Wall-clock time FFmpeg may take over one file, probing and decoding together.
inline constexpr double kFfmpegTimeBudgetSeconds = 15.0;

// The messages of the decoders, one English sentence each.
inline constexpr char kAudioCannotOpen[] = "The file could not be opened as audio.";
inline constexpr char kAudioFormatUnreadable[] = "The file's audio format could not be read.";
inline constexpr char kAudioNoAudio[] = "The file holds no audio.";
inline constexpr char kAudioWavDamaged[] = "The WAV file is damaged: a chunk claims more bytes than the file holds.";
inline constexpr char kAudioWavTooManyChunks[] = "The WAV file is damaged: it holds too many chunks.";
inline constexpr char kAudioOutOfMemory[] = "There is not enough memory to decode the file.";
inline constexpr char kAudioTooSlow[] = "The file took too long to decode.";
// "The file's sample rate of 999 Hz is outside 1000 to 768000 Hz."
std::string AudioRateMessage(int64_t rate);
bool IsUsableAudioRate(int64_t rate);

// The extensions the import dialog offers and the sample lists show: "wav", "flac", "mp3", "m4a",
// "wma", lower case without the dot. Built once, shared read-only.
const std::vector<std::string>& ImportableAudioExtensions();

// Decodes the file at the UTF-8 path. On failure the message holds one English sentence with the
// real reason (replacing what it held) and the audio means nothing; on success the message is
// untouched. Never throws.
bool LoadAudioFile(const std::string& path, DecodedAudio& audio, std::string& message);

// Bytes read at offsets: a file read piece by piece, or bytes already in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Exactly count bytes at offset (inside Size()); false when they could not be read.
  virtual bool Read(uint64_t offset, void* out, size_t count) const = 0;
};

// What our WAV reader makes of a source.
enum class WavVerdict {
  Decoded,   // read by our reader
  NotOurs,   // not a RIFF WAVE file, or an encoding we leave to FFmpeg; its chunk layout is sound
  Refused,   // no decoder could read it; the message says why
};

// Our WAV reader: PCM of 8, 16, 24 and 32 bits and 32-bit float, plain or extensible. Every chunk
// size is checked against the bytes there before anything is read; only the first minute of the
// data is read. With decode false a readable file answers NotOurs after its checks (another
// decoder is to read it). Throws std::bad_alloc when the channels cannot be allocated.
WavVerdict ReadWav(const ByteSource& source, bool decode, DecodedAudio& audio, std::string& message);

// ReadWav over bytes in memory: true when it decoded them.
bool ParseWav(const uint8_t* bytes, size_t size, DecodedAudio& audio);

// FFmpeg over a local file (the "file" protocol and the demuxers of the importable formats only):
// at most rate x maxSeconds frames of the first audio stream, probing bounded in bytes and stream
// time, the whole call bounded by the time budget.
bool DecodeWithFfmpeg(const std::string& path, double maxSeconds, DecodedAudio& audio, std::string& message,
                      double timeBudgetSeconds = kFfmpegTimeBudgetSeconds);

// Our own programs call this first thing: FFmpeg then prints nothing, so a refused file shows only
// our one line. Plug-ins never call it (the host's process and its log level are the host's).
void QuietFfmpegLog();

}  // namespace corvanthe::platform
