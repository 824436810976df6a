/*
 * Builds chord interval sets and runs the arpeggiator's note list and step clock. Key events go
 * through AddNote and RemoveNote, which keep NoteList in entry order. NextStep maps StepCounter
 * and the play mode onto NoteCount times OctaveCount positions. SyncToHost ties StepClock to the
 * host's beat position, and Reset empties the list and rewinds the clock.
 */
#include "engine/play/Arpeggiator.h"

#include <cmath>

namespace corvanthe {

// out needs room for kMaxChordNotes entries, since a seventh with bass writes five; for example
// type 6, minor, bass gives 0, 3, 7, 10, -12.
int32_t ChordIntervals(int32_t type, bool minor, bool bass, int32_t out[kMaxChordNotes]) {
  const int32_t third = minor ? 3 : 4;
  int32_t count = 0;
  auto add = [&](int32_t interval) { out[count++] = interval; };
  switch (type) {
    case 0:  // 2nd inversion
      add(-5), add(0), add(third);
      break;
    case 1:  // 1st inversion
      add(third), add(7), add(12);
      break;
    case 3:  // Sus2
      add(0), add(2), add(7);
      break;
    case 4:  // Sus4
      add(0), add(5), add(7);
      break;
    case 5:  // altered fifth
      add(0), add(third), add(2 * third);
      break;
    case 6:  // seventh
      add(0), add(third), add(7), add(minor ? 10 : 11);
      break;
    default:  // triad
      add(0), add(third), add(7);
      break;
  }
  if (bass) add(-12);
  return count;
}

void Arpeggiator::NextStep(ArpStep& out) {
  // Keeps the modulo and division by OctaveCount below from dividing by zero.
  if (OctaveCount < 1) OctaveCount = 1;
  if (PlayMode == arp_mode::kChord) {
    // Chord order only cycles the octave: with OctaveCount 2 the offsets run 0, 12, 0, 12.
    out.OctaveOffset = (StepCounter % OctaveCount) * 12;
    ++StepCounter;
    return;
  }
  if (NoteCount <= 0) {
    out.Play = false;
    return;
  }
  uint8_t notes[kArpMaxNotes];
  for (int32_t i = 0; i < NoteCount; ++i) notes[i] = NoteList[i];
  // Sorts a local copy by insertion so every order but As-played walks ascending pitch, while
  // NoteList keeps entry order.
  if (PlayMode != arp_mode::kAsPlayed) {
    for (int32_t i = 1; i < NoteCount; ++i) {
      const uint8_t v = notes[i];
      int32_t j = i - 1;
      for (; j >= 0 && notes[j] > v; --j) notes[j + 1] = notes[j];
      notes[j + 1] = v;
    }
  }
  const int32_t total = NoteCount * OctaveCount;
  int32_t c;
  switch (PlayMode) {
    case arp_mode::kRandom:
      RandomState = 1664525u * RandomState + 1013904223u;
      // Drops the low eight bits, whose values repeat soonest in this generator.
      c = static_cast<int32_t>((RandomState >> 8) % static_cast<uint32_t>(total));
      break;
    case arp_mode::kUpDown:
    case arp_mode::kDownUp: {
      // For total 3 the period is 4 and c runs 0, 1, 2, 1, so the ends play once per cycle; a
      // total of 1 uses period 1 so the modulo stays defined.
      const int32_t period = total < 2 ? 1 : 2 * total - 2;
      const int32_t e = StepCounter % period;
      c = e < total ? e : period - e;
      if (PlayMode == arp_mode::kDownUp) c = total - 1 - c;
      break;
    }
    default:
      c = StepCounter % total;
      if (PlayMode == arp_mode::kDown) c = total - 1 - c;
      break;
  }
  ++StepCounter;
  // With NoteCount 3 and c 4 this plays notes[1] one octave up (offset 12).
  out.Note = notes[c % NoteCount];
  out.OctaveOffset = (c / NoteCount) * 12;
}

void Arpeggiator::Reset() {
  NoteCount = 0;
  for (uint8_t& a : NoteActive) a = 0;
  StepClock = 0.0;
  LastStep = -1;
  StepCounter = 0;
  GateOpen = 0;
}

void Arpeggiator::SyncToHost(double beats) {
  const double x = beats / StepBeats;
  // A position past 2^53 steps (or none at all) counts no whole step: a host that sends one is
  // not followed, and the clock runs free from where it stands.
  if (!(std::fabs(x) < 9007199254740992.0)) {
    HostSynced = 0;
    return;
  }
  HostSynced = 1;
  // Setting LastStep one below the landed step makes that step count as new, so it plays again.
  if (std::fabs(x - StepClock) > 0.5) LastStep = static_cast<int64_t>(std::floor(x)) - 1;
  StepClock = x;
}

bool Arpeggiator::Contains(int32_t note) const {
  for (int32_t i = 0; i < NoteCount; ++i) {
    if (NoteList[i] == note) return true;
  }
  return false;
}

void Arpeggiator::AddNote(int32_t note) {
  if (note < 0 || note > 127) return;
  // A host-synced clock keeps its position; only a free-running one restarts.
  if (NoteCount == 0 && !HostSynced) {
    LastStep = -1;
    StepClock = 0.0;
    StepCounter = 0;
    GateOpen = 0;
  }
  if (Contains(note) || NoteCount >= kArpMaxNotes) return;
  NoteList[NoteCount++] = static_cast<uint8_t>(note);
}

void Arpeggiator::RemoveNote(int32_t note) {
  for (int32_t i = 0; i < NoteCount; ++i) {
    if (NoteList[i] != note) continue;
    for (int32_t j = i + 1; j < NoteCount; ++j) NoteList[j - 1] = NoteList[j];
    --NoteCount;
    return;
  }
}

}  // namespace corvanthe
