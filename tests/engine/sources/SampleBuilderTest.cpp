// The sample builder: what it keeps, the three rates, the level envelope, the root pitch from the
// file name or the audio, and the inputs it refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "engine/sources/SampleBuilder.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::vector<float> Sine(double hz, double rate, int64_t frames, double amplitude = 1.0) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) x[size_t(i)] = float(amplitude * std::sin(kTwoPi * hz * double(i) / rate));
  return x;
}

// Uniform noise in -1..1 from the engine's generator, so runs repeat.
std::vector<float> Noise(int64_t frames, uint32_t seed) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (float& v : x) {
    seed = 1664525u * seed + 1013904223u;
    v = float(int32_t(seed)) * 0x1p-31f;
  }
  return x;
}

std::shared_ptr<Sample> Mono(const std::vector<float>& x, float rate, const char* name = "take.wav") {
  return BuildSample(x.data(), x.data(), 1, int64_t(x.size()), rate, name);
}

std::span<const float> Frames(const Sample& s, int level, int channel) {
  return {s.LevelData(level, channel), size_t(s.LevelFrames(level))};
}

// Every level has its leading and trailing guard zeros and (L + 1) / 2 frames of the level above.
void ExpectLayout(const Sample& s) {
  int64_t expected = s.frames;
  for (int level = 0; level < kSampleLevelCount; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    for (int c = 0; c < 2; ++c) {
      const std::vector<float>& v = s.levels[level][c];
      if (c >= s.channels) {
        EXPECT_TRUE(v.empty());
        continue;
      }
      ASSERT_EQ(int64_t(v.size()), expected + 6);
      EXPECT_EQ(v[0], 0.0f);
      EXPECT_EQ(v[1], 0.0f);
      for (size_t i = v.size() - 4; i < v.size(); ++i) EXPECT_EQ(v[i], 0.0f);
    }
    expected = (expected + 1) / 2;
  }
}

