#include "engine/sources/PhaseDistortion.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/Dsp.h"
#include "engine/dsp/Lanes4.h"
#include "engine/sources/PdShapeStatistics.h"

namespace corvanthe {
namespace {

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

}  // namespace

void PdShape::Precompute(PdShape& p) { PrecomputeFields<true>(p, 0); }

float PdShape::Evaluate(const float* sine, int32_t shape, float x, const PdShape& p) {
  return EvaluateShape(sine, shape, x, p);
}

void SetupPdShape(PdShape& p, int32_t shape, float amount, float resonance, float skew, float dp) {
  SetupShape<true>(p, shape, amount, resonance, skew, dp);
}

void PdNormalisation(int32_t shape, const PdShape& p, float& mean, float& gain) {
  Normalise(std::clamp(shape, 0, 7), p, mean, gain);
}

void SetupPdSource(PdSetup& setup, const PdSourceValues& values, float amountWheel, float resonanceWheel,
                   float sampleRate) {
  setup.Shape = ChoiceIndex(values.Shape, 0, 7);
  const int32_t second = ChoiceIndex(values.Shape2, 0, 9) - 1;
  setup.Shape2 = second >= 0 && second <= 7 ? second : -1;
  setup.Amount = std::min(1.0f, values.Amount + amountWheel);
  setup.Resonance = std::min(16.0f, values.Resonance * std::exp2(4.0f * resonanceWheel));
  setup.Skew = values.Skew;
  setup.EnvAmount = values.Env;
  setup.ResEnv = values.ResEnv;
  setup.VelocitySensitivity = kPdVelocitySensitivity[ChoiceIndex(values.Velocity, 0, 3)];
  setup.AttackStep = 1.0f / (values.Attack * sampleRate);
  setup.DecayCoefficient = EnvelopeCoefficient(values.Decay, sampleRate);
  setup.Sustain = values.Sustain;
  setup.ReleaseCoefficient = EnvelopeCoefficient(values.AmpRelease, sampleRate);
  setup.Smoothing = SmoothingCoefficient(0.005f, sampleRate);
}

void StartPdNote(PhaseDistortion& state, const PdSetup& setup, bool wasIdle) {
  if (wasIdle) {
    state.EnvLevel = 0.0f;
    state.AmountSmoothed = setup.Amount;
    state.ResonanceSmoothed = setup.Resonance;
    state.SkewSmoothed = setup.Skew;
    state.FirstStage.Reset();
    for (float& v : state.SecondHistory) v = 0.0f;
    state.SecondWriteIndex = 0;
    state.SecondShapeActive = 0;
    state.LastSubPhase = -1.0f;
  }
  state.EnvStage = 0;
}

float PhaseDistortion::Tick(PhaseDistortion& s, const PdSetup& setup, const DspTables& tables, float phase,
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
  SetupShape<false>(shapes[0], shapeIds[0], amount, resonance, s.SkewSmoothed, dp);
  Normalise(shapeIds[0], shapes[0], means[0], gains[0]);
  if (hasSecond) {
    SetupShape<false>(shapes[1], shapeIds[1], amount, resonance, s.SkewSmoothed, dp);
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

  const float u0 = HalfbandDecimator::Process(s.FirstStage, tables, y[0], y[1]);
  const float u1 = HalfbandDecimator::Process(s.FirstStage, tables, y[2], y[3]);
  return SecondStage(s, tables, u0, u1);
}

#if CORVANTHE_LANES4
namespace {

// Several voices of one source at once, one voice per lane. Each lane repeats Tick's arithmetic
// operation for operation (see Lanes4.h), so the output is identical.
constexpr int kLanes = 4;

struct PdShape4 {
  Float4 Amount, Resonance, Split, Knee, KneeGain, KneeGain2, PulseWidth, PulseGain, SawPulseWidth, SawPulseGain,
      DoubleFreq, ResFreq, ResBlend, SplitGain, SplitGain2, Mean, Gain;
};

struct PdLanes {
  Float4 EnvLevel, EnvStage, AmountSmoothed, ResonanceSmoothed, SkewSmoothed, LastSubPhase, SecondActive;
  Float4 Phase, Dp, Gate, VelocityFactor;
  Float4 First[32];  // both rings with the newest value at the (shared) write index, stored twice
  Float4 Second[64];
  int32_t FirstIndex, SecondIndex;
};

// Every lane of x holds the same bits as that lane of y.
inline bool SameBits4(Float4 x, Float4 y) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(x), _mm_castps_si128(y))) == 0xFFFF;
}

