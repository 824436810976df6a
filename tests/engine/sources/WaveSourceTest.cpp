/*
 * Tests the engine's wave source through full voices: pitch per wave, mip-level choice with the
 * 0.45 cycles-per-sample cap, the exact band-limited saw output, level normalisation across
 * sources, the pan law, square width without DC, spread detune, frame morphing, sub and fold,
 * noise tilt, voice release and per-voice modulation. Each case builds a fresh engine through the
 * harness, sets parameters by name and presses a key. It renders only the voices, then measures a
 * tail taken after the attack has settled. The last test checks that a fully loaded patch renders
 * without heap allocation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>

#include "engine/Engine.h"
#include "engine/sources/WaveSource.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/EngineHarness.h"

namespace corvanthe {
namespace {

using test::MakeEngine;
using test::RenderVoicesOnly;
using test::SetParam;
using test::SetParams;

constexpr double kRate = 48000.0;
// Output scale of one source: the full-level RMS used below is a unit sine's RMS times this norm.
const float kSingleNorm = 0.05f * std::sqrt(3.0f);

// One source with a fast attack and full sustain, every filter off.
void PlainSource(Engine& e, float wave) {
  SetParams(e, {{"osc1Wave", wave}, {"osc1AmpAttack", 0.001f}, {"osc1Filter1On", 0.0f},
                {"filter1On", 0.0f}});
}

// First voice not idle, or null when none is sounding.
Voice* Sounding(Engine& e) {
  for (Voice& v : e.Voices)
    if (v.State != kVoiceIdle) return &v;
  return nullptr;
}

std::span<const float> Tail(const std::vector<float>& x, size_t from) {
  return std::span<const float>(x).subspan(from);
}

// Wave values index the wave list: 0 Saw, 1 Square, 2 Triangle, 3 Filter Sweep, 8 Organ, 11 Sine;
// note 57 is an octave below 69 and 81 an octave above.
TEST(WaveSource, PlaysTheNotesPitch) {
  const struct {
    const char* name;
    float wave;
    int note;
    double hz;
  } cases[] = {{"Saw", 0, 69, 440.0},    {"Square", 1, 69, 440.0},
               {"Triangle", 2, 69, 440.0}, {"Sine", 11, 69, 440.0},
               {"Filter Sweep", 3, 69, 440.0}, {"Organ", 8, 57, 220.0},
               {"Sine", 11, 81, 880.0}};
  for (const auto& c : cases) {
    auto e = MakeEngine();
    PlainSource(*e, c.wave);
    e->KeyDown(c.note, 1.0f);
    const auto out = RenderVoicesOnly(*e, 24000);
    EXPECT_NEAR(test::ZeroCrossingPitch(Tail(out.Left, 4800), kRate), c.hz, 0.05) << c.name;
  }
}

// The cases show the increment kept unchanged up to 0.45 and clamped to it above (0.9 becomes
// 0.45), with the level rising across 0.001, 0.002 and 0.25 up to the last level 9.
TEST(WaveSource, MipLevelKeepsTheHighestHarmonicBelowHalfTheRate) {
  const struct {
    float increment;
    float capped;
    int level;
  } cases[] = {{0.0009f, 0.0009f, 0}, {0.001f, 0.001f, 1}, {0.0019f, 0.0019f, 1},
               {0.002f, 0.002f, 2},    {0.24f, 0.24f, 8},    {0.25f, 0.25f, 9},
               {0.45f, 0.45f, 9},      {0.9f, 0.45f, 9}};
  auto e = MakeEngine();
  e->ControlTick();  // one enabled source at ratio 1
  Voice& v = e->Voices[0];
  for (const auto& c : cases) {
    // Sets the voice's phase increment and mip level directly from an increment in cycles per
    // sample.
    e->SetupVoicePitch(v, c.increment);
    EXPECT_EQ(v.PhaseIncrement[0], c.capped) << c.increment;
    EXPECT_EQ(v.MipLevel[0], c.level) << c.increment;
  }
}

// Two octaves above note 127 asks for about 50 kHz: the source plays 0.45 cycles per sample
// from the single-harmonic level, so nothing aliases.
TEST(WaveSource, PitchAboveTheCapPlaysOneCleanPartialAtTheCap) {
  auto e = MakeEngine();
  PlainSource(*e, 12);  // "Saw Square", a bank wave full of harmonics
  SetParam(*e, "osc1Pitch", 24.0f);
  e->KeyDown(127, 1.0f);
  const auto out = RenderVoicesOnly(*e, 16384);
  const Voice* v = Sounding(*e);
  ASSERT_NE(v, nullptr);
  // The requested increment is above the cap, so it is clamped to exactly 0.45 and uses level 9.
  EXPECT_EQ(v->PhaseIncrement[0], 0.45f);
  EXPECT_EQ(v->MipLevel[0], 9);

  const size_t length = 8192;
  const auto spectrum = test::MagnitudeSpectrum(Tail(out.Left, 8192), length);
  // 0.45 x 8192 = 3686.4, so the only partial must peak within one bin of 3686.
  const double capBin = 0.45 * double(length);
  size_t peak = 0;
  for (size_t i = 1; i < spectrum.size(); ++i)
    if (spectrum[i] > spectrum[peak]) peak = i;
  EXPECT_NEAR(double(peak), capBin, 1.0);
  for (size_t i = 0; i < spectrum.size(); ++i) {
    // Away from the partial (more than 8 bins), every bin is at least 60 dB down: no harmonic
    // folded back.
    if (std::fabs(double(i) - capBin) > 8.0) {
      ASSERT_LT(spectrum[i], 1e-3 * spectrum[peak]) << i;
    }
  }
}

// Every sample of one Saw at level 1 is (2p - 1 - B(p)) x envelope x 0.05 sqrt(3), both channels.
TEST(WaveSource, SingleSawFollowsTheOutputLaw) {
  auto e = MakeEngine();
  PlainSource(*e, 0);
  e->KeyDown(60, 1.0f);
  RenderVoicesOnly(*e, 960);  // past the 1 ms attack: the envelope holds at exactly 1
  Voice* v = Sounding(*e);
  ASSERT_NE(v, nullptr);
  for (int chunk = 0; chunk < 20; ++chunk) {
    e->ControlTick();
    e->ControlCounter = kControlInterval;
    // The phase is captured before rendering and then advanced by dp in step with the renderer,
    // wrapping at 1, to predict each output sample.
    float p = v->WavePhase[0];
    const float dp = v->PhaseIncrement[0];
    float left[16], right[16];
    e->RenderVoices(left, right, 16);
    ASSERT_EQ(v->AmpEnvelopes[0].Level, 1.0f);
    for (int i = 0; i < 16; ++i) {
      const float expected = (2.0f * p - 1.0f - PolyBlep(p, dp)) * kSingleNorm;
      ASSERT_NEAR(left[i], expected, 2e-7f) << chunk << " " << i;
      // At centre pan both channels carry the same sample.
      ASSERT_EQ(left[i], right[i]);
      p += dp;
      if (p >= 1.0f) p -= 1.0f;
    }
  }
}

TEST(WaveSource, NormKeepsEightSourcesInScale) {
  auto rmsFor = [](int sources) {
    auto e = MakeEngine();
    // oscCount is the number of sources minus 1.
    SetParam(*e, "oscCount", float(sources - 1));
    SetParam(*e, "filter1On", 0.0f);
    const char* prefixes[] = {"osc1", "osc2", "osc3", "osc4", "osc5", "osc6", "osc7", "osc8"};
    for (const char* p : prefixes) {
      const std::string s(p);
      SetParams(*e, {{(s + "Wave").c_str(), 11.0f}, {(s + "Filter1On").c_str(), 0.0f},
                     {(s + "AmpAttack").c_str(), 0.001f}, {(s + "On").c_str(), 1.0f}});
    }
    e->KeyDown(69, 1.0f);
    const auto out = RenderVoicesOnly(*e, 9600);
    // Every source is switched on, so the enabled count must equal the requested count.
    EXPECT_EQ(e->EnabledSourceCount, sources);
    return test::Rms(Tail(out.Left, 4800));
  };
  const double one = rmsFor(1);
  EXPECT_NEAR(one, kSingleNorm / std::sqrt(2.0), 1e-4);  // a unit sine's RMS times the norm
  // All sources start in phase: eight in unison sum to 8 x sqrt(3/8) / sqrt(3) = sqrt(8) times one.
  EXPECT_NEAR(rmsFor(8) / one, std::sqrt(8.0), 1e-3);
}

TEST(WaveSource, PanLawHasNoCentreDip) {
  const struct {
    float pan;
    double left, right;
  } cases[] = {{0.0f, 1.0, 1.0}, {1.0f, 0.0, 1.0}, {-1.0f, 1.0, 0.0}, {0.5f, std::sqrt(0.5), 1.0},
               {-0.75f, 1.0, 0.5}};
  // Near side stays at 1 and the far side falls as sqrt(1 - |pan|): pan 0.5 gives left sqrt(0.5),
  // pan -0.75 gives right sqrt(0.25) = 0.5.
  for (const auto& c : cases) {
    auto e = MakeEngine();
    PlainSource(*e, 11);
    SetParam(*e, "osc1Pan", c.pan);
    e->KeyDown(69, 1.0f);
    const auto out = RenderVoicesOnly(*e, 4800);
    // Full level is one centred sine source's RMS.
    const double full = kSingleNorm / std::sqrt(2.0);
    EXPECT_NEAR(test::Rms(Tail(out.Left, 2400)) / full, c.left, 2e-3) << c.pan;
    EXPECT_NEAR(test::Rms(Tail(out.Right, 2400)) / full, c.right, 2e-3) << c.pan;
    // A hard pan must leave the far channel exactly silent, not just quiet.
    if (c.left == 0.0) {
      EXPECT_EQ(test::Peak(out.Left), 0.0) << c.pan;
    }
  }
}

// The expected high fraction follows 0.5 - 0.45 x position: 0.5, 0.275 and 0.05.
TEST(WaveSource, SquareCarriesNoDcAtAnyWidth) {
  const struct {
    float position;
    double width;
  } cases[] = {{0.0f, 0.5}, {0.5f, 0.275}, {1.0f, 0.05}};
  for (const auto& c : cases) {
    auto e = MakeEngine();
    PlainSource(*e, 1);
    SetParam(*e, "osc1Pos", c.position);
    e->Prepare(kRate);  // the smoothed position starts at the knob
    e->KeyDown(69, 1.0f);
    const auto out = RenderVoicesOnly(*e, 48000);
    const auto tail = Tail(out.Left, 4800);
    // The mean must stay below 0.2% of the RMS at each width.
    EXPECT_LT(std::fabs(test::Mean(tail)), 2e-3 * test::Rms(tail)) << c.position;
    size_t high = 0;
    // The fraction of positive samples measures the pulse width.
    for (float x : tail) high += x > 0.0f;
    // The band-limited edges add about one sample per cycle.
    EXPECT_NEAR(double(high) / double(tail.size()), c.width, 0.015) << c.position;
  }
}

TEST(WaveSource, SpreadDetunesListPositionsOutward) {
  const struct {
    int count;
    float detune[5];
  } cases[] = {{1, {0}},
               {2, {-1, 1}},
               {3, {0, -1, 1}},
               {4, {-1.0f / 3, 1.0f / 3, -1, 1}},
               {5, {0, -0.5f, 0.5f, -1, 1}}};
  for (const auto& c : cases)
    for (int m = 0; m < c.count; ++m) EXPECT_FLOAT_EQ(SpreadDetune(m, c.count), c.detune[m]) << c.count;

  // Sources 1 and 3 of three (2 switched off) take list positions 0 and 1: -1 and +1 spread.
  auto e = MakeEngine();
  // oscCount 2 means three sources; source 2 is off, source 1 is hard left and source 3 hard
  // right, so each channel carries one source.
  SetParams(*e, {{"oscCount", 2}, {"osc2On", 0}, {"osc1Pan", -1}, {"osc3Pan", 1}, {"spread", 50},
                 {"filter1On", 0}, {"osc1Filter1On", 0}, {"osc3Filter1On", 0}, {"osc1Wave", 11},
                 {"osc3Wave", 11}});
  e->Prepare(kRate);
  e->KeyDown(69, 1.0f);
  const auto out = RenderVoicesOnly(*e, 48000);
  ASSERT_EQ(e->EnabledSourceCount, 2);
  EXPECT_EQ(e->EnabledSources[0], 0);
  EXPECT_EQ(e->EnabledSources[1], 2);
  EXPECT_EQ(e->SourceListPosition[1], -1);
  EXPECT_EQ(e->SourceListPosition[2], 1);
  // Spread 50 with list positions -1 and +1 detunes by -50 and +50 cents: the left pitch is 440 x
  // 2^(-50/1200).
  EXPECT_NEAR(test::ZeroCrossingPitch(Tail(out.Left, 9600), kRate), 440.0 * std::exp2(-50.0 / 1200.0), 0.05);
  EXPECT_NEAR(test::ZeroCrossingPitch(Tail(out.Right, 9600), kRate), 440.0 * std::exp2(50.0 / 1200.0), 0.05);
}

TEST(WaveSource, PositionMorphsAcrossFrames) {
  // "Saw Square" runs from a full saw (frame 0) to odd harmonics only (frame 7).
  const struct {
    float position;
    double secondToFirst;
  } cases[] = {{0.0f, 0.5}, {1.0f, 0.0}};
  for (const auto& c : cases) {
    auto e = MakeEngine();
    PlainSource(*e, 12);
    SetParam(*e, "osc1Pos", c.position);
    e->Prepare(kRate);
    // 375 Hz: 64 whole cycles in 8192 samples, so the spectrum lines fall on bins.
    SetParam(*e, "tune", float(12.0 * std::log2(375.0 / 440.0)));
    e->Prepare(kRate);
    e->KeyDown(69, 1.0f);
    const auto out = RenderVoicesOnly(*e, 8192 + 4800);
    const auto spectrum = test::MagnitudeSpectrum(Tail(out.Left, 4800), 8192);
    // Frame 0 is a full saw, whose second harmonic is half the first; frame 7 keeps odd harmonics
    // only, so the ratio is 0.
    EXPECT_NEAR(spectrum[128] / spectrum[64], c.secondToFirst, 0.01) << c.position;
  }
}

TEST(WaveSource, SubAddsTheOctaveBelowAndFoldAddsHarmonics) {
  auto spectrumFor = [](std::vector<std::pair<const char*, float>> params) {
    auto e = MakeEngine();
    PlainSource(*e, 11);
    SetParams(*e, params);
    SetParam(*e, "tune", float(12.0 * std::log2(375.0 / 440.0)));
    e->Prepare(kRate);
    e->KeyDown(69, 1.0f);
    const auto out = RenderVoicesOnly(*e, 8192 + 4800);
    return test::MagnitudeSpectrum(Tail(out.Left, 4800), 8192);
  };
  const auto plain = spectrumFor({});
  // A plain 375 Hz sine has nothing at bin 32 (the octave below) or bin 192 (the third harmonic).
  EXPECT_LT(plain[32], 1e-4 * plain[64]);
  EXPECT_LT(plain[192], 1e-4 * plain[64]);
  // Sub at 1: a sine an octave down at the source's own level.
  const auto sub = spectrumFor({{"osc1Sub", 1.0f}});
  // Sub at 1 puts a line at bin 32 equal to the fundamental at bin 64.
  EXPECT_NEAR(sub[32] / sub[64], 1.0, 0.02);
  // Fold at 0.25 folds the sine fully: strong odd harmonics appear.
  const auto folded = spectrumFor({{"osc1Fold", 0.25f}});
  // Folding adds a third harmonic at bin 192 of at least 10% of the fundamental.
  EXPECT_GT(folded[192] / folded[64], 0.1);
}

TEST(WaveSource, WavefoldStaysInsideTheSineTable) {
  const float* sine = GetWavetableBank().sine.data();
  // Inputs whose fold phase rounds to exactly 1 in float, or sits on the table's ends.
  const float inputs[] = {-1e-12f, -1e-30f, 0.0f, 1e-12f, 1.0f, -1.0f, 4.0f, -4.0f, 1e30f, -1e30f};
  for (float symmetry : {0.0f, -1.0f, 1.0f}) {
    for (float y : inputs) {
      const float folded = Wavefold(y, 8.0f, 1.0f, symmetry, sine);
      // The output stays finite whenever the input times the gain of 8 is finite, for each
      // symmetry setting.
      ASSERT_TRUE(std::isfinite(folded) || !std::isfinite(y * 8.0f)) << y << " " << symmetry;
      if (std::fabs(y) <= 4.0f) {
        // For inputs within +-4 the folded value stays within +-2.
        ASSERT_LE(std::fabs(folded), 2.0f + 1e-6f) << y;
      }
    }
  }
  // A tiny negative input at unit gain and zero symmetry must fold to exactly 0.
  EXPECT_EQ(Wavefold(-1e-12f, 1.0f, 1.0f, 0.0f, sine), 0.0f);
}

TEST(WaveSource, NoiseWavesHaveTheirSpectralTilt) {
  // Energy of the octave 6.4..12.8 kHz over the octave 200..400 Hz: white rises 3 dB per octave
  // (15 dB over five), pink stays level.
  const struct {
    float wave;
    double expectedDb;
  } cases[] = {{27.0f, 15.0}, {28.0f, 0.0}};
  for (const auto& c : cases) {
    auto e = MakeEngine();
    PlainSource(*e, c.wave);
    e->KeyDown(60, 1.0f);
    const auto out = RenderVoicesOnly(*e, 65536 + 4800);
    const size_t length = 65536;
    const auto s = test::MagnitudeSpectrum(Tail(out.Left, 4800), length);
    auto band = [&](double lo, double hi) {
      double sum = 0.0;
      // Bin index is frequency / rate x length, truncated at both band edges.
      for (size_t i = size_t(lo / kRate * length); i < size_t(hi / kRate * length); ++i) sum += s[i] * s[i];
      return sum;
    };
    // Five octaves at +3 dB per octave give 15 dB for white; pink must stay within 2 dB of level.
    EXPECT_NEAR(10.0 * std::log10(band(6400, 12800) / band(200, 400)), c.expectedDb, 2.0) << c.wave;
    EXPECT_TRUE(test::AllFiniteNormal(out.Left));
    // Noise goes to both channels as the same signal.
    EXPECT_EQ(out.Left, out.Right);
  }
}

TEST(WaveSource, ReleasedVoiceEndsWhenItsEnvelopesHaveDied) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, float>> params;
    int framesAfterRelease;
    bool idle;
  } cases[] = {
      {"short release", {{"osc1AmpRelease", 0.05f}}, 9600, true},
      {"long release still sounds", {{"osc1AmpRelease", 30.0f}}, 48000, false},
      {"no enabled source ends at once", {{"osc1On", 0.0f}}, 16, true},
      {"two sources wait for the slower", {{"oscCount", 1}, {"osc2AmpRelease", 30.0f}, {"osc1AmpRelease", 0.05f}}, 9600, false},
  };
  for (const auto& c : cases) {
    auto e = MakeEngine();
    PlainSource(*e, 0);
    SetParams(*e, c.params);
    e->KeyDown(60, 1.0f);
    RenderVoicesOnly(*e, 4800);
    Voice* v = Sounding(*e);
    ASSERT_NE(v, nullptr) << c.name;
    e->KeyUp(60);
    EXPECT_EQ(v->State, kVoiceReleased) << c.name;
    RenderVoicesOnly(*e, c.framesAfterRelease);
    // A 30-second release, or a second source still releasing, must keep the voice alive; a
    // disabled-only patch ends within 16 frames.
    EXPECT_EQ(v->State == kVoiceIdle, c.idle) << c.name;
    if (!c.idle) continue;
    // An idle voice has no start key, all envelopes at 0 and a cleared filter state.
    EXPECT_EQ(v->StartKey, -1) << c.name;
    for (const Adsr& env : v->AmpEnvelopes) EXPECT_EQ(env.Level, 0.0f) << c.name;
    EXPECT_EQ(v->SourceFilters[0][0].States[0].Ic1, 0.0f) << c.name;
    const auto after = RenderVoicesOnly(*e, 1600);
    // After going idle the voice contributes exact silence.
    EXPECT_EQ(test::Peak(after.Left), 0.0) << c.name;
  }
}

// A modulation slot aimed at a source's level, pan or pitch acts per voice through the voice's
// modulated values: envelope 1 held at full level with the amount below.
TEST(WaveSource, PerVoiceLevelPanAndPitchFollowTheirSlots) {
  const struct {
    const char* target;
    float amount;
    double left, right, hz;
  } cases[] = {{"osc1Pan", 1.0f, 0.0, 1.0, 440.0},
               {"osc1Pan", -0.25f, 1.0, std::sqrt(0.5), 440.0},
               {"osc1Level", -0.5f, 0.5, 0.5, 440.0},
               {"osc1Pitch", 0.25f, 1.0, 1.0, 880.0}};
  for (const auto& c : cases) {
    auto e = MakeEngine();
    PlainSource(*e, 11);
    // Envelope 1 holds at full sustain, so the slot applies the whole amount constantly.
    SetParams(*e, {{"env1Attack", 0.001f}, {"env1Sustain", 1.0f}, {"env1Amount", c.amount}});
    // Slot 4 is aimed at the case's parameter; pan 1 sends everything right, level -0.5 halves it,
    // pitch 0.25 doubles the frequency to 880 Hz.
    e->SetModSlotTarget(4, FindParam(c.target));
    e->KeyDown(69, 1.0f);
    const auto out = RenderVoicesOnly(*e, 9600);
    const double full = kSingleNorm / std::sqrt(2.0);
    EXPECT_NEAR(test::Rms(Tail(out.Left, 4800)) / full, c.left, 2e-3) << c.target << c.amount;
    EXPECT_NEAR(test::Rms(Tail(out.Right, 4800)) / full, c.right, 2e-3) << c.target << c.amount;
    EXPECT_NEAR(test::ZeroCrossingPitch(Tail(out.Right, 4800), kRate), c.hz, 0.1) << c.target;
  }
}

// Every source a wavetable with its two filters, both voice filters, sixteen voices: the render
// path allocates nothing, and a release to silence leaves every value finite and normal.
TEST(WaveSource, FullPatchRendersWithoutAllocating) {
  auto e = MakeEngine();
  // oscCount 7 enables all eight sources; both voice filters are on, with the routing parameter
  // set to 1.
  SetParams(*e, {{"oscCount", 7}, {"filter1On", 1}, {"filter1Type", 9}, {"filter1Key", 1},
                 {"filter2On", 1}, {"filter2Type", 8}, {"filterRouting", 1}});
  const char* prefixes[] = {"osc1", "osc2", "osc3", "osc4", "osc5", "osc6", "osc7", "osc8"};
  for (int k = 0; k < 8; ++k) {
    const std::string s(prefixes[k]);
    // Each source gets a different wave (3, 7, 11 ... 31), position, filter types and a short
    // release, so many render branches run at once.
    SetParams(*e, {{(s + "On").c_str(), 1}, {(s + "Wave").c_str(), float(3 + 4 * k)},
                   {(s + "Pos").c_str(), 0.1f * float(k)}, {(s + "Sub").c_str(), 0.5f},
                   {(s + "Fold").c_str(), 0.1f}, {(s + "AmpRelease").c_str(), 0.05f},
                   {(s + "Filter1Type").c_str(), float(k)}, {(s + "Filter1Cutoff").c_str(), 800},
                   {(s + "Filter2On").c_str(), 1}, {(s + "Filter2Type").c_str(), float(9 - k)}});
  }
  // Plays sixteen notes while counting heap allocations during rendering.
  test::ExpectSixteenNotesWithoutAllocating(*e);
}

}  // namespace
}  // namespace corvanthe
