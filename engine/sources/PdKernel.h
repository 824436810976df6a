#pragma once
// The phase-distortion source for one to eight voices at once, one voice per lane, written once
// over the lane type (SourceLanes.h): PhaseDistortion::Tick runs it on one lane for one sample,
// RenderPdVoices on four or eight lanes for a chunk. Each lane does the same arithmetic in the
// same order whatever the width, so every width gives the same bits.
//
// Over a chunk the decimators' rings are laid out in time order (the values the kernels can still
// reach, then the chunk's new ones), so each push is one store and each output reads fixed
// offsets; only the values a later output can reach go back into the voices' rings.
//
// Everything here has internal linkage: the file is compiled once for the baseline processor and
// once for AVX2 (PhaseDistortionAvx2.cpp), and the two builds must never be merged by the linker.

#include <cmath>
#include <cstdint>

#include "engine/dsp/DspTables.h"
#include "engine/sources/PdShapeStatistics.h"
#include "engine/sources/PhaseDistortion.h"
#include "engine/sources/SourceLanes.h"

namespace corvanthe {

// RenderPdVoices for voices in groups of eight (the last group may be partial), built for AVX2 in
// PhaseDistortionAvx2.cpp; call only where SourceLanesUseAvx2() says so.
void RenderPdVoicesAvx2(PhaseDistortion* const* states, float* const* phases, const float* dps,
                        const uint8_t* gates, const float* velocities, int32_t voiceCount, const PdSetup& setup,
                        const DspTables& tables, float* const* outs, int32_t count);

// The same in groups of sixteen, built for AVX-512 in PhaseDistortionAvx512.cpp; call only where
// SourceLanesUseAvx512() says so.
void RenderPdVoicesAvx512(PhaseDistortion* const* states, float* const* phases, const float* dps,
                          const uint8_t* gates, const float* velocities, int32_t voiceCount, const PdSetup& setup,
                          const DspTables& tables, float* const* outs, int32_t count);

namespace {

constexpr int kPdChunk = 16;
// How many of a ring's newest values a later output can read: the 11-tap kernel reads 11 values
// after two pushes, the 31-tap kernel 31.
constexpr int kPdFirstKept = 9;
constexpr int kPdSecondKept = 29;

template <class L>
struct PdShapeLanes {
  L Amount, Resonance, Split, Knee, KneeGain, KneeGain2, PulseWidth, PulseGain, SawPulseWidth, SawPulseGain,
      DoubleFreq, ResFreq, ResBlend, SplitGain, SplitGain2, Mean, Gain;
};

// Derives the fields after Split from Amount, Resonance and Split: those the shape reads, or
// (Shape -1) all of them.
template <int Shape, class L>
inline void DerivePdFields(PdShapeLanes<L>& p) {
  constexpr bool kAll = Shape < 0;
  const L one = L::Splat(1.0f), half = L::Splat(0.5f);
  const L r = p.Amount;
  if constexpr (kAll || Shape == kPdSaw || Shape == kPdSquare || Shape == kPdSawPulse) {
    p.Knee = Max(L::Splat(1e-4f), (one - r) * half);
    p.KneeGain = half / p.Knee;
    p.KneeGain2 = half / (one - p.Knee);
  }
  if constexpr (kAll || Shape == kPdPulse) {
    p.PulseWidth = one - L::Splat(0.8f) * r;
    p.PulseGain = one / p.PulseWidth;
  }
  if constexpr (kAll || Shape == kPdDoubleSine) p.DoubleFreq = r + one;
  if constexpr (kAll || Shape == kPdSawPulse) {
    p.SawPulseWidth = one - half * r;
    p.SawPulseGain = one / p.SawPulseWidth;
  }
  p.SplitGain = half / p.Split;
  p.SplitGain2 = half / (one - p.Split);
  if constexpr (kAll || Shape >= kPdReso1) {
    p.ResFreq = (p.Resonance - one) * r + one;
    p.ResBlend = Min(one, L::Splat(3.0f) * r);
  }
}

// Limits the shape's parameters for the phase step dp and derives the fields the shape reads (or,
// kAllFields, every field).
template <int Shape, class L, bool kAllFields = false>
inline void SetupPdShapeLanes(PdShapeLanes<L>& p, L amount, L resonance, L skew, L dp) {
  const L zero = L::Splat(0.0f), one = L::Splat(1.0f), half = L::Splat(0.5f);
  const L e = Clamp(amount, zero, one);
  // Out-of-range skew would put the split outside the cycle and divide by zero.
  const L f = L::Splat(0.4f) * Clamp(skew, L::Splat(-1.0f), one);
  const L g = e * f + half;
  const L h = dp / (L::Splat(2.0f) * Min(g, one - g));  // phase step in the shorter half
  const L l = Max(L::Splat(0.01f), L::Splat(2.5f) * h);
  if constexpr (Shape == kPdSaw || Shape == kPdSquare || Shape == kPdPulse || Shape == kPdSawPulse) {
    L limit;
    if constexpr (Shape == kPdSaw || Shape == kPdSquare) {
      limit = one - L::Splat(2.0f) * l;
    } else if constexpr (Shape == kPdPulse) {
      limit = (one - L::Splat(2.0f) * l) / L::Splat(0.8f);
    } else {
      limit = one - (Sqrt(L::Splat(16.0f) * l + one) - one) * half;
    }
    p.Amount = Select(Less(limit, e), Max(limit, zero), e);
  } else {
    p.Amount = e;
  }
  if constexpr (kAllFields || Shape >= kPdReso1)
    p.Resonance = Min(Max(one, resonance), Max(one, L::Splat(0.25f) / h));
  p.Split = p.Amount * f + half;
  DerivePdFields<kAllFields ? -1 : Shape>(p);
}

// The whole part of each lane (truncated, as a float-to-int conversion does), limited to lo..hi,
// into index[], and back as floats.
template <class L>
inline L PdStepIndex(L v, int32_t lo, int32_t hi, int32_t* index) {
  alignas(32) float lanes[L::kWidth];
  L::Store(lanes, v);
  for (int k = 0; k < L::kWidth; ++k) {
    const int32_t raw = static_cast<int32_t>(lanes[k]);
    index[k] = raw < lo ? lo : (raw > hi ? hi : raw);
    lanes[k] = static_cast<float>(index[k]);
  }
  return L::Load(lanes);
}

// Zero-mean offset and gain that give the shape the RMS of a sine, from the shared statistics.
template <int Shape, class L>
inline void NormalisePdShapeLanes(PdShapeLanes<L>& p) {
  constexpr int W = L::kWidth;
  const PdShapeStatistics& statistics = GetPdShapeStatistics();
  const L a = L::Splat(64.0f) * p.Amount;
  int32_t j[W];
  const L t = a - PdStepIndex(a, 0, 63, j);
  L v[4];  // first mean, second mean, first mean square, second mean square
  // Each statistic of each lane's record, gathered by the record's offset in its table.
  if constexpr (Shape < kPdReso1) {
    const float* table = &statistics.Plain[Shape][0][0];
    alignas(32) int32_t low[W], high[W];
    for (int lane = 0; lane < W; ++lane) {
      low[lane] = 4 * j[lane];
      high[lane] = 4 * (j[lane] + 1);
    }
    for (int k = 0; k < 4; ++k) {
      const L s0 = L::Gather(table + k, low), s1 = L::Gather(table + k, high);
      v[k] = s0 + (s1 - s0) * t;
    }
  } else {
    const L q = L::Splat(2.0f) * (p.Resonance - L::Splat(1.0f));
    int32_t l[W];
    const L u = q - PdStepIndex(q, 0, 29, l);
    const float* table = &statistics.Resonant[Shape - kPdReso1][0][0][0];
    alignas(32) int32_t at00[W], at10[W], at01[W], at11[W];
    for (int lane = 0; lane < W; ++lane) {
      at00[lane] = 4 * (kPdResonanceSteps * j[lane] + l[lane]);
      at10[lane] = 4 * (kPdResonanceSteps * (j[lane] + 1) + l[lane]);
      at01[lane] = at00[lane] + 4;
      at11[lane] = at10[lane] + 4;
    }
    for (int k = 0; k < 4; ++k) {
      const L c00 = L::Gather(table + k, at00), c10 = L::Gather(table + k, at10);
      const L c01 = L::Gather(table + k, at01), c11 = L::Gather(table + k, at11);
      const L lowRes = c00 + (c10 - c00) * t;
      const L highRes = c01 + (c11 - c01) * t;
      v[k] = lowRes + (highRes - lowRes) * u;
    }
  }
  const L s = p.Split, rest = L::Splat(1.0f) - p.Split;
  p.Mean = rest * v[kSecondMean] + s * v[kFirstMean];
  const L variance = Max(L::Splat(0.01f), rest * v[kSecondMeanSquare] + s * v[kFirstMeanSquare] - p.Mean * p.Mean);
  p.Gain = L::Splat(0.70710677f) / Sqrt(variance);
}

// The sine table read a quarter cycle on, so that PdCosine(t) = cos 2 pi t.
template <class L>
inline L PdCosine(const float* sine, L t) {
  return ReadCycle(sine, t + L::Splat(0.25f));
}

template <class L>
inline L PdSawWarp(L x, const PdShapeLanes<L>& p) {
  return Select(Less(x, p.Knee), x * p.KneeGain, L::Splat(0.5f) + (x - p.Knee) * p.KneeGain2);
}

// The shape's value at warped phase x.
template <int Shape, class L>
inline L EvaluatePdShapeLanes(const float* sine, L x, const PdShapeLanes<L>& p) {
  const L one = L::Splat(1.0f), half = L::Splat(0.5f);
  if constexpr (Shape == kPdSaw) {
    return PdCosine(sine, PdSawWarp(x, p));
  } else if constexpr (Shape == kPdSquare) {
    const L rising = half + (x - half) * p.KneeGain;
    const L w = Select(Less(x, p.Knee), x * p.KneeGain,
                       Select(Less(x, half), half, Select(Less(x, p.Knee + half), rising, one)));
    return PdCosine(sine, w);
  } else if constexpr (Shape == kPdPulse) {
    return Select(Less(x, p.PulseWidth), PdCosine(sine, x * p.PulseGain), one);
  } else if constexpr (Shape == kPdDoubleSine) {
    return PdCosine(sine, p.DoubleFreq * Min(x, one - x));
  } else if constexpr (Shape == kPdSawPulse) {
    return Select(GreaterEqual(x, p.SawPulseWidth), one, PdCosine(sine, PdSawWarp(x * p.SawPulseGain, p)));
  } else {
    L window;
    if constexpr (Shape == kPdReso1) {
      window = one - x;
    } else if constexpr (Shape == kPdReso2) {
      window = one - Abs(L::Splat(2.0f) * x - one);
    } else {
      window = Select(Less(x, half), one, L::Splat(2.0f) * (one - x));
    }
    const L c = PdCosine(sine, x);
    const L r = one - (one - PdCosine(sine, x * p.ResFreq)) * window;
    return c + (r - c) * p.ResBlend;
  }
}

// One sub-sample of one shape at sub-phases e, warped by the skew and normalised.
template <int Shape, class L>
inline L PdSubSample(const float* sine, L e, const PdShapeLanes<L>& p) {
  const L x = Select(Less(e, p.Split), e * p.SplitGain, L::Splat(0.5f) + (e - p.Split) * p.SplitGain2);
  return (EvaluatePdShapeLanes<Shape>(sine, x, p) - p.Mean) * p.Gain;
}

template <class L>
struct PdShapeKernel {
  void (*Setup)(PdShapeLanes<L>&, L, L, L, L);
  void (*Normalise)(PdShapeLanes<L>&);
  L (*SubSample)(const float*, L, const PdShapeLanes<L>&);
};

template <int Shape, class L>
constexpr PdShapeKernel<L> PdKernelFor() {
  return {SetupPdShapeLanes<Shape, L>, NormalisePdShapeLanes<Shape, L>, PdSubSample<Shape, L>};
}

template <class L>
constexpr PdShapeKernel<L> kPdShapeKernels[8] = {PdKernelFor<0, L>(), PdKernelFor<1, L>(), PdKernelFor<2, L>(),
                                                 PdKernelFor<3, L>(), PdKernelFor<4, L>(), PdKernelFor<5, L>(),
                                                 PdKernelFor<6, L>(), PdKernelFor<7, L>()};

template <class L>
struct PdLanes {
  L EnvLevel, EnvStage, AmountSmoothed, ResonanceSmoothed, SkewSmoothed, LastSubPhase;
  typename L::Mask SecondActive, Gate;
  L Phase, Dp, VelocityFactor;
  // The rings in time order: the kept values, then four (first) and two (second) per sample.
  L First[kPdFirstKept + 4 * kPdChunk];
  L Second[kPdSecondKept + 2 * kPdChunk];
};

template <class L>
inline L PdGather(PhaseDistortion* const* s, float PhaseDistortion::*field) {
  alignas(32) float lanes[L::kWidth];
  for (int v = 0; v < L::kWidth; ++v) lanes[v] = s[v]->*field;
  return L::Load(lanes);
}

// The 11-tap half-band kernel at the newest value r0 = at[0] (r[k] = at[-k]).
template <class L>
inline L PdFirstStage(const float* h, const L* at) {
  L out = L::Splat(h[5]) * at[-5];
  out = out + L::Splat(h[6]) * (at[-6] + at[-4]);
  out = out + L::Splat(h[8]) * (at[-8] + at[-2]);
  return out + L::Splat(h[10]) * (at[-10] + at[0]);
}

// The 31-tap half-band kernel at the newest value (r[k] = at[-k]).
template <class L>
inline L PdSecondStage(const float* h, const L* at) {
  L out = L::Splat(h[15]) * at[-15];
  for (int m = 0; m < 8; ++m) out = out + L::Splat(h[16 + 2 * m]) * (at[-16 - 2 * m] + at[-14 + 2 * m]);
  return out;
}

// L::kWidth voices (s[0..kWidth), all valid pointers; spare lanes may repeat a voice and are not
// written back) over `count` samples (any length; the rings are re-laid every kPdChunk samples).
// The first shape is a template argument so that its set-up and evaluation inline into the loop;
// the optional second shape is reached through its kernel.
template <int ShapeA, class L>
void RenderPdChunk(PdLanes<L>& S, const PdSetup& setup, const DspTables& tables, float* const* outs, int lanes,
                   int32_t n) {
  constexpr int W = L::kWidth;
  const bool hasSecond = setup.Shape2 >= 0;
  const PdShapeKernel<L>& kernelB = kPdShapeKernels<L>[hasSecond ? (setup.Shape2 < 7 ? setup.Shape2 : 7) : 0];
  const float* sine = tables.Sine;
  const L zero = L::Splat(0.0f), one = L::Splat(1.0f);
  const L attackStep = L::Splat(setup.AttackStep), sustain = L::Splat(setup.Sustain);
  const L decay = L::Splat(setup.DecayCoefficient), releaseCoefficient = L::Splat(setup.ReleaseCoefficient);
  const L smoothing = L::Splat(setup.Smoothing);
  const L amountTarget = L::Splat(setup.Amount), resonanceTarget = L::Splat(setup.Resonance);
  const L skewTarget = L::Splat(setup.Skew), envAmount = L::Splat(setup.EnvAmount);
  const L limitStep = L::Splat(setup.LimitStep);

  PdShapeLanes<L> a{}, b{};
  L chunkOut[kPdChunk];
  bool shapesSet = false;
  bool settled = false;  // envelope and smoothers at a point their steps leave unchanged
  L amount = zero, resonance = zero;
  L shapeAmount = zero, shapeResonance = zero, shapeSkew = zero;  // a and b's inputs
  for (int32_t i = 0; i < n; ++i) {
    if (!settled) {
      // DCW envelope.
      const L stage = Select(S.Gate, S.EnvStage, L::Splat(2.0f));
      const L level = S.EnvLevel;
      const auto inAttack = Equal(stage, zero);
      const L attack = level + attackStep;
      const auto attackDone = GreaterEqual(attack, one);
      const L decayed = sustain + (level - sustain) * decay;
      L released = level * releaseCoefficient;
      // A long release would otherwise crawl through denormals where the processor does not flush them.
      released = Select(Less(released, L::Splat(1e-30f)), zero, released);
      const L nextLevel = Select(inAttack, Select(attackDone, one, attack), Select(Equal(stage, one), decayed, released));
      const L nextStage = Select(And(inAttack, attackDone), one, stage);
      const L nextAmount = S.AmountSmoothed + (amountTarget - S.AmountSmoothed) * smoothing;
      const L nextResonance = S.ResonanceSmoothed + (resonanceTarget - S.ResonanceSmoothed) * smoothing;
      const L nextSkew = S.SkewSmoothed + (skewTarget - S.SkewSmoothed) * smoothing;
      // Each step is a function of its own state and the set-up alone: a step that leaves every
      // state as it was leaves it so for the rest of the chunk.
      settled = i > 0 && SameBits(nextLevel, S.EnvLevel) && SameBits(nextStage, S.EnvStage) &&
                SameBits(nextAmount, S.AmountSmoothed) && SameBits(nextResonance, S.ResonanceSmoothed) &&
                SameBits(nextSkew, S.SkewSmoothed);
      S.EnvLevel = nextLevel;
      S.EnvStage = nextStage;
      S.AmountSmoothed = nextAmount;
      S.ResonanceSmoothed = nextResonance;
      S.SkewSmoothed = nextSkew;

      if (!settled) {
        amount = S.VelocityFactor * (S.EnvLevel * envAmount + S.AmountSmoothed);
        resonance = S.ResonanceSmoothed;
        if (setup.ResEnv != 0.0f) {
          alignas(32) float env[W], factor[W];
          L::Store(env, S.EnvLevel);
          const float depth = 4.0f * setup.ResEnv;
          for (int v = 0; v < W; ++v) factor[v] = std::exp2(depth * env[v]);
          resonance = resonance * L::Load(factor);
        }
        resonance = Clamp(resonance, one, L::Splat(16.0f));

        // The shapes depend on nothing but these three and the increment, so once the envelope
        // and the smoothing have settled they are taken over from the previous sample.
        if (!shapesSet || !SameBits(amount, shapeAmount) || !SameBits(resonance, shapeResonance) ||
            !SameBits(S.SkewSmoothed, shapeSkew)) {
          shapesSet = true;
          shapeAmount = amount;
          shapeResonance = resonance;
          shapeSkew = S.SkewSmoothed;
          SetupPdShapeLanes<ShapeA>(a, amount, resonance, S.SkewSmoothed, S.Dp * limitStep);
          NormalisePdShapeLanes<ShapeA>(a);
          if (hasSecond) {
            kernelB.Setup(b, amount, resonance, S.SkewSmoothed, S.Dp * limitStep);
            kernelB.Normalise(b);
          }
        }
      }
    }

    // Sub-phases lead the oscillator phase to make up for the decimators' delay.
    L s0 = L::Splat(8.0f) * S.Dp + S.Phase + L::Splat(0.75f);
    s0 = s0 - Floor(s0);
    s0 = Select(Less(s0, one), s0, zero);  // rounding up to 1, or a non-finite phase
    const L quarter = S.Dp * L::Splat(0.25f);
    L* first = S.First + kPdFirstKept + 4 * i;
    for (int k = 0; k < 4; ++k) {
      L e = s0 + L::Splat(static_cast<float>(k)) * quarter;
      e = Select(GreaterEqual(e, one), e - one, e);
      S.SecondActive = Xor(S.SecondActive, Less(e, S.LastSubPhase));
      S.LastSubPhase = e;
      const int useB = hasSecond ? Bits(S.SecondActive) : 0;
      if (useB == 0) {
        first[k] = PdSubSample<ShapeA>(sine, e, a);
      } else if (useB == L::kAllBits) {
        first[k] = kernelB.SubSample(sine, e, b);
      } else {
        first[k] = Select(S.SecondActive, kernelB.SubSample(sine, e, b), PdSubSample<ShapeA>(sine, e, a));
      }
    }
    L* second = S.Second + kPdSecondKept + 2 * i;
    second[0] = PdFirstStage(tables.Halfband11, first + 1);
    second[1] = PdFirstStage(tables.Halfband11, first + 3);
    const L out = PdSecondStage(tables.Halfband31, second + 1);

    chunkOut[i] = out;
    const L advanced = S.Phase + S.Dp;
    S.Phase = Select(GreaterEqual(advanced, one), advanced - one, advanced);
  }

  StoreColumns(outs, lanes, n, chunkOut);

  // The newest kept values move to the rings' starts for the next chunk.
  for (int k = 0; k < kPdFirstKept; ++k) S.First[k] = S.First[4 * n + k];
  for (int k = 0; k < kPdSecondKept; ++k) S.Second[k] = S.Second[2 * n + k];
}

template <int ShapeA, class L>
void RenderPdLanes(PhaseDistortion* const* s, int lanes, float* const* phases, const float* dps, const uint8_t* gates,
                   const float* velocities, const PdSetup& setup, const DspTables& tables, float* const* outs,
                   int32_t count) {
  constexpr int W = L::kWidth;
  PdLanes<L> S;
  S.EnvLevel = PdGather<L>(s, &PhaseDistortion::EnvLevel);
  S.AmountSmoothed = PdGather<L>(s, &PhaseDistortion::AmountSmoothed);
  S.ResonanceSmoothed = PdGather<L>(s, &PhaseDistortion::ResonanceSmoothed);
  S.SkewSmoothed = PdGather<L>(s, &PhaseDistortion::SkewSmoothed);
  S.LastSubPhase = PdGather<L>(s, &PhaseDistortion::LastSubPhase);
  {
    alignas(32) float stage[W], active[W], phase[W], dp[W], gate[W], velocityFactor[W];
    const float sensitivity = setup.VelocitySensitivity;
    for (int v = 0; v < W; ++v) {
      stage[v] = static_cast<float>(s[v]->EnvStage);
      active[v] = s[v]->SecondShapeActive != 0 ? 1.0f : 0.0f;
      phase[v] = *phases[v];
      dp[v] = dps[v];
      gate[v] = gates[v] != 0 ? 1.0f : 0.0f;
      velocityFactor[v] = sensitivity * velocities[v] + 1.0f - sensitivity;
    }
    S.EnvStage = L::Load(stage);
    S.SecondActive = Less(L::Splat(0.0f), L::Load(active));
    S.Phase = L::Load(phase);
    S.Dp = L::Load(dp);
    S.Gate = Less(L::Splat(0.0f), L::Load(gate));
    S.VelocityFactor = L::Load(velocityFactor);
  }
  // The kept values in time order: the newest (ring index WriteIndex) last.
  {
    const float* rows[W];
    L newestFirst[kPdSecondKept];
    for (int v = 0; v < W; ++v) rows[v] = s[v]->FirstStage.History + s[v]->FirstStage.WriteIndex;
    LoadColumns(rows, kPdFirstKept, newestFirst);
    for (int k = 0; k < kPdFirstKept; ++k) S.First[kPdFirstKept - 1 - k] = newestFirst[k];
    for (int v = 0; v < W; ++v) rows[v] = s[v]->SecondHistory + s[v]->SecondWriteIndex;
    LoadColumns(rows, kPdSecondKept, newestFirst);
    for (int k = 0; k < kPdSecondKept; ++k) S.Second[kPdSecondKept - 1 - k] = newestFirst[k];
  }

  float* chunkOuts[W];
  for (int v = 0; v < W; ++v) chunkOuts[v] = outs[v];
  for (int32_t done = 0; done < count; done += kPdChunk) {
    const int32_t n = count - done < kPdChunk ? count - done : kPdChunk;
    for (int v = 0; v < lanes; ++v) chunkOuts[v] = outs[v] + done;
    RenderPdChunk<ShapeA>(S, setup, tables, chunkOuts, lanes, n);
  }

  alignas(32) float envLevel[W], envStage[W], amountS[W], resonanceS[W], skewS[W], last[W], active[W], phase[W];
  L::Store(envLevel, S.EnvLevel);
  L::Store(envStage, S.EnvStage);
  L::Store(amountS, S.AmountSmoothed);
  L::Store(resonanceS, S.ResonanceSmoothed);
  L::Store(skewS, S.SkewSmoothed);
  L::Store(last, S.LastSubPhase);
  L::Store(active, OneWhere(S.SecondActive));
  L::Store(phase, S.Phase);
  // The rings go back with the newest value at index 0 (each stored twice); the older entries
  // are never read again.
  {
    float* rows[W];
    L newestFirst[kPdSecondKept];
    for (int k = 0; k < kPdFirstKept; ++k) newestFirst[k] = S.First[kPdFirstKept - 1 - k];
    for (int v = 0; v < W; ++v) rows[v] = s[v]->FirstStage.History;
    StoreColumns(rows, lanes, kPdFirstKept, newestFirst);
    for (int v = 0; v < W; ++v) rows[v] = s[v]->FirstStage.History + 16;
    StoreColumns(rows, lanes, kPdFirstKept, newestFirst);
    for (int k = 0; k < kPdSecondKept; ++k) newestFirst[k] = S.Second[kPdSecondKept - 1 - k];
    for (int v = 0; v < W; ++v) rows[v] = s[v]->SecondHistory;
    StoreColumns(rows, lanes, kPdSecondKept, newestFirst);
    for (int v = 0; v < W; ++v) rows[v] = s[v]->SecondHistory + 32;
    StoreColumns(rows, lanes, kPdSecondKept, newestFirst);
  }
  for (int v = 0; v < lanes; ++v) {
    PhaseDistortion& d = *s[v];
    d.EnvLevel = envLevel[v];
    d.EnvStage = static_cast<int32_t>(envStage[v]);
    d.AmountSmoothed = amountS[v];
    d.ResonanceSmoothed = resonanceS[v];
    d.SkewSmoothed = skewS[v];
    d.LastSubPhase = last[v];
    d.SecondShapeActive = active[v] != 0.0f ? 1 : 0;
    d.FirstStage.WriteIndex = 0;
    d.SecondWriteIndex = 0;
    *phases[v] = phase[v];
  }
}

using PdLaneRenderer = void (*)(PhaseDistortion* const*, int, float* const*, const float*, const uint8_t*,
                                const float*, const PdSetup&, const DspTables&, float* const*, int32_t);

template <class L>
constexpr PdLaneRenderer kPdLaneRenderers[8] = {RenderPdLanes<0, L>, RenderPdLanes<1, L>, RenderPdLanes<2, L>,
                                                RenderPdLanes<3, L>, RenderPdLanes<4, L>, RenderPdLanes<5, L>,
                                                RenderPdLanes<6, L>, RenderPdLanes<7, L>};

// Several voices in groups of L::kWidth.
template <class L>
void RenderPdGroups(PhaseDistortion* const* states, float* const* phases, const float* dps, const uint8_t* gates,
                    const float* velocities, int32_t voiceCount, const PdSetup& setup, const DspTables& tables,
                    float* const* outs, int32_t count) {
  constexpr int W = L::kWidth;
  const PdLaneRenderer render = kPdLaneRenderers<L>[setup.Shape < 0 ? 0 : (setup.Shape > 7 ? 7 : setup.Shape)];
  for (int32_t first = 0; first < voiceCount; first += W) {
    const int lanes = voiceCount - first < W ? voiceCount - first : W;
    PhaseDistortion* group[W];
    float* groupPhases[W];
    float groupDps[W], groupVelocities[W];
    uint8_t groupGates[W];
    float* groupOuts[W];
    for (int v = 0; v < W; ++v) {
      const int source = first + (v < lanes ? v : lanes - 1);  // spare lanes repeat the last voice, unwritten
      group[v] = states[source];
      groupPhases[v] = phases[source];
      groupDps[v] = dps[source];
      groupVelocities[v] = velocities[source];
      groupGates[v] = gates[source];
      groupOuts[v] = outs[source];
    }
    render(group, lanes, groupPhases, groupDps, groupGates, groupVelocities, setup, tables, groupOuts, count);
  }
}

}  // namespace
}  // namespace corvanthe
