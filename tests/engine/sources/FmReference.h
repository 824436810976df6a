#pragma once
// The FM operators' plain per-sample step, one voice and one sample at a time, exactly as the
// engine computed them before the operators ran in lanes: the oracle that the engine's kernel is
// held to, bit for bit, whatever its width.

#include "engine/dsp/DspTables.h"
#include "engine/sources/FmSource.h"

namespace corvanthe::test {
namespace fm_reference {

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
constexpr unsigned ReferenceHigherModulators(int a, int j) {
  return kFmAlgorithms[a].Modulators[j] & (0x3Fu & ~((2u << j) - 1u));
}

// One operator of algorithm A; the routing is known at compile time, so only the sums it needs remain.
template <int A, int J>
inline void StepOperator(FmOperators& s, const FmSetup& setup, const float* sine, bool released, float* out,
                         float& sum) {
  constexpr const FmAlgorithm& R = kFmAlgorithms[A];
  constexpr bool kCarrier = ((R.Carriers >> J) & 1) != 0;
  constexpr unsigned kModulators = ReferenceHigherModulators(A, J);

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

}  // namespace fm_reference

// One sample of the source's raw output, as FmOperators::Tick gives it.
inline float ReferenceFmTick(FmOperators& s, const FmSetup& setup, const float* sine, bool released) {
  using namespace fm_reference;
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

}  // namespace corvanthe::test
