#pragma once
// The phase-distortion source's plain per-sample step, one voice and one sample at a time, exactly
// as the engine computed it before the source ran in lanes: the oracle that the engine's kernel is
// held to, bit for bit, whatever its width.

#include <algorithm>
#include <cmath>

#include "engine/dsp/DspTables.h"
#include "engine/sources/PdShapeStatistics.h"
#include "engine/sources/PhaseDistortion.h"

namespace corvanthe::test {
namespace pd_reference {

// 4x -> 2x: the decimator's own step, which the lane kernels replaced in the engine.
inline float ReferenceFirstStage(HalfbandDecimator& state, const DspTables& tables, float first, float second) {
  return HalfbandDecimator::Process(state, tables, first, second);
}

// The sine table read a quarter cycle on, so that Cosine(t) = cos 2 pi t.
inline float Cosine(const float* sine, float t) { return ReadCycle(sine, t + 0.25f); }

inline float SawWarp(float x, const PdShape& p) {
  return x < p.Knee ? x * p.KneeGain : 0.5f + (x - p.Knee) * p.KneeGain2;
}

// Pushes two 2x samples into the second ring and applies the 31-tap kernel at its centre.
inline float SecondStage(PhaseDistortion& s, const DspTables& tables, float first, float second) {
  s.SecondWriteIndex = (s.SecondWriteIndex - 1) & 31;
  s.SecondHistory[s.SecondWriteIndex] = first;
  s.SecondHistory[s.SecondWriteIndex + 32] = first;
  s.SecondWriteIndex = (s.SecondWriteIndex - 1) & 31;
  s.SecondHistory[s.SecondWriteIndex] = second;
  s.SecondHistory[s.SecondWriteIndex + 32] = second;
  const float* r = s.SecondHistory + s.SecondWriteIndex;
  const float* h = tables.Halfband31;
  float out = h[15] * r[15];
  for (int m = 0; m < 8; ++m) out += h[16 + 2 * m] * (r[16 + 2 * m] + r[14 - 2 * m]);
  return out;
}

// Derives the fields of p from Amount, Resonance and Split: all of them, or (kAll false) only those
// that the given shape reads, which keeps divisions out of the per-sample path.
template <bool kAll>
inline void PrecomputeFields(PdShape& p, int32_t shape) {
  const float r = p.Amount;
  if (kAll || shape == kPdSaw || shape == kPdSquare || shape == kPdSawPulse) {
    p.Knee = std::max(1e-4f, (1.0f - r) * 0.5f);
    p.KneeGain = 0.5f / p.Knee;
    p.KneeGain2 = 0.5f / (1.0f - p.Knee);
  }
  if (kAll || shape == kPdPulse) {
    p.PulseWidth = 1.0f - 0.8f * r;
    p.PulseGain = 1.0f / p.PulseWidth;
  }
  if (kAll || shape == kPdDoubleSine) p.DoubleFreq = r + 1.0f;
  if (kAll || shape == kPdSawPulse) {
    p.SawPulseWidth = 1.0f - 0.5f * r;
    p.SawPulseGain = 1.0f / p.SawPulseWidth;
  }
  p.SplitGain = 0.5f / p.Split;
  p.SplitGain2 = 0.5f / (1.0f - p.Split);
  if (kAll || shape >= kPdReso1) {
    p.ResFreq = (p.Resonance - 1.0f) * r + 1.0f;
    p.ResBlend = std::min(1.0f, 3.0f * r);
  }
}

inline float EvaluateShape(const float* sine, int32_t shape, float x, const PdShape& p) {
  switch (shape) {
    case kPdSaw:
      return Cosine(sine, SawWarp(x, p));
    case kPdSquare: {
      float w;
      if (x < p.Knee) {
        w = x * p.KneeGain;
      } else if (x < 0.5f) {
        w = 0.5f;
      } else if (x < p.Knee + 0.5f) {
        w = 0.5f + (x - 0.5f) * p.KneeGain;
      } else {
        w = 1.0f;
      }
      return Cosine(sine, w);
    }
    case kPdPulse:
      return x < p.PulseWidth ? Cosine(sine, x * p.PulseGain) : 1.0f;
    case kPdDoubleSine:
      return Cosine(sine, p.DoubleFreq * std::min(x, 1.0f - x));
    case kPdSawPulse:
      return x >= p.SawPulseWidth ? 1.0f : Cosine(sine, SawWarp(x * p.SawPulseGain, p));
    default: {
      float window;
      if (shape == kPdReso1) {
        window = 1.0f - x;
      } else if (shape == kPdReso2) {
        window = 1.0f - std::fabs(2.0f * x - 1.0f);
      } else {
        window = x < 0.5f ? 1.0f : 2.0f * (1.0f - x);
      }
      const float c = Cosine(sine, x);
      const float r = 1.0f - (1.0f - Cosine(sine, x * p.ResFreq)) * window;
      return c + (r - c) * p.ResBlend;
    }
  }
}

template <bool kAll>
inline void SetupShape(PdShape& p, int32_t shape, float amount, float resonance, float skew, float dp) {
  const float e = std::clamp(amount, 0.0f, 1.0f);
  // Out-of-range skew would put the split outside the cycle and divide by zero.
  const float f = 0.4f * std::clamp(skew, -1.0f, 1.0f);
  const float g = e * f + 0.5f;
  const float h = dp / (2.0f * std::min(g, 1.0f - g));  // phase step in the shorter half
  const float l = std::max(0.01f, 2.5f * h);
  float limit;
  switch (shape) {
    case kPdSaw:
    case kPdSquare:
      limit = 1.0f - 2.0f * l;
      break;
    case kPdPulse:
      limit = (1.0f - 2.0f * l) / 0.8f;
      break;
    case kPdSawPulse:
      limit = 1.0f - (std::sqrt(16.0f * l + 1.0f) - 1.0f) * 0.5f;
      break;
    default:
      limit = 1.0f;
      break;
  }
  p.Amount = limit < e ? std::max(limit, 0.0f) : e;
  p.Resonance = std::min(std::max(1.0f, resonance), std::max(1.0f, 0.25f / h));
  p.Split = p.Amount * f + 0.5f;
  PrecomputeFields<kAll>(p, shape);
}

inline void Normalise(int32_t shape, const PdShape& p, float& mean, float& gain) {
  const float a = 64.0f * p.Amount;
  const int32_t j = std::clamp(static_cast<int32_t>(a), 0, 63);
  const float t = a - static_cast<float>(j);
  const PdShapeStatistics& statistics = GetPdShapeStatistics();
  float v[4];
  if (shape < kPdReso1) {
    const float* s0 = statistics.Plain[shape][j];
    const float* s1 = statistics.Plain[shape][j + 1];
    for (int k = 0; k < 4; ++k) v[k] = s0[k] + (s1[k] - s0[k]) * t;
  } else {
    const float q = 2.0f * (p.Resonance - 1.0f);
    const int32_t l = std::clamp(static_cast<int32_t>(q), 0, 29);
    const float u = q - static_cast<float>(l);
    const auto& stats = statistics.Resonant[shape - kPdReso1];
    const float* s00 = stats[j][l];
    const float* s10 = stats[j + 1][l];
    const float* s01 = stats[j][l + 1];
    const float* s11 = stats[j + 1][l + 1];
    for (int k = 0; k < 4; ++k) {
      const float lowRes = s00[k] + (s10[k] - s00[k]) * t;
      const float highRes = s01[k] + (s11[k] - s01[k]) * t;
      v[k] = lowRes + (highRes - lowRes) * u;
    }
  }
  const float s = p.Split;
  mean = (1.0f - s) * v[kSecondMean] + s * v[kFirstMean];
  const float variance =
      std::max(0.01f, (1.0f - s) * v[kSecondMeanSquare] + s * v[kFirstMeanSquare] - mean * mean);
  gain = 0.70710677f / std::sqrt(variance);
}

inline float ReferencePdTick(PhaseDistortion& s, const PdSetup& setup, const DspTables& tables, float phase,
                            float dp, bool gate, float velocity) {
  if (!gate) s.EnvStage = 2;
  if (s.EnvStage == 0) {
    s.EnvLevel += setup.AttackStep;
    if (s.EnvLevel >= 1.0f) {
      s.EnvLevel = 1.0f;
      s.EnvStage = 1;
    }
  } else if (s.EnvStage == 1) {
    s.EnvLevel = setup.Sustain + (s.EnvLevel - setup.Sustain) * setup.DecayCoefficient;
  } else {
    s.EnvLevel *= setup.ReleaseCoefficient;
    // A long release would otherwise crawl through denormals where the processor does not flush them.
    if (s.EnvLevel < 1e-30f) s.EnvLevel = 0.0f;
  }

  s.AmountSmoothed += (setup.Amount - s.AmountSmoothed) * setup.Smoothing;
  s.ResonanceSmoothed += (setup.Resonance - s.ResonanceSmoothed) * setup.Smoothing;
  s.SkewSmoothed += (setup.Skew - s.SkewSmoothed) * setup.Smoothing;

  const float amount = (setup.VelocitySensitivity * velocity + 1.0f - setup.VelocitySensitivity) *
                       (s.EnvLevel * setup.EnvAmount + s.AmountSmoothed);
  float resonance = s.ResonanceSmoothed;
  if (setup.ResEnv != 0.0f) resonance *= std::exp2(4.0f * setup.ResEnv * s.EnvLevel);
  resonance = std::clamp(resonance, 1.0f, 16.0f);

  // A hand-made set-up with a shape out of range must not read past the statistics.
  const int32_t shapeIds[2] = {std::clamp(setup.Shape, 0, 7), std::min(setup.Shape2, 7)};
  const bool hasSecond = setup.Shape2 >= 0;
  PdShape shapes[2];
  float means[2], gains[2];
  // Above 48 kHz the shapes are limited for the step a 48 kHz note would take.
  const float limitStep = dp * setup.LimitStep;
  SetupShape<false>(shapes[0], shapeIds[0], amount, resonance, s.SkewSmoothed, limitStep);
  Normalise(shapeIds[0], shapes[0], means[0], gains[0]);
  if (hasSecond) {
    SetupShape<false>(shapes[1], shapeIds[1], amount, resonance, s.SkewSmoothed, limitStep);
    Normalise(shapeIds[1], shapes[1], means[1], gains[1]);
  }

  // Sub-phases lead the oscillator phase to make up for the decimators' delay.
  float s0 = 8.0f * dp + phase + 0.75f;
  s0 -= std::floor(s0);
  if (!(s0 < 1.0f)) s0 = 0.0f;  // rounding up to 1, or a non-finite phase
  const float quarter = dp * 0.25f;
  float y[4];
  for (int i = 0; i < 4; ++i) {
    float e = s0 + static_cast<float>(i) * quarter;
    if (e >= 1.0f) e -= 1.0f;
    if (e < s.LastSubPhase) s.SecondShapeActive ^= 1;
    s.LastSubPhase = e;
    const int which = s.SecondShapeActive && hasSecond ? 1 : 0;
    const PdShape& p = shapes[which];
    const float x = e < p.Split ? e * p.SplitGain : 0.5f + (e - p.Split) * p.SplitGain2;
    y[i] = (EvaluateShape(tables.Sine, shapeIds[which], x, p) - means[which]) * gains[which];
  }

  const float u0 = ReferenceFirstStage(s.FirstStage, tables, y[0], y[1]);
  const float u1 = ReferenceFirstStage(s.FirstStage, tables, y[2], y[3]);
  return SecondStage(s, tables, u0, u1);
}

}  // namespace pd_reference

// One output sample, as PhaseDistortion::Tick gives it.
using pd_reference::ReferencePdTick;

}  // namespace corvanthe::test
