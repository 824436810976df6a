// Our own WAV reader. Every offset is 64-bit and checked against the end of the bytes, so a chunk size
// near 2^32 can neither wrap nor reach past the file.

#include <cmath>
#include <cstring>

#include "platform/AudioDecoding.h"

namespace corvanthe::platform {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
// Above this a header is taken for damage, not for a real recording.
constexpr uint32_t kMaxSampleRate = 10'000'000;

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

}  // namespace

bool ParseWav(const uint8_t* bytes, size_t size, DecodedAudio& audio) {
  audio.Channels.clear();
  audio.SampleRate = 0.0f;
  if (bytes == nullptr || size < 44 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
    return false;
  audio.SampleRate = 44100.0f;

  const uint64_t end = size;
  WavFormat format;
  uint64_t offset = 12;
  while (end - offset >= 8) {
    const uint8_t* header = bytes + offset;
    const uint64_t chunkSize = U32(header + 4);
    const uint64_t dataOffset = offset + 8;
    if (std::memcmp(header, "fmt ", 4) == 0) {
      // The fields sit at fixed offsets of the chunk data whatever size the chunk declares; a chunk
      // cut off by the end of the file before its bits field is refused rather than half read.
      if (end - dataOffset < 16) return false;
      const uint8_t* fmt = bytes + dataOffset;
      format.Tag = U16(fmt);
      format.Channels = U16(fmt + 2);
      format.SampleRate = U32(fmt + 4);
      format.Bits = U16(fmt + 14);
      if (format.Tag == kTagExtensible && end - dataOffset >= 26) format.Tag = U16(fmt + 24);
    } else if (std::memcmp(header, "data", 4) == 0) {
      const int bytesPerSample = format.Bits / 8;
      if (bytesPerSample < 1 || format.Channels < 1) return false;
      if (format.Tag != kTagPcm && format.Tag != kTagFloat) return false;
      // Samples wider than 32 bits (64-bit float above all) are left to FFmpeg, which reads them
      // properly, instead of being read here as silence.
      if (bytesPerSample > 4) return false;
      if (format.SampleRate == 0 || format.SampleRate > kMaxSampleRate) return false;

      const uint64_t present = end - dataOffset;
      const uint64_t dataBytes = chunkSize < present ? chunkSize : present;
      const uint64_t frameBytes = static_cast<uint64_t>(bytesPerSample) * format.Channels;
      const uint64_t frames = dataBytes / frameBytes;
      if (frames <= 3) return false;

      const int kept = format.Channels < 2 ? 1 : 2;
      audio.Channels.assign(kept, std::vector<float>(frames));
      const uint8_t* p = bytes + dataOffset;
      for (uint64_t i = 0; i < frames; ++i, p += frameBytes) {
        for (int c = 0; c < kept; ++c) audio.Channels[c][i] = ConvertSample(p + c * bytesPerSample, bytesPerSample, format.Tag);
      }
      audio.SampleRate = static_cast<float>(format.SampleRate);
      return true;
    }
    // 64-bit arithmetic: a size near 2^32 lands past the end and ends the walk.
    offset = dataOffset + chunkSize + (chunkSize & 1);
    if (offset > end) break;
  }
  return false;
}

}  // namespace corvanthe::platform
