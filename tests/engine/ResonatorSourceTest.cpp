// The Resonator source through the engine: its pitch in the voice mix, another source as its
// exciter, sleep and wake across notes, the four-partial bank against the plain one, and long
// random renders at the settings that push the models hardest.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/dsp/Dsp.h"
#include "engine/sources/SampleBuilder.h"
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

std::string Source(int k, const char* suffix) { return test::SourceParamId(k, suffix); }

double Frequency(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }

// Source k as a Resonator with a fast attack, full sustain and its filters off.
void ResonatorSource(Engine& e, int k, float model, float exciter) {
  SetParams(e, {{Source(k, "On").c_str(), 1.0f},
                {Source(k, "Type").c_str(), 1.0f},
                {Source(k, "Model").c_str(), model},
                {Source(k, "Exciter").c_str(), exciter},
                {Source(k, "AmpAttack").c_str(), 0.001f},
                {Source(k, "AmpSustain").c_str(), 1.0f},
                {Source(k, "Filter1On").c_str(), 0.0f},
                {"filter1On", 0.0f}});
}

TEST(ResonatorSource, BothModelsSoundAtTheNote) {
  for (float model : {0.0f, 1.0f}) {
    SCOPED_TRACE(model);
    auto e = MakeEngine();
    ResonatorSource(*e, 0, model, 3.0f);  // "Pluck"
    SetParams(*e, {{"osc1Structure", 0.0f}, {"osc1Damping", 0.2f}, {"osc1Strike", 0.37f}});
    e->Prepare(kRate);
    e->KeyDown(57, 0.8f);
    const auto out = RenderVoicesOnly(*e, 24000);
    EXPECT_TRUE(test::AllFiniteNormal(out.Left));
    const std::span<const float> tail = std::span<const float>(out.Left).subspan(2400);
    EXPECT_GT(test::Rms(tail), 1e-3);
    EXPECT_NEAR(1200.0 * std::log2(test::PeakFrequencyNear(tail, kRate, Frequency(57), 50.0) / Frequency(57)), 0.0,
                1.0);
  }
}

TEST(ResonatorSource, AnotherSourceOfTheVoiceExcitesIt) {
  struct Case {
    const char* what;
    float input;
    bool sourceOneOn;
    bool sounds;
  } cases[] = {
      {"source 1 rings it", 1.0f, true, true},
      {"a disabled source gives nothing", 1.0f, false, false},
      {"another Resonator gives nothing", 3.0f, true, false},
      {"itself means its own exciter", 2.0f, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = MakeEngine();
    SetParams(*e, {{"oscCount", 2}, {"osc1On", c.sourceOneOn ? 1.0f : 0.0f}, {"osc1Wave", 0}, {"osc1Level", 0}});
    ResonatorSource(*e, 1, 0.0f, 2.0f);
    ResonatorSource(*e, 2, 0.0f, 2.0f);
    SetParams(*e, {{"osc2Input", c.input}, {"osc2Gate", 0}, {"osc3Level", 0}, {"osc3Input", 2}});
    e->Prepare(kRate);
    e->KeyDown(60, 0.8f);
    const auto out = RenderVoicesOnly(*e, 9600);
    const int32_t k = 1;
    const int32_t lp = e->SourceListPosition[k];
    ASSERT_GE(lp, 0);
    if (c.input == 1.0f) {
      EXPECT_EQ(e->ResonatorSetups[k].Input, c.sourceOneOn ? e->SourceListPosition[0] : resonator::kUnusableInput);
    }
    // Source 1 at level 0 and source 3 (listening to source 2, a Resonator) are silent, so all
    // that sounds is source 2.
    const double level = test::Rms(std::span<const float>(out.Left).subspan(4800));
    if (c.sounds) {
      EXPECT_GT(level, 1e-4);
    } else {
      EXPECT_EQ(level, 0.0);
    }
    EXPECT_EQ(e->ResonatorSetups[2].Input, resonator::kUnusableInput);
  }
}

// A stereo Sample source rings a resonator with the mean of its two sides: the same resonator
// fed by a mono sample holding (l + r) / 2 sounds the same (to rounding: the engine averages two
// cubic reads, the mono sample is read once), while one fed by either side alone does not.
TEST(ResonatorSource, AStereoSampleRingsItWithTheMeanOfBothSides) {
  const int64_t frames = 24000;
  std::vector<float> left(static_cast<size_t>(frames)), right(left), mean(left);
  uint32_t seed = 4242;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    left[size_t(i)] = float(0.6 * std::sin(2.0 * 3.141592653589793 * 220.0 * t));
    right[size_t(i)] = 0.6f * NextNoise(seed);
  }
  // Both sides and their mean peak at 1 on the first frame, so all three builds keep the audio
  // as it is (each is normalised to its own peak).
  left[0] = right[0] = 1.0f;
  for (size_t i = 0; i < mean.size(); ++i) mean[i] = (left[i] + right[i]) * 0.5f;

  struct Fed {
    std::shared_ptr<Sample> sample;
    std::vector<float> out;
  } fed[4] = {{BuildSample(left.data(), right.data(), 2, frames, float(kRate), "Fed A3.wav"), {}},
              {BuildSample(mean.data(), mean.data(), 1, frames, float(kRate), "Fed A3.wav"), {}},
              {BuildSample(left.data(), left.data(), 1, frames, float(kRate), "Fed A3.wav"), {}},
              {BuildSample(right.data(), right.data(), 1, frames, float(kRate), "Fed A3.wav"), {}}};
  for (Fed& f : fed) {
    ASSERT_TRUE(f.sample);
    auto e = MakeEngine();
    // Source 1 plays the sample once at its root (level 0: only its raw output is heard, through
    // the resonator), source 2 rings from it.
    SetParams(*e, {{"oscCount", 1}, {"osc1Wave", 40}, {"osc1Mode", 0}, {"osc1Level", 0}, {"osc1AmpAttack", 0.001f},
                   {"osc1Filter1On", 0}, {"osc1Filter2On", 0}});
    ResonatorSource(*e, 1, 0.0f, 2.0f);
    SetParams(*e, {{"osc2Input", 1}, {"osc2Gate", 0}});
    e->SampleSlots[0].store(f.sample.get());
    e->Prepare(kRate);
    RenderVoicesOnly(*e, 9600);  // the smoothed start position settles
    e->KeyDown(57, 0.8f);
    f.out = RenderVoicesOnly(*e, 19200).Left;
  }
  const auto difference = [](const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return test::Rms(d);
  };
  const double level = test::Rms(fed[0].out);
  ASSERT_GT(level, 1e-3);
  EXPECT_LT(difference(fed[0].out, fed[1].out), 1e-4 * level);
  EXPECT_GT(difference(fed[0].out, fed[2].out), 0.1 * level);
  EXPECT_GT(difference(fed[0].out, fed[3].out), 0.1 * level);
}

