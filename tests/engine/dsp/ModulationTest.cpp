/*
 * Tests the ADSR envelope and the LFO tick by tick at 48 kHz. Adsr::Setup turns times, sustain,
 * curve codes and a step size in samples into AdsrCoefficients. An Adsr then keeps Level, Stage
 * and StartLevel, which Start, Tick and Release move. Lfo::Tick takes the rate, shape, single-shot
 * flag, polarity, step and sample rate, advances Phase and returns a value, while Output stays
 * bipolar. The tests also follow the random draws made on each wrap, the single-shot hold,
 * Restart, and a deferred tick that must match Tick bit for bit.
 */
#include "engine/dsp/Modulation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/dsp/Dsp.h"

namespace corvanthe {
namespace {

// At this rate, a 0.01 s stage lasts 480 one-sample ticks.
constexpr float kRate = 48000.0f;

// Ticks an envelope until it leaves `stage`; returns the number of ticks, or -1 past `limit`.
int TicksInStage(Adsr& env, const AdsrCoefficients& c, int32_t stage, int limit) {
  // Counting starts at 1, so the result includes the tick on which the stage changed.
  for (int i = 1; i <= limit; ++i) {
    env.Tick(c);
    if (env.Stage != stage) return i;
  }
  return -1;
}

// Arguments run attack, decay, sustain and release, then the attack, decay and release curve
// codes, then the step in samples per tick. The times are in seconds: 0.01 gives 480 ticks at
// kRate.
AdsrCoefficients Coefficients(float a, float d, float s, float r, int32_t ac, int32_t dc,
                              int32_t rc, float step = 1.0f) {
  AdsrCoefficients c;
  Adsr::Setup(c, a, d, s, r, ac, dc, rc, step, kRate);
  return c;
}

// Runs each attack test once for each of the linear, log and exponential curve codes.
class AttackCurve : public ::testing::TestWithParam<int32_t> {};

// 0.01 s × 48000 = 480 ticks, with one tick allowed either way. The level must land on exactly
// 1.0, not overshoot it, as the stage moves on.
TEST_P(AttackCurve, ReachesFullLevelAtTheAttackTime) {
  const AdsrCoefficients c = Coefficients(0.01f, 0.1f, 0.5f, 0.1f, GetParam(), 0, 0);
  Adsr env;
  env.Start();
  const int ticks = TicksInStage(env, c, adsr_stage::kAttack, 2000);
  EXPECT_GE(ticks, 479);  // 480 samples, within one sample
  EXPECT_LE(ticks, 481);
  EXPECT_EQ(env.Level, 1.0f);
  EXPECT_EQ(env.Stage, adsr_stage::kDecaySustain);
}

// After a Start from release at 0.6, the first tick must continue upward from 0.6 rather than
// restart from 0.
TEST_P(AttackCurve, RetriggerRisesFromTheCurrentLevel) {
  const AdsrCoefficients c = Coefficients(0.01f, 0.1f, 0.5f, 0.1f, GetParam(), 0, 0);
  Adsr env;
  env.Level = 0.6f;
  env.Stage = adsr_stage::kRelease;
  env.Start();
  env.Tick(c);
  EXPECT_GE(env.Level, 0.6f);
  EXPECT_LT(env.Level, 0.62f);
}

INSTANTIATE_TEST_SUITE_P(Curves, AttackCurve,
                         ::testing::Values(adsr_curve::kLin, adsr_curve::kLog, adsr_curve::kExp));

// 240 ticks is half of the 480-tick attack. The kExp code gives the cube, 0.5³ = 0.125. The kLog
// code gives 1.2(1 - 1/√6) ≈ 0.710.
TEST(Adsr, AttackCurvesHaveTheirShapes) {
  // Halfway through the attack: linear at 0.5, the cube at 0.125, the approach above both.
  struct Case {
    int32_t curve;
    float half;
  } cases[] = {{adsr_curve::kLin, 0.5f},
               {adsr_curve::kExp, 0.125f},
               {adsr_curve::kLog, 1.2f * (1.0f - 1.0f / std::sqrt(6.0f))}};
  for (const Case& k : cases) {
    const AdsrCoefficients c = Coefficients(0.01f, 0.1f, 0.5f, 0.1f, k.curve, 0, 0);
    Adsr env;
    env.Start();
    for (int i = 0; i < 240; ++i) env.Tick(c);
    EXPECT_NEAR(env.Level, k.half, 2e-3) << "curve " << k.curve;
  }
}

// The 0.001 s attack is run out first, then 0.05 s × 48000 = 2400 decay ticks. Linear and log
// reach sustain exactly. The exponential curve is still 1e-3 of the 0.75 distance above it, that
// is 0.25075.
TEST(Adsr, DecayReachesSustainAtTheDecayTime) {
  struct Case {
    int32_t curve;
    float levelAtDecayTime;  // sustain 0.25 from 1 after 0.05 s
  } cases[] = {{adsr_curve::kLin, 0.25f},
               {adsr_curve::kLog, 0.25f},
               {adsr_curve::kExp, 0.25f + 0.75f * 1e-3f}};  // 60 dB of the distance
  for (const Case& k : cases) {
    const AdsrCoefficients c = Coefficients(0.001f, 0.05f, 0.25f, 0.1f, 0, k.curve, 0);
    Adsr env;
    env.Start();
    TicksInStage(env, c, adsr_stage::kAttack, 100);
    for (int i = 0; i < 2400; ++i) env.Tick(c);
    EXPECT_NEAR(env.Level, k.levelAtDecayTime, 2e-4) << "curve " << k.curve;
    EXPECT_EQ(env.Stage, adsr_stage::kDecaySustain);
  }
  // Halfway: linear at the middle, the cube still near the top.
  Adsr lin, cube;
  const AdsrCoefficients cl = Coefficients(0.001f, 0.05f, 0.25f, 0.1f, 0, adsr_curve::kLin, 0);
  const AdsrCoefficients cc = Coefficients(0.001f, 0.05f, 0.25f, 0.1f, 0, adsr_curve::kLog, 0);
  lin.Start();
  cube.Start();
  TicksInStage(lin, cl, adsr_stage::kAttack, 100);
  TicksInStage(cube, cc, adsr_stage::kAttack, 100);
  for (int i = 0; i < 1200; ++i) {
    lin.Tick(cl);
    cube.Tick(cc);
  }
  // After 1200 of 2400 ticks, linear has fallen half of 0.75, to 0.625. The kLog decay has fallen
  // only 0.5³ = 0.125 of the distance.
  EXPECT_NEAR(lin.Level, 0.625f, 1e-3);
  EXPECT_NEAR(cube.Level, 1.0f - 0.75f * 0.125f, 1e-3);
}

// 2000 ticks outlast the 48-tick attack and the 480-tick decay. Once the decay is over, a new
// sustain value is taken on the very next tick, with no glide from 0.5 to 0.8.
TEST(Adsr, SustainFollowsItsParameterOnceTheDecayIsDone) {
  AdsrCoefficients c = Coefficients(0.001f, 0.01f, 0.5f, 0.1f, 0, adsr_curve::kLin, 0);
  Adsr env;
  env.Start();
  for (int i = 0; i < 2000; ++i) env.Tick(c);
  EXPECT_EQ(env.Level, 0.5f);
  c.Sustain = 0.8f;
  env.Tick(c);
  EXPECT_EQ(env.Level, 0.8f);
}

// A 0.02 s linear attack is cut at 480 of its 960 ticks, at 0.5. Release records that level as
// StartLevel. Release lasts 0.1 s = 4800 ticks, so 2400 ticks is halfway. For the exponential
// curve, the fall to below 1e-4 takes ln 5000 / ln 1000 ≈ 1.233 release times, about 5919 ticks.
TEST(Adsr, ReleaseFallsFromTheCurrentLevelAndEndsIdle) {
  struct Case {
    int32_t curve;
    float halfway;  // level after half the release time from 0.5
    int endTicks;   // ticks until idle
  } cases[] = {
      {adsr_curve::kLin, 0.25f, 4800},
      {adsr_curve::kLog, 0.5f * (1.0f - 0.125f), 4800},
      // 0.5 falls 60 dB per release time; below 1e-4 after log(5000)/log(1000) of it.
      {adsr_curve::kExp, 0.5f * std::sqrt(1e-3f),
       static_cast<int>(std::ceil(4800.0 * std::log(5000.0) / std::log(1000.0)))},
  };
  for (const Case& k : cases) {
    const AdsrCoefficients c = Coefficients(0.02f, 0.1f, 1.0f, 0.1f, 0, 0, k.curve);
    Adsr env;
    env.Start();
    for (int i = 0; i < 480; ++i) env.Tick(c);  // halfway up a linear attack
    ASSERT_NEAR(env.Level, 0.5f, 1e-3);
    env.Release();
    EXPECT_EQ(env.Stage, adsr_stage::kRelease);
    EXPECT_EQ(env.StartLevel, env.Level);
    for (int i = 0; i < 2400; ++i) env.Tick(c);
    EXPECT_NEAR(env.Level, k.halfway, 1e-3) << "curve " << k.curve;
    const int rest = TicksInStage(env, c, adsr_stage::kRelease, 20000);
    // The whole release is timed to within two ticks. On becoming idle, the level is set to
    // exactly 0.
    EXPECT_NEAR(2400 + rest, k.endTicks, 2) << "curve " << k.curve;
    EXPECT_EQ(env.Stage, adsr_stage::kIdle);
    EXPECT_EQ(env.Level, 0.0f);
  }
}

// A default envelope is idle, and Release must not move it into the release stage.
TEST(Adsr, ReleaseOfAnIdleEnvelopeDoesNothing) {
  Adsr env;
  env.Release();
  EXPECT_EQ(env.Stage, adsr_stage::kIdle);
}

TEST(Adsr, ControlRateStepsCoverTheSameTime) {
  // Sixteen-sample steps: a 0.1 s linear attack takes 300 ticks.
  const AdsrCoefficients c = Coefficients(0.1f, 0.1f, 0.5f, 0.1f, 0, 0, 0, 16.0f);
  Adsr env;
  env.Start();
  const int ticks = TicksInStage(env, c, adsr_stage::kAttack, 1000);
  EXPECT_GE(ticks, 299);
  EXPECT_LE(ticks, 301);
}

// One tick at 16 samples moves the phase by a quarter at 750 Hz.
constexpr float kQuarterRate = 750.0f;

// Phase starts at 0 and is advanced before the shape is evaluated. One tick at 750 Hz with a
// 16-sample step moves it by 750 × 16 / 48000 = 0.25. At that phase, sine gives 1, triangle 0,
// rising saw -0.5 and falling saw 0.5. Unipolar returns (v + 1) / 2 but leaves Output bipolar.
TEST(Lfo, ShapesAtAQuarterCycle) {
  struct Case {
    int32_t shape;
    float value;
  } cases[] = {{lfo_shape::kSine, 1.0f},     {lfo_shape::kTriangle, 0.0f},
               {lfo_shape::kSawUp, -0.5f},   {lfo_shape::kSawDown, 0.5f},
               {99, 1.0f},                   {-3, 1.0f}};  // unknown shapes play as Sine
  for (const Case& k : cases) {
    Lfo lfo;
    const float bipolar = lfo.Tick(kQuarterRate, k.shape, false, false, 16.0f, kRate);
    EXPECT_NEAR(bipolar, k.value, 1e-5) << "shape " << k.shape;
    Lfo uni;
    const float unipolar = uni.Tick(kQuarterRate, k.shape, false, true, 16.0f, kRate);
    EXPECT_NEAR(unipolar, (k.value + 1.0f) * 0.5f, 1e-5) << "shape " << k.shape;
    EXPECT_NEAR(uni.Output, k.value, 1e-5) << "Output stays bipolar";
  }
}

// Five quarter steps make 1.25 cycles, which wrap to 0.25. A step of 10.5 quarters (2.625 cycles)
// must still land in [0, 1).
TEST(Lfo, PhaseWrapsAndFreeRuns) {
  Lfo lfo;
  for (int i = 0; i < 5; ++i) lfo.Tick(kQuarterRate, lfo_shape::kSawUp, false, false, 16, kRate);
  EXPECT_NEAR(lfo.Phase, 0.25f, 1e-5);
  // Several cycles in one step still land inside 0..1.
  lfo.Tick(kQuarterRate * 10.5f, lfo_shape::kSawUp, false, false, 16, kRate);
  EXPECT_GE(lfo.Phase, 0.0f);
  EXPECT_LT(lfo.Phase, 1.0f);
}

// Three quarter steps leave the cycle unfinished. The fourth reaches its end, after which Phase
// stays at exactly 1.0 and each shape holds its end value. Restart clears Finished and Phase, so
// the next rising-saw tick gives -0.5 again.
TEST(Lfo, SingleShotRunsOneCycleAndHolds) {
  struct Case {
    int32_t shape;
    float held;
  } cases[] = {{lfo_shape::kSawUp, 1.0f},
               {lfo_shape::kSine, 0.0f},
               {lfo_shape::kTriangle, -1.0f},
               {lfo_shape::kSawDown, -1.0f}};
  for (const Case& k : cases) {
    Lfo lfo;
    for (int i = 0; i < 3; ++i) lfo.Tick(kQuarterRate, k.shape, true, false, 16, kRate);
    EXPECT_FALSE(lfo.Finished);
    for (int i = 0; i < 50; ++i) {
      const float v = lfo.Tick(kQuarterRate, k.shape, true, false, 16, kRate);
      EXPECT_NEAR(v, k.held, 1e-5) << "shape " << k.shape;
    }
    EXPECT_TRUE(lfo.Finished);
    EXPECT_EQ(lfo.Phase, 1.0f);
    lfo.Restart();
    EXPECT_FALSE(lfo.Finished);
    EXPECT_EQ(lfo.Phase, 0.0f);
    EXPECT_NEAR(lfo.Tick(kQuarterRate, lfo_shape::kSawUp, true, false, 16, kRate), -0.5f, 1e-5);
  }
}

// The held end of a single shot makes no draw, so Seed and the default CurrentRandom of 0 are left
// untouched.
TEST(Lfo, SingleShotEndDrawsNoRandomValue) {
  Lfo lfo;
  lfo.Seed = 77;
  for (int i = 0; i < 10; ++i) lfo.Tick(kQuarterRate, lfo_shape::kRandom, true, false, 16, kRate);
  EXPECT_EQ(lfo.Seed, 77u);
  EXPECT_EQ(lfo.CurrentRandom, 0.0f);
}

// Four quarter steps make one cycle. On each wrap, the old CurrentRandom moves to PreviousRandom
// and a new value is drawn from Seed. The test checks this against a reference seed stepped the
// same way.
TEST(Lfo, RandomDrawsOnEveryWrapFromItsOwnSeed) {
  Lfo lfo;
  lfo.Seed = kGlobalLfoSeeds[0];
  uint32_t reference = kGlobalLfoSeeds[0];
  for (int cycle = 0; cycle < 4; ++cycle) {
    const float previous = lfo.CurrentRandom;
    for (int i = 0; i < 4; ++i) lfo.Tick(kQuarterRate, lfo_shape::kRandom, false, false, 16, kRate);
    EXPECT_EQ(lfo.PreviousRandom, previous);
    EXPECT_EQ(lfo.CurrentRandom, NextNoise(reference));
  }
}

// The glide is Previous + (Current - Previous)(0.5 - 0.5cos(π·phase)). The first tick reaches
// phase 0.25, giving -0.5 + 0.146 ≈ -0.354. The second reaches phase 0.5, giving exactly 0.
TEST(Lfo, SmoothRandomGlidesBetweenTheLastTwoValues) {
  Lfo lfo;
  lfo.PreviousRandom = -0.5f;
  lfo.CurrentRandom = 0.5f;
  // Halfway through the cycle the raised cosine is at one half.
  EXPECT_NEAR(lfo.Tick(375.0f * 2.0f, lfo_shape::kSmoothRandom, false, false, 16.0f, kRate) ,
              -0.5f + 1.0f * (0.5f - 0.5f * std::cos(kPi * 0.25f)), 1e-5);
  EXPECT_NEAR(lfo.Tick(375.0f * 2.0f, lfo_shape::kSmoothRandom, false, false, 16.0f, kRate), 0.0f,
              1e-5);
}

// A one-pole smoother with a 3 ms time constant, applied over 16 samples per tick, has share = 1 -
// exp(-16/144) ≈ 0.105. Each tick moves the output this share of the way to its target. At 1000 Hz
// each tick moves the phase by a third of a cycle, so the square's target flips faster than the
// smoother can follow. Triangle bypasses the smoother and gives 0, then 1.
TEST(Lfo, SquareAndRandomAreSmoothedOthersAreNot) {
  const float share = 1.0f - std::exp(-16.0f / (kRate * 0.003f));
  Lfo square;
  EXPECT_NEAR(square.Tick(1.0f, lfo_shape::kSquare, false, false, 16, kRate), share, 1e-6);
  EXPECT_NEAR(square.Tick(1.0f, lfo_shape::kSquare, false, false, 16, kRate),
              share + (1.0f - share) * share, 1e-6);
  // A fast square never reaches its corners.
  Lfo fast;
  float peak = 0.0f;
  for (int i = 0; i < 200; ++i) {
    peak = std::fmax(peak, std::fabs(fast.Tick(1000.0f, lfo_shape::kSquare, false, false, 16, kRate)));
  }
  EXPECT_LT(peak, 0.5f);
  Lfo random;
  random.CurrentRandom = 1.0f;
  EXPECT_NEAR(random.Tick(1.0f, lfo_shape::kRandom, false, false, 16, kRate), share, 1e-6);
  Lfo tri;
  EXPECT_NEAR(tri.Tick(kQuarterRate, lfo_shape::kTriangle, false, false, 16, kRate), 0.0f, 1e-6);
  EXPECT_NEAR(tri.Tick(kQuarterRate, lfo_shape::kTriangle, false, false, 16, kRate), 1.0f, 1e-6);
}

TEST(Lfo, DeferredSineGivesTickBitForBit) {
  // The control tick leaves a sine's value to be worked out when read. Against plain Tick, over
  // shape switches (sines into the smoothed Square and Random, which start from the last value),
  // restarts, single shots and polarities, with the value read on some ticks only.
  struct Step {
    int32_t Shape;
    bool Single, Unipolar, Restart, Read;
  };
  std::vector<Step> steps;
  for (int i = 0; i < 400; ++i) {
    // The shape changes every 7 ticks from this list. Single shot is on for ticks 50..99 of each
    // 150, polarity flips every 13 ticks, restarts fall where i % 37 == 5, and reads where i % 3
    // == 0 or i % 11 == 4.
    static const int32_t kShapes[] = {0, 0, 4, 0, 5, 0, 9, 1, 0, 6, 0, 4, 4, 0, 2, 0, 5, 3, 0, -1};
    steps.push_back({kShapes[(i / 7) % 20], (i / 50) % 3 == 1, (i / 13) % 2 == 1, i % 37 == 5,
                     i % 3 == 0 || i % 11 == 4});
  }
  // The test runs at three rates, from very slow to fast at this step size.
  for (float rate : {0.02f, 3.0f, 20.0f}) {
    Lfo plain, deferred;
    plain.Seed = deferred.Seed = 12345u;
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& st = steps[i];
      if (st.Restart) {
        plain.Restart();
        deferred.Restart();
      }
      const float expected = plain.Tick(rate, st.Shape, st.Single, st.Unipolar, 16.0f, kRate);
      float value = 0.0f;
      // When TickDeferred returns false, the test takes the value only on read ticks, through
      // ResolvedOutput, and applies the unipolar mapping itself. The comparison is of float bits,
      // so a result that is merely close fails. ResolvedOutput and Phase are also checked on every
      // tick, read or not.
      if (!deferred.TickDeferred(rate, st.Shape, st.Single, st.Unipolar, 16.0f, kRate, value)) {
        if (!st.Read) continue;
        value = deferred.ResolvedOutput();
        if (st.Unipolar) value = (value + 1.0f) * 0.5f;
      }
      EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(expected)) << rate << " tick " << i;
      EXPECT_EQ(std::bit_cast<uint32_t>(deferred.ResolvedOutput()), std::bit_cast<uint32_t>(plain.Output));
      EXPECT_EQ(deferred.Phase, plain.Phase);
    }
  }
}

// Restart zeroes Phase and Finished, shifts CurrentRandom into PreviousRandom and draws a fresh
// value from Seed. ClearRunningState then zeroes CurrentRandom but leaves Seed where that draw put
// it.
TEST(Lfo, RestartKeepsTheRandomSequenceGoing) {
  Lfo lfo;
  lfo.Seed = 5;
  lfo.CurrentRandom = 0.25f;
  lfo.Phase = 0.7f;
  lfo.Finished = 1;
  uint32_t reference = 5;
  lfo.Restart();
  EXPECT_EQ(lfo.Phase, 0.0f);
  EXPECT_EQ(lfo.Finished, 0);
  EXPECT_EQ(lfo.PreviousRandom, 0.25f);
  EXPECT_EQ(lfo.CurrentRandom, NextNoise(reference));
  lfo.ClearRunningState();
  EXPECT_EQ(lfo.CurrentRandom, 0.0f);
  EXPECT_EQ(lfo.Seed, reference);
}

}  // namespace
}  // namespace corvanthe