// floor(x) for |x| < 2^22 (the sub-phase start stays far inside).
inline Float4 Floor4(Float4 x) {
  const Float4 magic = Splat4(12582912.0f);
  const Float4 whole = Sub4(Add4(x, magic), magic);
  return Sub4(whole, And4(Less4(x, whole), Splat4(1.0f)));
}

template <int Shape>
inline void SetupShape4(PdShape4& p, Float4 amount, Float4 resonance, Float4 skew, Float4 dp) {
  const Float4 zero = Splat4(0.0f), one = Splat4(1.0f), half = Splat4(0.5f);
  const Float4 e = Clamp4(amount, zero, one);
  const Float4 f = Mul4(Splat4(0.4f), Clamp4(skew, Splat4(-1.0f), one));
  const Float4 g = Add4(Mul4(e, f), half);
  const Float4 h = Div4(dp, Mul4(Splat4(2.0f), Min4(g, Sub4(one, g))));
  const Float4 l = Max4(Splat4(0.01f), Mul4(Splat4(2.5f), h));
  if constexpr (Shape == kPdSaw || Shape == kPdSquare || Shape == kPdPulse || Shape == kPdSawPulse) {
    Float4 limit;
    if constexpr (Shape == kPdSaw || Shape == kPdSquare) {
      limit = Sub4(one, Mul4(Splat4(2.0f), l));
    } else if constexpr (Shape == kPdPulse) {
      limit = Div4(Sub4(one, Mul4(Splat4(2.0f), l)), Splat4(0.8f));
    } else {
      limit = Sub4(one, Mul4(Sub4(Sqrt4(Add4(Mul4(Splat4(16.0f), l), one)), one), half));
    }
    p.Amount = Select4(Less4(limit, e), Max4(limit, zero), e);
  } else {
    p.Amount = e;
  }
  if constexpr (Shape >= kPdReso1) p.Resonance = Min4(Max4(one, resonance), Max4(one, Div4(Splat4(0.25f), h)));
  p.Split = Add4(Mul4(p.Amount, f), half);

  const Float4 r = p.Amount;
  if constexpr (Shape == kPdSaw || Shape == kPdSquare || Shape == kPdSawPulse) {
    p.Knee = Max4(Splat4(1e-4f), Mul4(Sub4(one, r), half));
    p.KneeGain = Div4(half, p.Knee);
    p.KneeGain2 = Div4(half, Sub4(one, p.Knee));
  }
  if constexpr (Shape == kPdPulse) {
    p.PulseWidth = Sub4(one, Mul4(Splat4(0.8f), r));
    p.PulseGain = Div4(one, p.PulseWidth);
  }
  if constexpr (Shape == kPdDoubleSine) p.DoubleFreq = Add4(r, one);
  if constexpr (Shape == kPdSawPulse) {
    p.SawPulseWidth = Sub4(one, Mul4(half, r));
    p.SawPulseGain = Div4(one, p.SawPulseWidth);
  }
  p.SplitGain = Div4(half, p.Split);
  p.SplitGain2 = Div4(half, Sub4(one, p.Split));
  if constexpr (Shape >= kPdReso1) {
    p.ResFreq = Add4(Mul4(Sub4(p.Resonance, one), r), one);
    p.ResBlend = Min4(one, Mul4(Splat4(3.0f), r));
  }
}

// Whole part of each lane, limited to lo..hi, as integers and as floats.
inline Float4 StepIndex(Float4 v, int32_t lo, int32_t hi, int32_t* out) {
  alignas(16) int32_t raw[kLanes];
  _mm_store_si128(reinterpret_cast<__m128i*>(raw), _mm_cvttps_epi32(v));
  for (int i = 0; i < kLanes; ++i) out[i] = raw[i] < lo ? lo : (raw[i] > hi ? hi : raw[i]);
  return _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(out)));
}

