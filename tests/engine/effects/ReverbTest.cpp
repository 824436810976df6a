#include "engine/effects/Reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/support/AudioMeasure.h"
#include "tests/support/CaseNames.h"

namespace corvanthe {
namespace {

using test::AllFiniteNormal;
using test::MaxStep;
using test::Onset;
using test::Peak;
using test::Rms;

constexpr int kTick = 16;

ReverbSettings Plain(int type, float decay) {
  ReverbSettings s;
  s.Type = type;
  s.Decay = decay;
  s.PreDelay = 0.0f;
  s.Damp = 0.0f;
  s.LoCut = 20.0f;
  s.Mod = 0.0f;
  return s;
}

// The reverb is large (forty long lines): keep it on the heap.
std::unique_ptr<Reverb> MakeReverb(float sampleRate, const ReverbSettings& s) {
  auto r = std::make_unique<Reverb>();
  r->Prepare(sampleRate);
  r->Setup(s);
  return r;
}

struct Stereo {
  std::vector<float> L, R;
  std::vector<float> Mono() const {
    std::vector<float> m(L.size());
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (L[i] + R[i]);
    return m;
  }
};

// Renders n samples, running the set-up every 16 samples as the control tick does.
template <class Input>
void Render(Reverb& r, const ReverbSettings& s, size_t n, Input input, Stereo* out) {
  for (size_t i = 0; i < n; ++i) {
    if (i % kTick == 0) r.Setup(s);
    float inL, inR, l, rr;
    input(i, inL, inR);
    r.Process(inL, inR, l, rr);
    if (out) {
      out->L.push_back(l);
      out->R.push_back(rr);
    }
  }
}

const auto kSilence = [](size_t, float& l, float& r) { l = r = 0.0f; };
const auto kImpulse = [](size_t i, float& l, float& r) { l = r = i == 0 ? 1.0f : 0.0f; };

struct DecayCase {
  int type;
  float decay;
  float sampleRate;
  double tolerance;  // relative
};

class ReverbDecay : public ::testing::TestWithParam<DecayCase> {};

// The measured RT60 of an impulse response is near the decay setting.
TEST_P(ReverbDecay, ImpulseDecaysInTheSetTime) {
  const DecayCase& c = GetParam();
  const ReverbSettings s = Plain(c.type, c.decay);
  auto r = MakeReverb(c.sampleRate, s);
  Stereo out;
  Render(*r, s, size_t((0.6 * c.decay + 0.3) * c.sampleRate), kImpulse, &out);
  const std::vector<float> mono = out.Mono();
  const double rt60 = test::DecayTime60(mono, c.sampleRate, -5.0, -25.0);
  EXPECT_NEAR(rt60, c.decay, c.tolerance * c.decay) << "type " << c.type;
  EXPECT_TRUE(AllFiniteNormal(out.L));
}

INSTANTIATE_TEST_SUITE_P(Decays, ReverbDecay,
                         ::testing::Values(DecayCase{0, 0.5f, 48000.0f, 0.15},
                                           DecayCase{0, 1.5f, 44100.0f, 0.15},
                                           DecayCase{0, 4.0f, 48000.0f, 0.15},
                                           DecayCase{2, 1.0f, 48000.0f, 0.3}),
                         [](const auto& info) {
                           return std::string(info.param.type == 2 ? "Spring" : "Hall") +
                                  std::to_string(int(info.param.decay * 10.0f)) + "ds";
                         });

TEST(Reverb, PreDelayShiftsTheOnset) {
  long onsets[2];
  const float preDelays[2] = {0.0f, 0.1f};
  for (int k = 0; k < 2; ++k) {
    ReverbSettings s = Plain(0, 1.0f);
    s.PreDelay = preDelays[k];
    auto r = MakeReverb(48000.0f, s);
    Stereo out;
    Render(*r, s, 12000, kImpulse, &out);
    onsets[k] = Onset(out.Mono(), 1e-6);
    ASSERT_GT(onsets[k], 0);
  }
  // Pre-delay 0 is the 2-sample minimum, so 0.1 s adds 4800 - 2 samples.
  EXPECT_NEAR(double(onsets[1] - onsets[0]), 4798.0, 2.0);
}

// Freeze holds the tail without loss and lets no new input in.
TEST(Reverb, FreezeHoldsTheTail) {
  ReverbSettings s = Plain(0, 0.6f);
  const float sr = 48000.0f;
  std::unique_ptr<Reverb> runs[2] = {MakeReverb(sr, s), MakeReverb(sr, s)};
  Stereo out[2];
  uint32_t seed = 7;
  std::vector<float> burst(size_t(0.5f * sr));
  for (float& v : burst) v = 0.5f * NextNoise(seed);
  for (int k = 0; k < 2; ++k) {
    Render(*runs[k], s, burst.size(),
           [&](size_t i, float& l, float& r) { l = burst[i]; r = -burst[i]; }, nullptr);
  }
  s.Freeze = true;
  // Once the freeze has closed (0.6 s), run 0 is fed noise again while run 1 stays silent.
  uint32_t more = 11;
  Render(*runs[0], s, size_t(2.5f * sr),
         [&](size_t i, float& l, float& r) {
           l = r = i > size_t(0.6f * sr) ? 0.5f * NextNoise(more) : 0.0f;
         },
         &out[0]);
  Render(*runs[1], s, size_t(2.5f * sr), kSilence, &out[1]);
  const auto window = [&](const Stereo& o, float from, float to) {
    return Rms(std::span<const float>(o.L).subspan(size_t(from * sr), size_t((to - from) * sr)));
  };
  const double early = window(out[1], 0.3f, 0.5f);
  const double late = window(out[1], 2.2f, 2.4f);
  EXPECT_GT(early, 1e-3);
  // A 0.6 s decay would have fallen by 190 dB in 1.9 s; frozen it holds within 3 dB (only the
  // interpolated reads wear the highest frequencies down).
  EXPECT_GT(late, early * 0.7);
  EXPECT_LT(late, early * 1.05);
  EXPECT_GT(runs[1]->Freeze, 0.999f);
  // Once closed, input no longer reaches the tail.
  std::vector<float> diff(size_t(0.2f * sr));
  for (size_t i = 0; i < diff.size(); ++i) {
    const size_t at = size_t(2.2f * sr) + i;
    diff[i] = out[0].L[at] - out[1].L[at];
  }
  EXPECT_LT(Rms(diff), late * 1e-3);
}

struct SwitchCase {
  const char* what;
  int from;
  int to;
};

class ReverbSwitch : public ::testing::TestWithParam<SwitchCase> {};

// A type switch crossfades over 30 ms: the largest sample step stays near the steady sound's,
// while cutting from one section to the other at once would click.
TEST_P(ReverbSwitch, TypeSwitchCrossfadesWithoutAClick) {
  const SwitchCase& c = GetParam();
  const float sr = 48000.0f;
  ReverbSettings s = Plain(c.from, 1.5f);
  s.Damp = 0.5f;
  auto r = MakeReverb(sr, s);
  const auto tone = [sr](size_t i, float& l, float& rr) {
    l = rr = 0.5f * std::sin(kTwoPi * 220.0f * float(i) / sr);
  };
  Stereo before, during, after;
  Render(*r, s, size_t(1.0f * sr), tone, &before);
  s.Type = c.to;
  const auto later = [&](size_t i, float& l, float& rr) { tone(i + 48000, l, rr); };
  // The same switch without the crossfade, for comparison.
  auto cut = std::make_unique<Reverb>(*r);
  cut->Setup(s);
  const bool toSpring = c.to == 2;
  cut->HallIn = cut->HallOut = toSpring ? 0.0f : 1.0f;
  cut->SpringIn = cut->SpringOut = toSpring ? 1.0f : 0.0f;
  Stereo abrupt;
  Render(*cut, s, 480, later, &abrupt);
  Render(*r, s, size_t(0.2f * sr), later, &during);
  Render(*r, s, size_t(1.0f * sr), [&](size_t i, float& l, float& rr) { tone(i + 57600, l, rr); },
         &after);
  const auto lastHalf = [](const std::vector<float>& x) {
    return std::span<const float>(x).subspan(x.size() / 2);
  };
  const double steady = std::max(MaxStep(lastHalf(before.L)), MaxStep(lastHalf(after.L)));
  EXPECT_GT(steady, 1e-4) << c.what;
  EXPECT_LT(MaxStep(during.L), 1.5 * steady) << c.what;
  EXPECT_LT(MaxStep(during.R), 1.5 * steady) << c.what;
  std::vector<float> edge = {before.L.back()};
  edge.insert(edge.end(), abrupt.L.begin(), abrupt.L.end());
  EXPECT_GT(MaxStep(edge), 3.0 * steady) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Types, ReverbSwitch,
                         ::testing::Values(SwitchCase{"hall to spring", 0, 2},
                                           SwitchCase{"spring to hall", 2, 0},
                                           SwitchCase{"shimmer to spring", 1, 2}),
                         test::NameFromWhat());

// The section left behind stops once its output has stayed below 1e-6 for 0.1 s.
TEST(Reverb, LeftBehindSectionStopsAfterTheSilenceTime) {
  const float sr = 48000.0f;
  const int limit = int(0.1f * sr);
  for (int from : {0, 2}) {
    const int to = from == 0 ? 2 : 0;
    ReverbSettings s = Plain(from, 1.0f);
    auto r = MakeReverb(sr, s);
    Render(*r, s, 64, kSilence, nullptr);
    s.Type = to;
    r->Setup(s);
    EXPECT_TRUE(r->HallActive && r->SpringActive);
    float l, rr;
    for (int i = 0; i < limit; ++i) r->Process(0.0f, 0.0f, l, rr);
    EXPECT_TRUE(from == 0 ? r->HallActive : r->SpringActive) << "from " << from;
    r->Process(0.0f, 0.0f, l, rr);
    EXPECT_FALSE(from == 0 ? r->HallActive : r->SpringActive) << "from " << from;
    EXPECT_TRUE(to == 0 ? r->HallActive : r->SpringActive);
  }
}

TEST(Reverb, LeftBehindTailRunsOutThenStops) {
  const float sr = 48000.0f;
  ReverbSettings s = Plain(0, 0.4f);
  auto r = MakeReverb(sr, s);
  Render(*r, s, 16, kImpulse, nullptr);
  s.Type = 2;
  Stereo out;
  Render(*r, s, size_t(0.6f * sr), kSilence, &out);
  EXPECT_TRUE(r->HallActive);  // still circulating, unheard
  // Faded out (30 ms time constant, cut once below 1e-6); only the spring's quiet answer to the
  // low cut's tail remains.
  EXPECT_EQ(r->HallOut, 0.0f);
  EXPECT_LT(Peak(std::span<const float>(out.L).subspan(size_t(0.45f * sr))), 1e-5);
  Render(*r, s, size_t(3.0f * sr), kSilence, nullptr);
  EXPECT_FALSE(r->HallActive);
}

TEST(Reverb, HallNeverStopsWhileSelected) {
  ReverbSettings s = Plain(1, 0.2f);
  auto r = MakeReverb(48000.0f, s);
  Render(*r, s, 48000, kSilence, nullptr);
  EXPECT_TRUE(r->HallActive);
  EXPECT_FALSE(r->SpringActive);
}

TEST(Reverb, ShimmerAtZeroSoundsLikeHall) {
  Stereo out[2];
  for (int type : {0, 1}) {
    ReverbSettings s = Plain(type, 2.0f);
    s.Shimmer = 0.0f;
    s.Mod = 0.5f;
    auto r = MakeReverb(48000.0f, s);
    Render(*r, s, 9600, kImpulse, &out[type]);
  }
  EXPECT_EQ(out[0].L, out[1].L);
  EXPECT_EQ(out[0].R, out[1].R);
}

TEST(Reverb, ShimmerAddsAPitchedTailAndStaysBounded) {
  Stereo out[2];
  for (int type : {0, 1}) {
    ReverbSettings s = Plain(type, 3.0f);
    s.Shimmer = 1.0f;
    auto r = MakeReverb(48000.0f, s);
    uint32_t seed = 3;
    Render(*r, s, size_t(3 * 48000),
           [&](size_t i, float& l, float& rr) { l = rr = i < 4800 ? NextNoise(seed) : 0.0f; },
           &out[type]);
  }
  EXPECT_NE(out[0].L, out[1].L);
  EXPECT_TRUE(AllFiniteNormal(out[1].L));
  EXPECT_LT(Peak(out[1].L), 4.0);
}

TEST(Reverb, ShiftIntervalsMoveTheReadPosition) {
  struct Case {
    int shift;
    float increment;  // times the window
  } cases[] = {{0, -1.0f}, {1, -0.5f}, {2, -3.0f}, {3, 0.5f}, {7, 0.5f}, {-1, -1.0f}};
  for (const Case& c : cases) {
    ReverbSettings s = Plain(1, 2.0f);
    s.Shift = c.shift;
    auto r = MakeReverb(48000.0f, s);
    EXPECT_FLOAT_EQ(r->Shifters[0].Increment * r->Shifters[0].Window, c.increment) << c.shift;
    EXPECT_EQ(r->Shifters[1].Increment, r->Shifters[0].Increment);
  }
}

TEST(Reverb, LoopGainsStayBelowOneAndFreezeHoldsThem) {
  for (float decay : {0.2f, 20.0f}) {
    for (float size : {0.0f, 1.0f}) {
      ReverbSettings s = Plain(0, decay);
      s.Size = size;
      auto r = MakeReverb(44100.0f, s);
      for (int i = 0; i < Reverb::kChannels; ++i) {
        EXPECT_LT(r->LineGain[i], 1.0f);
        EXPECT_GT(r->LineGain[i], 0.0f);
      }
      // Size scales the network's base lengths by 0.4 .. 2.0 (20 .. 183 ms).
      EXPECT_NEAR(r->NetworkTarget[0] / 44100.0f, 0.05f * (1.6f * size + 0.4f), 1e-4f);
    }
  }
  // Damping 0 is a 20 kHz corner, below 0.45 x 48 kHz: it damps at 48 kHz, and so at 44.1 kHz
  // too, where the corner lies above 0.45 x rate. At every rate a pass through a line's read and
  // the damping loses at 12 kHz (11 kHz at 44.1 kHz) what it loses at 48 kHz.
  const auto passGain = [](const Reverb& r, double hz) {
    const double a = r.DampCoef, w = 2.0 * 3.14159265358979323846 * hz / double(r.SampleRate);
    const double filter = (1.0 - a) * (1.0 - a) / (1.0 - 2.0 * a * std::cos(w) + a * a);
    return filter * MeanCubicReadGain(w);
  };
  auto r48 = MakeReverb(48000.0f, Plain(0, 1.0f));
  EXPECT_GT(r48->DampCoef, 0.0f);
  for (float rate : {44100.0f, 96000.0f, 192000.0f}) {
    auto r = MakeReverb(rate, Plain(0, 1.0f));
    EXPECT_GT(r->DampCoef, 0.0f) << rate;
    const double hz = LossMatchHz(rate);
    EXPECT_NEAR(passGain(*r, hz), passGain(*r48, hz), 0.001) << rate;
  }
}

TEST(Reverb, DiffuserTapsAreSeededAndLaned) {
  auto a = MakeReverb(48000.0f, Plain(0, 1.0f));
  auto b = MakeReverb(96000.0f, Plain(0, 1.0f));
  const int lanes[4][8] = {{1, 4, 7, 2, 5, 0, 3, 6},
                           {6, 1, 4, 7, 2, 5, 0, 3},
                           {3, 6, 1, 4, 7, 2, 5, 0},
                           {0, 3, 6, 1, 4, 7, 2, 5}};
  for (int g = 0; g < 4; ++g) {
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(a->TapLane[g][i], lanes[g][i]);
      EXPECT_EQ(a->TapPosition[g][i], b->TapPosition[g][i]);
      EXPECT_GE(a->TapPosition[g][i], float(i) / 8.0f);
      EXPECT_LT(a->TapPosition[g][i], float(i + 1) / 8.0f);
      EXPECT_EQ(std::fabs(a->TapSign[g][i]), 1.0f);
    }
  }
}

TEST(Reverb, SilenceInGivesSilenceOut) {
  for (int type : {0, 1, 2}) {
    ReverbSettings s = Plain(type, 20.0f);
    s.Mod = 1.0f;
    auto r = MakeReverb(96000.0f, s);
    Stereo out;
    Render(*r, s, 48000, kSilence, &out);
    EXPECT_LT(Peak(out.L), 1e-12) << type;
    EXPECT_TRUE(AllFiniteNormal(out.L)) << type;
    EXPECT_TRUE(AllFiniteNormal(out.R)) << type;
  }
}

}  // namespace
}  // namespace corvanthe
