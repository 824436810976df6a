/*
 * Tests the delay and the slicer by driving them sample by sample and measuring what comes out.
 * Delay tests feed an impulse or a noise burst through RunDelay and check echo times, stereo
 * routing, bounds under full feedback, the bucket-brigade fade and the time glide. Slicer tests
 * pull gains one at a time through NextGain and compare them with pattern levels at chosen points
 * in each step. Every Delay needs Prepare before Setup, and every Slicer needs Prepare before
 * Setup, LockToHost or Restart; MakeDelay and MakeSlicer keep that order.
 */
#include "engine/effects/SlicerDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/dsp/NoteValues.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/CaseNames.h"

namespace corvanthe {
namespace {

using test::AllFiniteNormal;
using test::Peak;
using test::Rms;

// A delay prepared at the rate with the settings already in force (no 80 ms glide at start).
Delay MakeDelay(float sampleRate, const DelaySettings& s, double tempo) {
  // Prepare and Setup run twice in this order. The tests depend on the delay starting at its set
  // time, with no glide in progress: TimeChangeGlides reads Time one sample after a change and
  // expects it within 10 samples of the old 480.
  Delay d;
  d.Prepare(sampleRate);
  d.Setup(s, tempo);
  d.Prepare(sampleRate);
  d.Setup(s, tempo);
  return d;
}

// Settings for one clean echo per impulse: free time (so Time, not Note, sets the length), no
// feedback or ping-pong, and the cut filters at the edges of the audio band. Time keeps its
// default unless the caller sets it.
DelaySettings OpenDelay() {
  DelaySettings s;
  s.Sync = false;
  s.Feedback = 0.0f;
  s.PingPong = false;
  s.LoCut = 20.0f;
  s.HiCut = 20000.0f;
  return s;
}

struct Stereo {
  std::vector<float> L, R;
};

// Runs the delay over an input of n samples given per channel by a function of the index.
template <class Input>
Stereo RunDelay(Delay& d, size_t n, Input input) {
  // Both outputs are sized up front and written by index, so a caller can look up a sample by its
  // time in samples. The input functor fills both channels for index i.
  Stereo out{std::vector<float>(n), std::vector<float>(n)};
  for (size_t i = 0; i < n; ++i) {
    float inL, inR;
    input(i, inL, inR);
    d.Process(inL, inR, out.L[i], out.R[i]);
  }
  return out;
}

// Strict > keeps the earliest sample when magnitudes tie. On an empty vector the loop never runs
// and 0 is returned.
size_t ArgMax(const std::vector<float>& x) {
  size_t best = 0;
  for (size_t i = 1; i < x.size(); ++i)
    if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
  return best;
}

struct EchoCase {
  const char* what;
  float sampleRate;
  bool sync;
  float time;
  int note;
  double tempo;
  double expectedSamples;
};

class DelayEcho : public ::testing::TestWithParam<EchoCase> {};

// The echo of an impulse arrives after the set time times the rate (or the synced note length),
// held between 2 samples and 2.5 s less 4 samples.
TEST_P(DelayEcho, ImpulseReturnsAfterTheDelayTime) {
  const EchoCase& c = GetParam();
  DelaySettings s = OpenDelay();
  s.Sync = c.sync;
  s.Time = c.time;
  s.Note = c.note;
  Delay d = MakeDelay(c.sampleRate, s, c.tempo);
  // 64 samples past the expected echo, so the echo lies inside the run even with the 1-sample
  // tolerance.
  const size_t n = size_t(c.expectedSamples) + 64;
  Stereo out = RunDelay(d, n, [](size_t i, float& l, float& r) { l = r = i == 0 ? 1.0f : 0.0f; });
  EXPECT_NEAR(double(ArgMax(out.L)), c.expectedSamples, 1.0) << c.what;
  EXPECT_NEAR(double(ArgMax(out.R)), c.expectedSamples, 1.0) << c.what;
  EXPECT_GT(Peak(out.L), 0.5) << c.what;
  // TimeTarget is the clamped time in samples. For the 1/2-note case at 30 BPM, 2 beats of 2 s
  // each give 4 s, or 192000 samples at 48 kHz, which is held to 2.5 × 48000 − 4 = 119996.
  EXPECT_NEAR(d.TimeTarget, std::clamp(c.expectedSamples, 2.0, 2.5 * c.sampleRate - 4.0), 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Times, DelayEcho,
    ::testing::Values(
        // The shortest time is t x rate samples (48 at 48 kHz), not a fixed two samples.
        EchoCase{"1 ms free", 48000.0f, false, 0.001f, 0, 120.0, 48.0},
        EchoCase{"free 0.25 s", 48000.0f, false, 0.25f, 0, 120.0, 12000.0},
        EchoCase{"free 1 s at 44.1k", 44100.0f, false, 1.0f, 0, 120.0, 44100.0},
        EchoCase{"1/8 at 120 BPM", 48000.0f, true, 0.0f, 5, 120.0, 12000.0},
        EchoCase{"1/8 D at 138 BPM", 96000.0f, true, 0.0f, 7, 138.0, 0.75 * 60.0 / 138.0 * 96000.0},
        EchoCase{"1/16 T at 200 BPM", 48000.0f, true, 0.0f, 1, 200.0, 60.0 / 200.0 / 6.0 * 48000.0},
        EchoCase{"1/2 at 30 BPM is held", 48000.0f, true, 0.0f, 11, 30.0, 2.5 * 48000.0 - 4.0}),
    test::NameFromWhat());

// Out-of-range note indices clamp to the ends of the list: −3 gives the 1/32 length (0.125 beat),
// and 99 gives the 1/2 length (2 beats).
TEST(Delay, NoteValuesAreBeatLengths) {
  EXPECT_DOUBLE_EQ(NoteValueBeats(0), 0.125);
  EXPECT_DOUBLE_EQ(NoteValueBeats(3), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(NoteValueBeats(8), 1.0);
  EXPECT_DOUBLE_EQ(NoteValueBeats(11), 2.0);
  EXPECT_DOUBLE_EQ(NoteValueBeats(-3), 0.125);
  EXPECT_DOUBLE_EQ(NoteValueBeats(99), 2.0);
}

// Echo energy of one channel in a window around k x the delay.
double EchoEnergy(const std::vector<float>& x, size_t delay, int k) {
  // The window is 64 samples centred on k × delay. It needs k ≥ 1 and delay ≥ 32 so that it starts
  // at or after sample 0. The callers render 4 × delay + 64 samples, so k = 4 still ends inside
  // the buffer.
  const size_t at = delay * size_t(k);
  return Rms(std::span<const float>(x).subspan(at - 32, 64));
}

TEST(Delay, PingPongAlternatesLeftThenRight) {
  DelaySettings s = OpenDelay();
  s.PingPong = true;
  s.Feedback = 0.8f;
  s.Time = 0.05f;
  // 0.05 s at 48 kHz.
  const size_t delay = 2400;
  Delay d = MakeDelay(48000.0f, s, 120.0);
  // Input only on the right: the first echo is the mono sum on the left.
  Stereo out = RunDelay(d, 4 * delay + 64, [](size_t i, float& l, float& r) {
    l = 0.0f;
    r = i == 0 ? 1.0f : 0.0f;
  });
  for (int k = 1; k <= 4; ++k) {
    // Odd echoes land on the left and even echoes on the right. The silent side of each echo must
    // be at least 60 dB below the loud side.
    const bool left = k % 2 == 1;
    const double loud = EchoEnergy(left ? out.L : out.R, delay, k);
    const double quiet = EchoEnergy(left ? out.R : out.L, delay, k);
    EXPECT_GT(loud, 1e-3) << "echo " << k;
    EXPECT_LT(quiet, loud * 1e-3) << "echo " << k;
  }
}

TEST(Delay, StereoKeepsEachSideOnItsOwn) {
  DelaySettings s = OpenDelay();
  s.Feedback = 0.8f;
  s.Time = 0.05f;
  Delay d = MakeDelay(48000.0f, s, 120.0);
  // Without ping-pong, a right-only impulse must stay on the right through four feedback passes,
  // with the left side effectively silent.
  Stereo out = RunDelay(d, 4 * 2400 + 64, [](size_t i, float& l, float& r) {
    l = 0.0f;
    r = i == 0 ? 1.0f : 0.0f;
  });
  for (int k = 1; k <= 4; ++k) {
    EXPECT_GT(EchoEnergy(out.R, 2400, k), 1e-3);
    EXPECT_LT(EchoEnergy(out.L, 2400, k), 1e-9);
  }
}

struct FeedbackCase {
  bool pingPong;
  bool bbd;
  float sampleRate;
};

class DelayFeedback : public ::testing::TestWithParam<FeedbackCase> {};

// Full feedback with a loud input for a minute: the soft limit keeps the loop bounded (the
// filters in the loop still let it fade slowly).
TEST_P(DelayFeedback, FullFeedbackStaysBoundedForAMinute) {
  const FeedbackCase& c = GetParam();
  DelaySettings s = OpenDelay();
  s.Feedback = 1.0f;
  s.PingPong = c.pingPong;
  s.Bbd = c.bbd;
  s.Time = 0.013f;
  s.HiCut = 20000.0f;
  Delay d = MakeDelay(c.sampleRate, s, 120.0);
  uint32_t noise = 99;
  // One minute in total: a loud burst for the first second, then silence, so the loop runs on its
  // own feedback for 59 s.
  const size_t total = size_t(60.0f * c.sampleRate);
  const size_t burst = size_t(c.sampleRate);
  double peak = 0.0;
  bool clean = true;
  std::vector<float> block(4096 * 2);
  // Output is written interleaved as L,R pairs into a block of 4096 frames, and the block is
  // scanned before it is reused.
  for (size_t i = 0; i < total; i += 4096) {
    // The last block is shorter when total is not a multiple of 4096.
    const size_t n = std::min<size_t>(4096, total - i);
    for (size_t j = 0; j < n; ++j) {
      // Noise at three times full scale. The right input is the negated left input, so the mono
      // sum is zero and the sides differ.
      const float in = i + j < burst ? 3.0f * NextNoise(noise) : 0.0f;
      d.Process(in, -in, block[2 * j], block[2 * j + 1]);
    }
    // The span covers only the 2n values written in this pass, so a short last block does not
    // re-measure stale samples from the previous pass.
    std::span<const float> done(block.data(), 2 * n);
    peak = std::max(peak, Peak(done));
    clean = clean && AllFiniteNormal(done);
  }
  EXPECT_TRUE(clean);
  EXPECT_LT(peak, 5.0);
  EXPECT_LE(std::fabs(d.FeedbackValue[0]), 1.0f);
  EXPECT_LE(std::fabs(d.FeedbackValue[1]), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Modes, DelayFeedback,
                         ::testing::Values(FeedbackCase{false, false, 48000.0f},
                                           FeedbackCase{true, true, 44100.0f}),
                         [](const auto& info) {
                           // The name follows pingPong alone, because the only ping-pong case is
                           // also the one with bucket-brigade colouring.
                           return std::string(info.param.pingPong ? "PingPongColoured" : "Stereo");
                         });

TEST(Delay, BucketBrigadeFadesOutToExactSilence) {
  DelaySettings s = OpenDelay();
  s.Bbd = true;
  Delay d = MakeDelay(48000.0f, s, 120.0);
  const auto silence = [](size_t, float& l, float& r) { l = r = 0.0f; };
  Stereo hiss = RunDelay(d, 4800, silence);
  // With silent input, any output comes from the colouring's own noise, so it must be above 1e-6.
  EXPECT_GT(Rms(hiss.L), 1e-6);  // the colouring's noise
  s.Bbd = false;
  d.Setup(s, 120.0);
  // 0.8 s is ten 80 ms time constants, and e^−10 ≈ 4.5e-5 is below 1e-4. By then the test expects
  // Bbd to be exactly 0 and the output to fall to silence.
  RunDelay(d, size_t(0.8 * 48000), silence);  // 80 ms glide down to 1e-4
  EXPECT_EQ(d.Bbd, 0.0f);
  Stereo after = RunDelay(d, 4800, silence);
  EXPECT_LT(Peak(after.L), 1e-15);
  EXPECT_TRUE(AllFiniteNormal(after.L));
}

TEST(Delay, TimeChangeGlides) {
  DelaySettings s = OpenDelay();
  s.Time = 0.01f;
  Delay d = MakeDelay(48000.0f, s, 120.0);
  s.Time = 0.02f;
  d.Setup(s, 120.0);
  float l, r;
  d.Process(0.0f, 0.0f, l, r);
  // 0.01 s is 480 samples and 0.02 s is 960 samples. After one sample the glide has moved only a
  // small part of the 480-sample jump.
  EXPECT_GT(d.Time, 480.0f);
  EXPECT_LT(d.Time, 490.0f);
  for (int i = 0; i < 3840; ++i) d.Process(0.0f, 0.0f, l, r);  // 80 ms: 1 - 1/e of the way
  // One time constant of 80 ms (3840 samples) covers 1 − 1/e ≈ 0.632 of the way: 480 + 480 × 0.632
  // ≈ 783 samples. The 3-sample tolerance absorbs the first extra step.
  EXPECT_NEAR(d.Time, 480.0f + 480.0f * (1.0f - std::exp(-1.0f)), 3.0f);
}

// ---- Slicer ----

Slicer MakeSlicer(const float* levels, int rate, float depth, float gate, double tempo,
                  int length, float sampleRate = 48000.0f) {
  Slicer s;
  s.Prepare(sampleRate);
  s.Setup(true, levels, rate, depth, gate, tempo, length);
  return s;
}

// Each call to NextGain advances the slicer by one sample, so g[i] is the gain at sample i.
std::vector<float> Gains(Slicer& s, size_t n) {
  std::vector<float> g(n);
  for (float& v : g) v = s.NextGain();
  return g;
}

struct PatternCase {
  const char* what;
  int pattern;
  int rate;
  double tempo;
  double beats;
  int length;
  float depth;
  float gate;
};

class SlicerPattern : public ::testing::TestWithParam<PatternCase> {};

// Locked to a host position, the gain in the settled part of every step is the step's level
// (scaled by depth), and 0-level while the gate is closed.
TEST_P(SlicerPattern, GainFollowsTheStepsFromTheHostBeat) {
  const PatternCase& c = GetParam();
  const float* levels = kSlicerPatterns[c.pattern];
  Slicer s = MakeSlicer(levels, c.rate, c.depth, c.gate, c.tempo, c.length);
  s.LockToHost(c.beats);
  const double stepsPerBeat = kSlicerDivisions[c.rate];
  // fmod keeps the sign of its first argument, so a negative host beat is wrapped up into
  // 0..length. For example, −1.5 beats at 3 steps per beat in 16 steps gives fmod(−4.5, 16) =
  // −4.5, which becomes 11.5.
  double start = std::fmod(c.beats * stepsPerBeat, double(c.length));
  if (start < 0.0) start += c.length;
  EXPECT_NEAR(s.Position, start, 1e-9);

  // Samples per step at 48 kHz, because kSlicerDivisions holds steps per beat.
  const double stepSamples = 48000.0 * 60.0 / c.tempo / stepsPerBeat;
  const size_t n = size_t(stepSamples * 40);
  std::vector<float> g = Gains(s, n);
  int checked = 0;
  for (size_t k = 1; k < 40; ++k) {
    // Sample points inside step k of the run, given as a fraction of the step.
    for (double frac : {0.45 * c.gate, 0.5 * (1.0 + c.gate)}) {
      const double pos = std::floor(start) + double(k) + frac;  // position in steps
      // Sample offsets count from the fractional start position, so step k begins k − frac(start)
      // steps into the run.
      const size_t at = size_t((pos - start) * stepSamples);
      // Points at 0.9 of a step or later are skipped, since the gain may already be moving towards
      // the next step there.
      if (at >= n || frac >= 0.9) continue;
      const int step = int(std::fmod(std::floor(pos), double(c.length)));
      const float level = frac < c.gate ? levels[step] : 0.0f;
      // The expected gain blends between unity and the level by depth. For level 0.4 at depth 0.5
      // it is 1 − 0.6 × 0.5 = 0.7.
      EXPECT_NEAR(g[at], 1.0f - (1.0f - level) * c.depth, 2e-3) << c.what << " step " << step;
      ++checked;
    }
  }
  // Up to 78 points (39 steps × 2) can be checked. Requiring more than 30 guards against the skips
  // above hollowing out the test.
  EXPECT_GT(checked, 30);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, SlicerPattern,
    ::testing::Values(PatternCase{"eighths 1/16", 1, 3, 120.0, 2.25, 16, 1.0f, 1.0f},
                      PatternCase{"accent 1/8 T negative beat", 9, 2, 138.0, -1.5, 16, 0.5f, 1.0f},
                      PatternCase{"tresillo 1/32 five steps", 7, 5, 90.0, 100.1, 5, 1.0f, 1.0f},
                      PatternCase{"push 1/4 half gate", 10, 0, 200.0, 7.0, 16, 1.0f, 0.5f},
                      PatternCase{"stutter 1/16 T", 11, 4, 60.0, 3.3, 12, 0.8f, 0.6f}),
    test::NameFromWhat());

struct LookaheadCase {
  int rate;
  double tempo;
  double expectedLead;  // samples before the boundary at which the gain starts to fall
};

class SlicerLookahead : public ::testing::TestWithParam<LookaheadCase> {};

// The gain starts to fall 15 ms before a quieter step, at most a quarter of a step; it rises
// into a louder step only after the boundary.
TEST_P(SlicerLookahead, FallStartsBeforeAQuieterStep) {
  const LookaheadCase& c = GetParam();
  // Alternating full and silent steps, so every boundary is either a fall or a rise.
  const float levels[16] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0};
  Slicer s = MakeSlicer(levels, c.rate, 1.0f, 1.0f, c.tempo, 16);
  // Restart puts step 1 at sample 0, so the step boundaries fall at whole multiples of
  // stepSamples.
  s.Restart();
  const double stepSamples = 48000.0 * 60.0 / c.tempo / kSlicerDivisions[c.rate];
  std::vector<float> g = Gains(s, size_t(2.5 * stepSamples));
  // Step 1 has level 1. The first gain below 1 marks where the fall towards silent step 2 begins,
  // and it must sit expectedLead samples before the boundary.
  const auto firstFall = std::find_if(g.begin(), g.end(), [](float v) { return v < 1.0f; });
  EXPECT_NEAR(double(firstFall - g.begin()), stepSamples - c.expectedLead, 2.0);
  // Into step 3 (level 1) the gain stays low until the boundary.
  const size_t boundary = size_t(2.0 * stepSamples);
  // Step 2 has level 0 and step 3 has level 1. Two samples before their boundary the gain must
  // still be low, because rises wait for the boundary; 5 ms (240 samples) after it the gain is
  // above 0.9.
  EXPECT_LT(g[boundary - 2], 1e-3f);
  EXPECT_GT(g[boundary + size_t(0.005 * 48000)], 0.9f);
}

INSTANTIATE_TEST_SUITE_P(Steps, SlicerLookahead,
                         ::testing::Values(LookaheadCase{0, 60.0, 720.0},  // 1 s steps: 15 ms
                                           LookaheadCase{5, 200.0, 450.0}),  // quarter step
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "LongSteps" : "ShortSteps");
                         });

TEST(Slicer, NeutralSettingsGiveUnityGain) {
  const float ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const float* eighths = kSlicerPatterns[1];
  struct Case {
    const char* what;
    bool on;
    const float* levels;
    float depth;
    float gate;
  } cases[] = {
      {"off", false, eighths, 1.0f, 0.5f},
      {"depth 0", true, eighths, 0.0f, 0.5f},
      {"all levels 1, gate 1", true, ones, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    Slicer s;
    s.Prepare(48000.0f);
    s.Setup(c.on, c.levels, 5, c.depth, c.gate, 200.0, 16);
    // Gain must be exactly 1 on every sample for a full second; ASSERT stops at the first sample
    // that differs.
    for (int i = 0; i < 48000; ++i) ASSERT_EQ(s.NextGain(), 1.0f) << c.what << " at " << i;
  }
}

TEST(Slicer, OneStepLoopStaysOnStepOne) {
  float levels[16] = {};
  levels[0] = 0.5f;
  levels[1] = 0.0f;
  // With Length 1, level 0 of step 2 must never be reached.
  Slicer s = MakeSlicer(levels, 5, 1.0f, 1.0f, 200.0, 1);
  for (int i = 0; i < 48000; ++i) {
    const float g = s.NextGain();
    ASSERT_LT(s.Position, 1.0);
    // The first 6000 samples are skipped, so the gain has time to settle from its starting value
    // to step 1's 0.5.
    if (i > 6000) {
      ASSERT_NEAR(g, 0.5f, 1e-4f);
    }
  }
}

TEST(Slicer, RestartTakesTheFirstStepAtOnce) {
  float levels[16] = {};
  levels[0] = 0.25f;
  Slicer s = MakeSlicer(levels, 3, 1.0f, 1.0f, 120.0, 16);
  for (int i = 0; i < 30000; ++i) s.NextGain();
  s.Restart();
  // Gain jumps straight to step 1's level on the first sample after Restart, even after 30000
  // samples elsewhere in the pattern.
  EXPECT_EQ(s.NextGain(), 0.25f);
  // Restart sets Position to 0, and one call to NextGain must then have moved it by exactly Rate.
  EXPECT_NEAR(s.Position, s.Rate, 1e-12);
}

TEST(Slicer, ShorterLoopWrapsThePosition) {
  const float* levels = kSlicerPatterns[0];
  Slicer s = MakeSlicer(levels, 3, 1.0f, 1.0f, 120.0, 16);
  s.LockToHost(3.5);  // step 14
  s.Setup(true, levels, 3, 1.0f, 1.0f, 120.0, 4);
  // Position 14 is wrapped into the shorter loop: 14 mod 4 = 2.
  EXPECT_NEAR(s.Position, 2.0, 1e-9);
  for (int len : {-3, 0, 40}) {
    s.Setup(true, levels, 3, 1.0f, 1.0f, 120.0, len);
    // Out-of-range lengths such as −3, 0 and 40 are held within 1..16.
    EXPECT_GE(s.Length, 1);
    EXPECT_LE(s.Length, 16);
  }
}

TEST(Slicer, AHostPositionTooLargeToCountStepsKeepsThePosition) {
  const float* levels = kSlicerPatterns[0];
  for (double beats : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 1e308}) {
    Slicer s = MakeSlicer(levels, 5, 1.0f, 1.0f, 120.0, 16);
    s.LockToHost(1.5);
    s.LockToHost(beats);
    // 1.5 beats gave step 12. A host position too large to turn into a step count leaves that
    // position in place instead of replacing it.
    EXPECT_EQ(s.Position, 12.0) << beats;
    EXPECT_TRUE(std::isfinite(s.NextGain())) << beats;
  }
}

TEST(Slicer, PatternsAreThirteenNamedRowsOfLevels) {
  EXPECT_STREQ(kSlicerPatternNames[0], "Sixteenths");
  EXPECT_STREQ(kSlicerPatternNames[12], "Rolling");
  for (const auto& row : kSlicerPatterns)
    for (float v : row) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  // These rows are the ones the accent and push pattern cases above read their levels from.
  EXPECT_EQ(kSlicerPatterns[9][1], 0.4f);
  EXPECT_EQ(kSlicerPatterns[10][1], 0.6f);
}

}  // namespace
}  // namespace corvanthe
