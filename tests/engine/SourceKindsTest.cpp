// The FM, phase-distortion and Air sources through the engine: what each sounds like in the voice
// mix, how they share it with other sources, and that the several-voice renderers change nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "engine/dsp/Dsp.h"
#include "engine/Engine.h"
#include "engine/sources/SourceLanes.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/EngineHarness.h"

namespace corvanthe {
namespace {

using test::MakeEngine;
using test::RenderAll;
using test::RenderVoicesOnly;
using test::SetParam;
using test::SetParams;

constexpr double kRate = 48000.0;
// Tune that puts note 69 at 375 Hz: 64 whole cycles in 8192 samples, so harmonics fall on bins.
const float kTuneTo375 = float(12.0 * std::log2(375.0 / 440.0));
constexpr size_t kFftLength = 8192;
constexpr size_t kFundamentalBin = 64;

// The voice norm of n sources that are not Air.
float Norm(int n) { return 0.05f * std::sqrt(3.0f / float(n)); }

std::string Source(int k, const char* suffix) { return test::SourceParamId(k, suffix); }

std::span<const float> Tail(const std::vector<float>& x, size_t from) { return std::span<const float>(x).subspan(from); }

// One source of the given type with a fast attack, full sustain and every filter off.
void PlainSource(Engine& e, int k, float type) {
  SetParams(e, {{Source(k, "On").c_str(), 1.0f},
                {Source(k, "Type").c_str(), type},
                {Source(k, "AmpAttack").c_str(), 0.001f},
                {Source(k, "Filter1On").c_str(), 0.0f},
                {"filter1On", 0.0f}});
}

// Magnitude of the spectrum at a multiple of the 375 Hz fundamental's bin.
double At(const std::vector<double>& spectrum, double harmonic) {
  return spectrum[size_t(harmonic * kFundamentalBin + 0.5)];
}

TEST(SourceKinds, FmPlaysItsCarriersAtTheNote) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, float>> params;
    int note;
    double hz;  // 0: only the spectrum is checked
    std::vector<double> harmonics;  // expected magnitudes of harmonics 1.. relative to the first
  } cases[] = {
      {"additive, mix 0: the fundamental alone", {{"osc1FmAlgorithm", 9}, {"osc1FmMix", 0}}, 69, 440.0, {1, 0, 0, 0, 0, 0}},
      {"additive, mix 0.5: six equal harmonics", {{"osc1FmAlgorithm", 9}, {"osc1FmMix", 0.5f}}, 69, 0.0, {1, 1, 1, 1, 1, 1}},
      {"fixed ratio: 100 Hz on a low note",
       {{"osc1FmAlgorithm", 9}, {"osc1FmMix", 0}, {"osc1FmRatioMode", 2}, {"osc1FmCarrier", 0.5f}}, 40, 100.0, {}},
      {"fixed ratio: 100 Hz on a high note",
       {{"osc1FmAlgorithm", 9}, {"osc1FmMix", 0}, {"osc1FmRatioMode", 2}, {"osc1FmCarrier", 0.5f}}, 90, 100.0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool tuned : {false, true}) {
      // Pitch at the note itself, the spectrum at the 375 Hz tuning.
      if (tuned ? c.harmonics.empty() : c.hz == 0.0) continue;
      auto e = MakeEngine();
      PlainSource(*e, 0, 2.0f);
      SetParams(*e, c.params);
      if (tuned) SetParam(*e, "tune", kTuneTo375);
      e->Prepare(kRate);
      e->KeyDown(c.note, 1.0f);
      const auto out = RenderVoicesOnly(*e, int(kFftLength) + 4800);
      const auto tail = Tail(out.Left, 4800);
      EXPECT_TRUE(test::AllFiniteNormal(out.Left));
      EXPECT_EQ(out.Left, out.Right);
      if (!tuned) {
        EXPECT_NEAR(test::ZeroCrossingPitch(tail, kRate), c.hz, 0.02);
        // One carrier at level 1: a unit sine times the norm (the window ends within a cycle).
        EXPECT_NEAR(test::Rms(tail), Norm(1) / std::sqrt(2.0), 3e-3 * Norm(1));
        continue;
      }
      const auto spectrum = test::MagnitudeSpectrum(tail, kFftLength);
      for (size_t h = 0; h < c.harmonics.size(); ++h) {
        EXPECT_NEAR(At(spectrum, double(h + 1)) / At(spectrum, 1), c.harmonics[h], 0.01) << "harmonic " << h + 1;
      }
      // The carriers' levels are normalised by power: the sum keeps the RMS of one unit sine.
      EXPECT_NEAR(test::Rms(tail), Norm(1) / std::sqrt(2.0), 2e-3 * Norm(1));
    }
  }
}

