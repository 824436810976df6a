#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/play/Arpeggiator.h"
#include "tests/engine/PlayingHarness.h"

namespace corvanthe {
namespace {

using test::NoteEvent;
using test::PlayingHarness;
using test::SoundingNotes;

// Host tempo 180 with "1/32" steps (0.125 beats): 2000 samples per step at 48 kHz.
constexpr int kStep = 2000;

void StartArp(PlayingHarness& h, int mode, int octaves, float tempo = 180.0f, int rate = 0) {
  h.Set(param::kArpOn, 1.0f);
  h.Set(param::kArpMode, static_cast<float>(mode));
  h.Set(param::kArpOctaves, static_cast<float>(octaves - 1));
  h.Set(param::kArpRate, static_cast<float>(rate));
  h->SyncTransport(tempo, 0.0, false);
  h.Tick();
  ASSERT_EQ(h->ArpActive, 1);
}

std::vector<int32_t> First(std::vector<int32_t> notes, size_t n) {
  if (notes.size() > n) notes.resize(n);
  return notes;
}

TEST(ArpeggiatorPlay, Orders) {
  struct Case {
    const char* name;
    int mode;
    int octaves;
    std::vector<int> keys;  // in the order pressed
    std::vector<int32_t> noteOns;
  };
  const Case cases[] = {
      {"Up over two octaves", arp_mode::kUp, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60}},
      {"Down over two octaves", arp_mode::kDown, 2, {60, 64, 67}, {79, 76, 72, 67, 64, 60, 79}},
      {"Up Down", arp_mode::kUpDown, 1, {60, 64, 67}, {60, 64, 67, 64, 60, 64, 67}},
      {"Down Up", arp_mode::kDownUp, 1, {60, 64, 67}, {67, 64, 60, 64, 67, 64, 60}},
      {"Up Down with one key", arp_mode::kUpDown, 1, {60}, {60, 60, 60}},
      {"As played", arp_mode::kAsPlayed, 1, {67, 60}, {67, 60, 67}},
      {"Up sorts", arp_mode::kUp, 1, {67, 60}, {60, 67, 60}},
      {"Chord plays the list together, octave by octave", arp_mode::kChord, 2, {60, 64},
       {60, 64, 72, 76, 60, 64}},
  };
  for (const Case& c : cases) {
    PlayingHarness h;
    StartArp(h, c.mode, c.octaves);
    for (int k : c.keys) h.Down(k);
    h.Render(kStep * 8);
    EXPECT_EQ(First(h.NoteOns(), c.noteOns.size()), c.noteOns) << c.name;
  }
}

TEST(ArpeggiatorPlay, RandomOrderIsReproducible) {
  // Expected from the order's own generator: (state >> 8) mod total picks note and octave.
  uint32_t state = 0xBADF00Du;
  const int32_t sorted[3] = {60, 64, 67};
  std::vector<int32_t> expected;
  for (int i = 0; i < 12; ++i) {
    state = 1664525u * state + 1013904223u;
    const int32_t c = static_cast<int32_t>((state >> 8) % 6u);
    expected.push_back(sorted[c % 3] + (c / 3) * 12);
  }
  std::vector<int32_t> first;
  for (int run = 0; run < 2; ++run) {
    PlayingHarness h;
    StartArp(h, arp_mode::kRandom, 2);
    for (int k : {67, 60, 64}) h.Down(k);
    h.Render(kStep * 12 - 100);
    EXPECT_EQ(h.NoteOns(), expected);
  }
}

TEST(ArpeggiatorPlay, GateAndSwingTiming) {
  struct Case {
    float swing, gate;
    int64_t on0, off0, on1, off1;  // frames from the first step
  };
  const Case cases[] = {
      {0.0f, 0.5f, 0, 1000, 2000, 3000},
      {1.0f, 0.5f, 0, 1000, 3000, 3500},  // odd steps half a step late, ending at 0.75
      {0.5f, 0.25f, 0, 500, 2500, 2875},
      {0.0f, 1.0f, 0, 2000, 2000, 4000},  // a full gate ends as the next step starts
  };
  for (const Case& c : cases) {
    PlayingHarness h;
    h.Set(param::kArpSwing, c.swing);
    h.Set(param::kArpGate, c.gate);
    StartArp(h, arp_mode::kUp, 1);
    h.Down(60);
    h.Down(64);
    const int64_t start = h.Now();
    h.Render(kStep * 3);
    const std::vector<int64_t> ons = h.FramesOf(true);
    const std::vector<int64_t> offs = h.FramesOf(false);
    ASSERT_GE(ons.size(), 2u);
    ASSERT_GE(offs.size(), 2u);
    const int64_t expected[4] = {c.on0, c.off0, c.on1, c.off1};
    const int64_t actual[4] = {ons[0] - start, offs[0] - start, ons[1] - start, offs[1] - start};
    for (int i = 0; i < 4; ++i) {
      // Steps and gates are taken at chunk starts, at most 16 samples apart.
      EXPECT_GE(actual[i], expected[i]) << "swing " << c.swing << " gate " << c.gate << " #" << i;
      EXPECT_LE(actual[i], expected[i] + 16) << "swing " << c.swing << " gate " << c.gate << " #"
                                             << i;
    }
    // Within one frame the old step's note-off comes before the new note-on.
    for (size_t i = 1; i < h.Log().size(); ++i) {
      const NoteEvent& a = h.Log()[i - 1];
      const NoteEvent& b = h.Log()[i];
      if (a.Frame == b.Frame) {
        EXPECT_FALSE(a.On && !b.On);
      }
    }
  }
}

TEST(ArpeggiatorPlay, TempoFromTheHostElseTheTempoParameter) {
  struct Case {
    double hostTempo;
    float tempoParam;
    int64_t stepSamples;  // "1/16" steps
  };
  for (const Case& c : {Case{0.0, 120.0f, 6000}, Case{90.0, 120.0f, 8000},
                        Case{-5.0, 150.0f, 4800}}) {
    PlayingHarness h;
    h.Set(param::kSlicerTempo, c.tempoParam);
    StartArp(h, arp_mode::kUp, 1, static_cast<float>(c.hostTempo), 2);
    h.Down(60);
    h.Render(c.stepSamples * 2 + 100);
    const std::vector<int64_t> ons = h.FramesOf(true);
    ASSERT_EQ(ons.size(), 3u) << c.hostTempo;
    EXPECT_NEAR(static_cast<double>(ons[1] - ons[0]), c.stepSamples, 16) << c.hostTempo;
    EXPECT_NEAR(static_cast<double>(ons[2] - ons[0]), 2 * c.stepSamples, 16) << c.hostTempo;
  }
}

TEST(ArpeggiatorPlay, FollowsTheHostAndReplaysAfterAJump) {
  // 120 BPM, "1/16": a step is 0.25 beats, 6000 samples.
  PlayingHarness h;
  h.Set(param::kArpOn, 1.0f);
  h.Set(param::kArpRate, 2.0f);
  const int block = 64;
  double beats = 0.0;
  auto play = [&](int blocks) {
    for (int i = 0; i < blocks; ++i) {
      h.HostBlock(block, 120.0, beats, true);
      beats += block * 2.0 / 48000.0;
    }
  };
  play(1);
  h.Down(60);
  play(470);  // up to frame 30144: steps at 64 (first chunk after the key), 6000 .. 30000
  std::vector<int64_t> ons = h.FramesOf(true);
  ASSERT_EQ(ons.size(), 6u);
  EXPECT_EQ(ons[0], 64);
  for (size_t i = 1; i < ons.size(); ++i) {
    EXPECT_GE(ons[i], static_cast<int64_t>(i) * 6000);
    EXPECT_LE(ons[i], static_cast<int64_t>(i) * 6000 + 16);
  }

  // A small drift keeps the current step; a jump of more than half a step replays the step.
  h.ClearLog();
  beats += 0.1;  // 0.4 steps ahead
  play(10);
  EXPECT_TRUE(h.FramesOf(true).empty());
  const int64_t jumpAt = h.Now();
  beats = 0.6;  // back to step 2.4
  play(1);
  ons = h.FramesOf(true);
  ASSERT_EQ(ons.size(), 1u);
  EXPECT_EQ(ons[0], jumpAt);
  EXPECT_EQ(h->Arpeggiator.LastStep, 2);

  // With the host stopped the clock runs free from where it stands.
  h.HostBlock(block, 120.0, 100.0, false);
  EXPECT_EQ(h->Arpeggiator.HostSynced, 0);
  EXPECT_LT(h->Arpeggiator.StepClock, 3.0);
}

TEST(ArpeggiatorPlay, FirstKeyAfterAnEmptyListPlaysAtOnce) {
  PlayingHarness h;
  StartArp(h, arp_mode::kUp, 1);
  h.Down(60);
  h.Render(kStep / 2 + 300);
  h.Up(60);
  h.Render(777);
  h.ClearLog();
  const int64_t pressed = h.Now();
  h.Down(62);
  h.Render(64);
  ASSERT_EQ(h.FramesOf(true).size(), 1u);
  EXPECT_EQ(h.FramesOf(true)[0], pressed);
}

TEST(ArpeggiatorPlay, ANewKeyRightAfterTheLastOneEndsTheOldNoteAsItStarts) {
  // The new key arrives while the old step's gate is open: in the same frame as the key-up
  // (no clock check between them), or a few frames later (one chunk start between them).
  for (int gap : {0, 5}) {
    PlayingHarness h;
    StartArp(h, arp_mode::kUp, 1);
    h.Down(60);
    h.Render(500);
    h.Up(60);
    if (gap > 0) h.Render(gap);
    h.Down(62);
    h.Render(64);
    ASSERT_EQ(h.NoteOns(), (std::vector<int32_t>{60, 62})) << "gap " << gap;
    const std::vector<int64_t> ons = h.FramesOf(true);
    const std::vector<int64_t> offs = h.FramesOf(false);
    ASSERT_EQ(offs.size(), 1u) << "gap " << gap;
    EXPECT_EQ(h.Log()[1].Note, 60) << "gap " << gap;
    EXPECT_LE(offs[0], ons[1]) << "gap " << gap;
    EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{62})) << "gap " << gap;
  }
}

