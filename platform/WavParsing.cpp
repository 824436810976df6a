// Our own WAV reader. Every offset is 64-bit and every chunk size is checked against the bytes that
// are there before anything is read, so no size field can wrap, reach past the file or make us
// allocate for data that does not exist. Only the first minute of the data is read.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/AudioDecoding.h"

namespace corvanthe::platform {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
// Real files hold a dozen chunks at most; a file made of thousands is damage, and walking it one
// small read at a time would be slow.
constexpr int kMaxChunks = 4096;
// Frames are read and converted in pieces of about this many bytes.
constexpr size_t kReadPieceBytes = size_t{1} << 20;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

struct WavFormat {
  uint16_t Tag = kTagPcm;
  uint16_t Channels = 1;
  uint32_t SampleRate = 44100;
  uint16_t Bits = 16;
};

// A float as stored, except that values that are not finite become 0: one NaN would otherwise
// spread through the sample's peak, its level envelope and everything it plays into.
float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

float ConvertSample(const uint8_t* p, int bytesPerSample, uint16_t tag) {
  switch (bytesPerSample) {
    case 1:
      return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    case 2:
      return static_cast<float>(static_cast<int16_t>(U16(p))) * (1.0f / 32768.0f);
    case 3: {
      // The three bytes go to the top of a 32-bit word; the arithmetic shift brings the sign down.
      const uint32_t word = static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                            static_cast<uint32_t>(p[2]) << 24;
      return static_cast<float>(static_cast<int32_t>(word) >> 8) * (1.0f / 8388608.0f);
    }
    case 4:
      if (tag == kTagFloat) {
        float f;
        const uint32_t bits = U32(p);
        std::memcpy(&f, &bits, sizeof f);
        return FiniteOrZero(f);
      }
      return static_cast<float>(static_cast<double>(static_cast<int32_t>(U32(p))) * (1.0 / 2147483648.0));
    default:
      return 0.0f;
  }
}

// Whether our reader decodes the format; the rest (compressed tags, 64-bit float, odd widths) is
// left to FFmpeg.
bool IsOurEncoding(const WavFormat& format) {
  const int bytesPerSample = format.Bits / 8;
  return (format.Tag == kTagPcm || format.Tag == kTagFloat) && bytesPerSample >= 1 && bytesPerSample <= 4 &&
         format.Channels >= 1;
}

class MemorySource final : public ByteSource {
 public:
  MemorySource(const uint8_t* bytes, size_t size) : mBytes(bytes), mSize(size) {}
  uint64_t Size() const override { return mSize; }
  bool Read(uint64_t offset, void* out, size_t count) const override {
    if (offset > mSize || count > mSize - offset) return false;
    std::memcpy(out, mBytes + offset, count);
    return true;
  }

 private:
  const uint8_t* mBytes;
  size_t mSize;
};

WavVerdict Refuse(std::string& message, std::string reason) {
  message = std::move(reason);
  return WavVerdict::Refused;
}

// Reads up to the cap of frames of the first two channels into the audio.
bool DecodeFrames(const ByteSource& source, const WavFormat& format, uint64_t dataOffset, uint64_t frames,
                  DecodedAudio& audio) {
  const int bytesPerSample = format.Bits / 8;
  const uint64_t frameBytes = static_cast<uint64_t>(bytesPerSample) * format.Channels;
  const int kept = format.Channels < 2 ? 1 : 2;
  // Each channel is allocated once at its final size: no copies, no growth.
  audio.Channels.resize(kept);
  for (std::vector<float>& channel : audio.Channels) channel.resize(frames);
  const uint64_t piece = std::max<uint64_t>(1, kReadPieceBytes / frameBytes);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(piece, frames) * frameBytes));
  for (uint64_t first = 0; first < frames; first += piece) {
    const uint64_t count = std::min(piece, frames - first);
    if (!source.Read(dataOffset + first * frameBytes, buffer.data(), static_cast<size_t>(count * frameBytes)))
      return false;
    for (int c = 0; c < kept; ++c) {
      float* out = audio.Channels[c].data() + first;
      const uint8_t* p = buffer.data() + c * bytesPerSample;
      for (uint64_t i = 0; i < count; ++i, p += frameBytes) out[i] = ConvertSample(p, bytesPerSample, format.Tag);
    }
  }
  audio.SampleRate = static_cast<float>(format.SampleRate);
  return true;
}

}  // namespace

