// The sample source in the engine: a Wave source set to "Sample" plays the slot's sample as a
// one-shot, a loop or a grain cloud at the key's pitch against the sample's root, reports its play
// positions, and allocates nothing while sixteen voices play.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/sources/SampleBuilder.h"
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
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kSampleWave = 40.0f;

std::string Source(int k, const char* suffix) { return test::SourceParamId(k, suffix); }

std::vector<float> Tone(double hz, int64_t frames, double rate = kRate, double decayPerSecond = 0.0,
                        double phase = 0.0) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    x[size_t(i)] = float(std::sin(kTwoPi * hz * t + phase) * std::exp(-decayPerSecond * t));
  }
  return x;
}

std::vector<float> Noise(int64_t frames, uint32_t seed) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (float& v : x) {
    seed = 1664525u * seed + 1013904223u;
    v = float(int32_t(seed)) * 0x1p-31f;
  }
  return x;
}

std::shared_ptr<Sample> Build(const std::vector<float>& left, const char* name,
                              const std::vector<float>& right = {}, float rate = float(kRate)) {
  auto s = BuildSample(left.data(), right.empty() ? left.data() : right.data(), right.empty() ? 1 : 2,
                       int64_t(left.size()), rate, name);
  EXPECT_TRUE(s);
  return s;
}

// Source k plays the slot's sample in the mode with a 1 ms attack, full sustain, a short release
// and every filter off. The caller keeps the sample alive.
void UseSample(Engine& e, int k, const std::shared_ptr<Sample>& sample, float mode) {
  SetParams(e, {{Source(k, "On").c_str(), 1.0f},
                {Source(k, "Type").c_str(), 0.0f},
                {Source(k, "Wave").c_str(), kSampleWave},
                {Source(k, "Mode").c_str(), mode},
                {Source(k, "AmpAttack").c_str(), 0.001f},
                {Source(k, "AmpRelease").c_str(), 0.01f},
                {Source(k, "Filter1On").c_str(), 0.0f},
                {Source(k, "Filter2On").c_str(), 0.0f},
                {"filter1On", 0.0f},
                {"filter2On", 0.0f}});
  e.SampleSlots[k].store(sample.get());
}

// Lets the smoothed start position settle before a note reads it.
void Settle(Engine& e) { RenderVoicesOnly(e, 9600); }

std::span<const float> Part(const std::vector<float>& x, size_t from, size_t count) {
  return std::span<const float>(x).subspan(from, count);
}