TEST(ArpeggiatorPlay, HoldKeepsReplacesAndDropsThePattern) {
  PlayingHarness h;
  h.Set(param::kArpHold, 1.0f);
  StartArp(h, arp_mode::kUp, 1);
  h.Down(60);
  h.Down(64);
  h.Up(60);
  h.Up(64);
  h.Render(kStep * 4);
  EXPECT_EQ(First(h.NoteOns(), 4), (std::vector<int32_t>{60, 64, 60, 64}));

  // A new key after all were released replaces the pattern.
  h.ClearLog();
  h.Down(67);
  h.Render(kStep * 2);
  EXPECT_EQ(h.NoteOns(), (std::vector<int32_t>{67, 67}));

  // Hold off drops the notes of released keys and keeps the keys still down.
  h.Down(72);
  h.Up(67);
  ASSERT_EQ(h->Arpeggiator.NoteCount, 2);
  h.Set(param::kArpHold, 0.0f);
  h.Tick();
  ASSERT_EQ(h->Arpeggiator.NoteCount, 1);
  EXPECT_EQ(h->Arpeggiator.NoteList[0], 72);
  EXPECT_EQ(h->ArpKeys[67], 0);
}

TEST(ArpeggiatorPlay, ChordModeFeedsTheList) {
  for (int mode : {arp_mode::kUp, arp_mode::kAsPlayed}) {
    PlayingHarness h;
    h.Set(param::kChordOn, 1.0f);
    h.Set(param::kChordType, 2.0f);     // Triad
    h.Set(param::kChordQuality, 1.0f);  // Min
    h.Set(param::kChordBass, 1.0f);
    StartArp(h, mode, 1);
    h.Down(60, 0.6f);
    ASSERT_EQ(h->Arpeggiator.NoteCount, 4);
    const std::vector<int32_t> listed(h->Arpeggiator.NoteList, h->Arpeggiator.NoteList + 4);
    EXPECT_EQ(listed, (std::vector<int32_t>{48, 60, 63, 67}));
    EXPECT_EQ(h->ChordSignature, 4 * 2 + 3 + 1);
    h.Render(kStep * 4);
    EXPECT_EQ(First(h.NoteOns(), 4), (std::vector<int32_t>{48, 60, 63, 67})) << mode;
    for (const NoteEvent& e : h.Log()) {
      if (e.On) {
        EXPECT_EQ(e.Velocity, 0.6f);  // chord notes take their key's velocity
      }
    }
  }
}

