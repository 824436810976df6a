#include "engine/sources/PhaseDistortion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/dsp/Dsp.h"
#include "engine/sources/SourceLanes.h"
#include "tests/engine/sources/PdReference.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe {
namespace {

constexpr float kRate = 48000.0f;
const char* const kShapeNames[8] = {"Saw", "Square", "Pulse", "Double sine", "Saw pulse", "Reso 1", "Reso 2", "Reso 3"};

// A source whose amount holds still: no DCW envelope, no velocity, no smoothing left to do.
PdSourceValues SteadyValues(int shape, float amount, float resonance = 1.0f, float skew = 0.0f) {
  PdSourceValues v;
  v.Shape = static_cast<float>(shape);
  v.Shape2 = 0.0f;
  v.Amount = amount;
  v.Resonance = resonance;
  v.Skew = skew;
  v.Env = 0.0f;
  v.Velocity = 0.0f;
  return v;
}

struct PdVoice {
  PdSetup Setup;
  PhaseDistortion State;
  float Phase = 0.0f;

  explicit PdVoice(const PdSourceValues& values) {
    SetupPdSource(Setup, values, 0.0f, 0.0f, kRate);
    StartPdNote(State, Setup, true);
  }

  // The voice loop's calling pattern: Tick with the phase, then advance the phase.
  std::vector<float> Render(int n, float dp, bool gate = true, float velocity = 1.0f) {
    std::vector<float> out(n);
    for (int i = 0; i < n; ++i) {
      out[i] = PhaseDistortion::Tick(State, Setup, GetDspTables(), Phase, dp, gate, velocity);
      Phase += dp;
      if (Phase >= 1.0f) Phase -= 1.0f;
    }
    return out;
  }
};

TEST(PhaseDistortion, AmountZeroIsAPlainWaveOfEveryShape) {
  // The warp is the identity, and the sub-phases lead by the decimators' delay, so after the
  // filters fill the output is sin 2 pi p of the oscillator phase p, at full level.
  const float dp = 220.0f / kRate;
  for (int shape = 0; shape < 8; ++shape) {
    SCOPED_TRACE(kShapeNames[shape]);
    PdVoice voice(SteadyValues(shape, 0.0f, 8.0f, 0.6f));
    voice.Render(64, dp);
    double worst = 0.0;
    for (int i = 0; i < 2000; ++i) {
      const float p = voice.Phase;
      const float y = voice.Render(1, dp)[0];
      worst = std::fmax(worst, std::fabs(y - std::sin(2.0 * std::numbers::pi * p)));
    }
    EXPECT_LT(worst, 2e-3);
  }
}

TEST(PhaseDistortion, NormalisationKeepsZeroMeanAndTheRmsOfASine) {
  const float dp = 1.0f / 256.0f;  // 187.5 Hz, a whole number of cycles per window
  const float amounts[] = {0.0f, 0.3f, 0.6f, 0.9f, 1.0f};
  const float skews[] = {0.0f, 0.7f, -0.5f};
  for (int shape = 0; shape < 8; ++shape)
    for (float amount : amounts)
      for (float skew : skews) {
        const float resonance = shape >= kPdReso1 ? 6.5f : 1.0f;
        SCOPED_TRACE(testing::Message() << kShapeNames[shape] << " amount " << amount << " skew " << skew);
        PdVoice voice(SteadyValues(shape, amount, resonance, skew));
        voice.Render(256, dp);
        const std::vector<float> y = voice.Render(256 * 8, dp);
        EXPECT_NEAR(test::Rms(y), 0.70710678, 0.01);
        EXPECT_NEAR(test::Mean(y), 0.0, 0.005);
      }
}

TEST(PhaseDistortion, ShapeLimitsFollowThePhaseStep) {
  const struct {
    const char* What;
    int Shape;
    float Amount, Resonance, Skew, Dp;
    float ExpectAmount, ExpectResonance, ExpectSplit;
  } cases[] = {
      {"saw held back at a high note", kPdSaw, 1.0f, 1.0f, 0.0f, 0.05f, 0.75f, 1.0f, 0.5f},
      {"saw free at a low note", kPdSaw, 1.0f, 1.0f, 0.0f, 0.001f, 0.98f, 1.0f, 0.5f},
      {"pulse limit", kPdPulse, 1.0f, 1.0f, 0.0f, 0.05f, 0.9375f, 1.0f, 0.5f},
      {"saw pulse limit", kPdSawPulse, 1.0f, 1.0f, 0.0f, 0.05f, 1.0f - (std::sqrt(3.0f) - 1.0f) / 2.0f, 1.0f, 0.5f},
      {"double sine never limited", kPdDoubleSine, 1.0f, 1.0f, 0.0f, 0.3f, 1.0f, 1.0f, 0.5f},
      {"skew 1 moves the midpoint to 0.9", kPdReso1, 1.0f, 1.0f, 1.0f, 0.001f, 1.0f, 1.0f, 0.9f},
      {"skew -1 moves it to 0.1", kPdReso1, 1.0f, 1.0f, -1.0f, 0.001f, 1.0f, 1.0f, 0.1f},
      {"resonance limited at a high note", kPdReso1, 1.0f, 16.0f, 0.0f, 0.05f, 1.0f, 5.0f, 0.5f},
      {"resonance free at a low note", kPdReso1, 1.0f, 16.0f, 0.0f, 0.001f, 1.0f, 16.0f, 0.5f},
      {"out-of-range inputs clamped", kPdReso2, 7.0f, 0.0f, -9.0f, 0.001f, 1.0f, 1.0f, 0.1f},
      {"negative amount is 0", kPdSaw, -2.0f, 1.0f, 0.0f, 0.001f, 0.0f, 1.0f, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    PdShape p;
    SetupPdShape(p, c.Shape, c.Amount, c.Resonance, c.Skew, c.Dp);
    EXPECT_NEAR(p.Amount, c.ExpectAmount, 1e-5f);
    EXPECT_NEAR(p.Resonance, c.ExpectResonance, 1e-4f);
    EXPECT_NEAR(p.Split, c.ExpectSplit, 1e-6f);
    EXPECT_FLOAT_EQ(p.SplitGain, 0.5f / p.Split);
  }
}

TEST(PhaseDistortion, SetupReadsTheSourceValues) {
  PdSourceValues v;
  v.Shape = 6.7f;
  v.Shape2 = 0.0f;
  v.Velocity = 2.0f;
  PdSetup s;
  SetupPdSource(s, v, 0.0f, 0.0f, kRate);
  EXPECT_EQ(s.Shape, 6);
  EXPECT_EQ(s.Shape2, -1);  // "Off"
  EXPECT_FLOAT_EQ(s.VelocitySensitivity, 0.66f);
  EXPECT_FLOAT_EQ(s.AttackStep, 1.0f / (v.Attack * kRate));
  EXPECT_FLOAT_EQ(s.ReleaseCoefficient, EnvelopeCoefficient(v.AmpRelease, kRate));

  v.Shape = -3.0f;
  v.Shape2 = 3.0f;  // "Pulse"
  v.Amount = 0.7f;
  v.Resonance = 4.0f;
  SetupPdSource(s, v, 0.5f, 0.5f, kRate);  // the wheel on amount and resonance
  EXPECT_EQ(s.Shape, 0);
  EXPECT_EQ(s.Shape2, kPdPulse);
  EXPECT_FLOAT_EQ(s.Amount, 1.0f);
  EXPECT_FLOAT_EQ(s.Resonance, 16.0f);
  v.Shape2 = 42.0f;  // not a choice: "Off"
  SetupPdSource(s, v, 0.0f, 0.0f, kRate);
  EXPECT_EQ(s.Shape2, -1);
}

TEST(PhaseDistortion, SecondShapeAlternatesCycleByCycle) {
  // Alternating shapes repeat every two cycles: energy appears at half the fundamental.
  const size_t n = 8192;
  const float dp = 64.0f / n;  // bin 64
  const struct {
    const char* What;
    float Shape2;
    bool Alternates;
  } cases[] = {{"off", 0.0f, false}, {"same shape", 1.0f, false}, {"pulse", 3.0f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    PdSourceValues v = SteadyValues(kPdSaw, 0.8f);
    v.Shape2 = c.Shape2;
    PdVoice voice(v);
    voice.Render(512, dp);
    const std::vector<double> m = test::MagnitudeSpectrum(voice.Render(n, dp), n);
    const double sub = test::ToDb(m[32]) - test::ToDb(m[64]);
    if (c.Alternates) {
      EXPECT_GT(sub, -20.0);
    } else {
      EXPECT_LT(sub, -80.0);
    }
  }
  // A second shape equal to the first changes nothing at all.
  PdSourceValues one = SteadyValues(kPdSquare, 0.7f), same = one;
  same.Shape2 = 2.0f;
  PdVoice a(one), b(same);
  EXPECT_EQ(a.Render(3000, 0.013f), b.Render(3000, 0.013f));
}

TEST(PhaseDistortion, OversamplingKeepsAHighNoteFreeOfAliases) {
  // Sharp shapes near 5 kHz. Their harmonics above half the rate would fold back between the
  // harmonics; those that fold below 14 kHz come from above 34 kHz, where the half-band filters
  // stop them. Measured against the same shapes read once per sample without oversampling.
  const size_t n = 8192;
  const int bin = 853;  // about 4998 Hz
  const float dp = static_cast<float>(bin) / n;
  const float sampleRate = 48000.0f;
  auto aliasDb = [&](const std::vector<float>& y) {
    const std::vector<double> m = test::MagnitudeSpectrum(y, n);
    double harmonic = 0.0, alias = 0.0;
    for (size_t i = 1; i < m.size(); ++i) {
      const size_t nearest = (i + bin / 2) / bin * bin;
      const size_t distance = i > nearest ? i - nearest : nearest - i;
      if (distance <= 4) {
        harmonic += m[i] * m[i];
      } else if (i * sampleRate / n < 14000.0f) {
        alias += m[i] * m[i];
      }
    }
    return 10.0 * std::log10(alias / harmonic);
  };
  for (int shape : {kPdSaw, kPdSquare, kPdPulse, kPdSawPulse, kPdReso1, kPdReso3}) {
    SCOPED_TRACE(kShapeNames[shape]);
    PdVoice voice(SteadyValues(shape, 1.0f, 16.0f));
    voice.Render(512, dp);
    const std::vector<float> oversampled = voice.Render(n, dp);
    // The naive reading: the same limited shape evaluated at the sample phases only.
    PdShape p;
    SetupPdShape(p, shape, 1.0f, 16.0f, 0.0f, dp);
    std::vector<float> naive(n);
    float phase = 0.0f;
    for (size_t i = 0; i < n; ++i) {
      naive[i] = PdShape::Evaluate(GetDspTables().Sine, shape, phase, p);
      phase += dp;
      if (phase >= 1.0f) phase -= 1.0f;
    }
    const double oversampledDb = aliasDb(oversampled), naiveDb = aliasDb(naive);
    EXPECT_LT(oversampledDb, -60.0);
    EXPECT_LT(oversampledDb, naiveDb - 20.0);
  }
}

TEST(PhaseDistortion, DcwEnvelopeOpensTheAmountAndReleasesWithTheAmp) {
  PdSourceValues v = SteadyValues(kPdSaw, 0.0f);
  v.Env = 1.0f;
  v.Attack = 0.01f;
  v.Decay = 0.1f;
  v.Sustain = 0.25f;
  v.AmpRelease = 0.2f;
  PdVoice voice(v);
  voice.Render(490, 0.005f);  // the 10 ms attack, and a few samples of decay
  EXPECT_EQ(voice.State.EnvStage, 1);
  EXPECT_GT(voice.State.EnvLevel, 0.98f);
  voice.Render(4800, 0.005f);  // one decay time: 60 dB of the way to sustain
  EXPECT_NEAR(voice.State.EnvLevel, 0.25f, 1e-3f);
  voice.Render(9600, 0.005f, false);  // one release time: 60 dB down
  EXPECT_EQ(voice.State.EnvStage, 2);
  EXPECT_NEAR(voice.State.EnvLevel, 0.25e-3f, 0.01e-3f);
  // Retrigger: attack again from where the envelope is.
  StartPdNote(voice.State, voice.Setup, false);
  EXPECT_EQ(voice.State.EnvStage, 0);
  EXPECT_NEAR(voice.State.EnvLevel, 0.25e-3f, 0.01e-3f);
}

TEST(PhaseDistortion, FreshVoiceStartsCleanAndARetriggerKeepsItsState) {
  PdVoice voice(SteadyValues(kPdReso2, 0.5f, 3.0f, 0.2f));
  voice.Render(100, 0.01f);
  const float history = voice.State.SecondHistory[voice.State.SecondWriteIndex];
  StartPdNote(voice.State, voice.Setup, false);
  EXPECT_EQ(voice.State.SecondHistory[voice.State.SecondWriteIndex], history);
  EXPECT_NE(voice.State.LastSubPhase, -1.0f);
  StartPdNote(voice.State, voice.Setup, true);
  EXPECT_EQ(voice.State.EnvLevel, 0.0f);
  EXPECT_EQ(voice.State.AmountSmoothed, voice.Setup.Amount);
  EXPECT_EQ(voice.State.ResonanceSmoothed, voice.Setup.Resonance);
  EXPECT_EQ(voice.State.SkewSmoothed, voice.Setup.Skew);
  EXPECT_EQ(voice.State.LastSubPhase, -1.0f);
  EXPECT_EQ(voice.State.SecondShapeActive, 0);
  for (float h : voice.State.SecondHistory) EXPECT_EQ(h, 0.0f);
  for (float h : voice.State.FirstStage.History) EXPECT_EQ(h, 0.0f);
}

// Random but valid settings for the comparisons and the long runs below.
PdSourceValues RandomValues(uint32_t& seed) {
  auto unit = [&] { return 0.5f * (NextNoise(seed) + 1.0f); };
  PdSourceValues v;
  v.Shape = std::floor(8.0f * unit());
  v.Shape2 = std::floor(9.0f * unit());
  v.Amount = unit();
  v.Resonance = 1.0f + 15.0f * unit();
  v.Skew = NextNoise(seed);
  v.Env = NextNoise(seed);
  v.Attack = 0.0005f + 0.05f * unit();
  v.Decay = 0.005f + 0.3f * unit();
  v.Sustain = unit();
  v.ResEnv = NextNoise(seed);
  v.Velocity = std::floor(4.0f * unit());
  v.AmpRelease = 0.005f + 0.3f * unit();
  return v;
}

// The engine's kernel (PhaseDistortion::Tick on one lane, RenderPdVoices on four lanes and, where
// the processor has them, eight (AVX2) and sixteen (AVX-512)) against the plain per-sample
// reference, bit for bit: random
// settings of every shape with and without a second shape, one to seventeen voices (groups of
// eight, of four and partial ones), chunks of 1 to 16 samples and longer, set-ups changed
// mid-note at 44.1, 48 and 96 kHz, releases, envelopes and smoothing that settle (steady
// stretches) and restarts after silence.
TEST(PhaseDistortion, KernelMatchesThePlainReferenceAtEveryWidth) {
  const DspTables& tables = GetDspTables();
  const float rates[3] = {44100.0f, 48000.0f, 96000.0f};
  for (int form = 0; form < 3; ++form) {
    const char* const names[3] = {"baseline lanes", "AVX2 lanes", "widest lanes"};
    SCOPED_TRACE(names[form]);
    ForceSourceLanesBaseline(form == 0);
    AllowSourceLanesAvx512(form == 2);
    uint32_t seed = 99u;
    for (int trial = 0; trial < 26; ++trial) {
      SCOPED_TRACE(trial);
      const int voices = 1 + (trial * 5) % 17;  // partial groups too
      const float rate = rates[trial % 3];
      auto values = [&] {
        PdSourceValues v = RandomValues(seed);
        if (trial % 3 == 1) {
          // Settles within the run: a short decay to its sustain, no resonance envelope.
          v.Decay = 0.005f;
          v.Attack = 0.0005f;
          v.ResEnv = 0.0f;
        }
        return v;
      };
      PdSetup setup;
      SetupPdSource(setup, values(), 0.0f, 0.0f, rate);
      std::vector<PhaseDistortion> rendered(voices), ticked, reference;
      std::vector<float> phases(voices), tickPhases, referencePhases, dps(voices), velocities(voices);
      std::vector<uint8_t> gates(voices);
      for (int v = 0; v < voices; ++v) {
        StartPdNote(rendered[v], setup, true);
        phases[v] = 0.5f * (NextNoise(seed) + 1.0f) * 0.999f;
        dps[v] = 0.45f * std::pow(0.5f * (NextNoise(seed) + 1.0f), 3.0f);
        velocities[v] = 0.5f * (NextNoise(seed) + 1.0f);
      }
      ticked = reference = rendered;
      tickPhases = referencePhases = phases;
      std::vector<std::vector<float>> out(voices, std::vector<float>(40));
      std::vector<float*> outs(voices), phasePointers(voices);
      std::vector<PhaseDistortion*> states(voices);
      for (int v = 0; v < voices; ++v) {
        outs[v] = out[v].data();
        phasePointers[v] = &phases[v];
        states[v] = &rendered[v];
      }
      for (int chunk = 0; chunk < 90; ++chunk) {
        const int n = chunk % 11 == 5 ? 40 : 1 + (chunk * 7) % 16;
        if (chunk % 30 == 10) SetupPdSource(setup, values(), 0.0f, 0.0f, rate);  // re-routed mid-note
        for (int v = 0; v < voices; ++v) gates[v] = (chunk < 50 || chunk >= 75 || v % 2 == 0) ? 1 : 0;
        if (chunk == 75) {
          // Sound again after the releases: a restart on every voice that kept its state.
          for (int v = 0; v < voices; ++v) {
            StartPdNote(rendered[v], setup, false);
            StartPdNote(ticked[v], setup, false);
            StartPdNote(reference[v], setup, false);
          }
        }
        RenderPdVoices(states.data(), phasePointers.data(), dps.data(), gates.data(), velocities.data(), voices, setup,
                       tables, outs.data(), n);
        for (int v = 0; v < voices; ++v)
          for (int i = 0; i < n; ++i) {
            const float expected = test::ReferencePdTick(reference[v], setup, tables, referencePhases[v], dps[v],
                                                         gates[v] != 0, velocities[v]);
            const float y = PhaseDistortion::Tick(ticked[v], setup, tables, tickPhases[v], dps[v], gates[v] != 0,
                                                  velocities[v]);
            for (float* phase : {&referencePhases[v], &tickPhases[v]}) {
              *phase += dps[v];
              if (*phase >= 1.0f) *phase -= 1.0f;
            }
            ASSERT_EQ(std::bit_cast<uint32_t>(out[v][i]), std::bit_cast<uint32_t>(expected))
                << "voice " << v << " chunk " << chunk << " sample " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(y), std::bit_cast<uint32_t>(expected))
                << "Tick: voice " << v << " chunk " << chunk << " sample " << i;
          }
        for (int v = 0; v < voices; ++v) ASSERT_EQ(phases[v], referencePhases[v]);
      }
      for (int v = 0; v < voices; ++v) {
        EXPECT_EQ(rendered[v].EnvLevel, reference[v].EnvLevel);
        EXPECT_EQ(rendered[v].EnvStage, reference[v].EnvStage);
        EXPECT_EQ(rendered[v].AmountSmoothed, reference[v].AmountSmoothed);
        EXPECT_EQ(rendered[v].SecondShapeActive, reference[v].SecondShapeActive);
      }
    }
  }
  ForceSourceLanesBaseline(false);
  AllowSourceLanesAvx512(true);
}

// The one-value forms of the shape helpers (the shape statistics are built with them) against the
// plain reference: every shape over amounts, resonances, skews and steps.
TEST(PhaseDistortion, ShapeHelpersMatchThePlainReference) {
  const float* sine = GetDspTables().Sine;
  uint32_t seed = 5u;
  for (int shape = -1; shape <= 8; ++shape)
    for (int trial = 0; trial < 200; ++trial) {
      const float amount = 1.2f * (0.5f * (NextNoise(seed) + 1.0f)) - 0.1f;
      const float resonance = 18.0f * 0.5f * (NextNoise(seed) + 1.0f);
      const float skew = 1.2f * NextNoise(seed);
      const float dp = 0.3f * std::pow(0.5f * (NextNoise(seed) + 1.0f), 3.0f);
      PdShape p, q;
      SetupPdShape(p, shape, amount, resonance, skew, dp);
      test::pd_reference::SetupShape<true>(q, shape, amount, resonance, skew, dp);
      ASSERT_EQ(std::memcmp(&p, &q, sizeof p), 0) << shape << " " << trial;
      const float x = 0.5f * (NextNoise(seed) + 1.0f);
      ASSERT_EQ(std::bit_cast<uint32_t>(PdShape::Evaluate(sine, shape, x, p)),
                std::bit_cast<uint32_t>(test::pd_reference::EvaluateShape(sine, shape, x, q)));
      float mean, gain, referenceMean, referenceGain;
      PdNormalisation(shape, p, mean, gain);
      test::pd_reference::Normalise(std::clamp(shape, 0, 7), q, referenceMean, referenceGain);
      ASSERT_EQ(std::bit_cast<uint32_t>(mean), std::bit_cast<uint32_t>(referenceMean));
      ASSERT_EQ(std::bit_cast<uint32_t>(gain), std::bit_cast<uint32_t>(referenceGain));
      PdShape r = p, t = p;
      r.Amount = t.Amount = amount;
      PdShape::Precompute(r);
      test::pd_reference::PrecomputeFields<true>(t, 0);
      ASSERT_EQ(std::memcmp(&r, &t, sizeof r), 0);
    }
}

TEST(PhaseDistortion, LongRunsWithExtremeSettingsStayFiniteAndNormal) {
  const DspTables& tables = GetDspTables();
  uint32_t seed = 4242u;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    PdSourceValues v = RandomValues(seed);
    // Well outside the parameter ranges as well.
    v.Amount = 4.0f * NextNoise(seed);
    v.Resonance = 40.0f * NextNoise(seed);
    v.Skew = 3.0f * NextNoise(seed);
    v.Env = 3.0f * NextNoise(seed);
    v.ResEnv = 3.0f * NextNoise(seed);
    v.Shape = 12.0f * NextNoise(seed);
    v.Shape2 = 12.0f * NextNoise(seed);
    PdVoice voice(v);
    const float dp = trial % 3 == 0 ? 0.45f : 0.45f * std::pow(0.5f * (NextNoise(seed) + 1.0f), 4.0f);
    const std::vector<float> playing = voice.Render(24000, dp, true, 1.0f);
    EXPECT_TRUE(test::AllFiniteNormal(playing));
    EXPECT_LT(test::Peak(playing), 0.70710677 / 0.1 * 2.0);
    const std::vector<float> released = voice.Render(96000, dp, false, 1.0f);
    EXPECT_TRUE(test::AllFiniteNormal(released));
    EXPECT_TRUE(voice.State.EnvLevel == 0.0f || std::isnormal(voice.State.EnvLevel));
  }
  // A hand-made set-up with shapes out of range reads within the tables.
  PdSetup wild;
  wild.Shape = 99;
  wild.Shape2 = 42;
  PhaseDistortion state;
  StartPdNote(state, wild, true);
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(std::isfinite(PhaseDistortion::Tick(state, wild, tables, 0.01f * i, 0.01f, true, 1.0f)));
}

}  // namespace
}  // namespace corvanthe
