#pragma once
// The FM operators of one source for one to eight voices at once, one voice per lane, written
// once over the lane type (SourceLanes.h): FmOperators::Tick runs it on one lane for one sample,
// RenderFmVoices on four or eight lanes for a chunk. Each lane does the same arithmetic in the
// same order whatever the width, so every width gives the same bits.
//
// Within a chunk an operator needs only the outputs of higher operators at the same sample, so
// after one pass over the samples for the envelopes, the phases and the feedback operator (the
// only part that needs its own previous samples), every other operator runs over the whole
// chunk without a chain from sample to sample.
//
// Everything here has internal linkage: the file is compiled once for the baseline processor and
// once for AVX2 (FmSourceAvx2.cpp), and the two builds must never be merged by the linker.

#include <cstddef>
#include <cstdint>

#include "engine/sources/FmSource.h"
#include "engine/sources/SourceLanes.h"

namespace corvanthe {

// RenderFmVoices for voices in groups of eight (the last group may be partial), built for AVX2 in
// FmSourceAvx2.cpp; call only where SourceLanesUseAvx2() says so.
void RenderFmVoicesAvx2(FmOperators* const* states, const uint8_t* released, int32_t voiceCount,
                        const FmSetup& setup, const float* sine, float* const* outs, int32_t count);

namespace {

constexpr int kFmChunk = 16;

// FmOperators as 32-bit words: the operators' arrays and the feedback history lead the record, so
// the lanes load and store them as rows of 32 words.
constexpr int kFmPhaseWord = 0, kFmLevelWord = 6, kFmIncrementWord = 12, kFmAmplitudeWord = 18, kFmStageWord = 24,
              kFmHistoryWord = 30, kFmStateWords = 32;
static_assert(offsetof(FmOperators, OperatorPhase) == 4 * kFmPhaseWord);
static_assert(offsetof(FmOperators, EnvelopeLevel) == 4 * kFmLevelWord);
static_assert(offsetof(FmOperators, OperatorIncrement) == 4 * kFmIncrementWord);
static_assert(offsetof(FmOperators, OperatorAmplitude) == 4 * kFmAmplitudeWord);
static_assert(offsetof(FmOperators, EnvelopeStage) == 4 * kFmStageWord);
static_assert(offsetof(FmOperators, FeedbackHistory) == 4 * kFmHistoryWord);
static_assert(sizeof(FmOperators) >= 4 * kFmStateWords);

// The operators that modulate operator j of algorithm a (only higher operators count).
constexpr unsigned FmHigherModulators(int a, int j) {
  return kFmAlgorithms[a].Modulators[j] & (0x3Fu & ~((2u << j) - 1u));
}

template <int A, int J>
constexpr bool kFmIsCarrier = ((kFmAlgorithms[A].Carriers >> J) & 1) != 0;

// Within a chunk an operator's envelope can only leave the attack (the released flags are fixed
// for the chunk), so a chunk whose lanes all start decaying, or all releasing, needs only that
// stage's formula, and one whose lanes all sit where their stage's step leaves them unchanged
// (the decay at its target, the release at 0) needs none: each gives exactly the general step.
enum FmEnvelopeMode : int { kFmEnvelopeAnyStage = 0, kFmEnvelopeDecaying, kFmEnvelopeReleasing, kFmEnvelopeHeld };

template <class L>
struct FmLanes {
  L Level[kFmOperatorCount];
  L Stage[kFmOperatorCount];  // 0, 1, 2 as floats
  L Phase[kFmOperatorCount];
  L Increment[kFmOperatorCount];
  L Amplitude[kFmOperatorCount];
  L History0, History1;
  typename L::Mask Released;
  int EnvelopeMode[kFmOperatorCount];
  // Bit j: operator j's output is exactly +-0 all chunk (amplitude 0, or an envelope held at 0).
  unsigned Silent;
  // Bit j: operator j's output reaches the sum (a carrier, or a modulator of such an operator).
  unsigned Heard;
  L Envelope[kFmOperatorCount][kFmChunk];  // per sample, unless the operator's envelope is held
  L PhaseAt[kFmOperatorCount][kFmChunk];
  L Value[kFmOperatorCount][kFmChunk];
};

template <class L>
inline L FmGather(FmOperators* const* s, float (FmOperators::*field)[kFmOperatorCount], int j) {
  alignas(32) float lanes[L::kWidth];
  for (int v = 0; v < L::kWidth; ++v) lanes[v] = (s[v]->*field)[j];
  return L::Load(lanes);
}

template <int A, int J, class L>
inline int ChooseFmEnvelopeMode(const FmSetup& setup, const FmLanes<L>& S) {
  constexpr bool kCarrier = kFmIsCarrier<A, J>;
  if (kCarrier && !setup.OwnCarrierEnvelope) return kFmEnvelopeHeld;  // a plain carrier: level 1
  const L one = L::Splat(1.0f), two = L::Splat(2.0f);
  const L stage = Select(S.Released, two, S.Stage[J]);
  if (Bits(Equal(stage, one)) == L::kAllBits) {
    const L target = L::Splat(kCarrier ? 0.0f : setup.ModSustain);
    return Bits(Equal(S.Level[J], target)) == L::kAllBits && SameBits(S.Level[J], target) ? kFmEnvelopeHeld
                                                                                          : kFmEnvelopeDecaying;
  }
  if (Bits(Equal(stage, two)) == L::kAllBits) {
    // 0 released stays 0, but the stage still has to become 2 for the lanes just released.
    return SameBits(S.Level[J], L::Splat(0.0f)) && SameBits(S.Stage[J], two) ? kFmEnvelopeHeld : kFmEnvelopeReleasing;
  }
  return kFmEnvelopeAnyStage;
}

template <int A, int J, class L>
inline void StepFmEnvelopeAndPhase(const FmSetup& setup, FmLanes<L>& S, int i) {
  constexpr bool kCarrier = kFmIsCarrier<A, J>;
  const L floor = L::Splat(1e-6f), zero = L::Splat(0.0f);
  switch (S.EnvelopeMode[J]) {
    case kFmEnvelopeHeld:
      break;
    case kFmEnvelopeDecaying: {
      const L target = L::Splat(kCarrier ? 0.0f : setup.ModSustain);
      const L decay = L::Splat(kCarrier ? setup.CarrierDecayCoefficient : setup.ModDecayCoefficient);
      const L next = target + (S.Level[J] - target) * decay;
      S.Level[J] = Select(Less(next, floor), zero, next);
      S.Envelope[J][i] = S.Level[J];
      break;
    }
    case kFmEnvelopeReleasing: {
      const L next = S.Level[J] * L::Splat(setup.ReleaseCoefficient);
      S.Level[J] = Select(Less(next, floor), zero, next);
      S.Stage[J] = L::Splat(2.0f);
      S.Envelope[J][i] = S.Level[J];
      break;
    }
    default: {
      const L target = L::Splat(kCarrier ? 0.0f : setup.ModSustain);
      const L attackStep = L::Splat(kCarrier ? setup.CarrierAttackStep : setup.ModAttackStep);
      const L decay = L::Splat(kCarrier ? setup.CarrierDecayCoefficient : setup.ModDecayCoefficient);
      const L one = L::Splat(1.0f);
      const L stage = Select(S.Released, L::Splat(2.0f), S.Stage[J]);
      const L level = S.Level[J];
      const auto inAttack = Equal(stage, zero);
      const L attack = level + attackStep;
      const auto attackDone = GreaterEqual(attack, one);
      const L decayed = target + (level - target) * decay;
      const L released = level * L::Splat(setup.ReleaseCoefficient);
      L next = Select(inAttack, Select(attackDone, one, attack), Select(Equal(stage, one), decayed, released));
      next = Select(Less(next, floor), zero, next);
      S.Level[J] = next;
      S.Stage[J] = Select(And(inAttack, attackDone), one, stage);
      S.Envelope[J][i] = next;
      break;
    }
  }
  S.PhaseAt[J][i] = S.Phase[J];
  const L advanced = S.Phase[J] + S.Increment[J];
  const L one = L::Splat(1.0f);
  S.Phase[J] = Select(GreaterEqual(advanced, one), advanced - one, advanced);
}

// An operator's phase argument: its phase plus this sample's outputs of its modulators. A
// modulator whose output is exactly zero all chunk (a silent operator, S.Silent) adds nothing: a
// phase argument is never -0, and x + (+-0) is x for every other x.
template <int A, int J, class L>
inline L FmPhaseArgument(const FmLanes<L>& S, int i) {
  constexpr unsigned kModulators = FmHigherModulators(A, J);
  L a = S.PhaseAt[J][i];
  if constexpr ((kModulators >> 1) & 1u) if (!((S.Silent >> 1) & 1u)) a = a + S.Value[1][i];
  if constexpr ((kModulators >> 2) & 1u) if (!((S.Silent >> 2) & 1u)) a = a + S.Value[2][i];
  if constexpr ((kModulators >> 3) & 1u) if (!((S.Silent >> 3) & 1u)) a = a + S.Value[3][i];
  if constexpr ((kModulators >> 4) & 1u) if (!((S.Silent >> 4) & 1u)) a = a + S.Value[4][i];
  if constexpr ((kModulators >> 5) & 1u) if (!((S.Silent >> 5) & 1u)) a = a + S.Value[5][i];
  return a;
}

// The envelope level of operator J at sample i: held envelopes keep their level all chunk.
template <int J, class L>
inline L FmEnvelopeAt(const FmLanes<L>& S, int i) {
  return S.EnvelopeMode[J] == kFmEnvelopeHeld ? S.Level[J] : S.Envelope[J][i];
}

template <int A, class L>
inline void FmFeedbackSample(const FmSetup& setup, const float* sine, FmLanes<L>& S, int i) {
  constexpr int F = kFmAlgorithms[A].FeedbackOperator;
  const L a = FmPhaseArgument<A, F>(S, i) + (S.History0 + S.History1) * L::Splat(setup.Feedback) * L::Splat(0.5f);
  const L y = ReadCycle(sine, a);
  S.History1 = S.History0;
  S.History0 = y;
  S.Value[F][i] = y * S.Amplitude[F] * FmEnvelopeAt<F>(S, i);
}

template <int A, int J, class L>
inline void RenderFmOperator(const FmSetup& setup, const float* sine, FmLanes<L>& S, int n, bool feedbackDone) {
  constexpr bool kFeedback = kFmAlgorithms[A].FeedbackOperator == J;
  if constexpr (!kFeedback) {
    if (!((S.Heard >> J) & 1u)) return;  // its output is never used: skipping it changes nothing
  }
  if constexpr (kFeedback) {
    if (feedbackDone) return;
    if (setup.Feedback != 0.0f) {
      for (int i = 0; i < n; ++i) FmFeedbackSample<A>(setup, sine, S, i);
      return;
    }
  }
  const L amplitude = S.Amplitude[J];
  if (S.EnvelopeMode[J] == kFmEnvelopeHeld) {
    const L level = S.Level[J];
    for (int i = 0; i < n; ++i) {
      const L y = ReadCycle(sine, FmPhaseArgument<A, J>(S, i));
      if constexpr (kFeedback) {
        // Feedback 0 adds exactly nothing, but the history still follows the sine.
        S.History1 = S.History0;
        S.History0 = y;
      }
      S.Value[J][i] = y * amplitude * level;
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    const L y = ReadCycle(sine, FmPhaseArgument<A, J>(S, i));
    if constexpr (kFeedback) {
      S.History1 = S.History0;
      S.History0 = y;
    }
    S.Value[J][i] = y * amplitude * S.Envelope[J][i];
  }
}

// Loads L::kWidth voices (s[0..kWidth), all valid pointers; spare lanes may repeat a voice) and
// chooses the chunk's envelope modes, silent and heard operators.
template <int A, class L>
inline void LoadFmGroup(FmLanes<L>& S, FmOperators* const* s, const uint8_t* releasedFlags, const FmSetup& setup) {
  constexpr int W = L::kWidth;
  if constexpr (W == 1) {
    for (int j = 0; j < kFmOperatorCount; ++j) {
      S.Level[j] = FmGather<L>(s, &FmOperators::EnvelopeLevel, j);
      S.Phase[j] = FmGather<L>(s, &FmOperators::OperatorPhase, j);
      S.Increment[j] = FmGather<L>(s, &FmOperators::OperatorIncrement, j);
      S.Amplitude[j] = FmGather<L>(s, &FmOperators::OperatorAmplitude, j);
      S.Stage[j] = L::Splat(static_cast<float>(s[0]->EnvelopeStage[j]));
    }
    S.History0 = L::Splat(s[0]->FeedbackHistory[0]);
    S.History1 = L::Splat(s[0]->FeedbackHistory[1]);
  } else {
    // The voices' first 32 words (FmStateWords) as columns, by transposes.
    const float* rows[W];
    for (int v = 0; v < W; ++v) rows[v] = reinterpret_cast<const float*>(s[v]);
    L words[kFmStateWords];
    LoadColumns(rows, kFmStateWords, words);
    for (int j = 0; j < kFmOperatorCount; ++j) {
      S.Phase[j] = words[kFmPhaseWord + j];
      S.Level[j] = words[kFmLevelWord + j];
      S.Increment[j] = words[kFmIncrementWord + j];
      S.Amplitude[j] = words[kFmAmplitudeWord + j];
      S.Stage[j] = FromIntBits(words[kFmStageWord + j]);
    }
    S.History0 = words[kFmHistoryWord];
    S.History1 = words[kFmHistoryWord + 1];
  }
  {
    alignas(32) float released[W];
    for (int v = 0; v < W; ++v) released[v] = releasedFlags[v] != 0 ? 1.0f : 0.0f;
    S.Released = Less(L::Splat(0.0f), L::Load(released));
  }
  S.EnvelopeMode[0] = ChooseFmEnvelopeMode<A, 0>(setup, S);
  S.EnvelopeMode[1] = ChooseFmEnvelopeMode<A, 1>(setup, S);
  S.EnvelopeMode[2] = ChooseFmEnvelopeMode<A, 2>(setup, S);
  S.EnvelopeMode[3] = ChooseFmEnvelopeMode<A, 3>(setup, S);
  S.EnvelopeMode[4] = ChooseFmEnvelopeMode<A, 4>(setup, S);
  S.EnvelopeMode[5] = ChooseFmEnvelopeMode<A, 5>(setup, S);
  // A plain carrier's level is 1 whatever it held before.
  for (int j = 0; j < kFmOperatorCount; ++j)
    if (((kFmAlgorithms[A].Carriers >> j) & 1) && !setup.OwnCarrierEnvelope) S.Level[j] = L::Splat(1.0f);

  // Operators whose output is exactly zero all chunk, and those whose output reaches the sum. A
  // silent output adds nothing where it goes (see FmPhaseArgument; the sum starts at +0, and
  // +0 + -0 is +0), so only the feedback operator, whose history lasts, runs when not heard.
  S.Silent = 0;
  for (int j = 0; j < kFmOperatorCount; ++j) {
    const L zero = L::Splat(0.0f);
    const bool mute = Bits(Equal(S.Amplitude[j], zero)) == L::kAllBits;
    const bool shut = S.EnvelopeMode[j] == kFmEnvelopeHeld && Bits(Equal(S.Level[j], zero)) == L::kAllBits;
    if (mute || shut) S.Silent |= 1u << j;
  }
  S.Heard = 0;
  for (int j = 0; j < kFmOperatorCount; ++j) {  // a modulator's index is above its targets'
    if ((S.Silent >> j) & 1u) continue;
    bool heard = ((kFmAlgorithms[A].Carriers >> j) & 1) != 0;
    for (int k = 0; k < j; ++k)
      if (((S.Heard >> k) & 1u) && ((FmHigherModulators(A, k) >> j) & 1u)) heard = true;
    if (heard) S.Heard |= 1u << j;
  }

}

// The operators that need no sample-to-sample chain, the sum, and the state back into the first
// `lanes` voices.
// kAdvance: nothing is heard and no output is written; only what carries over from chunk to chunk
// moves (envelopes, phases and the feedback operator's history), exactly as a heard chunk moves it.
template <int A, class L, bool kAdvance = false>
inline void FinishFmGroup(FmLanes<L>& S, FmOperators* const* s, int lanes, const FmSetup& setup, const float* sine,
                          float* const* outs, int n, bool feedbackEarly) {
  constexpr int W = L::kWidth;
  if constexpr (kAdvance) S.Heard = 0;
  RenderFmOperator<A, 5>(setup, sine, S, n, feedbackEarly);
  RenderFmOperator<A, 4>(setup, sine, S, n, feedbackEarly);
  RenderFmOperator<A, 3>(setup, sine, S, n, feedbackEarly);
  RenderFmOperator<A, 2>(setup, sine, S, n, feedbackEarly);
  RenderFmOperator<A, 1>(setup, sine, S, n, feedbackEarly);
  RenderFmOperator<A, 0>(setup, sine, S, n, feedbackEarly);

  constexpr unsigned kCarriers = kFmAlgorithms[A].Carriers;
  L sums[kFmChunk];
  for (int i = 0; i < (kAdvance ? 0 : n); ++i) {
    L sum = L::Splat(0.0f);
    if constexpr ((kCarriers >> 5) & 1u) if (!((S.Silent >> 5) & 1u)) sum = sum + S.Value[5][i];
    if constexpr ((kCarriers >> 4) & 1u) if (!((S.Silent >> 4) & 1u)) sum = sum + S.Value[4][i];
    if constexpr ((kCarriers >> 3) & 1u) if (!((S.Silent >> 3) & 1u)) sum = sum + S.Value[3][i];
    if constexpr ((kCarriers >> 2) & 1u) if (!((S.Silent >> 2) & 1u)) sum = sum + S.Value[2][i];
    if constexpr ((kCarriers >> 1) & 1u) if (!((S.Silent >> 1) & 1u)) sum = sum + S.Value[1][i];
    if constexpr ((kCarriers >> 0) & 1u) if (!((S.Silent >> 0) & 1u)) sum = sum + S.Value[0][i];
    sums[i] = sum;
  }
  if constexpr (!kAdvance) StoreColumns(outs, lanes, n, sums);

  if constexpr (W > 1) {
    if (lanes == W) {
      // All of a full group's first 32 words go back at once (increments and amplitudes unchanged).
      L words[kFmStateWords];
      for (int j = 0; j < kFmOperatorCount; ++j) {
        words[kFmPhaseWord + j] = S.Phase[j];
        words[kFmLevelWord + j] = S.Level[j];
        words[kFmIncrementWord + j] = S.Increment[j];
        words[kFmAmplitudeWord + j] = S.Amplitude[j];
        words[kFmStageWord + j] = ToIntBits(S.Stage[j]);
      }
      words[kFmHistoryWord] = S.History0;
      words[kFmHistoryWord + 1] = S.History1;
      float* rows[W];
      for (int v = 0; v < W; ++v) rows[v] = reinterpret_cast<float*>(s[v]);
      StoreColumns(rows, W, kFmStateWords, words);
      return;
    }
  }
  alignas(32) float level[W], stage[W], phase[W];
  for (int j = 0; j < kFmOperatorCount; ++j) {
    L::Store(level, S.Level[j]);
    L::Store(stage, S.Stage[j]);
    L::Store(phase, S.Phase[j]);
    for (int v = 0; v < lanes; ++v) {
      s[v]->EnvelopeLevel[j] = level[v];
      s[v]->EnvelopeStage[j] = static_cast<int32_t>(stage[v]);
      s[v]->OperatorPhase[j] = phase[v];
    }
  }
  alignas(32) float h0[W], h1[W];
  L::Store(h0, S.History0);
  L::Store(h1, S.History1);
  for (int v = 0; v < lanes; ++v) {
    s[v]->FeedbackHistory[0] = h0[v];
    s[v]->FeedbackHistory[1] = h1[v];
  }
}

// G groups of L::kWidth voices (s[0..G kWidth), all valid pointers; spare lanes may repeat a voice
// and are not written back) over n (1..kFmChunk) samples; lanes[g] says how many lanes of group g
// are real. With two groups their sample-to-sample chains (the feedback operator's sine read
// waits on the one before) run interleaved, each filling the other's waits.
template <int A, class L, int G, bool kAdvance = false>
void RenderFmLanes(FmOperators* const* s, const int* lanes, const uint8_t* releasedFlags, const FmSetup& setup,
                   const float* sine, float* const* outs, int n) {
  constexpr int W = L::kWidth;
  constexpr int F = kFmAlgorithms[A].FeedbackOperator;
  if (n < 1 || n > kFmChunk) return;
  FmLanes<L> S[G];
  for (int g = 0; g < G; ++g) LoadFmGroup<A>(S[g], s + g * W, releasedFlags + g * W, setup);

  // The feedback operator of every algorithm is unmodulated, so it can share the serial pass.
  const bool feedbackEarly = FmHigherModulators(A, F) == 0 && setup.Feedback != 0.0f;
  for (int i = 0; i < n; ++i) {
    for (int g = 0; g < G; ++g) {
      StepFmEnvelopeAndPhase<A, 0>(setup, S[g], i);
      StepFmEnvelopeAndPhase<A, 1>(setup, S[g], i);
      StepFmEnvelopeAndPhase<A, 2>(setup, S[g], i);
      StepFmEnvelopeAndPhase<A, 3>(setup, S[g], i);
      StepFmEnvelopeAndPhase<A, 4>(setup, S[g], i);
      StepFmEnvelopeAndPhase<A, 5>(setup, S[g], i);
    }
    if (feedbackEarly)
      for (int g = 0; g < G; ++g) FmFeedbackSample<A>(setup, sine, S[g], i);
  }
  for (int g = 0; g < G; ++g)
    FinishFmGroup<A, L, kAdvance>(S[g], s + g * W, lanes[g], setup, sine, kAdvance ? nullptr : outs + g * W, n,
                                  feedbackEarly);
}

using FmLaneRenderer = void (*)(FmOperators* const*, const int*, const uint8_t*, const FmSetup&, const float*,
                                float* const*, int);

template <class L, int G, bool kAdvance = false>
constexpr FmLaneRenderer kFmLaneRenderers[kFmAlgorithmCount] = {
    RenderFmLanes<0, L, G, kAdvance>, RenderFmLanes<1, L, G, kAdvance>, RenderFmLanes<2, L, G, kAdvance>,
    RenderFmLanes<3, L, G, kAdvance>, RenderFmLanes<4, L, G, kAdvance>, RenderFmLanes<5, L, G, kAdvance>,
    RenderFmLanes<6, L, G, kAdvance>, RenderFmLanes<7, L, G, kAdvance>, RenderFmLanes<8, L, G, kAdvance>,
    RenderFmLanes<9, L, G, kAdvance>,
};

// Several voices in groups of L::kWidth, over chunks of up to kFmChunk samples; with G = 2, two
// groups at a time while more than one group's worth is left.
template <class L, int G = 1, bool kAdvance = false>
void RenderFmGroups(FmOperators* const* states, const uint8_t* released, int32_t voiceCount, const FmSetup& setup,
                    const float* sine, float* const* outs, int32_t count) {
  constexpr int W = L::kWidth;
  const int algorithm = setup.Algorithm < 0 ? 0 : (setup.Algorithm >= kFmAlgorithmCount ? kFmAlgorithmCount - 1
                                                                                          : setup.Algorithm);
  for (int32_t first = 0; first < voiceCount;) {
    const int groups = G == 2 && voiceCount - first > W ? 2 : 1;
    const FmLaneRenderer render =
        groups == 2 ? kFmLaneRenderers<L, (G == 2 ? 2 : 1), kAdvance>[algorithm]
                    : kFmLaneRenderers<L, 1, kAdvance>[algorithm];
    FmOperators* group[2 * W];
    uint8_t groupReleased[2 * W];
    int lanes[2];
    for (int g = 0; g < groups; ++g) {
      const int begin = first + g * W;
      lanes[g] = voiceCount - begin < W ? voiceCount - begin : W;
      for (int v = 0; v < W; ++v) {
        const int source = begin + (v < lanes[g] ? v : lanes[g] - 1);  // spare lanes repeat the last voice, unwritten
        group[g * W + v] = states[source];
        groupReleased[g * W + v] = released[source];
      }
    }
    for (int32_t done = 0; done < count; done += kFmChunk) {
      const int n = count - done < kFmChunk ? count - done : kFmChunk;
      float* groupOut[2 * W] = {};
      for (int g = 0; g < groups && !kAdvance; ++g)
        for (int v = 0; v < W; ++v) groupOut[g * W + v] = outs[first + g * W + (v < lanes[g] ? v : lanes[g] - 1)] + done;
      render(group, lanes, groupReleased, setup, sine, groupOut, n);
    }
    first += groups * W;
  }
}

}  // namespace
}  // namespace corvanthe
