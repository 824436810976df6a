#pragma once
// Test helpers that build WAV files byte by byte, so readers can be given exactly the headers,
// chunk sizes and sample encodings a case needs (including broken ones).

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace corvanthe::test {

inline void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
inline void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void PutFloat(std::string& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  PutU32(out, bits);
}

struct WavChunk {
  std::string Id;    // four characters
  std::string Data;  // written as given, plus a pad byte when odd
  std::optional<uint32_t> DeclaredSize = std::nullopt;  // the size field, when it should lie
};

// The 16 bytes of a plain "fmt " chunk, or 26 with the extensible sub-format's first two bytes.
inline std::string FmtData(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                           std::optional<uint16_t> subFormat = std::nullopt) {
  std::string d;
  PutU16(d, tag);
  PutU16(d, channels);
  PutU32(d, rate);
  PutU32(d, rate * channels * (bits / 8));
  PutU16(d, static_cast<uint16_t>(channels * (bits / 8)));
  PutU16(d, bits);
  if (subFormat) {
    PutU16(d, 22);
    PutU16(d, bits);
    PutU32(d, 0);
    PutU16(d, *subFormat);
    d += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  return d;
}

inline std::string WavFile(const std::vector<WavChunk>& chunks) {
  std::string body = "WAVE";
  for (const WavChunk& chunk : chunks) {
    body += chunk.Id.substr(0, 4);
    PutU32(body, chunk.DeclaredSize ? *chunk.DeclaredSize : static_cast<uint32_t>(chunk.Data.size()));
    body += chunk.Data;
    if (chunk.Data.size() % 2) body.push_back('\0');
  }
  std::string file = "RIFF";
  PutU32(file, static_cast<uint32_t>(body.size()));
  return file + body;
}

// Interleaved samples (frame by frame) encoded as PCM of 8, 16, 24 or 32 bits, or 32-bit float.
inline std::string EncodeSamples(const std::vector<float>& interleaved, uint16_t bits, bool isFloat) {
  std::string d;
  for (float x : interleaved) {
    if (isFloat) {
      PutFloat(d, x);
      continue;
    }
    const double clamped = x < -1.0f ? -1.0 : (x > 1.0f ? 1.0 : x);
    if (bits == 8) {
      long v = std::lround(clamped * 128.0) + 128;
      d.push_back(static_cast<char>(v < 0 ? 0 : (v > 255 ? 255 : v)));
    } else {
      const double scale = bits == 16 ? 32768.0 : (bits == 24 ? 8388608.0 : 2147483648.0);
      long long v = std::llround(clamped * scale);
      const long long top = static_cast<long long>(scale) - 1;
      if (v > top) v = top;
      for (int i = 0; i < bits / 8; ++i) d.push_back(static_cast<char>((static_cast<unsigned long long>(v) >> (8 * i)) & 0xFF));
    }
  }
  return d;
}

// A plain WAV file of interleaved samples.
inline std::string SimpleWav(const std::vector<float>& interleaved, uint16_t channels, uint32_t rate,
                             uint16_t bits = 16, bool isFloat = false) {
  return WavFile({{"fmt ", FmtData(isFloat ? 3 : 1, channels, rate, bits)},
                  {"data", EncodeSamples(interleaved, bits, isFloat)}});
}

// How hard DamagedWav hits a file: up to MaxEdits edits; size fields are overwritten within the
// first HeaderSpan bytes, with near-2^32 values or values below FieldLimit (0: any); up to
// MaxAppend junk bytes are added.
struct WavDamage {
  int MaxEdits;
  size_t HeaderSpan;
  uint32_t FieldLimit;
  size_t MaxAppend;
};

// A valid file damaged as broken disks and hostile senders do: flipped bytes, size fields that lie
// (often absurdly), cuts and trailing junk.
inline std::string DamagedWav(std::string bytes, std::mt19937& random, const WavDamage& damage) {
  for (int e = 1 + static_cast<int>(random() % static_cast<unsigned>(damage.MaxEdits)); e > 0 && !bytes.empty(); --e) {
    switch (random() % 4) {
      case 0:
        bytes[random() % bytes.size()] = static_cast<char>(random());
        break;
      case 1: {
        const size_t at = random() % std::min(bytes.size(), damage.HeaderSpan);
        const uint32_t value = random() % 2 ? 0xFFFFFFFFu - random() % 16
                                            : (damage.FieldLimit ? random() % damage.FieldLimit : random());
        for (size_t k = 0; k < 4 && at + k < bytes.size(); ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
        break;
      }
      case 2:
        bytes.resize(random() % (bytes.size() + 1));
        break;
      default:
        bytes += std::string(random() % (damage.MaxAppend + 1), static_cast<char>(random()));
        break;
    }
  }
  return bytes;
}

}  // namespace corvanthe::test