TEST(SampleBuilder, KeepsAtMostSixtySecondsOfAtMostTwoChannelsInOctaveSteps) {
  const struct {
    const char* what;
    int channels;
    int64_t frames;
    float rate;
    int64_t kept[kSampleLevelCount];
  } cases[] = {
      {"two minutes at 44100 Hz keep one",
       1,
       2 * 60 * 44100,
       44100.0f,
       {2646000, 1323000, 661500, 330750, 165375, 82688, 41344, 20672}},
      {"an odd count rounds the lower rates up", 2, 1001, 48000.0f, {1001, 501, 251, 126, 63, 32, 16, 8}},
      {"six channels keep two", 6, 4800, 48000.0f, {4800, 2400, 1200, 600, 300, 150, 75, 38}},
      {"four frames at the lowest rate", 1, 4, 1000.0f, {4, 2, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<float>> channels;
    for (int ch = 0; ch < c.channels; ++ch) channels.push_back(Sine(100.0 * (ch + 1), c.rate, c.frames, 0.5));
    const float* first = channels[0].data();
    const float* second = c.channels > 1 ? channels[1].data() : first;
    auto s = BuildSample(first, second, c.channels, c.frames, c.rate, "x.wav");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->frames, c.kept[0]);
    EXPECT_EQ(s->channels, std::min(c.channels, 2));
    EXPECT_EQ(s->sampleRate, c.rate);
    for (int level = 0; level < kSampleLevelCount; ++level) EXPECT_EQ(s->LevelFrames(level), c.kept[level]);
    ExpectLayout(*s);
  }
}

TEST(SampleBuilder, NormalisesEveryLevelAndChannelByOnePeak) {
  // Left peaks at 0.25, right at 0.125: both scale by 4.
  const int64_t n = 9600;
  std::vector<float> left = Sine(200.0, 48000.0, n, 0.25), right = Sine(300.0, 48000.0, n, 0.125);
  auto s = BuildSample(left.data(), right.data(), 2, n, 48000.0f, "x.wav");
  ASSERT_TRUE(s);
  EXPECT_NEAR(test::Peak(Frames(*s, 0, 0)), 1.0, 1e-6);
  EXPECT_NEAR(test::Peak(Frames(*s, 0, 1)), 0.5, 1e-3);
  const float gain = 1.0f / float(test::Peak(left));
  for (int64_t i = 0; i < n; ++i) ASSERT_EQ(s->LevelData(0, 0)[i], left[size_t(i)] * gain) << i;
  // The lower rates keep the level of tones they pass (the half and quarter rates pass both).
  for (int level = 1; level < 3; ++level) {
    EXPECT_NEAR(test::Rms(Frames(*s, level, 0).subspan(100, 1000)), std::sqrt(0.5), 0.01);
    EXPECT_NEAR(test::Rms(Frames(*s, level, 1).subspan(100, 1000)), 0.5 * std::sqrt(0.5), 0.01);
  }
}

TEST(SampleBuilder, HalveRateIsANormalisedSymmetricLowPass) {
  const double* h = HalveRateCoefficients();
  double sum = 0.0;
  for (int t = 0; t < kHalveRateTaps; ++t) {
    sum += h[t];
    EXPECT_EQ(h[t], h[kHalveRateTaps - 1 - t]);
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);

  // A constant comes out unchanged away from the ends; the ends fade where zeros are read.
  const std::vector<float> constant(1000, 0.75f);
  const std::vector<float> half = HalveRate(constant.data(), 1000);
  ASSERT_EQ(half.size(), 500u);
  for (size_t i = 41; i < 459; ++i) ASSERT_NEAR(half[i], 0.75f, 1e-6f) << i;
  EXPECT_LT(half[0], 0.7f);
  EXPECT_EQ(HalveRate(constant.data(), 7).size(), 4u);

  // At 48 kHz in: up to 7 kHz (0.29 of the new rate) passes; from 9.2 kHz (0.38 of it), which a
  // read would mirror or fold into the top of the audible band, everything is 60 dB down.
  const struct {
    double hz;
    double low, high;
  } tones[] = {{1000.0, 0.995, 1.005}, {5000.0, 0.98, 1.02},   {7000.0, 0.98, 1.02},
               {9200.0, 0.0, 0.001},   {15000.0, 0.0, 0.001}, {20000.0, 0.0, 0.001}};
  for (const auto& tone : tones) {
    SCOPED_TRACE(tone.hz);
    const std::vector<float> x = Sine(tone.hz, 48000.0, 8000);
    const std::vector<float> y = HalveRate(x.data(), 8000);
    const double gain = test::Rms(std::span<const float>(y).subspan(100, 3800)) / std::sqrt(0.5);
    EXPECT_GE(gain, tone.low);
    EXPECT_LE(gain, tone.high);
  }
}

TEST(SampleBuilder, LevelEnvelopeStepsOfTenMilliseconds) {
  // 961 frames at 48 kHz: steps of 480, 480 and 1 frames. The first step is a square wave of
  // full scale, the second silence, the last frame 0.5.
  std::vector<float> x(961, 0.0f);
  for (int i = 0; i < 480; ++i) x[size_t(i)] = (i % 2) ? 1.0f : -1.0f;
  x[960] = 0.5f;
  auto s = Mono(x, 48000.0f);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->envelopeHop, 480);
  ASSERT_EQ(s->levelSums.size(), 4u);
  const double silent = std::log(0.001);
  EXPECT_EQ(s->levelSums[0], 0.0);
  EXPECT_NEAR(s->levelSums[1], 0.0, 1e-12);
  EXPECT_NEAR(s->levelSums[2] - s->levelSums[1], silent, 1e-12);
  EXPECT_NEAR(s->levelSums[3] - s->levelSums[2], std::log(0.5), 1e-7);

  const struct {
    const char* what;
    double start, end, level;
  } spans[] = {
      {"inside the first step", 10.0, 20.0, 0.0},
      {"inside the silent step", 500.0, 900.0, silent},
      {"an empty span at a step", 500.0, 500.0, silent},
      {"both full steps", 0.0, 960.0, 0.5 * silent},
      {"the whole sample", 0.0, 961.0, (silent + std::log(0.5)) / 3.0},
      {"starting at the last step", 960.0, 2000.0, std::log(0.5)},
      {"starting beyond the end", 5000.0, 6000.0, std::log(0.5)},
      {"starting before the start", -300.0, 100.0, 0.0},
  };
  for (const auto& span : spans) {
    SCOPED_TRACE(span.what);
    EXPECT_NEAR(s->MeanLevel(span.start, span.end), span.level, 1e-6);
  }

  // 44.1 kHz steps hold 441 frames; stereo steps average both channels' squares.
  std::vector<float> left(882, 1.0f), right(882, 0.0f);
  auto stereo = BuildSample(left.data(), right.data(), 2, 882, 44100.0f, "x.wav");
  ASSERT_TRUE(stereo);
  EXPECT_EQ(stereo->envelopeHop, 441);
  ASSERT_EQ(stereo->levelSums.size(), 3u);
  EXPECT_NEAR(stereo->levelSums[1], 0.5 * std::log(0.5), 1e-12);
}

