// The effect units together, driven from live parameter values as the control tick drives them:
// the settings readers agree with the parameter table, and long renders with random extreme
// settings stay finite, free of denormals and bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "engine/EffectSettings.h"
#include "engine/effects/Ensemble.h"
#include "engine/effects/LoFi.h"
#include "engine/params/ParamIndex.h"
#include "engine/params/ParamTable.h"
#include "engine/effects/Reverb.h"
#include "engine/effects/SlicerDelay.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/CaseNames.h"

namespace corvanthe {
namespace {

// Builds a live parameter vector of kParamCount entries, each set to its table default; the tests
// index it by param ids and hand its raw pointer to the settings readers and the chain.
std::vector<float> DefaultLive() {
  std::vector<float> live(kParamCount);
  for (int i = 0; i < kParamCount; ++i) live[i] = kParamSpecs[i].def;
  return live;
}

// Every reader fed the table defaults must equal its default-constructed settings struct, so a
// member initializer and its table default cannot change apart without failing here.
TEST(EffectSettings, DefaultsMirrorTheParameterTable) {
  const std::vector<float> live = DefaultLive();
  EXPECT_EQ(ReadLoFiSettings(live.data()), LoFiSettings{});
  EXPECT_EQ(ReadEnsembleSettings(live.data()), EnsembleSettings{});
  EXPECT_EQ(ReadPhaserSettings(live.data()), PhaserSettings{});
  EXPECT_EQ(ReadSlicerSettings(live.data()), SlicerSettings{});
  EXPECT_EQ(ReadDelaySettings(live.data()), DelaySettings{});
  EXPECT_EQ(ReadReverbSettings(live.data()), ReverbSettings{});
}

TEST(EffectSettings, SwitchesAndChoicesReadAsTheEngineReadsThem) {
  std::vector<float> live = DefaultLive();
  live[param::kTapeOn] = 0.5f;  // not above 0.5: off
  live[param::kVinylOn] = 0.51f;
  live[param::kVinylPlace] = 0.0f;
  live[param::kWowShape] = 1.0f;
  live[param::kTapeMachine] = 1.0f;
  live[param::kReverbType] = 2.9f;  // whole part
  live[param::kDelayNote] = 3.0f;
  const LoFiSettings lofi = ReadLoFiSettings(live.data());
  EXPECT_FALSE(lofi.TapeOn);
  EXPECT_TRUE(lofi.VinylOn);
  EXPECT_TRUE(lofi.WowRandom);
  EXPECT_TRUE(lofi.TapeVhs);
  // Three placement slots, indexed by kLoFiPre, kLoFiPost and kLoFiOut as the chain uses them; a
  // vinyl place of 0 puts vinyl in the pre slot.
  int32_t bits[3];
  LoFiPlaceBits(ReadLoFiSettings(live.data()), bits);
  EXPECT_EQ(bits[kLoFiPre], kLoFiVinyl);
  EXPECT_EQ(ReadReverbSettings(live.data()).Type, 2);
  EXPECT_EQ(ReadDelaySettings(live.data()).Note, 3);

  // The slicer reads its sixteen steps and a length one above the choice.
  Slicer slicer;
  // Prepare comes before Setup here and in the chain, since Setup works from the prepared unit.
  slicer.Prepare(48000.0f);
  live[param::kSlicerLength] = 0.0f;
  live[param::SlicerStepParam(15)] = 0.25f;
  slicer.Setup(ReadSlicerSettings(live.data()), 120.0);
  EXPECT_EQ(slicer.Length, 1);
  EXPECT_EQ(slicer.Levels[15], 0.25f);
  EXPECT_EQ(slicer.StepsPerBeat, 4.0);  // "1/16"
}

// Values the parameter table never lets through still give finite, bounded settings.
TEST(EffectSettings, BadValuesNeverBreakTheUnits) {
  // NaN, zero, negative and huge tempos must all leave the delay time target inside [2,
  // MaxTime()], and a NaN free time falls back to exactly 2.
  const float nan = std::nanf("");
  Delay delay;
  delay.Prepare(48000.0f);
  DelaySettings d;
  for (double tempo : {0.0, -5.0, double(nan), 1e9}) {
    delay.Setup(d, tempo);
    EXPECT_GE(delay.TimeTarget, 2.0f) << tempo;
    EXPECT_LE(delay.TimeTarget, delay.MaxTime()) << tempo;
  }
  d.Sync = false;
  d.Time = nan;
  delay.Setup(d, 120.0);
  EXPECT_EQ(delay.TimeTarget, 2.0f);

  Slicer slicer;
  slicer.Prepare(48000.0f);
  const float* levels = kSlicerPatterns[1];
  for (double tempo : {double(nan), -1.0}) {
    // A NaN or negative tempo must give a stopped slicer (Rate 0) with StepsPerBeat 8, even with
    // an out-of-range 99 as the length argument.
    slicer.Setup(true, levels, 99, 1.0f, 0.5f, tempo, 16);
    EXPECT_EQ(slicer.Rate, 0.0);
    EXPECT_EQ(slicer.StepsPerBeat, 8.0);
  }
  // With a negative length, an enormous tempo and a NaN host lock, each of 100 gains must stay
  // finite and the position must stay in [0, 16).
  slicer.Setup(true, levels, -4, 1.0f, 0.5f, 1e12, 16);  // a whole loop per sample and more
  slicer.LockToHost(double(nan));
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(std::isfinite(slicer.NextGain()));
    EXPECT_LT(slicer.Position, 16.0);
    EXPECT_GE(slicer.Position, 0.0);
  }

