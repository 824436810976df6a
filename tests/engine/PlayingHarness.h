#pragma once
// Drives an engine like block processing does and keeps the MIDI-out notes on one time line.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Engine.h"
#include "engine/params/ParamIndex.h"

namespace corvanthe::test {

struct NoteEvent {
  int64_t Frame;  // since the harness started
  int32_t Note;
  bool On;
  float Velocity;
};

class PlayingHarness {
 public:
  PlayingHarness() : engine_(std::make_unique<Engine>()) {}

  Engine& E() { return *engine_; }
  Engine* operator->() { return engine_.get(); }
  int64_t Now() const { return now_; }
  const std::vector<NoteEvent>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }

  void Set(int index, float value) { engine_->SetParamValue(index, value); }

  // Renders in host blocks of at most `block` frames; each block starts a fresh MIDI-out queue.
  void Render(int64_t frames, int block = 64) {
    while (frames > 0) {
      const int n = frames < block ? static_cast<int>(frames) : block;
      BeginBlock();
      engine_->Render(left_, right_, n, 0);
      Collect();
      now_ += n;
      frames -= n;
    }
  }

  // One host block with transport: SyncTransport, then the render.
  void HostBlock(int frames, double tempo, double beats, bool playing) {
    BeginBlock();
    engine_->SyncTransport(tempo, beats, playing);
    engine_->Render(left_, right_, frames, 0);
    Collect();
    now_ += frames;
  }

  // Renders one control tick's worth so that parameter changes are taken over.
  void Tick() { Render(16); }

  void Down(int note, float velocity = 0.8f) {
    engine_->KeyDown(note, velocity);
    Collect();
  }
  void Up(int note) {
    engine_->KeyUp(note);
    Collect();
  }

  // Collects events queued by a direct engine call made after the last render.
  void Collect() {
    const MidiOutQueue& q = engine_->MidiOut;
    for (int i = seen_; i < q.Count; ++i) {
      const MidiOutEvent& e = q.Events[i];
      log_.push_back({blockStart_ + e.FrameOffset, e.NoteNumber, e.On != 0, e.OutVelocity});
    }
    seen_ = q.Count;
  }

  std::vector<int32_t> NoteOns() const {
    std::vector<int32_t> notes;
    for (const NoteEvent& e : log_)
      if (e.On) notes.push_back(e.Note);
    return notes;
  }

  std::vector<int64_t> FramesOf(bool on) const {
    std::vector<int64_t> frames;
    for (const NoteEvent& e : log_)
      if (e.On == on) frames.push_back(e.Frame);
    return frames;
  }

 private:
  void BeginBlock() {
    engine_->MidiOut.Clear();
    seen_ = 0;
    blockStart_ = now_;
  }

  std::unique_ptr<Engine> engine_;
  std::vector<NoteEvent> log_;
  int64_t now_ = 0;
  int64_t blockStart_ = 0;
  int seen_ = 0;
  float left_[4096] = {};
  float right_[4096] = {};
};

// Index of the voice playing `note` (state not idle), -1 when none.
inline int VoiceOf(Engine& e, int note) {
  for (int i = 0; i < kVoiceCount; ++i)
    if (e.Voices[i].State != kVoiceIdle && e.Voices[i].Note == note) return i;
  return -1;
}

inline std::vector<int32_t> SoundingNotes(const Engine& e) {
  HeldNoteMask mask;
  e.GetSoundingNotes(mask);
  std::vector<int32_t> notes;
  for (int n = 0; n < 128; ++n)
    if (mask.Has(n)) notes.push_back(n);
  return notes;
}

}  // namespace corvanthe::test