// A carrier phase-modulated by a modulator at half its frequency: sidebands at 375 + n x 187.5 Hz
// whose levels follow the Bessel functions of the modulation index.
TEST(SourceKinds, FmModulatorAddsBesselSidebands) {
  auto e = MakeEngine();
  PlainSource(*e, 0, 2.0f);
  // "Pairs" with mix 0 leaves the first pair alone; carrier ratio 1, modulator ratio 0.5.
  const float index = 0.7f, modEnv = 0.25f;
  SetParams(*e, {{"osc1FmAlgorithm", 0}, {"osc1FmMix", 0}, {"osc1FmCarrier", 0.2f}, {"osc1FmModulator", 0},
                 {"osc1FmIndex", index}, {"osc1FmModEnv", modEnv}, {"tune", kTuneTo375}});
  e->Prepare(kRate);
  e->KeyDown(69, 1.0f);
  const auto out = RenderVoicesOnly(*e, int(kFftLength) + 48000);  // the modulator envelope has settled
  const auto spectrum = test::MagnitudeSpectrum(Tail(out.Left, 48000), kFftLength);

  // Modulator amplitude in cycles: 2 index^2, less 3 dB per octave above note 60, times its
  // envelope's sustain 0.4 x modEnv; in radians 2 pi times that.
  const double octavesAbove = (69.0 + kTuneTo375 - 60.0) / 12.0;
  const double beta =
      2.0 * std::numbers::pi * 2.0 * index * index * std::exp2(-0.5 * octavesAbove) * 0.4 * modEnv;
  const double j0 = std::cyl_bessel_j(0.0, beta);
  EXPECT_NEAR(At(spectrum, 1.5) / At(spectrum, 1), std::cyl_bessel_j(1.0, beta) / j0, 0.01);
  EXPECT_NEAR(At(spectrum, 2.0) / At(spectrum, 1), std::cyl_bessel_j(2.0, beta) / j0, 0.01);
  EXPECT_GT(At(spectrum, 1.5) / At(spectrum, 1), 0.1);  // the modulation is really there
}

TEST(SourceKinds, PhaseDistortionAtAmountZeroIsASineAtTheNote) {
  for (int shape = 0; shape < 8; ++shape) {
    SCOPED_TRACE(shape);
    for (bool tuned : {false, true}) {
      auto e = MakeEngine();
      PlainSource(*e, 0, 3.0f);
      SetParams(*e, {{"osc1PdShape", float(shape)}, {"osc1PdAmount", 0}, {"osc1PdEnv", 0}});
      if (tuned) SetParam(*e, "tune", kTuneTo375);
      e->Prepare(kRate);
      e->KeyDown(69, 1.0f);
      const auto out = RenderVoicesOnly(*e, int(kFftLength) + 4800);
      const auto tail = Tail(out.Left, 4800);
      // Normalised to the RMS of a unit sine, then the norm.
      EXPECT_NEAR(test::Rms(tail), Norm(1) / std::sqrt(2.0), 5e-3 * Norm(1));
      EXPECT_LT(std::fabs(test::Mean(tail)), 1e-3 * Norm(1));
      if (!tuned) {
        EXPECT_NEAR(test::ZeroCrossingPitch(tail, kRate), 440.0, 0.02);
        continue;
      }
      const auto spectrum = test::MagnitudeSpectrum(tail, kFftLength);
      for (double h : {2.0, 3.0, 4.0}) EXPECT_LT(At(spectrum, h), 1e-3 * At(spectrum, 1)) << "harmonic " << h;
    }
  }
}

