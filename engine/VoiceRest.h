#pragma once
// What a resting voice asks of its envelopes and filters (see VoiceRest.cpp).

#include <cstdint>

#include "engine/Voice.h"
#include "engine/dsp/Filter.h"
#include "engine/dsp/Modulation.h"

namespace corvanthe {

// The envelope is, or may be put at, +0 and stays there under these coefficients.
bool EnvelopeRestsAtZero(const Adsr& envelope, const AdsrCoefficients& coefficients);
// Every value of one channel's filter state lies below hearing.
bool FilterStatesBelowHearing(const FilterChannelState& state);

// The oscillator phases of resting voices (each one's wave and, where its sub octave sounds, sub
// phase), gathered into lanes that step side by side. While every sounding voice rests, the
// phases stay here from chunk to chunk, and the frames they owe are stepped together when they
// are written back (Unpack): the steps stand still while the lanes are packed. Such voices keep
// their sweep levels here too, and the frames their noise is owed (Engine::UnpackRestingPhases).
struct RestingPhases {
  static constexpr int32_t kLanes = kVoiceCount * kMaxSources * 2;
  bool Valid = false;
  uint32_t Voices = 0;  // bit v: voice v's phases are here
  int32_t Used = 0;     // kernel lanes, padded to whole groups by Finish
  int32_t Odd = 0;      // phases outside the kernel's range: stepped one at a time
  int64_t Owed = 0;     // frames not stepped yet
  int64_t Frames = 0;   // frames advanced since packing or the last write-back
  // The voices of Voices, in index order, with their sweep levels.
  int32_t VoiceCount = 0;
  int32_t VoiceIndex[kVoiceCount];
  float Sweep[kVoiceCount];
  alignas(32) float Phase[kLanes];
  alignas(32) float Step[kLanes];
  alignas(32) float Wrap[kLanes];
  alignas(32) float Soon[kLanes];
  float* Where[kLanes];
  float OddPhase[kLanes];
  float OddStep[kLanes];
  float* OddWhere[kLanes];
  // Each lane's thresholds for the step and phase it held last: the same voices pack into the
  // same lanes block after block, so they are found once per step.
  uint32_t MemoStep[kLanes] = {};
  const float* MemoWhere[kLanes] = {};
  float MemoWrap[kLanes];
  float MemoSoon[kLanes];

  void Begin() {
    Used = Odd = VoiceCount = 0;
    Owed = Frames = 0;
  }
  // One phase and its per-sample step.
  void Add(float* where, float step);
  void Finish(uint32_t voices);
  // frames steps of every phase, each the voice mix's own: phase += step, less 1 once it
  // reaches 1. Owed until Settle.
  void Advance(int32_t frames) {
    Owed += frames;
    Frames += frames;
  }
  // A control tick's decay of the packed sweep levels, each the tick's own multiplication.
  void DecaySweeps(float coefficient) {
    for (int32_t j = 0; j < VoiceCount; ++j) Sweep[j] *= coefficient;
  }
  void Settle();
  // Every phase settled and written to its voice; the lanes stay packed.
  void WriteBack() {
    Settle();
    for (int32_t i = 0; i < Used; ++i)
      if (Where[i] != nullptr) *Where[i] = Phase[i];
    for (int32_t i = 0; i < Odd; ++i) *OddWhere[i] = OddPhase[i];
  }
  void Unpack() {
    if (!Valid) return;
    WriteBack();
    Valid = false;
  }
};

}  // namespace corvanthe
