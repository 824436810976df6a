// Resting voices' phases step in lanes, many frames at once, deciding each wrap a frame ahead from
// two thresholds. Every kernel must give the bits of the voice mix's own per-sample rule, for any
// step and phase: random steps and phases of every size, steps with ties at some rounding
// (powers of two, few mantissa bits), tiny, zero and the largest steps, phases right at and
// beside the thresholds, and under the host's flush-to-zero mode as well as without it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/RestingPhaseLanes.h"
#include "engine/VoiceRest.h"
#include "tests/support/ScopedHostFloatMode.h"

namespace corvanthe {
namespace {

float Reference(float p, float d, int64_t frames) {
  for (int64_t n = 0; n < frames; ++n) {
    const float next = p + d;
    p = next >= 1.0f ? next - 1.0f : next;
  }
  return p;
}

uint32_t Bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

float FromBits(uint32_t u) {
  float x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

// A step of one of several kinds, all within the kernels' range.
float DrawStep(std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  switch (rng() % 8) {
    case 0: return unit(rng) * kMaxLaneStep;
    case 1: return std::ldexp(1.0f + unit(rng), -static_cast<int>(3 + rng() % 25));  // tiny to large
    case 2: return std::ldexp(1.0f, -static_cast<int>(2 + rng() % 30));             // a power of two
    case 3: {
      // Few mantissa bits: the sums tie at some binade's rounding.
      const uint32_t keep = 1 + rng() % 6;
      const float d = unit(rng) * kMaxLaneStep;
      return FromBits(Bits(d) & ~((1u << (23 - keep)) - 1u));
    }
    case 4: return 1.0f / static_cast<float>(4 + rng() % 2000);  // a whole number of frames a cycle, near enough
    case 5: return rng() % 2 ? 0.0f : kMaxLaneStep;
    case 6: return FromBits(1 + rng() % 0x7FFFFF);  // subnormal
    default: return static_cast<float>(20.0 + unit(rng) * 11980.0) / 48000.0f * (rng() % 2 ? 1.0f : 0.5f);  // a pitch
  }
}

// A phase in [0, 1) of one of several kinds, some placed at the step's thresholds.
float DrawPhase(std::mt19937& rng, float d) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float wrap = LeastPhaseReaching(d, 1.0f);
  const float soon = LeastPhaseReaching(d, wrap);
  float p = 0.0f;
  switch (rng() % 6) {
    case 0: p = unit(rng); break;
    case 1: p = FromBits(Bits(1.0f) - 1 - rng() % 64); break;  // just below 1
    case 2: p = FromBits(Bits(wrap) + static_cast<int32_t>(rng() % 5) - 2); break;
    case 3: p = FromBits(Bits(soon) + static_cast<int32_t>(rng() % 5) - 2); break;
    case 4: p = rng() % 2 ? 0.0f : unit(rng) * d; break;  // where a wrap leaves it
    default: p = std::ldexp(unit(rng), -static_cast<int>(rng() % 40)); break;
  }
  return p < 1.0f && p >= 0.0f ? p : 0.0f;
}

using Kernel = void (*)(float*, const float*, const float*, const float*, int32_t, int64_t);

void ExpectKernelMatches(Kernel kernel, bool hostMode, uint32_t seed) {
  test::ScopedHostFloatMode mode(hostMode);
  std::mt19937 rng(seed);
  for (int round = 0; round < 60; ++round) {
    const int32_t lanes = kPhaseLaneGroup * static_cast<int32_t>(1 + rng() % 8);
    const int64_t frames = round % 10 == 0 ? 0 : 1 + rng() % 1500;
    std::vector<float> phase(lanes), step(lanes), wrap(lanes), soon(lanes), start(lanes);
    for (int32_t i = 0; i < lanes; ++i) {
      step[i] = DrawStep(rng);
      start[i] = phase[i] = DrawPhase(rng, step[i]);
      wrap[i] = LeastPhaseReaching(step[i], 1.0f);
      soon[i] = LeastPhaseReaching(step[i], wrap[i]);
    }
    kernel(phase.data(), step.data(), wrap.data(), soon.data(), lanes, frames);
    for (int32_t i = 0; i < lanes; ++i) {
      const float expected = Reference(start[i], step[i], frames);
      ASSERT_EQ(Bits(phase[i]), Bits(expected))
          << "round " << round << " lane " << i << " step " << step[i] << " from " << start[i] << " over " << frames;
    }
  }
}

TEST(RestingPhaseLanes, ThresholdsAreTheLeastPhasesThatReach) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const float d = DrawStep(rng);
    const float wrap = LeastPhaseReaching(d, 1.0f);
    ASSERT_GE(wrap + d, 1.0f) << d;
    ASSERT_LT(FromBits(Bits(wrap) - 1) + d, 1.0f) << d;
    const float soon = LeastPhaseReaching(d, wrap);
    ASSERT_GE(soon + d, wrap) << d;
    ASSERT_LT(FromBits(Bits(soon) - 1) + d, wrap) << d;
  }
}