TEST(ResonatorSource, ASourceInputKeepsRingingWhileTheSourcePlays) {
  // An ungated input never lets the resonator finish; the saw keeps it sounding.
  auto e = MakeEngine();
  SetParams(*e, {{"oscCount", 1}, {"osc1Wave", 0}, {"osc1Level", 0}});
  ResonatorSource(*e, 1, 1.0f, 0.0f);
  SetParams(*e, {{"osc2Input", 1}, {"osc2Gate", 0}, {"osc2Damping", 0.6f}});
  e->Prepare(kRate);
  e->KeyDown(48, 0.8f);
  const auto out = RenderVoicesOnly(*e, 96000);
  const double early = test::Rms(std::span<const float>(out.Left).subspan(9600, 9600));
  const double late = test::Rms(std::span<const float>(out.Left).subspan(86400, 9600));
  EXPECT_GT(early, 1e-4);
  EXPECT_NEAR(late / early, 1.0, 0.1);
  EXPECT_EQ(e->Voices[0].Resonators[1].Inactive, 0);
}

TEST(ResonatorSource, SleepsAfterSilenceAndWakesOnTheNextNote) {
  for (float model : {0.0f, 1.0f}) {
    SCOPED_TRACE(model);
    auto e = MakeEngine();
    ResonatorSource(*e, 0, model, 0.0f);  // "Impulse"
    SetParams(*e, {{"osc1Damping", 0.8f}, {"osc1AmpRelease", 30.0f}});
    e->Prepare(kRate);
    e->KeyDown(60, 0.8f);
    RenderVoicesOnly(*e, 4800);
    const Resonator& r = e->Voices[0].Resonators[0];
    EXPECT_EQ(r.Inactive, 0);
    // The note is still held, but the impulse has rung out: the resonator sleeps.
    RenderVoicesOnly(*e, 5 * 48000);
    EXPECT_EQ(r.Inactive, 1);
    EXPECT_EQ(test::Peak(RenderVoicesOnly(*e, 4800).Left), 0.0);
    // A new note on the same voice wakes it.
    e->KeyDown(60, 0.8f);
    EXPECT_EQ(r.Inactive, 0);
    EXPECT_GT(test::Peak(RenderVoicesOnly(*e, 4800).Left), 1e-3);
  }
}

