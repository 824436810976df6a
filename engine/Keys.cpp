#include <cstdint>

#include "engine/play/Arpeggiator.h"
#include "engine/Engine.h"
#include "engine/SourceParams.h"
#include "engine/params/ParamIndex.h"
#include "engine/sources/Sample.h"
#include "engine/sources/SamplePlayer.h"
#include "engine/sources/WaveSource.h"

namespace corvanthe {

namespace {

bool IsNote(int32_t note) { return note >= 0 && note <= 127; }

}  // namespace

void Engine::QueueNoteOut(int32_t note, bool on) {
  MidiOutEvent e;
  e.FrameOffset = CurrentFrameOffset;
  e.NoteNumber = note;
  e.On = on ? 1 : 0;
  e.OutVelocity = on ? KeyVelocities[note] : 0.0f;
  MidiOut.Push(e);
}

void Engine::KeyDown(int32_t note, float velocity) {
  if (!IsNote(note)) return;
  // A NaN velocity counts as 0.
  KeyVelocities[note] = velocity > 0.0f ? (velocity < 1.0f ? velocity : 1.0f) : 0.0f;

  bool anyDown = false;
  for (uint8_t k : PressedKeys) anyDown = anyDown || k != 0;
  const bool allIdle = SoundingVoices == 0;
  if (!anyDown && !TransportPlaying && allIdle) {
    // A phrase started from silence begins on the slicer's first step.
    Slicer.Restart();
  }

  const bool hold = IsOn(param::kArpHold);
  if (!ArpActive && hold) {
    // A new chord after all keys were up replaces the latched one.
    if (!anyDown) ReleaseHeldNotes();
    HeldKeys[note] = 0;
  }
  PressedKeys[note] = 1;

  if (ArpActive) {
    if (hold && !anyDown) {
      for (uint8_t& k : ArpKeys) k = 0;
    }
    ArpKeys[note] = 1;
    UpdateNoteList();
  } else {
    PlayNote(note, true);
  }
}

void Engine::KeyUp(int32_t note) {
  if (!IsNote(note)) return;
  PressedKeys[note] = 0;
  const bool hold = IsOn(param::kArpHold);
  if (ArpActive) {
    if (!hold) ArpKeys[note] = 0;
    UpdateNoteList();
  } else if (hold) {
    HeldKeys[note] = 1;  // the voices keep sounding until the next chord or Hold off
    // Mark the latch now: if Hold goes off again before a control tick has seen it on, that
    // tick must still release this key instead of leaving it sounding for good.
    HoldLatch = 1;
  } else {
    ReleaseNote(note);
  }
}

void Engine::PlayNote(int32_t note, bool chordAllowed) {
  if (!IsNote(note)) return;
  // Only the key goes to MIDI out; chord notes sound but are not sent.
  QueueNoteOut(note, true);
  if (chordAllowed && IsOn(param::kChordOn)) {
    int32_t intervals[kMaxChordNotes];
    const int32_t count = ChordIntervals(ChoiceOf(param::kChordType), IsOn(param::kChordQuality),
                                         IsOn(param::kChordBass), intervals);
    for (int32_t i = 0; i < count; ++i) StartNote(note, note + intervals[i]);
  } else {
    StartNote(note, note);
  }
  LastPlayedNote = note;
}

int32_t Engine::ChooseVoice(int32_t key, int32_t note) const {
  const int32_t count = ActiveVoiceCount < 1 ? 1 : (ActiveVoiceCount > kVoiceCount ? kVoiceCount
                                                                                 : ActiveVoiceCount);
  // The same note of the same key retriggers its own voice.
  for (int32_t i = 0; i < count; ++i) {
    const Voice& v = Voices[i];
    if (v.State != kVoiceIdle && v.StartKey == key && v.Note == note) return i;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (Voices[i].State == kVoiceIdle) return i;
  }
  // Steal the oldest released voice, else the oldest voice; the lower index wins a tie.
  int32_t released = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (Voices[i].State == kVoiceReleased &&
        (released < 0 || Voices[i].Age < Voices[released].Age)) {
      released = i;
    }
  }
  if (released >= 0) return released;
  int32_t oldest = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (Voices[i].Age < Voices[oldest].Age) oldest = i;
  }
  return oldest;
}

