#include "tools/presetcheck/PresetMeasure.h"
#include "tools/presetcheck/KeyboardMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace corvanthe {
namespace {

constexpr double kRate = 48000.0;

// A 997 Hz sine of the given amplitude in both channels for `seconds`, then `tailAmplitude` until `total`.
struct Stereo {
  std::vector<float> left, right;
};
Stereo Sine(double amplitude, double seconds, double total, double tailAmplitude = 0.0) {
  Stereo s;
  const size_t frames = static_cast<size_t>(total * kRate);
  for (size_t i = 0; i < frames; ++i) {
    const double a = double(i) < seconds * kRate ? amplitude : tailAmplitude;
    const float x = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * 997.0 * double(i) / kRate));
    s.left.push_back(x);
    s.right.push_back(x);
  }
  return s;
}

CategoryPhrase NoChecks() { return {{}, 3.0, 0.0, 0.0}; }

TEST(PresetMeasure, LoudnessAndPeakOfAKnownSine) {
  // A 997 Hz sine at full scale in both channels reads 0 LUFS; each 20 dB less, 20 LU less.
  for (double amplitude : {1.0, 0.1, 0.01}) {
    const Stereo s = Sine(amplitude, 3.0, 3.0);
    const AudioMeasurement m = MeasureAudio(s.left, s.right, kRate, NoChecks());
    EXPECT_NEAR(m.LoudnessLufs, 20.0 * std::log10(amplitude), 0.1) << amplitude;
    EXPECT_NEAR(m.PeakDb, 20.0 * std::log10(amplitude), 0.01) << amplitude;
    EXPECT_EQ(m.NonFinite, 0);
    EXPECT_TRUE(std::isnan(m.LevelAtCheckDb));
    EXPECT_TRUE(std::isnan(m.DecaySeconds));
  }
  const Stereo silence = Sine(0.0, 3.0, 3.0);
  const AudioMeasurement quiet = MeasureAudio(silence.left, silence.right, kRate, NoChecks());
  EXPECT_TRUE(std::isinf(quiet.LoudnessLufs) && quiet.LoudnessLufs < 0.0);
  EXPECT_TRUE(std::isinf(quiet.PeakDb) && quiet.PeakDb < 0.0);
}

TEST(PresetMeasure, NonFiniteSamplesAreCountedAndSpoilTheLoudness) {
  Stereo s = Sine(0.1, 3.0, 3.0);
  s.left[100] = std::numeric_limits<float>::quiet_NaN();
  s.right[200] = std::numeric_limits<float>::infinity();
  const AudioMeasurement m = MeasureAudio(s.left, s.right, kRate, NoChecks());
  EXPECT_EQ(m.NonFinite, 2);
  EXPECT_TRUE(std::isnan(m.LoudnessLufs));
  EXPECT_NEAR(m.PeakDb, -20.0, 0.01);
}

TEST(PresetMeasure, LevelAtTheSustainCheckTime) {
  const CategoryPhrase held{{}, 6.0, 3.0, 0.0};
  // Sounding through 3 s: the RMS of a sine, 3 dB under its peak.
  const Stereo sounding = Sine(0.1, 4.0, 6.0);
  const AudioMeasurement on = MeasureAudio(sounding.left, sounding.right, kRate, held);
  EXPECT_NEAR(on.LevelAtCheckDb, -23.01, 0.05);
  EXPECT_NEAR(on.LoudestWindowDb, -23.01, 0.05);
  // Stopped at 2 s: nothing at 3 s.
  const Stereo stopped = Sine(0.1, 2.0, 6.0);
  const AudioMeasurement off = MeasureAudio(stopped.left, stopped.right, kRate, held);
  EXPECT_TRUE(std::isinf(off.LevelAtCheckDb));
  EXPECT_NEAR(off.LoudestWindowDb, -23.01, 0.05);
}

TEST(PresetMeasure, DecayIsTheLastSampleAtMinus60Dbfs) {
  const CategoryPhrase hit{{}, 2.5, 0.0, 2.0};
  // Loud for 0.5 s, then a tail at -54 dB (above the line) or -66 dB (below it) to the end.
  const Stereo below = Sine(0.5, 0.5, 2.5, 0.0005);
  EXPECT_NEAR(MeasureAudio(below.left, below.right, kRate, hit).DecaySeconds, 0.5, 0.001);
  const Stereo above = Sine(0.5, 0.5, 2.5, 0.002);
  EXPECT_NEAR(MeasureAudio(above.left, above.right, kRate, hit).DecaySeconds, 2.5, 0.001);
  const Stereo silence = Sine(0.0, 0.0, 2.5);
  EXPECT_EQ(MeasureAudio(silence.left, silence.right, kRate, hit).DecaySeconds, 0.0);
}

TEST(PresetMeasure, TheHashTellsOneBitApart) {
  const Stereo a = Sine(0.1, 1.0, 1.0);
  Stereo b = a;
  EXPECT_EQ(MeasureAudio(a.left, a.right, kRate, NoChecks()).Hash, MeasureAudio(b.left, b.right, kRate, NoChecks()).Hash);
  b.right[1000] = std::nextafter(b.right[1000], 1.0f);
  EXPECT_NE(MeasureAudio(a.left, a.right, kRate, NoChecks()).Hash, MeasureAudio(b.left, b.right, kRate, NoChecks()).Hash);
  // The channels are told apart, too.
  const AudioMeasurement swapped = MeasureAudio(b.right, b.left, kRate, NoChecks());
  EXPECT_NE(swapped.Hash, MeasureAudio(b.left, b.right, kRate, NoChecks()).Hash);
}