template <int Shape>
inline void Normalise4(PdShape4& p) {
  const Float4 a = Mul4(Splat4(64.0f), p.Amount);
  alignas(16) int32_t j[kLanes];
  const Float4 t = Sub4(a, StepIndex(a, 0, 63, j));
  Float4 v0, v1, v2, v3;  // first mean, second mean, first mean square, second mean square
  if constexpr (Shape < kPdReso1) {
    const auto& stats = GetPdShapeStatistics().Plain[Shape];
    Float4 a0 = Load4(stats[j[0]]), a1 = Load4(stats[j[1]]), a2 = Load4(stats[j[2]]), a3 = Load4(stats[j[3]]);
    Float4 b0 = Load4(stats[j[0] + 1]), b1 = Load4(stats[j[1] + 1]), b2 = Load4(stats[j[2] + 1]),
           b3 = Load4(stats[j[3] + 1]);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    v0 = Add4(a0, Mul4(Sub4(b0, a0), t));
    v1 = Add4(a1, Mul4(Sub4(b1, a1), t));
    v2 = Add4(a2, Mul4(Sub4(b2, a2), t));
    v3 = Add4(a3, Mul4(Sub4(b3, a3), t));
  } else {
    const Float4 q = Mul4(Splat4(2.0f), Sub4(p.Resonance, Splat4(1.0f)));
    alignas(16) int32_t l[kLanes];
    const Float4 u = Sub4(q, StepIndex(q, 0, 29, l));
    const auto& stats = GetPdShapeStatistics().Resonant[Shape - kPdReso1];
    Float4 c[4][4];  // [corner: j l, j+1 l, j l+1, j+1 l+1][statistic]
    for (int corner = 0; corner < 4; ++corner) {
      const int dj = corner & 1, dl = corner >> 1;
      Float4 r0 = Load4(stats[j[0] + dj][l[0] + dl]), r1 = Load4(stats[j[1] + dj][l[1] + dl]),
             r2 = Load4(stats[j[2] + dj][l[2] + dl]), r3 = Load4(stats[j[3] + dj][l[3] + dl]);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      c[corner][0] = r0;
      c[corner][1] = r1;
      c[corner][2] = r2;
      c[corner][3] = r3;
    }
    Float4 v[4];
    for (int k = 0; k < 4; ++k) {
      const Float4 lowRes = Add4(c[0][k], Mul4(Sub4(c[1][k], c[0][k]), t));
      const Float4 highRes = Add4(c[2][k], Mul4(Sub4(c[3][k], c[2][k]), t));
      v[k] = Add4(lowRes, Mul4(Sub4(highRes, lowRes), u));
    }
    v0 = v[0];
    v1 = v[1];
    v2 = v[2];
    v3 = v[3];
  }
  const Float4 s = p.Split, rest = Sub4(Splat4(1.0f), p.Split);
  p.Mean = Add4(Mul4(rest, v1), Mul4(s, v0));
  const Float4 variance = Max4(Splat4(0.01f), Sub4(Add4(Mul4(rest, v3), Mul4(s, v2)), Mul4(p.Mean, p.Mean)));
  p.Gain = Div4(Splat4(0.70710677f), Sqrt4(variance));
}

inline Float4 Cosine4(const float* sine, Float4 t) { return ReadCycle4(sine, Add4(t, Splat4(0.25f))); }

inline Float4 SawWarp4(Float4 x, const PdShape4& p) {
  return Select4(Less4(x, p.Knee), Mul4(x, p.KneeGain), Add4(Splat4(0.5f), Mul4(Sub4(x, p.Knee), p.KneeGain2)));
}