void Engine::StartNote(int32_t key, int32_t note) {
  if (!IsNote(note) || !IsNote(key)) return;
  // Packed resting voices rest on only while nothing plays or ends (see RenderVoices).
  UnpackRestingPhases();
  Voice& v = Voices[ChooseVoice(key, note)];
  const bool wasIdle = v.State == kVoiceIdle;
  // Awake again: its set-up moves from this tick on.
  v.Resting = v.TickStill = 0;

  // Pitch start: a busy voice glides on from where it is; a fresh one starts from the last
  // played key, offset by this note's interval so that chord notes glide in parallel.
  const float glide = LiveValues[param::kGlide];
  if (glide <= 0.0f) {
    v.GlidePitch = static_cast<float>(note);
  } else if (wasIdle) {
    v.GlidePitch = LastPlayedNote < 0 ? static_cast<float>(note)
                                      : static_cast<float>(LastPlayedNote + (note - key));
  }

  if (wasIdle) {
    // All sources start in phase, from where the first oscillator last stopped.
    for (int p = 0; p < kMaxSources; ++p) {
      v.WavePhase[p] = v.WavePhase[0];
      v.SubPhase[p] = v.WavePhase[0] * 0.5f;
    }
  }

  // Sample players: an idle voice forgets its tails and grains; a busy one keeps its playback as a
  // tail that fades out under the new start.
  for (SamplePlayer& player : v.SamplePlayers) player.StartNote(wasIdle);
  // Resonators: an idle voice clears its modal, bow and exciter states and resets its strings;
  // every note restarts the exciters and wakes them. A retriggered voice keeps its ringing.
  for (Resonator& resonator : v.Resonators) Resonator::StartNote(resonator, wasIdle);
  // FM operators and phase-distortion states: a fresh voice starts them clean, every note start
  // restarts their attacks. All eight source indices, so that a source turned into FM or phase
  // distortion during the note starts from the same clean state.
  for (int k = 0; k < kMaxSources; ++k) StartFmNote(v.Fm[k], wasIdle, FmFixedRatioMode(LiveValues, k), note);
  for (int k = 0; k < kMaxSources; ++k) StartPdNote(v.Pd[k], PdSetups[k], wasIdle);

  v.Velocity = KeyVelocities[key];

  // Key sync of the LFOs whose reset or single-shot switch is on.
  for (int n = 0; n < 4; ++n) {
    if (IsOn(param::LfoParam(n, param::lfo::kReset)) ||
        IsOn(param::LfoParam(n, param::lfo::kSingle))) {
      GlobalLfos[n].Restart();
    }
  }
  // The filter LFOs restart the same way, whatever their filter's state.
  auto restartFilterLfos = [this](FilterModulation& block, int32_t onIndex) {
    if (IsOn(onIndex + param::filt::kLfoAReset) || IsOn(onIndex + param::filt::kLfoASingle))
      block.LfoA.Restart();
    if (IsOn(onIndex + param::filt::kLfoBReset) || IsOn(onIndex + param::filt::kLfoBSingle))
      block.LfoB.Restart();
  };
  for (int f = 0; f < 2; ++f)
    restartFilterLfos(SumFilterModulation[f], param::SumFilterParam(f, param::filt::kOn));
  for (int s = 0; s < kMaxSources; ++s) {
    for (int f = 0; f < 2; ++f)
      restartFilterLfos(SourceFilterModulation[s][f], param::SourceFilterParam(s, f, param::filt::kOn));
  }

  // Envelopes restart from their current level, without a jump.
  v.Env1.Start();
  v.Env2.Start();
  for (Adsr& env : v.AmpEnvelopes) env.Start();
  for (auto& pair : v.SourceFilters) {
    pair[0].Envelope.Start();
    pair[1].Envelope.Start();
  }
  v.SumFilters[0].Envelope.Start();
  v.SumFilters[1].Envelope.Start();

  LastVelocity = KeyVelocities[key];
  LastNote = note;
  v.SweepLevel = 1.0f;
  SetVoiceState(v, kVoicePlaying);
  v.StartKey = key;
  v.Note = note;
  v.KeyIsDown = 1;
  ++VoiceStartCounter;
  v.Age = VoiceStartCounter;
  // The next sample waits for a control tick that sets the new voice up.
  ControlCounter = 0;
}

