#include "engine/effects/LoFi.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "tests/support/AudioMeasure.h"
#include "tests/support/CaseNames.h"

namespace corvanthe {
namespace {

using test::AllFiniteNormal;
using test::Rms;
using test::ZeroCrossingPitch;

constexpr int kTick = LoFi::kTickSamples;

// Everything off and placed at the Pre point unless a case says otherwise.
LoFiSettings AllOff() {
  LoFiSettings s;
  s.WowPlace = s.FlutterPlace = s.CrushPlace = s.TapePlace = s.VinylPlace = kLoFiPre;
  return s;
}

struct Chain {
  std::unique_ptr<LoFi> Unit = std::make_unique<LoFi>();
  LoFiSettings Settings;
  int32_t Bits[3] = {0, 0, 0};
  size_t Clock = 0;

  Chain(float sampleRate, const LoFiSettings& s) : Settings(s) {
    Unit->Prepare(sampleRate);
    Apply(s);
  }
  void Apply(const LoFiSettings& s) {
    Settings = s;
    LoFiPlaceBits(s, Bits);
    Unit->Setup(s);
  }
  // One sample through the three points, with the set-up every 16 samples.
  void Step(float& l, float& r) {
    if (Clock++ % kTick == 0 && Clock > 1) Unit->Setup(Settings);
    Unit->TickModulators();
    for (int place = 0; place < 3; ++place) Unit->Process(l, r, Bits[place]);
  }
  std::vector<float> RunMono(const std::vector<float>& in) {
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      float l = in[i], r = in[i];
      Step(l, r);
      out[i] = l;
    }
    return out;
  }
};

std::vector<float> Sine(float hz, float sampleRate, size_t n, float amplitude = 0.5f) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = amplitude * std::sin(kTwoPi * hz * float(i) / sampleRate);
  return x;
}

TEST(LoFi, PlaceBitsFollowThePlaceChoices) {
  LoFiSettings s = AllOff();
  s.WowPlace = kLoFiPre;
  s.FlutterPlace = kLoFiOut;
  s.CrushPlace = kLoFiPost;
  s.TapePlace = kLoFiPost;
  s.VinylPlace = kLoFiOut;
  int32_t bits[3];
  LoFiPlaceBits(s, bits);
  EXPECT_EQ(bits[0], kLoFiWow);
  EXPECT_EQ(bits[1], kLoFiCrush | kLoFiTape);
  EXPECT_EQ(bits[2], kLoFiFlutter);  // vinyl is placed only while on
  s.VinylOn = true;
  s.WowPlace = 9;  // out of range: clamped
  LoFiPlaceBits(s, bits);
  EXPECT_EQ(bits[2], kLoFiFlutter | kLoFiVinyl | kLoFiWow);
}

// Every module whose switch is off, though placed, passes the signal bit for bit.
TEST(LoFi, ModulesSwitchedOffPassTheSignalUnchanged) {
  LoFiSettings s = AllOff();
  s.TapeVhs = true;
  s.TapeDropouts = 1.0f;
  Chain chain(48000.0f, s);
  ASSERT_EQ(chain.Bits[0], kLoFiWow | kLoFiFlutter | kLoFiCrush | kLoFiTape);
  uint32_t seed = 5;
  std::vector<float> in(48000);
  for (float& v : in) v = 0.8f * NextNoise(seed);
  EXPECT_EQ(chain.RunMono(in), in);
}

struct OnOffCase {
  const char* what;
  void (*enable)(LoFiSettings&);
  bool glides;  // fades out rather than stopping at once
};

class LoFiSwitch : public ::testing::TestWithParam<OnOffCase> {};