template <int Shape>
inline Float4 Evaluate4(const float* sine, Float4 x, const PdShape4& p) {
  const Float4 one = Splat4(1.0f), half = Splat4(0.5f);
  if constexpr (Shape == kPdSaw) {
    return Cosine4(sine, SawWarp4(x, p));
  } else if constexpr (Shape == kPdSquare) {
    const Float4 rising = Add4(half, Mul4(Sub4(x, half), p.KneeGain));
    const Float4 w = Select4(Less4(x, p.Knee), Mul4(x, p.KneeGain),
                             Select4(Less4(x, half), half, Select4(Less4(x, Add4(p.Knee, half)), rising, one)));
    return Cosine4(sine, w);
  } else if constexpr (Shape == kPdPulse) {
    return Select4(Less4(x, p.PulseWidth), Cosine4(sine, Mul4(x, p.PulseGain)), one);
  } else if constexpr (Shape == kPdDoubleSine) {
    return Cosine4(sine, Mul4(p.DoubleFreq, Min4(x, Sub4(one, x))));
  } else if constexpr (Shape == kPdSawPulse) {
    return Select4(GreaterEqual4(x, p.SawPulseWidth), one, Cosine4(sine, SawWarp4(Mul4(x, p.SawPulseGain), p)));
  } else {
    Float4 window;
    if constexpr (Shape == kPdReso1) {
      window = Sub4(one, x);
    } else if constexpr (Shape == kPdReso2) {
      window = Sub4(one, Abs4(Sub4(Mul4(Splat4(2.0f), x), one)));
    } else {
      window = Select4(Less4(x, half), one, Mul4(Splat4(2.0f), Sub4(one, x)));
    }
    const Float4 c = Cosine4(sine, x);
    const Float4 r = Sub4(one, Mul4(Sub4(one, Cosine4(sine, Mul4(x, p.ResFreq))), window));
    return Add4(c, Mul4(Sub4(r, c), p.ResBlend));
  }
}

// One sub-sample of one shape at sub-phases e, normalised.
template <int Shape>
inline Float4 SubSample4(const float* sine, Float4 e, const PdShape4& p) {
  const Float4 x = Select4(Less4(e, p.Split), Mul4(e, p.SplitGain),
                           Add4(Splat4(0.5f), Mul4(Sub4(e, p.Split), p.SplitGain2)));
  return Mul4(Sub4(Evaluate4<Shape>(sine, x, p), p.Mean), p.Gain);
}

struct ShapeKernel4 {
  void (*Setup)(PdShape4&, Float4, Float4, Float4, Float4);
  void (*Normalise)(PdShape4&);
  Float4 (*SubSample)(const float*, Float4, const PdShape4&);
};

template <int Shape>
constexpr ShapeKernel4 KernelFor() {
  return {SetupShape4<Shape>, Normalise4<Shape>, SubSample4<Shape>};
}

constexpr ShapeKernel4 kShapeKernels[8] = {KernelFor<0>(), KernelFor<1>(), KernelFor<2>(), KernelFor<3>(),
                                           KernelFor<4>(), KernelFor<5>(), KernelFor<6>(), KernelFor<7>()};

inline void PushFirst(PdLanes& L, Float4 x) {
  L.FirstIndex = (L.FirstIndex - 1) & 15;
  L.First[L.FirstIndex] = x;
  L.First[L.FirstIndex + 16] = x;
}

inline Float4 FirstStage4(PdLanes& L, const float* h, Float4 a, Float4 b) {
  PushFirst(L, a);
  PushFirst(L, b);
  const Float4* r = L.First + L.FirstIndex;
  Float4 out = Mul4(Splat4(h[5]), r[5]);
  out = Add4(out, Mul4(Splat4(h[6]), Add4(r[6], r[4])));
  out = Add4(out, Mul4(Splat4(h[8]), Add4(r[8], r[2])));
  return Add4(out, Mul4(Splat4(h[10]), Add4(r[10], r[0])));
}

inline Float4 SecondStage4(PdLanes& L, const float* h, Float4 a, Float4 b) {
  L.SecondIndex = (L.SecondIndex - 1) & 31;
  L.Second[L.SecondIndex] = a;
  L.Second[L.SecondIndex + 32] = a;
  L.SecondIndex = (L.SecondIndex - 1) & 31;
  L.Second[L.SecondIndex] = b;
  L.Second[L.SecondIndex + 32] = b;
  const Float4* r = L.Second + L.SecondIndex;
  Float4 out = Mul4(Splat4(h[15]), r[15]);
  for (int m = 0; m < 8; ++m) out = Add4(out, Mul4(Splat4(h[16 + 2 * m]), Add4(r[16 + 2 * m], r[14 - 2 * m])));
  return out;
}

