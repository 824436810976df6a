// The effects chain as the engine runs it: bypass, each effect's on switch, slicer placement.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "engine/Engine.h"
#include "engine/params/ParamIndex.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/EngineHarness.h"

namespace corvanthe {
namespace {

using test::MakeEngine;
using test::RenderAll;
using test::RenderVoicesOnly;
using test::SetParam;
using test::SetParams;

constexpr int kRate = 48000;

void PlayChord(Engine& e) {
  e.KeyDown(48, 0.8f);
  e.KeyDown(55, 0.8f);
  e.KeyDown(64, 0.8f);
}

double MaxDifference(std::span<const float> a, std::span<const float> b) {
  double d = 0.0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(double(a[i]) - b[i]));
  return d;
}

TEST(EffectsChain, WithEveryEffectOffTheOutputIsTheVoiceSumTimesTheOutputGain) {
  auto withBus = MakeEngine();
  auto voicesOnly = MakeEngine();
  for (Engine* e : {withBus.get(), voicesOnly.get()}) PlayChord(*e);
  const test::StereoBuffer out = RenderAll(*withBus, kRate / 2);
  const test::StereoBuffer dry = RenderVoicesOnly(*voicesOnly, kRate / 2);
  const float gain = withBus->BusCurrent[kBusOutputGain];
  ASSERT_GT(test::Rms(dry.Left), 0.01);
  for (size_t i = 0; i < out.Left.size(); ++i) {
    ASSERT_FLOAT_EQ(out.Left[i], dry.Left[i] * gain) << i;
    ASSERT_FLOAT_EQ(out.Right[i], dry.Right[i] * gain) << i;
  }
}

// Each effect alone changes the sound while it is on and, once switched off again, lets the
// dry chain through as if it had never run.
class EffectSwitch : public ::testing::TestWithParam<const char*> {};

TEST_P(EffectSwitch, ChangesTheSignalOnlyWhileOn) {
  const int switchIndex = FindParam(GetParam());
  ASSERT_GE(switchIndex, 0);
  auto reference = MakeEngine();
  auto probe = MakeEngine();
  for (Engine* e : {reference.get(), probe.get()}) {
    test::SetParam(*e, "slicerTempo", 120.0f);
    test::SetParam(*e, "osc1AmpRelease", 0.05f);
    PlayChord(*e);
  }

  probe->SetParamValue(switchIndex, 1.0f);
  const test::StereoBuffer refOn = RenderAll(*reference, kRate);
  const test::StereoBuffer probeOn = RenderAll(*probe, kRate);
  EXPECT_GT(MaxDifference(refOn.Left, probeOn.Left) + MaxDifference(refOn.Right, probeOn.Right),
            1e-3)
      << "no audible change while on";
  EXPECT_TRUE(test::AllFiniteNormal(probeOn.Left));
  EXPECT_TRUE(test::AllFiniteNormal(probeOn.Right));

  // Off again: tails, fades and smoothers run out within three seconds.
  probe->SetParamValue(switchIndex, 0.0f);
  RenderAll(*reference, 3 * kRate);
  RenderAll(*probe, 3 * kRate);
  const test::StereoBuffer refOff = RenderAll(*reference, kRate / 4);
  const test::StereoBuffer probeOff = RenderAll(*probe, kRate / 4);
  ASSERT_GT(test::Rms(refOff.Left), 0.01);
  EXPECT_LT(MaxDifference(refOff.Left, probeOff.Left), 1e-4);
  EXPECT_LT(MaxDifference(refOff.Right, probeOff.Right), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Chain, EffectSwitch,
                         ::testing::Values("fxOn", "phaserOn", "delayOn", "reverbOn", "slicerOn",
                                           "wowOn", "flutterOn", "crushOn", "tapeOn", "vinylOn"),
                         [](const auto& info) { return std::string(info.param); });

// Ratio of the loudest to the quietest 20 ms window: a gated signal has deep holes.
double GateDepth(std::span<const float> x) {
  const size_t window = kRate / 50;
  double lo = 1e30, hi = 0.0;
  for (size_t i = 0; i + window <= x.size(); i += window) {
    const double r = test::Rms(x.subspan(i, window));
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  return hi / std::max(lo, 1e-12);
}

TEST(EffectsChain, SlicerPreGatesTheReverbInputAndPostGatesTheTail) {
  double depth[2];
  for (int place = 0; place < 2; ++place) {
    auto e = MakeEngine();
    SetParam(*e, "reverbOn", 1.0f);
    SetParam(*e, "reverbMix", 0.5f);
    SetParam(*e, "reverbDecay", 4.0f);
    SetParam(*e, "slicerOn", 1.0f);
    SetParam(*e, "slicerTempo", 120.0f);
    SetParam(*e, "slicerPlace", float(place));
    SetParam(*e, "osc1AmpRelease", 0.01f);
    PlayChord(*e);
    RenderAll(*e, kRate / 2);
    for (int note : {48, 55, 64}) e->KeyUp(note);
    RenderAll(*e, kRate / 10);  // the dry notes have died; only the reverb tail sounds
    const test::StereoBuffer tail = RenderAll(*e, kRate / 2);
    ASSERT_GT(test::Rms(tail.Left), 1e-4) << place;
    depth[place] = GateDepth(tail.Left);
  }
  EXPECT_LT(depth[0], 4.0) << "Pre: the tail after the reverb is not gated";
  EXPECT_GT(depth[1], 20.0) << "Post: the slicer gates the reverb's tail";
}

// Share of samples whose value (before the output gain) is not a multiple of 1/8, the grid
// of a 4-bit crush.
double OffGridShare(std::span<const float> x, float outputGain) {
  size_t off = 0;
  for (float v : x) {
    const double scaled = double(v) / outputGain * 8.0;
    // A crushed sample sits on the grid up to the small shift of the crush's DC blocker.
    if (std::fabs(scaled - std::round(scaled)) > 0.1) ++off;
  }
  return double(off) / double(x.size());
}

// A lo-fi module at the Out point acts on everything, echoes included; at the Post point the
// delay's echoes pass it by.
TEST(EffectsChain, LoFiAtOutComesAfterTheDelay) {
  double offGrid[3];
  for (int place = 1; place <= 2; ++place) {
    auto e = MakeEngine();
    SetParams(*e, {{"crushOn", 1.0f},
                   {"crushMix", 1.0f},
                   {"crushBits", 4.0f},
                   {"crushRate", 48000.0f},
                   {"crushPlace", float(place)},
                   {"delayOn", 1.0f},
                   {"delayMix", 0.5f},
                   {"delaySync", 0.0f},
                   {"delayTime", 0.1f}});
    PlayChord(*e);
    RenderAll(*e, kRate / 2);
    const test::StereoBuffer out = RenderAll(*e, kRate / 4);
    ASSERT_GT(test::Rms(out.Left), 0.01) << place;
    offGrid[place] = OffGridShare(out.Left, e->BusCurrent[kBusOutputGain]);
  }
  EXPECT_GT(offGrid[1], 0.5) << "Post: the echoes are not crushed";
  EXPECT_EQ(offGrid[2], 0.0) << "Out: every sample is on the crush grid";
}

// Pitch of x in cents against reference, both found near 440 Hz.
double CentsBetween(std::span<const float> x, std::span<const float> reference, double rate) {
  const double hz = test::PeakFrequencyNear(x, rate, 440.0, 300.0);
  const double referenceHz = test::PeakFrequencyNear(reference, rate, 440.0, 300.0);
  return 1200.0 * std::log2(hz / referenceHz);
}

// A note played as soon as the instance starts: its echoes have the note's pitch, because the
// delay starts at its set time instead of gliding up to it (a glide bends the echoes flat).
class FirstNoteEcho : public ::testing::TestWithParam<int> {};

TEST_P(FirstNoteEcho, HasTheNotesPitch) {
  const int rate = GetParam();
  auto e = MakeEngine(rate);
  SetParams(*e, {{"delayOn", 1.0f},
                 {"delayMix", 0.5f},
                 {"delaySync", 0.0f},
                 {"delayTime", 0.25f},
                 {"delayFeedback", 0.0f},
                 {"delayMode", 0.0f},
                 {"delayLoCut", 20.0f},
                 {"delayHiCut", 20000.0f},
                 {"osc1AmpRelease", 0.01f}});
  e->KeyDown(69, 0.8f);
  const test::StereoBuffer note = RenderAll(*e, rate / 5);
  e->KeyUp(69);
  const test::StereoBuffer after = RenderAll(*e, rate / 4);
  // The dry note from 0.05 s to 0.15 s; its echo, read 0.25 s later, from 0.3 s to 0.4 s.
  const std::span<const float> dry = std::span<const float>(note.Left).subspan(size_t(rate) / 20, size_t(rate) / 10);
  const std::span<const float> echo = std::span<const float>(after.Left).subspan(size_t(rate) / 10, size_t(rate) / 10);
  ASSERT_GT(test::Rms(echo), 0.01);
  EXPECT_NEAR(CentsBetween(echo, dry, rate), 0.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, FirstNoteEcho, ::testing::Values(44100, 48000, 96000));

}  // namespace
}  // namespace corvanthe
