#pragma once
// The page's spectrum: the latest 2048 samples under a Hann window, transformed and reduced to
// 160 bands spaced evenly on a logarithmic scale from 20 Hz to 20 kHz, each band rising at once
// and falling by a limited amount per analysis. UI thread; allocated once, with its main object.

#include <array>

namespace corvanthe {

class SpectrumAnalyzer {
 public:
  static constexpr int kSize = 2048;
  static constexpr int kBandCount = 160;
  static constexpr float kFloorDb = -120.0f;

  SpectrumAnalyzer();

  // Appends to the circular history, oldest sample first.
  void Push(const float* samples, int count);
  // Recomputes the bands (dB) from the latest kSize samples; fall is the most a band may sink.
  void Analyze(float sampleRate, float fall);
  // The forward transform of the work arrays, in place, unscaled.
  void Transform();

  const std::array<float, kBandCount>& Bands() const { return mBands; }

  // The transform's work arrays: real and imaginary parts.
  std::array<float, kSize> Real{};
  std::array<float, kSize> Imag{};

 private:
  std::array<float, kSize> mHistory{};
  std::array<float, kSize> mWindow{};
  std::array<float, kBandCount> mBands{};
  int mWritePosition = 0;
};

}  // namespace corvanthe