bool IsUsableAudioRate(int64_t rate) { return rate >= kMinAudioRate && rate <= kMaxAudioRate; }

std::string AudioRateMessage(int64_t rate) {
  return "The file's sample rate of " + std::to_string(rate) + " Hz is outside " + std::to_string(kMinAudioRate) +
         " to " + std::to_string(kMaxAudioRate) + " Hz.";
}

WavVerdict ReadWav(const ByteSource& source, bool decode, DecodedAudio& audio, std::string& message) {
  audio.Channels.clear();
  audio.SampleRate = 0.0f;
  const uint64_t end = source.Size();
  uint8_t head[12];
  if (end < 12 || !source.Read(0, head, sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0)
    return WavVerdict::NotOurs;
  // RF64 and BW64 keep 64-bit sizes in a "ds64" chunk: FFmpeg reads them, after the same checks.
  const bool plainRiff = std::memcmp(head, "RIFF", 4) == 0;
  if (!plainRiff && std::memcmp(head, "RF64", 4) != 0 && std::memcmp(head, "BW64", 4) != 0)
    return WavVerdict::NotOurs;
  if (end < 44) return Refuse(message, kAudioNoAudio);

  WavFormat format;
  bool haveData = false;
  uint64_t dataOffset = 0;
  uint64_t dataBytes = 0;
  uint64_t offset = 12;
  for (int chunk = 0; end - offset >= 8; ++chunk) {
    if (chunk == kMaxChunks) return Refuse(message, kAudioWavTooManyChunks);
    uint8_t header[8];
    if (!source.Read(offset, header, sizeof header)) return Refuse(message, kAudioCannotOpen);
    const uint64_t declared = U32(header + 4);
    const uint64_t start = offset + 8;
    const uint64_t present = end - start;
    const bool isData = std::memcmp(header, "data", 4) == 0;
    if (isData && !haveData) {
      // The data chunk alone may claim more than is there (a recording cut short, or a 64-bit
      // size kept elsewhere): what is present is read.
      haveData = true;
      dataOffset = start;
      dataBytes = std::min(declared, present);
      // Our reader reads nothing past the first data chunk; FFmpeg walks on, so for it the rest
      // of the chunks are checked too.
      if (IsOurEncoding(format) || declared >= present) break;
    } else if (declared > present) {
      // Any other chunk that claims more than the file holds is damage; a reader that believed
      // it would allocate for bytes that are not there.
      return Refuse(message, kAudioWavDamaged);
    } else if (std::memcmp(header, "fmt ", 4) == 0 && !haveData) {
      // The fields sit at fixed offsets whatever size the chunk declares.
      uint8_t fmt[26] = {};
      if (present < 16 || !source.Read(start, fmt, std::min<uint64_t>(present, sizeof fmt)))
        return Refuse(message, kAudioWavDamaged);
      format.Tag = U16(fmt);
      format.Channels = U16(fmt + 2);
      format.SampleRate = U32(fmt + 4);
      format.Bits = U16(fmt + 14);
      if (format.Tag == kTagExtensible && present >= 26) format.Tag = U16(fmt + 24);
    }
    offset = start + declared + (declared & 1);
  }

  if (!haveData) return Refuse(message, kAudioNoAudio);
  if (!IsUsableAudioRate(format.SampleRate)) return Refuse(message, AudioRateMessage(format.SampleRate));
  if (!plainRiff || !IsOurEncoding(format)) return WavVerdict::NotOurs;
  const uint64_t frameBytes = static_cast<uint64_t>(format.Bits / 8) * format.Channels;
  const uint64_t presentFrames = dataBytes / frameBytes;
  if (presentFrames <= 3) return Refuse(message, kAudioNoAudio);
  if (!decode) return WavVerdict::NotOurs;
  const uint64_t cap = static_cast<uint64_t>(static_cast<double>(format.SampleRate) * kMaxDecodeSeconds);
  if (!DecodeFrames(source, format, dataOffset, std::min(presentFrames, cap), audio)) {
    audio.Channels.clear();
    return Refuse(message, kAudioCannotOpen);
  }
  return WavVerdict::Decoded;
}

bool ParseWav(const uint8_t* bytes, size_t size, DecodedAudio& audio) {
  if (bytes == nullptr) {
    audio.Channels.clear();
    return false;
  }
  std::string message;
  return ReadWav(MemorySource(bytes, size), true, audio, message) == WavVerdict::Decoded;
}

}  // namespace corvanthe::platform
