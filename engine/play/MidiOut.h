#pragma once
// Notes the engine plays (keys, chords, arpeggiator), collected per host block for MIDI out.

#include <cstdint>

namespace corvanthe {

struct MidiOutEvent {
  int32_t FrameOffset = 0;
  int32_t NoteNumber = 0;
  uint8_t On = 0;
  float OutVelocity = 0.0f;
};

struct MidiOutQueue {
  static constexpr int kCapacity = 256;
  MidiOutEvent Events[kCapacity];
  int32_t Count = 0;

  // A full queue drops the new event: the audio thread never waits or allocates.
  void Push(const MidiOutEvent& e) {
    if (Count < kCapacity) Events[Count++] = e;
  }
  void Clear() { Count = 0; }
};

}  // namespace corvanthe
