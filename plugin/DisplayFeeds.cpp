#include "plugin/DisplayFeeds.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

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
  // The peaks in four lanes: a largest magnitude comes out the same in any order (maxps keeps the
  // running peak against a NaN sample, as std::max does). Beside them, whether a channel holds
  // any sample but a zero; a channel of zeros has the sum +0 that adding its squares would give.
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 zero = _mm_setzero_ps();
  __m128 peak[2] = {zero, zero};
  __m128 nonzero[2] = {zero, zero};
  const double* channels[2] = {left, right};
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    for (int c = 0; c < 2; ++c) {
      const __m128 x = _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(channels[c] + i)),
                                     _mm_cvtpd_ps(_mm_loadu_pd(channels[c] + i + 2)));
      peak[c] = _mm_max_ps(_mm_and_ps(x, magnitude), peak[c]);
      nonzero[c] = _mm_or_ps(nonzero[c], _mm_cmpneq_ps(x, zero));
    }
  }
  BlockLevels levels;
  bool sound[2];
  for (int c = 0; c < 2; ++c) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak[c]);
    for (const float lane : lanes) levels.Peak[c] = std::max(levels.Peak[c], lane);
    for (int32_t k = i; k < frames; ++k)
      levels.Peak[c] = std::max(levels.Peak[c], std::fabs(static_cast<float>(channels[c][k])));
    sound[c] = _mm_movemask_ps(nonzero[c]) != 0 || i < frames;
  }
  // The sums in frame order, both channels in one pass so that their additions overlap.
  if (sound[0] && sound[1]) {
    float sumL = 0.0f, sumR = 0.0f;
    for (int32_t k = 0; k < frames; ++k) {
      const float l = static_cast<float>(left[k]);
      const float r = static_cast<float>(right[k]);
      sumL += l * l;
      sumR += r * r;
    }
    levels.SumSquares[0] = sumL;
    levels.SumSquares[1] = sumR;
  } else {
    for (int c = 0; c < 2; ++c) {
      if (!sound[c]) continue;
      float sum = 0.0f;
      for (int32_t k = 0; k < frames; ++k) {
        const float x = static_cast<float>(channels[c][k]);
        sum += x * x;
      }
      levels.SumSquares[c] = sum;
    }
  }
  return levels;
}

}  // namespace corvanthe
