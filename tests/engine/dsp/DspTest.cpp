#include "engine/dsp/Dsp.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace corvanthe {
namespace {

TEST(Dsp, NoiseFollowsTheSharedGenerator) {
  uint32_t state = 0;
  EXPECT_EQ(NextRandom(state), 1013904223u);
  EXPECT_EQ(NextRandom(state), 1664525u * 1013904223u + 1013904223u);
  uint32_t s = 12345u;
  for (int i = 0; i < 10000; ++i) {
    const float v = NextNoise(s);
    ASSERT_GE(v, -1.0f);
    ASSERT_LT(v, 1.0f);
  }
}

// GlideInto copies a value its step gives back instead of stepping it; over values resting on
// their targets, stuck a rounding short of them, gliding, at -0, +-0 targets, infinities and NaN,
// and chunk lengths 1..16, every frame and the value left behind match the plain step per frame.
TEST(Dsp, GlideIntoMatchesTheStepPerFrame) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float c = SmoothingCoefficient(0.02f, 48000.0f);
  // A value a step no longer moves although it is not its target.
  float stuck = 0.0f;
  for (int i = 0; i < 200000; ++i) stuck += (0.3f - stuck) * c;
  ASSERT_NE(stuck, 0.3f);
  const struct {
    float Value, Target;
  } cases[] = {{0.3f, 0.3f}, {stuck, 0.3f}, {0.0f, 1.0f}, {1.0f, 0.0f}, {-0.0f, -0.0f}, {-0.0f, 0.0f},
               {0.0f, -0.0f}, {inf, inf}, {1.0f, inf}, {nan, 0.5f}, {0.5f, nan}, {-2.0f, -2.0f}};
  for (const auto& k : cases) {
    for (int32_t frames = 1; frames <= 16; ++frames) {
      float fast = k.Value, plain = k.Value;
      float out[16], expected[16];
      GlideInto(fast, k.Target, c, out, frames);
      for (int32_t i = 0; i < frames; ++i) {
        plain += (k.Target - plain) * c;
        expected[i] = plain;
      }
      SCOPED_TRACE(testing::Message() << k.Value << " -> " << k.Target << ", " << frames << " frames");
      // Bit for bit; a NaN's payload is left to the compiler's choice of operand order.
      const auto same = [](float a, float b) {
        return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (a != a && b != b);
      };
      EXPECT_TRUE(same(fast, plain));
      for (int32_t i = 0; i < frames; ++i) EXPECT_TRUE(same(out[i], expected[i])) << "frame " << i;
    }
  }
}

TEST(Dsp, RoundingTakesHalvesAwayFromZero) {
  EXPECT_EQ(RoundHalfAway(2.5f), 3.0f);
  EXPECT_EQ(RoundHalfAway(-2.5f), -3.0f);
  EXPECT_EQ(RoundHalfAway(0.49f), 0.0f);
}

TEST(Dsp, DelayLineReadsWholeAndFractionalDelays) {
  DelayLine line;
  line.Prepare(20);
  EXPECT_EQ(line.Buffer.size(), 32u);
  for (int i = 0; i < 40; ++i) line.Write(float(i));
  EXPECT_FLOAT_EQ(line.Read(0.0f), 39.0f);
  EXPECT_FLOAT_EQ(line.Read(5.0f), 34.0f);
  // A ramp is reproduced exactly by the cubic read.
  EXPECT_NEAR(line.Read(5.25f), 33.75f, 1e-4);
  EXPECT_EQ(DelayLineSize(3), 16u);
  EXPECT_EQ(DelayLineSize(17), 32u);
}

TEST(Dsp, SoftSaturateBlendsTowardTheClipper) {
  EXPECT_EQ(SoftSaturate(0.7f, 0.0f), 0.7f);
  EXPECT_NEAR(SoftSaturate(10.0f, 1.0f), 1.0f / 1.5f, 1e-6);
  EXPECT_NEAR(SoftSaturate(-10.0f, 1.0f), -1.0f / 1.5f, 1e-6);
  // Continuous at the knee (c = 3 gives s = 1).
  EXPECT_NEAR(SoftSaturate(2.0f, 1.0f), 1.0f / 1.5f, 1e-6);
}

TEST(Dsp, BbdLowpassStaysWithinItsLimits) {
  const float sr = 48000.0f;
  // Long delay: clock below 800 Hz is raised to 800 Hz.
  EXPECT_NEAR(BbdLowpass(512.0f, 48000.0f, sr, 12000.0f), 1.0f - std::exp(-kTwoPi * 800.0f / sr), 1e-6);
  // Short delay: limited by the ceiling.
  EXPECT_NEAR(BbdLowpass(4096.0f, 10.0f, sr, 12000.0f), 1.0f - std::exp(-kTwoPi * 12000.0f / sr), 1e-6);
  // Never above 0.45 x rate.
  EXPECT_NEAR(BbdLowpass(4096.0f, 1.0f, sr, 1e9f), 1.0f - std::exp(-kTwoPi * 0.45f), 1e-6);
}

}  // namespace
}  // namespace corvanthe