// Switched on, a module changes the signal; switched off again it fades out (30 ms) and then
// passes the signal exactly.
TEST_P(LoFiSwitch, OnChangesTheSignalAndOffFadesBackToDry) {
  const OnOffCase& c = GetParam();
  LoFiSettings s = AllOff();
  c.enable(s);
  Chain chain(48000.0f, s);
  const std::vector<float> in = Sine(440.0f, 48000.0f, 9600);
  std::vector<float> on = chain.RunMono(in);
  std::vector<float> diff(in.size());
  for (size_t i = 0; i < in.size(); ++i) diff[i] = on[i] - in[i];
  EXPECT_GT(Rms(std::span<const float>(diff).subspan(4800)), 1e-4) << c.what;

  chain.Apply(AllOff());
  std::vector<float> fading = chain.RunMono(in);
  // Not a jump: the first samples after switching off still carry the module.
  if (c.glides) {
    EXPECT_GT(std::fabs(fading[0] - in[0]) + std::fabs(fading[1] - in[1]), 1e-6) << c.what;
  }
  std::vector<float> tail = chain.RunMono(Sine(440.0f, 48000.0f, 48000));
  std::vector<float> dry = Sine(440.0f, 48000.0f, 48000);
  EXPECT_EQ(std::vector<float>(tail.begin() + 24000, tail.end()),
            std::vector<float>(dry.begin() + 24000, dry.end()))
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, LoFiSwitch,
    ::testing::Values(
        OnOffCase{"wow", [](LoFiSettings& s) { s.WowOn = true, s.WowDepth = 30.0f; }, true},
        OnOffCase{"flutter", [](LoFiSettings& s) { s.FlutterOn = true, s.FlutterDepth = 10.0f; },
                  true},
        OnOffCase{"crush", [](LoFiSettings& s) { s.CrushOn = true, s.CrushBits = 4.0f; }, false},
        OnOffCase{"tape", [](LoFiSettings& s) { s.TapeOn = true, s.TapeDrive = 0.8f; }, true},
        OnOffCase{"vhs",
                  [](LoFiSettings& s) { s.TapeOn = true, s.TapeVhs = true, s.TapeDrive = 0.3f; },
                  true}),
    test::NameFromWhat());

struct CrushCase {
  float bits;
  float rate;
  size_t levelsSeen;  // distinct outputs of a full-scale ramp
  int holdSamples;    // samples each held value lasts
};

class LoFiCrush : public ::testing::TestWithParam<CrushCase> {};

