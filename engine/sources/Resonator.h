#pragma once
// The Resonator source: an exciter (or another source of the voice) rings either a bank of up to
// 32 tuned band-passes (the modal model) or a waveguide string. The set-up follows the live
// parameters every control tick and recomputes the partials only when their inputs change; each
// voice retunes its bank or string only when the set-up's generation changes or its pitch moves
// past a small tolerance, so a steady note costs no set-up work.

#include <cstdint>

#include "engine/sources/BowPitchFollower.h"

namespace corvanthe {

inline constexpr int kResonatorPartials = 32;
inline constexpr int kResonatorExciters = 7;

namespace resonator {
// Exciters ("oscNExciter").
inline constexpr int32_t kImpulse = 0;
inline constexpr int32_t kNoise = 1;
inline constexpr int32_t kMallet = 2;
inline constexpr int32_t kPluck = 3;
inline constexpr int32_t kBlow = 4;
inline constexpr int32_t kParticle = 5;
inline constexpr int32_t kBow = 6;
// Models ("oscNModel").
inline constexpr int32_t kModal = 0;
inline constexpr int32_t kString = 1;
// Input values besides a list position.
inline constexpr int32_t kInternalInput = -1;
inline constexpr int32_t kUnusableInput = -2;
}  // namespace resonator

extern const float kMembraneRatios[kResonatorPartials];
extern const float kBellRatios[kResonatorPartials];
// About n^-1.5: how strongly the modal bow couples to each partial.
extern const float kPartialAmplitudes[kResonatorPartials];
extern const float kModalExciterGains[kResonatorExciters];
extern const float kStringExciterGains[kResonatorExciters];

// Ratio of partial n (1..32) in material 0 harmonic, 1 stiff string, 2 free bar, 3 membrane,
// 4 bell.
float MaterialRatio(int32_t material, int32_t n);

// What the partial computation was last made from; a change of any of these recomputes them.
struct ResonatorCacheKey {
  float Structure = -1.0f;  // never a live value, so the first set-up computes
  float Brightness = 0.0f;
  float Damping = 0.0f;
  float Strike = 0.0f;
  float SampleRate = 0.0f;
  uint8_t Continuous = 0;
  uint8_t BowSelf = 0;
  int32_t Model = 0;
  uint8_t Bbd = 0;
  uint8_t Invert = 0;

