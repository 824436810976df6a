// The audio-thread side of the main object: reset, the block's MIDI queue, rendering between
// messages, MIDI out and the feeds the page reads. Nothing here locks or allocates.

#include <algorithm>
#include <bit>
#include <cmath>

#include "plugin/Corvanthe.h"
#include "plugin/DenormalGuard.h"
#include "plugin/DisplayFeeds.h"
#include "plugin/NoteOutput.h"

namespace corvanthe {

namespace {

using iplug::IMidiMsg;

float UnitLevel(int dataByte) {
  const float v = static_cast<float>(dataByte) / 127.0f;
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

}  // namespace

void Corvanthe::OnReset() {
  mParamStoresTaken = ParamStoreCount();
  for (int i = 0; i < kParamCount; ++i)
    Engine.SetParamValue(i, static_cast<float>(GetParam(i)->Value()));
  const double sampleRate = GetSampleRate();
  Engine.Prepare(sampleRate);
  const size_t frames = static_cast<size_t>(std::max(64, GetBlockSize()));
  RenderScratch.Left.resize(frames, 0.0f);
  RenderScratch.Right.resize(frames, 0.0f);
  ScopeDecimation = ScopeDecimationFor(sampleRate);
  // The phase carries on unchanged: a phase past a smaller new decimation only delays the first
  // frame taken, and the next block's phase falls inside the new decimation again.
  MidiQueue.Clear();
  mQuietState = QuietState::kSounding;
  mTailFrames.store(Engine.TailFrames(), std::memory_order_relaxed);
}

void Corvanthe::ProcessMidiMsg(const IMidiMsg& msg) { MidiQueue.Push(msg); }

void Corvanthe::ProcessBlock(iplug::sample** /*inputs*/, iplug::sample** outputs, int nFrames) {
  const DenormalGuard flushDenormals;
  // For the release sweep: this block is counted as begun before it looks at the slots.
  AudioInBlock.store(true);
  AudioBlocksStarted.fetch_add(1);
  Engine.TakeSlotChanges();
  // Without both outputs there is nowhere to render: the block's messages still apply, at frame 0.
  const bool haveOutputs = outputs != nullptr && outputs[0] != nullptr && outputs[1] != nullptr;
  const int32_t n = haveOutputs && nFrames > 0 ? nFrames : 0;

  // Every value, unless no parameter has been stored to since the engine last took them all (the
  // engine would find each one unchanged). The count is read first: a store during the pass
  // shows as a new count at the next block.
  const uint64_t paramStores = ParamStoreCount();
  const bool valuesCame = paramStores != mParamStoresTaken;
  if (valuesCame) {
    mParamStoresTaken = paramStores;
    for (int i = 0; i < kParamCount; ++i)
      Engine.SetParamValue(i, static_cast<float>(GetParam(i)->Value()));
  }

  const iplug::ITimeInfo& time = GetTimeInfo();
  if (GetAPI() == iplug::kAPIAPP)
    Engine.SyncTransport(0.0, time.mPPQPos, false);
  else
    Engine.SyncTransport(time.mTempo, time.mPPQPos, time.mTransportIsRunning && time.mPPQPos >= 0.0);

  Engine.MidiOut.Clear();
  MidiQueue.SortByOffset();
  if (MidiChannelChanged.exchange(false)) Engine.AllNotesOff();
  const int32_t channel = MidiInputChannel.load(std::memory_order_relaxed);

  mRenderPosition = 0;
  mOutLeft = haveOutputs ? outputs[0] : nullptr;
  mOutRight = haveOutputs ? outputs[1] : nullptr;
  mForwardedCount = 0;
  const int32_t lastFrame = n > 0 ? n - 1 : 0;

  for (int32_t k = 0; k < MidiQueue.Count(); ++k) {
    IMidiMsg& msg = MidiQueue[k];
    // A data byte in the status position is no message at all.
    if (msg.mStatus < 0x80) continue;
    if (channel >= 1 && channel <= 16 && msg.IsChannelMessage() && msg.Channel() + 1 != channel)
      continue;
    msg.mOffset = std::clamp(msg.mOffset, 0, n);
    RenderUntil(msg.mOffset);
    if (ApplyMidiMsg(msg)) {
      ForwardedMsg& out = mForwarded[mForwardedCount++];
      out.Msg = msg;
      // MIDI out carries no event past the block's last frame.
      out.Msg.mOffset = std::min(msg.mOffset, lastFrame);
      out.NoteEventsBefore = Engine.MidiOut.Count;
    }
  }
  MidiQueue.Clear();
  RenderUntil(n);

  SendBlockMidiOut(n);
  PublishFeeds(mOutLeft, mOutRight, n);
  UpdateQuietState(valuesCame);
  AudioInBlock.store(false);
}

void Corvanthe::UpdateQuietState(bool valuesCame) {
  const bool held = Engine.AnyKeyDown();
  bool playing = false;
  for (uint32_t set = Engine.SoundingVoices; set != 0 && !playing; set &= set - 1)
    playing = Engine.Voices[std::countr_zero(set)].State == corvanthe::kVoicePlaying;
  if (Engine.IsSilent()) {
    mQuietState = QuietState::kSilent;
  } else {
    mQuietState = held || playing ? QuietState::kSounding : QuietState::kTail;
  }
  // The tail follows the values, and the freeze and colouring glides after them.
  if (valuesCame || ++mBlocksSinceTail >= 64) {
    mBlocksSinceTail = 0;
    mTailFrames.store(Engine.TailFrames(), std::memory_order_relaxed);
  }
}

iplug::IPlugProcessor::QuietState Corvanthe::GetQuietState() const { return mQuietState; }

int64_t Corvanthe::GetTailFrames() const { return mTailFrames.load(std::memory_order_relaxed); }

void Corvanthe::SkipFrames(int64_t frames) {
  const DenormalGuard flushDenormals;
  // A skip longer than a minute is taken as a minute: the free-running parts have long lost any
  // relation to what was played, and catching up must not stall the block.
  Engine.SkipFrames(std::min<int64_t>(frames, static_cast<int64_t>(60.0 * GetSampleRate())));
  Engine.MidiOut.Clear();
}

bool Corvanthe::ApplyMidiMsg(const IMidiMsg& msg) {
  const int d1 = msg.mData1;
  const int d2 = msg.mData2;
  switch (msg.mStatus >> 4) {
    case 0x8:
      Engine.KeyUp(d1);
      return false;
    case 0x9:
      if (d2 > 0)
        Engine.KeyDown(d1, static_cast<float>(d2) / 127.0f);
      else
        Engine.KeyUp(d1);
      return false;
    case 0xA:
      Engine.AftertouchLevel = UnitLevel(d2);
      return true;
    case 0xB:
      if (d1 == 1) {
        Engine.ModWheelLevel = UnitLevel(d2);
      } else if (d1 == 64) {
        Engine.SetSustain(d2 >= 64);
      } else if (d1 == 120 || d1 == 123) {
        Engine.AllNotesOff();
      }
      return true;
    case 0xD:
      Engine.AftertouchLevel = UnitLevel(d1);
      return true;
    case 0xE: {
      const double bend = ((d2 - 64) * 128.0 + d1) / 8192.0;
      Engine.PitchBendOffset = static_cast<float>(bend) * 2.0f;
      return true;
    }
    default:  // program change, system messages
      return true;
  }
}

void Corvanthe::RenderUntil(int32_t target) {
  const int32_t chunk = static_cast<int32_t>(RenderScratch.Left.size());
  float* left = RenderScratch.Left.data();
  float* right = RenderScratch.Right.data();
  while (mRenderPosition < target) {
    const int32_t k = std::min(chunk, target - mRenderPosition);
    Engine.Render(left, right, k, mRenderPosition);
    for (int32_t i = 0; i < k; ++i) {
      mOutLeft[mRenderPosition + i] = left[i];
      mOutRight[mRenderPosition + i] = right[i];
    }
    mRenderPosition += k;
  }
}

void Corvanthe::SendBlockMidiOut(int32_t frames) {
  const MidiOutQueue& notes = Engine.MidiOut;
  int32_t previousOffset = 0;
  // Offsets never go back in time, whatever the sources gave.
  auto send = [&](IMidiMsg msg) {
    msg.mOffset = std::max(msg.mOffset, previousOffset);
    previousOffset = msg.mOffset;
    SendMidiMsg(msg);
  };
  auto sendNote = [&](const MidiOutEvent& e) { send(NoteEventMessage(e, frames)); };

  int32_t next = 0;
  for (int32_t f = 0; f < mForwardedCount; ++f) {
    const ForwardedMsg& forwarded = mForwarded[f];
    for (; next < forwarded.NoteEventsBefore && next < notes.Count; ++next) sendNote(notes.Events[next]);
    send(forwarded.Msg);
  }
  for (; next < notes.Count; ++next) sendNote(notes.Events[next]);
}

void Corvanthe::PublishFeeds(const iplug::sample* left, const iplug::sample* right, int32_t n) {
  corvanthe::HeldNoteMask held;
  Engine.GetSoundingNotes(held);
  HeldNoteMask[0].store(held.Words[0], std::memory_order_relaxed);
  HeldNoteMask[1].store(held.Words[1], std::memory_order_relaxed);

  for (int s = 0; s < kSourceSlotCount; ++s) {
    float positions[kPlayheadsPerSource];
    const int32_t count = Engine.GetSamplePositions(s, positions, kPlayheadsPerSource);
    for (int32_t p = 0; p < count; ++p)
      PlayheadPositions.Positions[s][p].store(positions[p], std::memory_order_relaxed);
    PlayheadPositions.Counts[s].store(std::max(0, count), std::memory_order_release);
  }

  const int32_t mode = ScopeMode.load(std::memory_order_relaxed);
  if (mode == kScopeSpectrum) FeedSpectrum(SpectrumRing, left, right, n);
  const bool scopeFed =
      mode == kScopeWave || (mode == kScopeSpectrum && ScopeInSpectrum.load(std::memory_order_relaxed));
  // The phase advances in every block, fed or not, so the spacing holds when the feed resumes.
  ScopeDecimationPhase =
      scopeFed ? FeedScope(ScopeRing, left, right, n, ScopeDecimationPhase, ScopeDecimation)
               : NextScopePhase(ScopeDecimationPhase, n, ScopeDecimation);

  if (MeterOn.load(std::memory_order_relaxed)) {
    const BlockLevels levels = MeasureLevels(left, right, n);
    MeterAccumulators.Add(levels.Peak[0], levels.SumSquares[0], levels.Peak[1], levels.SumSquares[1], n);
  }
}

}  // namespace corvanthe
