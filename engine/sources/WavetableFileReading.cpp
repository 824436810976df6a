// The WAV reader of user wavetables. All chunks are walked with 64-bit offsets, and every chunk is
// cut to the bytes that are really there, so no size field can make a read pass the end.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/sources/UserWavetable.h"

namespace corvanthe {

namespace {

constexpr char kNotWav[] = "Not a WAV file.";
constexpr char kNoSound[] = "The WAV file has no sound in it.";
constexpr char kUnreadableKind[] =
    "This kind of WAV file cannot be read: use 8, 16, 24 or 32-bit PCM, or 32-bit float.";
constexpr char kNoCycles[] = "No cycles of a usable length were found in the file.";

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The number after the first "<!>" of a "clm " text: leading white space and a sign allowed, digits
// up to the first other character, none giving 0; saturated to the int32 range. 0 without a marker.
int32_t CycleLengthFromText(std::string_view text) {
  if (text.size() <= 2) return 0;
  const size_t marker = text.find("<!>");
  if (marker == std::string_view::npos) return 0;
  size_t i = marker + 3;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kCap = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = std::min(kCap, value * 10 + (text[i] - '0'));
  if (negative) return static_cast<int32_t>(-value);
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

float ReadSample(const uint8_t* p, int bits, bool isFloat) {
  switch (bits) {
    case 8:
      return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    case 16:
      return static_cast<float>(static_cast<int16_t>(U16(p))) * (1.0f / 32768.0f);
    case 24: {
      const uint32_t word = static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                            static_cast<uint32_t>(p[2]) << 24;
      return static_cast<float>(static_cast<int32_t>(word) >> 8) * (1.0f / 8388608.0f);
    }
    default: {
      if (isFloat) {
        float f;
        const uint32_t word = U32(p);
        std::memcpy(&f, &word, sizeof f);
        return std::isfinite(f) ? f : 0.0f;
      }
      return static_cast<float>(static_cast<double>(static_cast<int32_t>(U32(p))) * (1.0 / 2147483648.0));
    }
  }
}

}  // namespace

bool ReadWavFile(const uint8_t* bytes, size_t size, std::vector<float>& samples, int32_t& cycleLength,
                 std::string& message) {
  if (bytes == nullptr || size < 44 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
    message = kNotWav;
    return false;
  }
  const uint64_t end = size;
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  int32_t clmLength = 0;
  bool haveData = false;
  uint64_t dataOffset = 0;
  uint64_t dataLength = 0;

  uint64_t offset = 12;
  while (offset <= end && end - offset >= 8) {
    const uint8_t* header = bytes + offset;
    const uint64_t declared = U32(header + 4);
    const uint64_t start = offset + 8;
    const uint64_t usable = std::min(declared, end - start);
    if (std::memcmp(header, "fmt ", 4) == 0 && usable >= 16) {
      tag = U16(bytes + start);
      channels = U16(bytes + start + 2);
      bits = U16(bytes + start + 14);
      if (tag == 0xFFFE && usable >= 26) tag = U16(bytes + start + 24);
    } else if (std::memcmp(header, "clm ", 4) == 0) {
      const std::string_view text(reinterpret_cast<const char*>(bytes + start), static_cast<size_t>(usable));
      if (text.size() > 2 && text.find("<!>") != std::string_view::npos) clmLength = CycleLengthFromText(text);
    } else if (std::memcmp(header, "data", 4) == 0) {
      haveData = true;
      dataOffset = start;
      dataLength = usable;
    }
    // 64-bit: a size near 2^32 steps past the end and ends the walk.
    offset = start + declared + (declared & 1);
  }

  if (!haveData || channels == 0) {
    message = kNoSound;
    return false;
  }
  const bool isPcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool isFloat = tag == 3 && bits == 32;
  if (!isPcm && !isFloat) {
    message = kUnreadableKind;
    return false;
  }

  const uint64_t frameBytes = static_cast<uint64_t>(channels) * (bits / 8);
  const uint64_t frames = dataLength / frameBytes;
  // A data chunk without one whole frame would pass every check below and then build nothing:
  // it is refused here, so importing and listing refuse it just as loading does.
  if (frames == 0) {
    message = kNoSound;
    return false;
  }
  int64_t c = clmLength;
  if (c < 1 || static_cast<uint64_t>(c) > frames) {
    if (frames == 16384) c = 256;
    else if (frames % 2048 == 0) c = 2048;
    else if (frames % 256 == 0) c = 256;
    else c = frames > static_cast<uint64_t>(kMaxUserCycle) ? int64_t{kMaxUserCycle} + 1 : static_cast<int64_t>(frames);
  }
  if (c < kMinUserCycle || c > kMaxUserCycle) {
    message = kNoCycles;
    return false;
  }

  samples.resize(frames);
  const uint8_t* p = bytes + dataOffset;
  for (uint64_t i = 0; i < frames; ++i, p += frameBytes) samples[i] = ReadSample(p, bits, isFloat);
  cycleLength = static_cast<int32_t>(c);
  return true;
}

}  // namespace corvanthe