TEST_P(LoFiCrush, BitDepthGivesTheStatedLevels) {
  const CrushCase& c = GetParam();
  LoFiSettings s = AllOff();
  s.CrushOn = true;
  s.CrushMix = 1.0f;
  s.CrushBits = c.bits;
  s.CrushRate = c.rate;
  Chain chain(48000.0f, s);
  const float levels = std::exp2(c.bits - 1.0f);
  const size_t n = size_t(4.0f * levels) * size_t(c.holdSamples) + 1;
  std::vector<float> ramp(n);
  // A quarter step off the grid, so that no value lies halfway between two steps (those round up,
  // an offset the DC blocker would take off).
  for (size_t i = 0; i < n; ++i) ramp[i] = -1.0f + 2.0f * float(i) / float(n - 1) + 0.25f / levels;
  const std::vector<float> out = chain.RunMono(ramp);
  // Each output is a step of the stated size; the DC blocker on the crush's error moves it by
  // a small part of a step (the error of a ramp averages out).
  std::vector<long> steps(n);
  for (size_t i = 0; i < n; ++i) {
    steps[i] = std::lround(out[i] * levels);
    ASSERT_NEAR(out[i] * levels, double(steps[i]), 0.1) << i;
  }
  std::set<long> seen(steps.begin(), steps.end());
  EXPECT_EQ(seen.size(), c.levelsSeen);
  // The sample-and-hold takes a new value only every holdSamples samples.
  size_t lastChange = 0;
  for (size_t i = 1; i < n; ++i) {
    if (steps[i] == steps[i - 1]) continue;
    if (lastChange > 0) {
      ASSERT_EQ((i - lastChange) % size_t(c.holdSamples), 0u) << i;
    }
    lastChange = i;
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, LoFiCrush,
                         ::testing::Values(CrushCase{4.0f, 48000.0f, 17, 1},     // 8 per unit
                                           CrushCase{8.0f, 96000.0f, 257, 1},    // every sample
                                           CrushCase{16.0f, 48000.0f, 65537, 1},  // 32768 per unit
                                           CrushCase{6.0f, 12000.0f, 65, 4}),
                         [](const auto& info) {
                           return "Bits" + std::to_string(int(info.param.bits)) + "Hold" +
                                  std::to_string(info.param.holdSamples);
                         });

struct DcCase {
  const char* what;
  bool crush;
  bool tape;
  bool vhs;
};

class LoFiDc : public ::testing::TestWithParam<DcCase> {};

// A crush's steps and the tape's saturation of a lopsided wave add an offset; the blockers after
// both take it off: the output's mean stays 80 dB below its RMS.
TEST_P(LoFiDc, CrushedTapedWaveCarriesNoDc) {
  const DcCase& c = GetParam();
  LoFiSettings s = AllOff();
  s.CrushOn = c.crush;
  s.CrushBits = 5.0f;
  s.CrushRate = 5000.0f;
  s.CrushMix = 0.8f;
  s.TapeOn = c.tape;
  s.TapeDrive = 0.6f;
  s.TapeHiss = 0.0f;
  s.TapeVhs = c.vhs;
  s.CrushPlace = s.TapePlace = kLoFiPost;
  const float rate = 48000.0f;
  const size_t n = size_t(4 * rate);
  for (int wave = 0; wave < 2; ++wave) {
    // A sine, and a lopsided wave: its fundamental with a second harmonic, no DC of its own.
    std::vector<float> in(n);
    for (size_t i = 0; i < n; ++i) {
      const double p = 2.0 * M_PI * 196.0 * double(i) / rate;
      in[i] = wave == 0 ? float(0.7 * std::sin(p)) : float(0.45 * std::sin(p) + 0.3 * std::sin(2.0 * p + 0.5));
    }
    Chain chain(rate, s);
    const std::vector<float> out = chain.RunMono(in);
    double sum = 0.0, squares = 0.0;
    const size_t from = size_t(rate) * 2;  // after the blockers have settled
    for (size_t i = from; i < n; ++i) {
      sum += out[i];
      squares += double(out[i]) * out[i];
    }
    const double count = double(n - from);
    const double dcToRmsDb = 20.0 * std::log10(std::fabs(sum / count) / std::sqrt(squares / count) + 1e-30);
    EXPECT_LT(dcToRmsDb, -80.0) << c.what << (wave == 0 ? " sine" : " lopsided wave");
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, LoFiDc,
                         ::testing::Values(DcCase{"crush", true, false, false}, DcCase{"tape", false, true, false},
                                           DcCase{"crush then tape", true, true, false},
                                           DcCase{"crush then vhs tape", true, true, true}),
                         test::NameFromWhat());

struct WowCase {
  const char* what;
  bool flutter;
  float depthCents;
  float rate;
};

class LoFiPitch : public ::testing::TestWithParam<WowCase> {};

// The delay swing bends the pitch by the set depth in cents, at the set rate.
TEST_P(LoFiPitch, DepthBendsThePitchByItsCents) {
  const WowCase& c = GetParam();
  const float sr = 48000.0f;
  LoFiSettings s = AllOff();
  if (c.flutter) {
    s.FlutterOn = true;
    s.FlutterDepth = c.depthCents;
    s.FlutterRate = c.rate;
  } else {
    s.WowOn = true;
    s.WowDepth = c.depthCents;
    s.WowRate = c.rate;
  }
  Chain chain(sr, s);
  const size_t n = size_t(3.0f * sr);
  const std::vector<float> out = chain.RunMono(Sine(2000.0f, sr, n));
  const size_t window = size_t(sr / c.rate / 40.0f);
  double lo = 1e9, hi = 0.0;
  std::vector<float> track;
  for (size_t at = size_t(sr); at + window <= n; at += window) {
    const double hz = ZeroCrossingPitch(std::span<const float>(out).subspan(at, window), sr);
    lo = std::min(lo, hz);
    hi = std::max(hi, hz);
    track.push_back(float(hz - 2000.0));
  }
  const double centsUp = 1200.0 * std::log2(hi / 2000.0);
  const double centsDown = -1200.0 * std::log2(lo / 2000.0);
  EXPECT_NEAR(centsUp, c.depthCents, 0.25 * c.depthCents) << c.what;
  EXPECT_NEAR(centsDown, c.depthCents, 0.25 * c.depthCents) << c.what;
  // The pitch track swings at the set rate.
  const double swing = ZeroCrossingPitch(track, sr / double(window));
  EXPECT_NEAR(swing, c.rate, 0.1 * c.rate) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Depths, LoFiPitch,
                         ::testing::Values(WowCase{"wow 50 cents 2 Hz", false, 50.0f, 2.0f},
                                           WowCase{"wow 20 cents 1 Hz", false, 20.0f, 1.0f},
                                           WowCase{"flutter 20 cents 8 Hz", true, 20.0f, 8.0f}),
                         test::NameFromWhat());

TEST(LoFi, DelaySwingIsHeldBelowAQuarterSecond) {
  LoFiSettings s = AllOff();
  s.WowOn = true;
  s.WowDepth = 5000.0f;  // far beyond the parameter range
  s.WowRate = 0.01f;
  Chain chain(48000.0f, s);
  for (int i = 0; i < 2000; ++i) chain.Unit->Setup(s);
  EXPECT_LE(chain.Unit->WowDelayTarget, 0.24f * 48000.0f);
}

// With dropouts at 1 about two start per second, each 30..250 ms long and 0.3..0.9 deep.
TEST(LoFi, DropoutsStartAtTheirRateWithLengthsAndDepthsInRange) {
  const float sr = 48000.0f;
  LoFiSettings s = AllOff();
  s.TapeOn = true;
  s.TapeDrive = 0.0f;
  s.TapeHiss = 0.0f;
  s.TapeDropouts = 1.0f;
  Chain chain(sr, s);
  LoFi& u = *chain.Unit;
  int count = 0;
  float deepest = 0.0f;
  const size_t n = size_t(40.0f * sr);
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t before = u.DropoutLeft;
    float l = 0.5f, r = 0.5f;
    chain.Step(l, r);
    out[i] = l;
    if (u.DropoutLeft > before) {
      ++count;
      EXPECT_GE(u.DropoutLeft + 1, int32_t(0.03f * sr));
      EXPECT_LE(u.DropoutLeft + 1, int32_t(0.25f * sr));
      EXPECT_GE(u.DropoutDepth, 0.3f);
      EXPECT_LT(u.DropoutDepth, 0.9f);
    }
    deepest = std::max(deepest, u.Dropout);
  }
  // About two per second while none runs (an average dropout takes 140 ms of each second).
  EXPECT_GT(count, 40 * 1.2);
  EXPECT_LT(count, 40 * 2.2);
  EXPECT_GT(deepest, 0.5f);
  // The rendered signal dips by the dropout depth and otherwise stays at its level.
  EXPECT_LT(*std::min_element(out.begin(), out.end()), 0.5f * (1.0f - 0.5f));
  EXPECT_LE(*std::max_element(out.begin(), out.end()), 0.5f + 1e-6f);
  EXPECT_TRUE(AllFiniteNormal(out));
}

// A dropout that is running when dropouts (or the tape) are switched off still ends, instead of
// holding the signal down for good.
TEST(LoFi, RunningDropoutEndsAfterSwitchingOff) {
  const float sr = 48000.0f;
  LoFiSettings s = AllOff();
  s.TapeOn = true;
  s.TapeDrive = 0.0f;
  s.TapeHiss = 0.0f;
  s.TapeDropouts = 1.0f;
  Chain chain(sr, s);
  float l = 0.5f, r = 0.5f;
  for (int i = 0; i < 10 * 48000 && chain.Unit->DropoutLeft < 0.2f * sr; ++i) {
    l = r = 0.5f;
    chain.Step(l, r);
  }
  ASSERT_GT(chain.Unit->DropoutLeft, 0);
  s.TapeOn = false;
  chain.Apply(s);
  const std::vector<float> out = chain.RunMono(std::vector<float>(size_t(0.8f * sr), 0.5f));
  EXPECT_EQ(chain.Unit->Dropout, 0.0f);
  EXPECT_EQ(out.back(), 0.5f);
}

struct HissCase {
  bool always;
  bool vinyl;
};

class LoFiGate : public ::testing::TestWithParam<HissCase> {};

// "Follow" fades the hiss or surface noise out after the signal stops; "Always" keeps it.
TEST_P(LoFiGate, FollowFadesTheNoiseAlwaysKeepsIt) {
  const HissCase& c = GetParam();
  const float sr = 48000.0f;
  LoFiSettings s = AllOff();
  if (c.vinyl) {
    s.VinylOn = true, s.VinylAlways = c.always, s.VinylNoise = 1.0f, s.VinylCrackle = 1.0f;
  } else {
    s.TapeOn = true, s.TapeHissAlways = c.always, s.TapeHiss = 1.0f, s.TapeVhs = true;
  }
  Chain chain(sr, s);
  chain.RunMono(Sine(300.0f, sr, size_t(0.5f * sr)));
  const std::vector<float> quiet = chain.RunMono(std::vector<float>(size_t(6.0f * sr), 0.0f));
  const double late = Rms(std::span<const float>(quiet).subspan(size_t(5.0f * sr)));
  if (c.always) {
    EXPECT_GT(late, 1e-4);
  } else {
    EXPECT_LT(late, 1e-6);
  }
  EXPECT_TRUE(AllFiniteNormal(quiet));
}

INSTANTIATE_TEST_SUITE_P(Modes, LoFiGate,
                         ::testing::Values(HissCase{false, false}, HissCase{true, false},
                                           HissCase{false, true}, HissCase{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.vinyl ? "Vinyl" : "Tape") +
                                  (info.param.always ? "Always" : "Follow");
                         });

// Two modules at one point run in the fixed order wow, flutter, crush, tape, vinyl: crushing
// last leaves only quantised values (up to the small shift of the DC blocker on its error).
TEST(LoFi, ModulesAtOnePointRunInFixedOrder) {
  LoFiSettings s = AllOff();
  s.WowOn = true;
  s.WowDepth = 20.0f;
  s.CrushOn = true;
  s.CrushMix = 1.0f;
  s.CrushBits = 5.0f;
  s.CrushRate = 48000.0f;
  Chain chain(48000.0f, s);
  const std::vector<float> out = chain.RunMono(Sine(440.0f, 48000.0f, 4800));
  for (float v : out) ASSERT_NEAR(v * 16.0f, std::round(v * 16.0f), 0.1f);
}

// A resting unit moves its tape and vinyl noise generators on by jumps and leaves the filters that
// shape that noise alone where they stood; waking hands them the draws they missed. The result is
// what stepping them draw by draw gives: the same bits after a rest within their memory (they run
// on from where they stood), within 1e-12 of the noise after a longer one (from +0 over the draws
// they remember), at every rate and for rests cut into chunks of any length.
struct NoiseCatchUpCase {
  const char* what;
  float rate;
  int32_t restFrames;
  int32_t chunk;  // frames per JumpRestingNoise call (the last one shorter)
  bool tape, vinyl;
};

class LoFiNoiseCatchUp : public ::testing::TestWithParam<NoiseCatchUpCase> {};

// The noise filters of the placed modules, draw by draw, as the awake unit steps them.
void StepNoiseFilters(LoFi& u, bool tape, bool vinyl, int32_t frames) {
  for (int ch = 0; ch < 2; ++ch) {
    for (int32_t n = 0; n < frames; ++n) {
      if (tape) {
        const float v = NextNoise(u.HissNoise[ch]);
        u.HissState[ch] = (u.HissState[ch] - v) * u.HissCoef + v;
      }
      if (vinyl) {
        const float v = NextNoise(u.VinylNoise[ch]);
        u.SurfaceState[ch] = (u.SurfaceState[ch] - v) * u.SurfaceCoef + v;
        u.RumbleState[ch] = (u.RumbleState[ch] - v) * u.RumbleCoef + v;
        u.CrackleSmooth[ch] = (u.CrackleSmooth[ch] - v) * u.PopSmoothing + v;
      }
    }
  }
}

TEST_P(LoFiNoiseCatchUp, WakingFiltersStandWhereSteppingLeavesThem) {
  const NoiseCatchUpCase& c = GetParam();
  LoFiSettings s = AllOff();
  s.TapeOn = true;
  s.TapeHiss = 1.0f;
  s.VinylOn = true;
  s.VinylNoise = 1.0f;
  s.TapePlace = kLoFiPost;
  Chain chain(c.rate, s);
  // Filters that hold something: a while awake on a signal.
  chain.RunMono(Sine(300.0f, c.rate, 20000));
  LoFi& resting = *chain.Unit;
  LoFi stepped = resting;
  int32_t bits[3] = {0, 0, 0};
  if (c.tape) bits[kLoFiPost] |= kLoFiTape;
  if (c.vinyl) bits[kLoFiOut] |= kLoFiVinyl;
  for (int32_t done = 0; done < c.restFrames; done += c.chunk)
    resting.JumpRestingNoise(bits, std::min(c.chunk, c.restFrames - done));
  StepNoiseFilters(stepped, c.tape, c.vinyl, c.restFrames);
  resting.CatchUpNoiseFilters();
  EXPECT_EQ(resting.HissOwed + resting.VinylOwed, 0u);

  const bool withinMemory = (!c.tape || uint32_t(c.restFrames) <= resting.HissMemory) &&
                            (!c.vinyl || uint32_t(c.restFrames) <= resting.VinylMemory);
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(resting.HissNoise[ch], stepped.HissNoise[ch]);
    EXPECT_EQ(resting.VinylNoise[ch], stepped.VinylNoise[ch]);
    const std::pair<float, float> states[] = {{resting.HissState[ch], stepped.HissState[ch]},
                                              {resting.SurfaceState[ch], stepped.SurfaceState[ch]},
                                              {resting.RumbleState[ch], stepped.RumbleState[ch]},
                                              {resting.CrackleSmooth[ch], stepped.CrackleSmooth[ch]}};
    for (const auto& [got, want] : states) {
      if (withinMemory) {
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << got << " " << want;
      } else {
        EXPECT_NEAR(got, want, 1e-12f);
      }
    }
  }
  // A second wake owes nothing and changes nothing.
  const LoFi before = resting;
  resting.CatchUpNoiseFilters();
  EXPECT_EQ(std::bit_cast<uint32_t>(resting.RumbleState[1]), std::bit_cast<uint32_t>(before.RumbleState[1]));
  EXPECT_EQ(std::bit_cast<uint32_t>(resting.HissState[1]), std::bit_cast<uint32_t>(before.HissState[1]));
}

