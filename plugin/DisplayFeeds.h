#pragma once
// The producer side of the page's display feeds, run on the audio thread after each block: the
// oscilloscope takes every decimation-th frame, the spectrum every frame as mono, the meter the
// block's peaks and sums of squares. No allocation.

#include <cstdint>

#include "plugin/DisplayRing.h"

namespace corvanthe {

// The oscilloscope's share of about 12000 frames per second: at least 1.
int32_t ScopeDecimationFor(double sampleRate);

// The offset within the next block of its first frame to take.
int32_t NextScopePhase(int32_t phase, int32_t frames, int32_t decimation);

// Pushes frames phase, phase + decimation, ... below frames (a full ring drops them) and answers
// the phase of the next block, so the spacing runs on across block boundaries.
int32_t FeedScope(ScopeFrameRing& ring, const double* left, const double* right, int32_t frames,
                  int32_t phase, int32_t decimation);

// Every frame as (left + right) / 2.
void FeedSpectrum(SpectrumSampleRing& ring, const double* left, const double* right, int32_t frames);

struct BlockLevels {
  float Peak[2] = {0.0f, 0.0f};
  float SumSquares[2] = {0.0f, 0.0f};
};

// Per channel, over the samples as floats: the largest magnitude (NaN samples passed over) and the
// sum of squares added in frame order.
BlockLevels MeasureLevels(const double* left, const double* right, int32_t frames);

}  // namespace corvanthe
