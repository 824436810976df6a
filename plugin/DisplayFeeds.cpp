#include "plugin/DisplayFeeds.h"

#include <algorithm>
#include <cmath>

namespace corvanthe {

int32_t ScopeDecimationFor(double sampleRate) {
  // std::round takes halves away from zero.
  const double d = std::round(sampleRate / 12000.0);
  return d >= 1.0 ? static_cast<int32_t>(std::min(d, 1.0e6)) : 1;
}

int32_t FeedScope(ScopeFrameRing& ring, const double* left, const double* right, int32_t frames,
                  int32_t phase, int32_t decimation) {
  for (int32_t i = phase; i < frames; i += decimation)
    ring.Push({static_cast<float>(left[i]), static_cast<float>(right[i])});
  return NextScopePhase(phase, frames, decimation);
}

int32_t NextScopePhase(int32_t phase, int32_t frames, int32_t decimation) {
  return (phase - frames % decimation + decimation) % decimation;
}

void FeedSpectrum(SpectrumSampleRing& ring, const double* left, const double* right, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) ring.Push(static_cast<float>(left[i] + right[i]) * 0.5f);
}

BlockLevels MeasureLevels(const double* left, const double* right, int32_t frames) {
  BlockLevels levels;
  const double* channels[2] = {left, right};
  for (int c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < frames; ++i) {
      const float x = static_cast<float>(channels[c][i]);
      levels.Peak[c] = std::max(levels.Peak[c], std::fabs(x));
      levels.SumSquares[c] += x * x;
    }
  }
  return levels;
}

}  // namespace corvanthe