// The first shape is a template argument so that its set-up and evaluation inline into the loop;
// the optional second shape is reached through its kernel.
template <int ShapeA>
void RenderPdLanes(PhaseDistortion* const* s, int lanes, float* const* phases, const float* dps, const uint8_t* gates,
                   const float* velocities, const PdSetup& setup, const DspTables& tables, float* const* outs,
                   int32_t count) {
  PdLanes L;
  L.EnvLevel = Set4(s[0]->EnvLevel, s[1]->EnvLevel, s[2]->EnvLevel, s[3]->EnvLevel);
  L.EnvStage = Set4(static_cast<float>(s[0]->EnvStage), static_cast<float>(s[1]->EnvStage),
                    static_cast<float>(s[2]->EnvStage), static_cast<float>(s[3]->EnvStage));
  L.AmountSmoothed = Set4(s[0]->AmountSmoothed, s[1]->AmountSmoothed, s[2]->AmountSmoothed, s[3]->AmountSmoothed);
  L.ResonanceSmoothed =
      Set4(s[0]->ResonanceSmoothed, s[1]->ResonanceSmoothed, s[2]->ResonanceSmoothed, s[3]->ResonanceSmoothed);
  L.SkewSmoothed = Set4(s[0]->SkewSmoothed, s[1]->SkewSmoothed, s[2]->SkewSmoothed, s[3]->SkewSmoothed);
  L.LastSubPhase = Set4(s[0]->LastSubPhase, s[1]->LastSubPhase, s[2]->LastSubPhase, s[3]->LastSubPhase);
  L.SecondActive = Less4(Splat4(0.0f), Set4(s[0]->SecondShapeActive, s[1]->SecondShapeActive,
                                            s[2]->SecondShapeActive, s[3]->SecondShapeActive));
  L.Phase = Set4(*phases[0], *phases[1], *phases[2], *phases[3]);
  L.Dp = Set4(dps[0], dps[1], dps[2], dps[3]);
  L.Gate = Less4(Splat4(0.0f), Set4(gates[0], gates[1], gates[2], gates[3]));
  const float sensitivity = setup.VelocitySensitivity;
  L.VelocityFactor = Set4(sensitivity * velocities[0] + 1.0f - sensitivity,
                          sensitivity * velocities[1] + 1.0f - sensitivity,
                          sensitivity * velocities[2] + 1.0f - sensitivity,
                          sensitivity * velocities[3] + 1.0f - sensitivity);
  // The rings are re-based so that the newest value of every lane sits at index 0.
  for (int k = 0; k < 16; ++k) {
    L.First[k] = Set4(s[0]->FirstStage.History[s[0]->FirstStage.WriteIndex + k],
                      s[1]->FirstStage.History[s[1]->FirstStage.WriteIndex + k],
                      s[2]->FirstStage.History[s[2]->FirstStage.WriteIndex + k],
                      s[3]->FirstStage.History[s[3]->FirstStage.WriteIndex + k]);
    L.First[k + 16] = L.First[k];
  }
  for (int k = 0; k < 32; ++k) {
    L.Second[k] = Set4(s[0]->SecondHistory[s[0]->SecondWriteIndex + k], s[1]->SecondHistory[s[1]->SecondWriteIndex + k],
                       s[2]->SecondHistory[s[2]->SecondWriteIndex + k], s[3]->SecondHistory[s[3]->SecondWriteIndex + k]);
    L.Second[k + 32] = L.Second[k];
  }
  L.FirstIndex = 0;
  L.SecondIndex = 0;

  const bool hasSecond = setup.Shape2 >= 0;
  const ShapeKernel4& kernelB = kShapeKernels[hasSecond ? std::min(setup.Shape2, 7) : 0];
  const float* sine = tables.Sine;
  const Float4 zero = Splat4(0.0f), one = Splat4(1.0f);

  PdShape4 a{}, b{};
  bool shapesSet = false;
  Float4 shapeAmount = Splat4(0.0f), shapeResonance = shapeAmount, shapeSkew = shapeAmount;  // a and b's inputs
  for (int32_t i = 0; i < count; ++i) {
    // DCW envelope.
    const Float4 stage = Select4(L.Gate, L.EnvStage, Splat4(2.0f));
    const Float4 level = L.EnvLevel;
    const Float4 inAttack = Equal4(stage, zero);
    const Float4 attack = Add4(level, Splat4(setup.AttackStep));
    const Float4 attackDone = GreaterEqual4(attack, one);
    const Float4 sustain = Splat4(setup.Sustain);
    const Float4 decayed = Add4(sustain, Mul4(Sub4(level, sustain), Splat4(setup.DecayCoefficient)));
    Float4 released = Mul4(level, Splat4(setup.ReleaseCoefficient));
    released = Select4(Less4(released, Splat4(1e-30f)), zero, released);
    L.EnvLevel = Select4(inAttack, Select4(attackDone, one, attack), Select4(Equal4(stage, one), decayed, released));
    L.EnvStage = Select4(And4(inAttack, attackDone), one, stage);

    const Float4 smoothing = Splat4(setup.Smoothing);
    L.AmountSmoothed = Add4(L.AmountSmoothed, Mul4(Sub4(Splat4(setup.Amount), L.AmountSmoothed), smoothing));
    L.ResonanceSmoothed =
        Add4(L.ResonanceSmoothed, Mul4(Sub4(Splat4(setup.Resonance), L.ResonanceSmoothed), smoothing));
    L.SkewSmoothed = Add4(L.SkewSmoothed, Mul4(Sub4(Splat4(setup.Skew), L.SkewSmoothed), smoothing));

    const Float4 amount = Mul4(L.VelocityFactor, Add4(Mul4(L.EnvLevel, Splat4(setup.EnvAmount)), L.AmountSmoothed));
    Float4 resonance = L.ResonanceSmoothed;
    if (setup.ResEnv != 0.0f) {
      alignas(16) float env[kLanes];
      Store4(env, L.EnvLevel);
      const float depth = 4.0f * setup.ResEnv;
      resonance = Mul4(resonance, Set4(std::exp2(depth * env[0]), std::exp2(depth * env[1]),
                                       std::exp2(depth * env[2]), std::exp2(depth * env[3])));
    }
    resonance = Clamp4(resonance, one, Splat4(16.0f));

    // The shapes depend on nothing but these three and the increment, so once the envelope and
    // the smoothing have settled they are taken over from the previous sample.
    if (!shapesSet || !SameBits4(amount, shapeAmount) || !SameBits4(resonance, shapeResonance) ||
        !SameBits4(L.SkewSmoothed, shapeSkew)) {
      shapesSet = true;
      shapeAmount = amount;
      shapeResonance = resonance;
      shapeSkew = L.SkewSmoothed;
      SetupShape4<ShapeA>(a, amount, resonance, L.SkewSmoothed, L.Dp);
      Normalise4<ShapeA>(a);
      if (hasSecond) {
        kernelB.Setup(b, amount, resonance, L.SkewSmoothed, L.Dp);
        kernelB.Normalise(b);
      }
    }

    Float4 s0 = Add4(Add4(Mul4(Splat4(8.0f), L.Dp), L.Phase), Splat4(0.75f));
    s0 = Sub4(s0, Floor4(s0));
    s0 = Select4(Less4(s0, one), s0, zero);
    const Float4 quarter = Mul4(L.Dp, Splat4(0.25f));
    Float4 y[4];
    for (int k = 0; k < 4; ++k) {
      Float4 e = Add4(s0, Mul4(Splat4(static_cast<float>(k)), quarter));
      e = Select4(GreaterEqual4(e, one), Sub4(e, one), e);
      L.SecondActive = Xor4(L.SecondActive, Less4(e, L.LastSubPhase));
      L.LastSubPhase = e;
      const int useB = hasSecond ? Mask4(L.SecondActive) : 0;
      if (useB == 0) {
        y[k] = SubSample4<ShapeA>(sine, e, a);
      } else if (useB == 0xF) {
        y[k] = kernelB.SubSample(sine, e, b);
      } else {
        y[k] = Select4(L.SecondActive, kernelB.SubSample(sine, e, b), SubSample4<ShapeA>(sine, e, a));
      }
    }
    const Float4 u0 = FirstStage4(L, tables.Halfband11, y[0], y[1]);
    const Float4 u1 = FirstStage4(L, tables.Halfband11, y[2], y[3]);
    const Float4 out = SecondStage4(L, tables.Halfband31, u0, u1);

    alignas(16) float lane[kLanes];
    Store4(lane, out);
    for (int v = 0; v < lanes; ++v) outs[v][i] = lane[v];
    const Float4 advanced = Add4(L.Phase, L.Dp);
    L.Phase = Select4(GreaterEqual4(advanced, one), Sub4(advanced, one), advanced);
  }

  alignas(16) float envLevel[kLanes], envStage[kLanes], amountS[kLanes], resonanceS[kLanes], skewS[kLanes],
      last[kLanes], active[kLanes], phase[kLanes];
  Store4(envLevel, L.EnvLevel);
  Store4(envStage, L.EnvStage);
  Store4(amountS, L.AmountSmoothed);
  Store4(resonanceS, L.ResonanceSmoothed);
  Store4(skewS, L.SkewSmoothed);
  Store4(last, L.LastSubPhase);
  Store4(active, And4(L.SecondActive, one));
  Store4(phase, L.Phase);
  // The rings go back re-based as well: newest value at index 0.
  alignas(16) float first[16][kLanes], second[32][kLanes];
  for (int k = 0; k < 16; ++k) Store4(first[k], L.First[L.FirstIndex + k]);
  for (int k = 0; k < 32; ++k) Store4(second[k], L.Second[L.SecondIndex + k]);
  for (int v = 0; v < lanes; ++v) {
    PhaseDistortion& d = *s[v];
    d.EnvLevel = envLevel[v];
    d.EnvStage = static_cast<int32_t>(envStage[v]);
    d.AmountSmoothed = amountS[v];
    d.ResonanceSmoothed = resonanceS[v];
    d.SkewSmoothed = skewS[v];
    d.LastSubPhase = last[v];
    d.SecondShapeActive = active[v] != 0.0f ? 1 : 0;
    for (int k = 0; k < 16; ++k) d.FirstStage.History[k] = d.FirstStage.History[k + 16] = first[k][v];
    d.FirstStage.WriteIndex = 0;
    for (int k = 0; k < 32; ++k) d.SecondHistory[k] = d.SecondHistory[k + 32] = second[k][v];
    d.SecondWriteIndex = 0;
    *phases[v] = phase[v];
  }
}