TEST(SampleSource, PitchFollowsTheKeyAgainstTheRoot) {
  const struct {
    const char* what;
    const char* name;
    double toneHz;
    float rate;
    int note;
    double hz;
  } cases[] = {
      {"the root note plays the sample as it is", "Tone A4.wav", 440.0, 48000.0f, 69, 440.0},
      {"an octave up reads the half-rate copy", "Tone A4.wav", 440.0, 48000.0f, 81, 880.0},
      {"two octaves up reads the quarter-rate copy", "Tone A4.wav", 440.0, 48000.0f, 93, 1760.0},
      {"an octave down", "Tone A4.wav", 440.0, 48000.0f, 57, 220.0},
      {"the name wins over the content", "Tone C4.wav", 440.0, 48000.0f, 72, 880.0},
      {"a root found in the audio", "Untitled.wav", 330.0, 48000.0f, 60, 330.0 * 261.6256 / 330.0},
      {"a sample at another rate", "Tone A4.wav", 440.0, 22050.0f, 69, 440.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sample = Build(Tone(c.toneHz, int64_t(c.rate), c.rate), c.name, {}, c.rate);
    auto e = MakeEngine();
    UseSample(*e, 0, sample, 0.0f);
    e->KeyDown(c.note, 1.0f);
    const auto out = RenderVoicesOnly(*e, 24000);
    // The detected root of the unnamed tone is its own frequency, so any key plays the key's pitch.
    const double expected = std::string(c.name) == "Untitled.wav" ? 261.6256 : c.hz;
    EXPECT_NEAR(test::ZeroCrossingPitch(Part(out.Left, 2400, 19200), kRate), expected, expected * 0.002);
    EXPECT_GT(test::Rms(Part(out.Left, 2400, 19200)), 0.01);
  }
}

TEST(SampleSource, OneShotPlaysOnceFromTheStartPosition) {
  // 0.25 s of a 500 Hz tone.
  auto sample = Build(Tone(500.0, 12000), "Tone B4.wav");
  const struct {
    const char* what;
    float position;
    int soundingFrames;
  } cases[] = {
      {"from the start", 0.0f, 12000},
      {"from the middle", 0.5f, 6000},
      {"from three quarters", 0.75f, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = MakeEngine();
    UseSample(*e, 0, sample, 0.0f);
    SetParam(*e, "osc1Pos", c.position);
    Settle(*e);
    e->KeyDown(71, 1.0f);  // the root: one frame per output sample
    const auto out = RenderVoicesOnly(*e, 24000);
    // Sound until the end of the sample, silence after it while the key is still down.
    EXPECT_GT(test::Rms(Part(out.Left, size_t(c.soundingFrames) - 600, 500)), 0.01);
    EXPECT_EQ(test::Peak(Part(out.Left, size_t(c.soundingFrames) + 16, 8000)), 0.0);
    EXPECT_EQ(e->Voices[0].State, kVoicePlaying);
    e->KeyUp(71);
    RenderVoicesOnly(*e, 4800);
    for (const Voice& v : e->Voices) EXPECT_EQ(v.State, kVoiceIdle);
  }
}

// A band-limited sawtooth on G4 (partials 1/k up to 0.45 of the rate) played 41 semitones up,
// as a one-shot and as a grain cloud with the source's pitch taking part: the octave level read
// (a step of 0.67 frames) holds nothing that its cubic read mirrors or its step folds into
// 18-20 kHz, where the note (4186 Hz) has no partial.
TEST(SampleSource, ANoteFarAboveTheRootAddsNothingAt18To20Kilohertz) {
  constexpr double root = 392.0;
  std::vector<float> saw(size_t(4 * kRate), 0.0f);
  for (int k = 1; k * root < 0.45 * kRate; ++k) {
    // One partial by a rotating phasor: exact enough, and quick under the sanitizers.
    const double w = kTwoPi * k * root / kRate;
    const double c = std::cos(w), sn = std::sin(w);
    double re = 1.0, im = 0.0;
    for (float& v : saw) {
      v += float(0.5 * im / k);
      const double r = re * c - im * sn;
      im = re * sn + im * c;
      re = r;
    }
  }
  auto sample = Build(saw, "Saw G4.wav");
  const struct {
    const char* what;
    float mode, pitch;
    int note;
  } cases[] = {{"one-shot", 0.0f, 0.0f, 108}, {"grains", 2.0f, 12.0f, 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = MakeEngine();
    UseSample(*e, 0, sample, c.mode);
    SetParams(*e, {{"osc1Pitch", c.pitch}, {"osc1Pos", c.mode == 2.0f ? 0.4f : 0.0f}});
    Settle(*e);
    e->KeyDown(c.note, 1.0f);
    const auto out = RenderVoicesOnly(*e, 19200);
    const std::vector<double> power = test::AveragedPowerSpectrum(Part(out.Left, 2400, 14400), 4096);
    const double all = test::BandPower(power, kRate, 50.0, 20000.0);
    ASSERT_GT(all, 0.0);
    EXPECT_LT(test::ToDb(std::sqrt(test::BandPower(power, kRate, 18000.0, 20000.0) / all)), -50.0);
  }
}

// The largest step between neighbouring output samples over a long loop, and the same source
// played straight through as a one-shot: the seam adds no step the signal does not have itself,
// where a plain jump from the loop's end to its start would.
TEST(SampleSource, LoopSeamsAddNoClick) {
  // A decaying 221.3 Hz tone with a little 1.1 kHz, whose loop points fall at unrelated phases.
  std::vector<float> x = Tone(221.3, 96000, kRate, 0.5);
  const std::vector<float> bright = Tone(1100.0, 96000, kRate, 0.5, 1.0);
  for (size_t i = 0; i < x.size(); ++i) x[i] = 0.9f * x[i] + 0.1f * bright[i];
  auto sample = Build(x, "Tone A3.wav");
  const float outputGain = 0.05f * std::sqrt(3.0f);  // the voice norm of one source
  const struct {
    const char* what;
    float position, length;
  } loops[] = {{"the whole sample", 0.0f, 1.0f}, {"a tenth from a third", 0.33f, 0.1f}, {"10 ms", 0.5f, 0.0f}};
  for (const auto& loop : loops) {
    SCOPED_TRACE(loop.what);
    double steps[2];
    double jump = 0.0;
    for (int mode = 0; mode < 2; ++mode) {
      auto e = MakeEngine();
      UseSample(*e, 0, sample, float(mode));
      SetParam(*e, "osc1Pos", loop.position);
      SetParam(*e, "osc1Length", loop.length);
      Settle(*e);
      e->KeyDown(57, 1.0f);
      const auto out = RenderVoicesOnly(*e, mode == 0 ? 20000 : 5 * 96000);
      steps[mode] = test::MaxStep(Part(out.Left, 480, out.Left.size() - 480));
      const SamplePlayback& b = e->SamplePlaybacks[0];
      const float* level = sample->LevelData(0, 0);
      jump = outputGain * std::fabs(level[int64_t(b.LoopEnd)] - level[int64_t(b.LoopStart)]);
    }
    EXPECT_LE(steps[1], steps[0] * 1.05);
    EXPECT_GT(steps[1], 0.0);
    EXPECT_GT(jump, steps[0] * 3.0) << "the loop points meet: the test shows nothing";
  }
}

TEST(SampleSource, ALoopedDecayHoldsItsLevel) {
  // Two seconds falling by 20 dB: held for eight seconds the loop stays within 1.5 dB.
  auto sample = Build(Tone(220.0, 96000, kRate, std::log(10.0) / 2.0), "Decay A3.wav");
  auto e = MakeEngine();
  UseSample(*e, 0, sample, 1.0f);
  e->KeyDown(57, 1.0f);
  const auto out = RenderVoicesOnly(*e, 8 * 48000);
  double low = 1e9, high = 0.0;
  for (size_t from = 4800; from + 4800 <= out.Left.size(); from += 4800) {
    const double rms = test::Rms(Part(out.Left, from, 4800));
    low = std::min(low, rms);
    high = std::max(high, rms);
  }
  EXPECT_LT(test::ToDb(high / low), 1.5);
}

TEST(SampleSource, ALoopedSampleWhoseEndFadesOutDoesNotSwell) {
  // Steady for 1.5 s, then fading by 40 dB over its last 0.5 s: the whole sample looped for four
  // seconds never rises more than a few dB above its start.
  std::vector<float> x = Tone(220.0, 96000);
  for (size_t i = 72000; i < x.size(); ++i) x[i] *= float(std::pow(10.0, -2.0 * double(i - 72000) / 24000.0));
  auto sample = Build(x, "Fading A3.wav");
  auto e = MakeEngine();
  UseSample(*e, 0, sample, 1.0f);
  SetParam(*e, "osc1Length", 1.0f);
  Settle(*e);
  e->KeyDown(57, 1.0f);
  const auto out = RenderVoicesOnly(*e, 4 * 48000);
  const double start = test::Rms(Part(out.Left, 4800, 4800));
  double high = 0.0;
  for (size_t from = 4800; from + 4800 <= out.Left.size(); from += 4800)
    high = std::max(high, test::Rms(Part(out.Left, from, 4800)));
  EXPECT_LT(test::ToDb(high / start), 4.0);
}

// Onsets and lengths of the grains of a cloud read from a constant sample: each grain is a Hann
// window, so the output rises from 0 at a grain's start and falls back to 0 at its end.
struct GrainRun {
  size_t start, length;
  float peak;
};
std::vector<GrainRun> GrainRuns(const std::vector<float>& x) {
  std::vector<GrainRun> runs;
  size_t i = 0;
  while (i < x.size()) {
    if (x[i] == 0.0f) {
      ++i;
      continue;
    }
    GrainRun run{i, 0, 0.0f};
    while (i < x.size() && x[i] != 0.0f) run.peak = std::max(run.peak, std::fabs(x[i++]));
    run.length = i - run.start;
    runs.push_back(run);
  }
  return runs;
}

TEST(SampleSource, GrainsFollowDensityLengthAndSpray) {
  auto constant = Build(std::vector<float>(96000, 1.0f), "Flat C4.wav");
  auto e = MakeEngine();
  UseSample(*e, 0, constant, 2.0f);
  SetParams(*e, {{"osc1AmpAttack", 0.001f}, {"osc1Grain", 0.05f}, {"osc1Density", 5.0f}, {"osc1Spray", 0.0f}});
  e->KeyDown(60, 1.0f);
  const auto out = RenderVoicesOnly(*e, 4 * 48000);
  const std::vector<GrainRun> runs = GrainRuns(out.Left);
  // 5 grains a second, each 2400 samples long, started every 9600 samples give or take 20 %.
  ASSERT_GE(runs.size(), 17u);
  ASSERT_LE(runs.size(), 25u);
  for (size_t g = 0; g < runs.size(); ++g) {
    if (runs[g].start > 0 && runs[g].start + runs[g].length < out.Left.size()) {
      EXPECT_NEAR(double(runs[g].length), 2400.0, 2.0) << g;
    }
    if (g > 0) {
      const double interval = double(runs[g].start - runs[g - 1].start);
      EXPECT_GE(interval, 0.8 * 9600.0 - 2.0) << g;
      EXPECT_LE(interval, 1.2 * 9600.0 + 2.0) << g;
    }
  }
  // Without spray every grain sits in the middle of the stereo field.
  EXPECT_EQ(out.Left, out.Right);

  // With spray the grains read around the start and spread across the stereo field (pan needs a
  // stereo sample: a mono one is one channel through the voice).
  std::vector<float> ramp(96000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / float(ramp.size());
  auto positions = Build(ramp, "Ramp C4.wav", ramp);
  auto sprayed = MakeEngine();
  UseSample(*sprayed, 0, positions, 2.0f);
  SetParams(*sprayed, {{"osc1Pos", 0.5f}, {"osc1Grain", 0.05f}, {"osc1Density", 5.0f}, {"osc1Spray", 1.0f}});
  Settle(*sprayed);
  sprayed->KeyDown(60, 1.0f);
  const auto cloud = RenderVoicesOnly(*sprayed, 4 * 48000);
  double lowest = 1.0, highest = 0.0, widest = 0.0;
  for (const GrainRun& run : GrainRuns(cloud.Left)) {
    // The middle of the grain shows where it reads (the window's peak is the grain's norm).
    const size_t middle = run.start + run.length / 2;
    if (middle >= cloud.Left.size()) continue;
    const double l = cloud.Left[middle], r = cloud.Right[middle];
    widest = std::max(widest, std::fabs(l - r) / std::max(l, r));
    const double level = std::max(l, r);
    lowest = std::min(lowest, level);
    highest = std::max(highest, level);
  }
  EXPECT_GT(widest, 0.2);
  EXPECT_GT(highest / lowest, 1.1);
}

TEST(SampleSource, GrainNormKeepsTheCloudLevelAsDensityGrows) {
  auto noise = Build(Noise(96000, 11), "Noise C4.wav");
  std::vector<double> levels;
  for (const float density : {10.0f, 20.0f, 30.0f}) {
    auto e = MakeEngine();
    UseSample(*e, 0, noise, 2.0f);
    SetParams(*e, {{"osc1Grain", 0.2f}, {"osc1Density", density}, {"osc1Spray", 1.0f}, {"osc1Pos", 0.5f}});
    Settle(*e);
    e->KeyDown(60, 1.0f);
    const auto out = RenderVoicesOnly(*e, 6 * 48000);
    levels.push_back(test::Rms(Part(out.Left, 48000, 5 * 48000)));
  }
  for (double level : levels) EXPECT_NEAR(test::ToDb(level / levels[0]), 0.0, 1.0);
}

TEST(SampleSource, PlayheadsReportWhatThePlayersPlay) {
  auto sample = Build(Tone(440.0, 48000), "Tone A4.wav");
  auto e = MakeEngine();
  UseSample(*e, 0, sample, 0.0f);
  SetParam(*e, "osc1Pos", 0.25f);
  Settle(*e);
  float positions[8] = {};
  EXPECT_EQ(e->GetSamplePositions(0, positions, 8), 0);
  e->KeyDown(69, 1.0f);
  e->KeyDown(81, 1.0f);
  RenderVoicesOnly(*e, 4800);
  ASSERT_EQ(e->GetSamplePositions(0, positions, 8), 2);
  // Voice 0 reads one frame per sample, voice 1 two.
  EXPECT_NEAR(positions[0], (0.25 * 47999.0 + 4800.0) / 48000.0, 1e-4);
  EXPECT_NEAR(positions[1], (0.25 * 47999.0 + 9600.0) / 48000.0, 1e-4);
  EXPECT_EQ(e->GetSamplePositions(0, positions, 1), 1);
  EXPECT_EQ(e->GetSamplePositions(1, positions, 8), 0);  // not a sample source
  EXPECT_EQ(e->GetSamplePositions(-1, positions, 8), 0);
  EXPECT_EQ(e->GetSamplePositions(8, positions, 8), 0);

  // Grains: the newest voice's active grains only.
  SetParams(*e, {{"osc1Mode", 2.0f}, {"osc1Density", 50.0f}, {"osc1Grain", 0.5f}});
  RenderVoicesOnly(*e, 9600);
  const int32_t count = e->GetSamplePositions(0, positions, 8);
  EXPECT_EQ(count, kGrainCount);
  const Voice& newest = e->Voices[1].Age > e->Voices[0].Age ? e->Voices[1] : e->Voices[0];
  for (int32_t g = 0; g < count; ++g) {
    EXPECT_FLOAT_EQ(positions[g], float(newest.SamplePlayers[0].Grains[g].Position / 48000.0)) << g;
  }
  // Without a sample nothing is reported.
  e->SampleSlots[0].store(nullptr);
  RenderVoicesOnly(*e, 16);
  EXPECT_EQ(e->GetSamplePositions(0, positions, 8), 0);
}

TEST(SampleSource, ARetriggeredNoteDoesNotClick) {
  auto sample = Build(Tone(220.0, 96000), "Tone A3.wav");
  auto e = MakeEngine();
  UseSample(*e, 0, sample, 1.0f);
  e->KeyDown(57, 1.0f);
  const auto first = RenderVoicesOnly(*e, 10007);
  const double ownStep = test::MaxStep(Part(first.Left, 480, 9000));
  // The same voice restarts from the start, where the tone is 0: cut off there, the output would
  // jump by its last value.
  ASSERT_GT(std::fabs(first.Left.back()), 10.0 * ownStep);
  e->KeyDown(57, 1.0f);
  const auto second = RenderVoicesOnly(*e, 4800);
  std::vector<float> joined = {first.Left.back()};
  joined.insert(joined.end(), second.Left.begin(), second.Left.end());
  // The old playback fades out under the new one: at most the steps of both together.
  EXPECT_LE(test::MaxStep(joined), ownStep * 2.5);
}

TEST(SampleSource, StereoSamplesKeepTheirSides) {
  auto stereo = Build(Tone(220.0, 48000), "Tone A3.wav", Tone(220.0, 48000, kRate, 0.0, 1.0));
  auto e = MakeEngine();
  UseSample(*e, 0, stereo, 1.0f);
  e->KeyDown(57, 1.0f);
  const auto out = RenderVoicesOnly(*e, 9600);
  EXPECT_GT(test::Rms(Part(out.Left, 4800, 4800)), 0.01);
  EXPECT_NE(out.Left, out.Right);
  // Pan still places the source.
  SetParam(*e, "osc1Pan", 1.0f);
  const auto right = RenderVoicesOnly(*e, 9600);
  EXPECT_EQ(test::Peak(Part(right.Left, 4800, 4800)), 0.0);
}

TEST(SampleSource, SixteenVoicesAllocateNothingInEveryMode) {
  auto mono = Build(Tone(220.0, 48000, kRate, 1.0), "Tone A3.wav");
  auto stereo = Build(Tone(220.0, 48000), "Tone A3.wav", Noise(48000, 5));
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    auto e = MakeEngine();
    SetParam(*e, "oscCount", 7.0f);
    for (int k = 0; k < 8; ++k) UseSample(*e, k, k % 2 ? stereo : mono, float(mode));
    SetParams(*e, {{"osc3Filter1On", 1.0f}, {"osc4Filter1On", 1.0f}, {"osc5Pos", 0.9f}, {"osc6Length", 0.0f}});
    test::ExpectSixteenNotesWithoutAllocating(*e);
  }
}

TEST(SampleSource, SilentWithoutASample) {
  auto e = MakeEngine();
  SetParams(*e, {{"osc1Wave", kSampleWave}, {"osc1AmpAttack", 0.001f}});
  e->KeyDown(60, 1.0f);
  const auto out = RenderVoicesOnly(*e, 4800);
  EXPECT_EQ(test::Peak(out.Left), 0.0);
  e->KeyUp(60);
  RenderVoicesOnly(*e, 48000);
  EXPECT_EQ(e->Voices[0].State, kVoiceIdle);
}

}  // namespace
}  // namespace corvanthe
