// The sample player on its own: reads at the three rates, the loop set-up, one-shot and loop
// steps with their fades and crossfade, and grains. The engine's use of it is tested in
// SampleSourceTest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/sources/SampleBuilder.h"
#include "engine/sources/SamplePlayer.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A hand-made mono sample whose level k holds 1000 k + the frame index, so every read shows which
// level it came from and where (the cubic reproduces a straight line exactly).
Sample RampLevels(int32_t frames) {
  Sample s;
  s.frames = frames;
  s.channels = 1;
  s.sampleRate = 48000.0f;
  int32_t count = frames;
  for (int level = 0; level < kSampleLevelCount; ++level) {
    std::vector<float>& v = s.levels[level][0];
    v.assign(size_t(count + kSampleLeadingGuard + kSampleTrailingGuard), 0.0f);
    for (int32_t i = 0; i < count; ++i) v[size_t(i + kSampleLeadingGuard)] = float(1000 * level + i);
    count = (count + 1) / 2;
  }
  s.levelSums = {0.0, 0.0};
  s.envelopeHop = frames;
  return s;
}

std::shared_ptr<Sample> FromSignal(const std::vector<float>& left, const std::vector<float>& right,
                                   float rate = 48000.0f) {
  return BuildSample(left.data(), right.empty() ? left.data() : right.data(), right.empty() ? 1 : 2,
                     int64_t(left.size()), rate, "signal.wav");
}

std::vector<float> Tone(double hz, int64_t frames, double rate = 48000.0, double decayPerSecond = 0.0) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    x[size_t(i)] = float(std::sin(kTwoPi * hz * t) * std::exp(-decayPerSecond * t));
  }
  return x;
}

struct Rendered {
  std::vector<float> left, right;
};

Rendered Play(SamplePlayer& player, const Sample& s, const SamplePlayback& b, float x, int frames,
              float fade = 1.0f / 144.0f) {
  Rendered out{std::vector<float>(size_t(frames), 0.0f), std::vector<float>(size_t(frames), 0.0f)};
  for (int i = 0; i < frames; ++i) SamplePlayer::Tick(player, s, b, x, fade, &out.left[size_t(i)], &out.right[size_t(i)]);
  return out;
}

TEST(SamplePlayer, ReadsTheLevelThatSuitsTheStep) {
  const Sample s = RampLevels(1000);
  const struct {
    float x;
    double position, expected;
  } cases[] = {
      {1.0f, 100.25, 100.25},        // full rate
      {1.25f, 100.0, 100.0},         // still full rate at 1.25
      {1.3f, 100.0, 1000.0 + 50.0},  // half rate at half the position
      {2.5f, 100.0, 1000.0 + 50.0},
      {2.6f, 100.0, 2000.0 + 25.0},  // quarter rate
      {5.0f, 96.0, 2000.0 + 24.0},
      {5.1f, 96.0, 3000.0 + 12.0},   // an eighth
      {100.0f, 256.0, 7000.0 + 2.0},  // 1/128, the lowest
      {1000.0f, 256.0, 7000.0 + 2.0},
      {1.0f, -7.0, 0.0},             // before the start: the first frame
      {1.0f, 5000.0, 999.0},         // beyond the end: the last frame of the level read
      {2.0f, 5000.0, 1000.0 + 499.0},
      {4.0f, 5000.0, 2000.0 + 249.0},
      {9.0f, 5000.0, 3000.0 + 124.0},
  };
  for (const auto& c : cases) {
    float l = -1.0f, r = -1.0f;
    Sample::ReadAt(s, c.position, c.x, l, r);
    EXPECT_FLOAT_EQ(l, float(c.expected)) << "x " << c.x << " at " << c.position;
    EXPECT_EQ(r, l) << "a mono sample reads the same on both sides";
  }
}

TEST(SamplePlayer, CubicReadIsCatmullRom) {
  const float x[] = {0.0f, 1.0f, -2.0f, 4.0f, 3.0f, 0.0f};
  // Through the points themselves, and the Catmull-Rom value halfway between -2 and 4.
  EXPECT_EQ(CubicRead(x + 1, 1.0), -2.0f);
  EXPECT_EQ(CubicRead(x + 1, 2.0), 4.0f);
  const float a = 1.0f, b = -2.0f, c = 4.0f, d = 3.0f, t = 0.5f;
  const float expected = 0.5f * (2 * b + (-a + c) * t + (2 * a - 5 * b + 4 * c - d) * t * t + (-a + 3 * b - 3 * c + d) * t * t * t);
  EXPECT_NEAR(CubicRead(x + 1, 1.5), expected, 1e-6f);
}

