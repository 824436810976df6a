// The chunk forms of the ensemble, the chorus and the phaser against their per-sample references:
// the same bits for every sample whatever the chunk sizes, through colouring switches, rate and
// depth moves, stage-count switches, silences (where ensemble and chorus rest), -0 inputs,
// per-sample forms called between chunks, several rates and both float modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "engine/effects/Ensemble.h"
#include "engine/effects/ModulationLanes.h"
#include "tests/support/ScopedHostFloatMode.h"

namespace corvanthe {
namespace {

struct Step {
  float Time;  // seconds from which the settings hold
  EnsembleSettings Ensemble;
  PhaserSettings Phaser;
};

struct ChunkCase {
  const char* Name;
  float Rate;
  float Seconds;
  std::vector<float> Silences;  // pairs of seconds: silence from, until
  std::vector<Step> Steps;
  bool Ftz = true;
  bool MixedForms = false;  // every fifth chunk runs the per-sample forms on the chunked units
  bool Wild = false;        // bursts of huge values, infinities and NaN in the left input
};

EnsembleSettings Ens(bool bbd, float rate = 0.5f, float depth = 0.6f) {
  EnsembleSettings s;
  s.Bbd = bbd;
  s.Rate = rate;
  s.Depth = depth;
  return s;
}

PhaserSettings Pha(bool eight, float rate = 0.3f, float depth = 0.5f, float width = 90.0f) {
  PhaserSettings s;
  s.EightStages = eight;
  s.Rate = rate;
  s.Depth = depth;
  s.Width = width;
  return s;
}

std::vector<ChunkCase> Cases() {
  return {
      {"Plain48k", 48000.0f, 0.4f, {}, {{0.0f, Ens(false), Pha(false)}}},
      {"Coloured48k", 48000.0f, 0.4f, {}, {{0.0f, Ens(true), Pha(true)}}},
      {"ColourOffAndOn", 48000.0f, 0.8f, {},
       {{0.0f, Ens(true), Pha(false)}, {0.2f, Ens(false), Pha(false)}, {0.5f, Ens(true), Pha(false)}}},
      {"RateAndDepthMove44k", 44100.0f, 0.8f, {},
       {{0.0f, Ens(false, 0.0f, 1.0f), Pha(false, 8.0f, 1.0f, 180.0f)},
        {0.2f, Ens(false, 1.0f, 0.3f), Pha(true, 0.02f, 0.0f, 0.0f)},
        {0.4f, Ens(true, 0.9f, 0.0f), Pha(false, 2.0f, 0.7f, 0.0f)},
        {0.6f, Ens(false, 0.2f, 1.0f), Pha(true, 5.0f, 0.2f, 45.0f)}}},
      {"StagesBothWays", 48000.0f, 0.6f, {},
       {{0.0f, Ens(false), Pha(true)}, {0.15f, Ens(false), Pha(false)}, {0.3f, Ens(false), Pha(true)},
        {0.45f, Ens(false), Pha(false)}}},
      // Long enough quiet stretches for both lines to rest, then sound again.
      {"SilenceThenSound", 48000.0f, 1.0f, {0.0f, 0.2f, 0.4f, 0.7f}, {{0.0f, Ens(false), Pha(false)}}},
      {"SilenceWhileColourFades", 48000.0f, 1.0f, {0.1f, 0.6f},
       {{0.0f, Ens(true), Pha(true)}, {0.12f, Ens(false), Pha(true)}, {0.45f, Ens(true), Pha(true)}}},
      {"Silence96k", 96000.0f, 0.6f, {0.05f, 0.4f}, {{0.0f, Ens(false, 0.8f, 1.0f), Pha(true)}}},
      {"NoFlushToZero", 48000.0f, 0.6f, {0.1f, 0.3f}, {{0.0f, Ens(true), Pha(true)}, {0.2f, Ens(false), Pha(false)}},
       false},
      {"MixedForms", 44100.0f, 0.8f, {0.2f, 0.45f},
       {{0.0f, Ens(true), Pha(true)}, {0.3f, Ens(false), Pha(false)}}, true, true},
      {"WildInputs", 48000.0f, 0.6f, {0.3f, 0.4f}, {{0.0f, Ens(false), Pha(false)}, {0.2f, Ens(true), Pha(true)}},
       true, false, true},
      // Short lines: just long enough for a chunk at 1 kHz, too short at 500 Hz (the chunk forms
      // then run the reference).
      {"LowRate1k", 1000.0f, 2.0f, {0.5f, 1.0f}, {{0.0f, Ens(true), Pha(true)}, {1.2f, Ens(false), Pha(false)}}},
      {"TinyRate500", 500.0f, 4.0f, {1.0f, 2.0f}, {{0.0f, Ens(true), Pha(true)}, {2.4f, Ens(false), Pha(false)}}},
  };
}

// The same bits, or both NaN: which NaN's payload survives an operation depends on the order
// of its operands, which the compiler may swap for commutative operations in either form.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

struct Units {
  Ensemble Ens;
  Chorus Cho;
  Phaser Pha;
  explicit Units(float rate) {
    Ens.Prepare(rate);
    Cho.Prepare(rate);
    Pha.Prepare(rate);
  }
  void Setup(const Step& s) {
    Ens.Setup(s.Ensemble);
    Cho.Setup(s.Ensemble);
    Pha.Setup(s.Phaser);
  }
};

class ModulationChunk : public ::testing::TestWithParam<ChunkCase> {};

void ExpectChunkFormsMatch(const ChunkCase& c) {
  const test::ScopedHostFloatMode floatMode(c.Ftz);
  auto reference = std::make_unique<Units>(c.Rate);
  auto chunked = std::make_unique<Units>(c.Rate);
  const int32_t frames = static_cast<int32_t>(c.Seconds * c.Rate);
  const auto silent = [&](int32_t f) {
    for (size_t i = 0; i + 1 < c.Silences.size(); i += 2)
      if (f >= c.Silences[i] * c.Rate && f < c.Silences[i + 1] * c.Rate) return true;
    return false;
  };
  uint32_t seed = 11;
  float mix = 0.0f, feedback = 0.0f;
  int32_t chunk = 16, step = 0, chunkIndex = 0;
  int32_t mismatches[3] = {0, 0, 0}, first[3] = {-1, -1, -1};
  for (int32_t f = 0; f < frames; f += chunk, ++chunkIndex) {
    // Chunks of every size from 1 to 16, as block boundaries cut the control interval.
    chunk = std::min<int32_t>(1 + (chunkIndex * 7) % 16, frames - f);
    while (step + 1 < static_cast<int32_t>(c.Steps.size()) && f >= c.Steps[step + 1].Time * c.Rate) ++step;
    reference->Setup(c.Steps[step]);
    chunked->Setup(c.Steps[step]);
    float inL[16], inR[16], mixes[16], feedbacks[16];
    for (int32_t n = 0; n < chunk; ++n) {
      const int32_t at = f + n;
      inL[n] = silent(at) ? 0.0f : 0.4f * NextNoise(seed);
      inR[n] = silent(at) ? 0.0f : 0.4f * NextNoise(seed);
      // Now and then a -0, which is not quiet.
      if (silent(at) && at % 997 == 0) inR[n] = -0.0f;
      // Phaser mix and feedback glide per sample as the bus's smoothed values do.
      if (c.Wild && at % 5000 < 6) {
        static const float kWild[4] = {1e35f, -std::numeric_limits<float>::infinity(),
                                       std::numeric_limits<float>::quiet_NaN(), 3e38f};
        inL[n] = kWild[(at / 5000) % 4];
      }
      mix += (((at / 4000) % 2 == 0 ? 1.0f : 0.0f) - mix) * 0.003f;
      feedback += (((at / 3000) % 2 == 0 ? 0.9f : -0.9f) - feedback) * 0.003f;
      mixes[n] = mix;
      // Stretches of mix exactly 0 (the phaser off), now and then -0, where its output is its
      // input.
      if ((at / 1700) % 3 == 1) mixes[n] = at % 7 == 0 ? -0.0f : 0.0f;
      // Stretches of feedback exactly 0 (the phaser's default), where its samples overlap.
      feedbacks[n] = (at / 2500) % 3 == 0 ? 0.0f : feedback;
    }
    float eRef[2][16], cRef[2][16], pRef[2][16];
    for (int32_t n = 0; n < chunk; ++n) {
      reference->Ens.Process(inL[n], inR[n], eRef[0][n], eRef[1][n]);
      reference->Cho.Process(inL[n], inR[n], cRef[0][n], cRef[1][n]);
      pRef[0][n] = reference->Pha.Process(0, inL[n], mixes[n], feedbacks[n]);
      pRef[1][n] = reference->Pha.Process(1, inR[n], mixes[n], feedbacks[n]);
    }
    float e[2][16], ch[2][16], p[2][16];
    std::memcpy(p[0], inL, sizeof inL);
    std::memcpy(p[1], inR, sizeof inR);
    if (c.MixedForms && chunkIndex % 5 == 0) {
      for (int32_t n = 0; n < chunk; ++n) {
        chunked->Ens.Process(inL[n], inR[n], e[0][n], e[1][n]);
        chunked->Cho.Process(inL[n], inR[n], ch[0][n], ch[1][n]);
        p[0][n] = chunked->Pha.Process(0, p[0][n], mixes[n], feedbacks[n]);
        p[1][n] = chunked->Pha.Process(1, p[1][n], mixes[n], feedbacks[n]);
      }
    } else {
      chunked->Ens.ProcessChunk(inL, inR, e[0], e[1], chunk);
      chunked->Cho.ProcessChunk(inL, inR, ch[0], ch[1], chunk);
      chunked->Pha.ProcessChunk(p[0], p[1], mixes, feedbacks, chunk);
    }
    for (int32_t n = 0; n < chunk; ++n) {
      for (int side = 0; side < 2; ++side) {
        const bool ok[3] = {SameBits(eRef[side][n], e[side][n]), SameBits(cRef[side][n], ch[side][n]),
                            SameBits(pRef[side][n], p[side][n])};
        for (int u = 0; u < 3; ++u) {
          if (ok[u]) continue;
          if (first[u] < 0) first[u] = f + n;
          ++mismatches[u];
        }
      }
    }
  }
  EXPECT_EQ(mismatches[0], 0) << "ensemble, first at frame " << first[0];
  EXPECT_EQ(mismatches[1], 0) << "chorus, first at frame " << first[1];
  EXPECT_EQ(mismatches[2], 0) << "phaser, first at frame " << first[2];
  // The kept states agree too, so either form may follow the other (the records' filter states
  // once an unheard chunk's pending reads are formed).
  chunked->Ens.SettleRecords();
  chunked->Cho.SettleRecords();
  for (int tap = 0; tap < Ensemble::kTaps; ++tap) {
    const BucketBrigade &a = reference->Ens.Records[tap], &b = chunked->Ens.Records[tap];
    EXPECT_TRUE(SameBits(a.Pole1, b.Pole1) && SameBits(a.Pole2, b.Pole2) && SameBits(a.SmoothedNoise, b.SmoothedNoise) &&
                a.NoiseState == b.NoiseState)
        << "tap " << tap;
  }
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_EQ(reference->Ens.Lines[channel].Buffer, chunked->Ens.Lines[channel].Buffer) << "channel " << channel;
    EXPECT_EQ(reference->Ens.Lines[channel].WriteIndex, chunked->Ens.Lines[channel].WriteIndex) << "channel " << channel;
  }
  EXPECT_EQ(reference->Ens.QuietRun, chunked->Ens.QuietRun);
  EXPECT_EQ(reference->Cho.QuietRun, chunked->Cho.QuietRun);
  EXPECT_TRUE(SameBits(reference->Cho.RecordR.Pole2, chunked->Cho.RecordR.Pole2));
  EXPECT_EQ(std::memcmp(reference->Pha.State, chunked->Pha.State, sizeof reference->Pha.State), 0);
}

// Runs check with the modulation lanes chosen at run time (AVX2 where the processor has it), then
// forced to the SSE2 baseline; the run-time choice is back in place afterwards.
template <class Check>
void InBothLaneForms(Check check) {
  for (const bool baseline : {false, true}) {
    SCOPED_TRACE(baseline ? "baseline lanes" : "lanes as chosen at run time");
    ForceModulationLanesBaseline(baseline);
    check();
  }
  ForceModulationLanesBaseline(false);
}

// The phaser's overlapped chains in their AVX2 form (where the processor has it) and forced to
// the baseline.
TEST_P(ModulationChunk, MatchesThePerSampleReferenceBitForBit) {
  InBothLaneForms([] { ExpectChunkFormsMatch(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Cases, ModulationChunk, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.Name); });

// A set-up repeated with the same settings keeps every value a fresh computation gives (the
// cached steps and coefficients), and a changed setting is taken up at once: one set of units
// keeps its caches, the other has them emptied before every set-up.
TEST(ModulationSetup, CachedSetupsMatchFreshOnes) {
  const std::vector<std::pair<EnsembleSettings, PhaserSettings>> sequence = {
      {Ens(false), Pha(false)},
      {Ens(false), Pha(false)},
      {Ens(true, 0.9f), Pha(true, 8.0f)},
      {Ens(true, 0.9f), Pha(true, 8.0f, 0.0f)},
      {Ens(true, 0.9f), Pha(true, 8.0f, 0.0f)},
      {Ens(false, 0.1f, 1.0f), Pha(false, 0.02f, 1.0f, 0.0f)},
      {Ens(false, 0.1f, 1.0f), Pha(false, 0.02f, 1.0f, 180.0f)},
      {Ens(false, 0.1f, 1.0f), Pha(false, 0.02f, 1.0f, 180.0f)}};
  auto kept = std::make_unique<Units>(48000.0f);
  auto fresh = std::make_unique<Units>(48000.0f);
  for (int round = 0; round < 40; ++round) {
    const auto& s = sequence[(round / 3) % sequence.size()];
    for (SetupMemo<2>* memo : {&fresh->Ens.LfoSlow.StepMemo, &fresh->Ens.LfoFast.StepMemo, &fresh->Cho.Lfo.StepMemo,
                               &fresh->Ens.Gain.Memo, &fresh->Cho.Gain.Memo, &fresh->Pha.Coefs[0].Memo,
                               &fresh->Pha.Coefs[1].Memo})
      memo->Forget();
    fresh->Ens.RateFactor.Memo.Forget();
    fresh->Cho.RateHz.Memo.Forget();
    for (Units* u : {kept.get(), fresh.get()}) {
      u->Ens.Setup(s.first);
      u->Cho.Setup(s.first);
      u->Pha.Setup(s.second);
    }
    EXPECT_TRUE(SameBits(fresh->Ens.LfoSlow.RotSin, kept->Ens.LfoSlow.RotSin)) << round;
    EXPECT_TRUE(SameBits(fresh->Ens.LfoFast.RotCos, kept->Ens.LfoFast.RotCos)) << round;
    EXPECT_TRUE(SameBits(fresh->Ens.DepthFast, kept->Ens.DepthFast)) << round;
    EXPECT_TRUE(SameBits(fresh->Ens.Records[5].Gain, kept->Ens.Records[5].Gain)) << round;
    EXPECT_TRUE(SameBits(fresh->Cho.Lfo.RotSin, kept->Cho.Lfo.RotSin)) << round;
    EXPECT_TRUE(SameBits(fresh->Cho.RecordL.Gain, kept->Cho.RecordL.Gain)) << round;
    EXPECT_TRUE(SameBits(fresh->Pha.CoefL, kept->Pha.CoefL)) << round;
    EXPECT_TRUE(SameBits(fresh->Pha.CoefR, kept->Pha.CoefR)) << round;
  }
}

}  // namespace
}  // namespace corvanthe

