/*
 * Checks the shared lookup tables that GetDspTables returns. The sine table must hit its quarter
 * points and match std::sin. The two half-band kernels must sum to one, be symmetric, be zero at
 * every even offset from the centre, and have a centre tap near one half. The tables must be built
 * once and rebuild byte for byte. ReadCycle must wrap any phase into one cycle and agree with its
 * four-lane form, and the half-band decimator must keep DC and stop the input rate's Nyquist.
 */
#include "engine/dsp/DspTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/dsp/Lanes4.h"

namespace corvanthe {
namespace {

TEST(DspTables, SineTableHitsTheQuarterPoints) {
  const DspTables& t = GetDspTables();
  const struct {
    int Index;
    float Value;
  } cases[] = {{0, 0.0f}, {512, 1.0f}, {1024, 0.0f}, {1536, -1.0f}, {2048, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(t.Sine[c.Index], c.Value, 1e-7f) << c.Index;
  for (int i = 0; i <= kSineTableSize; i += 37)
    EXPECT_FLOAT_EQ(t.Sine[i], static_cast<float>(std::sin(i * 2.0 * std::numbers::pi / 2048.0)));
}

TEST(DspTables, HalfbandKernelsSumToOneAreSymmetricAndZeroAtEvenOffsets) {
  const DspTables& t = GetDspTables();
  const struct {
    const float* Kernel;
    int Taps;
  } kernels[] = {{t.Halfband11, 11}, {t.Halfband31, 31}};
  for (const auto& k : kernels) {
    SCOPED_TRACE(k.Taps);
    // The centre index is 5 for 11 taps and 15 for 31 taps.
    const int half = (k.Taps - 1) / 2;
    double sum = 0.0;
    for (int j = 0; j < k.Taps; ++j) sum += k.Kernel[j];
    EXPECT_NEAR(sum, 1.0, 1e-6);
    for (int j = 0; j < k.Taps; ++j) {
      EXPECT_EQ(k.Kernel[j], k.Kernel[k.Taps - 1 - j]) << j;
      const int offset = j - half;
      // For 11 taps, offsets -4, -2, 2 and 4 are indices 1, 3, 7 and 9, which must be exactly
      // zero; all other taps must not be.
      if (offset != 0 && offset % 2 == 0) {
        EXPECT_EQ(k.Kernel[j], 0.0f) << j;
      } else {
        EXPECT_GT(std::fabs(k.Kernel[j]), 0.0f) << j;
      }
    }
    EXPECT_NEAR(k.Kernel[half], 0.5f, 0.01f);  // a half-band filter's centre tap
  }
  for (int j = 0; j < 11; ++j) {
    if (j != 5) {
      EXPECT_LT(t.Halfband11[j], t.Halfband11[5]);
    }
  }

  // The same routine for any odd length.
  float kernel[7];
  KaiserHalfband(kernel, 7, 4.0);
  EXPECT_NEAR(kernel[0] + kernel[1] + kernel[2] + kernel[3] + kernel[4] + kernel[5] + kernel[6], 1.0f, 1e-6f);
  // With 7 taps the centre is index 3, so index 1 sits at offset -2.
  EXPECT_EQ(kernel[1], 0.0f);
}

TEST(DspTables, BuiltOnceAndReproducible) {
  const DspTables* first = &GetDspTables();
  EXPECT_EQ(first, &GetDspTables());
  auto fresh = std::make_unique<DspTables>();
  BuildDspTables(*fresh);
  // Every byte must match, not just each value within a tolerance, so a fresh build must reproduce
  // the shared one exactly.
  EXPECT_EQ(std::memcmp(fresh.get(), first, sizeof(DspTables)), 0);
}

TEST(DspTables, CycleReadsStayInRangeAtEveryPhase) {
  const float* sine = GetDspTables().Sine;
  // Phases whose fraction rounds to 1, whole cycles, negatives and large values.
  const float phases[] = {-1e-9f, -1e-30f, -0.0f, 0.0f, 1.0f, 0.99999994f, 1.0f - 1e-8f, -0.25f,
                          -3.75f, 5.25f,  1000.125f, 2047.9999f / 2048.0f, -1.0f, 0.5f};
  for (float t : phases) {
    // The expected value uses the fractional part in double, so -0.25 is checked against sin(2pi *
    // 0.75).
    const double fraction = double(t) - std::floor(double(t));
    EXPECT_NEAR(ReadCycle(sine, t), std::sin(2.0 * std::numbers::pi * fraction), 2e-5) << t;
  }
#if CORVANTHE_LANES4
  // Each window of four consecutive phases must come out of the lane read bit for bit equal to the
  // scalar read.
  for (size_t i = 0; i + 4 <= std::size(phases); ++i) {
    alignas(16) float lanes[4];
    Store4(lanes, ReadCycle4(sine, Load4(&phases[i])));
    for (int k = 0; k < 4; ++k) EXPECT_EQ(lanes[k], ReadCycle(sine, phases[i + k])) << phases[i + k];
  }
#endif
}

TEST(DspTables, HalfbandDecimatorPassesDcAndStopsTheTopOctave) {
  const DspTables& t = GetDspTables();
  HalfbandDecimator d;
  d.Reset();
  float out = 0.0f;
  // Each call takes two input samples and returns one output; after 20 calls of constant 1 the
  // unit-sum kernel gives 1.
  for (int i = 0; i < 20; ++i) out = HalfbandDecimator::Process(d, t, 1.0f, 1.0f);
  EXPECT_NEAR(out, 1.0f, 1e-6f);
  // Alternating input is the input rate's Nyquist frequency: in the stop band (below -40 dB).
  d.Reset();
  for (int i = 0; i < 20; ++i) out = HalfbandDecimator::Process(d, t, 1.0f, -1.0f);
  EXPECT_LT(std::fabs(out), 0.01f);
}

}  // namespace
}  // namespace corvanthe