  LoFi lofi;
  lofi.Prepare(48000.0f);
  LoFiSettings s;
  s.WowOn = s.FlutterOn = true;
  // Zero wow and flutter rates must still give delay targets of exactly 1.
  s.WowRate = s.FlutterRate = 0.0f;
  lofi.Setup(s);
  EXPECT_EQ(lofi.WowDelayTarget, 1.0f);
  EXPECT_EQ(lofi.FlutterDelayTarget, 1.0f);
}

// Every effect unit, chained in the bus order, with the bus's mixes taken unsmoothed from the
// live values (an effect that is off adds nothing).
struct Chain {
  // Each unit is owned by the chain through unique_ptr; Prepare must run before the first Tick or
  // Process.
  std::unique_ptr<LoFi> Lofi = std::make_unique<LoFi>();
  std::unique_ptr<Ensemble> Ens = std::make_unique<Ensemble>();
  std::unique_ptr<Chorus> Cho = std::make_unique<Chorus>();
  std::unique_ptr<Phaser> Pha = std::make_unique<Phaser>();
  std::unique_ptr<Slicer> Sli = std::make_unique<Slicer>();
  std::unique_ptr<Delay> Del = std::make_unique<Delay>();
  std::unique_ptr<Reverb> Rev = std::make_unique<Reverb>();
  // LoFi placement slots, refreshed by every Tick and read by the three LoFi Process calls at the
  // pre, post and output points.
  int32_t Bits[3] = {};
  // For the ensemble, chorus, delay and reverb, a skipped unit leaves zeros that meet a zero wet
  // gain, because its mix is zero while off, so the output matches the unskipped chain.
  bool SkipWhatIsOff = false;  // saves time where only one effect matters

