#pragma once
// The Air source: the voice's white noise shaped as white, pink, breath (a band-pass around the
// cutoff) or grain (sample-and-hold at twice the cutoff). Coefficients change only at control
// ticks; the states run per sample and keep their values across notes.

#include <cstdint>

#include "engine/sources/PinkNoise.h"

namespace corvanthe {

enum AirType : int32_t { kAirWhite = 0, kAirPink = 1, kAirBreath = 2, kAirGrain = 3 };

// Per voice and source index; all zero at construction and after a sample-rate preparation.
struct AirState {
  float Coefficient = 0.0f;  // pole of the one-pole low-pass of White and Pink
  float G = 0.0f;            // integrator gain of the Breath band-pass
  float GrainRate = 0.0f;    // phase step of the Grain clock, cycles per sample
  float GrainLevel = 1.0f;   // the held values' level: the white noise's level at 48 kHz
  float Low = 0.0f;
  float Ic1 = 0.0f;
  float Ic2 = 0.0f;
  float Held = 0.0f;
  float GrainPhase = 0.0f;
  float Pink[3] = {};

  // One sample of raw output from the voice's white noise sample. Unknown types behave as White.
  static float Tick(AirState& state, int32_t type, float white, const PinkNoiseFilter& pink);
};

// Control-tick set-up for one voice: colour and track are the live "oscNAirColour" and
// "oscNAirTrack"; note is the played note (not the gliding pitch); tune and bend in semitones.
void SetupAirState(AirState& state, float colour, float track, int32_t note, float smoothedTune,
                   float pitchBendOffset, float sampleRate);

// Back to the constructed state (Engine::Prepare).
inline void ResetAirState(AirState& state) { state = AirState{}; }

}  // namespace corvanthe