using PdLaneRenderer = void (*)(PhaseDistortion* const*, int, float* const*, const float*, const uint8_t*,
                                const float*, const PdSetup&, const DspTables&, float* const*, int32_t);
constexpr PdLaneRenderer kPdLaneRenderers[8] = {RenderPdLanes<0>, RenderPdLanes<1>, RenderPdLanes<2>,
                                                RenderPdLanes<3>, RenderPdLanes<4>, RenderPdLanes<5>,
                                                RenderPdLanes<6>, RenderPdLanes<7>};

}  // namespace
#endif  // CORVANTHE_LANES4

void RenderPdVoices(PhaseDistortion* const* states, float* const* phases, const float* dps, const uint8_t* gates,
                    const float* velocities, int32_t voiceCount, const PdSetup& setup, const DspTables& tables,
                    float* const* outs, int32_t count) {
#if CORVANTHE_LANES4
  for (int32_t first = 0; first < voiceCount; first += kLanes) {
    const int lanes = std::min<int32_t>(kLanes, voiceCount - first);
    PhaseDistortion* group[kLanes];
    float* groupPhases[kLanes];
    float groupDps[kLanes], groupVelocities[kLanes];
    uint8_t groupGates[kLanes];
    float* groupOuts[kLanes];
    for (int v = 0; v < kLanes; ++v) {
      const int source = first + std::min(v, lanes - 1);  // spare lanes repeat the last voice, unwritten
      group[v] = states[source];
      groupPhases[v] = phases[source];
      groupDps[v] = dps[source];
      groupVelocities[v] = velocities[source];
      groupGates[v] = gates[source];
      groupOuts[v] = outs[source];
    }
    kPdLaneRenderers[std::clamp(setup.Shape, 0, 7)](group, lanes, groupPhases, groupDps, groupGates,
                                                     groupVelocities, setup, tables, groupOuts, count);
  }
#else
  for (int32_t v = 0; v < voiceCount; ++v) {
    float& phase = *phases[v];
    for (int32_t i = 0; i < count; ++i) {
      outs[v][i] = PhaseDistortion::Tick(*states[v], setup, tables, phase, dps[v], gates[v] != 0, velocities[v]);
      phase += dps[v];
      if (phase >= 1.0f) phase -= 1.0f;
    }
  }
#endif
}

}  // namespace corvanthe
