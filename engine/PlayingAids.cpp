#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/play/Arpeggiator.h"
#include "engine/Engine.h"
#include "engine/dsp/NoteValues.h"
#include "engine/params/ParamIndex.h"

namespace corvanthe {

int32_t Engine::CurrentChordSignature(int32_t intervals[kMaxChordNotes], int32_t& count) const {
  if (!IsOn(param::kChordOn)) {
    intervals[0] = 0;
    count = 1;
    return -1;
  }
  const int32_t type = ChoiceOf(param::kChordType);
  const bool minor = IsOn(param::kChordQuality);
  const bool bass = IsOn(param::kChordBass);
  count = ChordIntervals(type, minor, bass, intervals);
  return 4 * type + (minor ? 3 : 1) + (bass ? 1 : 0);
}

void Engine::RemoveNote(int32_t note) { Arpeggiator.RemoveNote(note); }

void Engine::UpdateNoteList() {
  int32_t intervals[kMaxChordNotes];
  int32_t count = 0;
  ChordSignature = CurrentChordSignature(intervals, count);

  uint8_t want[128] = {};
  uint8_t wantedByDown[128] = {};
  for (int32_t k = 0; k < 128; ++k) {
    if (!ArpKeys[k]) continue;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t n = k + intervals[i];
      if (n < 0 || n > 127) continue;
      want[n] = 1;
      if (PressedKeys[k]) wantedByDown[n] = 1;
      // A chord note takes its key's velocity unless it is a key of its own.
      if (!PressedKeys[n]) KeyVelocities[n] = KeyVelocities[k];
    }
  }
  for (int32_t n = 0; n < 128; ++n) {
    if (ChordNotes[n] && !want[n]) {
      Arpeggiator.NoteActive[n] = 0;
      RemoveNote(n);
      ActiveChordNotes[n] = 0;
      ChordNotes[n] = 0;
    }
  }
  for (int32_t n = 0; n < 128; ++n) {
    if (want[n] && !ChordNotes[n]) {
      Arpeggiator.NoteActive[n] = 1;
      Arpeggiator.AddNote(n);
      ActiveChordNotes[n] = 1;
      ChordNotes[n] = 1;
    }
  }
  for (int32_t n = 0; n < 128; ++n) {
    if (!ChordNotes[n]) continue;
    if (!wantedByDown[n] && ActiveChordNotes[n]) {
      // Hold keeps a released key's notes playing.
      Arpeggiator.NoteActive[n] = 0;
      if (!Arpeggiator.HoldOn) RemoveNote(n);
      ActiveChordNotes[n] = 0;
    } else if (wantedByDown[n] && !ActiveChordNotes[n]) {
      Arpeggiator.NoteActive[n] = 1;
      Arpeggiator.AddNote(n);
      ActiveChordNotes[n] = 1;
    }
  }
}

void Engine::ReleaseArpNotes() {
  for (int32_t i = 0; i < ArpSoundingCount; ++i) ReleaseNote(ArpSoundingNotes[i]);
  ArpSoundingCount = 0;
}

void Engine::ArpClockCheck() {
  auto& arp = Arpeggiator;
  const double s = std::floor(arp.StepClock);
  const double frac = arp.StepClock - s;
  const int64_t step = static_cast<int64_t>(s);
  // Swing delays the odd steps.
  const double w = (step & 1) ? arp.SwingAmount * 0.5 : 0.0;

  bool release = false;
  bool play = false;
  if (arp.GateOpen &&
      (step != arp.LastStep || frac >= arp.GateLength * (1.0 - w) + w || arp.NoteCount == 0)) {
    arp.GateOpen = 0;
    release = true;
  }
  ArpStep out;
  if (arp.NoteCount > 0 && step != arp.LastStep && frac >= w) {
    arp.LastStep = step;
    // Notes still sounding after a clock restart (a key pressed right after the last one went
    // up) end as the step that replaces them starts, not a whole gate later.
    out.Release = release || arp.GateOpen || ArpSoundingCount > 0;
    out.Play = true;
    arp.GateOpen = 1;
    arp.NextStep(out);
    release = out.Release;
    play = out.Play;
  }
  if (release) ReleaseArpNotes();
  if (!play) return;

  auto start = [&](int32_t note) {
    const int32_t m = note + out.OctaveOffset;
    if (m < 0 || m > 127 || ArpSoundingCount >= kArpMaxNotes) return;
    QueueNoteOut(m, true);
    StartNote(m, m);
    LastPlayedNote = m;
    ArpSoundingNotes[ArpSoundingCount++] = m;
  };
  if (arp.PlayMode == arp_mode::kChord) {
    for (int32_t i = 0; i < arp.NoteCount; ++i) start(arp.NoteList[i]);
  } else {
    start(out.Note);
  }
}

