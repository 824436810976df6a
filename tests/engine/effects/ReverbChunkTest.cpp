// The chunk form of the reverb against its per-sample reference: the same bits for every sample,
// whatever the chunk sizes, through type switches, freeze, shimmer, size changes, silence and
// rates low enough that the chunk form must fall back to the reference.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <algorithm>
#include <vector>
#include <xmmintrin.h>

#include "engine/effects/Reverb.h"
#include "tests/support/ScopedHostFloatMode.h"

namespace corvanthe {
namespace {

struct Step {
  float Time;  // seconds from which the settings hold
  ReverbSettings Settings;
};

struct ChunkCase {
  const char* Name;
  float Rate;
  float Seconds;
  float SoundUntil;  // seconds of noise input, silence after
  std::vector<Step> Steps;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.Name; }

ReverbSettings With(int type, bool freeze = false, float size = 0.6f, float shimmer = 0.5f,
                    float preDelay = 0.02f) {
  ReverbSettings s;
  s.PreDelay = preDelay;
  s.Type = type;
  s.Freeze = freeze;
  s.Size = size;
  s.Shimmer = shimmer;
  return s;
}

ReverbSettings Shimmer(float amount, int shift = 0, bool freeze = false) {
  ReverbSettings s = With(1, freeze, 0.6f, amount);
  s.Shift = shift;
  return s;
}

std::vector<ChunkCase> Cases() {
  return {
      {"HallDefault48k", 48000.0f, 1.2f, 0.3f, {{0.0f, With(0)}}},
      // Long enough after the input stops for the pre-delay and all four diffuser stages to rest.
      {"HallRestsInSilence", 48000.0f, 1.5f, 0.2f, {{0.0f, With(0, false, 1.0f)}}},
      {"Hall44k", 44100.0f, 0.8f, 0.5f, {{0.0f, With(0)}}},
      {"Hall96kSmallest", 96000.0f, 0.6f, 0.3f, {{0.0f, With(0, false, 0.0f)}}},
      {"SizeGlides", 48000.0f, 1.0f, 0.6f, {{0.0f, With(0, false, 0.0f)}, {0.3f, With(0, false, 1.0f)}}},
      {"FreezeOnOff", 48000.0f, 1.2f, 0.4f, {{0.0f, With(0)}, {0.3f, With(0, true)}, {0.8f, With(0)}}},
      // Held long enough for the freeze glide to settle: the frozen network runs over whole chunks.
      {"FrozenLong", 48000.0f, 1.6f, 0.3f, {{0.0f, With(0)}, {0.2f, With(0, true)}}},
      {"HallSpringHall", 48000.0f, 1.5f, 1.0f,
       {{0.0f, With(0)}, {0.3f, With(2)}, {0.7f, With(0)}, {1.0f, With(2)}, {1.2f, With(0)}}},
      {"ShimmerInAndOut", 48000.0f, 1.5f, 0.8f, {{0.0f, With(0)}, {0.2f, With(1)}, {0.6f, With(0)}}},
      {"ShimmerZero", 48000.0f, 0.5f, 0.3f, {{0.0f, With(1, false, 0.6f, 0.0f)}}},
      // The shimmer in chunks: its amount gliding up, to 0 (it stops mid-chunk) and back, every
      // shift, freeze, switches to the other types and back, its tail in silence, 44.1/96 kHz.
      {"ShimmerAmountMoves", 48000.0f, 1.6f, 0.9f,
       {{0.0f, Shimmer(0.3f)}, {0.3f, Shimmer(1.0f)}, {0.6f, Shimmer(0.0f)}, {0.9f, Shimmer(0.8f)}}},
      {"ShimmerShifts44k", 44100.0f, 1.4f, 1.0f,
       {{0.0f, Shimmer(0.9f, 0)}, {0.3f, Shimmer(0.9f, 1)}, {0.6f, Shimmer(0.9f, 2)}, {0.9f, Shimmer(0.9f, 3)}}},
      {"ShimmerFreeze", 48000.0f, 1.5f, 0.4f,
       {{0.0f, Shimmer(0.7f)}, {0.3f, Shimmer(0.7f, 0, true)}, {0.9f, Shimmer(0.7f)}}},
      {"ShimmerTypeSwitches96k", 96000.0f, 1.2f, 0.8f,
       {{0.0f, Shimmer(0.6f, 2)}, {0.25f, With(0)}, {0.45f, With(2)}, {0.75f, Shimmer(0.6f, 3)}}},
      {"ShimmerTailInSilence", 48000.0f, 1.5f, 0.15f, {{0.0f, Shimmer(1.0f)}}},
      // The two shifters out of step (their phases set apart below): each reads on its own.
      {"ShimmerShiftersApart", 48000.0f, 0.6f, 0.4f, {{0.0f, Shimmer(0.9f, 1)}}},
      // A rate whose shifter ring leaves too little room past the window for a whole chunk: the
      // shimmer steps sample by sample inside the chunk form.
      {"ShimmerTightRing", 81600.0f, 0.6f, 0.3f, {{0.0f, Shimmer(0.8f, 1)}}},
      {"StartsAsSpring", 48000.0f, 0.6f, 0.3f, {{0.0f, With(2)}, {0.3f, With(0)}}},
      // The spring alone (the hall stopped) runs over whole chunks: sound, a size change, freeze,
      // silence; and at 96 kHz.
      {"SpringAlone", 48000.0f, 2.0f, 0.9f,
       {{0.0f, With(2)}, {0.6f, With(2, false, 1.0f)}, {1.0f, With(2, true, 1.0f)}, {1.5f, With(2, false, 0.2f)}}},
      {"SpringAlone96k", 96000.0f, 0.8f, 0.4f, {{0.0f, With(2, false, 0.0f)}}},
      // The shortest diffuser lines are too short for a chunk here: the reference runs.
      // No pre-delay (read sample by sample), then one gliding up past the chunk length.
      {"PreDelayFromZero", 48000.0f, 0.8f, 0.5f,
       {{0.0f, With(0, false, 0.6f, 0.5f, 0.0f)}, {0.3f, With(0, false, 0.6f, 0.5f, 0.1f)}}},
      {"LowRate", 8000.0f, 0.8f, 0.3f, {{0.0f, With(0, false, 0.0f)}}},
      // A size beyond its range set directly on the unit: the lengths stop at what the rings hold.
      {"SizeBeyondRange", 48000.0f, 0.8f, 0.3f, {{0.0f, With(0, false, 3.0f)}, {0.4f, With(1, false, 3.0f)}}},
  };
}

// Each case runs with the eight-lane kernel allowed (where the processor has it) and with the
// four-lane one forced.
class ReverbChunk : public ::testing::TestWithParam<std::tuple<ChunkCase, bool>> {
 protected:
  void TearDown() override { AllowWideHallLanes(true); }
};

TEST_P(ReverbChunk, MatchesThePerSampleReferenceBitForBit) {
  const ChunkCase& c = std::get<0>(GetParam());
  AllowWideHallLanes(std::get<1>(GetParam()));
  // The plug-in's float mode: decaying states reach exactly 0, so the resting paths run.
  const test::ScopedHostFloatMode floatMode(true);
  auto reference = std::make_unique<Reverb>();
  auto chunked = std::make_unique<Reverb>();
  reference->Prepare(c.Rate);
  chunked->Prepare(c.Rate);
  if (std::string(c.Name) == "ShimmerShiftersApart") reference->Shifters[1].Phase = chunked->Shifters[1].Phase = 0.37f;
  const int32_t frames = static_cast<int32_t>(c.Seconds * c.Rate);
  const int32_t soundFrames = static_cast<int32_t>(c.SoundUntil * c.Rate);
  uint32_t seed = 7;
  // Chunks of every size from 1 to 16, as block boundaries cut the control interval.
  int32_t chunk = 16, step = 0, mismatches = 0, firstMismatch = -1, chunkRuns = 0, springRuns = 0, nonFinite = 0;
  for (int32_t f = 0; f < frames; f += chunk) {
    chunk = std::min<int32_t>(1 + (f / 16) % 16, frames - f);
    while (step + 1 < static_cast<int32_t>(c.Steps.size()) && f >= c.Steps[step + 1].Time * c.Rate) ++step;
    reference->Setup(c.Steps[step].Settings);
    chunked->Setup(c.Steps[step].Settings);
    float inL[16], inR[16], refL[16], refR[16], outL[16], outR[16], freeze[16];
    for (int32_t n = 0; n < chunk; ++n) {
      const bool sound = f + n < soundFrames;
      inL[n] = sound ? 0.4f * NextNoise(seed) : 0.0f;
      inR[n] = sound ? 0.4f * NextNoise(seed) : 0.0f;
    }
    if (chunked->HallChunkFits()) ++chunkRuns;
    if (chunked->SpringChunkFits()) ++springRuns;
    for (int32_t n = 0; n < chunk; ++n) reference->Process(inL[n], inR[n], refL[n], refR[n]);
    const float lastFreeze = reference->Freeze;
    chunked->ProcessChunk(inL, inR, outL, outR, freeze, chunk);
    // Now and then an empty chunk, which must step nothing.
    if ((f / 16) % 7 == 3) chunked->ProcessChunk(inL, inR, refL + chunk, refR + chunk, freeze + chunk, 0);
    for (int32_t n = 0; n < chunk; ++n) {
      if (!std::isfinite(outL[n]) || !std::isfinite(outR[n])) ++nonFinite;
      if (std::memcmp(&refL[n], &outL[n], 4) != 0 || std::memcmp(&refR[n], &outR[n], 4) != 0) {
        if (firstMismatch < 0) firstMismatch = f + n;
        ++mismatches;
      }
    }
    EXPECT_EQ(std::memcmp(&freeze[chunk - 1], &lastFreeze, 4), 0);
  }
  EXPECT_EQ(mismatches, 0) << "first at frame " << firstMismatch;
  EXPECT_EQ(nonFinite, 0);
  if (std::string(c.Name) == "HallRestsInSilence") {
    EXPECT_GT(chunked->PreDelayQuiet, 0);
    for (int g = 0; g < Reverb::kDiffuserStages; ++g)
      EXPECT_GT(chunked->DiffuserQuiet[g], chunked->DiffuserTarget[g][7] + 3.0f) << "stage " << g;
  }
  if (std::string(c.Name).rfind("Spring", 0) == 0) {
    EXPECT_GT(springRuns, 0);
  } else if (c.Rate >= 44100.0f) {
    EXPECT_GT(chunkRuns, 0);
  } else {
    EXPECT_EQ(chunkRuns, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReverbChunk, ::testing::Combine(::testing::ValuesIn(Cases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ChunkCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).Name) +
                                  (std::get<1>(info.param) ? "Wide" : "FourLanes");
                         });

}  // namespace
}  // namespace corvanthe
