/*
 * Pins down the engine's frame-level contracts on a bare Engine rather than through a test
 * harness. It covers how Render splits a block at the 16-frame control interval and carries the
 * position across calls, and how parameter values become bus gain targets that BusCurrent then
 * glides toward. It checks how SyncTransport rejects tempos it cannot use and how SetParamValue
 * clamps values, skips repeats and leaves modulated live values alone. It also checks that
 * construction and rendering are repeatable to the bit and allocate nothing, and which state
 * Prepare keeps or clears.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/params/ParamIndex.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe {
namespace {

// A bare engine with no Prepare call; tests that need a particular rate call Prepare themselves.
std::unique_ptr<Engine> MakeEngine() { return std::make_unique<Engine>(); }

// Renders one block at offset 0 into scratch vectors and copies them out only to the outputs the
// caller passes.
void RenderFrames(Engine& e, int frames, std::vector<float>* left = nullptr,
                  std::vector<float>* right = nullptr) {
  std::vector<float> l(frames), r(frames);
  e.Render(l.data(), r.data(), frames, 0);
  if (left) *left = l;
  if (right) *right = r;
}

// Ticks fall on every 16th frame: 40 frames tick at 0, 16 and 32, leaving a final 8-frame chunk.
TEST(EngineFrame, RenderCutsChunksAtTheControlInterval) {
  auto e = MakeEngine();
  e->Prepare(48000.0);
  const uint64_t ticks = e->ControlTickCount;
  RenderFrames(*e, 40);
  EXPECT_EQ(e->ControlTickCount - ticks, 3u);  // ticks at frames 0, 16 and 32
  EXPECT_EQ(e->ControlCounter, 8);             // the last chunk was 8 frames long
  EXPECT_EQ(e->CurrentFrameOffset, 40);

  // The control counter carries across Render calls: 10 + 6 frames fill one interval with a single
  // tick, and the 17th frame starts the next.
  e->Prepare(48000.0);
  const uint64_t before = e->ControlTickCount;
  RenderFrames(*e, 10);
  RenderFrames(*e, 6);
  EXPECT_EQ(e->ControlTickCount - before, 1u);
  RenderFrames(*e, 1);
  EXPECT_EQ(e->ControlTickCount - before, 2u);

  RenderFrames(*e, 0);
  EXPECT_EQ(e->ControlTickCount - before, 2u);
}

// The expected gains fit 10^((volume + 12) / 20), e.g. -6 dB gives 10^0.3 and 24 dB gives 10^1.8,
// with -60 dB giving exactly 0; the target must match exactly, while the smoothed value only needs
// to come within a tolerance that grows with the gain.
TEST(EngineFrame, OutputGainFollowsVolume) {
  struct Case {
    float volume;
    float gain;
  };
  for (const Case& c : {Case{-60.0f, 0.0f}, Case{-6.0f, std::pow(10.0f, 0.3f)},
                        Case{24.0f, std::pow(10.0f, 1.8f)}, Case{0.0f, std::pow(10.0f, 0.6f)}}) {
    auto e = MakeEngine();
    e->SetParamValue(param::kVolume, c.volume);
    RenderFrames(*e, 48000);  // one second: far beyond the 20 ms smoothing
    EXPECT_EQ(e->BusTarget[kBusOutputGain], c.gain) << c.volume;
    EXPECT_NEAR(e->BusCurrent[kBusOutputGain], c.gain, 1e-4f * (1.0f + c.gain)) << c.volume;
  }
}

// UpdateBusGains is called by hand so the targets reflect the switch at once; with the ensemble
// off the mix of 1 is overridden to exact 1 and 0.
TEST(EngineFrame, EnsembleGainsAreExactWhenOff) {
  auto e = MakeEngine();
  e->SetParamValue(param::kFxOn, 0.0f);
  e->SetParamValue(param::kFxMix, 1.0f);
  e->UpdateBusGains();
  EXPECT_EQ(e->BusTarget[kBusEnsembleDry], 1.0f);
  EXPECT_EQ(e->BusTarget[kBusEnsembleWet], 0.0f);
  e->SetParamValue(param::kFxOn, 1.0f);
  e->UpdateBusGains();
  EXPECT_NEAR(e->BusTarget[kBusEnsembleDry], 0.0f, 1e-6f);
  EXPECT_NE(e->BusTarget[kBusEnsembleDry], 0.0f);  // cos(pi/2) in float is not exactly 0
  EXPECT_EQ(e->BusTarget[kBusEnsembleWet], 1.0f);
}

// The cases fit dry = min(1, 2·(1 − mix)) and wet = min(1, 2·mix): 0.25 gives dry 1 and wet 0.5,
// and both sides stay at full level at 0.5.
TEST(EngineFrame, DryWetMixLaw) {
  struct Case {
    float mix, dry, wet;
  };
  for (const Case& c : {Case{0.0f, 1.0f, 0.0f}, Case{0.25f, 1.0f, 0.5f}, Case{0.5f, 1.0f, 1.0f},
                        Case{0.75f, 0.5f, 1.0f}, Case{1.0f, 0.0f, 1.0f}}) {
    const MixGains g = DryWetGains(c.mix);
    EXPECT_EQ(g.Dry, c.dry) << c.mix;
    EXPECT_EQ(g.Wet, c.wet) << c.mix;
  }
}

// Only a finite positive tempo is kept, and playing is reported only along with it; host beats
// pass through unchanged, and each call resets the frame offset that was set to 17.
TEST(EngineFrame, SyncTransportRules) {
  struct Case {
    double tempo;
    bool playing;
    float expectTempo;
    uint8_t expectPlaying;
  };
  auto e = MakeEngine();
  for (const Case& c : {Case{120.0, true, 120.0f, 1}, Case{120.0, false, 120.0f, 0},
                        Case{0.0, true, 0.0f, 0}, Case{-5.0, true, 0.0f, 0},
                        // What no host means as a tempo: the synth's own tempo instead.
                        Case{std::numeric_limits<double>::infinity(), true, 0.0f, 0},
                        Case{std::numeric_limits<double>::quiet_NaN(), true, 0.0f, 0},
                        Case{1e300, true, 0.0f, 0}}) {
    e->CurrentFrameOffset = 17;
    e->SyncTransport(c.tempo, 3.5, c.playing);
    EXPECT_EQ(e->Tempo, c.expectTempo) << c.tempo;
    EXPECT_EQ(e->TransportPlaying, c.expectPlaying) << c.tempo << " " << c.playing;
    EXPECT_EQ(e->HostBeats, 3.5);
    EXPECT_EQ(e->CurrentFrameOffset, 0);
  }
}

// Indexes below 0 or at kParamCount and beyond must leave every base value untouched.
TEST(EngineFrame, SetParamValueConstrainsAndKeepsModulatedLiveValues) {
  auto e = MakeEngine();
  e->SetParamValue(param::kVolume, 1000.0f);
  EXPECT_EQ(e->BaseValues[param::kVolume], kParamSpecs[param::kVolume].max);
  EXPECT_EQ(e->LiveValues[param::kVolume], kParamSpecs[param::kVolume].max);

  e->ModulatedFlags[param::kTune] = 1;
  e->LiveValues[param::kTune] = 0.25f;
  e->SetParamValue(param::kTune, 0.5f);
  EXPECT_EQ(e->BaseValues[param::kTune], 0.5f);
  EXPECT_EQ(e->LiveValues[param::kTune], 0.25f);

  float before[kParamCount];
  std::memcpy(before, e->BaseValues, sizeof before);
  for (int index : {-1, kParamCount, 100000}) e->SetParamValue(index, 1.0f);
  EXPECT_EQ(std::memcmp(before, e->BaseValues, sizeof before), 0);
}

TEST(EngineFrame, RepeatedValuesLeaveWhatModulationAndEarlierValuesSet) {
  // A value handed over again is skipped: every default must already be its own constrained
  // value (the engine starts from the defaults), and a repeat must leave the base and live values
  // exactly as the first hand-over left them, modulated or not.
  for (int i = 0; i < kParamCount; ++i)
    EXPECT_EQ(ConstrainValue(kParamSpecs[i], kParamSpecs[i].def), kParamSpecs[i].def) << kParamSpecs[i].id;
  auto e = MakeEngine();
  // NaN is among the repeats because it never compares equal to itself, yet a second hand-over
  // must still leave the base value as the first one set it.
  for (float v : {-7.3f, 1000.0f, std::numeric_limits<float>::quiet_NaN(), -7.3f}) {
    e->SetParamValue(param::kTune, v);
    const float base = e->BaseValues[param::kTune];
    e->SetParamValue(param::kTune, v);
    EXPECT_EQ(e->BaseValues[param::kTune], base) << v;
    EXPECT_EQ(e->LiveValues[param::kTune], base) << v;
  }
  // A value that changes while modulated reaches the base value only; the next one again.
  e->ModulatedFlags[param::kTune] = 1;
  e->LiveValues[param::kTune] = 0.25f;
  // The value 2.0 is handed over twice while modulated: both the change and the repeat must leave
  // the live value at 0.25.
  e->SetParamValue(param::kTune, 2.0f);
  e->SetParamValue(param::kTune, 2.0f);
  EXPECT_EQ(e->BaseValues[param::kTune], 2.0f);
  EXPECT_EQ(e->LiveValues[param::kTune], 0.25f);
  e->ModulatedFlags[param::kTune] = 0;
  e->SetParamValue(param::kTune, 3.0f);
  EXPECT_EQ(e->LiveValues[param::kTune], 3.0f);
}

// Voice 0's first sample player takes one step of the 32-bit generator from the fixed start
// (1664525·x + 1013904223, wrapping mod 2^32) with its low bit forced to 1.
TEST(EngineFrame, ConstructionSeedsFromTheFixedGenerator) {
  auto e = MakeEngine();
  uint32_t x = 625341585u;
  const uint32_t first = 1664525u * x + 1013904223u;
  EXPECT_EQ(e->Voices[0].SamplePlayers[0].Seed, first | 1u);
  // Voices differ from each other but two engines agree.
  auto other = MakeEngine();
  EXPECT_NE(e->Voices[0].WavePhase[0], e->Voices[1].WavePhase[0]);
  EXPECT_EQ(e->Voices[15].Drift.Seed, other->Voices[15].Drift.Seed);
  for (const Voice& v : e->Voices) {
    EXPECT_EQ(v.NoiseSeed & 1u, 1u);
    for (float p : v.WavePhase) {
      EXPECT_GE(p, 0.0f);
      EXPECT_LT(p, 1.0f);
    }
  }
}

// Same rate, volume and transport on two fresh engines must give identical bits, not just close
// values.
TEST(EngineFrame, IdenticalInputRendersIdenticalBits) {
  auto a = MakeEngine();
  auto b = MakeEngine();
  std::vector<float> la, ra, lb, rb;
  for (auto* e : {a.get(), b.get()}) {
    e->Prepare(44100.0);
    e->SetParamValue(param::kVolume, -3.0f);
    e->SyncTransport(128.0, 0.0, true);
  }
  RenderFrames(*a, 4410, &la, &ra);
  RenderFrames(*b, 4410, &lb, &rb);
  EXPECT_EQ(std::memcmp(la.data(), lb.data(), la.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(ra.data(), rb.data(), ra.size() * sizeof(float)), 0);
  EXPECT_TRUE(test::AllFiniteNormal(la));
}

// Each block hands every parameter its own value again and renders 4096 frames in two calls, the
// second at offset 37.
TEST(EngineFrame, RenderDoesNotAllocate) {
  auto e = MakeEngine();
  std::vector<float> l(4096), r(4096);
  test::AllocationScope scope;
  for (int block = 0; block < 50; ++block) {
    for (int i = 0; i < kParamCount; ++i) e->SetParamValue(i, e->BaseValues[i]);
    e->SyncTransport(120.0, block * 0.1, true);
    e->Render(l.data(), r.data(), 37, 0);
    e->Render(l.data() + 37, r.data() + 37, 4096 - 37, 37);
  }
  EXPECT_EQ(scope.Allocations(), 0u);

  // The counter itself sees allocations.
  test::AllocationScope probe;
  auto box = std::make_unique<int>(1);
  EXPECT_GT(probe.Allocations(), 0u);
}

// Prepare keeps base values and held keys but clears the pedal, the pitch bend, the voices and the
// control counter, and it snaps bus gains onto their targets.
TEST(EngineFrame, PrepareKeepsValuesAndResetsTheSilencedState) {
  auto e = MakeEngine();
  e->SetParamValue(param::kVolume, -20.0f);
  e->SustainFlag = 1;
  e->PitchBendOffset = 2.0f;
  e->HeldKeys[60] = 1;
  e->Voices[3].State = kVoicePlaying;
  e->Prepare(96000.0);
  EXPECT_EQ(e->SampleRate, 96000.0f);
  EXPECT_EQ(e->BaseValues[param::kVolume], -20.0f);
  EXPECT_EQ(e->SustainFlag, 0);
  EXPECT_EQ(e->PitchBendOffset, 0.0f);
  EXPECT_EQ(e->HeldKeys[60], 1);
  EXPECT_EQ(e->Voices[3].State, kVoiceIdle);
  EXPECT_EQ(e->ControlCounter, 0);
  EXPECT_EQ(e->BusCurrent[kBusOutputGain], e->BusTarget[kBusOutputGain]);
  EXPECT_FLOAT_EQ(e->FilterCutoffLimit, 20000.0f);
  // 0.45 × 22050 = 9922.5 sits below 20000, whereas at 96 kHz 0.45 × 96000 = 43200 and the limit
  // stays 20000.
  e->Prepare(22050.0);
  EXPECT_FLOAT_EQ(e->FilterCutoffLimit, 0.45f * 22050.0f);
}

}  // namespace
}  // namespace corvanthe
