#pragma once
// Reading one 2049-value single-cycle table (2048 samples plus a guard equal to the first) at a
// phase, with linear interpolation.

#include <cmath>

#include "engine/dsp/MipLevels.h"

namespace corvanthe {

// The fractional part of u in 0..1 (exclusive). In float, u - floor(u) rounds to exactly 1 for
// tiny negative u; that (and not-a-number or infinite u) gives 0 here.
inline float WrapPhase(float u) {
  const float r = u - std::floor(u);
  return r < 1.0f ? r : 0.0f;
}

// The value at phase 0..1: j = trunc(2048 phase), then linear between samples j and j + 1. A phase
// of exactly 1 reads the guard sample; phases outside 0..1 (or not a number) are held at the
// nearer end, so the read never leaves the table.
inline float ReadTable(const float* table, float phase) {
  float position = phase * float(kCycleLength);
  if (!(position >= 0.0f)) position = 0.0f;
  if (position > float(kCycleLength)) position = float(kCycleLength);
  int j = int(position);
  if (j > kCycleLength - 1) j = kCycleLength - 1;
  const float f = position - float(j);
  return table[j] + (table[j + 1] - table[j]) * f;
}

}  // namespace corvanthe