// Sixteen voices of eight resonators: the bank stepping four partials at a time and the strings
// running four voices at a time give exactly the bits of the plain forms.
TEST(ResonatorSource, FourPartialsAtATimeEqualOneAtATimeInTheMix) {
  std::vector<float> out[2];
  for (int plain = 0; plain < 2; ++plain) {
    auto e = MakeEngine();
    SetParam(*e, "oscCount", 7);
    for (int k = 0; k < 8; ++k) {
      // Strings on the odd sources (one bowed), the BBD on some of each model.
      ResonatorSource(*e, k, float(k % 2), float(k == 7 ? 6 : k % 7));
      SetParams(*e, {{Source(k, "Structure").c_str(), 0.13f * float(k)},
                     {Source(k, "Bbd").c_str(), float(k % 3 == 1)},
                     {Source(k, "Strike").c_str(), 0.1f * float(k)},
                     {Source(k, "ExSustain").c_str(), 0.5f},
                     {Source(k, "Input").c_str(), k == 5 ? 2.0f : 0.0f}});
    }
    SetParams(*e, {{"osc2Type", 0}, {"osc2Wave", 27}});  // noise as source 6's input
    e->Prepare(kRate);
    e->RenderSourcesPerSample = uint8_t(plain);
    for (int v = 0; v < 16; ++v) e->KeyDown(30 + 5 * v, 0.8f);
    e->PitchBendOffset = 0.7f;
    const auto chunk = RenderAll(*e, 4800);
    out[plain] = chunk.Left;
    out[plain].insert(out[plain].end(), chunk.Right.begin(), chunk.Right.end());
  }
  ASSERT_GT(test::Peak(out[0]), 1e-3);
  EXPECT_EQ(out[0], out[1]);
}

// Random resonator settings with the hardest ones mixed in (no damping, full brightness, the
// BBD, a held continuous exciter, the strongest bow grip), extreme notes, bend and retriggers:
// the output stays finite, free of denormals and bounded, and releases to silence.
TEST(ResonatorSource, RandomHardSettingsStayFiniteNormalAndBounded) {
  auto e = MakeEngine();
  uint32_t seed = 1357911u;
  const auto draw = [&seed] { return 0.5f * (NextNoise(seed) + 1.0f); };
  const char* rows[] = {"Exciter", "Input", "Gate",   "ExAttack", "ExDecay", "ExSustain", "Colour", "Model",
                        "Structure", "Bright", "Damping", "Strike", "Bbd",    "Invert",  "Level",  "Pitch"};
  const int notes[] = {0, 127, 21, 108, 60};
  std::vector<float> all;
  for (int round = 0; round < 12; ++round) {
    const bool hard = round % 2 == 0;
    for (int k = 0; k < 8; ++k) {
      for (const char* row : rows) {
        const int index = FindParam(Source(k, row).c_str());
        e->SetParamValue(index, FromNormalized(kParamSpecs[index], draw()));
      }
      SetParams(*e, {{Source(k, "On").c_str(), 1.0f},
                     {Source(k, "Type").c_str(), k == 7 ? 0.0f : 1.0f},
                     {Source(k, "AmpRelease").c_str(), 0.2f * draw()}});
      if (hard) {
        SetParams(*e, {{Source(k, "Damping").c_str(), 0.0f},
                       {Source(k, "Bright").c_str(), 1.0f},
                       {Source(k, "Bbd").c_str(), float(k % 2)},
                       {Source(k, "Exciter").c_str(), float(k % 2 ? 6 : 1 + (k / 2) % 3 * 2)},
                       {Source(k, "ExSustain").c_str(), 1.0f},
                       {Source(k, "ExAttack").c_str(), 0.0005f},
                       {Source(k, "Colour").c_str(), float(k % 3) * 0.5f},
                       {Source(k, "Level").c_str(), 1.0f}});
      }
    }
    SetParams(*e, {{"oscCount", 7}, {"osc8Wave", 27}});
    e->PitchBendOffset = round % 3 == 0 ? 2.0f : -2.0f;
    if (round % 4 == 0) {
      for (int note : notes) e->KeyDown(note, 1.0f);
    }
    if (round % 4 == 2) e->AllNotesOff();
    const auto out = RenderAll(*e, 16000);
    all.insert(all.end(), out.Left.begin(), out.Left.end());
    all.insert(all.end(), out.Right.begin(), out.Right.end());
  }
  test::ExpectEndsFiniteBoundedAndIdle(*e, all, 50.0);
}

TEST(ResonatorSource, RenderAllocatesNothing) {
  auto e = MakeEngine();
  SetParam(*e, "oscCount", 7);
  for (int k = 0; k < 8; ++k) {
    ResonatorSource(*e, k, float(k % 2), float(k % 7));
    SetParams(*e, {{Source(k, "AmpRelease").c_str(), 0.05f}, {Source(k, "Bbd").c_str(), float(k % 3 == 0)}});
  }
  test::ExpectSixteenNotesWithoutAllocating(*e);
}

}  // namespace
}  // namespace corvanthe
