/*
 * Tests the 2048-point FFT, the building of band-limited wavetable levels from one cycle, the
 * choice of level for a phase increment, and the phase wrap and table read. Fft2048 is checked
 * against a direct sum and against signals with known spectra. BuildMipLevels writes its levels
 * kTableLength apart, each as kCycleLength samples followed by a guard sample equal to the first.
 * Level k is expected to keep 512 >> k harmonics.
 */
#include "engine/dsp/MipLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "engine/dsp/Dsp.h"
#include "engine/dsp/Fft2048.h"
#include "engine/dsp/TableRead.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe {
namespace {

constexpr double kPi = std::numbers::pi;

// The direct sum uses the forward sign, exp(-2πikt/N), with no scaling. It reduces k*t modulo
// kFftSize before turning it into an angle, so every angle stays below one turn. Only every 37th
// bin (0, 37, … 2035, 56 bins) is summed, which keeps the O(N) reference per bin affordable.
TEST(Fft2048, MatchesTheDirectTransform) {
  std::vector<double> re(kFftSize), im(kFftSize);
  // NextNoise advances the seed it is given, so re and im take alternate draws from one sequence.
  uint32_t seed = 7;
  for (int i = 0; i < kFftSize; ++i) {
    re[i] = NextNoise(seed);
    im[i] = NextNoise(seed);
  }
  // Fft2048 transforms in place, so the input is kept for the reference sum.
  const std::vector<double> inRe = re, inIm = im;
  Fft2048(re.data(), im.data());
  double error = 0.0;
  for (int k = 0; k < kFftSize; k += 37) {
    std::complex<double> sum = 0.0;
    for (int t = 0; t < kFftSize; ++t)
      sum += std::complex<double>(inRe[t], inIm[t]) *
             std::polar(1.0, -2.0 * kPi * double((int64_t(k) * t) % kFftSize) / kFftSize);
    error = std::max({error, std::fabs(sum.real() - re[k]), std::fabs(sum.imag() - im[k])});
  }
  EXPECT_LT(error, 1e-9);
}

TEST(Fft2048, TransformsKnownSignals) {
  std::vector<double> re(kFftSize, 0.0), im(kFftSize, 0.0);
  re[0] = 1.0;  // an impulse has a flat spectrum
  Fft2048(re.data(), im.data());
  for (int k = 0; k < kFftSize; ++k) {
    ASSERT_NEAR(re[k], 1.0, 1e-12) << k;
    ASSERT_NEAR(im[k], 0.0, 1e-12) << k;
  }
  for (int t = 0; t < kFftSize; ++t) {
    re[t] = std::cos(2.0 * kPi * 5 * t / kFftSize);
    im[t] = 0.0;
  }
  Fft2048(re.data(), im.data());
  for (int k = 0; k < kFftSize; ++k) {
    // A real cosine at bin 5 splits into two conjugate halves, each of height N/2 = 1024, at bins
    // 5 and 2048 - 5 = 2043.
    const double expected = (k == 5 || k == kFftSize - 5) ? kFftSize / 2.0 : 0.0;
    ASSERT_NEAR(re[k], expected, 1e-9) << k;
    ASSERT_NEAR(im[k], 0.0, 1e-9) << k;
  }
}

// Skips the guard sample, so the measurement sees exactly one cycle of level `level`.
std::span<const float> Level(const std::vector<float>& out, int level) {
  return {out.data() + size_t(level) * kTableLength, size_t(kCycleLength)};
}

// Each level must hold exactly the input partials up to MipLevelHarmonics(k), at their input
// amplitudes. For example, harmonic 3 survives while 512 >> k ≥ 3, that is, in levels 0..7.
// Harmonic 100 survives only in levels 0..2, harmonic 300 only in level 0, and harmonic 700 in
// none.
TEST(BuildMipLevels, KeepsEachLevelsHarmonicsAtTheInputsScale) {
  struct Partial {
    int harmonic;
    double sine, cosine;
  };
  struct Case {
    const char* name;
    double offset;
    std::vector<Partial> partials;
  };
  const Case cases[] = {
      {"pure sine", 0.0, {{1, 1.0, 0.0}}},
      {"sine with an offset", 0.4, {{1, 0.6, 0.0}}},
      {"mixed partials", -0.2, {{1, 0.5, 0.1}, {3, 0.0, 0.3}, {100, 0.2, 0.0}, {300, 0.1, -0.1},
                                {700, 0.3, 0.0}}},
  };
  std::vector<float> out(size_t(kMipLevelCount) * kTableLength);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> frame(kCycleLength, c.offset);
    for (int t = 0; t < kCycleLength; ++t)
      for (const Partial& p : c.partials) {
        // Reducing the harmonic index modulo the cycle keeps the angle within one turn, so high
        // partials stay accurate.
        const double phase = 2.0 * kPi * double((p.harmonic * t) % kCycleLength) / kCycleLength;
        frame[t] += p.sine * std::sin(phase) + p.cosine * std::cos(phase);
      }
    BuildMipLevels(frame.data(), out.data());
    for (int k = 0; k < kMipLevelCount; ++k) {
      const float* table = out.data() + size_t(k) * kTableLength;
      // The guard sample must repeat sample 0, so reads between the last sample and the guard wrap
      // smoothly.
      EXPECT_EQ(table[kCycleLength], table[0]) << k;
      const test::CycleHarmonics h = test::MeasureHarmonics(Level(out, k), 1023);
      std::vector<double> wantSine(1024, 0.0), wantCosine(1024, 0.0);
      for (const Partial& p : c.partials)
        if (p.harmonic <= MipLevelHarmonics(k)) {
          wantSine[p.harmonic] = p.sine;
          wantCosine[p.harmonic] = p.cosine;
        }
      double error = std::fabs(h.cosine[0]);  // the constant term is always removed
      for (int n = 1; n <= 1023; ++n)
        error = std::max({error, std::fabs(h.sine[n] - wantSine[n]),
                          std::fabs(h.cosine[n] - wantCosine[n])});
      EXPECT_LT(error, 1e-6) << "level " << k;
    }
  }
}