TEST(ArpeggiatorPlay, ChordSettingsChangeTheListAtTheNextTick) {
  PlayingHarness h;
  h.Set(param::kChordOn, 1.0f);
  h.Set(param::kChordType, 2.0f);
  h.Set(param::kChordQuality, 0.0f);
  StartArp(h, arp_mode::kAsPlayed, 1);
  h.Down(60);
  EXPECT_EQ(h->ChordSignature, 4 * 2 + 1);
  h.Set(param::kChordType, 4.0f);  // Sus4: 64 leaves, 65 joins at the end
  h.Tick();
  EXPECT_EQ(h->ChordSignature, 4 * 4 + 1);
  const std::vector<int32_t> listed(h->Arpeggiator.NoteList,
                                    h->Arpeggiator.NoteList + h->Arpeggiator.NoteCount);
  EXPECT_EQ(listed, (std::vector<int32_t>{60, 67, 65}));
  h.Set(param::kChordOn, 0.0f);
  h.Tick();
  EXPECT_EQ(h->ChordSignature, -1);
  EXPECT_EQ(h->Arpeggiator.NoteCount, 1);
}

TEST(ArpeggiatorPlay, SwitchingOnAndOffHandsTheKeysOver) {
  PlayingHarness h;
  h.Set(param::kChordOn, 1.0f);
  h.Set(param::kChordType, 2.0f);
  h.Set(param::kChordQuality, 0.0f);
  h->SyncTransport(180.0, 0.0, false);
  h.Down(60);
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{60, 64, 67}));
  h.ClearLog();
  h.Set(param::kArpOn, 1.0f);
  h.Set(param::kArpRate, 0.0f);
  h.Tick();  // the key leaves the voices (note-off) and feeds the pattern
  ASSERT_FALSE(h.Log().empty());
  EXPECT_FALSE(h.Log()[0].On);
  EXPECT_EQ(h.Log()[0].Note, 60);
  h.Render(kStep * 3);
  EXPECT_EQ(First(h.NoteOns(), 3), (std::vector<int32_t>{60, 64, 67}));

  // Switching off mid-step ends the step's note and plays the key with its chord again.
  h.Render(kStep / 4);
  h.ClearLog();
  h.Set(param::kArpOn, 0.0f);
  h.Tick();
  EXPECT_EQ(h->ArpActive, 0);
  ASSERT_EQ(h.Log().size(), 2u);
  EXPECT_FALSE(h.Log()[0].On);
  EXPECT_EQ(h.Log()[0].Note, 60);
  EXPECT_TRUE(h.Log()[1].On);
  EXPECT_EQ(h.Log()[1].Note, 60);
  EXPECT_EQ(SoundingNotes(h.E()), (std::vector<int32_t>{60, 64, 67}));
  h.Render(kStep * 2);
  EXPECT_EQ(h.Log().size(), 2u);  // the pattern has stopped
}

