#pragma once
// The modulation effects after the Pre lo-fi point: the three-tap-per-channel ensemble, the
// two-tap chorus (both with optional bucket-brigade colouring, both always running so the chain
// can crossfade them) and the 4- or 8-stage phaser.

#include <cstdint>

#include "engine/dsp/BucketBrigadeColour.h"
#include "engine/dsp/Dsp.h"
#include "engine/dsp/SetupMemo.h"

namespace corvanthe {

// A sine/cosine pair rotated by a fixed step: two multiplications per sample instead of sin().
struct QuadratureOscillator {
  float S = 0.0f;  // sine of the current phase
  float C = 1.0f;  // cosine of the current phase
  float RotSin = 0.0f;
  float RotCos = 1.0f;
  // The frequency and rate the step was last computed for, so an unchanged set-up skips sin/cos.
  SetupMemo<2> StepMemo;

  void Reset() {
    S = 0.0f;
    C = 1.0f;
    RotSin = 0.0f;
    RotCos = 1.0f;
    StepMemo.Forget();
  }
  // Sets the step and pulls the pair back onto the unit circle.
  void SetFrequency(float hz, float sampleRate);
  // SetFrequency at the frequency it was last given: only the pull back onto the circle.
  void Renormalise();
  void Step() {
    const float c = C * RotCos - S * RotSin;
    const float s = S * RotCos + C * RotSin;
    C = c;
    S = s;
  }
  // The sine at 0, 120 and 240 degrees from the current phase (j = 0, 1, 2).
  float ThreePhase(int j) const;
};

// Renormalise of three oscillators at once, each with its own arithmetic.
void RenormaliseTogether(QuadratureOscillator& a, QuadratureOscillator& b, QuadratureOscillator& c);

// The shared "ensemble" switch set, in parameter units.
struct EnsembleSettings {
  bool Bbd = false;
  float Rate = 0.5f;   // 0..1
  float Depth = 0.6f;  // 0..1

  bool operator==(const EnsembleSettings&) const = default;
};

// Inputs within +-kTame keep every ensemble and chorus output finite and far from overflow.
inline constexpr float kTame = 1e30f;

// A set-up value remembered with the inputs it was computed from: computed again only when one
// of them changed in any bit.
template <int N>
struct MemoValue {
  SetupMemo<N> Memo;
  float Value = 0.0f;

  template <class F>
  float Get(const float (&inputs)[N], F compute) {
    if (Memo.Changed(inputs)) Value = compute();
    return Value;
  }
};

// What a chunk's inputs hold, found in one pass for both the ensemble and the chorus.
struct ChunkInputs {
  bool Tame = false;      // every value within +-kTame (none NaN)
  bool Silent = false;    // every value +0
  bool Sounding = false;  // no sample whose two values are both +0
};
ChunkInputs ScanChunkInputs(const float* inL, const float* inR, int32_t frames);

// A unit's colouring over a chunk left to its caller, which runs the ensemble's and the chorus's
// together (every amount above 0 and no quiet sample): the reads (ensemble: taps 0..5; chorus:
// left, right), the amounts and where the outputs go.
struct DeferredColour {
  bool Deferred = false;
  alignas(32) float Reads[6][16];
  alignas(32) float Amount[16];
  float* OutL = nullptr;
  float* OutR = nullptr;
  // The lines' inputs the colouring's saturation made (Saturated): the other unit, fed the same
  // inputs, takes them where its amounts are the same.
  bool Saturated = false;
  alignas(32) float Input[2][16];
};

struct Ensemble {
  static constexpr int kTaps = 6;  // left taps 0..2, then right taps 0..2
  static constexpr int kChunk = 16;  // most samples ProcessChunk takes at once

  float SampleRate = 48000.0f;
  float DepthSlow = 0.0f;  // samples
  float DepthFast = 0.0f;  // samples
  // One line per channel: a channel's three taps are written the same values and only read at
  // different depths.
  DelayLine Lines[2];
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
  MemoValue<1> RateFactor;  // m of the rate
  MemoValue<2> Gain;        // colouring coefficient for the records' stage count at the sample rate
  // An unheard chunk without colouring leaves each record's filter states at its last sample's
  // read. That read is formed only when something needs the states (SettleRecords), from the
  // oscillators and depths of that sample: the lines do not change until the next chunk.
  bool RecordsPending = false;
  float PendingSlowS = 0.0f, PendingSlowC = 0.0f, PendingFastS = 0.0f, PendingFastC = 0.0f;
  float PendingDepthSlow = 0.0f, PendingDepthFast = 0.0f;

  Ensemble();
  void Prepare(float sampleRate);
  void Setup(const EnsembleSettings& settings);
  // Setup with the last tick's settings: only the oscillators are pulled back onto their circles.
  void AdvanceStill() {
    LfoSlow.Renormalise();
    LfoFast.Renormalise();
  }
  // The per-sample form; the reference for ProcessChunk.
  void Process(float inL, float inR, float& outL, float& outR);
  // Samples in a row, up to now, whose inputs were all within +-kTame (0 when unknown: the
  // per-sample form does not follow it). Once that covers the lines, every read is finite.
  int32_t TameRun = 0;