  bool operator==(const ResonatorCacheKey&) const = default;
};

// Per source index, rebuilt by Resonator::Setup every control tick.
struct ResonatorSetup {
  int32_t Exciter = resonator::kMallet;
  int32_t Model = resonator::kModal;
  int32_t Input = resonator::kInternalInput;  // list position of the input source, or -1, -2
  uint8_t Gate = 0;
  uint8_t Continuous = 0;  // the exciter runs its envelope
  uint8_t BowSelf = 0;     // the internal bow
  // The internal bow on the modal bank at a rate other than 48 kHz: its feedback is read from the
  // partials' states (ModalBank::BowLook1, BowLook2) so that the loop behaves as at 48 kHz.
  uint8_t BowLooksBack = 0;
  float FrictionGain = 1.0f;
  float ExAttackStep = 1.0f;
  float ExDecayCoefficient = 0.0f;
  float ExSustain = 0.0f;
  float ExReleaseCoefficient = 0.0f;
  float ExciterLowpass = 1.0f;
  float MalletLength = 2.0f;  // samples
  float ParticleRate = 0.0f;  // grains per sample
  // The sample-counted constants of the exciters and the loop, scaled from the 48 kHz values they
  // were voiced at, so that every rate sounds alike (at 48 kHz they are those values exactly).
  float ExciterGain = 1.0f;     // the internal exciter's gain, with the model's rate factor
  float ExternalGain = 0.05f;   // the gain of a source input
  float BowDrive = 0.5f;        // the modal bow's drive per unit of friction
  float BlowGlide = 0.0008f;    // the breath pressure's step toward its target per sample
  float BlowSpan = 1.0f;        // samples per 48 kHz sample between breath targets
  float ParticleGlide = 0.35f;  // the grains' smoothing per sample
  float LongestPluck = 4096.0f;  // samples of noise at most in a pluck
  int32_t ExciterSamples = 8193;  // samples after which a struck exciter has surely finished
  float MaxPartialIncrement = 0.45f;  // cycles per sample: partials above it are dropped
  float PeakFall = 0.9999f;     // the string's peak follower per sample
  float HissGain = 0.0004f;     // the string's bucket-brigade hiss
  // The dispersion all-pass coefficient for each step of the loop's fitting (the 48 kHz value
  // times 0.7 per step, mapped to this rate); DispersionSteps entries are used.
  float DispersionCoefficients[24] = {};
  int32_t DispersionSteps = 1;
  float PartialRatios[kResonatorPartials] = {};
  float PartialAmps[kResonatorPartials] = {};
  float PartialDecays[kResonatorPartials] = {};  // samples
  float DecaySamples = 1.0f;
  float Brightness = 0.0f;
  float Structure = 0.0f;
  float StrikePos = 0.02f;
  float ContinuousGain = 1.0f;
  // The internal bow's speed once it is held (the exciter's sustain); while the bow is slower, as
  // it starts, it grips the string in proportion to its speed.
  float BowHeldSpeed = 0.0f;
  uint8_t Bbd = 0;
  uint8_t Invert = 0;
  float SampleRate = 48000.0f;
  int32_t Generation = 0;  // incremented whenever the partials are recomputed
  ResonatorCacheKey Cache;
};

// The waveguide string of one resonator: a delay line closed through a fractional all-pass, a
// one-pole loop low-pass, an optional bucket-brigade path and four dispersion all-passes. Its two
// lines come from the engine's pool (Engine::Prepare); without them it is silent.
struct WaveguideString {
  float* Line = nullptr;
  float* BowLine = nullptr;
  int32_t BowDelay = 1;
  uint32_t Mask = 0;
  uint32_t WriteIndex = 0;
  int32_t PickupOffset = 1;
  // Share of the next older sample in the pickup's tap: 0 at 48 kHz, where the tap falls on a
  // whole sample; other rates take the same tap in time, between two samples.
  float PickupFraction = 0.0f;
  float BbdStages = 512.0f;
  float BbdCoefficient = 1.0f;
  float BbdLow1 = 0.0f;
  float BbdLow2 = 0.0f;
  float NoiseLow = 0.0f;
  uint32_t NoiseSeed = 0x3C6EF372u;
  uint8_t BbdOn = 0;
  float LoopSign = 1.0f;
  float DcPole = 0.0f;
  float DcGain = 1.0f;
  float DcIn = 0.0f;
  float DcOut = 0.0f;
  uint8_t Active = 0;
  int32_t DelayInt = 2;
  float FracCoefficient = 0.0f;
  float FracIn = 0.0f;
  float FracOut = 0.0f;
  float LoopLowpass = 1.0f;
  float DispersionCoefficient = 0.0f;
  float LoopGain = 0.0f;
  float LoopLow = 0.0f;
  float Peak = 0.0f;
  float DispIn[4] = {};
  float DispOut[4] = {};
  // The bowed string: the line's delay (samples, after the bow's share) as tuned for the note,
  // before the follower's shift, and the follower that keeps the played period at the note.
  double LineDelay = 0.0;
  BowPitchFollower Follower;
  // How the bow plays this string: its speed over the exciter's, its grip (the set-up's friction
  // gain times FrictionScale, smaller for more grip), and the loop's gain while the bow is on the
  // string and once it has left (the damping's decay). 1, 1 and LoopGain for a string not bowed.
  float BowSpeedScale = 1.0f;
  float FrictionScale = 1.0f;
  float StartingGrip = 1.0f;  // the share of the held speed below which the grip follows the speed
  float BowLoopGain = 0.0f;
  float RingLoopGain = 0.0f;