TEST(SamplePlayer, LoopPoints) {
  const float rate = 48000.0f;
  const auto second = FromSignal(Tone(100.0, 48000), {});
  const auto tenSeconds = FromSignal(Tone(100.0, 480000, rate, 0.3), {});
  ASSERT_TRUE(second && tenSeconds);
  const struct {
    const char* what;
    const Sample* sample;
    int32_t mode;
    float start, length;
    double loopStart, loopEnd, crossfade;
  } cases[] = {
      {"length 0 gives 10 ms", second.get(), sample_mode::kLoop, 0.0f, 0.0f, 0.0, 480.0, 120.0},
      {"length 1 from 0: the whole sample", tenSeconds.get(), sample_mode::kLoop, 0.0f, 1.0f, 0.0, 479999.0, 4800.0},
      {"half of what follows the middle", second.get(), sample_mode::kLoop, 0.5f, 0.5f, 23999.5, 35999.25,
       0.25 * 11999.75},
      {"a start in the last 10 ms moves back", second.get(), sample_mode::kLoop, 0.999f, 0.5f, 47519.0, 47999.0, 120.0},
      {"one-shot sets the points too", second.get(), sample_mode::kOneShot, 0.0f, 0.0f, 0.0, 480.0, 120.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SamplePlayback b;
    b.Mode = c.mode;
    b.Start = c.start;
    b.Length = c.length;
    SamplePlayer::SetupLoop(b, *c.sample);
    EXPECT_NEAR(b.LoopStart, c.loopStart, 1e-3);
    EXPECT_NEAR(b.LoopEnd, c.loopEnd, 1e-3);
    EXPECT_NEAR(b.Crossfade, c.crossfade, 1e-3);
    if (c.mode != sample_mode::kLoop) {
      EXPECT_EQ(b.Slope, 0.0f);
      EXPECT_EQ(b.Correlation, 0.0f);
    }
  }

  // The decaying ten seconds: the slope makes up the fall between the first and last 0.25 s.
  SamplePlayback b;
  b.Mode = sample_mode::kLoop;
  b.Start = 0.0f;
  b.Length = 1.0f;
  SamplePlayer::SetupLoop(b, *tenSeconds);
  const double g = 479999.0, w = 12000.0;
  const double fall = tenSeconds->MeanLevel(0.0, w) - tenSeconds->MeanLevel(g - w, g);
  EXPECT_NEAR(fall, 0.3 * (10.0 - 0.25), 0.02);
  EXPECT_NEAR(b.Slope, fall / (g - w), 1e-9);
  // A tone of whole cycles in the loop: both sides alike.
  EXPECT_GT(b.Correlation, 0.99f);
}

TEST(SamplePlayer, SlopeLimitsAndSilence) {
  const float rate = 48000.0f;
  // A fall of about 33 dB between the first and last quarter second is evened out by 30 dB.
  const auto steep = FromSignal(Tone(100.0, 48000, rate, 5.0), {});
  SamplePlayback b;
  b.Mode = sample_mode::kLoop;
  b.Length = 1.0f;
  SamplePlayer::SetupLoop(b, *steep);
  EXPECT_NEAR(b.Slope * (b.LoopEnd - b.LoopStart - 12000.0), 3.4538777, 1e-4);

  // A loop that ends in silence keeps a slope of 0.
  std::vector<float> x = Tone(100.0, 48000);
  std::fill(x.begin() + 30000, x.end(), 0.0f);
  const auto silentEnd = FromSignal(x, {});
  SamplePlayer::SetupLoop(b, *silentEnd);
  EXPECT_EQ(b.Slope, 0.0f);
}

TEST(SamplePlayer, CorrelationOfTheSeam) {
  const int64_t n = 48000;
  std::vector<float> noise(static_cast<size_t>(n));
  uint32_t seed = 99;
  for (float& v : noise) {
    seed = 1664525u * seed + 1013904223u;
    v = float(int32_t(seed)) * 0x1p-31f;
  }
  // A 100 Hz tone whose loop of 0.5 s holds whole cycles; the same tone inverted in the stretch
  // that fades out; noise.
  std::vector<float> inverted = Tone(100.0, n);
  for (int64_t i = 18000; i < n; ++i) inverted[size_t(i)] = -inverted[size_t(i)];
  const struct {
    const char* what;
    std::vector<float> audio;
    float low, high;
  } cases[] = {
      {"whole cycles", Tone(100.0, n), 0.99f, 1.0f},
      {"inverted: counts as 0", inverted, 0.0f, 0.0f},
      {"noise: near 0", noise, 0.0f, 0.1f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto s = FromSignal(c.audio, {});
    SamplePlayback b;
    b.Mode = sample_mode::kLoop;
    b.Start = 0.0f;
    b.Length = float(24000.0 / double(n - 1));  // 0.5 s: 50 whole cycles
    SamplePlayer::SetupLoop(b, *s);
    EXPECT_NEAR(b.LoopEnd - b.LoopStart, 24000.0, 1e-3);
    EXPECT_GE(b.Correlation, c.low);
    EXPECT_LE(b.Correlation, c.high);
  }
}

TEST(SamplePlayer, OneShotPlaysOnceFromTheStart) {
  const Sample s = RampLevels(1000);
  SamplePlayback b;
  b.Mode = sample_mode::kOneShot;
  SamplePlayer player;
  // A fresh player at position 0 starts at full level and reads frame after frame.
  Rendered out = Play(player, s, b, 1.0f, 1200);
  for (int i = 0; i < 999; ++i) ASSERT_EQ(out.left[size_t(i)], float(i)) << i;
  EXPECT_EQ(player.Finished, 1);
  for (int i = 999; i < 1200; ++i) ASSERT_EQ(out.left[size_t(i)], 0.0f) << i;
  EXPECT_EQ(out.left, out.right);

  // From the middle it fades in over 3 ms (fade 1/144 per sample at 48 kHz).
  b.Start = 0.5f;
  player.StartNote(true);
  out = Play(player, s, b, 1.0f, 200);
  EXPECT_EQ(out.left[0], 0.0f);
  EXPECT_NEAR(out.left[72], 0.5f * (499.5f + 72.0f), 0.5f);
  EXPECT_NEAR(out.left[150], 499.5f + 150.0f, 1e-3f);
}

TEST(SamplePlayer, ARetriggerFadesTheOldPlaybackOutUnderTheNew) {
  const Sample s = RampLevels(48000);
  SamplePlayback b;
  SamplePlayer player;
  Play(player, s, b, 1.0f, 10000);
  player.StartNote(false);
  EXPECT_EQ(player.TailLevel, 1.0f);
  EXPECT_EQ(player.TailPosition, 10000.0);
  const float fade = 1.0f / 144.0f;
  const Rendered out = Play(player, s, b, 1.0f, 600, fade);
  // The tail falls by a third of the fade-in's step: gone after 432 samples (9 ms).
  EXPECT_NEAR(out.left[0], 10000.0f, 1e-2f);
  EXPECT_NEAR(out.left[72], (1.0f - 72.0f * fade / 3.0f) * 10072.0f + 0.5f * 72.0f, 0.5f);
  EXPECT_NEAR(out.left[216], 0.5f * 10216.0f + 216.0f, 0.5f);
  EXPECT_LE(player.TailLevel, 0.0f);
  EXPECT_NEAR(out.left[500], 500.0f, 1e-3f);
  // A finished one-shot leaves no tail.
  SamplePlayer done;
  const Sample shortSample = RampLevels(100);
  Play(done, shortSample, b, 1.0f, 200);
  done.StartNote(false);
  EXPECT_EQ(done.TailLevel, 0.0f);
}

TEST(SamplePlayer, CrossfadeGainsFollowTheCorrelation) {
  // A constant: both sides of the seam are identical.
  const std::vector<float> constant(48000, 0.5f);
  const auto s = FromSignal(constant, {});
  for (const float correlation : {1.0f, 0.0f, 0.5f}) {
    SCOPED_TRACE(correlation);
    SamplePlayback b;
    b.Mode = sample_mode::kLoop;
    b.Start = 0.0f;
    b.Length = 0.5f;
    SamplePlayer::SetupLoop(b, *s);
    b.Correlation = correlation;
    SamplePlayer player;
    const Rendered out = Play(player, *s, b, 1.0f, 60000);
    // Through the crossfade the gain is (A + B) / C: 1 at correlation 1, up to sqrt 2 at 0.
    const double expectedPeak = 1.0 / std::sqrt(0.5 + 0.5 * correlation);
    EXPECT_NEAR(test::Peak(out.left), expectedPeak, 1e-3);
    EXPECT_GE(*std::min_element(out.left.begin(), out.left.end()), 1.0f - 1e-5f);
  }
}

TEST(SamplePlayer, LoopWrapsWhereTheCrossfadePartnerWas) {
  const Sample s = RampLevels(48000);
  SamplePlayback b;
  b.Mode = sample_mode::kLoop;
  b.Start = 0.0f;
  b.Length = 0.0f;  // 480 frames, crossfade 120
  SamplePlayer::SetupLoop(b, s);
  SamplePlayer player;
  Play(player, s, b, 1.0f, 480);
  EXPECT_DOUBLE_EQ(player.Position, 120.0);
  // A wrap that would land at or past the sample's last frame goes to the loop's start.
  player.Position = 47990.0;
  b.LoopStart = 47000.0;
  b.LoopEnd = 47100.0;
  b.Crossfade = 1100.0;
  Play(player, s, b, 1.0f, 1);
  EXPECT_DOUBLE_EQ(player.Position, 47000.0);
}

TEST(SamplePlayer, GrainsAreHannWindowsAroundTheStart) {
  const std::vector<float> constant(48000, 1.0f);
  const auto s = FromSignal(constant, {});
  SamplePlayback b;
  b.Mode = sample_mode::kGrains;
  b.Start = 0.5f;
  b.GrainLength = 4800.0f;
  b.GrainInterval = 48000.0f;  // one grain in this render
  b.GrainNorm = 1.0f;
  SamplePlayer player;
  const Rendered out = Play(player, *s, b, 1.0f, 6000);
  for (int i = 0; i < 4800; i += 400) {
    const double hann = std::pow(std::sin(std::numbers::pi * i / 4800.0), 2.0);
    ASSERT_NEAR(out.left[size_t(i)], hann, 2e-3) << i;
  }
  for (int i = 4800; i < 6000; ++i) ASSERT_EQ(out.left[size_t(i)], 0.0f) << i;
  int active = 0;
  for (const Grain& g : player.Grains) active += g.Remaining > 0;
  EXPECT_EQ(active, 0);

  // Dense clouds hold at most eight grains at once.
  b.GrainInterval = 100.0f;
  player.StartNote(true);
  Play(player, *s, b, 1.0f, 3000);
  active = 0;
  for (const Grain& g : player.Grains) active += g.Remaining > 0;
  EXPECT_EQ(active, kGrainCount);

  // A grain longer than the sample starts at frame 0 and ends at the last frame.
  b.GrainLength = 96000.0f;
  b.GrainInterval = 1e9f;
  player.StartNote(true);
  Play(player, *s, b, 1.0f, 1);
  EXPECT_EQ(player.Grains[0].Position, 1.0);
  EXPECT_EQ(player.Grains[0].Remaining, 96000 - 1);
  Play(player, *s, b, 1.0f, 47998);
  EXPECT_EQ(player.Grains[0].Remaining, 0);
}

// The voice mix renders a chunk at a time; it must sound like Tick sample by sample. Its slope
// gains step by multiplication, so they may differ in the last bits; everything else is exact.
TEST(SamplePlayer, ChunksSoundLikeSampleBySample) {
  const std::vector<float> left = Tone(221.3, 48000, 48000.0, 3.0);
  const std::vector<float> right = Tone(330.0, 48000, 48000.0, 1.0);
  const auto stereo = FromSignal(left, right);
  const auto steep = FromSignal(Tone(150.0, 48000, 48000.0, 8.0), {});
  int cases = 0;
  for (const Sample* s : {stereo.get(), steep.get()}) {
    for (int32_t mode : {sample_mode::kOneShot, sample_mode::kLoop, sample_mode::kGrains}) {
      for (float x : {0.37f, 1.0f, 1.6f, 3.3f, 5.9f}) {
        for (float start : {0.0f, 0.3f}) {
          for (float length : {0.0f, 0.05f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " x " << x << " start " << start << " length " << length);
            ++cases;
            SamplePlayback b;
            b.Mode = mode;
            b.Start = start;
            b.Length = length;
            b.GrainLength = 2000.0f;
            b.GrainInterval = 700.0f;
            b.Spray = 0.5f;
            SamplePlayer::SetupLoop(b, *s);
            SamplePlayer byChunk, bySample;
            float chunkL[16], chunkR[16];
            for (int chunk = 0; chunk < 300; ++chunk) {
              if (chunk == 150) {  // a retrigger: the old playback becomes a tail
                byChunk.StartNote(false);
                bySample.StartNote(false);
              }
              SamplePlayer::Render(byChunk, *s, b, x, 1.0f / 144.0f, chunkL, chunkR, 16);
              for (int i = 0; i < 16; ++i) {
                float l = 0.0f, r = 0.0f;
                SamplePlayer::Tick(bySample, *s, b, x, 1.0f / 144.0f, &l, &r);
                ASSERT_NEAR(chunkL[i], l, 2e-6f * std::max(1.0f, std::fabs(l))) << chunk << ":" << i;
                ASSERT_NEAR(chunkR[i], r, 2e-6f * std::max(1.0f, std::fabs(r))) << chunk << ":" << i;
              }
              ASSERT_EQ(byChunk.Position, bySample.Position);
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(cases, 180);
}

// Render plans a stretch of reads and then reads four samples at a time; it must give exactly the
// bits of its one-sample-at-a-time reference, for every mode, step and stretch length (retriggers,
// one-shot ends, wraps and crossfades included).
TEST(SamplePlayer, RenderEqualsItsStepwiseReferenceBitForBit) {
  std::vector<float> noisy = Tone(97.0, 30000, 48000.0, 6.0);
  for (size_t i = 0; i < noisy.size(); i += 7) noisy[i] += 0.25f * float(std::sin(0.37 * double(i)));
  const auto stereo = FromSignal(Tone(221.3, 30000, 48000.0, 3.0), noisy);
  const auto mono = FromSignal(noisy, {});
  for (const Sample* s : {stereo.get(), mono.get()}) {
    for (int32_t mode : {sample_mode::kOneShot, sample_mode::kLoop, sample_mode::kGrains}) {
      for (float x : {0.37f, 1.0f, 1.6f, 3.3f, 5.9f}) {
        for (float start : {0.0f, 0.3f, 0.97f, 0.985f, 0.99f}) {
          for (float length : {0.0f, 0.05f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " x " << x << " start " << start << " length " << length);
            SamplePlayback b;
            b.Mode = mode;
            b.Start = start;
            b.Length = length;
            b.GrainLength = 900.0f;
            b.GrainInterval = 300.0f;
            b.Spray = 0.5f;
            SamplePlayer::SetupLoop(b, *s);
            SamplePlayer fast, reference;
            float fastL[16], fastR[16], refL[16], refR[16];
            for (int chunk = 0; chunk < 200; ++chunk) {
              if (chunk == 60 || chunk == 61) {  // retriggers: the old playback becomes a tail
                fast.StartNote(false);
                reference.StartNote(false);
              }
              // Stretches of many lengths, mostly whole groups of four, so one-shot ends fall at
              // every place inside a group.
              static const int32_t kLengths[] = {16, 16, 12, 5, 16, 8, 1, 16, 4, 13, 16, 7, 10};
              const int32_t n = kLengths[chunk % 13];
              SamplePlayer::Render(fast, *s, b, x, 1.0f / 144.0f, fastL, fastR, n);
              SamplePlayer::RenderStepwise(reference, *s, b, x, 1.0f / 144.0f, refL, refR, n);
              ASSERT_EQ(0, std::memcmp(fastL, refL, sizeof(float) * size_t(n))) << "chunk " << chunk;
              ASSERT_EQ(0, std::memcmp(fastR, refR, sizeof(float) * size_t(n))) << "chunk " << chunk;
              ASSERT_EQ(fast.Position, reference.Position);
              ASSERT_EQ(fast.Finished, reference.Finished);
              ASSERT_EQ(fast.FadeIn, reference.FadeIn);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace corvanthe