// Harmonic 1 survives in every level. The loop runs to t == kCycleLength so that the guard is
// compared with frame[0].
TEST(BuildMipLevels, PureSineComesBackUnchangedInEveryLevel) {
  std::vector<double> frame(kCycleLength);
  for (int t = 0; t < kCycleLength; ++t) frame[t] = std::sin(2.0 * kPi * t / kCycleLength);
  std::vector<float> out(size_t(kMipLevelCount) * kTableLength);
  BuildMipLevels(frame.data(), out.data());
  for (int k = 0; k < kMipLevelCount; ++k)
    for (int t = 0; t <= kCycleLength; ++t)
      ASSERT_NEAR(out[size_t(k) * kTableLength + t], frame[t % kCycleLength], 1e-7) << k << " " << t;
}

// Level k keeps 512 >> k harmonics, and the lowest level whose top harmonic times the increment
// stays below 0.5 is chosen. For 440/48000 ≈ 0.00917: level 3 (64 harmonics) gives 0.587, which is
// too high, and level 4 (32) gives 0.293, so the level is 4. For 0.25, level 8 (2 harmonics)
// reaches exactly 0.5, so the level is 9. NaN falls to the last level, and a negative increment
// falls to level 0.
TEST(MipLevels, LevelIsTheLowestThatKeepsHarmonicsBelowHalfTheRate) {
  struct Case {
    float increment;
    int level;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.0f, 0},
      {std::nextafter(0.5f / 512.0f, 0.0f), 0},
      {0.5f / 512.0f, 1},  // 512 harmonics reach exactly half the rate: one level down
      {std::nextafter(0.5f / 256.0f, 0.0f), 1},
      {440.0f / 48000.0f, 4},  // 32 harmonics of A4 stay below 24 kHz
      {0.2f, 8},
      {0.25f, 9},
      {0.45f, 9},
      {0.9f, 9},  // none fits: the single-harmonic level
      {nan, 9},
      {-0.1f, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MipLevelForIncrement(c.increment), c.level) << c.increment;
  for (int k = 0; k < kMipLevelCount; ++k) EXPECT_EQ(MipLevelHarmonics(k), 512 >> k);
}

// The wrapped phase must lie in [0, 1). Values whose fractional part rounds to 1, and NaN and the
// infinities, all map to 0.
TEST(TableRead, PhaseWrapNeverReachesOne) {
  struct Case {
    float u, wrapped;
  };
  const Case cases[] = {
      {0.25f, 0.25f}, {1.5f, 0.5f},   {-0.25f, 0.75f}, {3.0f, 0.0f},
      {-1e-9f, 0.0f},  // u - floor(u) rounds to exactly 1 in float
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {std::numeric_limits<float>::infinity(), 0.0f},
      {-std::numeric_limits<float>::infinity(), 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapPhase(c.u), c.wrapped) << c.u;
    EXPECT_LT(WrapPhase(c.u), 1.0f);
  }
  // 1 - 1e-9 lies closer to 1 than the float spacing just below 1, about 6e-8, so the subtraction
  // rounds up to exactly 1.
  const float u = -1e-9f;
  EXPECT_EQ(u - std::floor(u), 1.0f);  // the rounding the wrap guards against
}

TEST(TableRead, ReadsStayInsideTheTable) {
  // Exactly 2049 values on the heap, so the sanitizer sees any read past the guard.
  std::vector<float> table(kTableLength);
  // Each sample holds its own index, so an interpolated read returns the fractional position. For
  // example, (1024.25)/2048 reads 1024.25. The expected values show that phases past the end (1.5,
  // infinity) read the guard, while -0.1 and NaN read sample 0.
  for (int i = 0; i < kCycleLength; ++i) table[i] = float(i);
  table[kCycleLength] = -1.0f;  // a marked guard value
  struct Case {
    float phase, value;
  };
  const Case cases[] = {
      {0.0f, 0.0f},
      {0.5f, 1024.0f},
      {(1024.0f + 0.25f) / 2048.0f, 1024.25f},
      {std::nextafter(1.0f, 0.0f), -0.75f},  // 2047.875: between the last sample and the guard
      {1.0f, -1.0f},  // reads the guard, not past it
      {1.5f, -1.0f},
      {-0.1f, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {std::numeric_limits<float>::infinity(), -1.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(ReadTable(table.data(), c.phase), c.value, 1e-3) << c.phase;
}

}  // namespace
}  // namespace corvanthe
