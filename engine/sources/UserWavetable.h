#pragma once
// User wavetables: a WAV file of equal single cycles becomes up to 32 frames, each resampled to
// 2048 points and band-limited into the bank's 10 levels, normalised together. Built on the UI
// thread (or the host's main thread); read-only once built, read by the audio thread through the
// engine's wavetable slot.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/dsp/MipLevels.h"

namespace corvanthe {

inline constexpr int32_t kMaxUserFrames = 32;
// Cycle lengths a file may give, in samples.
inline constexpr int32_t kMinUserCycle = 16;
inline constexpr int32_t kMaxUserCycle = 8192;
inline constexpr int32_t kThumbnailCount = 8;
inline constexpr int32_t kThumbnailPoints = 64;

struct UserWavetable {
  int32_t frames = 0;         // 1..32
  std::vector<float> tables;  // frames x 10 levels x 2049 values, frame-major

  // One 2049-value table; the frame is clamped to 0..frames - 1, the level to 0..9.
  const float* Table(int32_t frame, int32_t level) const {
    const size_t f = static_cast<size_t>(std::clamp(frame, 0, frames - 1));
    const size_t k = static_cast<size_t>(std::clamp(level, 0, kMipLevelCount - 1));
    return tables.data() + (f * kMipLevelCount + k) * kTableLength;
  }
};

// 64 values in percent of the file's peak, -100..100.
using WavetableThumbnail = std::array<int32_t, kThumbnailPoints>;

// Reads the first channel of a WAV file and works out its cycle length (from a "clm " chunk, else
// from the data length). On failure sets the message and answers false.
bool ReadWavFile(const uint8_t* bytes, size_t size, std::vector<float>& samples, int32_t& cycleLength,
                 std::string& message);

// Up to 32 frames picked evenly from the whole cycles; empty when there is no whole cycle.
std::shared_ptr<const UserWavetable> BuildUserWavetable(const std::vector<float>& samples, int32_t cycleLength);

// ReadWavFile then BuildUserWavetable; empty when either fails. The reader refuses data without a
// whole frame, so every failure has its message.
std::shared_ptr<const UserWavetable> LoadUserWavetable(const uint8_t* bytes, size_t size, std::string& message);

// Drawings of up to 8 cycles of the file, from its own samples. On failure the list is untouched
// and the message set.
bool GetWavetableThumbnails(const uint8_t* bytes, size_t size, std::vector<WavetableThumbnail>& thumbnails,
                            std::string& message);

}  // namespace corvanthe
