#pragma once
// The control-rate building blocks of modulation: the LFO and the ADSR envelope.
// Used by the global LFOs and modulation envelopes, the amplitude envelopes, the filter
// envelopes and the filter LFOs alike.

#include <algorithm>
#include <cstdint>

#include "engine/dsp/Dsp.h"
#include "engine/dsp/SetupMemo.h"

namespace corvanthe {

// LFO shapes, the order of the "lfoNShape" choices.
namespace lfo_shape {
inline constexpr int32_t kSine = 0;
inline constexpr int32_t kTriangle = 1;
inline constexpr int32_t kSawUp = 2;
inline constexpr int32_t kSawDown = 3;
inline constexpr int32_t kSquare = 4;
inline constexpr int32_t kRandom = 5;
inline constexpr int32_t kSmoothRandom = 6;
}  // namespace lfo_shape

// One control-rate oscillator.
struct Lfo {
  float Phase = 0.0f;           // 0..1
  float Output = 0.0f;          // last bipolar value; Square and Random smooth from it
  float PreviousRandom = 0.0f;  // the last two random values, -1..1
  float CurrentRandom = 0.0f;
  uint32_t Seed = 0;            // state of the shared noise generator
  uint8_t Finished = 0;         // a single-shot LFO has run its one cycle
  uint8_t SinePending = 0;      // Output is the sine of Phase, not worked out yet (TickDeferred)

  // Advances by stepSamples samples and returns the value (0..1 when unipolar, else -1..1).
  // Any shape outside 0..6 plays as Sine.
  float Tick(float rate, int32_t shape, bool singleShot, bool unipolar, float stepSamples,
             float sampleRate);
  // The same step, except that a sine's value is left to be worked out when someone asks for it
  // (ResolvedOutput): most LFOs of a patch feed nothing most of the time. Returns false and
  // leaves value unset when it deferred; otherwise value is what Tick returns.
  bool TickDeferred(float rate, int32_t shape, bool singleShot, bool unipolar, float stepSamples,
                    float sampleRate, float& value);
  // The last bipolar value, the deferred sine worked out now (of the phase it was due at).
  float ResolvedOutput();

  // Moves the phase on by increment (wrapping, or holding a finished single shot at 1) and
  // draws the next random value at a wrap.
  void Advance(bool singleShot, float increment);

  // Key sync at note start: back to phase 0 with a fresh random value (a deferred sine is worked
  // out first, from the phase it belongs to).
  void Restart();

  // Clears the running state (phase, output, random values, Finished) and keeps the seed.
  void ClearRunningState();
};

// Inline: the control tick advances every global LFO every tick.
inline void Lfo::Advance(bool singleShot, float increment) {
  // A finished single shot holds at phase 1: only the shape value is recomputed.
  if (!(singleShot && Finished)) {
    Phase += increment;
    bool wrapped = Phase >= 1.0f;
    if (singleShot && wrapped) {
      Phase = 1.0f;
      Finished = 1;
      wrapped = false;
    }
    if (Phase >= 1.0f && !singleShot) Phase -= std::floor(Phase);
    if (wrapped) {
      PreviousRandom = CurrentRandom;
      CurrentRandom = NextNoise(Seed);
    }
  }
}

// Seeds of the four global LFOs.
inline constexpr uint32_t kGlobalLfoSeeds[4] = {0x1D872B41u, 0x5BD1E995u, 0x27D4EB2Fu,
                                                0x165667B1u};

// Envelope curves, the order of the "...Curve" choices. They are not symmetric: in the attack
// "Log" is the exponential approach and "Exp" the cube; in decay and release "Exp" is the
// exponential fall and "Log" the cube.
namespace adsr_curve {
inline constexpr int32_t kLin = 0;
inline constexpr int32_t kLog = 1;
inline constexpr int32_t kExp = 2;
}  // namespace adsr_curve

namespace adsr_stage {
inline constexpr int32_t kIdle = 0;
inline constexpr int32_t kAttack = 1;
inline constexpr int32_t kDecaySustain = 2;
inline constexpr int32_t kRelease = 3;
}  // namespace adsr_stage

// Level below which a releasing envelope is finished.
inline constexpr float kAdsrEndLevel = 1e-4f;

// Per-step constants of one envelope parameter set.
struct AdsrCoefficients {
  float AttackCoefficient = 0.0f;
  float AttackIncrement = 0.0f;
  float DecayCoefficient = 0.0f;
  float DecayIncrement = 0.0f;
  float ReleaseCoefficient = 0.0f;
  float ReleaseIncrement = 0.0f;
  float Sustain = 0.0f;
  int32_t AttackCurve = adsr_curve::kLin;
  int32_t DecayCurve = adsr_curve::kLin;
  int32_t ReleaseCurve = adsr_curve::kLin;
  // The inputs these were last made from by Adsr::SetupIfChanged (forgotten by Adsr::Setup).
  SetupMemo<9> Inputs;
};

// One envelope's state.
struct Adsr {
  int32_t Stage = adsr_stage::kIdle;
  float Level = 0.0f;
  float StartLevel = 0.0f;  // level at which the current segment began
  float Progress = 0.0f;    // 0..1 through the current segment (linear and cubic slopes)