TEST(SampleBuilder, DetectsThePitchOfTheLoudestPart) {
  const double rate = 48000.0;
  const int64_t n = 48000;
  std::vector<float> noise = Noise(n, 7);
  const struct {
    const char* what;
    std::vector<float> left, right;
    double hz, tolerance;
    bool loudestFirst;  // DetectPitch on the start of the audio finds the same pitch
  } cases[] = {
      {"a 440 Hz sine", Sine(440.0, rate, n), {}, 440.0, 0.5, true},
      {"a 110 Hz sine", Sine(110.0, rate, n), {}, 110.0, 0.2, true},
      {"a 1500 Hz sine", Sine(1500.0, rate, n), {}, 1500.0, 3.0, true},
      {"a 440 Hz sine in noise 12 dB down",
       [&] {
         std::vector<float> x = Sine(440.0, rate, n);
         for (int64_t i = 0; i < n; ++i) x[size_t(i)] += 0.25f * noise[size_t(i)];
         return x;
       }(),
       {}, 440.0, 4.4, true},  // within 1 %
      {"a stereo file with a silent channel", Sine(330.0, rate, n), std::vector<float>(size_t(n), 0.0f), 330.0, 0.5, true},
      {"a quiet 220 Hz part before a loud 330 Hz part",
       [&] {
         std::vector<float> x = Sine(220.0, rate, n, 0.1);
         const std::vector<float> loud = Sine(330.0, rate, n, 0.9);
         for (int64_t i = n / 2; i < n; ++i) x[size_t(i)] = loud[size_t(i)];
         return x;
       }(),
       {}, 330.0, 0.5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.loudestFirst) {
      EXPECT_NEAR(DetectPitch(c.left.data(), 8192, float(rate)), c.hz, c.tolerance);
    }
    auto s = c.right.empty() ? Mono(c.left, float(rate), "Untitled.wav")
                             : BuildSample(c.left.data(), c.right.data(), 2, n, float(rate), "Untitled.wav");
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->rootFromName);
    EXPECT_NEAR(s->rootFrequency, c.hz, c.tolerance);
  }
}

TEST(SampleBuilder, FallsBackToMiddleCWhenNoPitchIsFound) {
  const struct {
    const char* what;
    std::vector<float> audio;
    float rate;
  } cases[] = {
      {"1000 frames at 44100 Hz are too short", Sine(440.0, 44100.0, 1000), 44100.0f},
      {"four frames at 1000 Hz", {0.5f, -0.5f, 0.25f, 1.0f}, 1000.0f},
      {"white noise has no period", Noise(48000, 3), 48000.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = Mono(c.audio, c.rate);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->rootFromName);
    EXPECT_EQ(s->rootFrequency, kDefaultRootFrequency);
  }
  EXPECT_EQ(DetectPitch(nullptr, 4096, 48000.0f), 0.0f);
  const std::vector<float> x = Sine(440.0, 48000.0, 4096);
  EXPECT_EQ(DetectPitch(x.data(), 1200 + 255, 48000.0f), 0.0f);  // 255 frames to compare
  EXPECT_GT(DetectPitch(x.data(), 1200 + 256, 48000.0f), 0.0f);
}

TEST(SampleBuilder, TheFileNameNoteWinsOverTheAudio) {
  const std::vector<float> x = Sine(440.0, 48000.0, 48000);
  auto s = Mono(x, 48000.0f, "Grand Piano C4.wav");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->rootFromName);
  EXPECT_NEAR(s->rootFrequency, 261.6256f, 1e-3f);
  auto high = Mono(x, 48000.0f, "Wine Glass Eb5.wav");
  ASSERT_TRUE(high);
  EXPECT_NEAR(high->rootFrequency, 622.254f, 1e-2f);
}

