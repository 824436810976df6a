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
// phases stay here from chunk to chunk; Unpack writes them back to their voices.
struct RestingPhases {
  static constexpr int32_t kLanes = kVoiceCount * kMaxSources * 2;
  bool Valid = false;
  uint32_t Voices = 0;  // bit v: voice v's phases are here
  int32_t Used = 0;
  alignas(16) float Phase[kLanes];
  alignas(16) float Step[kLanes];
  float* Where[kLanes];

  // frames steps of every phase, each the voice mix's own: phase += step, less 1 once it
  // reaches 1.
  void Advance(int32_t frames);
  void Unpack() {
    if (!Valid) return;
    for (int32_t i = 0; i < Used; ++i) *Where[i] = Phase[i];
    Valid = false;
  }
};

}  // namespace corvanthe