  // Tunes the loop to the increment dp (cycles per sample) at the set-up's brightness, structure,
  // damping, strike position and switches. Control tick only.
  static void Setup(WaveguideString& state, const ResonatorSetup& setup, float dp);
  // One sample with the excitation e added into the loop.
  static float Tick(WaveguideString& state, const ResonatorSetup& setup, float excitation);
  // One sample bowed at velocity v.
  static float TickBowed(WaveguideString& state, const ResonatorSetup& setup, float bowVelocity);
  // Silences the lines (when they have been used) and every filter state, and forgets what the
  // bow's follower learned.
  static void Reset(WaveguideString& state);
  // Control tick of a bowed string: measures what was played since the last tick and moves the
  // line's delay toward the note. bowing: the bow presses on (its level counts).
  static void FollowBow(WaveguideString& state, bool bowing);
  // The loop's gain for a bow that is on the string or has left it. Control tick only.
  static void BowOnString(WaveguideString& state, bool bowing) {
    state.LoopGain = bowing ? state.BowLoopGain : state.RingLoopGain;
  }
};

// The bank's partials as separate arrays of 32, so that four partials step at once. With the
// internal bow away from 48 kHz (ResonatorSetup::BowLooksBack), Ic2 holds its distance from the
// state a steady drive of the last drive value would hold (Ic2 - drive x BowGain) and the bank is
// stepped by the drive's change: the bow's large, slow push then leaves the partials' ringing
// with the float's full precision, which a high rate's small steps per sample need while a note
// builds up from almost nothing.
struct ModalBank {
  alignas(16) float Ic1[kResonatorPartials] = {};
  alignas(16) float Ic2[kResonatorPartials] = {};
  alignas(16) float A1[kResonatorPartials] = {};
  alignas(16) float A2[kResonatorPartials] = {};
  alignas(16) float A3[kResonatorPartials] = {};
  alignas(16) float InputGain[kResonatorPartials] = {};
  // InputGain x kPartialAmplitudes: the bow's drive of each partial.
  alignas(16) float BowGain[kResonatorPartials] = {};
  // The bow's feedback away from 48 kHz: BowLook1 x Ic1 + BowLook2 x Ic2, after a step, is the
  // partial's band value (times kPartialAmplitudes) one 48 kHz period before the next sample, as
  // the 48 kHz bank's last band value is. The loop's lag then has the same phase at every rate.
  alignas(16) float BowLook1[kResonatorPartials] = {};
  alignas(16) float BowLook2[kResonatorPartials] = {};
  int32_t PartialCount = 0;  // the audible partials; coefficients past it are 0
};

// A pluck's burst is one period of noise. With so few samples, the strength of each of the
// period's harmonics in it is itself random (a string's high note, which keeps little but its
// fundamental, would vary by 10 dB from pluck to pluck), so the burst's lowest harmonics are
// held at the strength they have on average, each keeping its random phase: a sinusoid per
// harmonic, found by looking ahead at the burst's noise when the pluck starts, is added to it.
inline constexpr int kPluckEvenHarmonics = 16;
struct PluckBurst {
  double Rotation[kPluckEvenHarmonics] = {};  // 2 cos(w) of each harmonic's correction
  double Current[kPluckEvenHarmonics] = {};   // the corrections at the next burst sample
  double Previous[kPluckEvenHarmonics] = {};  // and at the one before
  double Offset = 0.0;  // takes the burst's mean away: a pluck moves the string both ways
  int32_t Harmonics = 0;
  int32_t Length = 0;  // burst samples the corrections span

