#pragma once
// The colouring of a bucket-brigade line shared by the chorus, the ensemble and the delay: its
// clock filter (two cascaded one-poles) blended in by an amount b, and its hiss.

#include "engine/dsp/Dsp.h"

namespace corvanthe {

// Darkens a line's read by the clock filter, blended by b; with b <= 0 the filter states just
// follow the signal so that switching the colouring on starts without a jump.
inline float BucketBrigadeFilter(BucketBrigade& record, float y, float b) {
  if (b > 0.0f) {
    record.Pole1 += (y - record.Pole1) * record.Gain;
    record.Pole2 += (record.Pole1 - record.Pole2) * record.Gain;
    return y + (record.Pole2 - y) * b;
  }
  record.Pole1 = y;
  record.Pole2 = y;
  return y;
}

// The line's hiss for this sample, scaled by b; 0 (and no generator step) while b <= 0.
inline float BucketBrigadeNoise(BucketBrigade& record, float b) {
  if (b <= 0.0f) return 0.0f;
  const float n = NextNoise(record.NoiseState);
  record.SmoothedNoise += (n - record.SmoothedNoise) * record.Gain;
  return record.SmoothedNoise * b * record.HissLevel;
}

// Clears the filter and noise states; the generator keeps running.
inline void ClearBucketBrigade(BucketBrigade& record, float stages) {
  record.Stages = stages;
  record.Pole1 = record.Pole2 = record.SmoothedNoise = 0.0f;
}

}  // namespace corvanthe
