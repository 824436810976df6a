/*
 * Tests the work done on each control tick through PlayingHarness: glide, pitch sweep, frequency
 * capping, vibrato and the mod wheel, drift, tune and bend, envelopes and LFOs, and what Prepare
 * resets. It also checks that a busy playing session makes no heap allocations. Most pitch checks
 * go through PitchOf, which reads a voice's BaseIncrement back as a note number, so they test what
 * the oscillator plays rather than intermediate state. Timings assume 48 kHz and a tick every 16
 * samples, so 48000 frames are 3000 ticks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "tests/engine/PlayingHarness.h"
#include "tests/support/AllocationCounter.h"

namespace corvanthe {
namespace {

using test::PlayingHarness;

// The sounding pitch of a voice in note numbers, read back from its phase increment.
double PitchOf(PlayingHarness& h, int voice) {
  // The increment is cycles per sample; multiplied by the sample rate it gives Hz, and 69 +
  // 12·log2(f/440) gives the note. An increment of 440/48000 reads back as 69.
  return 69.0 + 12.0 * std::log2(h->Voices[voice].BaseIncrement * h->SampleRate / 440.0);
}

TEST(ControlTick, GlideCoversNinetyNinePercentInTheGlideTime) {
  struct Case {
    float glide;
    int frames;
    double remaining;  // semitones left of the 12-semitone interval
  };
  // exp(-4.6) is about 0.01, so after the glide time about 0.12 of the 12 semitones remain. A zero
  // glide arrives within one 16-frame tick.
  for (const Case& c : {Case{1.0f, 48000, 12.0 * std::exp(-4.6)},
                        Case{0.1f, 4800, 12.0 * std::exp(-4.6)},
                        Case{0.0f, 16, 0.0}}) {
    PlayingHarness h;
    h.Set(param::kGlide, c.glide);
    h.Down(48);
    h.Up(48);
    // The first key was released, so the new key takes voice 1 and glides from 48.
    h.Down(60);  // a new voice, starting from the last played key
    ASSERT_EQ(h->Voices[1].Note, 60);
    h.Render(c.frames);
    EXPECT_NEAR(60.0 - h->Voices[1].GlidePitch, c.remaining, 2e-3) << c.glide;
    EXPECT_NEAR(60.0 - PitchOf(h, 1), c.remaining, 2e-3) << c.glide;
  }
}

TEST(ControlTick, PitchSweepFallsToOnePercentInItsTime) {
  struct Case {
    float sweep, time;
  };
  for (const Case& c : {Case{12.0f, 0.08f}, Case{-24.0f, 0.5f}}) {
    PlayingHarness h;
    h.Set(param::kSweep, c.sweep);
    h.Set(param::kSweepTime, c.time);
    h.Down(60);
    h.Tick();
    EXPECT_NEAR(PitchOf(h, 0), 60.0 + c.sweep, 1e-3) << c.sweep;
    // The tick that has seen `time` go by uses the level decayed over it.
    const int ticks = static_cast<int>(std::lround(c.time * 48000.0 / 16.0));
    h.Render(16 * (ticks - 1));
    h.Tick();
    EXPECT_NEAR(PitchOf(h, 0) - 60.0, c.sweep * std::exp(-4.6), 2e-3) << c.sweep;
  }
}

TEST(ControlTick, FrequenciesAreCappedForTheOscillators) {
  struct Case {
    double sampleRate;
    int note;
    float sweep;
    bool capped;
  };
  // The cap is an increment of 0.45: 21600 Hz at 48 kHz, 3600 Hz at 8 kHz. Note 127 is about 12544
  // Hz, under the cap until it is swept 48 semitones up. At 8 kHz, note 110 (about 4699 Hz) is
  // capped and note 100 (about 2637 Hz) is not.
  for (const Case& c : {Case{48000.0, 127, 48.0f, true}, Case{8000.0, 110, 0.0f, true},
                        Case{8000.0, 100, 0.0f, false}, Case{48000.0, 127, 0.0f, false}}) {
    PlayingHarness h;
    h->Prepare(c.sampleRate);
    h.Set(param::kSweep, c.sweep);
    // A two-second sweep time leaves the sweep barely decayed at the first tick.
    h.Set(param::kSweepTime, 2.0f);
    h.Down(c.note);
    h.Tick();
    const float inc = h->Voices[0].BaseIncrement;
    if (c.capped) {
      // Exact equality: a capped voice holds the cap constant itself.
      EXPECT_EQ(inc, 0.45f) << c.note;
    } else {
      EXPECT_LT(inc, 0.45f) << c.note;
      EXPECT_NEAR(PitchOf(h, 0), c.note + c.sweep, 1e-2) << c.note;
    }
  }
}

TEST(ControlTick, VibratoDepthAndTheModWheel) {
  struct Case {
    const char* name;
    float depth;
    float wheel;
    int modDest;
    double peakCents;
  };
  // A full wheel adds 60 cents on top of the depth; routed to destination 1 it moves the cutoff by
  // 4 instead.
  const Case cases[] = {
      {"vibrato depth", 50.0f, 0.0f, 0, 50.0},
      {"the wheel adds 60 cents", 0.0f, 1.0f, 0, 60.0},
      {"the wheel on top of the depth", 20.0f, 1.0f, 0, 80.0},
      {"the wheel routed elsewhere", 0.0f, 1.0f, 1, 0.0},
      {"no depth, no wheel", 0.0f, 0.0f, 0, 0.0},
  };
  for (const Case& c : cases) {
    PlayingHarness h;
    h.Set(param::kVibDepth, c.depth);
    h.Set(param::kVibRate, 5.0f);
    h.Set(param::kModDest, static_cast<float>(c.modDest));
    h->ModWheelLevel = c.wheel;
    h.Down(60);
    h.Render(24000);  // the wheel's smoothing settles
    double peak = 0.0;
    // 1200 ticks are 19200 frames, 0.4 s, which is two cycles at 5 Hz.
    for (int i = 0; i < 1200; ++i) {  // two vibrato cycles
      h.Tick();
      peak = std::fmax(peak, std::fabs(PitchOf(h, 0) - 60.0) * 100.0);
    }
    EXPECT_NEAR(peak, c.peakCents, 0.2) << c.name;
    if (c.modDest == 1) {
      EXPECT_NEAR(h->Wheel.CutoffOffset, 4.0f, 1e-4f) << c.name;
      EXPECT_EQ(h->Wheel.VibratoExtra, 0.0f) << c.name;
    }
  }
}

TEST(ControlTick, VibratoIsSharedByAllVoices) {
  PlayingHarness h;
  h.Set(param::kVibDepth, 40.0f);
  h.Down(60);
  h.Render(1234);
  // Started 1234 frames later, the voice still stays exactly 7 semitones above on every tick, so
  // both voices read one vibrato phase.
  h.Down(67);  // started later: same phase all the same
  for (int i = 0; i < 200; ++i) {
    h.Tick();
    EXPECT_NEAR(PitchOf(h, 1) - PitchOf(h, 0), 7.0, 1e-3);
  }
}

TEST(ControlTick, WheelRoutingValues) {
  struct Case {
    int modDest;
    float vibrato, cutoff, position, vowel;
  };
  // At half wheel: 30 cents of vibrato, a cutoff offset of 2, or 0.5 of position or vowel.
  // Destinations 7 and 13 move none of these four.
  for (const Case& c : {Case{0, 30.0f, 0, 0, 0}, Case{1, 0, 2.0f, 0, 0}, Case{2, 0, 0, 0.5f, 0},
                        Case{3, 0, 0, 0, 0.5f}, Case{7, 0, 0, 0, 0}, Case{13, 0, 0, 0, 0}}) {
    PlayingHarness h;
    h.Set(param::kModDest, static_cast<float>(c.modDest));
    h->ModWheelLevel = 0.5f;
    h.Render(48000);
    EXPECT_EQ(h->Wheel.Destination, c.modDest);
    EXPECT_NEAR(h->Wheel.VibratoExtra, c.vibrato, 1e-4f) << c.modDest;
    EXPECT_NEAR(h->Wheel.CutoffOffset, c.cutoff, 1e-4f) << c.modDest;
    EXPECT_NEAR(h->Wheel.PositionOffset, c.position, 1e-4f) << c.modDest;
    EXPECT_NEAR(h->Wheel.VowelOffset, c.vowel, 1e-4f) << c.modDest;
  }
}

TEST(ControlTick, DriftStaysWithinItsDepth) {
  struct Case {
    bool on;
    float depth;
    bool steps;
  };
  for (const Case& c : {Case{true, 50.0f, false}, Case{true, 20.0f, true}, Case{false, 50.0f, false},
                        Case{true, 0.0f, false}}) {
    PlayingHarness h;
    h.Set(param::kDriftOn, c.on ? 1.0f : 0.0f);
    h.Set(param::kDriftDepth, c.depth);
    h.Set(param::kDriftRate, 2.0f);
    h.Set(param::kDriftShape, c.steps ? 1.0f : 0.0f);
    h.Down(60);
    h.Down(64);
    double peak = 0.0;
    std::set<double> values;
    bool voicesDiffer = false;
    for (int i = 0; i < 15000; ++i) {  // five seconds, ten drift cycles
      h.Tick();
      const double a = (PitchOf(h, 0) - 60.0) * 100.0;
      const double b = (PitchOf(h, 1) - 64.0) * 100.0;
      peak = std::fmax(peak, std::fmax(std::fabs(a), std::fabs(b)));
      // Rounding to thousandths of a cent counts distinct levels. A stepped shape holds one per
      // cycle, about ten here; a smooth shape changes almost every tick.
      values.insert(std::round(a * 1e3));
      voicesDiffer = voicesDiffer || std::fabs(a - b) > 0.5;
    }
    const float depth = c.on ? c.depth : 0.0f;
    EXPECT_LE(peak, depth + 0.01) << c.depth;
    if (depth > 0.0f) {
      EXPECT_GT(peak, depth * 0.3) << c.depth;
      EXPECT_TRUE(voicesDiffer) << "each voice drifts on its own";
      if (c.steps) {
        EXPECT_LE(values.size(), 12u);  // one value per drift cycle
      } else {
        EXPECT_GT(values.size(), 1000u);
      }
    } else {
      // Switched off, or with zero depth, only float error from the read-back is left.
      EXPECT_LT(peak, 1e-3);  // only the rounding of the read-back
    }
  }
}

TEST(ControlTick, TuneAndBendMoveThePitch) {
  PlayingHarness h;
  h.Down(60);
  h->PitchBendOffset = 2.0f;
  h.Tick();
  EXPECT_NEAR(PitchOf(h, 0), 62.0, 1e-3);
  h.Set(param::kTune, 12.0f);
  // 960 frames are 60 ticks, one time constant: 12 × (1 - 1/e) ≈ 7.59 semitones.
  h.Render(960);  // 20 ms: the smoothing covers 1 - 1/e
  EXPECT_NEAR(h->SmoothedTune, 12.0f * (1.0f - std::exp(-1.0f)), 1e-3f);
  EXPECT_NEAR(PitchOf(h, 0), 62.0 + h->SmoothedTune, 1e-3);
  // Prepare sets SmoothedTune straight to the target without smoothing.
  h->Prepare(48000.0);  // preparation takes the tune at once
  EXPECT_EQ(h->SmoothedTune, 12.0f);
}

TEST(ControlTick, EnvelopesAndLfosAdvanceOncePerTick) {
  PlayingHarness h;
  h.Set(param::kEnv1Attack, 0.1f);
  h.Set(param::kEnv1AttackCurve, 0.0f);
  h.Set(param::kEnv2Attack, 0.01f);
  h.Set(param::kEnv2Sustain, 0.25f);
  h.Set(param::kEnv2Decay, 0.01f);
  h.Set(param::kLfo1Shape, 2.0f);  // Saw up
  h.Set(param::kLfo1Rate, 5.0f);
  h.Set(param::kLfo2Shape, 2.0f);
  h.Set(param::kLfo2Rate, 5.0f);
  h.Set(param::kLfo2Polarity, 1.0f);  // Unipolar
  h.Set(param::kLfo1Reset, 1.0f);
  h.Set(param::kLfo2Reset, 1.0f);
  h.Down(60);
  // With a 0.1 s linear attack, 50 ms is halfway up. A 5 Hz saw is a quarter cycle in: -1 → -0.5
  // when bipolar, 0 → 0.25 when unipolar. Env2's 10 ms attack and decay have already reached its
  // sustain of 0.25.
  h.Render(2400);  // 150 ticks, 50 ms: halfway up the linear attack, a quarter LFO cycle
  const Voice& v = h->Voices[0];
  EXPECT_NEAR(v.Env1.Level, 0.5f, 1e-3f);
  EXPECT_FLOAT_EQ(v.Env2.Level, 0.25f);
  EXPECT_NEAR(h->LfoOutputs[0], -0.5f, 1e-3f);
  EXPECT_NEAR(h->LfoOutputs[1], 0.25f, 1e-3f);
  h.Up(60);
  // Release starts on the key-up itself, before any tick.
  EXPECT_EQ(v.Env1.Stage, adsr_stage::kRelease);
  EXPECT_EQ(v.Env2.Stage, adsr_stage::kRelease);
}

TEST(ControlTick, PrepareRestartsModulationAndPlayingAids) {
  PlayingHarness h;
  h.Set(param::kArpOn, 1.0f);
  h.Tick();
  h.Down(60);
  h->LastVelocity = 1.0f;
  h.Set(param::MatrixAmountParam(0), 0.3f);
  h->SetModSlotTarget(6, param::kFxMix);
  h.Render(5000);
  ASSERT_EQ(h->ModulatedFlags[param::kFxMix], 1);
  const uint32_t seed = h->GlobalLfos[0].Seed;
  h->Prepare(44100.0);
  EXPECT_EQ(h->ArpActive, 0);
  EXPECT_EQ(h->Arpeggiator.NoteCount, 0);
  EXPECT_EQ(h->ModulatedFlags[param::kFxMix], 0);
  EXPECT_EQ(h->LiveValues[param::kFxMix], h->BaseValues[param::kFxMix]);
  EXPECT_EQ(h->GlobalLfos[0].Phase, 0.0f);
  // Prepare restarts the LFO phase but keeps its seed.
  EXPECT_EQ(h->GlobalLfos[0].Seed, seed);
  EXPECT_EQ(h->LfoOutputs[0], 0.0f);
  EXPECT_EQ(h->Voices[0].Env1.Stage, adsr_stage::kIdle);
  EXPECT_EQ(h->Voices[0].Env1.Level, 0.0f);
  h.Tick();
  // ArpActive comes back on the next tick because the parameter is still on.
  EXPECT_EQ(h->ArpActive, 1);  // switched on again while "arpOn" is on
}

TEST(ControlTick, PlayingAndModulatingDoesNotAllocate) {
  PlayingHarness h;
  h.Set(param::kArpOn, 1.0f);
  h.Set(param::kArpHold, 1.0f);
  h.Set(param::kChordOn, 1.0f);
  h.Set(param::kDriftOn, 1.0f);
  h.Set(param::kVibDepth, 30.0f);
  h.Set(param::kGlide, 0.1f);
  h.Set(param::kMacro1, 0.7f);
  for (int slot = 0; slot < kModSlotCount; ++slot) {
    h->SetModSlotTarget(slot, slot % 2 ? param::SourceParam(0, param::src::kPitch)
                                       : param::kFxMix + slot);
  }
  for (int link = 0; link < kMacroLinkCount; ++link)
    h->SetMacroLink(0, link, param::kReverbMix + link, 0.3f);
  h->MovesEnabled = 1;
  std::vector<float> l(512), r(512);
  // Warms up before the scope opens so that any allocation made on first use is not counted.
  h.Render(64);
  Engine& e = h.E();
  test::AllocationScope scope;
  // Each 512-frame block is rendered in three parts with a key-down and a key-up between them, and
  // the transport runs for 40 of every 50 blocks. Block 100 switches the arpeggiator off and holds
  // sustain; block 150 releases sustain and stops all notes.
  for (int block = 0; block < 200; ++block) {
    e.MidiOut.Clear();
    e.SyncTransport(130.0, block * 0.02, block % 50 < 40);
    e.Render(l.data(), r.data(), 100, 0);
    e.KeyDown(40 + block % 30, 0.7f);
    e.Render(l.data() + 100, r.data() + 100, 200, 100);
    e.KeyUp(40 + (block + 7) % 30);
    if (block == 100) {
      e.SetParamValue(param::kArpOn, 0.0f);
      e.SetSustain(true);
    }
    if (block == 150) {
      e.SetSustain(false);
      e.AllNotesOff();
    }
    e.Render(l.data() + 300, r.data() + 300, 212, 300);
  }
  EXPECT_EQ(scope.Allocations(), 0u);
  // Confirms voices really started, so the zero count does not come from a silent run.
  EXPECT_GT(e.VoiceStartCounter, 100u);
}

}  // namespace
}  // namespace corvanthe