TEST(RestingPhaseLanes, BaselineStepsAsTheVoiceMix) {
  ExpectKernelMatches(StepPhaseLanesBaseline, false, 1);
  ExpectKernelMatches(StepPhaseLanesBaseline, true, 2);
}

TEST(RestingPhaseLanes, Avx2StepsAsTheVoiceMix) {
  if (!PhaseLanesHaveAvx2()) GTEST_SKIP() << "no AVX2 here";
  ExpectKernelMatches(StepPhaseLanesAvx2, false, 3);
  ExpectKernelMatches(StepPhaseLanesAvx2, true, 4);
}

TEST(RestingPhaseLanes, Avx512StepsAsTheVoiceMix) {
  if (!PhaseLanesHaveAvx512()) GTEST_SKIP() << "no AVX-512 here";
  ExpectKernelMatches(StepPhaseLanesAvx512, false, 5);
  ExpectKernelMatches(StepPhaseLanesAvx512, true, 6);
}

// Through the packed lanes: frames owed over several calls, and phases and steps the kernels do
// not take (outside [0, 1), steps past kMaxLaneStep, negative, NaN) stepped one at a time.
TEST(RestingPhaseLanes, PackedPhasesStepAsTheVoiceMix) {
  std::mt19937 rng(11);
  auto packed = std::make_unique<RestingPhases>();
  const float odd[][2] = {{1.0f, 0.01f},  {1.5f, 0.3f},   {-0.25f, 0.01f}, {0.5f, 0.4f},
                          {0.2f, -0.01f}, {std::numeric_limits<float>::quiet_NaN(), 0.01f},
                          {0.3f, 0.999f}, {0.9f, 0.26f}};
  for (int round = 0; round < 30; ++round) {
    const int count = 1 + static_cast<int>(rng() % 60);
    std::vector<float> phase(count), step(count);
    for (int i = 0; i < count; ++i) {
      if (rng() % 5 == 0) {
        const auto& o = odd[rng() % (sizeof odd / sizeof odd[0])];
        phase[i] = o[0];
        step[i] = o[1];
      } else {
        step[i] = DrawStep(rng);
        phase[i] = DrawPhase(rng, step[i]);
      }
    }
    std::vector<float> live = phase;
    // Twice over the same phases: the second packing finds its thresholds in the memo.
    for (int again = 0; again < 2; ++again) {
      std::vector<float> expected = live;
      packed->Begin();
      for (int i = 0; i < count; ++i) packed->Add(&live[i], step[i]);
      packed->Finish(1);
      int64_t total = 0;
      for (int call = 0; call < 5; ++call) {
        const int32_t frames = static_cast<int32_t>(rng() % 300);
        packed->Advance(frames);
        total += frames;
      }
      packed->Unpack();
      EXPECT_FALSE(packed->Valid);
      for (int i = 0; i < count; ++i) {
        const float want = Reference(expected[i], step[i], total);
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(live[i]));
        } else {
          ASSERT_EQ(Bits(live[i]), Bits(want)) << "round " << round << " phase " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvanthe
