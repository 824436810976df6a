#pragma once
// The FM source: six table-sine operators in one of ten algorithms. The set-up follows the live
// parameters every control tick; the per-voice operator frequencies and amplitudes are set in the
// tick too; the operators run per sample.

#include <cstdint>

namespace corvanthe {

inline constexpr int kFmOperatorCount = 6;
inline constexpr int kFmAlgorithmCount = 10;

struct FmAlgorithm {
  const char* Name;
  const char* Description;
  uint8_t Modulators[kFmOperatorCount];  // bit j set: operator j modulates this operator
  uint8_t Carriers;                      // bit i set: operator i is heard
  uint8_t FeedbackOperator;
  float Levels[kFmOperatorCount];        // modulation level of each modulator (0 for carriers)
  float Ratios[kFmOperatorCount];        // frequency multiple of each operator
};

inline constexpr FmAlgorithm kFmAlgorithms[kFmAlgorithmCount] = {
    {"Pairs",
     "Three carriers, each with a modulator of its own: three simple FM voices side by side, the classic "
     "electric piano",
     {2, 0, 8, 0, 32, 0}, 21, 5, {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1}},
    {"Stack",
     "Six operators in a chain, each modulating the next: from a soft tone to the harshest, most complex FM",
     {2, 4, 8, 16, 32, 0}, 1, 5, {0, 1, 0.8f, 0.6f, 0.45f, 0.35f}, {1, 1, 1, 1, 1, 1}},
    {"Twin stacks", "Two chains of three: two rich FM voices, balanced with Mix",
     {2, 4, 0, 16, 32, 0}, 9, 5, {0, 1, 0.7f, 0, 1, 0.7f}, {1, 1, 1, 1, 1, 1}},
    {"Stack and pair",
     "A chain of four beside a simple pair: a complex tone with a clean one, for basses and leads",
     {2, 0, 8, 16, 32, 0}, 5, 5, {0, 1, 0, 1, 0.7f, 0.5f}, {1, 1, 1, 1, 1, 1}},
    {"One to many",
     "One modulator chain driving three carriers at the first three harmonics: an organ-like tone that "
     "brightens as one",
     {8, 8, 8, 16, 32, 0}, 7, 5, {0, 0, 0, 1, 0.6f, 0.45f}, {1, 2, 3, 1, 1, 1}},
    {"Many to one",
     "Four modulators at different multiples into one carrier, one of them modulated in turn: dense, buzzy "
     "and brassy",
     {30, 0, 0, 0, 32, 0}, 1, 5, {0, 0.6f, 0.6f, 0.6f, 0.6f, 0.5f}, {1, 1, 2, 3, 4, 1}},
    {"Branch", "Two modulators into one carrier (one of them stacked), beside a pair: brass and reeds",
     {10, 4, 0, 0, 32, 0}, 17, 2, {0, 1, 0.6f, 0.5f, 0, 1}, {1, 1, 1, 2, 1, 1}},
    {"Bell",
     "Three pairs, their carriers at a bar's partials and their modulators well above: bells and chimes",
     {2, 0, 8, 0, 32, 0}, 21, 5, {0, 1, 0, 1, 0, 1}, {1, 3.5f, 2.76f, 3.5f, 5.4f, 3.5f}},
    {"Half additive", "One FM pair under four sine carriers at harmonics: drawbars with a little bite",
     {2, 0, 0, 0, 0, 0}, 61, 1, {0, 1, 0, 0, 0, 0}, {1, 1, 2, 3, 4, 6}},
    {"Additive",
     "Six sine carriers at the first six harmonics, nothing modulated: a drawbar organ; Feedback adds an edge",
     {0, 0, 0, 0, 0, 0}, 63, 0, {0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}},
};

// Per operator: with Harmonics at 1 the modulator ratios move by these shares of their table values.
inline constexpr float kFmHarmonicOffsets[kFmOperatorCount] = {0.0f, 0.414f, -0.293f, 0.732f, 1.236f, -0.382f};
// "Off", "Low", "Medium", "High".
inline constexpr float kFmVelocitySensitivity[4] = {0.0f, 0.33f, 0.66f, 1.0f};

enum FmRatioMode : int32_t { kFmRatioHarmonic = 0, kFmRatioFree = 1, kFmRatioFixed = 2 };

// Order of the eight shaping values handed to SetupFmSource.
enum FmValue : int32_t {
  kFmCarrierValue = 0,
  kFmModulatorValue,
  kFmIndexValue,
  kFmHarmonicsValue,
  kFmFeedbackValue,
  kFmDetuneValue,
  kFmMixValue,
  kFmModEnvValue,
  kFmValueCount
};

// Per source index, rebuilt every control tick.
struct FmSetup {
  int32_t Algorithm = 0;
  uint8_t Fixed = 0;
  uint8_t OwnCarrierEnvelope = 0;
  float OperatorRatio[kFmOperatorCount] = {};  // multiple of the note, or Hz when Fixed
  float OperatorLevel[kFmOperatorCount] = {};
  float KeyScale[kFmOperatorCount] = {};
  float VelocitySensitivity[kFmOperatorCount] = {};
  float Feedback = 0.0f;
  float ModAttackStep = 1.0f;
  float ModDecayCoefficient = 0.0f;
  float ModSustain = 0.0f;
  float CarrierAttackStep = 1.0f;
  float CarrierDecayCoefficient = 0.0f;
  float ReleaseCoefficient = 0.0f;
};

// Per voice and source index.
struct FmOperators {
  float OperatorPhase[kFmOperatorCount] = {};      // 0..1
  float EnvelopeLevel[kFmOperatorCount] = {};
  float OperatorIncrement[kFmOperatorCount] = {};  // cycles per sample
  float OperatorAmplitude[kFmOperatorCount] = {};
  int32_t EnvelopeStage[kFmOperatorCount] = {};    // 0 attack, 1 decay, 2 release
  float FeedbackHistory[2] = {};                   // the feedback operator's last two sine values
  // The last key-scale exponent of SetupFmOperators and its power of two, reused while the note's
  // pitch holds (NaN: none yet).
  float KeyExponent = __builtin_nanf("");
  float KeyFactor = 1.0f;

