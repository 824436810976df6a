#pragma once
// The modulation effects after the Pre lo-fi point: the three-tap-per-channel ensemble, the
// two-tap chorus (both with optional bucket-brigade colouring, both always running so the chain
// can crossfade them) and the 4- or 8-stage phaser.

#include <cstdint>

#include "engine/dsp/BucketBrigadeColour.h"
#include "engine/dsp/Dsp.h"

namespace corvanthe {

// A sine/cosine pair rotated by a fixed step: two multiplications per sample instead of sin().
struct QuadratureOscillator {
  float S = 0.0f;  // sine of the current phase
  float C = 1.0f;  // cosine of the current phase
  float RotSin = 0.0f;
  float RotCos = 1.0f;

  void Reset() {
    S = 0.0f;
    C = 1.0f;
    RotSin = 0.0f;
    RotCos = 1.0f;
  }
  // Sets the step and pulls the pair back onto the unit circle.
  void SetFrequency(float hz, float sampleRate);
  void Step() {
    const float c = C * RotCos - S * RotSin;
    const float s = S * RotCos + C * RotSin;
    C = c;
    S = s;
  }
  // The sine at 0, 120 and 240 degrees from the current phase (j = 0, 1, 2).
  float ThreePhase(int j) const;
};

// The shared "ensemble" switch set, in parameter units.
struct EnsembleSettings {
  bool Bbd = false;
  float Rate = 0.5f;   // 0..1
  float Depth = 0.6f;  // 0..1

  bool operator==(const EnsembleSettings&) const = default;
};

struct Ensemble {
  static constexpr int kTaps = 6;  // left taps 0..2, then right taps 0..2

  float SampleRate = 48000.0f;
  float DepthSlow = 0.0f;  // samples
  float DepthFast = 0.0f;  // samples
  DelayLine Lines[kTaps];
  BucketBrigade Records[kTaps];
  float BbdCoef = 1.0f;
  float Bbd = 0.0f;
  float BbdTarget = 0.0f;
  QuadratureOscillator LfoSlow;
  QuadratureOscillator LfoFast;
  // Samples in a row both inputs were +0 (so +0 was written to every line). Once that covers the
  // deepest read, with the colouring off, every read and so the output is +0: only the
  // oscillators and the glide move.
  int32_t QuietRun = 0;

  Ensemble();
  void Prepare(float sampleRate);
  void Setup(const EnsembleSettings& settings);
  void Process(float inL, float inR, float& outL, float& outR);
};

struct Chorus {
  float SampleRate = 48000.0f;
  float Depth = 0.0f;  // samples
  DelayLine LineL;
  DelayLine LineR;
  BucketBrigade RecordL;
  BucketBrigade RecordR;
  float BbdCoef = 1.0f;
  float Bbd = 0.0f;
  float BbdTarget = 0.0f;
  QuadratureOscillator Lfo;
  int32_t QuietRun = 0;  // as the ensemble's

  Chorus();
  void Prepare(float sampleRate);
  void Setup(const EnsembleSettings& settings);
  void Process(float inL, float inR, float& outL, float& outR);
};

struct PhaserSettings {
  bool EightStages = false;
  float Rate = 0.3f;    // Hz
  float Depth = 0.5f;   // 0..1
  float Width = 90.0f;  // degrees between the left and right sweeps

  bool operator==(const PhaserSettings&) const = default;
};

struct Phaser {
  static constexpr int kMaxStages = 8;

  float SampleRate = 48000.0f;
  float Phase = 0.0f;
  int32_t Stages = 4;
  float CoefL = 0.0f;
  float CoefR = 0.0f;
  float State[2][kMaxStages] = {};
  float Last[2] = {0.0f, 0.0f};

  void Prepare(float sampleRate);
  // Control-rate set-up: stage count, sweep position and both channels' all-pass coefficients.
  void Setup(const PhaserSettings& settings);
  // One sample of one channel; mix 0 returns x unchanged.
  float Process(int channel, float x, float mix, float feedback);
};

}  // namespace corvanthe