  // frames (1..kChunk) samples at once, the same bits as Process per sample. With outL and
  // outR null (allowed only where RestsUnheard) the state moves on exactly, the output is not
  // formed.
  void ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);
  // The same with the inputs already scanned (frames 1..kChunk).
  // With defer given (and outputs) a chunk that reaches the colouring with every amount above 0 and
  // no quiet sample stops there, its records untouched, and leaves the colouring in *defer.
  void ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                    const ChunkInputs& inputs, DeferredColour* defer = nullptr);
  // Whether a chunk of these inputs can run without forming its output: no colouring throughout
  // and every value the reads reach within +-kTame, so the output is finite.
  bool RestsUnheard(const float* inL, const float* inR, int32_t frames) const;
  bool RestsUnheard(const ChunkInputs& inputs) const;
  // Forms the records' filter states an unheard chunk left pending.
  void SettleRecords();
  // An unheard chunk without colouring or quiet samples whose reads fit the lines (false, and
  // nothing done, for any other), all but its oscillators' steps: the caller steps them (with
  // other work beside) and then calls HoldRecords.
  bool WritePlainUnheard(const float* inL, const float* inR, int32_t frames, const ChunkInputs& inputs);
  void HoldRecords();
  // Resting: whether every state value (lines included) lies below hearing; exact silence (+0)
  // of all of them; and, while the unit rests on silent input, the frames' steps of what runs
  // free of the signal, taken as the per-sample form takes them.
  bool BelowHearing() const;
  void Silence();
  // The oscillators' steps and the quiet count.
  void AdvanceResting(int32_t frames);
  // Its colouring adds hiss whatever the input.
  bool MakesSoundFromNothing() const { return Bbd > 0.0f || BbdTarget > 0.0f; }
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
  MemoValue<1> RateHz;  // the oscillator's frequency for the rate
  MemoValue<2> Gain;    // as the ensemble's
  bool RecordsPending = false;  // as the ensemble's: the records follow these reads
  float PendingDepthL = 0.0f, PendingDepthR = 0.0f;

  Chorus();
  void Prepare(float sampleRate);
  void Setup(const EnsembleSettings& settings);
  // Setup with the last tick's settings: only the oscillator is pulled back onto its circle.
  void AdvanceStill() { Lfo.Renormalise(); }
  void Process(float inL, float inR, float& outL, float& outR);
  int32_t TameRun = 0;  // as the ensemble's

  // As the ensemble's.
  void ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);
  // With shared (the ensemble's, on the same inputs) its saturated line inputs serve where the
  // amounts agree bit for bit.
  void ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                    const ChunkInputs& inputs, DeferredColour* defer = nullptr,
                    const DeferredColour* shared = nullptr);
  bool RestsUnheard(const float* inL, const float* inR, int32_t frames) const;
  bool RestsUnheard(const ChunkInputs& inputs) const;
  void SettleRecords();
  bool WritePlainUnheard(const float* inL, const float* inR, int32_t frames, const ChunkInputs& inputs);
  void HoldRecords();
  // Resting: whether every state value (lines included) lies below hearing; exact silence (+0)
  // of all of them; and, while the unit rests on silent input, the frames' steps of what runs
  // free of the signal, taken as the per-sample form takes them.
  bool BelowHearing() const;
  void Silence();
  // The oscillators' steps and the quiet count.
  void AdvanceResting(int32_t frames);
  // Its colouring adds hiss whatever the input.
  bool MakesSoundFromNothing() const { return Bbd > 0.0f || BbdTarget > 0.0f; }
};

// The chain's ensemble stage over a chunk (frames 1..Ensemble::kChunk), in place: per channel
// x = ((chorus - ensemble) x blend + ensemble) x wet + dry x x, with the bus values per sample.
// A unit whose output is multiplied away exactly (wet 0 with the dry part non-zero, or the chorus
// at blend 0 beside a non-zero ensemble) rests: its state moves on, its reads are skipped.
// Returns which units rested (kEnsembleRested, kChorusRested).
inline constexpr int kEnsembleRested = 1;
inline constexpr int kChorusRested = 2;
int MixEnsembleAndChorus(Ensemble& ensemble, Chorus& chorus, float* left, float* right, const float* blend,
                         const float* wet, const float* dry, int32_t frames);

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
  // The feedback comes back after 1/48000 s, as at 48 kHz: FeedbackLag samples (the rate over
  // 48 kHz, rounded; 1 up to 72 kHz). Above 1 each channel keeps its last FeedbackLag outputs in
  // a ring, the oldest at LagPosition.
  static constexpr int kMaxFeedbackLag = 16;
  int32_t FeedbackLag = 1;
  float Earlier[2][kMaxFeedbackLag] = {};
  int32_t LagPosition[2] = {0, 0};
  // The last two coefficients with the exponent and sample rate they came from, so a sweep that
  // has not moved skips exp2 and tan.
  MemoValue<2> Coefs[2];

  void Prepare(float sampleRate);
  // Control-rate set-up: stage count, sweep position and both channels' all-pass coefficients.
  void Setup(const PhaserSettings& settings);
  // Setup in two halves: the stage count and the sweep, which run free of the signal (all a
  // resting phaser's tick does), and the coefficients at the sweep's position (sin, exp2, tan),
  // worked out when it wakes from the settings of the last tick.
  void AdvanceSweep(const PhaserSettings& settings);
  void UpdateCoefficients(const PhaserSettings& settings);
  PhaserSettings Pending;
  bool CoefficientsStale = false;
  // Resting: every state below hearing; exact silence of them all.
  bool BelowHearing() const;
  void Silence();
  // One sample of one channel; mix 0 returns x unchanged. The reference for ProcessChunk.
  float Process(int channel, float x, float mix, float feedback);
  // Both channels in place over frames samples with per-sample mix and feedback: the same bits as
  // Process for the left and then the right channel per sample.
  void ProcessChunk(float* left, float* right, const float* mix, const float* feedback, int32_t frames);
};

}  // namespace corvanthe
