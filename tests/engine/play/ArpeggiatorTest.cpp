/*
 * Tests the arpeggiator's chord-interval table, its note list, its free-running step clock and how
 * it follows a host position. Each test builds a fresh Arpeggiator, writes its public fields
 * directly (StepClock, LastStep, StepCounter, GateOpen), makes one call and then reads the fields
 * back. The host-sync cases depend on the default StepBeats of 0.25, so a beat position becomes a
 * step count when multiplied by 4.
 */
#include "engine/play/Arpeggiator.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace corvanthe {
namespace {

// Each case pairs a chord type, a minor flag and a bass flag with the exact intervals expected.
// Setting bass appends -12 as the last entry, so it adds one note. Type 7 and the unknown type -1
// both fall back to a plain triad.
TEST(ChordIntervals, EveryTypeQualityAndBass) {
  struct Case {
    int32_t type;
    bool minor;
    bool bass;
    std::vector<int32_t> intervals;
  } cases[] = {
      {0, false, false, {-5, 0, 4}},     {0, true, false, {-5, 0, 3}},
      {1, false, false, {4, 7, 12}},     {1, true, true, {3, 7, 12, -12}},
      {2, false, false, {0, 4, 7}},      {2, true, true, {0, 3, 7, -12}},
      {3, false, false, {0, 2, 7}},      {3, true, false, {0, 2, 7}},
      {4, false, false, {0, 5, 7}},      {5, false, false, {0, 4, 8}},
      {5, true, false, {0, 3, 6}},       {6, false, false, {0, 4, 7, 11}},
      {6, true, true, {0, 3, 7, 10, -12}},
      {7, false, false, {0, 4, 7}},      {-1, true, false, {0, 3, 7}},  // unknown: triad
  };
  for (const Case& k : cases) {
    // The buffer is zero-filled and sized kMaxChordNotes. Only the first n entries the call
    // reports are compared, so anything left past n has no effect on the result.
    int32_t out[kMaxChordNotes] = {};
    const int32_t n = ChordIntervals(k.type, k.minor, k.bass, out);
    EXPECT_EQ(std::vector<int32_t>(out, out + n), k.intervals)
        << "type " << k.type << " minor " << k.minor << " bass " << k.bass;
  }
}

TEST(Arpeggiator, StartsAsDocumented) {
  Arpeggiator arp;
  EXPECT_EQ(arp.OctaveCount, 1);
  EXPECT_EQ(arp.GateLength, 0.5f);
  EXPECT_EQ(arp.StepBeats, 0.25);
  // LastStep starts at -1, so step 0 counts as not yet played.
  EXPECT_EQ(arp.LastStep, -1);
  EXPECT_EQ(arp.RandomState, 195948557u);
}

// Adding 67 a second time keeps a single copy, and 128 and -1 fall outside 0..127 and are refused.
// Removing 67 moves 60 up to index 0, so the remaining notes keep their order.
TEST(Arpeggiator, ListKeepsOrderRefusesDuplicatesAndTheFortyNinthNote) {
  Arpeggiator arp;
  arp.AddNote(67);
  arp.AddNote(60);
  arp.AddNote(67);
  arp.AddNote(128);
  arp.AddNote(-1);
  ASSERT_EQ(arp.NoteCount, 2);
  EXPECT_EQ(arp.NoteList[0], 67);
  EXPECT_EQ(arp.NoteList[1], 60);
  arp.RemoveNote(67);
  ASSERT_EQ(arp.NoteCount, 1);
  EXPECT_EQ(arp.NoteList[0], 60);
  arp.RemoveNote(99);  // not listed: nothing happens
  EXPECT_EQ(arp.NoteCount, 1);
  // With 60 already listed, 61+46 is the 48th note, so 61+47 is the first one refused. The loop
  // offers twelve more after that, and the count must still stop at kArpMaxNotes.
  for (int n = 0; n < 60; ++n) arp.AddNote(n + 61);
  EXPECT_EQ(arp.NoteCount, kArpMaxNotes);
  EXPECT_FALSE(arp.Contains(61 + 47));
}

TEST(Arpeggiator, FirstNoteOfAnEmptyListRestartsAFreeClock) {
  Arpeggiator arp;
  // The clock values are stale on purpose. Adding the first note to an empty, unsynced list must
  // clear all four.
  arp.StepClock = 5.7;
  arp.LastStep = 5;
  arp.StepCounter = 9;
  arp.GateOpen = 1;
  arp.AddNote(60);
  EXPECT_EQ(arp.StepClock, 0.0);
  EXPECT_EQ(arp.LastStep, -1);
  EXPECT_EQ(arp.StepCounter, 0);
  EXPECT_EQ(arp.GateOpen, 0);
  // Following the host, the clock is left where the host put it.
  Arpeggiator synced;
  // This puts the clock at 2.0 / 0.25 = 8 steps and marks it host-synced. The AddNote that follows
  // must then leave it at 8.
  synced.SyncToHost(2.0);
  synced.AddNote(60);
  EXPECT_EQ(synced.StepClock, 8.0);
}

// After a jump, LastStep becomes floor(clock) - 1, so the step at the new position is counted
// again. For example, 3.0 beats is 12 steps, which gives 11, and -0.25 beats is -1 step, which
// gives -2. A move of under half a step from the old clock keeps LastStep unchanged.
TEST(Arpeggiator, HostSyncReplaysTheStepOnlyAfterAJump) {
  struct Case {
    double from, beats;
    int64_t lastStepBefore, lastStepAfter;
  } cases[] = {
      {4.0, 1.1, 4, 4},    // 4.4 steps: a drift within half a step keeps step 4 played
      {4.0, 1.2, 4, 3},    // 4.8 steps: a jump of 0.8 plays step 4 again
      {4.0, 3.0, 3, 11},   // 12 steps: replays step 12
      {4.0, 0.0, 3, -1},   // jump back to the start
      {4.0, -0.25, 3, -2}, // a negative position floors downward
  };
  for (const Case& k : cases) {
    Arpeggiator arp;
    arp.StepClock = k.from;
    arp.LastStep = k.lastStepBefore;
    arp.SyncToHost(k.beats);
    EXPECT_EQ(arp.HostSynced, 1);
    EXPECT_DOUBLE_EQ(arp.StepClock, k.beats / 0.25);
    EXPECT_EQ(arp.LastStep, k.lastStepAfter) << "beats " << k.beats;
  }
}

TEST(Arpeggiator, AHostPositionThatCountsNoStepLeavesTheClockRunningFree) {
  // What a broken host may send while playing: the clock carries on from where it stands.
  const double positions[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), 1e300, -1e300,
                              std::numeric_limits<double>::max()};
  for (double beats : positions) {
    Arpeggiator arp;
    // The clock is at 4 steps and host-synced before the unusable position arrives. The position
    // must clear HostSynced and leave StepClock and LastStep at 4.
    arp.SyncToHost(1.0);
    arp.LastStep = 4;
    arp.SyncToHost(beats);
    EXPECT_EQ(arp.HostSynced, 0) << beats;
    EXPECT_EQ(arp.StepClock, 4.0) << beats;
    EXPECT_EQ(arp.LastStep, 4) << beats;
  }
}

// Random mode, three octaves, hold and host sync are all set so that Reset can be shown to keep
// each of them. RandomState is read after one NextStep, so Reset must keep the state as it stands,
// not restore the starting value.
TEST(Arpeggiator, ResetKeepsSettingsAndRandomState) {
  Arpeggiator arp;
  arp.PlayMode = arp_mode::kRandom;
  arp.OctaveCount = 3;
  arp.HoldOn = 1;
  arp.HostSynced = 1;
  arp.AddNote(60);
  arp.NoteActive[60] = 1;
  ArpStep step;
  arp.NextStep(step);
  const uint32_t state = arp.RandomState;
  arp.Reset();
  EXPECT_EQ(arp.NoteCount, 0);
  EXPECT_EQ(arp.NoteActive[60], 0);
  EXPECT_EQ(arp.StepCounter, 0);
  EXPECT_EQ(arp.LastStep, -1);
  EXPECT_EQ(arp.PlayMode, arp_mode::kRandom);
  EXPECT_EQ(arp.OctaveCount, 3);
  EXPECT_EQ(arp.HoldOn, 1);
  EXPECT_EQ(arp.HostSynced, 1);
  EXPECT_EQ(arp.RandomState, state);
}

}  // namespace
}  // namespace corvanthe