TEST(SampleBuilder, NotesInFileNames) {
  const struct {
    const char* name;
    int32_t note;
  } cases[] = {
      {"Grand Piano C4.wav", 60},
      {"Wine Glass Eb5.wav", 75},
      {"Didgeridoo Db2.wav", 37},
      {"pad_e4.wav", 64},
      {"C-1 sub.wav", 0},
      {"A10.wav", -1},
      {"Kick 808.wav", -1},
      {"G9.wav", 127},
      {"G#9.wav", -1},           // 128 is no note
      {"Cb-1.wav", -1},          // -1 is no note
      {"F#3", 54},
      {"bb3.flac", 58},          // a lower-case b starts a name and flattens one
      {"DB3.wav", -1},           // an upper-case B is never a flat, nor a start after a letter
      {"C4x.wav", -1},           // a letter right after the octave
      {"Bass C2 take B3.wav", 59},  // the last name wins
      {"9C4.wav", 60},           // a digit before the letter is no letter
      {"Choir A3.aiff", 57},     // an extension of four characters goes
      {"Choir A3.backup", 57},   // a longer one stays and ends the octave
      {"loop.C4", -1},           // the extension is not scanned
      {".C4", 60},               // a leading dot is not an extension
      {"E", -1},
      {"", -1},
      {"Chord - A-1.wav", 9},
      {"né A4.wav", 69},
  };
  for (const auto& c : cases) EXPECT_EQ(NoteFromFileName(c.name), c.note) << c.name;
}

TEST(SampleBuilder, RefusesWhatCannotBeASample) {
  const std::vector<float> x = Sine(440.0, 48000.0, 4800);
  const std::vector<float> quiet(4800, 5e-7f);
  std::vector<float> edge(4800, 0.0f);
  edge[100] = 1e-6f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(BuildSample(nullptr, nullptr, 1, 4800, 48000.0f, "x.wav"));
  EXPECT_FALSE(BuildSample(x.data(), nullptr, 2, 4800, 48000.0f, "x.wav"));
  EXPECT_FALSE(BuildSample(x.data(), x.data(), 0, 4800, 48000.0f, "x.wav"));
  EXPECT_FALSE(BuildSample(x.data(), x.data(), 1, 3, 48000.0f, "x.wav"));
  EXPECT_FALSE(BuildSample(x.data(), x.data(), 1, -5, 48000.0f, "x.wav"));
  EXPECT_FALSE(BuildSample(x.data(), x.data(), 1, 4800, 999.0f, "x.wav"));
  EXPECT_FALSE(BuildSample(x.data(), x.data(), 1, 4800, nan, "x.wav"));
  EXPECT_FALSE(BuildSample(x.data(), x.data(), 1, 4800, inf, "x.wav"));
  EXPECT_FALSE(BuildSample(quiet.data(), quiet.data(), 1, 4800, 48000.0f, "x.wav"));
  EXPECT_TRUE(BuildSample(edge.data(), edge.data(), 1, 4800, 48000.0f, "x.wav"));
  EXPECT_TRUE(BuildSample(x.data(), x.data(), 1, 4, 1000.0f, "x.wav"));
}

TEST(SampleBuilder, SamplesThatAreNotNumbersBecomeSilence) {
  std::vector<float> x = Sine(440.0, 48000.0, 4800, 0.5);
  x[10] = std::numeric_limits<float>::quiet_NaN();
  x[20] = std::numeric_limits<float>::infinity();
  x[30] = -std::numeric_limits<float>::infinity();
  auto s = Mono(x, 48000.0f);
  ASSERT_TRUE(s);
  for (int level = 0; level < kSampleLevelCount; ++level) {
    EXPECT_TRUE(test::AllFiniteNormal(Frames(*s, level, 0))) << level;
  }
  EXPECT_EQ(s->LevelData(0, 0)[10], 0.0f);
  EXPECT_NEAR(test::Peak(Frames(*s, 0, 0)), 1.0, 1e-6);
  for (double v : s->levelSums) EXPECT_TRUE(std::isfinite(v));
  std::vector<float> broken(4800, std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(Mono(broken, 48000.0f));
}

}  // namespace
}  // namespace corvanthe