void Engine::ReleaseNote(int32_t key) {
  if (!IsNote(key)) return;
  QueueNoteOut(key, false);
  for (Voice& v : Voices) {
    if (v.StartKey != key || !v.KeyIsDown) continue;
    v.KeyIsDown = 0;
    if (!SustainFlag && v.State != kVoiceIdle) ReleaseVoice(v);
  }
}

void Engine::ReleaseHeldNotes() {
  for (int32_t n = 0; n < 128; ++n) {
    if (!HeldKeys[n]) continue;
    HeldKeys[n] = 0;
    if (!PressedKeys[n]) ReleaseNote(n);
  }
}

void Engine::ReleaseVoice(Voice& v) {
  UnpackRestingPhases();
  SetVoiceState(v, kVoiceReleased);
  v.TickStill = 0;
  v.Env1.Release();
  v.Env2.Release();
  // The voice becomes idle once its amplitude envelopes have died (in the voice mix).
  for (Adsr& env : v.AmpEnvelopes) env.Release();
  for (auto& pair : v.SourceFilters) {
    pair[0].Envelope.Release();
    pair[1].Envelope.Release();
  }
  v.SumFilters[0].Envelope.Release();
  v.SumFilters[1].Envelope.Release();
}

void Engine::SetSustain(bool on) {
  SustainFlag = on ? 1 : 0;
  if (on) return;
  for (Voice& v : Voices) {
    if (v.State != kVoiceIdle && !v.KeyIsDown) ReleaseVoice(v);
  }
}

void Engine::AllNotesOff() {
  SustainFlag = 0;
  for (int n = 0; n < 128; ++n) {
    PressedKeys[n] = 0;
    HeldKeys[n] = 0;
    ArpKeys[n] = 0;
    ChordNotes[n] = 0;
    ActiveChordNotes[n] = 0;
  }
  Arpeggiator.Reset();
  ArpSoundingCount = 0;
  for (Voice& v : Voices) {
    v.KeyIsDown = 0;
    if (v.State != kVoiceIdle) ReleaseVoice(v);
  }
}

void Engine::GetSoundingNotes(HeldNoteMask& mask) const {
  mask.Words[0] = 0;
  mask.Words[1] = 0;
  for (const Voice& v : Voices) {
    if (v.State != kVoicePlaying || !IsNote(v.Note)) continue;
    mask.Words[v.Note >> 6] |= uint64_t{1} << (v.Note & 63);
  }
}

int32_t Engine::GetSamplePositions(int32_t source, float* out, int32_t capacity) const {
  if (source < 0 || source >= kMaxSources || out == nullptr || capacity <= 0) return 0;
  // A source that is off plays nothing (its list position belongs to another source, if any).
  const int32_t p = SourceListPosition[source];
  if (p < 0 || IsResonator[p] || IsFm[p] || IsPd[p] || IsAir[p] || Setups.Wave[p] != wave::kSample ||
      SampleRef[p] == nullptr) {
    return 0;
  }
  const float frames = static_cast<float>(SampleRef[p]->frames);
  int32_t count = 0;
  if (SamplePlaybacks[p].Mode == sample_mode::kGrains) {
    // A cloud shows the grains of the newest voice only.
    const Voice* newest = nullptr;
    for (const Voice& v : Voices) {
      if (v.State != kVoiceIdle && (newest == nullptr || v.Age > newest->Age)) newest = &v;
    }
    if (newest == nullptr) return 0;
    for (const Grain& grain : newest->SamplePlayers[p].Grains) {
      if (count >= capacity) break;
      if (grain.Remaining > 0) out[count++] = static_cast<float>(grain.Position) / frames;
    }
    return count;
  }
  for (const Voice& v : Voices) {
    if (count >= capacity) break;
    const SamplePlayer& player = v.SamplePlayers[p];
    if (v.State != kVoiceIdle && !player.Restart && !player.Finished) {
      out[count++] = static_cast<float>(player.Position) / frames;
    }
  }
  return count;
}

}  // namespace corvanthe
