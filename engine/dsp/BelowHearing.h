#pragma once
// What a resting unit asks of its state: every value far below hearing (under 1e-12, -240 dBFS,
// and not NaN), and how it is put to exact silence (+0 everywhere).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/dsp/Dsp.h"

namespace corvanthe {

inline constexpr float kHearingFloor = 1e-12f;

inline bool BelowHearing(float v) { return std::fabs(v) < kHearingFloor; }

// Every value of an array below the floor (a NaN is not).
inline bool BelowHearing(const float* values, size_t count) {
  // One pass without early exits: the compiler keeps it in wide registers.
  bool quiet = true;
  for (size_t i = 0; i < count; ++i) quiet &= std::fabs(values[i]) < kHearingFloor;
  return quiet;
}

template <size_t N>
inline bool BelowHearing(const float (&values)[N]) {
  return BelowHearing(values, N);
}

inline bool BelowHearing(const DelayLine& line) { return BelowHearing(line.Buffer.data(), line.Buffer.size()); }

// A line of +0 reads +0 at any depth, so its write index may stay where it is.
inline void Silence(DelayLine& line) { std::fill(line.Buffer.begin(), line.Buffer.end(), 0.0f); }

template <size_t N>
inline void Silence(float (&values)[N]) {
  std::fill(values, values + N, 0.0f);
}

inline bool BelowHearing(const BucketBrigade& r) {
  return BelowHearing(r.Pole1) && BelowHearing(r.Pole2) && BelowHearing(r.SmoothedNoise);
}

// The generator keeps running.
inline void Silence(BucketBrigade& r) { r.Pole1 = r.Pole2 = r.SmoothedNoise = 0.0f; }

// Whether every value of a chunk is zero (either sign).
inline bool ChunkIsZero(const float* left, const float* right, int32_t frames) {
  uint32_t bits = 0;
  for (int32_t i = 0; i < frames; ++i) {
    uint32_t l, r;
    __builtin_memcpy(&l, left + i, 4);
    __builtin_memcpy(&r, right + i, 4);
    bits |= (l | r) << 1;
  }
  return bits == 0;
}

}  // namespace corvanthe
