#pragma once
// The phase-distortion source: a cosine read through a warped phase, eight shapes, an optional
// second shape on alternate cycles, computed at four times the rate and decimated by two
// half-band stages. Every shape is normalised to zero mean and the RMS of a sine.

#include <cstdint>

#include "engine/dsp/DspTables.h"

namespace corvanthe {

inline constexpr float kPdVelocitySensitivity[4] = {0.0f, 0.33f, 0.66f, 1.0f};

enum PdShapeId : int32_t {
  kPdSaw = 0,
  kPdSquare = 1,
  kPdPulse = 2,
  kPdDoubleSine = 3,
  kPdSawPulse = 4,
  kPdReso1 = 5,
  kPdReso2 = 6,
  kPdReso3 = 7,
};

// One shape's working parameters; the fields after `Split` are derived by Precompute.
struct PdShape {
  float Amount = 0.0f;     // 0..1
  float Resonance = 1.0f;  // 1..16
  float Split = 0.5f;      // where the first half of the warped cycle ends
  float Knee = 0.5f;
  float KneeGain = 1.0f;
  float KneeGain2 = 1.0f;
  float PulseWidth = 1.0f;
  float PulseGain = 1.0f;
  float SawPulseWidth = 1.0f;
  float SawPulseGain = 1.0f;
  float DoubleFreq = 1.0f;
  float ResFreq = 1.0f;
  float ResBlend = 0.0f;
  float SplitGain = 1.0f;
  float SplitGain2 = 1.0f;

  static void Precompute(PdShape& p);
  // The shape's value at warped phase x (0..1), read from the 2049-entry sine table.
  static float Evaluate(const float* sine, int32_t shape, float x, const PdShape& p);
};

// Live values of one phase-distortion source, in parameter units.
struct PdSourceValues {
  float Shape = 0.0f;       // "oscNPdShape" choice
  float Shape2 = 0.0f;      // "oscNPdShape2" choice, 0 = Off
  float Amount = 0.25f;
  float Resonance = 4.0f;
  float Skew = 0.0f;
  float Env = 0.5f;
  float Attack = 0.001f;
  float Decay = 0.6f;
  float Sustain = 0.3f;
  float ResEnv = 0.0f;
  float Velocity = 1.0f;    // "oscNPdVelocity" choice
  float AmpRelease = 0.6f;  // the DCW envelope releases with the source's amp release
};

// Per source index, rebuilt every control tick.
struct PdSetup {
  int32_t Shape = 0;
  int32_t Shape2 = -1;
  float Amount = 0.0f;
  float Resonance = 1.0f;
  float Skew = 0.0f;
  float EnvAmount = 0.0f;
  float ResEnv = 0.0f;
  float VelocitySensitivity = 0.0f;
  float AttackStep = 1.0f;
  float DecayCoefficient = 0.0f;
  float Sustain = 0.0f;
  float ReleaseCoefficient = 0.0f;
  float Smoothing = 1.0f;
  // The increment's factor in the shapes' limits against aliasing: rate / 48 kHz above 48 kHz, so
  // that a high note's shape is limited where it is at 48 kHz (a higher rate would let its
  // resonance climb and its corners sharpen into another sound); 1 up to 48 kHz, where 48 kHz's
  // limits in hertz would let a pulse alias 13 dB more at 44.1 kHz.
  float LimitStep = 1.0f;
};

// Control-tick set-up. amountWheel is added to the amount (capped at 1) and the resonance is
// multiplied by 2^(4 resonanceWheel) (capped at 16); pass 0 when the wheel is routed elsewhere.
void SetupPdSource(PdSetup& setup, const PdSourceValues& values, float amountWheel, float resonanceWheel,
                   float sampleRate);

// Per voice and source index.
struct PhaseDistortion {
  float EnvLevel = 0.0f;
  float AmountSmoothed = 0.0f;
  float ResonanceSmoothed = 1.0f;
  float SkewSmoothed = 0.0f;
  float LastSubPhase = -1.0f;
  int32_t EnvStage = 0;  // 0 attack, 1 decay, 2 release
  uint8_t SecondShapeActive = 0;
  HalfbandDecimator FirstStage{};
  float SecondHistory[64] = {};  // ring of 32 stored twice
  int32_t SecondWriteIndex = 0;

  // One output sample. phase and dp are the source's oscillator phase and increment; gate is
  // false once the voice is released.
  static float Tick(PhaseDistortion& state, const PdSetup& setup, const DspTables& tables, float phase, float dp,
                    bool gate, float velocity);
};

// Several voices of one phase-distortion source over `count` samples, four at a time: outs[v]
// receives exactly what `count` calls of PhaseDistortion::Tick on states[v] would return, with
// *phases[v] advanced by dps[v] after every sample (less 1 when it reaches 1) as the voice loop
// advances the oscillator phase; *phases[v] is left advanced. gates[v] is 0 for a released voice.
// Since the source reads nothing but its own state and phase, the voice loop may render each
// phase-distortion source of all sounding voices for the chunk before its per-sample loop.
void RenderPdVoices(PhaseDistortion* const* states, float* const* phases, const float* dps, const uint8_t* gates,
                    const float* velocities, int32_t voiceCount, const PdSetup& setup, const DspTables& tables,
                    float* const* outs, int32_t count);

// Note start: a fresh (previously idle) voice starts clean from the set-up's current values; every
// note start restarts the DCW attack from the current level.
void StartPdNote(PhaseDistortion& state, const PdSetup& setup, bool wasIdle);

// Limits a shape's parameters for the phase step dp (so the sharp shapes cannot alias), then Precompute.
void SetupPdShape(PdShape& p, int32_t shape, float amount, float resonance, float skew, float dp);

// Zero-mean offset and gain that give the shape the RMS of a sine, from the shared statistics.
void PdNormalisation(int32_t shape, const PdShape& p, float& mean, float& gain);

}  // namespace corvanthe
