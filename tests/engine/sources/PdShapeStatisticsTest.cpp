#include "engine/sources/PdShapeStatistics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/dsp/DspTables.h"

namespace corvanthe {
namespace {

TEST(PdShapeStatistics, AtAmountZeroTheyAreThoseOfACosine) {
  // Every shape at amount 0 is the plain cosine: zero mean and mean square 1/2 over each half.
  const PdShapeStatistics& t = GetPdShapeStatistics();
  for (int shape = 0; shape < kPdPlainShapeCount; ++shape) {
    const float* s = t.Plain[shape][0];
    EXPECT_NEAR(s[kFirstMean], 0.0f, 1e-5f) << shape;
    EXPECT_NEAR(s[kSecondMean], 0.0f, 1e-5f) << shape;
    EXPECT_NEAR(s[kFirstMeanSquare], 0.5f, 1e-5f) << shape;
    EXPECT_NEAR(s[kSecondMeanSquare], 0.5f, 1e-5f) << shape;
  }
  for (int shape = 0; shape < kPdResonantShapeCount; ++shape)
    for (int l = 0; l < kPdResonanceSteps; l += 10) {
      const float* s = t.Resonant[shape][0][l];
      EXPECT_NEAR(s[kFirstMean], 0.0f, 1e-5f);
      EXPECT_NEAR(s[kFirstMeanSquare], 0.5f, 1e-5f);
    }
  // A pulse at full amount spends a fifth of the cycle at 1: its second half mean moves up.
  EXPECT_GT(t.Plain[2][64][kSecondMean], 0.3f);
}

TEST(PdShapeStatistics, BuiltOnceAndReproducible) {
  const PdShapeStatistics* first = &GetPdShapeStatistics();
  EXPECT_EQ(first, &GetPdShapeStatistics());
  auto fresh = std::make_unique<PdShapeStatistics>();
  BuildPdShapeStatistics(*fresh, GetDspTables().Sine);
  EXPECT_EQ(std::memcmp(fresh.get(), first, sizeof(PdShapeStatistics)), 0);
}

}  // namespace
}  // namespace corvanthe