  void Prepare(float sr) {
    Lofi->Prepare(sr);
    Ens->Prepare(sr);
    Cho->Prepare(sr);
    Pha->Prepare(sr);
    Sli->Prepare(sr);
    Del->Prepare(sr);
    Rev->Prepare(sr);
  }
  // Control-rate step: rereads every settings struct from the live values and pushes it into its
  // unit; the slicer tempo parameter is shared with the delay, and the ensemble and chorus get the
  // same ensemble settings.
  void Tick(const float* live) {
    const double tempo = live[param::kSlicerTempo];
    const LoFiSettings lofi = ReadLoFiSettings(live);
    LoFiPlaceBits(lofi, Bits);
    Lofi->Setup(lofi);
    Sli->Setup(ReadSlicerSettings(live), tempo);
    Del->Setup(ReadDelaySettings(live), tempo);
    Rev->Setup(ReadReverbSettings(live));
    Ens->Setup(ReadEnsembleSettings(live));
    Cho->Setup(ReadEnsembleSettings(live));
    Pha->Setup(ReadPhaserSettings(live));
  }
  // Dry and Wet form a crossfade that keeps both gains at 1 in the middle: mix 0 gives dry 1, wet
  // 0; mix 0.5 gives 1 and 1; mix 0.75 gives dry 0.5, wet 1.
  static float Dry(float mix) { return mix > 0.5f ? 2.0f - 2.0f * mix : 1.0f; }
  static float Wet(float mix) { return mix < 0.5f ? 2.0f * mix : 1.0f; }
  void Process(const float* live, float& l, float& r) {
    // A switch counts as on only above 0.5, the same threshold the readers use.
    const auto on = [live](int id) { return live[id] > 0.5f; };
    // The LoFi modulators advance once per sample, before the three placement passes share them.
    Lofi->TickModulators();
    Lofi->Process(l, r, Bits[kLoFiPre]);
    const auto runs = [&](int id) { return !SkipWhatIsOff || on(id); };
    float eL = 0.0f, eR = 0.0f, cL = 0.0f, cR = 0.0f;
    if (runs(param::kFxOn)) {
      Ens->Process(l, r, eL, eR);
      Cho->Process(l, r, cL, cR);
    }
    const float blend = live[param::kFxType];
    const float fxMix = on(param::kFxOn) ? live[param::kFxMix] : 0.0f;
    // Equal-power crossfade: mix 0.5 gives cos and sin of about 0.707 each; a mix at or below zero
    // gives exact gains of 1 and 0 without trig.
    const float fxDry = fxMix <= 0.0f ? 1.0f : std::cos(fxMix * kPi / 2.0f);
    const float fxWet = fxMix <= 0.0f ? 0.0f : std::sin(fxMix * kPi / 2.0f);
    // FxType blends the ensemble output (0) into the chorus output (1) before the wet gain
    // applies.
    l = ((cL - eL) * blend + eL) * fxWet + fxDry * l;
    r = ((cR - eR) * blend + eR) * fxWet + fxDry * r;
    // Live depth is scaled by four and capped at 1, so any depth from 0.25 up is full depth; an
    // off phaser gets 0.
    const float depth =
        on(param::kPhaserOn) ? std::min(1.0f, 4.0f * live[param::kPhaserDepth]) : 0.0f;
    if (runs(param::kPhaserOn)) {
      l = Pha->Process(0, l, depth, live[param::kPhaserFeedback]);
      r = Pha->Process(1, r, depth, live[param::kPhaserFeedback]);
    }
    Lofi->Process(l, r, Bits[kLoFiPost]);
    // One slicer gain per sample scales both the delay input and the dry path, so the slicer gates
    // the signal before the echoes are formed.
    const float g = Sli->NextGain();
    float dL = 0.0f, dR = 0.0f;
    if (runs(param::kDelayOn)) Del->Process(g * l, g * r, dL, dR);
    const float delayMix = on(param::kDelayOn) ? live[param::kDelayMix] : 0.0f;
    l = g * l * Dry(delayMix) + Wet(delayMix) * dL;
    r = g * r * Dry(delayMix) + Wet(delayMix) * dR;
    float rL = 0.0f, rR = 0.0f;
    if (runs(param::kReverbOn)) Rev->Process(l, r, rL, rR);
    const float reverbMix = on(param::kReverbOn) ? live[param::kReverbMix] : 0.0f;
    // Freeze pulls the dry gain back toward 1: at mix 1 Dry is 0, so the dry gain equals Freeze,
    // and a Freeze of 1 keeps the full dry signal.
    const float reverbDry = Dry(reverbMix) + (1.0f - Dry(reverbMix)) * Rev->Freeze;
    l = rL * Wet(reverbMix) + l * reverbDry;
    r = rR * Wet(reverbMix) + r * reverbDry;
    Lofi->Process(l, r, Bits[kLoFiOut]);
  }
};

// A random position biased toward the ends of each range.
float ExtremePosition(uint32_t& seed) {
  // The first draw picks the case: below 0.3 the low end, below 0.6 the high end, otherwise a
  // second draw gives the position.
  const float u = 0.5f * (NextNoise(seed) + 1.0f);
  if (u < 0.3f) return 0.0f;
  if (u < 0.6f) return 1.0f;
  return 0.5f * (NextNoise(seed) + 1.0f);
}

// Parameterised by sample rate.
class EffectsStress : public ::testing::TestWithParam<float> {};

TEST_P(EffectsStress, RandomExtremeSettingsStayFiniteAndBounded) {
  const float sr = GetParam();
  std::vector<float> live = DefaultLive();
  // Everything on, so every module runs.
  for (int id : {param::kFxOn, param::kPhaserOn, param::kWowOn, param::kFlutterOn, param::kCrushOn,
                 param::kTapeOn, param::kVinylOn, param::kDelayOn, param::kReverbOn, param::kSlicerOn})
    live[id] = 1.0f;
  Chain chain;
  chain.Prepare(sr);
  // The seed is fixed so failures reproduce, and it is offset by the rate so each rate gets its
  // own sequence.
  uint32_t seed = 20240611u + uint32_t(sr);
  // Four seconds in quarter-second segments makes 16 segments; at 48000 each segment is 12000
  // samples.
  const size_t total = size_t(4.0f * sr);
  const size_t segment = size_t(0.25f * sr);
  std::vector<float> out(2 * total);
  for (size_t i = 0; i < total; ++i) {
    if (i % segment == 0) {
      // The five bus switches are skipped so their modules keep running; the LoFi switches are
      // redrawn here and forced back on just after.
      for (int p = param::kFxBbd; p <= param::kSlicerStep16; ++p) {
        if (p == param::kFxOn || p == param::kPhaserOn || p == param::kDelayOn ||
            p == param::kReverbOn || p == param::kSlicerOn)
          continue;
        live[p] = FromNormalized(kParamSpecs[p], ExtremePosition(seed));
      }
      live[param::kWowOn] = live[param::kFlutterOn] = live[param::kCrushOn] = 1.0f;
      live[param::kTapeOn] = live[param::kVinylOn] = 1.0f;
      // Delay feedback is held at 0.9 or more in every segment, so the delay always runs with
      // strong feedback.
      live[param::kDelayFeedback] = std::max(live[param::kDelayFeedback], 0.9f);
    }
    // Settings reach the units every 16 samples, as at control rate.
    if (i % 16 == 0) chain.Tick(live.data());
    // Segments alternate between loud noise, a loud tone, impulses and silence.
    float x = 0.0f;
    // Segment index modulo 4 cycles noise, tone, impulses and silence, so each kind appears four
    // times.
    switch ((i / segment) % 4) {
      case 0:
        x = 4.0f * NextNoise(seed);
        break;
      case 1:
        x = 2.0f * std::sin(kTwoPi * 110.0f * float(i) / sr);
        break;
      case 2:
        // An impulse every 4800 samples, ten per second at 48000.
        x = i % 4800 == 0 ? 8.0f : 0.0f;
        break;
      default:
        break;
    }
    // The right channel is an inverted half-level copy, so the two channels differ.
    float l = x, r = -0.5f * x;
    chain.Process(live.data(), l, r);
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
  // No NaN, infinity or denormal in any output sample, and the peak stays below 200.
  EXPECT_TRUE(test::AllFiniteNormal(out));
  EXPECT_LT(test::Peak(out), 200.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, EffectsStress, ::testing::Values(44100.0f, 48000.0f, 96000.0f));

// A case name plus (param id, value) pairs written over the defaults.
struct TailCase {
  const char* what;
  std::vector<std::pair<int, float>> settings;
};

class EffectTail : public ::testing::TestWithParam<TailCase> {};

// After a loud burst, each effect alone rings out into silence without denormal values, even
// where the processor does not flush them.
TEST_P(EffectTail, RingsOutWithoutDenormals) {
  const TailCase& c = GetParam();
  const float sr = 44100.0f;
  std::vector<float> live = DefaultLive();
  live[param::kSlicerOn] = 0.0f;
  for (const auto& [id, value] : c.settings) live[id] = value;
  Chain chain;
  // Only the units switched on by the case are processed.
  chain.SkipWhatIsOff = true;
  chain.Prepare(sr);
  uint32_t seed = 77;
  // At 44100 the burst is 8820 samples and the whole render 264600.
  const size_t burst = size_t(0.2f * sr), total = size_t(6.0f * sr);
  std::vector<float> out(2 * total);
  for (size_t i = 0; i < total; ++i) {
    if (i % 16 == 0) chain.Tick(live.data());
    // After the burst the input is exact zeros, so only the feedback tails carry signal as they
    // decay.
    float l = i < burst ? 2.0f * NextNoise(seed) : 0.0f, r = 0.5f * l;
    chain.Process(live.data(), l, r);
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
  EXPECT_TRUE(test::AllFiniteNormal(out)) << c.what;
}

// Each case is named from its what string through NameFromWhat.
INSTANTIATE_TEST_SUITE_P(
    Effects, EffectTail,
    ::testing::Values(
        TailCase{"nothing on", {}},
        TailCase{"ensemble with colouring", {{param::kFxOn, 1.0f}, {param::kFxBbd, 1.0f}}},
        TailCase{"chorus", {{param::kFxOn, 1.0f}, {param::kFxType, 1.0f}}},
        TailCase{"phaser", {{param::kPhaserOn, 1.0f}, {param::kPhaserFeedback, -0.9f},
                            {param::kPhaserStages, 1.0f}}},
        TailCase{"wow flutter crush", {{param::kWowOn, 1.0f}, {param::kFlutterOn, 1.0f},
                                       {param::kCrushOn, 1.0f}}},
        TailCase{"vhs tape with dropouts", {{param::kTapeOn, 1.0f}, {param::kTapeMachine, 1.0f},
                                            {param::kTapeDropouts, 1.0f}}},
        TailCase{"vinyl", {{param::kVinylOn, 1.0f}, {param::kVinylPlace, 0.0f}}},
        TailCase{"delay with colouring",
                 {{param::kDelayOn, 1.0f}, {param::kDelayBbd, 1.0f}, {param::kDelayFeedback, 0.95f},
                  {param::kDelaySync, 0.0f}, {param::kDelayTime, 0.05f}}},
        TailCase{"short hall", {{param::kReverbOn, 1.0f}, {param::kReverbDecay, 0.2f}}},
        TailCase{"shimmer",
                 {{param::kReverbOn, 1.0f}, {param::kReverbDecay, 0.5f}, {param::kReverbType, 1.0f}}},
        TailCase{"spring",
                 {{param::kReverbOn, 1.0f}, {param::kReverbDecay, 0.3f}, {param::kReverbType, 2.0f}}},
        TailCase{"frozen hall", {{param::kReverbOn, 1.0f}, {param::kReverbFreeze, 1.0f}}}),
    test::NameFromWhat());

}  // namespace
}  // namespace corvanthe