INSTANTIATE_TEST_SUITE_P(
    Rests, LoFiNoiseCatchUp,
    ::testing::Values(NoiseCatchUpCase{"hiss, one short chunk", 48000.0f, 7, 16, true, false},
                      NoiseCatchUpCase{"hiss, chunks of 16 within its memory", 48000.0f, 144, 16, true, false},
                      NoiseCatchUpCase{"hiss, past its memory by a frame", 48000.0f, 154, 16, true, false},
                      NoiseCatchUpCase{"hiss, a long rest in odd chunks", 44100.0f, 30011, 13, true, false},
                      NoiseCatchUpCase{"hiss, a long rest in one jump", 192000.0f, 100000, 100000, true, false},
                      NoiseCatchUpCase{"vinyl, within the rumble's memory", 48000.0f, 5000, 16, false, true},
                      NoiseCatchUpCase{"vinyl, past the rumble's memory", 48000.0f, 5800, 11, false, true},
                      NoiseCatchUpCase{"vinyl, a long rest at 192 kHz", 192000.0f, 60000, 16, false, true},
                      NoiseCatchUpCase{"tape and vinyl, hiss past its memory", 96000.0f, 2000, 5, true, true},
                      NoiseCatchUpCase{"tape and vinyl, a long rest", 44100.0f, 200003, 16, true, true},
                      NoiseCatchUpCase{"nothing placed", 48000.0f, 500, 16, false, false}),
    test::NameFromWhat{});

}  // namespace
}  // namespace corvanthe