TEST(ArpeggiatorPlay, OctaveNotesTakeTheirOwnVelocityAndStayOnTheKeyboard) {
  PlayingHarness h;
  h.Down(72, 0.9f);
  h.Up(72);
  h.Down(120, 0.3f);
  h.Up(120);
  h.ClearLog();
  StartArp(h, arp_mode::kUp, 2);
  h.Down(60, 0.5f);
  h.Render(kStep * 2);
  ASSERT_EQ(h.NoteOns(), (std::vector<int32_t>{60, 72}));
  const std::vector<NoteEvent>& log = h.Log();
  for (const NoteEvent& e : log) {
    if (e.On) {
      EXPECT_EQ(e.Velocity, e.Note == 60 ? 0.5f : 0.9f);
    }
  }
  // 120 an octave up is beyond the keyboard: that step plays nothing.
  h.Up(60);
  h.Render(kStep);
  h.ClearLog();
  h.Down(120, 0.3f);
  h.Render(kStep * 3);
  EXPECT_EQ(h.NoteOns(), (std::vector<int32_t>{120, 120}));
}

TEST(ArpeggiatorPlay, AnAbsurdTempoStepsOncePerControlTick) {
  // The clock is checked once per chunk of at most 16 samples, so a faster clock would only skip
  // steps; at any tempo the pattern keeps stepping.
  PlayingHarness h;
  StartArp(h, arp_mode::kUp, 1, 1e30f, 11);
  h.Down(60);
  h.Down(64);
  h.ClearLog();
  h.Render(16 * 40);
  const std::vector<int32_t> ons = h.NoteOns();
  ASSERT_EQ(ons.size(), 40u);
  EXPECT_EQ(First(ons, 4), (std::vector<int32_t>{60, 64, 60, 64}));
}

TEST(ArpeggiatorPlay, AllNotesOffStopsThePatternButKeepsTheArpeggiatorOn) {
  PlayingHarness h;
  StartArp(h, arp_mode::kUp, 1);
  h.Down(60);
  h.Render(kStep / 4);
  h->AllNotesOff();
  EXPECT_EQ(h->ArpActive, 1);
  EXPECT_EQ(h->Arpeggiator.NoteCount, 0);
  EXPECT_EQ(h->ArpSoundingCount, 0);
  h.ClearLog();
  h.Render(kStep * 2);
  EXPECT_TRUE(h.Log().empty());
  EXPECT_TRUE(SoundingNotes(h.E()).empty());
}

}  // namespace
}  // namespace corvanthe