  // Fills the coefficients for one step of stepSamples samples. Times in seconds.
  static void Setup(AdsrCoefficients& out, float attack, float decay, float sustain,
                    float release, int32_t attackCurve, int32_t decayCurve,
                    int32_t releaseCurve, float stepSamples, float sampleRate) {
    Fill(out, attack, decay, sustain, release, attackCurve, decayCurve, releaseCurve, stepSamples,
         sampleRate);
    out.Inputs.Forget();
  }
  // The same, skipped when the inputs are those the coefficients were last made from (the
  // coefficients are then already exactly what Setup would give).
  static void SetupIfChanged(AdsrCoefficients& out, float attack, float decay, float sustain,
                             float release, int32_t attackCurve, int32_t decayCurve,
                             int32_t releaseCurve, float stepSamples, float sampleRate) {
    const float inputs[9] = {attack,           decay,      sustain,    release,
                             MemoBits(attackCurve), MemoBits(decayCurve), MemoBits(releaseCurve),
                             stepSamples,      sampleRate};
    if (out.Inputs.Changed(inputs))
      Fill(out, attack, decay, sustain, release, attackCurve, decayCurve, releaseCurve,
           stepSamples, sampleRate);
  }
  // Setup's arithmetic, leaving Inputs alone.
  static void Fill(AdsrCoefficients& out, float attack, float decay, float sustain, float release,
                   int32_t attackCurve, int32_t decayCurve, int32_t releaseCurve, float stepSamples,
                   float sampleRate);

  // Advances one step. Inline: the voice mix runs it for every source on every sample.
  inline void Tick(const AdsrCoefficients& c);

  // Gate on: attack from the current level (no reset to 0, so a retrigger does not jump).
  void Start() {
    StartLevel = Level;
    Stage = adsr_stage::kAttack;
    Progress = 0.0f;
  }

  // Gate off: release from the current level; an idle envelope stays idle.
  void Release() {
    if (Stage == adsr_stage::kIdle) return;
    StartLevel = Level;
    Stage = adsr_stage::kRelease;
    Progress = 0.0f;
  }

  void Clear() { *this = Adsr{}; }
};

inline void Adsr::Tick(const AdsrCoefficients& c) {
  switch (Stage) {
    case adsr_stage::kAttack: {
      bool done;
      if (c.AttackCurve == adsr_curve::kLog) {
        Level += (1.2f - Level) * c.AttackCoefficient;
        done = Level >= 1.0f;
      } else {
        Progress += c.AttackIncrement;
        float x = std::min(Progress, 1.0f);
        if (c.AttackCurve == adsr_curve::kExp) x = x * x * x;
        Level = StartLevel + (1.0f - StartLevel) * x;
        done = Progress >= 1.0f;
      }
      if (done) {
        Level = 1.0f;
        StartLevel = 1.0f;
        Progress = 0.0f;
        Stage = adsr_stage::kDecaySustain;
      }
      break;
    }
    case adsr_stage::kDecaySustain:
      if (c.DecayCurve == adsr_curve::kExp) {
        Level = c.Sustain + (Level - c.Sustain) * c.DecayCoefficient;
      } else {
        if (Progress < 1.0f) {
          Progress += c.DecayIncrement;
          float x = std::min(Progress, 1.0f);
          if (c.DecayCurve == adsr_curve::kLog) x = x * x * x;
          Level = StartLevel + (c.Sustain - StartLevel) * x;
        }
        // Held exactly at the sustain level, which may move while the key is down.
        if (Progress >= 1.0f) Level = c.Sustain;
      }
      break;
    case adsr_stage::kRelease:
      if (c.ReleaseCurve == adsr_curve::kExp) {
        Level *= c.ReleaseCoefficient;
      } else {
        Progress += c.ReleaseIncrement;
        float x = std::min(Progress, 1.0f);
        if (c.ReleaseCurve == adsr_curve::kLog) x = x * x * x;
        Level = (1.0f - x) * StartLevel;
      }
      if (Level < kAdsrEndLevel) {
        Stage = adsr_stage::kIdle;
        Level = 0.0f;
      }
      break;
    default:
      break;
  }
}

}  // namespace corvanthe