// Source 1 a sine panned left, Air sources panned right: the Air sources leave the sine's level
// alone (they do not count in the norm), and an Air source's own level does not depend on how
// many sources there are.
TEST(SourceKinds, AirSourcesSoundWithoutLoweringTheOthers) {
  const auto render = [](int airSources, int extraWaves, float airLevel) {
    auto e = MakeEngine();
    PlainSource(*e, 0, 0.0f);
    SetParam(*e, "osc1Pan", -1.0f);
    int k = 1;
    for (int w = 0; w < extraWaves; ++w, ++k) {
      PlainSource(*e, k, 0.0f);
      SetParams(*e, {{Source(k, "Pan").c_str(), -1.0f}, {Source(k, "Level").c_str(), 0.0f}});
    }
    for (int a = 0; a < airSources; ++a, ++k) {
      PlainSource(*e, k, 4.0f);
      SetParams(*e, {{Source(k, "Pan").c_str(), 1.0f}, {Source(k, "AirColour").c_str(), 0.0f},
                     {Source(k, "Level").c_str(), airLevel}});
    }
    SetParam(*e, "oscCount", float(k - 1));
    e->Prepare(kRate);
    e->KeyDown(69, 1.0f);
    return RenderVoicesOnly(*e, 48000);
  };
  const auto sineAlone = render(0, 0, 1.0f);
  const auto withOneAir = render(1, 0, 1.0f);
  const auto withThreeAir = render(3, 0, 1.0f);
  EXPECT_EQ(withOneAir.Left, sineAlone.Left);
  EXPECT_EQ(withThreeAir.Left, sineAlone.Left);

  // White noise (RMS 1 / sqrt 3) less its one-pole low-pass at 300 Hz (pole a), times 0.14 x level^2.
  const double a = std::exp(-2.0 * std::numbers::pi * 300.0 / kRate);
  const double expected = 0.14 / std::sqrt(3.0) * std::sqrt(1.0 - 2.0 * (1.0 - a) + (1.0 - a) / (1.0 + a));
  const double air = test::Rms(Tail(withOneAir.Right, 4800));
  EXPECT_NEAR(air, expected, 0.02 * expected);
  // Three Air sources share one white noise: in phase, three times as loud.
  EXPECT_NEAR(test::Rms(Tail(withThreeAir.Right, 4800)) / air, 3.0, 1e-4);
  // Two more Wave sources change the norm but not the Air source.
  const auto withWaves = render(1, 2, 1.0f);
  for (size_t i = 0; i < withWaves.Right.size(); ++i) {
    ASSERT_NEAR(withWaves.Right[i], withOneAir.Right[i], 1e-6 * air) << i;
  }
  // The level law is the square of the level.
  EXPECT_NEAR(test::Rms(Tail(render(1, 0, 0.5f).Right, 4800)) / air, 0.25, 1e-4);
}

