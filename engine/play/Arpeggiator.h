#pragma once
// The arpeggiator's note list, step choice and clock, and the chord table shared with chord
// mode. The engine drives it: key events change the list, the render loop checks the clock at
// every chunk start, and the control tick takes over its settings.

#include <cstdint>

namespace corvanthe {

namespace arp_mode {
inline constexpr int32_t kUp = 0;
inline constexpr int32_t kDown = 1;
inline constexpr int32_t kUpDown = 2;
inline constexpr int32_t kDownUp = 3;
inline constexpr int32_t kRandom = 4;
inline constexpr int32_t kAsPlayed = 5;
inline constexpr int32_t kChord = 6;
}  // namespace arp_mode

inline constexpr int32_t kArpMaxNotes = 48;
inline constexpr int32_t kMaxChordNotes = 5;

// Intervals in semitones of a chord type (0..6; any other type gives the triad), with the
// minor third when minor and -12 appended when bass. Returns how many were written (3..5).
int32_t ChordIntervals(int32_t type, bool minor, bool bass, int32_t out[kMaxChordNotes]);

// One step chosen by the arpeggiator.
struct ArpStep {
  bool Release = false;     // the previous step's notes end now
  bool Play = false;        // notes start now
  int32_t OctaveOffset = 0; // semitones added to the note(s)
  int32_t Note = 0;         // the note, except in Chord order, which plays the whole list
};

struct Arpeggiator {
  uint8_t NoteList[kArpMaxNotes] = {};  // in the order the notes were added
  uint8_t NoteActive[128] = {};         // listed because a key that is down wants it
  int32_t NoteCount = 0;
  int32_t PlayMode = arp_mode::kUp;
  int32_t OctaveCount = 1;
  int32_t StepCounter = 0;
  float GateLength = 0.5f;  // fraction of a step
  float SwingAmount = 0.0f;
  uint8_t HoldOn = 0;
  uint8_t HostSynced = 0;
  uint8_t GateOpen = 0;
  double StepClock = 0.0;  // position in steps; its whole part is the step index
  double StepIncrement = 0.0;  // steps per sample
  double StepBeats = 0.25;
  int64_t LastStep = -1;
  uint32_t RandomState = 0xBADF00Du;

  // Chooses the next note; out.Release and out.Play come in set by the caller.
  void NextStep(ArpStep& out);

  // Empties the list and restarts the clock; settings, Hold, sync and the random state stay.
  void Reset();

  // Follows the host position; a jump of more than half a step replays the step it lands on.
  void SyncToHost(double beats);

  // Appends a note unless listed already or the list is full. The first note of an empty list
  // restarts a free-running clock so that it plays at the next chunk.
  void AddNote(int32_t note);

  // Removes the first entry equal to note, moving later entries down.
  void RemoveNote(int32_t note);

  bool Contains(int32_t note) const;
};

}  // namespace corvanthe
