/*
 * Checks the per-sample ensemble, chorus and phaser against measured behaviour: exact pure delays
 * at depth 0, chorus pitch swing and its rate, three-phase sideband placement, fast-depth scaling,
 * colouring that fades to exact silence, darkening of a high tone, oscillator drift, and the
 * phaser's sweep rate, pass-through, stage switching, stereo width and feedback stability. RunUnit
 * and PhaserRun call Setup every kTick samples before processing, so each test drives the units at
 * that control cadence. The measurements come from the AudioMeasure helpers.
 */
#include "engine/effects/Ensemble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "tests/support/AudioMeasure.h"

namespace corvanthe {
namespace {

using test::AllFiniteNormal;
using test::MagnitudeSpectrum;
using test::Peak;
using test::Rms;
using test::ZeroCrossingPitch;

// Control interval in samples; each Setup call advances the units by one such tick, so at 48 kHz
// 1500 ticks are 0.5 s.
constexpr int kTick = 16;

struct Stereo {
  std::vector<float> L, R;
};

// Runs ensemble or chorus (set up every 16 samples) over a mono input.
template <class Unit>
Stereo RunUnit(Unit& unit, const EnsembleSettings& s, const std::vector<float>& in) {
  // The mono input feeds both sides, so L and R differ only through the unit.
  Stereo out{std::vector<float>(in.size()), std::vector<float>(in.size())};
  for (size_t i = 0; i < in.size(); ++i) {
    // True at i = 0 as well, so the unit is always set up before its first Process.
    if (i % kTick == 0) unit.Setup(s);
    unit.Process(in[i], in[i], out.L[i], out.R[i]);
  }
  return out;
}

// Amplitude 0.5, phase computed in double and only then cast to float.
std::vector<float> Sine(double hz, double sampleRate, size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = float(0.5 * std::sin(2.0 * std::numbers::pi * hz * double(i) / sampleRate));
  return x;
}

std::vector<float> Impulse(size_t n) {
  std::vector<float> x(n, 0.0f);
  x[0] = 1.0f;
  return x;
}

// delay is the expected impulse position in samples and gain the exact value expected there.
struct DryCase {
  bool chorus;
  float sampleRate;
  size_t delay;
  float gain;
};

class StillModulation : public ::testing::TestWithParam<DryCase> {};

// Depth 0 reads every ensemble tap at exactly 6 ms and the chorus at 8 ms: a pure delay.
TEST_P(StillModulation, DepthZeroIsAPureDelay) {
  const DryCase& c = GetParam();
  EnsembleSettings s;
  s.Depth = 0.0f;
  s.Rate = 0.9f;
  Stereo out;
  if (c.chorus) {
    auto unit = std::make_unique<Chorus>();
    unit->Prepare(c.sampleRate);
    // delay + 64 samples, so 64 samples after the peak are also checked to be exactly 0.
    out = RunUnit(*unit, s, Impulse(c.delay + 64));
  } else {
    auto unit = std::make_unique<Ensemble>();
    unit->Prepare(c.sampleRate);
    out = RunUnit(*unit, s, Impulse(c.delay + 64));
  }
  for (size_t i = 0; i < out.L.size(); ++i) {
    // Exact equality, so any spread of the impulse around the delay fails; 6 ms at 48 kHz is 288
    // samples, and 8 ms is 384.
    const float expected = i == c.delay ? c.gain : 0.0f;
    ASSERT_EQ(out.L[i], expected) << i;
    ASSERT_EQ(out.R[i], expected) << i;
  }
}

// 288 and 576 are 6 ms at 48 and 96 kHz; 384 and 768 are 8 ms.
INSTANTIATE_TEST_SUITE_P(Units, StillModulation,
                         ::testing::Values(DryCase{false, 48000.0f, 288, 1.5f},
                                           DryCase{false, 96000.0f, 576, 1.5f},
                                           DryCase{true, 48000.0f, 384, 1.0f},
                                           DryCase{true, 96000.0f, 768, 1.0f}),
                         [](const auto& info) {
                           return std::string(info.param.chorus ? "Chorus" : "Ensemble") +
                                  std::to_string(int(info.param.sampleRate));
                         });

// Pitch of a steady tone measured in short windows (from 20 ms on, once the delayed tone has
// arrived): the chorus LFO shows up as its swing.
std::vector<float> PitchTrack(const std::vector<float>& x, double sampleRate, size_t window) {
  std::vector<float> track;
  // Non-overlapping windows from 20 ms (sample 960 at 48 kHz); a tail shorter than a window is
  // dropped.
  for (size_t at = size_t(0.02 * sampleRate); at + window <= x.size(); at += window)
    track.push_back(float(ZeroCrossingPitch(std::span<const float>(x).subspan(at, window), sampleRate)));
  // Removing the mean centres the track on 0, so zero crossings of the track count the LFO's
  // swings.
  double mean = 0.0;
  for (float v : track) mean += v;
  mean /= double(track.size());
  for (float& v : track) v -= float(mean);
  return track;
}

class ChorusRate : public ::testing::TestWithParam<float> {};

// The chorus swings the pitch at 0.1 x 80^rate Hz, the two sides in opposite directions.
TEST_P(ChorusRate, PitchSwingsAtTheRate) {
  const float rate = GetParam();
  const double sr = 48000.0;
  // Rate 0.5 gives 0.1 x sqrt(80), about 0.894 Hz; rate 1 gives 8 Hz.
  const double hz = 0.1 * std::pow(80.0, double(rate));
  auto unit = std::make_unique<Chorus>();
  unit->Prepare(float(sr));
  EnsembleSettings s;
  s.Rate = rate;
  s.Depth = 0.5f;
  // 4.5 LFO periods of a 2 kHz tone; at 8 Hz that is 27000 samples.
  const Stereo out = RunUnit(*unit, s, Sine(2000.0, sr, size_t(4.5 * sr / hz)));
  // 32 pitch readings per LFO period; at 8 Hz a window is 6000 / 32 = 187 samples.
  const size_t window = size_t(sr / hz / 32.0);
  const std::vector<float> left = PitchTrack(out.L, sr, window);
  const std::vector<float> right = PitchTrack(out.R, sr, window);
  // The track is sampled once per window, so its rate is sr / window and its zero-crossing pitch
  // is the LFO rate, within 5%.
  EXPECT_NEAR(ZeroCrossingPitch(left, sr / double(window)), hz, 0.05 * hz);
  double correlation = 0.0;
  for (size_t i = 0; i < left.size(); ++i) correlation += double(left[i]) * right[i];
  // A negative sum means the two sides' pitch deviations mostly have opposite signs.
  EXPECT_LT(correlation, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, ChorusRate, ::testing::Values(0.5f, 0.8f, 1.0f));

// Takes the largest of the nearest bin and its two neighbours so a sideband between bins is still
// found; needs bin >= 1.
double BinMagnitude(const std::vector<double>& spectrum, double hz, double binHz) {
  const size_t bin = size_t(std::lround(hz / binHz));
  return std::max({spectrum[bin - 1], spectrum[bin], spectrum[bin + 1]});
}

// The ensemble's three taps per side are modulated 120 degrees apart, so their first and
// second order sidebands cancel and the slow LFO shows at three times its rate.
TEST(Ensemble, ThreePhaseSidebandsSitAtThreeTimesTheRate) {
  const double sr = 48000.0;
  // 2^17 samples give bins of about 0.366 Hz at 48 kHz.
  const size_t n = size_t(1) << 17;
  const double binHz = sr / double(n);
  // 2731 x 0.366 is about 1000.1 Hz, exactly on bin 2731.
  const double carrier = 2731.0 * binHz;  // on a bin, about 1000 Hz
  for (float rate : {0.875f, 1.0f}) {
    // Rate 1 gives 0.6 x 4 = 2.4 Hz, so the third-order sideband sits 7.2 Hz from the carrier;
    // rate 0.875 gives about 1.70 Hz.
    const double slow = 0.6 * std::exp2(4.0 * (rate - 0.5));
    auto unit = std::make_unique<Ensemble>();
    unit->Prepare(float(sr));
    EnsembleSettings s;
    s.Rate = rate;
    s.Depth = 0.3f;
    const Stereo out = RunUnit(*unit, s, Sine(carrier, sr, n));
    for (const std::vector<float>* side : {&out.L, &out.R}) {
      const std::vector<double> spectrum = MagnitudeSpectrum(*side, n);
      for (double sign : {-1.0, 1.0}) {
        const double third = BinMagnitude(spectrum, carrier + sign * 3.0 * slow, binHz);
        EXPECT_GT(third, 0.02) << rate;
        // The third-order sideband must exceed the first- and second-order ones twentyfold, on
        // both sides of the carrier.
        EXPECT_GT(third, 20.0 * BinMagnitude(spectrum, carrier + sign * slow, binHz)) << rate;
        EXPECT_GT(third, 20.0 * BinMagnitude(spectrum, carrier + sign * 2.0 * slow, binHz))
            << rate;
      }
    }
  }
}

TEST(Ensemble, FastDepthShrinksAboveTheMiddleRate) {
  auto unit = std::make_unique<Ensemble>();
  unit->Prepare(48000.0f);
  EnsembleSettings s;
  s.Depth = 1.0f;
  s.Rate = 0.5f;
  unit->Setup(s);
  const float middle = unit->DepthFast;
  // 0.00022 x 48000 = 10.56 samples at the middle rate; rate 1 quarters it to 2.64 and rate 0
  // keeps 10.56.
  EXPECT_FLOAT_EQ(middle, 0.00022f * 48000.0f);
  s.Rate = 1.0f;
  unit->Setup(s);
  EXPECT_FLOAT_EQ(unit->DepthFast, middle / 4.0f);
  s.Rate = 0.0f;
  unit->Setup(s);
  EXPECT_FLOAT_EQ(unit->DepthFast, middle);
  // Slow depth 0.0016 x 48000 = 76.8 samples, unchanged by rate.
  EXPECT_FLOAT_EQ(unit->DepthSlow, 0.0016f * 48000.0f);
}

class BucketBrigadeFade : public ::testing::TestWithParam<bool> {};

// The colouring hisses while on; switched off it fades (20 ms) to exactly 0 and the noise stops.
TEST_P(BucketBrigadeFade, SwitchingOffEndsInExactSilence) {
  const bool chorus = GetParam();
  EnsembleSettings s;
  s.Bbd = true;
  // 0.1 s of silence, so any output is the colouring's own noise.
  const std::vector<float> silence(4800, 0.0f);
  auto ensemble = std::make_unique<Ensemble>();
  auto chorusUnit = std::make_unique<Chorus>();
  ensemble->Prepare(48000.0f);
  chorusUnit->Prepare(48000.0f);
  const auto run = [&](const EnsembleSettings& settings) {
    return chorus ? RunUnit(*chorusUnit, settings, silence) : RunUnit(*ensemble, settings, silence);
  };
  Stereo on = run(s);
  // Measured over the second half only, past the delay, where the hiss must exceed 1e-7 RMS.
  EXPECT_GT(Rms(std::span<const float>(on.L).subspan(2400)), 1e-7);
  s.Bbd = false;
  // Two 0.1 s runs with colouring off, well past the 20 ms fade, before the amount must read
  // exactly 0.
  run(s);
  run(s);
  EXPECT_EQ(chorus ? chorusUnit->Bbd : ensemble->Bbd, 0.0f);
  Stereo off = run(s);
  // Peak exactly 0: the noise has stopped, not merely faded below some level.
  EXPECT_EQ(Peak(off.L), 0.0);
  EXPECT_EQ(Peak(off.R), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Units, BucketBrigadeFade, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Chorus" : "Ensemble");
});

TEST(Ensemble, ColouringDarkensAndSaturates) {
  EnsembleSettings s;
  s.Depth = 0.0f;
  // A 7 kHz tone for 0.2 s; level is measured over the last 0.1 s, after the 8 ms delay has
  // filled.
  const std::vector<float> tone = Sine(7000.0, 48000.0, 9600);
  double level[2];
  for (int bbd = 0; bbd < 2; ++bbd) {
    s.Bbd = bbd == 1;
    auto unit = std::make_unique<Chorus>();
    unit->Prepare(48000.0f);
    const Stereo out = RunUnit(*unit, s, tone);
    level[bbd] = Rms(std::span<const float>(out.L).subspan(4800));
  }
  // Colouring must cut the tone's RMS by at least 20%.
  EXPECT_LT(level[1], 0.8 * level[0]);
}

TEST(QuadratureOscillator, StaysOnTheUnitCircle) {
  QuadratureOscillator osc;
  for (int i = 0; i < 480000; ++i) {
    // The frequency is set again each tick; 480000 steps are 10 s at 48 kHz, over which the radius
    // must drift less than 1e-5.
    if (i % kTick == 0) osc.SetFrequency(7.3f, 48000.0f);
    osc.Step();
  }
  EXPECT_NEAR(osc.S * osc.S + osc.C * osc.C, 1.0f, 1e-5f);
  // Three-phase values sum to zero.
  EXPECT_NEAR(osc.ThreePhase(0) + osc.ThreePhase(1) + osc.ThreePhase(2), 0.0f, 1e-6f);
}

// ---- Phaser ----

struct PhaserRun {
  // Clock persists across Run calls, so the 16-sample Setup cadence carries on through consecutive
  // runs.
  std::unique_ptr<Phaser> Unit = std::make_unique<Phaser>();
  PhaserSettings Settings;
  size_t Clock = 0;
  explicit PhaserRun(float sampleRate) { Unit->Prepare(sampleRate); }
  Stereo Run(const std::vector<float>& in, float mix, float feedback) {
    Stereo out{std::vector<float>(in.size()), std::vector<float>(in.size())};
    for (size_t i = 0; i < in.size(); ++i) {
      // Settings changed between runs take effect at the next tick, not at once.
      if (Clock++ % kTick == 0) Unit->Setup(Settings);
      out.L[i] = Unit->Process(0, in[i], mix, feedback);
      out.R[i] = Unit->Process(1, in[i], mix, feedback);
    }
    return out;
  }
};

// The lag (within the range) at which a sequence best matches itself.
size_t BestLag(const std::vector<float>& x, size_t from, size_t to) {
  // Correlation is averaged over the overlap length; the strict > keeps the smallest lag on ties.
  double best = -1e300;
  size_t bestLag = from;
  for (size_t lag = from; lag <= to; ++lag) {
    double sum = 0.0;
    for (size_t i = 0; i + lag < x.size(); ++i) sum += double(x[i]) * x[i + lag];
    sum /= double(x.size() - lag);
    if (sum > best) best = sum, bestLag = lag;
  }
  return bestLag;
}

class PhaserRate : public ::testing::TestWithParam<float> {};

// A tone through the phaser rises and falls in level as the notches sweep: the level repeats
// at the sweep rate.
TEST_P(PhaserRate, LevelRepeatsAtTheSweepRate) {
  const float rate = GetParam();
  const float sr = 48000.0f;
  PhaserRun run(sr);
  run.Settings.Rate = rate;
  run.Settings.Depth = 0.7f;
  // A 500 Hz tone for four sweep periods, at full mix with feedback 0.3.
  const Stereo out = run.Run(Sine(500.0, sr, size_t(4.0f * sr / rate)), 1.0f, 0.3f);
  const size_t window = 480;  // 10 ms
  std::vector<float> level;
  for (size_t at = 0; at + window <= out.L.size(); at += window)
    level.push_back(float(Rms(std::span<const float>(out.L).subspan(at, window))));
  double mean = 0.0;
  for (float v : level) mean += v;
  // Mean removed so the correlation follows the level's swing rather than its average.
  for (float& v : level) v -= float(mean / double(level.size()));
  // Windows are 10 ms, so one sweep period is 100 / rate windows; rate 2 gives 50, searched from
  // 30 to 70.
  const double period = 100.0 / rate;  // in windows
  const size_t lag = BestLag(level, size_t(0.6 * period), size_t(1.4 * period));
  // Tolerance is 3% of the period plus one window for rounding.
  EXPECT_NEAR(double(lag), period, 0.03 * period + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, PhaserRate, ::testing::Values(0.5f, 2.0f, 8.0f));

TEST(Phaser, MixZeroPassesTheSignal) {
  PhaserRun run(48000.0f);
  uint32_t seed = 1;
  std::vector<float> in(4800);
  for (float& v : in) v = NextNoise(seed);
  const Stereo out = run.Run(in, 0.0f, 0.9f);
  // Exact equality even with feedback 0.9: at mix 0 the feedback path must not reach the output.
  EXPECT_EQ(out.L, in);
  EXPECT_EQ(out.R, in);
}

TEST(Phaser, StageCountChangeRestartsTheUpperStages) {
  PhaserRun run(48000.0f);
  run.Settings.EightStages = true;
  uint32_t seed = 4;
  std::vector<float> in(2400);
  for (float& v : in) v = NextNoise(seed);
  run.Run(in, 1.0f, 0.5f);
  // Every one of the eight stages of both channels has taken on state.
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 8; ++i) EXPECT_NE(run.Unit->State[ch][i], 0.0f);
  run.Settings.EightStages = false;
  // Set up directly so Stages reads 4 before the next Run.
  run.Unit->Setup(run.Settings);
  EXPECT_EQ(run.Unit->Stages, 4);
  run.Run(in, 1.0f, 0.5f);
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 4; i < 8; ++i) EXPECT_EQ(run.Unit->State[ch][i], 0.0f);
  run.Settings.EightStages = true;
  run.Unit->Setup(run.Settings);
  EXPECT_EQ(run.Unit->Stages, 8);
  // Going back to eight stages, the upper stages start again from rest.
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 4; i < 8; ++i) EXPECT_EQ(run.Unit->State[ch][i], 0.0f);
}

TEST(Phaser, WidthSetsTheStereoPhase) {
  PhaserRun run(48000.0f);
  run.Settings.Width = 0.0f;
  for (int i = 0; i < 500; ++i) {
    run.Unit->Setup(run.Settings);
    // At width 0 both sides share one coefficient on each of 500 ticks.
    ASSERT_EQ(run.Unit->CoefL, run.Unit->CoefR);
  }
  // At 180 degrees the right sweep is the left one half a cycle later.
  run.Settings.Width = 180.0f;
  run.Settings.Rate = 1.0f;
  std::vector<float> left, right;
  for (int i = 0; i < 3000; ++i) {
    run.Unit->Setup(run.Settings);
    left.push_back(run.Unit->CoefL);
    right.push_back(run.Unit->CoefR);
  }
  // 1500 ticks x 16 samples / 48000 Hz = 0.5 s, half a cycle at 1 Hz.
  const size_t half = 1500;  // 0.5 s of ticks at 1 Hz
  for (size_t i = 0; i + half < left.size(); i += 97) EXPECT_NEAR(right[i], left[i + half], 1e-3f);
}

struct FeedbackCase {
  float feedback;
  bool eight;
};

class PhaserFeedback : public ::testing::TestWithParam<FeedbackCase> {};

TEST_P(PhaserFeedback, ExtremeFeedbackStaysStable) {
  const FeedbackCase& c = GetParam();
  PhaserRun run(44100.0f);
  run.Settings.EightStages = c.eight;
  run.Settings.Rate = 8.0f;
  run.Settings.Depth = 1.0f;
  uint32_t seed = 8;
  // One second of noise, then two seconds of silence for the loop to decay.
  std::vector<float> in(size_t(3 * 44100), 0.0f);
  for (size_t i = 0; i < 44100; ++i) in[i] = NextNoise(seed);
  const Stereo out = run.Run(in, 1.0f, c.feedback);
  // Peak under 12 and every sample finite and normal while driven at full depth, the fastest rate
  // and feedback of magnitude 0.9.
  EXPECT_LT(Peak(out.L), 12.0);
  EXPECT_TRUE(AllFiniteNormal(out.L));
  EXPECT_TRUE(AllFiniteNormal(out.R));
  // The last second must have decayed below 1e-6.
  EXPECT_LT(Peak(std::span<const float>(out.L).subspan(2 * 44100)), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Loops, PhaserFeedback,
                         ::testing::Values(FeedbackCase{0.9f, false}, FeedbackCase{-0.9f, false},
                                           FeedbackCase{0.9f, true}, FeedbackCase{-0.9f, true}),
                         [](const auto& info) {
                           return std::string(info.param.feedback > 0.0f ? "Positive" : "Negative") +
                                  (info.param.eight ? "Eight" : "Four");
                         });

}  // namespace
}  // namespace corvanthe