PresetMeasurement Measured(int row, const char* category, double lufs, double peak, uint64_t hash) {
  PresetMeasurement m;
  m.Row = row;
  m.Category = category;
  m.Audio.LoudnessLufs = lufs;
  m.Audio.PeakDb = peak;
  m.Audio.Hash = hash;
  return m;
}

TEST(PresetMeasure, CategorySummariesAndIdenticalRenders) {
  std::vector<PresetMeasurement> all = {
      Measured(0, "Pad", -18.0, -3.0, 1),  Measured(1, "Kick", -12.0, -1.0, 2),
      Measured(2, "Pad", -20.0, -1.5, 3),  Measured(3, "Pad", -16.0, -6.0, 1),
      Measured(4, "Pad", -21.0, -2.0, 4),  Measured(5, "Kick", -INFINITY, -INFINITY, 2),
      Measured(6, "Pad", -17.0, -0.5, 1),
  };
  PresetMeasurement failed = Measured(7, "Kick", 0.0, 0.0, 2);
  failed.Error = "render failed";  // counted, not measured
  all.push_back(failed);
  const std::vector<CategorySummary> summaries = SummariseCategories(all);
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].Category, "Pad");
  EXPECT_EQ(summaries[0].Count, 5);
  EXPECT_DOUBLE_EQ(summaries[0].MedianLufs, -18.0);
  EXPECT_DOUBLE_EQ(summaries[0].MinLufs, -21.0);
  EXPECT_DOUBLE_EQ(summaries[0].MaxLufs, -16.0);
  EXPECT_DOUBLE_EQ(summaries[0].MaxPeakDb, -0.5);
  EXPECT_EQ(summaries[1].Count, 3);
  EXPECT_DOUBLE_EQ(summaries[1].MedianLufs, -12.0);  // silence has no loudness to take part

  const std::vector<std::vector<int>> identical = IdenticalRenders(all);
  ASSERT_EQ(identical.size(), 2u);
  EXPECT_EQ(identical[0], (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(identical[1], (std::vector<int>{1, 5}));
}

TEST(PresetMeasure, ProblemsNameEachBrokenRule) {
  PresetMeasurement m = Measured(88, "Kick", -18.0, -1.0, 9);
  m.Audio.DecaySeconds = 0.8;
  m.Audio.LevelAtCheckDb = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(PresetProblems(m, -18.0).empty());
  EXPECT_TRUE(PresetProblems(m, -20.9).empty());
  EXPECT_EQ(PresetProblems(m, -21.1).size(), 1u);
  m.Audio.PeakDb = -0.2;
  m.Audio.DecaySeconds = 2.1;
  EXPECT_EQ(PresetProblems(m, -18.0).size(), 2u);
  m.Error = "render failed";
  EXPECT_EQ(PresetProblems(m, -18.0).size(), 1u);
}

// The keyboard rules by category: the spread only for pitched rows other than basses (and not for
// a row whose spread is excused), the single-note peak for every row, the chord for all but drums.
TEST(KeyboardMeasure, ProblemsFollowTheCategory) {
  const struct {
    const char* name;
    const char* category;
    double quiet, loud, peak, chord;
    size_t problems;
  } cases[] = {
      {"A Pad", "Pad", -30.0, -10.0, -1.0, 5.0, 0},
      {"A Pad", "Pad", -35.0, -10.0, -1.0, 5.0, 1},         // 25 dB apart
      {"A Pad", "Pad", -35.0, -10.0, 0.5, 6.5, 3},          // and both peaks
      {"A Bass", "Bass", -50.0, -10.0, -1.0, 5.0, 0},       // a bass is made for the low octaves
      {"A Tom", "Percussion", -50.0, -10.0, -1.0, -INFINITY, 0},
      {"A Tom", "Percussion", -50.0, -10.0, 0.1, -INFINITY, 1},
      {"Shaker Groove", "Rhythm", -70.0, -20.0, -2.0, -2.0, 0},  // kept: a maraca sample
      {"Shaker Groove", "Rhythm", -70.0, -20.0, 0.2, -2.0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.quiet) + " " + std::to_string(c.peak));
    KeyboardMeasurement m;
    m.Name = c.name;
    m.Category = c.category;
    m.Notes = {36, 96};
    m.FirstSecondDb = {c.loud, c.quiet};
    m.PeakDb = {c.peak, c.peak - 3.0};
    m.ChordPeakDb = c.chord;
    EXPECT_EQ(KeyboardProblems(m).size(), c.problems);
    EXPECT_EQ(m.QuietestNote(), 96);
  }
  EXPECT_NE(KeyboardSpreadExcuse("Shaker Groove"), nullptr);
  EXPECT_EQ(KeyboardSpreadExcuse("Felt Hammers"), nullptr);
}

}  // namespace
}  // namespace corvanthe
