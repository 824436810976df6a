/*
 * Checks how keys become voices and outgoing MIDI, driving the engine through PlayingHarness. The
 * harness presses and releases keys, sets parameters, runs control ticks or renders, and collects
 * the MIDI-out log. The covered rules are voice choice and stealing, retriggering and glide start
 * pitches, chord expansion, the Hold latch, the sustain pedal and all-notes-off. Further tests
 * check the sounding-voice mask, overflow of the MIDI-out queue, rejection of bad notes and
 * velocities, what a note start resets, the held-note bit mask and sample positions. Each test or
 * case builds a fresh harness, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "tests/engine/PlayingHarness.h"

namespace corvanthe {
namespace {

using test::PlayingHarness;
using test::SoundingNotes;
using test::VoiceOf;

// The cases give the order of preference: the released voice with the same key and note, then idle
// voices by index, then the oldest released voice, then the oldest playing voice, with ties going
// to the lower index; every start also stamps Age from VoiceStartCounter.
TEST(VoiceChoice, RulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(PlayingHarness&)> setup;
    int key;
    int note;
    int expectedVoice;
  };
  const Case cases[] = {
      {"idle voices in index order", [](PlayingHarness& h) { h.Down(60); }, 62, 62, 1},
      {"the same key and note retrigger their released voice before an idle one",
       [](PlayingHarness& h) {
         h.Down(60);
         h.Down(62);
         h.Up(60);
       },
       60, 60, 0},
      {"the same key with another note takes a new voice",
       [](PlayingHarness& h) { h.E().StartNote(60, 60); }, 60, 64, 1},
      {"the oldest released voice before the oldest playing one",
       [](PlayingHarness& h) {
         // Age is stamped at note start, so voice 4 (key 44) is older than voice 9 and wins even
         // though voice 9 was released first.
         for (int n = 0; n < 16; ++n) h.Down(40 + n);
         h.Up(40 + 9);
         h.Up(40 + 4);
       },
       80, 80, 4},
      {"the seventeenth held note steals the first note's voice",
       [](PlayingHarness& h) {
         for (int n = 0; n < 16; ++n) h.Down(40 + n);
       },
       80, 80, 0},
      {"equal ages among released voices go to the lower index",
       [](PlayingHarness& h) {
         for (int n = 0; n < 16; ++n) h.Down(40 + n);
         for (int v : {11, 6}) {
           h->Voices[v].State = kVoiceReleased;
           h->Voices[v].Age = 7;
         }
       },
       80, 80, 6},
      {"equal ages among playing voices go to the lower index",
       [](PlayingHarness& h) {
         for (int n = 0; n < 16; ++n) h.Down(40 + n);
         for (Voice& v : h->Voices) v.Age = 3;
       },
       80, 80, 0},
      {"only the active voices are used",
       [](PlayingHarness& h) {
         // With the pool cut to two, the two held notes fill voices 0 and 1, so the third note
         // steals voice 0 instead of taking the idle voice 2.
         h->ActiveVoiceCount = 2;
         h.Down(40);
         h.Down(41);
       },
       80, 80, 0},
  };
  for (const Case& c : cases) {
    PlayingHarness h;
    c.setup(h);
    h->StartNote(c.key, c.note);
    EXPECT_EQ(VoiceOf(h.E(), c.note), c.expectedVoice) << c.name;
    const Voice& v = h->Voices[c.expectedVoice];
    EXPECT_EQ(v.State, kVoicePlaying) << c.name;
    EXPECT_EQ(v.StartKey, c.key) << c.name;
    EXPECT_EQ(v.Age, h->VoiceStartCounter) << c.name;
    EXPECT_EQ(h->ControlCounter, 0) << c.name;
  }
}

TEST(VoiceChoice, RetriggerContinuesWithoutAJump) {
  PlayingHarness h;
  h.Set(param::kEnv1Attack, 0.01f);
  h.Set(param::kGlide, 0.5f);
  h.Down(60);
  h.Render(4800);
  h.Up(60);
  h.Render(480);
  // v refers to voice 0 itself, so the checks after the retrigger see its new state.
  const Voice& v = h->Voices[0];
  ASSERT_EQ(v.State, kVoiceReleased);
  const float level = v.Env1.Level;
  ASSERT_GT(level, 0.0f);
  ASSERT_LT(level, 1.0f);
  h->Voices[0].GlidePitch = 59.5f;  // as if still gliding
  h.Down(60);
  EXPECT_EQ(VoiceOf(h.E(), 60), 0);
  EXPECT_EQ(v.Env1.Stage, adsr_stage::kAttack);
  // The attack restarts from the level the release had reached rather than from 0.
  EXPECT_EQ(v.Env1.StartLevel, level);
  EXPECT_EQ(v.Env1.Level, level);
  EXPECT_EQ(v.GlidePitch, 59.5f);  // a busy voice glides on from where it is
}

// A LastPlayedNote of -1 means no earlier note; with a chord, each new voice starts from the last
// key shifted by its own interval, so key 64 after 60 starts at 60, 64 and 67.
TEST(Keys, GlideStartPitch) {
  struct Case {
    const char* name;
    float glide;
    int lastPlayed;
    bool chord;
    std::vector<float> startPitches;  // of the notes the key 64 starts, in voice order
  };
  const Case cases[] = {
      {"no glide starts on the note", 0.0f, 60, false, {64.0f}},
      {"the first note ever starts on its note", 0.2f, -1, false, {64.0f}},
      {"a new voice starts from the last played key", 0.2f, 60, false, {60.0f}},
      {"chord notes glide in parallel", 0.2f, 60, true, {60.0f, 64.0f, 67.0f}},
  };
  for (const Case& c : cases) {
    PlayingHarness h;
    h.Set(param::kGlide, c.glide);
    h.Set(param::kChordOn, c.chord ? 1.0f : 0.0f);
    h.Set(param::kChordType, 2.0f);     // Triad
    h.Set(param::kChordQuality, 0.0f);  // Maj
    h->LastPlayedNote = c.lastPlayed;
    h.Down(64);
    std::vector<float> pitches;
    for (const Voice& v : h->Voices)
      if (v.State != kVoiceIdle) pitches.push_back(v.GlidePitch);
    EXPECT_EQ(pitches, c.startPitches) << c.name;
    EXPECT_EQ(h->LastPlayedNote, 64) << c.name;
  }
}

// The log holds only the played key, with its velocity and the frame reached by the earlier
// 10-frame render; the chord notes 64 and 67 sound without being sent.
TEST(Keys, OnlyTheKeyGoesToMidiOutAndTheChordSounds) {
  PlayingHarness h;
  h.Set(param::kChordOn, 1.0f);
  h.Set(param::kChordType, 2.0f);
  h.Set(param::kChordQuality, 0.0f);
  h.Render(10);
  h.Down(60, 0.5f);
  ASSERT_EQ(h.Log().size(), 1u);
  EXPECT_EQ(h.Log()[0].Note, 60);
  EXPECT_TRUE(h.Log()[0].On);
  EXPECT_EQ(h.Log()[0].Velocity, 0.5f);
  EXPECT_EQ(h.Log()[0].Frame, 10);  // stamped with the frame the block has reached
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{60, 64, 67}));
  h.Up(60);
  ASSERT_EQ(h.Log().size(), 2u);
  EXPECT_FALSE(h.Log()[1].On);
  EXPECT_EQ(h.Log()[1].Velocity, 0.0f);
  EXPECT_TRUE(SoundingNotes(h.E()).empty());  // released voices do not count as sounding
  for (const Voice& v : h->Voices) {
    if (v.StartKey == 60) {
      EXPECT_EQ(v.State, kVoiceReleased);
    }
  }
}

// Notes chosen at key-down stay as they are; changes to the chord type and bass only apply to
// later keys.
TEST(Keys, ChordChangesWhileKeysAreDownDoNotMoveSoundingNotes) {
  PlayingHarness h;
  h.Set(param::kChordOn, 1.0f);
  h.Set(param::kChordType, 2.0f);
  h.Down(60);
  h.Set(param::kChordType, 6.0f);
  h.Set(param::kChordBass, 1.0f);
  h.Render(64);
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{60, 63, 67}));  // Min by default
}

// From key 120, the bass lands at 108, the +3 and +7 notes at 123 and 127, and the +12 note at 132
// is dropped; from key 5, the bass at -7 is dropped.
TEST(Keys, ChordNotesOutsideTheKeyboardAreLeftOut) {
  PlayingHarness h;
  h.Set(param::kChordOn, 1.0f);
  h.Set(param::kChordType, 1.0f);  // 1st inversion: third, 7, 12
  h.Set(param::kChordBass, 1.0f);  // -12
  h.Down(120);
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{108, 123, 127}));
  h.Down(5);
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{8, 12, 17, 108, 123, 127}));
}

TEST(Keys, HoldWithoutTheArpeggiator) {
  PlayingHarness h;
  h.Set(param::kArpHold, 1.0f);
  h.Tick();
  h.Down(60);
  h.Down(64);
  h.Up(60);
  h.Up(64);
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{60, 64}));
  EXPECT_EQ(h.Log().size(), 2u);  // note-ons only so far
  // After every key has gone up, a new key releases the latched notes with note-offs logged before
  // its own note-on.
  h.Down(67);                     // a new chord replaces the latched one
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{67}));
  ASSERT_EQ(h.Log().size(), 5u);
  EXPECT_FALSE(h.Log()[2].On);
  EXPECT_EQ(h.Log()[2].Note, 60);
  EXPECT_FALSE(h.Log()[3].On);
  EXPECT_EQ(h.Log()[3].Note, 64);
  EXPECT_TRUE(h.Log()[4].On);
  EXPECT_EQ(h.Log()[4].Note, 67);
  // A key held down while Hold latches others is not released with them.
  h.Down(69);
  h.Up(67);
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{67, 69}));
  // Switching Hold off releases the latched keys at the next tick; the key still down stays.
  h.Set(param::kArpHold, 0.0f);
  h.Tick();
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{69}));
  EXPECT_EQ(h.Log().back().Note, 67);
  EXPECT_FALSE(h.Log().back().On);
}

TEST(Keys, HoldOnAndOffBetweenTwoTicksStillReleasesTheLatchedKey) {
  PlayingHarness h;
  h.Down(60);
  h.Tick();
  // Hold is on only while the key goes up; no control tick sees it on.
  h.Set(param::kArpHold, 1.0f);
  h.Up(60);
  h.Set(param::kArpHold, 0.0f);
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{60}));
  h.Tick();
  EXPECT_TRUE(SoundingNotes(h.E()).empty());
  EXPECT_EQ(h->HeldKeys[60], 0);
  ASSERT_EQ(h.Log().size(), 2u);
  EXPECT_FALSE(h.Log()[1].On);
  EXPECT_EQ(h.Log()[1].Note, 60);
}

// With the pedal down a key-up clears KeyIsDown but keeps the voice playing; releasing the pedal
// then releases only voices whose key is up, and the log has three entries: on 60, off 60, on 62.
TEST(Keys, SustainDefersTheRelease) {
  PlayingHarness h;
  h.Down(60);
  h->SetSustain(true);
  h.Up(60);
  EXPECT_EQ(h->Voices[0].State, kVoicePlaying);
  EXPECT_EQ(h->Voices[0].KeyIsDown, 0);
  h.Down(62);  // a key still down is not released by the pedal
  h->SetSustain(false);
  EXPECT_EQ(h->Voices[0].State, kVoiceReleased);
  EXPECT_EQ(h->Voices[0].Env1.Stage, adsr_stage::kRelease);
  EXPECT_EQ(h->Voices[1].State, kVoicePlaying);
  // The note-off went out when the key went up, not at the pedal.
  EXPECT_EQ(h.Log().size(), 3u);
}

TEST(Keys, AllNotesOffReleasesEverythingSilently) {
  PlayingHarness h;
  h.Set(param::kArpHold, 1.0f);
  h.Tick();
  h.Down(60);
  h.Up(60);
  h.Down(64);
  h->SetSustain(true);
  const size_t events = h.Log().size();
  // Clears the latch, the pedal and both key tables without adding anything to the MIDI-out log.
  h->AllNotesOff();
  h.Collect();
  EXPECT_EQ(h.Log().size(), events);
  EXPECT_TRUE(SoundingNotes(h.E()).empty());
  EXPECT_EQ(h->SustainFlag, 0);
  EXPECT_EQ(h->HeldKeys[60], 0);
  EXPECT_EQ(h->PressedKeys[64], 0);
  for (const Voice& v : h->Voices) EXPECT_EQ(v.KeyIsDown, 0);
}

// The engine keeps a mask of the voices that are not idle; it must follow every way a voice
// starts, is released, dies away or is cleared: random keys, pedal, all-notes-off and renders
// with a short release (fixed seeds), and a preparation.
TEST(Keys, SoundingVoiceMaskFollowsEveryVoiceState) {
  // Each draw steps the same 32-bit generator and uses its upper bits. Out of eight outcomes,
  // three press a key, two release one, one sets the pedal, one calls all-notes-off one time in
  // ten, and one renders 16 to 1232 frames.
  for (uint32_t seed : {1u, 7u, 42u}) {
    PlayingHarness h;
    h.Set(param::SourceParam(0, param::src::kAmpRelease), 0.01f);
    uint32_t x = seed;
    const auto draw = [&x](uint32_t n) {
      x = 1664525u * x + 1013904223u;
      return (x >> 8) % n;
    };
    const auto expectMask = [&h](int step) {
      uint32_t mask = 0;
      for (int i = 0; i < kVoiceCount; ++i)
        if (h->Voices[i].State != kVoiceIdle) mask |= 1u << i;
      ASSERT_EQ(h->SoundingVoices, mask) << "step " << step;
    };
    for (int step = 0; step < 400; ++step) {
      switch (draw(8)) {
        case 0:
        case 1:
        case 2:
          h.Down(48 + static_cast<int>(draw(24)));
          break;
        case 3:
        case 4:
          h.Up(48 + static_cast<int>(draw(24)));
          break;
        case 5:
          h->SetSustain(draw(2) == 0);
          break;
        case 6:
          if (draw(10) == 0) h->AllNotesOff();
          break;
        default:
          h.Render(16 + 64 * static_cast<int>(draw(20)));
          break;
      }
      expectMask(step);
    }
    // A full second lets every short release end, so the mask must fall with voices that go idle
    // during a render.
    h.Render(48000);
    expectMask(-1);
    h.Down(60);
    h->Prepare(48000.0);
    expectMask(-2);
    EXPECT_EQ(h->SoundingVoices, 0u);
  }
}

// 128 pairs of on and off fill the queue's 256 slots; the next note-on is dropped from the queue,
// but its note still sounds.
TEST(Keys, FullMidiOutQueueDropsNewEventsButStillPlays) {
  PlayingHarness h;
  for (int i = 0; i < 128; ++i) {
    h->KeyDown(40, 1.0f);
    h->KeyUp(40);
  }
  ASSERT_EQ(h->MidiOut.Count, 256);
  h->KeyDown(70, 1.0f);
  EXPECT_EQ(h->MidiOut.Count, 256);
  EXPECT_EQ(h->MidiOut.Events[255].NoteNumber, 40);
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{70}));
}

// Notes below 0 or above 127 must produce neither log entries nor sound; velocities are kept
// within 0 to 1, with NaN stored as 0 and infinity as 1, both in the key table and on the voice.
TEST(Keys, BadNotesAndVelocitiesAreHarmless) {
  PlayingHarness h;
  for (int note : {-1, -128, 128, 1000, std::numeric_limits<int>::min()}) {
    h->KeyDown(note, 1.0f);
    h->KeyUp(note);
    h->PlayNote(note, true);
    h->StartNote(note, note);
    h->StartNote(60, note);
    h->StartNote(note, 60);
    h->ReleaseNote(note);
  }
  h.Collect();
  EXPECT_TRUE(h.Log().empty());
  EXPECT_TRUE(SoundingNotes(h.E()).empty());
  struct Case {
    float velocity, stored;
  } cases[] = {{0.5f, 0.5f},
               {1.5f, 1.0f},
               {-0.2f, 0.0f},
               {std::numeric_limits<float>::quiet_NaN(), 0.0f},
               {std::numeric_limits<float>::infinity(), 1.0f}};
  for (const Case& c : cases) {
    h->KeyDown(61, c.velocity);
    EXPECT_EQ(h->KeyVelocities[61], c.stored) << c.velocity;
    EXPECT_EQ(h->Voices[VoiceOf(h.E(), 61)].Velocity, c.stored) << c.velocity;
    h->KeyUp(61);
  }
}

// The three global LFOs show three behaviours: the first resets on its switch, the second resets
// as a single shot, and the third runs on untouched.
TEST(Keys, NoteStartResetsTheVoice) {
  PlayingHarness h;
  h.Set(param::kLfo1Reset, 1.0f);
  h.Set(param::kLfo2Single, 1.0f);
  h.Set(param::kLfo1Rate, 5.0f);
  h.Render(1000);
  h->GlobalLfos[0].Phase = 0.4f;
  h->GlobalLfos[1].Phase = 0.4f;
  h->GlobalLfos[2].Phase = 0.4f;
  h->Voices[0].WavePhase[0] = 0.3f;
  h.Down(60, 0.7f);
  const Voice& v = h->Voices[0];
  EXPECT_EQ(h->GlobalLfos[0].Phase, 0.0f);  // reset switch
  EXPECT_EQ(h->GlobalLfos[1].Phase, 0.0f);  // single shot
  EXPECT_EQ(h->GlobalLfos[2].Phase, 0.4f);  // free running
  // Only source 0's wave phase was written, yet every source is expected to hold 0.3 and 0.15
  // after the start.
  for (int p = 0; p < kMaxSources; ++p) {
    EXPECT_EQ(v.WavePhase[p], 0.3f);
    EXPECT_EQ(v.SubPhase[p], 0.15f);
  }
  EXPECT_EQ(v.SweepLevel, 1.0f);
  EXPECT_EQ(v.Velocity, 0.7f);
  EXPECT_EQ(h->LastVelocity, 0.7f);
  EXPECT_EQ(h->LastNote, 60);
  EXPECT_EQ(v.Env1.Stage, adsr_stage::kAttack);
  EXPECT_EQ(v.Env2.Stage, adsr_stage::kAttack);
}

// Note n maps to bit n % 64 of word n / 64, so notes 0 and 63 set the two ends of word 0, and
// notes 64 and 127 set the two ends of word 1.
TEST(Keys, HeldNoteMaskBits) {
  PlayingHarness h;
  for (int n : {0, 63, 64, 127}) h.Down(n);
  HeldNoteMask mask;
  h->GetSoundingNotes(mask);
  EXPECT_EQ(mask.Words[0], (uint64_t{1} << 63) | 1u);
  EXPECT_EQ(mask.Words[1], (uint64_t{1} << 63) | 1u);
}

// Voice 0 is sounding, but with no sample installed every source returns 0 positions, and so does
// a null buffer or a capacity of 0.
TEST(Keys, SamplePositionsNeedAnInstalledSample) {
  PlayingHarness h;
  h.Down(60);
  float positions[8];
  for (int source : {-1, 0, 7, 8}) {
    EXPECT_EQ(h->GetSamplePositions(source, positions, 8), 0) << source;
  }
  EXPECT_EQ(h->GetSamplePositions(0, nullptr, 8), 0);
  EXPECT_EQ(h->GetSamplePositions(0, positions, 0), 0);
}

}  // namespace
}  // namespace corvanthe