namespace corvanthe {
namespace {

// The chain's ensemble stage (MixEnsembleAndChorus) against the per-sample units and the chain's
// blend, with the bus values gliding per sample as the bus smooths them. Where the wet is exactly
// 0 (effect off) or the chorus blend exactly 0 (type Ensemble) units rest unheard; the output
// must not show it, whatever the input (silence, zeros among sound, values beyond the tame
// range, infinities, NaN).
struct BusTarget {
  float Time;
  float Wet, Dry, Blend;
  bool Bbd;
};

enum class Input { Noise, NoiseWithZeros, WildBursts, Silences };

struct StageCase {
  const char* Name;
  float Rate;
  float Seconds;
  Input Kind;
  std::vector<BusTarget> Targets;
  bool MixedForms = false;
  bool ExpectRests = true;
  float ChorusColourStart = -1.0f;    // where >= 0, the chorus's colouring amount at the start
  float EnsembleColourStart = -1.0f;  // where >= 0, the ensemble's
};

std::vector<StageCase> StageCases() {
  const float on = 0.7f * 1.5707964f;
  const float wet = std::sin(on), dry = std::cos(on);
  return {
      {"EffectOff", 48000.0f, 0.5f, Input::Noise, {{0.0f, 0.0f, 1.0f, 0.0f, false}}},
      {"EffectOffZerosAmongSound44k", 44100.0f, 0.5f, Input::NoiseWithZeros, {{0.0f, 0.0f, 1.0f, 0.0f, false}}},
      {"EffectOffColoured", 48000.0f, 0.3f, Input::Noise, {{0.0f, 0.0f, 1.0f, 0.0f, true}}, false, false},
      {"EffectOffWildInputs", 48000.0f, 0.8f, Input::WildBursts, {{0.0f, 0.0f, 1.0f, 0.0f, false}}},
      {"EnsembleType96k", 96000.0f, 0.4f, Input::NoiseWithZeros, {{0.0f, wet, dry, 0.0f, false}}},
      {"EnsembleTypeWildInputs", 48000.0f, 0.8f, Input::WildBursts, {{0.0f, wet, dry, 0.0f, false}}},
      {"ChorusType", 48000.0f, 0.3f, Input::Noise, {{0.0f, wet, dry, 1.0f, false}}, false, false},
      // Both colourings on throughout, and switched off and on again while heard.
      {"ChorusTypeColoured", 48000.0f, 0.4f, Input::Noise, {{0.0f, wet, dry, 1.0f, true}}, false, false},
      {"EnsembleTypeColoured96k", 96000.0f, 0.4f, Input::NoiseWithZeros, {{0.0f, wet, dry, 0.0f, true}}, false,
       false},
      {"ColourSwitchedWhileHeard44k", 44100.0f, 0.9f, Input::Noise,
       {{0.0f, wet, dry, 0.5f, true}, {0.3f, wet, dry, 0.5f, false}, {0.6f, wet, dry, 0.5f, true}}, false, false},
      // The two units' colouring amounts apart while they glide to the same target.
      {"ColoursGlidingApart", 48000.0f, 0.2f, Input::Noise, {{0.0f, wet, dry, 0.5f, true}}, false, false, 0.3f},
      // One unit's colouring fades out while the other's stays at 0, so only one defers.
      {"OnlyTheEnsembleColours", 48000.0f, 0.2f, Input::Noise, {{0.0f, wet, dry, 0.5f, false}}, false, false, 0.0f,
       1.0f},
      {"OnlyTheChorusColours", 48000.0f, 0.2f, Input::Noise, {{0.0f, wet, dry, 0.5f, false}}, false, false, 1.0f},
      {"ColouredWildInputs", 48000.0f, 0.6f, Input::WildBursts, {{0.0f, wet, dry, 0.5f, true}}, false, false},
      {"Switches", 48000.0f, 1.2f, Input::NoiseWithZeros,
       {{0.0f, 0.0f, 1.0f, 0.0f, false},
        {0.2f, 0.0f, 1.0f, 0.0f, true},
        {0.3f, 0.0f, 1.0f, 0.0f, false},
        {0.5f, wet, dry, 0.0f, false},
        {0.7f, wet, dry, 1.0f, false},
        {0.8f, wet, dry, 0.0f, false},
        {0.9f, 0.0f, 1.0f, 0.0f, false}}},
      {"MixedForms", 44100.0f, 0.6f, Input::NoiseWithZeros, {{0.0f, 0.0f, 1.0f, 0.0f, false}}, true},
      // Stretches of silence long enough for both units to rest whole, between sound.
      {"EffectOffSilences", 48000.0f, 1.2f, Input::Silences, {{0.0f, 0.0f, 1.0f, 0.0f, false}}},
      {"EnsembleTypeSilences96k", 96000.0f, 1.2f, Input::Silences, {{0.0f, wet, dry, 0.0f, false}}},
      {"ChorusTypeSilencesColourOff44k", 44100.0f, 1.4f, Input::Silences,
       {{0.0f, wet, dry, 1.0f, true}, {0.5f, wet, dry, 1.0f, false}}, false, false},
  };
}

class EnsembleStage : public ::testing::TestWithParam<StageCase> {};

void ExpectStageMatches(const StageCase& c) {
  const test::ScopedHostFloatMode floatMode(true);
  auto reference = std::make_unique<Units>(c.Rate);
  auto staged = std::make_unique<Units>(c.Rate);
  if (c.ChorusColourStart >= 0.0f) reference->Cho.Bbd = staged->Cho.Bbd = c.ChorusColourStart;
  if (c.EnsembleColourStart >= 0.0f) reference->Ens.Bbd = staged->Ens.Bbd = c.EnsembleColourStart;
  const int32_t frames = static_cast<int32_t>(c.Seconds * c.Rate);
  uint32_t seed = 5;
  // Bus values start at their first targets, as after preparation.
  float wet = c.Targets[0].Wet, dry = c.Targets[0].Dry, blend = c.Targets[0].Blend;
  const float glide = 0.002f;
  int32_t chunk = 16, step = 0, chunkIndex = 0, mismatches = 0, first = -1, rests = 0, ensembleRests = 0;
  for (int32_t f = 0; f < frames; f += chunk, ++chunkIndex) {
    chunk = std::min<int32_t>(1 + (chunkIndex * 5) % 16, frames - f);
    while (step + 1 < static_cast<int32_t>(c.Targets.size()) && f >= c.Targets[step + 1].Time * c.Rate) ++step;
    const BusTarget& t = c.Targets[step];
    const Step settings{0.0f, Ens(t.Bbd), Pha(false)};
    reference->Setup(settings);
    staged->Setup(settings);
    float l[16], r[16], wets[16], drys[16], blends[16];
    for (int32_t n = 0; n < chunk; ++n) {
      const int32_t at = f + n;
      l[n] = 0.4f * NextNoise(seed);
      r[n] = 0.4f * NextNoise(seed);
      if (c.Kind == Input::NoiseWithZeros && at % 211 < 3) (at % 2 ? l : r)[n] = at % 3 ? 0.0f : -0.0f;
      if (c.Kind == Input::Silences && (at / 12000) % 2 == 0) l[n] = r[n] = 0.0f;
      if (c.Kind == Input::WildBursts && at % 6000 < 8) {
        static const float kWild[4] = {1e35f, -std::numeric_limits<float>::infinity(),
                                       std::numeric_limits<float>::quiet_NaN(), 3e38f};
        l[n] = kWild[(at / 6000) % 4];
      }
      wet += (t.Wet - wet) * glide;
      dry += (t.Dry - dry) * glide;
      blend += (t.Blend - blend) * glide;
      wets[n] = wet;
      drys[n] = dry;
      blends[n] = blend;
    }
    float refL[16], refR[16];
    for (int32_t n = 0; n < chunk; ++n) {
      float eL, eR, cL, cR;
      reference->Ens.Process(l[n], r[n], eL, eR);
      reference->Cho.Process(l[n], r[n], cL, cR);
      refL[n] = ((cL - eL) * blends[n] + eL) * wets[n] + drys[n] * l[n];
      refR[n] = ((cR - eR) * blends[n] + eR) * wets[n] + drys[n] * r[n];
    }
    if (c.MixedForms && chunkIndex % 300 == 0) {
      for (int32_t n = 0; n < chunk; ++n) {
        float eL, eR, cL, cR;
        staged->Ens.Process(l[n], r[n], eL, eR);
        staged->Cho.Process(l[n], r[n], cL, cR);
        l[n] = ((cL - eL) * blends[n] + eL) * wets[n] + drys[n] * l[n];
        r[n] = ((cR - eR) * blends[n] + eR) * wets[n] + drys[n] * r[n];
      }
    } else {
      const int rested = MixEnsembleAndChorus(staged->Ens, staged->Cho, l, r, blends, wets, drys, chunk);
      rests += rested != 0;
      ensembleRests += (rested & kEnsembleRested) != 0;
    }
    for (int32_t n = 0; n < chunk; ++n) {
      if (SameBits(refL[n], l[n]) && SameBits(refR[n], r[n])) continue;
      if (first < 0) first = f + n;
      ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0) << "first at frame " << first;
  if (c.ExpectRests) {
    EXPECT_GT(rests, 0);
    // With the effect off the ensemble rests too.
    if (c.Targets[0].Wet == 0.0f) {
      EXPECT_GT(ensembleRests, 0);
    }
  } else {
    EXPECT_EQ(rests, 0);
  }
  staged->Ens.SettleRecords();
  staged->Cho.SettleRecords();
  const auto sameRecord = [](const BucketBrigade& a, const BucketBrigade& b) {
    return SameBits(a.Pole1, b.Pole1) && SameBits(a.Pole2, b.Pole2) && SameBits(a.SmoothedNoise, b.SmoothedNoise) &&
           a.NoiseState == b.NoiseState;
  };
  for (int tap = 0; tap < Ensemble::kTaps; ++tap) {
    EXPECT_TRUE(sameRecord(reference->Ens.Records[tap], staged->Ens.Records[tap])) << tap;
  }
  for (int channel = 0; channel < 2; ++channel) {
    EXPECT_EQ(std::memcmp(reference->Ens.Lines[channel].Buffer.data(), staged->Ens.Lines[channel].Buffer.data(),
                          reference->Ens.Lines[channel].Buffer.size() * sizeof(float)),
              0)
        << channel;
  }
  EXPECT_TRUE(sameRecord(reference->Cho.RecordL, staged->Cho.RecordL));
  EXPECT_TRUE(sameRecord(reference->Cho.RecordR, staged->Cho.RecordR));
}

// Both units' colourings together in AVX2 (where the processor has it) and the baseline forms.
TEST_P(EnsembleStage, MatchesThePerSampleChainBitForBit) {
  InBothLaneForms([] { ExpectStageMatches(GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Cases, EnsembleStage, ::testing::ValuesIn(StageCases()),
                         [](const ::testing::TestParamInfo<StageCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvanthe
