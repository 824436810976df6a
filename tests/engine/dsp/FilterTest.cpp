/*
 * Measures the source and sum filters by rendering a sine probe through the engine and taking its
 * RMS relative to the same probe unfiltered. Expected gains come from the analogue state-variable
 * prototype at prewarped frequencies, with damping kOpenDamping at resonance 0. Other tests call
 * ComputeCoefficients directly to check damping, cutoff limits, Vox formant frequencies and
 * coefficients kept across repeated inputs. Further checks cover the Vox sample step written out
 * as an exact trapezoidal band-pass, stability at extreme settings and rates, and that Reset
 * zeroes a channel's state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <span>
#include <string>

#include "engine/dsp/Dsp.h"
#include "engine/Engine.h"
#include "engine/dsp/Filter.h"
#include "engine/params/ParamIndex.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/EngineHarness.h"

namespace corvanthe {
namespace {

using test::MakeEngine;
using test::RenderVoicesOnly;
using test::SetParam;
using test::SetParams;
using Params = std::vector<std::pair<const char*, float>>;

// Damping of the state-variable core at resonance 0, and the gain of a low-pass at its cutoff.
constexpr double kOpenDamping = 1.4142 + 0.04;
// 10^0.9 is about 7.94 in amplitude, which is 18 dB as 20 log10 of it.
const double kShelfGain = std::pow(10.0, 0.9);  // +18 dB as 40 log10 A

// The cutoff knob value whose normalised position is p (the Vox vowel position).
float CutoffAt(float p) { return FromNormalized(kParamSpecs[param::SumFilterParam(0, param::filt::kCutoff)], p); }

// A sine probe on source 1 through whatever filters the case switches on, every other filter
// off; the output level relative to the same probe unfiltered.
struct Probe {
  // The defaults play note 69 at 440 Hz at 48 kHz; cases override the note and pitch to land the
  // probe on a formant or a key-tracked cutoff.
  int note = 69;
  double hz = 440.0;
  double rate = 48000.0;
};

// Tune shifts the played note to hz: 12 log2(hz / 440) - (note - 69). For note 72 at 440 *
// 2^(3/12) that is 3 - 3 = 0 semitones. The case's params are applied after the filters are turned
// off, so a case can switch them back on; Prepare follows both. Only the left channel is returned.
std::vector<float> RenderProbe(const Probe& probe, const Params& params, int frames) {
  auto e = MakeEngine(probe.rate);
  SetParams(*e, {{"osc1Wave", 11}, {"osc1AmpAttack", 0.001f}, {"osc1Filter1On", 0},
                 {"filter1On", 0}, {"tune", float(12.0 * std::log2(probe.hz / 440.0)) -
                                               float(probe.note - 69)}});
  SetParams(*e, params);
  e->Prepare(probe.rate);
  e->KeyDown(probe.note, 1.0f);
  return RenderVoicesOnly(*e, frames).Left;
}

double ProbeGain(const Probe& probe, const Params& params) {
  // At 48 kHz this renders 28800 frames and measures the last 19200.
  const int frames = int(probe.rate * 0.6);
  const size_t from = size_t(probe.rate * 0.2);  // resonant cases need time to settle
  const auto reference = RenderProbe(probe, {}, frames);
  const auto filtered = RenderProbe(probe, params, frames);
  return test::Rms(std::span<const float>(filtered).subspan(from)) /
         test::Rms(std::span<const float>(reference).subspan(from));
}

// The analogue prototype of the state-variable low-pass at w = f / fc (the trapezoidal core
// matches it exactly once the frequencies are prewarped).
double LowPass12(double w, double k) { return 1.0 / std::hypot(1.0 - w * w, k * w); }
// This is the bilinear prewarp ratio. It is exactly 1 at f = fc, which is why the at-cutoff cases
// expect 1/k.
double Warped(double f, double fc, double rate) {
  return std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * fc / rate);
}

TEST(Filter, MagnitudeResponsesMeasuredOnRenderedOutput) {
  const double k = kOpenDamping;
  // This is the LP 12 gain at 440 Hz with its cutoff an octave up at 880 Hz.
  const double octaveUp = LowPass12(Warped(440, 880, 48000), k);
  // A high-pass at ratio w is w squared times the low-pass prototype; here 440 Hz is two octaves
  // under a 1760 Hz cutoff.
  const double hp = Warped(440, 1760, 48000);
  const struct {
    const char* name;
    Params params;
    double low, high;
    Probe probe = {};
  } cases[] = {
      {"LP 24 at its cutoff", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 0}, {"osc1Filter1Cutoff", 440}},
       0.995 / (k * 1.4142), 1.005 / (k * 1.4142)},
      {"LP 12 at its cutoff", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 1}, {"osc1Filter1Cutoff", 440}},
       0.995 / k, 1.005 / k},
      {"LP 12 resonance peak", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 1}, {"osc1Filter1Cutoff", 440}, {"osc1Filter1Res", 1}},
       24.5, 25.5},
      {"LP 12 an octave below its cutoff", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 1}, {"osc1Filter1Cutoff", 880}},
       0.995 * octaveUp, 1.005 * octaveUp},
      {"HP at its cutoff", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 3}, {"osc1Filter1Cutoff", 440}},
       0.995 / k, 1.005 / k},
      {"HP two octaves below its cutoff", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 3}, {"osc1Filter1Cutoff", 1760}},
       0.99 * hp * hp * LowPass12(hp, k), 1.01 * hp * hp * LowPass12(hp, k)},
      {"BP unit peak", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 2}, {"osc1Filter1Cutoff", 440}}, 0.995, 1.005},
      {"BP narrow and high", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 2}, {"osc1Filter1Cutoff", 440}, {"osc1Filter1Res", 1}},
       0.99, 1.01},
      {"Notch at its centre", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 4}, {"osc1Filter1Cutoff", 440}}, 0.0, 0.01},
      {"Peak flat at resonance 0.5", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 5}, {"osc1Filter1Cutoff", 440}, {"osc1Filter1Res", 0.5f}},
       0.999, 1.001},
      {"Peak +18 dB at resonance 1", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 5}, {"osc1Filter1Cutoff", 440}, {"osc1Filter1Res", 1}},
       0.99 * kShelfGain, 1.01 * kShelfGain},
      {"Low shelf lifts below", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 6}, {"osc1Filter1Cutoff", 7040}, {"osc1Filter1Res", 1}},
       0.98 * kShelfGain, 1.02 * kShelfGain},
      {"Low shelf cuts below", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 6}, {"osc1Filter1Cutoff", 7040}, {"osc1Filter1Res", 0}},
       0.98 / kShelfGain, 1.02 / kShelfGain},
      {"High shelf lifts above", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 7}, {"osc1Filter1Cutoff", 27.5f}, {"osc1Filter1Res", 1}},
       0.98 * kShelfGain, 1.02 * kShelfGain},
      {"All-pass keeps the level", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 8}, {"osc1Filter1Cutoff", 3000}}, 0.98, 1.02},
      {"Vox vowel 0 on its first formant", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 9}, {"osc1Filter1Cutoff", CutoffAt(0.0f)}, {"osc1Filter1Res", 0.5f}, {"osc1Filter1Key", 1}},
       3.0, 5.0, {69, 800.0}},
      {"Vox vowel 2 away from its formants", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 9}, {"osc1Filter1Cutoff", CutoffAt(0.5f)}, {"osc1Filter1Res", 0.5f}, {"osc1Filter1Key", 1}},
       0.0, 1.5, {69, 800.0}},
      {"Vox vowel 2 on its first formant", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 9}, {"osc1Filter1Cutoff", CutoffAt(0.5f)}, {"osc1Filter1Res", 0.5f}, {"osc1Filter1Key", 1}},
       3.0, 5.0, {69, 280.0}},
      {"Vox vowel 1 on its first formant", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 9}, {"osc1Filter1Cutoff", CutoffAt(0.25f)}, {"osc1Filter1Res", 0.5f}, {"osc1Filter1Key", 1}},
       3.0, 5.0, {69, 400.0}},
      {"Vox formants an octave up at resonance 1", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 9}, {"osc1Filter1Cutoff", CutoffAt(0.5f)}, {"osc1Filter1Res", 1}, {"osc1Filter1Key", 1}},
       3.0, 5.0, {69, 560.0}},
      {"Vox with Key 0 is dry", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 9}, {"osc1Filter1Cutoff", CutoffAt(0.5f)}, {"osc1Filter1Key", 0}}, 0.9999, 1.0001},
      {"envelope opens 8 octaves", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 1}, {"osc1Filter1Cutoff", 20}, {"osc1Filter1Env", 1}, {"osc1Filter1Attack", 0.001f}, {"osc1Filter1Sustain", 1}},
       0.99 * LowPass12(Warped(440, 5120, 48000), k), 1.01 * LowPass12(Warped(440, 5120, 48000), k)},
      {"closed without envelope", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 1}, {"osc1Filter1Cutoff", 20}}, 0.0, 0.003},
      // Tracking is relative to note 60: an octave above it doubles the cutoff.
      {"key tracking follows the note", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 1}, {"osc1Filter1Cutoff", float(440.0 * std::exp2(-9.0 / 12.0))}, {"osc1Filter1Key", 1}},
       0.995 / k, 1.005 / k, {72, 440.0 * std::exp2(3.0 / 12.0)}},
      {"LFO on cutoff moves it 4 octaves", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 1}, {"osc1Filter1Cutoff", 27.5f}, {"osc1Filter1LfoADepth", 1}, {"osc1Filter1LfoAShape", 4}, {"osc1Filter1LfoARate", 0.02f}, {"osc1Filter1LfoAPolarity", 1}},
       0.995 / k, 1.005 / k},
      {"LFO on resonance", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 1}, {"osc1Filter1Cutoff", 440}, {"osc1Filter1LfoBDepth", 1}, {"osc1Filter1LfoBShape", 4}, {"osc1Filter1LfoBRate", 0.02f}, {"osc1Filter1LfoBPolarity", 1}, {"osc1Filter1LfoBDest", 1}},
       24.5, 25.5},
      {"two in series", {{"osc1Filter1On", 1}, {"osc1Filter1Type", 1}, {"osc1Filter1Cutoff", 440}, {"osc1Filter2On", 1}, {"osc1Filter2Type", 1}, {"osc1Filter2Cutoff", 440}},
       0.99 / (k * k), 1.01 / (k * k)},
      {"two in parallel", {{"osc1Routing", 1}, {"osc1Filter1On", 1}, {"osc1Filter1Type", 1}, {"osc1Filter1Cutoff", 440}, {"osc1Filter2On", 1}, {"osc1Filter2Type", 1}, {"osc1Filter2Cutoff", 440}},
       1.99 / k, 2.01 / k},
      {"parallel with one on is that one alone", {{"osc1Routing", 1}, {"osc1Filter2On", 1}, {"osc1Filter2Type", 1}, {"osc1Filter2Cutoff", 440}},
       0.995 / k, 1.005 / k},
      {"sum filter on the voice mix", {{"filter1On", 1}, {"filter1Type", 1}, {"filter1Cutoff", 440}}, 0.995 / k, 1.005 / k},
      {"sum filters in series", {{"filter1On", 1}, {"filter1Type", 1}, {"filter1Cutoff", 440}, {"filter2On", 1}, {"filter2Type", 3}, {"filter2Cutoff", 440}},
       0.99 / (k * k), 1.01 / (k * k)},
  };
  // Each case renders twice, once bare and once with its params, so the ratio cancels the probe's
  // own level.
  for (const auto& c : cases) {
    const double gain = ProbeGain(c.probe, c.params);
    EXPECT_GE(gain, c.low) << c.name;
    EXPECT_LE(gain, c.high) << c.name;
  }
}

// An open low-pass must leave the output identical to the unfiltered render. The threshold depends
// on the rate: 19800 Hz is untouched at 44.1 kHz but filtered at 48 kHz.
TEST(Filter, OpenLowPassIsBypassed) {
  const struct {
    double rate;
    float cutoff;
    bool bypassed;
  } cases[] = {{48000, 20000, true},  {48000, 19900, true},  {48000, 19800, false},
               {44100, 19800, true},  {44100, 19700, false}, {96000, 19950, true},
               {192000, 19000, false}};
  for (const auto& c : cases) {
    const Probe probe{69, 440.0, c.rate};
    const Params filter = {{"osc1Filter1On", 1}, {"osc1Filter1Type", 0}, {"osc1Filter1Cutoff", c.cutoff}};
    const auto reference = RenderProbe(probe, {}, 4800);
    const auto filtered = RenderProbe(probe, filter, 4800);
    // The vectors are compared element by element and exactly, so any filtering at all counts as
    // not bypassed.
    EXPECT_EQ(filtered == reference, c.bypassed) << c.rate << " " << c.cutoff;
  }
}

TEST(Filter, CoefficientsFollowTheirRecipes) {
  FilterCoefficients c;
  // The arguments are type, cutoff, resonance, position, limit, rate and mix. At resonance 0, K is
  // 1.4142 + 0.04; at resonance 1 it falls to 0.04, which gives the LP 12 resonance peak of 1 /
  // 0.04 = 25.
  Filter::ComputeCoefficients(c, filter_type::kLowPass24, 1000, 0, 0, 20000, 48000, 0);
  EXPECT_FLOAT_EQ(c.K, 1.4542f);
  Filter::ComputeCoefficients(c, filter_type::kLowPass24, 1000, 1, 0, 20000, 48000, 0);
  EXPECT_FLOAT_EQ(c.K, 0.04f);
  // Cutoffs are held to 20 Hz .. the limit; a NaN cutoff opens to the limit.
  Filter::ComputeCoefficients(c, filter_type::kLowPass12, 5, 0, 0, 20000, 48000, 0);
  // A 5 Hz cutoff is raised to the 20 Hz floor.
  EXPECT_FLOAT_EQ(c.G, std::tan(kPi * 20.0f / 48000.0f));
  // The NaN cutoff opens to the limit argument, 19845 = 0.45 * 44100.
  Filter::ComputeCoefficients(c, filter_type::kLowPass12, NAN, 0, 0, 19845, 44100, 0);
  EXPECT_FLOAT_EQ(c.G, std::tan(kPi * 19845.0f / 44100.0f));

  // Vox: formant frequency from g = A2 / A1 = tan(pi f / sr).
  auto formants = [](float position, float res, double out[3]) {
    FilterCoefficients v;
    Filter::ComputeCoefficients(v, filter_type::kVox, 1000, res, position, 20000, 48000, 1);
    // Inverting g = tan(pi f / sr) gives f = atan(A2 / A1) * sr / pi.
    for (int j = 0; j < 3; ++j) out[j] = std::atan(v.Formants[j].A2 / v.Formants[j].A1) * 48000.0 / std::numbers::pi;
    return v;
  };
  const struct {
    float position, res;
    float f[3];
  } vowels[] = {{0.25f, 0.5f, {400, 1900, 2750}}, {1.0f, 0.5f, {325, 700, 2700}},
                {-0.5f, 0.5f, {280, 2200, 2950}}, {0.0f, 1.0f, {1600, 2300, 5800}},
                {0.0f, 0.0f, {400, 575, 1450}}};
  for (const auto& vw : vowels) {
    double f[3];
    formants(vw.position, vw.res, f);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(f[j], vw.f[j], vw.f[j] * 1e-4) << vw.position << " " << j;
  }
  double reflected[3], inside[3];
  // A position of 1.2 must give the same formants as 0.8, folding back about 1.
  formants(1.2f, 0.5f, reflected);
  formants(0.8f, 0.5f, inside);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(reflected[j], inside[j], 1e-3);
  // Formants never pass 0.45 x the rate.
  FilterCoefficients high;
  // At 8 kHz, a top formant of 5800 Hz would pass 0.45 * 8000 = 3600 Hz, so its g must be held at
  // tan(0.45 pi).
  Filter::ComputeCoefficients(high, filter_type::kVox, 1000, 1, 0, 20000, 8000, 1);
  EXPECT_LE(high.Formants[2].A2 / high.Formants[2].A1, std::tan(kPi * 0.45f) * 1.0001f);
}

// Coefficients are kept while their inputs stay the same to the bit: whatever sequence of set-ups
// leads to a set of inputs, the values equal a fresh computation from them.
TEST(Filter, KeptCoefficientsEqualFreshOnes) {
  struct Inputs {
    int32_t type;
    float cutoff, res, position, limit, rate, mix;
  };
  // The steps repeat inputs, change only the type, the rate or the mix, repeat a NaN cutoff, and
  // pass resonance -0.0 then 0.0. Those last two are equal as floats but differ in bits, so the
  // second must be computed afresh.
  const Inputs steps[] = {
      {filter_type::kLowPass24, 1000, 0.2f, 0, 20000, 48000, 0},  {filter_type::kLowPass24, 1000, 0.2f, 0, 20000, 48000, 0},
      {filter_type::kAllPass, 1000, 0.2f, 0.3f, 20000, 48000, 0}, {filter_type::kLowPass24, 1000, 0.2f, 0.3f, 20000, 48000, 0},
      {filter_type::kPeak, 1000, 0.7f, 0.3f, 20000, 48000, 0},    {filter_type::kPeak, 1000, 0.7f, 0.3f, 20000, 44100, 0},
      {filter_type::kVox, 1000, 0.7f, 0.6f, 20000, 44100, 0.5f},  {filter_type::kVox, 1000, 0.7f, 0.6f, 20000, 44100, 1.0f},
      {filter_type::kHighShelf, NAN, 0.9f, 0, 19000, 48000, 0},   {filter_type::kHighShelf, NAN, 0.9f, 0, 19000, 48000, 0},
      {filter_type::kHighShelf, 2000, 0.9f, 0, 19000, 48000, 0},  {filter_type::kLowPass12, 2000, -0.0f, 0, 19000, 48000, 0},
      {filter_type::kLowPass12, 2000, 0.0f, 0, 19000, 48000, 0},
  };
  FilterCoefficients kept;
  for (const Inputs& in : steps) {
    Filter::ComputeCoefficients(kept, in.type, in.cutoff, in.res, in.position, in.limit, in.rate, in.mix);
    FilterCoefficients fresh;
    Filter::ComputeCoefficients(fresh, in.type, in.cutoff, in.res, in.position, in.limit, in.rate, in.mix);
    SCOPED_TRACE(testing::Message() << "type " << in.type << " cutoff " << in.cutoff << " rate " << in.rate);
    // What the type reads: the state-variable values, or the rotation, or the formants and mix.
    if (in.type == filter_type::kAllPass) {
      EXPECT_EQ(kept.Cos, fresh.Cos);
      EXPECT_EQ(kept.Sin, fresh.Sin);
    } else if (in.type == filter_type::kVox) {
      EXPECT_EQ(kept.Mix, fresh.Mix);
      EXPECT_EQ(0, std::memcmp(kept.Formants, fresh.Formants, sizeof fresh.Formants));
    } else {
      EXPECT_EQ(kept.Type, fresh.Type);
      for (const auto field : {&FilterCoefficients::G, &FilterCoefficients::K, &FilterCoefficients::M0,
                               &FilterCoefficients::M1, &FilterCoefficients::M2, &FilterCoefficients::A,
                               &FilterCoefficients::GA, &FilterCoefficients::GGA, &FilterCoefficients::SecondA,
                               &FilterCoefficients::SecondGA, &FilterCoefficients::SecondGGA}) {
        // Each float is compared with memcmp, so -0 against +0 and NaN payloads count as
        // different.
        EXPECT_EQ(0, std::memcmp(&(kept.*field), &(fresh.*field), sizeof(float)));
      }
    }
  }
}

// The Vox sample step is the trapezoidal band-pass written out with g = A2 / A1, to the bit,
// across vowels, formant shifts and rates.
TEST(Filter, VoxStepIsTheTrapezoidalBandPassExactly) {
  int compared = 0;
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    for (float res : {0.0f, 0.37f, 0.5f, 0.81f, 1.0f}) {
      for (int step = 0; step <= 100; ++step) {
        const float position = float(step) / 100.0f;
        FilterCoefficients c;
        Filter::ComputeCoefficients(c, filter_type::kVox, 1000, res, position, 20000, rate, 0.7f);
        // Off is set to 0 before Process, so the formant step is what runs.
        c.Off = 0;
        FilterChannelState s;
        // Each of the three formants has two integrator states, zeroed like the fresh
        // FilterChannelState.
        float ic[3][2] = {};
        uint32_t seed = 99;
        for (int i = 0; i < 64; ++i) {
          const float x = NextNoise(seed);
          float wet = 0.0f;
          for (int j = 0; j < 3; ++j) {
            const FormantCoefficients& f = c.Formants[j];
            const float g = f.A2 / f.A1;
            const float bp = f.A1 * ic[j][0] + f.A2 * (x - ic[j][1]);
            const float lp = ic[j][1] + f.A2 * ic[j][0] + f.A2 * g * (x - ic[j][1]);
            // This is the trapezoidal state update: each integrator's new state is twice its
            // output minus its old state.
            ic[j][0] = 2.0f * bp - ic[j][0];
            ic[j][1] = 2.0f * lp - ic[j][1];
            wet += bp * f.Damping * f.Gain;
          }
          wet = 4.0f * wet;
          // The formant sum, scaled by 4, is blended with the dry input by Mix; at 0.7 that is 0.3
          // x + 0.7 wet.
          const float expected = x + (wet - x) * c.Mix;
          ASSERT_EQ(Filter::Process(c, s, x), expected)
              << rate << " res " << res << " position " << position << " sample " << i;
          ++compared;
        }
      }
    }
  }
  // 3 rates × 5 resonances × 101 positions × 64 samples = 96960. The count proves that every loop
  // ran to its end.
  EXPECT_EQ(compared, 3 * 5 * 101 * 64);
}

// Every type at extreme settings and rates stays finite, normal and bounded on loud noise.
TEST(Filter, StableAtExtremeSettingsAndRates) {
  const Params extremes[] = {
      {{"osc1Filter1Cutoff", 20}, {"osc1Filter1Res", 1}},
      {{"osc1Filter1Cutoff", 20000}, {"osc1Filter1Res", 1}, {"osc1Filter1Key", 1}},
      {{"osc1Filter1Cutoff", 20}, {"osc1Filter1Res", 0}, {"osc1Filter1Env", -1}, {"osc1Filter1Attack", 0.001f}},
      {{"osc1Filter1Cutoff", 8000}, {"osc1Filter1Res", 1}, {"osc1Filter1Env", 1}, {"osc1Filter1Key", 1},
       {"osc1Filter1LfoADepth", 1}, {"osc1Filter1LfoARate", 10}, {"osc1Filter1LfoAShape", 4}},
  };
  auto e = MakeEngine();
  // This untouched engine's BaseValues reset every parameter of e before each case, so no setting
  // leaks from one case into the next.
  const auto defaults = MakeEngine();
  for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
    for (int type = 0; type <= 9; ++type) {
      for (const Params& extreme : extremes) {
        for (int i = 0; i < kParamCount; ++i) e->SetParamValue(i, defaults->BaseValues[i]);
        SetParams(*e, {{"osc1Wave", 27}, {"osc1AmpAttack", 0.001f}, {"osc1Filter1On", 1},
                       {"osc1Filter1Type", float(type)}, {"filter1On", 1}, {"filter1Type", float(type)},
                       {"filter1Res", 1}, {"filter1Cutoff", 20000}});
        SetParams(*e, extreme);
        e->Prepare(rate);
        // Notes 127 and 0 drive key tracking to both ends of its range at once.
        e->KeyDown(127, 1.0f);
        e->KeyDown(0, 1.0f);
        // Each case renders 50 ms, for example 2400 frames at 48 kHz.
        const auto out = RenderVoicesOnly(*e, int(rate * 0.05));
        ASSERT_TRUE(test::AllFiniteNormal(out.Left)) << rate << " type " << type;
        ASSERT_TRUE(test::AllFiniteNormal(out.Right)) << rate << " type " << type;
        ASSERT_LT(test::Peak(out.Left), 100.0) << rate << " type " << type;
      }
    }
  }
}

TEST(Filter, ResetClearsEveryChannelValue) {
  Filter f;
  // The all-pass fills the rotation state first; switching Type to Vox on the same state then
  // drives the formant integrators. After that, Reset must zero every byte of channel 1.
  Filter::ComputeCoefficients(f.Coefficients, filter_type::kAllPass, 1000, 0, 0.3f, 20000, 48000, 0);
  f.Coefficients.Off = 0;
  for (int i = 0; i < 100; ++i) Filter::Process(f.Coefficients, f.States[1], 1.0f);
  f.Coefficients.Type = filter_type::kVox;
  for (int i = 0; i < 100; ++i) Filter::Process(f.Coefficients, f.States[1], 1.0f);
  Filter::Reset(f.States[1]);
  const FilterChannelState zero{};
  EXPECT_EQ(std::memcmp(&f.States[1], &zero, sizeof zero), 0);
}

}  // namespace
}  // namespace corvanthe