  // At a pluck's first sample: period in samples, seed the noise state the burst will draw from.
  void Start(float period, uint32_t seed);
  // The correction for the burst's next sample (0 past its end).
  float Next(int32_t count) {
    if (count >= Length) return 0.0f;
    double sum = Offset;
    for (int32_t k = 0; k < Harmonics; ++k) {
      const double next = Rotation[k] * Current[k] - Previous[k];
      sum += Current[k];
      Previous[k] = Current[k];
      Current[k] = next;
    }
    return static_cast<float>(sum);
  }
};

// Per voice and source index.
struct Resonator {
  uint32_t Seed = 0x2545F491u;
  int32_t ExStage = 2;  // 0 attack, 1 decay, 2 release
  float ExLevel = 0.0f;
  float ExLow = 0.0f;
  float ParticleLow = 0.0f;
  int32_t Count = 1 << 30;  // samples since the exciter started, saturating
  float BlowTarget = 0.5f;
  float BlowLevel = 0.5f;
  float BowFeedback = 0.0f;
  float BowDriveLast = 0.0f;  // the bow's drive of the last sample (ModalBank's deviation form)
  int32_t BlowCountdown = 0;
  PluckBurst Burst;
  ModalBank Bank;
  WaveguideString String;
  float CachedIncrement = 0.0f;
  int32_t CachedGeneration = -1;
  uint8_t Inactive = 1;

  // The control-tick set-up of one source: the exciter values, and the partials when their
  // inputs changed. input is the resolved input (ResolveResonatorInput).
  static void Setup(ResonatorSetup& setup, int32_t exciter, int32_t input, bool gate, float exAttack, float exDecay,
                    float exSustain, float colour, int32_t model, float structure, float brightness, float damping,
                    float strike, bool bbd, float sampleRate, bool invert);
  // Retunes one voice's bank or string to the increment dp when needed.
  static void UpdatePitch(Resonator& state, const ResonatorSetup& setup, float dp);
  // One sample: x is the input source's dry output (0 when the input is not a source), gate is
  // true while the voice is not released.
  static float Tick(Resonator& state, const ResonatorSetup& setup, float x, bool gate, float dp);
  // The exciter alone for one sample (its envelope and the drive that Tick would hand the bank
  // or string); for looking at the exciters without a resonator.
  static float Excite(Resonator& state, const ResonatorSetup& setup, float x, bool gate, float dp);
  // `count` samples at once, exactly what `count` calls of Tick give; x may be null when the input
  // is not a source. scalarBank steps the partials one at a time (the plain reference).
  static void Render(Resonator& state, const ResonatorSetup& setup, const float* x, bool gate, float dp,
                     float* out, int32_t count, bool scalarBank = false);
  // Control tick: once the exciter has finished and everything has rung out, clears the states
  // and puts the resonator to sleep until the next note start. True when it sleeps.
  static bool SleepIfSilent(Resonator& state, const ResonatorSetup& setup);
  // Note start: a previously idle voice clears its ringing states; every note restarts the exciter.
  static void StartNote(Resonator& state, bool wasIdle);
};

// One String-model source rung by its own exciter (input below 0) for several voices over
// `count` samples: outs[v][0..count) receives exactly what Resonator::Render gives states[v] alone;
// gates[v] is 1 while voice v is not released, increments[v] its increment. Awake voices run four
// at a time, several times faster than one by one. (A source input is read per voice in the voice
// mix, so only the internal exciter can run ahead of it.)
void RenderResonatorStrings(Resonator* const* states, const uint8_t* gates, const float* increments,
                            int32_t voiceCount, const ResonatorSetup& setup, float* const* outs, int32_t count);

// Test switch: with false the modal bank steps four partials at a time even where the processor
// could take eight (AVX). Both give the same bits as one at a time.
void AllowEightWideResonatorBank(bool allow);

// The input of a Resonator source k (0..7) from its "oscNInput" choice (0 "Internal", 1..8 a
// source): -1 for "Internal" or the source itself, the list position of the named source, or -2
// when that source is not enabled or is itself a Resonator (no loop between resonators).
// listPosition is by source index (-1 disabled), isResonator by list position.
int32_t ResolveResonatorInput(int32_t choice, int32_t source, const int32_t* listPosition,
                              const uint8_t* isResonator);

}  // namespace corvanthe
