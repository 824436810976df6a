/*
 * Tests the FM source from parameter mapping through to rendered voices. SetupFmSource turns eight
 * shaping values plus algorithm, ratio mode, velocity sensitivity and carrier-envelope flag into
 * an FmSetup that voices share. SetupFmOperators then derives each voice's increments and
 * amplitudes from that setup, and StartFmNote resets a voice or retriggers it. FmOperators::Tick,
 * Render, RenderFmVoices and AdvanceFmVoices step voices forward. Results are checked against
 * worked setup values, a double-precision sine routing, spectra, and, bit for bit, the per-sample
 * reference in FmReference.h at every lane width.
 */
#include "engine/sources/FmSource.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/dsp/Dsp.h"
#include "engine/dsp/DspTables.h"
#include "engine/sources/SourceLanes.h"
#include "tests/engine/sources/FmReference.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe {
namespace {

constexpr float kRate = 48000.0f;

// The eight shaping values, named; defaults as the parameter table has them.
struct FmValues {
  // Array returns the values in this order, and the tests pass it as SetupFmSource's value array,
  // so the order must match the one SetupFmSource reads.
  float Carrier = 0.2f, Modulator = 0.2f, Index = 0.3f, Harmonics = 0.0f, Feedback = 0.0f, Detune = 0.0f,
        Mix = 0.5f, ModEnv = 0.4f;
  std::array<float, kFmValueCount> Array() const {
    return {Carrier, Modulator, Index, Harmonics, Feedback, Detune, Mix, ModEnv};
  }
};

// By default the mode is harmonic, velocity sensitivity is 0 and ownEnvelope is false. Without
// their own envelope, carriers are held at level 1.
FmSetup MakeSetup(int algorithm, const FmValues& v, int ratioMode = kFmRatioHarmonic, float velocity = 0.0f,
              bool ownEnvelope = false) {
  FmSetup s;
  const auto values = v.Array();
  SetupFmSource(s, algorithm, ratioMode, velocity, ownEnvelope, values.data(), kRate);
  return s;
}

bool IsCarrier(int algorithm, int op) { return ((kFmAlgorithms[algorithm].Carriers >> op) & 1) != 0; }

// One voice of one source driven the way the voice loop drives it.
struct FmVoice {
  FmSetup Setup;
  FmOperators State;
  // dp is the fundamental's phase increment in cycles per sample; elsewhere 440/48000 pairs with
  // pitch 69. The voice starts fresh, then takes its per-voice amplitudes and increments.
  FmVoice(const FmSetup& setup, float dp, float pitch = 60.0f, float velocity = 1.0f, int note = 60)
      : Setup(setup) {
    StartFmNote(State, true, setup.Fixed != 0, note);
    SetupFmOperators(State, Setup, dp, pitch, velocity, kRate);
  }
  std::vector<float> Render(int n, bool released = false) {
    std::vector<float> out(n);
    // One released flag applies to every sample of the render.
    for (float& y : out) y = FmOperators::Tick(State, Setup, GetDspTables().Sine, released);
    return out;
  }
};

TEST(FmSource, RatiosFollowTheCurveAndTheHarmonicRounding) {
  const struct {
    float X;
    bool Harmonic;
    float Ratio;
  } cases[] = {
      {0.2f, true, 1.0f},   {0.3f, true, 1.0f},  // 1.414 rounds to 1
      {0.1f, true, 0.5f},                        // 0.707 is below 0.75
      {0.5f, true, 3.0f},                        // 2.83
      {1.0f, true, 16.0f},  {0.0f, true, 0.5f},  {0.3f, false, 1.41421356f}, {0.0f, false, 0.5f},
      {1.0f, false, 16.0f}, {-3.0f, false, 0.5f}, {7.0f, true, 16.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(FmRatio(c.X, c.Harmonic), c.Ratio, 1e-5f) << c.X << " " << c.Harmonic;
}

// Carriers that share one frequency split the level by amplitude, so three at 1/3 sum to 1. Groups
// on different frequencies split it by power, so six at 1/√6 have squares summing to 1. A lower
// mix moves the weight toward operator 0: at mix 0 it stands alone, and at 0.25 the pairs get 0.5,
// 0.25, 0.25.
TEST(FmSource, CarrierLevelsAreNormalisedByFrequencyGroup) {
  const float third = 1.0f / 3.0f, r3 = 1.0f / std::sqrt(3.0f), r5 = 1.0f / std::sqrt(5.0f),
              r6 = 1.0f / std::sqrt(6.0f);
  const struct {
    const char* What;
    int Algorithm;
    float Mix;
    float Levels[6];  // expected carrier levels (modulators ignored)
  } cases[] = {
      {"additive, even mix: six harmonics by power", 9, 0.5f, {r6, r6, r6, r6, r6, r6}},
      {"additive, mix 0: the fundamental alone", 9, 0.0f, {1, 0, 0, 0, 0, 0}},
      {"pairs: three carriers on one frequency by amplitude", 0, 0.5f, {third, 0, third, 0, third, 0}},
      {"pairs, mix 0.25", 0, 0.25f, {0.5f, 0, 0.25f, 0, 0.25f, 0}},
      {"twin stacks", 2, 0.5f, {0.5f, 0, 0, 0.5f, 0, 0}},
      {"stack: one carrier", 1, 0.9f, {1, 0, 0, 0, 0, 0}},
      {"one to many", 4, 0.5f, {r3, r3, r3, 0, 0, 0}},
      {"bell", 7, 0.5f, {r3, 0, r3, 0, r3, 0}},
      {"half additive", 8, 0.5f, {r5, 0, r5, r5, r5, r5}},
      {"branch", 6, 0.5f, {0.5f, 0, 0, 0, 0.5f, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    FmValues v;
    v.Mix = c.Mix;
    const FmSetup s = MakeSetup(c.Algorithm, v);
    for (int i = 0; i < 6; ++i)
      if (IsCarrier(c.Algorithm, i)) {
        EXPECT_NEAR(s.OperatorLevel[i], c.Levels[i], 1e-6f) << "operator " << i;
        // Carriers get neither key scaling nor velocity sensitivity. Only modulators do.
        EXPECT_EQ(s.KeyScale[i], 0.0f);
        EXPECT_EQ(s.VelocitySensitivity[i], 0.0f);
      }
  }
}

TEST(FmSource, ModulatorsTakeIndexHarmonicsAndVelocity) {
  FmValues v;
  v.Index = 0.5f;  // J = 2 x 0.25 = 0.5
  v.Harmonics = 1.0f;
  const FmSetup s = MakeSetup(1, v, kFmRatioHarmonic, kFmVelocitySensitivity[2]);
  const float shifted[6] = {1.0f, 1.414f, 0.707f, 1.732f, 2.236f, 0.618f};
  for (int i = 1; i < 6; ++i) {
    // Each modulator's level is the index depth J times the algorithm's table level for that
    // operator. Harmonics 1 moves the ratios onto the shifted values listed above.
    EXPECT_NEAR(s.OperatorLevel[i], 0.5f * kFmAlgorithms[1].Levels[i], 1e-6f) << i;
    EXPECT_NEAR(s.OperatorRatio[i], shifted[i], 1e-6f) << i;
    EXPECT_EQ(s.KeyScale[i], 0.5f);
    EXPECT_EQ(s.VelocitySensitivity[i], 0.66f);
  }
  // Per voice: 3 dB per octave above note 60 for modulators, velocity scaling, carriers untouched.
  const struct {
    float Pitch, Velocity, ModulatorGain;
  } voices[] = {{48.0f, 1.0f, 1.0f}, {60.0f, 1.0f, 1.0f}, {72.0f, 1.0f, 0.70710678f}, {84.0f, 1.0f, 0.5f},
                {60.0f, 0.5f, 1.0f - 0.66f * 0.5f}, {72.0f, 0.0f, 0.70710678f * 0.34f}};
  for (const auto& voice : voices) {
    FmOperators ops;
    SetupFmOperators(ops, s, 0.001f, voice.Pitch, voice.Velocity, kRate);
    EXPECT_NEAR(ops.OperatorAmplitude[0], s.OperatorLevel[0], 1e-6f);
    for (int i = 1; i < 6; ++i)
      EXPECT_NEAR(ops.OperatorAmplitude[i], s.OperatorLevel[i] * voice.ModulatorGain, 1e-6f)
          << voice.Pitch << " " << voice.Velocity;
  }
}

// Detune 1 moves each operator by ±15 cents, measured as 1200·log2 of the ratio change. Within
// each group the signs alternate +, -, and an odd one left over stays at 0 cents.
TEST(FmSource, DetuneSpreadsEachGroupUpAndDown) {
  const struct {
    const char* What;
    int Algorithm;
    float Cents[6];
  } cases[] = {
      {"pairs: three carriers +, -, 0 and three modulators likewise", 0, {15, 15, -15, -15, 0, 0}},
      {"twin stacks: two carriers, four modulators", 2, {15, 15, -15, -15, 15, -15}},
      {"stack: a lone carrier stays, five modulators", 1, {0, 15, -15, 15, -15, 0}},
      {"additive: six carriers", 9, {15, -15, 15, -15, 15, -15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    FmValues plain, detuned;
    detuned.Detune = 1.0f;
    const FmSetup a = MakeSetup(c.Algorithm, plain), b = MakeSetup(c.Algorithm, detuned);
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(1200.0 * std::log2(b.OperatorRatio[i] / a.OperatorRatio[i]), c.Cents[i], 1e-3) << i;
  }
}

TEST(FmSource, FixedModeSetsHertzWhateverTheNote) {
  FmValues v;
  v.Carrier = 0.5f;  // 10000^0.5 = 100 Hz
  v.Modulator = 0.25f;  // 10 Hz
  const FmSetup s = MakeSetup(7, v, kFmRatioFixed);
  EXPECT_EQ(s.Fixed, 1);
  for (float dp : {0.001f, 0.02f, 0.3f}) {
    FmOperators ops;
    SetupFmOperators(ops, s, dp, 60.0f, 1.0f, kRate);
    for (int i = 0; i < 6; ++i) {
      // In fixed mode a carrier runs at 10000^0.5 = 100 Hz and a modulator at 10000^0.25 = 10 Hz,
      // times the table ratio. The increment is Hz / rate, so dp has no effect.
      const float hz = (IsCarrier(7, i) ? 100.0f : 10.0f) * kFmAlgorithms[7].Ratios[i];
      EXPECT_NEAR(ops.OperatorIncrement[i], hz / kRate, 1e-7f) << i;
    }
  }
  // A fresh voice starts its fixed operators at frac(note x 0.618034); ratio modes start at 0.
  for (int note : {0, 1, 60, 127}) {
    FmOperators fixed, ratio;
    StartFmNote(fixed, true, true, note);
    StartFmNote(ratio, true, false, note);
    // For note 60, 60 × 0.618034 = 37.08204, so every fixed operator starts at phase 0.08204.
    const double expected = note * 0.618034 - std::floor(note * 0.618034);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(fixed.OperatorPhase[i], expected, 1e-6) << note;
      EXPECT_EQ(ratio.OperatorPhase[i], 0.0f);
    }
  }
}

TEST(FmSource, NoteStartResetsAFreshVoiceAndRestartsEveryAttack) {
  FmVoice voice(MakeSetup(0, FmValues{}, kFmRatioHarmonic, 0.0f, true), 0.01f);
  voice.Render(2000);
  FmOperators before = voice.State;
  // Retriggering without a fresh start keeps phases and levels and moves only the stages back to
  // 0, the attack. The fresh start that follows zeroes phases, levels and feedback history.
  StartFmNote(voice.State, false, true, 64);  // retrigger: only the stages restart
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(voice.State.OperatorPhase[i], before.OperatorPhase[i]);
    EXPECT_EQ(voice.State.EnvelopeLevel[i], before.EnvelopeLevel[i]);
    EXPECT_EQ(voice.State.EnvelopeStage[i], 0);
  }
  StartFmNote(voice.State, true, false, 64);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(voice.State.OperatorPhase[i], 0.0f);
    EXPECT_EQ(voice.State.EnvelopeLevel[i], 0.0f);
  }
  EXPECT_EQ(voice.State.FeedbackHistory[0], 0.0f);
  EXPECT_EQ(voice.State.FeedbackHistory[1], 0.0f);
}

TEST(FmSource, OperatorsAboveTheLimitFallSilent) {
  FmValues v;
  v.Modulator = 1.0f;  // ratio 16 in Free mode
  v.Index = 1.0f;
  const FmSetup s = MakeSetup(0, v, kFmRatioFree);
  FmOperators low, high;
  // In algorithm 0 the modulators are operators 1, 3 and 5. At 440 Hz their increment is 16 × 440
  // / 48000 ≈ 0.147. At 4000 Hz it would be 1.33, so it is clamped to 0.45 and the amplitude is
  // set to 0.
  SetupFmOperators(low, s, 440.0f / kRate, 69.0f, 1.0f, kRate);  // 7040 Hz modulators: fine
  SetupFmOperators(high, s, 4000.0f / kRate, 107.0f, 1.0f, kRate);  // 64 kHz: muted
  for (int i = 1; i < 6; i += 2) {
    EXPECT_NEAR(low.OperatorIncrement[i], 16.0f * 440.0f / kRate, 1e-6f);
    EXPECT_GT(low.OperatorAmplitude[i], 0.0f);
    EXPECT_EQ(high.OperatorIncrement[i], 0.45f);
    EXPECT_EQ(high.OperatorAmplitude[i], 0.0f);
  }
  // The muted modulators leave the carriers as plain sines: the same as without any index.
  FmValues none = v;
  none.Index = 0.0f;
  none.Modulator = 0.0f;  // modulators in range, but silent
  // Both voices share dp and pitch. The second is set up with index 0 and modulator ratio 0.5, so
  // matching output shows that muting removes all modulation.
  FmVoice muted(s, 4000.0f / kRate, 107.0f), plain(MakeSetup(0, none, kFmRatioFree), 4000.0f / kRate, 107.0f);
  EXPECT_EQ(muted.Render(1000), plain.Render(1000));
}

// A double-precision reading of the routing: envelopes held at 1, given amplitudes and increments.
std::vector<double> ReferenceRender(int algorithm, const float* increments, const float* amplitudes, float feedback,
                                    int n) {
  const FmAlgorithm& r = kFmAlgorithms[algorithm];
  float phase[6] = {};
  double h0 = 0.0, h1 = 0.0;
  std::vector<double> out(n);
  for (int t = 0; t < n; ++t) {
    double value[6] = {}, sum = 0.0;
    for (int j = 5; j >= 0; --j) {
      double a = phase[j];
      for (int i = j + 1; i < 6; ++i)
        if ((r.Modulators[j] >> i) & 1) a += value[i];
      if (j == r.FeedbackOperator) a += (h0 + h1) * feedback * 0.5;
      const double y = std::sin(2.0 * std::numbers::pi * a);
      if (j == r.FeedbackOperator) {
        h1 = h0;
        h0 = y;
      }
      value[j] = y * amplitudes[j];
      if ((r.Carriers >> j) & 1) sum += value[j];
      phase[j] += increments[j];
      if (phase[j] >= 1.0f) phase[j] -= 1.0f;
    }
    out[t] = sum;
  }
  return out;
}

TEST(FmSource, EveryAlgorithmRoutesItsOperatorsAsItsTableSays) {
  uint32_t seed = 7u;
  for (int algorithm = 0; algorithm < kFmAlgorithmCount; ++algorithm) {
    SCOPED_TRACE(kFmAlgorithms[algorithm].Name);
    FmSetup s;
    // The setup is filled in by hand, not by SetupFmSource, so the increments and amplitudes below
    // stay exactly as drawn.
    s.Algorithm = algorithm;
    s.Feedback = 0.1f;  // gentle: strong feedback is chaotic and would magnify the table's rounding
    s.ModAttackStep = 1.0f;  // modulator envelopes at 1 from the first sample and held there
    s.ModSustain = 1.0f;
    s.ModDecayCoefficient = 1.0f;
    FmOperators ops;
    for (int j = 0; j < 6; ++j) {
      // The increments fall between 0.002 and 0.032 cycles per sample, and the amplitudes between
      // 0.2 and 1.0.
      ops.OperatorIncrement[j] = 0.002f + 0.03f * 0.5f * (NextNoise(seed) + 1.0f);
      ops.OperatorAmplitude[j] = 0.2f + 0.8f * 0.5f * (NextNoise(seed) + 1.0f);
    }
    const std::vector<double> expected =
        ReferenceRender(algorithm, ops.OperatorIncrement, ops.OperatorAmplitude, s.Feedback, 3000);
    double worst = 0.0;
    for (int t = 0; t < 3000; ++t)
      worst = std::fmax(worst, std::fabs(FmOperators::Tick(ops, s, GetDspTables().Sine, false) - expected[t]));
    // The 1e-3 margin covers the difference between the table sine and std::sin over 3000 samples
    // with gentle feedback.
    EXPECT_LT(worst, 1e-3);
  }
}

TEST(FmSource, UnmodulatedAlgorithmsAreSumsOfSinesAtTheCarrierRatios) {
  // With index 0 every modulator is silent: the spectrum holds only the carriers, each group of
  // carriers on one ratio at the sum of its levels.
  const size_t n = 8192;
  const int bin = 100;
  // dp = 100/8192 puts exactly 100 cycles into the window, so the fundamental lands on bin 100
  // with no leakage.
  const float dp = static_cast<float>(bin) / n;
  for (int algorithm = 0; algorithm < kFmAlgorithmCount; ++algorithm) {
    SCOPED_TRACE(kFmAlgorithms[algorithm].Name);
    FmValues v;
    v.Index = 0.0f;
    v.Carrier = 0.2f;  // ratio 1
    v.Mix = 0.4f;
    FmVoice voice(MakeSetup(algorithm, v), dp);
    const std::vector<double> m = test::MagnitudeSpectrum(voice.Render(n), n);
    std::vector<double> expected(m.size(), 0.0);
    // Each carrier's ratio times 100 is rounded to a bin, and carriers that land on the same bin
    // add their levels there.
    for (int i = 0; i < 6; ++i)
      if (IsCarrier(algorithm, i))
        expected[static_cast<size_t>(std::lround(bin * kFmAlgorithms[algorithm].Ratios[i]))] +=
            voice.Setup.OperatorLevel[i];
    for (size_t k = 1; k < m.size(); ++k) {
      if (expected[k] > 0.0) {
        EXPECT_NEAR(m[k], expected[k], 2e-3) << "bin " << k;
      } else {
        // Bins within two of an expected peak are left unchecked, since a ratio that misses a
        // whole bin spreads into its neighbours.
        const bool nearPeak = (k > 2 && expected[k - 1] + expected[k - 2] > 0.0) ||
                              (k + 2 < m.size() && expected[k + 1] + expected[k + 2] > 0.0);
        if (!nearPeak) {
          EXPECT_LT(m[k], 1e-4) << "bin " << k;
        }
      }
    }
  }
}

TEST(FmSource, EnvelopesAttackDecayAndRelease) {
  FmValues v;
  v.ModEnv = 0.0f;  // T = 20 ms, sustain 0
  FmVoice voice(MakeSetup(1, v, kFmRatioHarmonic, 0.0f, true), 0.005f);
  // 48 samples is 1 ms at 48 kHz.
  voice.Render(48);  // 1 ms: modulators reach the top
  for (int i = 1; i < 6; ++i) EXPECT_GT(voice.State.EnvelopeLevel[i], 0.99f);
  EXPECT_NEAR(voice.State.EnvelopeLevel[0], 0.5f, 0.03f);  // the carrier's own 2 ms attack, half way
  // 960 samples is 20 ms. Reaching 1e-3 at that point means a 60 dB fall over one decay time.
  voice.Render(960);  // one decay time: modulators 60 dB down toward sustain 0
  for (int i = 1; i < 6; ++i) EXPECT_NEAR(voice.State.EnvelopeLevel[i], 1e-3f, 1e-4f);
  voice.Render(4000);
  // StepEnvelope snaps any level below 1e-6 to exactly 0, so the decayed modulators read exactly
  // 0, not some tiny value.
  for (int i = 1; i < 6; ++i) EXPECT_EQ(voice.State.EnvelopeLevel[i], 0.0f);  // below 1e-6: exactly 0

  // Release: every envelope but a plain carrier's falls 60 dB in 0.3 s.
  FmValues held;
  held.ModEnv = 1.0f;  // sustain 0.4
  for (bool own : {false, true}) {
    FmVoice r(MakeSetup(0, held, kFmRatioHarmonic, 0.0f, own), 0.005f);
    r.Render(4800);
    const FmOperators before = r.State;
    // 14400 samples is 0.3 s of release. Every envelope that releases must end at 1e-3 of its
    // level before, within 20%.
    r.Render(14400, true);
    for (int i = 0; i < 6; ++i) {
      // With own set to false, carriers are held at level 1 and ignore the release entirely.
      if (IsCarrier(0, i) && !own) {
        EXPECT_EQ(r.State.EnvelopeLevel[i], 1.0f);
        EXPECT_EQ(r.State.EnvelopeStage[i], before.EnvelopeStage[i]);
      } else {
        EXPECT_EQ(r.State.EnvelopeStage[i], 2);
        EXPECT_NEAR(r.State.EnvelopeLevel[i], before.EnvelopeLevel[i] * 1e-3f, before.EnvelopeLevel[i] * 2e-4f);
      }
    }
  }
}

FmValues RandomValues(uint32_t& seed) {
  // Maps NextNoise's -1..1 onto 0..1.
  auto unit = [&] { return 0.5f * (NextNoise(seed) + 1.0f); };
  FmValues v;
  v.Carrier = unit();
  v.Modulator = unit();
  v.Index = unit();
  v.Harmonics = unit();
  // About three draws in ten give zero feedback, and the rest take a second draw.
  v.Feedback = unit() < 0.3f ? 0.0f : unit();
  v.Detune = unit();
  v.Mix = unit();
  v.ModEnv = unit();
  return v;
}

TEST(FmSource, FeedbackStaysBoundedWithEveryAlgorithm) {
  for (int algorithm = 0; algorithm < kFmAlgorithmCount; ++algorithm)
    for (float dp : {0.0005f, 0.01f, 0.2f}) {
      SCOPED_TRACE(testing::Message() << kFmAlgorithms[algorithm].Name << " " << dp);
      FmValues v;
      v.Feedback = 1.0f;
      v.Index = 1.0f;
      v.ModEnv = 1.0f;
      FmVoice voice(MakeSetup(algorithm, v, kFmRatioFree), dp);
      float bound = 0.0f;
      for (int i = 0; i < 6; ++i)
        if (IsCarrier(algorithm, i)) bound += voice.State.OperatorAmplitude[i];
      const std::vector<float> y = voice.Render(48000);
      EXPECT_TRUE(test::AllFiniteNormal(y));
      EXPECT_LE(test::Peak(y), bound + 1e-5);
      // The feedback history holds raw sine values, so it can never exceed 1 in size.
      EXPECT_LE(std::fabs(voice.State.FeedbackHistory[0]), 1.0f);
    }
}

// The engine's kernel (FmOperators::Tick on one lane, RenderFmVoices on four lanes and, where the
// processor has AVX2, eight) against the plain per-sample reference, bit for bit: every algorithm
// and ratio mode, random settings, one to seventeen voices (groups of eight, of four and partial
// ones), chunks of 1 to 16 samples and longer, a re-routing mid-note, releases, envelopes that
// settle exactly at their targets (a short modulator envelope) and restarts after silence.
TEST(FmSource, KernelMatchesThePlainReferenceAtEveryWidth) {
  const float* sine = GetDspTables().Sine;
  for (bool baseline : {true, false}) {
    SCOPED_TRACE(baseline ? "baseline lanes" : "widest lanes");
    ForceSourceLanesBaseline(baseline);
    uint32_t seed = 1234u;
    for (int trial = 0; trial < 34; ++trial) {
      SCOPED_TRACE(trial);
      // (trial × 5) % 17 takes every value from 0 to 16 within 17 trials, giving 1 to 17 voices.
      const int voices = 1 + (trial * 5) % 17;
      const int algorithm = trial % kFmAlgorithmCount;
      FmValues values = RandomValues(seed);
      if (trial % 4 == 1) values.ModEnv = 0.0f;  // decays to 0 that reach it exactly
      if (trial % 4 == 3) values.Index = 0.0f;   // silent modulators
      // trial % 3 selects each ratio mode, and trial % 2 switches the carriers' own envelopes on
      // and off.
      FmSetup setup = MakeSetup(algorithm, values, trial % 3, kFmVelocitySensitivity[trial % 4], trial % 2);
      if (trial % 4 == 1) {
        // Fast enough to fall silent within the run: operators whose output is exactly zero.
        setup.ModDecayCoefficient = setup.CarrierDecayCoefficient = 0.9f;
        setup.ReleaseCoefficient = 0.8f;
      }
      // advanced: moved on by AdvanceFmVoices alone, which must leave every state as rendering does.
      std::vector<FmOperators> rendered(voices), ticked, reference, advanced;
      std::vector<uint8_t> released(voices, 0);
      for (int v = 0; v < voices; ++v) {
        StartFmNote(rendered[v], true, setup.Fixed != 0, 40 + 7 * v);
        const float dp = 0.2f * std::pow(0.5f * (NextNoise(seed) + 1.0f), 2.0f);
        SetupFmOperators(rendered[v], setup, dp, 40.0f + 7.0f * v, 0.5f * (NextNoise(seed) + 1.0f), kRate);
      }
      ticked = reference = advanced = rendered;
      std::vector<std::vector<float>> out(voices, std::vector<float>(40));
      std::vector<float*> outs(voices);
      std::vector<FmOperators*> states(voices), advancedStates(voices);
      for (int v = 0; v < voices; ++v) {
        outs[v] = out[v].data();
        states[v] = &rendered[v];
        advancedStates[v] = &advanced[v];
      }
      for (int chunk = 0; chunk < 120; ++chunk) {
        // chunk % 9 == 7 gives 40 samples, and other chunks get 1 + (5·chunk) % 16, anywhere from
        // 1 to 16.
        const int n = chunk % 9 == 7 ? 40 : 1 + (chunk * 5) % 16;  // also longer than one chunk
        // The fast-decay trials keep their setup, so their voices still fall silent. Every other
        // voice carries its old increments into the new routing.
        if (chunk == 12 && trial % 4 != 1)
          setup = MakeSetup((algorithm + 3) % kFmAlgorithmCount, RandomValues(seed));  // rerouted
        // Odd voices are released from chunk 41, all voices from chunk 71, and none from chunk
        // 100.
        for (int v = 0; v < voices; ++v) released[v] = chunk > 40 && chunk < 100 && (v % 2 == 1 || chunk > 70);
        // Each of the four copies gets the same retrigger, so they stay comparable.
        if (chunk == 100) {
          // Sound again after the releases: a restart on every voice that kept its state.
          for (int v = 0; v < voices; ++v) {
            StartFmNote(rendered[v], false, setup.Fixed != 0, 50);
            StartFmNote(ticked[v], false, setup.Fixed != 0, 50);
            StartFmNote(reference[v], false, setup.Fixed != 0, 50);
            StartFmNote(advanced[v], false, setup.Fixed != 0, 50);
          }
        }
        RenderFmVoices(states.data(), released.data(), voices, setup, sine, outs.data(), n);
        AdvanceFmVoices(advancedStates.data(), released.data(), voices, setup, sine, n);
        for (int v = 0; v < voices; ++v)
          for (int i = 0; i < n; ++i) {
            const float expected = test::ReferenceFmTick(reference[v], setup, sine, released[v] != 0);
            // Bit patterns are compared, so a sign-of-zero or NaN payload difference counts as a
            // mismatch. ASSERT stops at the first mismatch it finds.
            ASSERT_EQ(std::bit_cast<uint32_t>(out[v][i]), std::bit_cast<uint32_t>(expected))
                << "voice " << v << " chunk " << chunk << " sample " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(FmOperators::Tick(ticked[v], setup, sine, released[v] != 0)),
                      std::bit_cast<uint32_t>(expected))
                << "Tick: voice " << v << " chunk " << chunk << " sample " << i;
          }
      }
      for (int v = 0; v < voices; ++v) {
        using Bytes = std::array<uint8_t, sizeof(FmOperators)>;
        // Comparing whole objects byte by byte checks every field of the state, not only the
        // output.
        EXPECT_EQ(std::bit_cast<Bytes>(rendered[v]), std::bit_cast<Bytes>(reference[v]));
        EXPECT_EQ(std::bit_cast<Bytes>(ticked[v]), std::bit_cast<Bytes>(reference[v]));
        EXPECT_EQ(std::bit_cast<Bytes>(advanced[v]), std::bit_cast<Bytes>(reference[v])) << "advanced voice " << v;
      }
    }
  }
  ForceSourceLanesBaseline(false);
  // The single-voice form agrees too.
  FmVoice a(MakeSetup(5, FmValues{}), 0.01f), b = a;
  std::vector<float> block(100);
  FmOperators::Render(a.State, a.Setup, sine, false, block.data(), 100);
  EXPECT_EQ(block, b.Render(100));
}

TEST(FmSource, ExtremeSettingsStayFiniteAndNormal) {
  uint32_t seed = 555u;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    std::array<float, kFmValueCount> values;
    // Every fifth trial sets all values to NaN. Other trials draw values in ±6, beyond 0..1.
    for (float& x : values) x = trial % 5 == 0 ? nan : 6.0f * NextNoise(seed);
    FmSetup s;
    // Algorithms from -20 to 19 and ratio modes from -1 to 3 must still produce an algorithm in
    // range.
    SetupFmSource(s, trial - 20, trial % 5 - 1, kFmVelocitySensitivity[trial % 4], trial % 2, values.data(), kRate);
    EXPECT_GE(s.Algorithm, 0);
    EXPECT_LT(s.Algorithm, kFmAlgorithmCount);
    // dp goes up to 0.45, and pitch falls between 0 and 128.
    const float dp = 0.45f * std::pow(0.5f * (NextNoise(seed) + 1.0f), 3.0f);
    FmVoice voice(s, dp, 128.0f * 0.5f * (NextNoise(seed) + 1.0f), 1.0f);
    const std::vector<float> y = voice.Render(20000);
    EXPECT_TRUE(test::AllFiniteNormal(y));
    EXPECT_TRUE(test::AllFiniteNormal(voice.Render(20000, true)));
  }
}

}  // namespace
}  // namespace corvanthe