  // One sample of the source's raw output (the sum of the carriers). sine is a 2049-entry
  // one-cycle table; released is true once the voice is released.
  static float Tick(FmOperators& state, const FmSetup& setup, const float* sine, bool released);

  // The same as `count` calls of Tick, written to out[0..count). RenderFmVoices is faster still.
  static void Render(FmOperators& state, const FmSetup& setup, const float* sine, bool released, float* out,
                     int32_t count);
};

// One FM source (one set-up) for several voices over `count` samples: outs[v][0..count) receives
// exactly what `count` calls of FmOperators::Tick on states[v] would return; released[v] is 1 for a
// released voice. Voices are computed four at a time, several times faster than Tick per sample.
// Since an FM source reads nothing but its own state, the voice loop may render each FM source of
// all sounding voices for the chunk before its per-sample loop.
void RenderFmVoices(FmOperators* const* states, const uint8_t* released, int32_t voiceCount, const FmSetup& setup,
                    const float* sine, float* const* outs, int32_t count);

// What RenderFmVoices leaves in the states, without their outputs: the envelopes and phases step
// and the feedback operator runs (its history carries over), nothing else. For voices held
// silent by their amplitude envelopes.
void AdvanceFmVoices(FmOperators* const* states, const uint8_t* released, int32_t voiceCount, const FmSetup& setup,
                     const float* sine, int32_t count);

// 0.5 x 2^(5x) for x in 0..1; harmonic mode rounds to whole multiples, with 0.5 below 0.75.
float FmRatio(float x, bool harmonic);

// Control-tick set-up of one FM source. values: the eight shaping values in FmValue order, each
// already min(1, live value + mod wheel) where the wheel is routed to it.
void SetupFmSource(FmSetup& setup, int32_t algorithm, int32_t ratioMode, float velocitySensitivity,
                   bool ownCarrierEnvelope, const float* values, float sampleRate);

// Control-tick set-up of one voice's operators: phaseIncrement is the source's increment,
// pitch the voice's GlidePitch + SmoothedTune + PitchBendOffset in semitones, velocity 0..1.
void SetupFmOperators(FmOperators& state, const FmSetup& setup, float phaseIncrement, float pitch,
                      float velocity, float sampleRate);

// Note start: a fresh (previously idle) voice starts its phases at frac(note x 0.618034) in Fixed
// ratio mode, else 0, with silent envelopes and feedback; every note start restarts the attacks.
void StartFmNote(FmOperators& state, bool wasIdle, bool fixedRatioMode, int32_t note);

}  // namespace corvanthe