// An Air source's cutoff follows the played note and the tune: "Breath" is a band around it.
TEST(SourceKinds, AirBreathFollowsTheNoteAndTheTune) {
  const struct {
    int note;
    float tune;
  } cases[] = {{72, 0.0f}, {60, 12.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto e = MakeEngine();
    PlainSource(*e, 0, 4.0f);
    SetParams(*e, {{"osc1AirType", 2}, {"osc1AirColour", 0.5f}, {"osc1AirTrack", 1}, {"tune", c.tune}});
    e->Prepare(kRate);
    e->KeyDown(c.note, 1.0f);
    const auto out = RenderVoicesOnly(*e, 1 << 17);
    const auto power = test::AveragedPowerSpectrum(out.Left, 4096);
    size_t loudest = 1;
    for (size_t i = 1; i < power.size(); ++i)
      if (power[i] > power[loudest]) loudest = i;
    // 300 x 26.67^0.5 Hz at note 60, one octave up.
    EXPECT_NEAR(double(loudest) * kRate / 4096.0 / 3098.4, 1.0, 0.2);
  }
}

// A note on a voice that has fallen idle starts its FM operators and phase-distortion state afresh
// (the FM source then sounds exactly as on a new engine); a retrigger of a sounding voice only
// restarts their attacks; Air states run on across notes and clear only when the engine is prepared.
TEST(SourceKinds, NoteStartResetsFmAndPhaseDistortionStates) {
  const auto setUp = [](Engine& e) {
    SetParams(e, {{"oscCount", 2}, {"osc1AmpRelease", 0.01f}, {"osc2AmpRelease", 0.01f}, {"osc3AmpRelease", 0.01f},
                  {"osc1FmRatioMode", 2}, {"osc1FmCarrierEnv", 1}, {"osc1FmFeedback", 0.7f}, {"osc2PdShape2", 2}});
    PlainSource(e, 0, 2.0f);
    PlainSource(e, 1, 3.0f);
    PlainSource(e, 2, 4.0f);
    SetParams(e, {{"osc2Pan", 1}, {"osc3Pan", 1}});  // the FM source alone on the left
    e.Prepare(kRate);
  };
  auto fresh = MakeEngine();
  setUp(*fresh);
  fresh->KeyDown(50, 0.9f);
  const auto first = RenderVoicesOnly(*fresh, 4800);

  auto used = MakeEngine();
  setUp(*used);
  used->KeyDown(62, 0.4f);
  RenderVoicesOnly(*used, 4800);
  used->KeyUp(62);
  RenderVoicesOnly(*used, 4800);
  Voice& v = used->Voices[0];
  ASSERT_EQ(v.State, kVoiceIdle);
  const AirState air = v.AirStates[2];
  EXPECT_NE(air.Low, 0.0f);
  used->KeyDown(50, 0.9f);
  // A fresh start: the set-up's current values, clean decimators, the DCW attack from 0.
  EXPECT_EQ(v.Pd[1].EnvLevel, 0.0f);
  EXPECT_EQ(v.Pd[1].EnvStage, 0);
  EXPECT_EQ(v.Pd[1].AmountSmoothed, used->PdSetups[1].Amount);
  EXPECT_EQ(v.Pd[1].LastSubPhase, -1.0f);
  EXPECT_EQ(v.Pd[1].SecondShapeActive, 0);
  for (float h : v.Pd[1].SecondHistory) ASSERT_EQ(h, 0.0f);
  EXPECT_EQ(std::memcmp(&v.AirStates[2], &air, sizeof air), 0);  // Air runs on
  const auto second = RenderVoicesOnly(*used, 4800);
  EXPECT_EQ(second.Left, first.Left);

  // A retrigger while the voice sounds restarts every attack from where it is.
  RenderVoicesOnly(*used, 9600);
  const float pdLevel = v.Pd[1].EnvLevel;
  const float operatorLevel = v.Fm[0].EnvelopeLevel[0];
  ASSERT_GT(operatorLevel, 0.0f);
  used->KeyDown(50, 0.9f);
  EXPECT_EQ(&used->Voices[0], &v);
  for (int j = 0; j < kFmOperatorCount; ++j) EXPECT_EQ(v.Fm[0].EnvelopeStage[j], 0) << j;
  EXPECT_EQ(v.Fm[0].EnvelopeLevel[0], operatorLevel);
  EXPECT_EQ(v.Pd[1].EnvStage, 0);
  EXPECT_EQ(v.Pd[1].EnvLevel, pdLevel);

  used->Prepare(kRate);
  EXPECT_EQ(v.AirStates[2].Low, 0.0f);
  EXPECT_EQ(v.AirStates[2].Coefficient, 0.0f);
}

// Source 1 a sine panned left, source 2 the kind under test panned right. Switching source 1 off
// moves source 2 from list position 1 to 0; its state lives by source index and its phase slot
// 0 holds the same phase (both advanced alike from the note start), so it plays on unbroken, only
// scaled by the norm of one source fewer (Air ignores the norm).
TEST(SourceKinds, SwitchingAnEarlierSourceOffKeepsTheLaterSourceGoing) {
  const struct {
    const char* name;
    float type;
    double scale;  // right channel after the switch over the same without it
  } cases[] = {{"FM", 2.0f, Norm(1) / Norm(2)}, {"phase distortion", 3.0f, Norm(1) / Norm(2)}, {"Air", 4.0f, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> right[2];
    for (int run = 0; run < 2; ++run) {
      auto e = MakeEngine();
      PlainSource(*e, 0, 0.0f);
      PlainSource(*e, 1, c.type);
      SetParams(*e, {{"oscCount", 1}, {"osc1Wave", 11}, {"osc1Pan", -1}, {"osc2Pan", 1}, {"osc2FmAlgorithm", 1},
                     {"osc2FmFeedback", 0.5f}, {"osc2PdShape", 5}, {"osc2PdAmount", 0.6f}, {"osc2AirType", 2}});
      e->Prepare(kRate);
      e->KeyDown(57, 0.8f);
      const auto before = RenderVoicesOnly(*e, 24000);  // whole control intervals
      if (run == 1) SetParam(*e, "osc1On", 0.0f);
      const auto after = RenderVoicesOnly(*e, 24000);
      if (run == 1) {
        EXPECT_EQ(e->EnabledSourceCount, 1);
        EXPECT_EQ(e->EnabledSources[0], 1);
      }
      right[run] = before.Right;
      right[run].insert(right[run].end(), after.Right.begin(), after.Right.end());
      EXPECT_TRUE(test::AllFiniteNormal(right[run]));
    }
    const double peak = test::Peak(right[0]);
    ASSERT_GT(peak, 0.01);
    for (size_t i = 0; i < right[0].size(); ++i) {
      const double expected = i < 24000 ? right[0][i] : right[0][i] * c.scale;
      ASSERT_NEAR(right[1][i], expected, 1e-5 * peak) << i;
    }
  }
}

// A patch with every kind on several voices: rendering FM and phase distortion several voices at
// a time (in the widest lanes the processor has, in AVX2's eight, and in the baseline four) gives
// exactly what stepping each voice sample by sample gives.
TEST(SourceKinds, SeveralVoicesAtOnceEqualSampleBySample) {
  for (int voices : {1, 5, 12, 16}) {
    SCOPED_TRACE(voices);
    std::vector<float> out[4];
    for (int form = 0; form < 4; ++form) {
      const int perSample = form == 1 ? 1 : 0;
      ForceSourceLanesBaseline(form == 2);
      AllowSourceLanesAvx512(form != 3);
      auto e = MakeEngine();
      SetParams(*e, {{"oscCount", 7}, {"modDest", 6}, {"spread", 12}, {"filter1Cutoff", 4000}});
      const float types[8] = {2, 3, 4, 2, 3, 0, 2, 3};
      for (int k = 0; k < 8; ++k) {
        PlainSource(*e, k, types[k]);
        SetParams(*e, {{Source(k, "FmAlgorithm").c_str(), float(k + 2)},
                       {Source(k, "FmCarrierEnv").c_str(), float(k % 2)},
                       {Source(k, "FmFeedback").c_str(), 0.2f * float(k % 3)},
                       {Source(k, "FmRatioMode").c_str(), float(k % 3)},
                       {Source(k, "PdShape").c_str(), float(k)},
                       {Source(k, "PdShape2").c_str(), float((k * 3) % 9)},
                       {Source(k, "PdResEnv").c_str(), 0.3f},
                       {Source(k, "PdVelocity").c_str(), 3},
                       {Source(k, "AmpRelease").c_str(), 0.05f},
                       {Source(k, "Filter1On").c_str(), float(k % 2)},
                       {Source(k, "Filter1Cutoff").c_str(), 2500}});
      }
      e->Prepare(kRate);
      e->RenderSourcesPerSample = uint8_t(perSample);
      e->ModWheelLevel = 0.6f;
      e->PitchBendOffset = -1.5f;
      std::vector<float> left;
      for (int block = 0; block < 40; ++block) {
        if (block < voices) e->KeyDown(36 + 5 * block, 0.2f + 0.05f * float(block));
        if (block == 20) {
          for (int v = 0; v < voices; v += 2) e->KeyUp(36 + 5 * v);
        }
        if (block == 30) e->KeyDown(36, 1.0f);  // retriggers a released voice
        const auto chunk = RenderAll(*e, 509);  // blocks that cut control intervals
        left.insert(left.end(), chunk.Left.begin(), chunk.Left.end());
        left.insert(left.end(), chunk.Right.begin(), chunk.Right.end());
      }
      out[form] = left;
    }
    ForceSourceLanesBaseline(false);
    AllowSourceLanesAvx512(true);
    ASSERT_GT(test::Peak(out[0]), 0.01);
    EXPECT_EQ(out[0], out[1]);
    EXPECT_EQ(out[2], out[1]);
    EXPECT_EQ(out[3], out[1]);
  }
}

// Random settings of every source row, extreme notes, velocities, bend and wheel, changed every
// quarter second: the output stays finite, free of denormals and bounded, and releases to silence.
TEST(SourceKinds, RandomExtremeSettingsStayFiniteAndNormal) {
  auto e = MakeEngine();
  uint32_t seed = 20240611u;
  const auto draw = [&seed] { return 0.5f * (NextNoise(seed) + 1.0f); };
  const int notes[] = {0, 127, 24, 108};
  std::vector<float> all;
  for (int round = 0; round < 12; ++round) {
    for (int k = 0; k < 8; ++k) {
      for (int offset = 0; offset < 117; ++offset) {
        const int index = FindParam(Source(k, "On").c_str()) + offset;
        e->SetParamValue(index, FromNormalized(kParamSpecs[index], draw()));
      }
      // Every kind in turn, each source on, so that all of them run.
      SetParam(*e, Source(k, "Type").c_str(), float((k + round) % 5 == 1 ? 2 : (k + round) % 5));
      SetParam(*e, Source(k, "On").c_str(), 1.0f);
      SetParam(*e, Source(k, "AmpRelease").c_str(), 0.2f * draw());
    }
    SetParams(*e, {{"oscCount", 7}, {"modDest", float(4 + round % 10)}});
    e->ModWheelLevel = draw();
    e->PitchBendOffset = round % 2 ? 2.0f : -2.0f;
    if (round % 4 == 0) {
      for (int note : notes) e->KeyDown(note, round % 8 == 0 ? 1.0f : 0.0f);
    }
    if (round % 4 == 2) e->AllNotesOff();
    const auto out = RenderAll(*e, 12000);
    all.insert(all.end(), out.Left.begin(), out.Left.end());
    all.insert(all.end(), out.Right.begin(), out.Right.end());
  }
  test::ExpectEndsFiniteBoundedAndIdle(*e, all, 50.0);
}

TEST(SourceKinds, RenderAllocatesNothingWithEveryKind) {
  auto e = MakeEngine();
  SetParam(*e, "oscCount", 7);
  for (int k = 0; k < 8; ++k) {
    PlainSource(*e, k, float(k % 5 == 1 ? 2 : k % 5));
    SetParams(*e, {{Source(k, "PdShape2").c_str(), 3}, {Source(k, "AmpRelease").c_str(), 0.05f}});
  }
  test::ExpectSixteenNotesWithoutAllocating(*e);
}

}  // namespace
}  // namespace corvanthe
