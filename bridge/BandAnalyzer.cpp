/*
 * Push writes samples into a circular history; Analyze copies it out oldest first under the
 * window, transforms it, and keeps each band's strongest bin magnitude in dB, limited by the fall
 * rate.
 */
#include "bridge/BandAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/dsp/Fft2048.h"

namespace corvanthe {

static_assert(SpectrumAnalyzer::kSize == kFftSize);

SpectrumAnalyzer::SpectrumAnalyzer() {
  // Periodic Hann window.
  for (int k = 0; k < kSize; ++k)
    mWindow[size_t(k)] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / kSize));
  mBands.fill(kFloorDb);
}

void SpectrumAnalyzer::Push(const float* samples, int count) {
  for (int i = 0; i < count; ++i) {
    mHistory[size_t(mWritePosition)] = samples[i];
    mWritePosition = (mWritePosition + 1) % kSize;
  }
}

void SpectrumAnalyzer::Transform() { Fft2048(Real.data(), Imag.data()); }

void SpectrumAnalyzer::Analyze(float sampleRate, float fall) {
  for (int i = 0; i < kSize; ++i) {
    // Reading from mWritePosition starts at the oldest sample, because that slot is the next to be
    // overwritten.
    Real[size_t(i)] = mHistory[size_t((mWritePosition + i) % kSize)] * mWindow[size_t(i)];
    Imag[size_t(i)] = 0.0f;
  }
  Transform();

  constexpr int kHalf = kSize / 2;
  const auto magnitude = [this](int k) {
    return std::sqrt(Real[size_t(k)] * Real[size_t(k)] + Imag[size_t(k)] * Imag[size_t(k)]) / 512.0f;
  };
  const float binWidth = sampleRate / float(kSize);
  // Band edges lie halfway, on the logarithmic scale, to the neighbouring centres.
  const float lowerEdge = std::pow(1000.0f, -1.0f / 318.0f);
  const float upperEdge = std::pow(1000.0f, 1.0f / 318.0f);
  for (int b = 0; b < kBandCount; ++b) {
    // 159 steps span a factor of 1000, so band 0 is centred at 20 Hz and band 159 at 20 kHz.
    const float centre = 20.0f * std::pow(1000.0f, float(b) / 159.0f);
    // At 48 kHz a bin is 23.4375 Hz wide, and band 0 spans about 19.57 to 20.44 Hz, so lo is 1 and
    // hi is 0 and the interpolating branch below is taken.
    const int lo = int(std::ceil(centre * lowerEdge / binWidth));
    const int hi = int(std::floor(centre * upperEdge / binWidth));
    float m = 0.0f;
    if (hi < lo) {
      // No bin inside the band: read between the two bins around its centre.
      const float x = centre / binWidth;
      const int o = int(x);
      if (o + 1 < kHalf) m = magnitude(o) + (magnitude(o + 1) - magnitude(o)) * (x - float(o));
    } else {
      for (int k = std::max(lo, 1); k <= std::min(hi, kHalf - 1); ++k) m = std::max(m, magnitude(k));
    }
    const float level = std::max(20.0f * std::log10(m + 0.0000001f), kFloorDb);
    // A louder level replaces the band at once; a quieter one lowers it by at most fall dB per
    // call.
    mBands[size_t(b)] = std::max(level, mBands[size_t(b)] - fall);
  }
}

}  // namespace corvanthe
