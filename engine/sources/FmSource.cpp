#include "engine/sources/FmSource.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/dsp/Dsp.h"
#include "engine/dsp/DspTables.h"
#include "engine/dsp/Lanes4.h"

namespace corvanthe {
namespace {

// 0..1, with NaN taken as 0, so a broken value cannot reach the ratios or levels.
float UnitValue(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

inline void StepEnvelope(FmOperators& s, int j, float target, float attackStep, float decayCoefficient,
                         float releaseCoefficient, bool released) {
  if (released) s.EnvelopeStage[j] = 2;
  float level = s.EnvelopeLevel[j];
  if (s.EnvelopeStage[j] == 0) {
    level += attackStep;
    if (level >= 1.0f) {
      level = 1.0f;
      s.EnvelopeStage[j] = 1;
    }
  } else if (s.EnvelopeStage[j] == 1) {
    level = target + (level - target) * decayCoefficient;
  } else {
    level *= releaseCoefficient;
  }
  s.EnvelopeLevel[j] = level < 1e-6f ? 0.0f : level;
}

// The operators that modulate operator j of algorithm a (only higher operators count).
constexpr unsigned HigherModulators(int a, int j) {
  return kFmAlgorithms[a].Modulators[j] & (0x3Fu & ~((2u << j) - 1u));
}

// One operator of algorithm A; the routing is known at compile time, so only the sums it needs remain.
template <int A, int J>
inline void StepOperator(FmOperators& s, const FmSetup& setup, const float* sine, bool released, float* out,
                         float& sum) {
  constexpr const FmAlgorithm& R = kFmAlgorithms[A];
  constexpr bool kCarrier = ((R.Carriers >> J) & 1) != 0;
  constexpr unsigned kModulators = HigherModulators(A, J);

  if constexpr (kCarrier) {
    if (setup.OwnCarrierEnvelope) {
      StepEnvelope(s, J, 0.0f, setup.CarrierAttackStep, setup.CarrierDecayCoefficient, setup.ReleaseCoefficient,
                   released);
    } else {
      s.EnvelopeLevel[J] = 1.0f;
    }
  } else {
    StepEnvelope(s, J, setup.ModSustain, setup.ModAttackStep, setup.ModDecayCoefficient, setup.ReleaseCoefficient,
                 released);
  }

  float a = s.OperatorPhase[J];
  if constexpr ((kModulators >> 1) & 1u) a += out[1];
  if constexpr ((kModulators >> 2) & 1u) a += out[2];
  if constexpr ((kModulators >> 3) & 1u) a += out[3];
  if constexpr ((kModulators >> 4) & 1u) a += out[4];
  if constexpr ((kModulators >> 5) & 1u) a += out[5];
  if constexpr (R.FeedbackOperator == J) {
    a += (s.FeedbackHistory[0] + s.FeedbackHistory[1]) * setup.Feedback * 0.5f;
  }

  const float y = ReadCycle(sine, a);
  if constexpr (R.FeedbackOperator == J) {
    s.FeedbackHistory[1] = s.FeedbackHistory[0];
    s.FeedbackHistory[0] = y;
  }
  out[J] = y * s.OperatorAmplitude[J] * s.EnvelopeLevel[J];
  if constexpr (kCarrier) sum += out[J];

  float phase = s.OperatorPhase[J] + s.OperatorIncrement[J];
  if (phase >= 1.0f) phase -= 1.0f;
  s.OperatorPhase[J] = phase;
}

template <int A>
float TickAlgorithm(FmOperators& s, const FmSetup& setup, const float* sine, bool released) {
  float out[kFmOperatorCount] = {};
  float sum = 0.0f;
  // Operators run from 5 down to 0 so that every modulator's output of this sample is ready.
  StepOperator<A, 5>(s, setup, sine, released, out, sum);
  StepOperator<A, 4>(s, setup, sine, released, out, sum);
  StepOperator<A, 3>(s, setup, sine, released, out, sum);
  StepOperator<A, 2>(s, setup, sine, released, out, sum);
  StepOperator<A, 1>(s, setup, sine, released, out, sum);
  StepOperator<A, 0>(s, setup, sine, released, out, sum);
  return sum;
}

#if CORVANTHE_LANES4

// Block rendering of one source for several voices at once, four voices in the lanes of Float4.
// Within a block an operator needs only the outputs of higher operators at the same sample, so
// after one pass over the samples for the envelopes, the phases and the feedback operator (the
// only part that needs its own previous samples), every other operator runs over the whole block
// without a chain from sample to sample. Each lane does exactly the arithmetic of Tick, in the same
// order, so the output is identical.
constexpr int kBlock = 16;
constexpr int kLanes = 4;

struct FmLanes {
  Float4 Level[kFmOperatorCount];
  Float4 Stage[kFmOperatorCount];  // 0, 1, 2 as floats
  Float4 Phase[kFmOperatorCount];
  Float4 Increment[kFmOperatorCount];
  Float4 Amplitude[kFmOperatorCount];
  Float4 History0, History1;
  Float4 Released;  // mask
  int EnvelopeMode[kFmOperatorCount];  // a LaneEnvelopeMode per operator, fixed for the block
  Float4 Envelope[kFmOperatorCount][kBlock];
  Float4 PhaseAt[kFmOperatorCount][kBlock];
  Float4 Value[kFmOperatorCount][kBlock];
};

inline Float4 Lanes(FmOperators* const* s, float FmOperators::*field) {
  return Set4(s[0]->*field, s[1]->*field, s[2]->*field, s[3]->*field);
}

// Within a block an operator's envelope stage can only leave the attack (the released flags are
// fixed), so when all four lanes start the block decaying, or all are released, the step needs
// only that stage's formula; it gives exactly what the general step gives.
enum LaneEnvelopeMode : int { kEnvelopeAnyStage = 0, kEnvelopeDecaying, kEnvelopeReleasing, kEnvelopeHeldAtOne };

template <int A, int J>
inline int ChooseEnvelopeMode(const FmSetup& setup, const FmLanes& L) {
  constexpr bool kCarrier = ((kFmAlgorithms[A].Carriers >> J) & 1) != 0;
  if (kCarrier && !setup.OwnCarrierEnvelope) return kEnvelopeHeldAtOne;
  const Float4 stage = Select4(L.Released, Splat4(2.0f), L.Stage[J]);
  if (Mask4(Equal4(stage, Splat4(1.0f))) == 0xF) return kEnvelopeDecaying;
  if (Mask4(Equal4(stage, Splat4(2.0f))) == 0xF) return kEnvelopeReleasing;
  return kEnvelopeAnyStage;
}

template <int A, int J>
inline void StepLaneEnvelopeAndPhase(const FmSetup& setup, FmLanes& L, int i) {
  constexpr bool kCarrier = ((kFmAlgorithms[A].Carriers >> J) & 1) != 0;
  const Float4 floor = Splat4(1e-6f);
  switch (L.EnvelopeMode[J]) {
    case kEnvelopeHeldAtOne:
      L.Level[J] = Splat4(1.0f);
      break;
    case kEnvelopeDecaying: {
      const Float4 target = Splat4(kCarrier ? 0.0f : setup.ModSustain);
      const Float4 decay = Splat4(kCarrier ? setup.CarrierDecayCoefficient : setup.ModDecayCoefficient);
      const Float4 next = Add4(target, Mul4(Sub4(L.Level[J], target), decay));
      L.Level[J] = Select4(Less4(next, floor), Splat4(0.0f), next);
      break;
    }
    case kEnvelopeReleasing: {
      const Float4 next = Mul4(L.Level[J], Splat4(setup.ReleaseCoefficient));
      L.Level[J] = Select4(Less4(next, floor), Splat4(0.0f), next);
      L.Stage[J] = Splat4(2.0f);
      break;
    }
    default: {
      const Float4 target = Splat4(kCarrier ? 0.0f : setup.ModSustain);
      const Float4 attackStep = Splat4(kCarrier ? setup.CarrierAttackStep : setup.ModAttackStep);
      const Float4 decay = Splat4(kCarrier ? setup.CarrierDecayCoefficient : setup.ModDecayCoefficient);
      const Float4 one = Splat4(1.0f);
      const Float4 stage = Select4(L.Released, Splat4(2.0f), L.Stage[J]);
      const Float4 level = L.Level[J];
      const Float4 inAttack = Equal4(stage, Splat4(0.0f));
      const Float4 attack = Add4(level, attackStep);
      const Float4 attackDone = GreaterEqual4(attack, one);
      const Float4 decayed = Add4(target, Mul4(Sub4(level, target), decay));
      const Float4 released = Mul4(level, Splat4(setup.ReleaseCoefficient));
      Float4 next = Select4(inAttack, Select4(attackDone, one, attack),
                            Select4(Equal4(stage, one), decayed, released));
      next = Select4(Less4(next, floor), Splat4(0.0f), next);
      L.Level[J] = next;
      L.Stage[J] = Select4(And4(inAttack, attackDone), one, stage);
      break;
    }
  }
  L.Envelope[J][i] = L.Level[J];
  L.PhaseAt[J][i] = L.Phase[J];
  const Float4 advanced = Add4(L.Phase[J], L.Increment[J]);
  L.Phase[J] = Select4(GreaterEqual4(advanced, Splat4(1.0f)), Sub4(advanced, Splat4(1.0f)), advanced);
}

template <int A, int J>
inline Float4 PhaseArgument(const FmLanes& L, int i) {
  constexpr unsigned kModulators = HigherModulators(A, J);
  Float4 a = L.PhaseAt[J][i];
  if constexpr ((kModulators >> 1) & 1u) a = Add4(a, L.Value[1][i]);
  if constexpr ((kModulators >> 2) & 1u) a = Add4(a, L.Value[2][i]);
  if constexpr ((kModulators >> 3) & 1u) a = Add4(a, L.Value[3][i]);
  if constexpr ((kModulators >> 4) & 1u) a = Add4(a, L.Value[4][i]);
  if constexpr ((kModulators >> 5) & 1u) a = Add4(a, L.Value[5][i]);
  return a;
}

template <int A>
inline void FeedbackSample(const FmSetup& setup, const float* sine, FmLanes& L, int i) {
  constexpr int F = kFmAlgorithms[A].FeedbackOperator;
  const Float4 a = Add4(PhaseArgument<A, F>(L, i),
                        Mul4(Mul4(Add4(L.History0, L.History1), Splat4(setup.Feedback)), Splat4(0.5f)));
  const Float4 y = ReadCycle4(sine, a);
  L.History1 = L.History0;
  L.History0 = y;
  L.Value[F][i] = Mul4(Mul4(y, L.Amplitude[F]), L.Envelope[F][i]);
}

template <int A, int J>
inline void RenderLaneOperator(const FmSetup& setup, const float* sine, FmLanes& L, int n, bool feedbackDone) {
  constexpr bool kFeedback = kFmAlgorithms[A].FeedbackOperator == J;
  if constexpr (kFeedback) {
    if (feedbackDone) return;
    if (setup.Feedback != 0.0f) {
      for (int i = 0; i < n; ++i) FeedbackSample<A>(setup, sine, L, i);
      return;
    }
  }
  for (int i = 0; i < n; ++i) {
    const Float4 y = ReadCycle4(sine, PhaseArgument<A, J>(L, i));
    if constexpr (kFeedback) {
      // Feedback 0 adds exactly nothing, but the history still follows the sine.
      L.History1 = L.History0;
      L.History0 = y;
    }
    L.Value[J][i] = Mul4(Mul4(y, L.Amplitude[J]), L.Envelope[J][i]);
  }
}

// Four voices (s[0..3], all valid pointers; spare lanes may repeat a voice and are not written back).
template <int A>
void RenderLanes(FmOperators* const* s, int lanes, const uint8_t* releasedFlags, const FmSetup& setup,
                 const float* sine, float* const* outs, int n) {
  constexpr int F = kFmAlgorithms[A].FeedbackOperator;
  if (n < 1 || n > kBlock) return;
  FmLanes L;
  for (int j = 0; j < kFmOperatorCount; ++j) {
    L.Level[j] = Set4(s[0]->EnvelopeLevel[j], s[1]->EnvelopeLevel[j], s[2]->EnvelopeLevel[j], s[3]->EnvelopeLevel[j]);
    L.Stage[j] = Set4(static_cast<float>(s[0]->EnvelopeStage[j]), static_cast<float>(s[1]->EnvelopeStage[j]),
                      static_cast<float>(s[2]->EnvelopeStage[j]), static_cast<float>(s[3]->EnvelopeStage[j]));
    L.Phase[j] = Set4(s[0]->OperatorPhase[j], s[1]->OperatorPhase[j], s[2]->OperatorPhase[j], s[3]->OperatorPhase[j]);
    L.Increment[j] = Set4(s[0]->OperatorIncrement[j], s[1]->OperatorIncrement[j], s[2]->OperatorIncrement[j],
                          s[3]->OperatorIncrement[j]);
    L.Amplitude[j] = Set4(s[0]->OperatorAmplitude[j], s[1]->OperatorAmplitude[j], s[2]->OperatorAmplitude[j],
                          s[3]->OperatorAmplitude[j]);
  }
  L.History0 = Set4(s[0]->FeedbackHistory[0], s[1]->FeedbackHistory[0], s[2]->FeedbackHistory[0], s[3]->FeedbackHistory[0]);
  L.History1 = Set4(s[0]->FeedbackHistory[1], s[1]->FeedbackHistory[1], s[2]->FeedbackHistory[1], s[3]->FeedbackHistory[1]);
  L.Released = Less4(Splat4(0.0f), Set4(releasedFlags[0], releasedFlags[1], releasedFlags[2], releasedFlags[3]));
  L.EnvelopeMode[0] = ChooseEnvelopeMode<A, 0>(setup, L);
  L.EnvelopeMode[1] = ChooseEnvelopeMode<A, 1>(setup, L);
  L.EnvelopeMode[2] = ChooseEnvelopeMode<A, 2>(setup, L);
  L.EnvelopeMode[3] = ChooseEnvelopeMode<A, 3>(setup, L);
  L.EnvelopeMode[4] = ChooseEnvelopeMode<A, 4>(setup, L);
  L.EnvelopeMode[5] = ChooseEnvelopeMode<A, 5>(setup, L);

  // The feedback operator of every algorithm is unmodulated, so it can share the serial pass.
  const bool feedbackEarly = HigherModulators(A, F) == 0 && setup.Feedback != 0.0f;
  for (int i = 0; i < n; ++i) {
    StepLaneEnvelopeAndPhase<A, 0>(setup, L, i);
    StepLaneEnvelopeAndPhase<A, 1>(setup, L, i);
    StepLaneEnvelopeAndPhase<A, 2>(setup, L, i);
    StepLaneEnvelopeAndPhase<A, 3>(setup, L, i);
    StepLaneEnvelopeAndPhase<A, 4>(setup, L, i);
    StepLaneEnvelopeAndPhase<A, 5>(setup, L, i);
    if (feedbackEarly) FeedbackSample<A>(setup, sine, L, i);
  }
  RenderLaneOperator<A, 5>(setup, sine, L, n, feedbackEarly);
  RenderLaneOperator<A, 4>(setup, sine, L, n, feedbackEarly);
  RenderLaneOperator<A, 3>(setup, sine, L, n, feedbackEarly);
  RenderLaneOperator<A, 2>(setup, sine, L, n, feedbackEarly);
  RenderLaneOperator<A, 1>(setup, sine, L, n, feedbackEarly);
  RenderLaneOperator<A, 0>(setup, sine, L, n, feedbackEarly);

  constexpr unsigned kCarriers = kFmAlgorithms[A].Carriers;
  for (int i = 0; i < n; ++i) {
    Float4 sum = Splat4(0.0f);
    if constexpr ((kCarriers >> 5) & 1u) sum = Add4(sum, L.Value[5][i]);
    if constexpr ((kCarriers >> 4) & 1u) sum = Add4(sum, L.Value[4][i]);
    if constexpr ((kCarriers >> 3) & 1u) sum = Add4(sum, L.Value[3][i]);
    if constexpr ((kCarriers >> 2) & 1u) sum = Add4(sum, L.Value[2][i]);
    if constexpr ((kCarriers >> 1) & 1u) sum = Add4(sum, L.Value[1][i]);
    if constexpr ((kCarriers >> 0) & 1u) sum = Add4(sum, L.Value[0][i]);
    alignas(16) float lane[kLanes];
    Store4(lane, sum);
    for (int v = 0; v < lanes; ++v) outs[v][i] = lane[v];
  }

  alignas(16) float level[kLanes], stage[kLanes], phase[kLanes];
  for (int j = 0; j < kFmOperatorCount; ++j) {
    Store4(level, L.Level[j]);
    Store4(stage, L.Stage[j]);
    Store4(phase, L.Phase[j]);
    for (int v = 0; v < lanes; ++v) {
      s[v]->EnvelopeLevel[j] = level[v];
      s[v]->EnvelopeStage[j] = static_cast<int32_t>(stage[v]);
      s[v]->OperatorPhase[j] = phase[v];
    }
  }
  alignas(16) float h0[kLanes], h1[kLanes];
  Store4(h0, L.History0);
  Store4(h1, L.History1);
  for (int v = 0; v < lanes; ++v) {
    s[v]->FeedbackHistory[0] = h0[v];
    s[v]->FeedbackHistory[1] = h1[v];
  }
}

using LaneRenderer = void (*)(FmOperators* const*, int, const uint8_t*, const FmSetup&, const float*, float* const*,
                              int);
constexpr LaneRenderer kLaneRenderers[kFmAlgorithmCount] = {
    RenderLanes<0>, RenderLanes<1>, RenderLanes<2>, RenderLanes<3>, RenderLanes<4>,
    RenderLanes<5>, RenderLanes<6>, RenderLanes<7>, RenderLanes<8>, RenderLanes<9>,
};

#endif  // CORVANTHE_LANES4

}  // namespace

float FmRatio(float x, bool harmonic) {
  const float r = 0.5f * std::exp2(5.0f * UnitValue(x));
  if (!harmonic) return r;
  return r < 0.75f ? 0.5f : RoundHalfAway(r);
}

void SetupFmSource(FmSetup& setup, int32_t algorithm, int32_t ratioMode, float velocitySensitivity,
                   bool ownCarrierEnvelope, const float* values, float sampleRate) {
  setup.Algorithm = std::clamp(algorithm, 0, kFmAlgorithmCount - 1);
  setup.Fixed = ratioMode == kFmRatioFixed ? 1 : 0;
  setup.OwnCarrierEnvelope = ownCarrierEnvelope ? 1 : 0;
  const FmAlgorithm& R = kFmAlgorithms[setup.Algorithm];

  float v[kFmValueCount];
  for (int i = 0; i < kFmValueCount; ++i) v[i] = UnitValue(values[i]);

  float carrierRatio, modulatorRatio;
  if (setup.Fixed) {
    carrierRatio = std::pow(10000.0f, v[kFmCarrierValue]);  // 1 Hz .. 10 kHz
    modulatorRatio = std::pow(10000.0f, v[kFmModulatorValue]);
  } else {
    carrierRatio = FmRatio(v[kFmCarrierValue], ratioMode == kFmRatioHarmonic);
    modulatorRatio = FmRatio(v[kFmModulatorValue], ratioMode == kFmRatioHarmonic);
  }
  const float indexScale = 2.0f * v[kFmIndexValue] * v[kFmIndexValue];
  const float detuneCents = 15.0f * v[kFmDetuneValue];
  const float mix = v[kFmMixValue];
  const float harmonics = v[kFmHarmonicsValue];
  setup.Feedback = 0.8f * std::pow(v[kFmFeedbackValue], 1.3f);

  const int carrierCount = std::popcount(static_cast<unsigned>(R.Carriers));
  int carriersSoFar = 0, modulatorsSoFar = 0;
  for (int i = 0; i < kFmOperatorCount; ++i) {
    const bool carrier = ((R.Carriers >> i) & 1) != 0;
    const int groupSize = carrier ? carrierCount : kFmOperatorCount - carrierCount;
    const int before = carrier ? carriersSoFar++ : modulatorsSoFar++;
    // Members of a group spread alternately up and down; the last of an odd group stays in tune.
    float cents = 0.0f;
    if (groupSize >= 2 && !(groupSize % 2 == 1 && before == groupSize - 1))
      cents = before % 2 == 0 ? detuneCents : -detuneCents;
    const float detune = std::exp2(cents / 1200.0f);
    if (carrier) {
      setup.OperatorRatio[i] = R.Ratios[i] * carrierRatio * detune;
      if (carrierCount == 1) {
        setup.OperatorLevel[i] = 1.0f;
      } else {
        setup.OperatorLevel[i] = before == 0 ? std::min(1.0f, 2.0f * (1.0f - mix)) : std::min(1.0f, 2.0f * mix);
      }
      setup.KeyScale[i] = 0.0f;
      setup.VelocitySensitivity[i] = 0.0f;
    } else {
      setup.OperatorRatio[i] = (1.0f + kFmHarmonicOffsets[i] * harmonics) * R.Ratios[i] * modulatorRatio * detune;
      setup.OperatorLevel[i] = indexScale * R.Levels[i];
      setup.KeyScale[i] = 0.5f;
      setup.VelocitySensitivity[i] = velocitySensitivity;
    }
  }

  // Carriers on one frequency add by amplitude, on different frequencies by power.
  double total = 0.0;
  unsigned counted = 0;
  for (int i = 0; i < kFmOperatorCount; ++i) {
    if (!((R.Carriers >> i) & 1) || ((counted >> i) & 1)) continue;
    double groupSum = 0.0;
    for (int k = i; k < kFmOperatorCount; ++k) {
      if (((R.Carriers >> k) & 1) && R.Ratios[k] == R.Ratios[i]) {
        groupSum += setup.OperatorLevel[k];
        counted |= 1u << k;
      }
    }
    total += groupSum * groupSum;
  }
  const double root = std::sqrt(total);
  const float norm = root > 1e-6 ? static_cast<float>(root) : 1.0f;
  for (int i = 0; i < kFmOperatorCount; ++i)
    if ((R.Carriers >> i) & 1) setup.OperatorLevel[i] /= norm;

  const float modEnv = v[kFmModEnvValue];
  const float decayTime = 0.02f * std::pow(500.0f, modEnv);  // 0.02 .. 10 s
  setup.ModAttackStep = 1.0f / (0.001f * sampleRate);
  setup.ModDecayCoefficient = EnvelopeCoefficient(decayTime, sampleRate);
  setup.ModSustain = 0.4f * modEnv;
  setup.CarrierAttackStep = 1.0f / (0.002f * sampleRate);
  setup.CarrierDecayCoefficient = EnvelopeCoefficient(1.5f * decayTime, sampleRate);
  setup.ReleaseCoefficient = EnvelopeCoefficient(0.3f, sampleRate);
}

void SetupFmOperators(FmOperators& s, const FmSetup& setup, float phaseIncrement, float pitch, float velocity,
                      float sampleRate) {
  // Modulators lose 3 dB per octave above note 60.
  const float octavesAbove = pitch > 60.0f ? (pitch - 60.0f) / 12.0f : 0.0f;
  // The key scale is 0 for carriers and one value for all modulators, so its exp2 is taken once
  // per distinct value (2^(-o x 0) is exactly 1).
  float keyScale = 0.0f, keyFactor = 1.0f;
  for (int j = 0; j < kFmOperatorCount; ++j) {
    const float inc = setup.Fixed ? setup.OperatorRatio[j] / sampleRate : setup.OperatorRatio[j] * phaseIncrement;
    if (!(inc <= 0.45f)) {
      // Silent rather than aliasing.
      s.OperatorIncrement[j] = 0.45f;
      s.OperatorAmplitude[j] = 0.0f;
    } else {
      const float sensitivity = setup.VelocitySensitivity[j];
      if (setup.KeyScale[j] != keyScale) {
        keyScale = setup.KeyScale[j];
        keyFactor = std::exp2(-octavesAbove * keyScale);
      }
      s.OperatorIncrement[j] = inc;
      s.OperatorAmplitude[j] = keyFactor * setup.OperatorLevel[j] * (1.0f - sensitivity + velocity * sensitivity);
    }
  }
}

void StartFmNote(FmOperators& s, bool wasIdle, bool fixedRatioMode, int32_t note) {
  if (wasIdle) {
    // Fixed-frequency operators do not share a phase across notes, so start each note elsewhere.
    const double product = static_cast<double>(note) * 0.618034;
    const float phase = fixedRatioMode ? static_cast<float>(product - std::floor(product)) : 0.0f;
    for (int j = 0; j < kFmOperatorCount; ++j) {
      s.OperatorPhase[j] = phase < 1.0f ? phase : 0.0f;
      s.EnvelopeLevel[j] = 0.0f;
    }
    s.FeedbackHistory[0] = s.FeedbackHistory[1] = 0.0f;
  }
  for (int j = 0; j < kFmOperatorCount; ++j) s.EnvelopeStage[j] = 0;
}

float FmOperators::Tick(FmOperators& s, const FmSetup& setup, const float* sine, bool released) {
  switch (setup.Algorithm) {
    case 0: return TickAlgorithm<0>(s, setup, sine, released);
    case 1: return TickAlgorithm<1>(s, setup, sine, released);
    case 2: return TickAlgorithm<2>(s, setup, sine, released);
    case 3: return TickAlgorithm<3>(s, setup, sine, released);
    case 4: return TickAlgorithm<4>(s, setup, sine, released);
    case 5: return TickAlgorithm<5>(s, setup, sine, released);
    case 6: return TickAlgorithm<6>(s, setup, sine, released);
    case 7: return TickAlgorithm<7>(s, setup, sine, released);
    case 8: return TickAlgorithm<8>(s, setup, sine, released);
    default: return TickAlgorithm<9>(s, setup, sine, released);
  }
}

void RenderFmVoices(FmOperators* const* states, const uint8_t* released, int32_t voiceCount, const FmSetup& setup,
                    const float* sine, float* const* outs, int32_t count) {
#if !CORVANTHE_LANES4
  for (int32_t v = 0; v < voiceCount; ++v)
    for (int32_t i = 0; i < count; ++i) outs[v][i] = FmOperators::Tick(*states[v], setup, sine, released[v] != 0);
#else
  const LaneRenderer render = kLaneRenderers[std::clamp(setup.Algorithm, 0, kFmAlgorithmCount - 1)];
  for (int32_t first = 0; first < voiceCount; first += kLanes) {
    const int lanes = std::min<int32_t>(kLanes, voiceCount - first);
    FmOperators* group[kLanes];
    uint8_t groupReleased[kLanes];
    for (int v = 0; v < kLanes; ++v) {
      const int source = first + std::min(v, lanes - 1);  // spare lanes repeat the last voice, unwritten
      group[v] = states[source];
      groupReleased[v] = released[source];
    }
    for (int32_t done = 0; done < count; done += kBlock) {
      const int n = std::min<int32_t>(kBlock, count - done);
      float* groupOut[kLanes];
      for (int v = 0; v < lanes; ++v) groupOut[v] = outs[first + v] + done;
      render(group, lanes, groupReleased, setup, sine, groupOut, n);
    }
  }
#endif
}

void FmOperators::Render(FmOperators& state, const FmSetup& setup, const float* sine, bool released, float* out,
                         int32_t count) {
  FmOperators* states[1] = {&state};
  const uint8_t flags[1] = {static_cast<uint8_t>(released ? 1 : 0)};
  float* outs[1] = {out};
  RenderFmVoices(states, flags, 1, setup, sine, outs, count);
}

}  // namespace corvanthe