bool Engine::ArpeggiatorStandsStill() const {
  return !ArpActive && !HoldLatch && !Arpeggiator.HoldOn && !IsOn(param::kArpOn) && !IsOn(param::kArpHold);
}

void Engine::UpdateArpeggiator() {
  auto& arp = Arpeggiator;
  const bool hold = IsOn(param::kArpHold);

  // Settings.
  arp.PlayMode = ChoiceOf(param::kArpMode);
  arp.OctaveCount = ChoiceOf(param::kArpOctaves) + 1;
  if (arp.OctaveCount < 1) arp.OctaveCount = 1;
  arp.GateLength = LiveValues[param::kArpGate];
  arp.SwingAmount = LiveValues[param::kArpSwing];
  const int32_t rate = ChoiceOf(param::kArpRate);
  const float tempo = EffectiveTempo();
  // Three divisions in double, worked out again only when one of their inputs moved.
  if (ArpStepMemo.Changed({MemoBits(rate), tempo, SampleRate})) {
    arp.StepBeats = NoteValueBeats(rate);
    // The clock is checked once per chunk, so a faster clock would only skip steps; capping it at
    // a step per control interval also keeps the step number countable at any tempo.
    arp.StepIncrement = std::min(static_cast<double>(tempo) / 60.0 / arp.StepBeats /
                                     static_cast<double>(SampleRate),
                                 1.0 / kControlInterval);
  }

  // Hold switched off inside the arpeggiator: the notes of released keys leave the list.
  if (arp.HoldOn && !hold) {
    for (int32_t i = arp.NoteCount - 1; i >= 0; --i) {
      const int32_t n = arp.NoteList[i];
      if (!arp.NoteActive[n]) RemoveNote(n);
    }
  }
  arp.HoldOn = hold ? 1 : 0;

  // Hold latch of plain playing and of the arpeggiator's keys.
  if (HoldLatch && !hold) {
    if (!ArpActive) ReleaseHeldNotes();
    HoldLatch = 0;
    if (ArpActive) {
      for (int32_t k = 0; k < 128; ++k) {
        if (!PressedKeys[k]) ArpKeys[k] = 0;
      }
      UpdateNoteList();
    }
  } else {
    HoldLatch = hold ? 1 : 0;
  }

  const bool on = IsOn(param::kArpOn);
  if (on && !ArpActive) {
    // The keys that sound directly now are handed to the arpeggiator.
    arp.Reset();
    for (int32_t k = 0; k < 128; ++k) {
      ArpKeys[k] = 0;
      ChordNotes[k] = 0;
      ActiveChordNotes[k] = 0;
    }
    for (int32_t k = 0; k < 128; ++k) {
      if (!PressedKeys[k]) continue;
      ReleaseNote(k);
      ArpKeys[k] = 1;
    }
    for (int32_t k = 0; k < 128; ++k) {
      if (!HeldKeys[k]) continue;
      HeldKeys[k] = 0;
      ReleaseNote(k);
      ArpKeys[k] = 1;
    }
    ArpActive = 1;
    UpdateNoteList();
    if (TransportPlaying) arp.SyncToHost(HostBeats);
  } else if (!on && ArpActive) {
    // The pattern stops and the keys still down sound directly.
    ReleaseArpNotes();
    for (int32_t k = 0; k < 128; ++k) {
      if (PressedKeys[k]) PlayNote(k, true);
    }
    for (int32_t k = 0; k < 128; ++k) {
      ArpKeys[k] = 0;
      ChordNotes[k] = 0;
      ActiveChordNotes[k] = 0;
    }
    ArpActive = 0;
  }

  if (ArpActive) {
    int32_t intervals[kMaxChordNotes];
    int32_t count = 0;
    if (CurrentChordSignature(intervals, count) != ChordSignature) UpdateNoteList();
  }
}

}  // namespace corvanthe
