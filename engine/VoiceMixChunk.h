#pragma once
// What the voice mix decides once per chunk for every voice: each list position's kind, gains
// and frame (see VoiceMix.cpp); the voices' resting reads it too (VoiceRest.cpp).

#include <cstdint>

#include "engine/Voice.h"
#include "engine/sources/WaveSource.h"

namespace corvanthe {

// How one list position is rendered, decided once per chunk.
enum class MixKind : uint8_t {
  Saw,
  Square,
  Triangle,
  Table,  // bank wavetables, "Sine" and "User"
  Noise,
  PinkNoise,
  Sample,
  Fm,
  Air,
  PhaseDistortion,
  Resonator,
  Prerendered,  // an FM or phase-distortion output rendered for the whole chunk beforehand
};

// What stays the same for every voice within one chunk.
struct VoiceMixChunk {
  float Norm = 0.0f;
  float AirFactor = 0.0f;
  float Fade = 0.0f;  // for the sample player
  bool NeedNoise = false;
  bool AnyResonator = false;
  bool AnyPrerendered = false;
  MixKind Kind[kMaxSources] = {};  // the source's kind (Prerendered is never stored here)
  uint8_t Prerendered[kMaxSources] = {};  // FM and phase-distortion positions rendered beforehand
  float MainGain[kMaxSources] = {};
  float MainGainWave[kMaxSources] = {};  // kWaveGains entry of a Wave source
  float SampleRatio[kMaxSources] = {};
  FrameChoice Frames[kMaxSources];

  // The level rule of a list position, for the set-up level or a voice's modulated one.
  float MainGainFor(int32_t lp, float level) const {
    switch (Kind[lp]) {
      case MixKind::Air: return AirFactor * level * level;
      case MixKind::Fm:
      case MixKind::Resonator:
      case MixKind::PhaseDistortion: return level;
      default: return level * MainGainWave[lp];
    }
  }
};

}  // namespace corvanthe
