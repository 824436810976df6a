#include "engine/effects/Ensemble.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/Lanes4.h"
#include "engine/effects/OscillatorLanes.h"

namespace corvanthe {
namespace {

constexpr float kSin120 = 0.8660254f;

// Glides a colouring amount toward its 0/1 target; once switched off it ends at exactly 0 so the
// noise stops.
inline float GlideBbd(float& amount, float target, float coef) {
  amount += (target - amount) * coef;
  if (target == 0.0f && amount < 1e-4f) amount = 0.0f;
  return amount;
}

inline uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Counts the quiet run on from one more sample (saturating): +0 on both inputs, else 0.
inline int32_t NextQuietRun(int32_t run, float inL, float inR) {
  return (Bits(inL) | Bits(inR)) == 0 ? std::min(run, 1 << 30) + 1 : 0;
}

// Writes the +0 a quiet sample puts into a line; a ring that holds nothing else only moves on.
inline void WriteQuiet(DelayLine& line, int32_t run) {
  if (static_cast<uint32_t>(run) <= line.Mask + 1u) {
    line.Write(0.0f);
  } else {
    line.WriteIndex = (line.WriteIndex + 1u) & line.Mask;
  }
}

inline bool SameBits(float a, float b) { return Bits(a) == Bits(b); }

// A colouring coefficient for stages at the delay (a function of the sample rate alone).
inline float BbdGain(MemoValue<2>& memo, float stages, float delay, float sr) {
  return memo.Get({stages, sr}, [&] { return BbdLowpassAsAt48k(stages, delay, sr, 9000.0f); });
}

}  // namespace

void QuadratureOscillator::SetFrequency(float hz, float sampleRate) {
  if (StepMemo.Changed({hz, sampleRate})) {
    const float w = kTwoPi * hz / sampleRate;
    RotSin = std::sin(w);
    RotCos = std::cos(w);
  }
  Renormalise();
}

void QuadratureOscillator::Renormalise() {
  const float radius = std::sqrt(S * S + C * C);
  if (radius > 0.0f) {
    S /= radius;
    C /= radius;
  }
}

void RenormaliseTogether(QuadratureOscillator& a, QuadratureOscillator& b, QuadratureOscillator& c) {
#if CORVANTHE_LANES4
  // Renormalise's arithmetic in three lanes (the square root and the divisions round as the
  // scalar ones do); the fourth lane idles.
  const Float4 s = Set4(a.S, b.S, c.S, 0.0f), co = Set4(a.C, b.C, c.C, 0.0f);
  const Float4 radius = Sqrt4(Add4(Mul4(s, s), Mul4(co, co)));
  const Float4 positive = Less4(Splat4(0.0f), radius);
  StoreThree(a, b, c, Select4(positive, Div4(s, radius), s), Select4(positive, Div4(co, radius), co));
#else
  a.Renormalise();
  b.Renormalise();
  c.Renormalise();
#endif
}

float QuadratureOscillator::ThreePhase(int j) const {
  switch (j) {
    case 0:
      return S;
    case 1:
      return kSin120 * C - 0.5f * S;
    default:
      return -0.5f * S - kSin120 * C;
  }
}

Ensemble::Ensemble() {
  for (BucketBrigade& r : Records) r.Stages = 512.0f;
}

void Ensemble::Prepare(float sampleRate) {
  SampleRate = sampleRate;
  for (DelayLine& line : Lines) line.Prepare(4u + static_cast<uint32_t>(0.02f * sampleRate));
  LfoSlow.Reset();
  LfoFast.Reset();
  BbdCoef = SmoothingCoefficient(0.02f, sampleRate);
  for (BucketBrigade& r : Records) {
    ClearBucketBrigade(r, 512.0f);
    r.HissLevel = BucketBrigadeHissLevel(sampleRate);
  }
  RecordsPending = false;
  Bbd = BbdTarget;
  QuietRun = 0;
  TameRun = 1 << 30;  // every line holds +0
}

void Ensemble::Setup(const EnsembleSettings& s) {
  const float sr = SampleRate;
  BbdTarget = s.Bbd ? 1.0f : 0.0f;
  for (BucketBrigade& r : Records) r.Gain = BbdGain(Gain, r.Stages, 0.006f * sr, sr);
  const float m = RateFactor.Get({s.Rate}, [&] { return std::exp2(4.0f * (s.Rate - 0.5f)); });
  LfoSlow.SetFrequency(0.6f * m, sr);
  LfoFast.SetFrequency(6.0f * m, sr);
  DepthSlow = s.Depth * 0.0016f * sr;
  // A faster rate shrinks the fast wobble so its pitch deviation stays bounded.
  DepthFast = s.Depth * 0.00022f * sr / std::max(m, 1.0f);
}

void Ensemble::Process(float inL, float inR, float& outL, float& outR) {
  if (RecordsPending) SettleRecords();
  TameRun = 0;  // not followed here
  LfoSlow.Step();
  LfoFast.Step();
  const float b = GlideBbd(Bbd, BbdTarget, BbdCoef);
  const float centre = static_cast<float>(0.006 * double(SampleRate));
  QuietRun = NextQuietRun(QuietRun, inL, inR);
  // The oscillators stay within 1 of the centre's swing; 4 covers the cubic's reach and rounding.
  if (b == 0.0f && float(QuietRun) > centre + DepthSlow + DepthFast + 4.0f) {
    for (DelayLine& line : Lines) WriteQuiet(line, QuietRun);
    for (BucketBrigade& r : Records) r.Pole1 = r.Pole2 = 0.0f;
    outL = outR = 0.0f;
    return;
  }
  Lines[0].Write(SoftSaturate(inL, b));
  Lines[1].Write(SoftSaturate(inR, b));
  float sum[2] = {0.0f, 0.0f};
  for (int tap = 0; tap < kTaps; ++tap) {
    const int channel = tap / 3;
    const int j = tap % 3;
    float slow, fast;
    if (channel == 0) {
      slow = LfoSlow.ThreePhase(j);
      fast = LfoFast.ThreePhase(j);
    } else {
      // The right taps are the left ones rotated by 240 degrees and inverted.
      slow = -LfoSlow.ThreePhase((j + 2) % 3);
      fast = -LfoFast.ThreePhase((j + 2) % 3);
    }
    const float y = Lines[channel].Read(centre + slow * DepthSlow + fast * DepthFast);
    const float n = BucketBrigadeNoise(Records[tap], b);
    sum[channel] += BucketBrigadeFilter(Records[tap], y, b) + n;
  }
  outL = 0.5f * sum[0];
  outR = 0.5f * sum[1];
}

Chorus::Chorus() {
  RecordL.Stages = 512.0f;
  RecordR.Stages = 512.0f;
}

void Chorus::Prepare(float sampleRate) {
  SampleRate = sampleRate;
  const uint32_t length = 4u + static_cast<uint32_t>(0.03f * sampleRate);
  LineL.Prepare(length);
  LineR.Prepare(length);
  Lfo.Reset();
  BbdCoef = SmoothingCoefficient(0.02f, sampleRate);
  ClearBucketBrigade(RecordL, 256.0f);
  ClearBucketBrigade(RecordR, 256.0f);
  RecordL.HissLevel = RecordR.HissLevel = BucketBrigadeHissLevel(sampleRate);
  RecordsPending = false;
  Bbd = BbdTarget;
  QuietRun = 0;
  TameRun = 1 << 30;  // every line holds +0
}

void Chorus::Setup(const EnsembleSettings& s) {
  const float sr = SampleRate;
  BbdTarget = s.Bbd ? 1.0f : 0.0f;
  RecordL.Gain = BbdGain(Gain, RecordL.Stages, 0.008f * sr, sr);
  RecordR.Gain = BbdGain(Gain, RecordR.Stages, 0.008f * sr, sr);
  Lfo.SetFrequency(RateHz.Get({s.Rate}, [&] { return 0.1f * std::pow(80.0f, s.Rate); }), sr);
  Depth = s.Depth * 0.003f * sr;
}

void Chorus::Process(float inL, float inR, float& outL, float& outR) {
  if (RecordsPending) SettleRecords();
  TameRun = 0;  // not followed here
  Lfo.Step();
  const float b = GlideBbd(Bbd, BbdTarget, BbdCoef);
  const float centre = static_cast<float>(0.008 * double(SampleRate));
  QuietRun = NextQuietRun(QuietRun, inL, inR);
  if (b == 0.0f && float(QuietRun) > centre + Depth + 4.0f) {
    WriteQuiet(LineL, QuietRun);
    WriteQuiet(LineR, QuietRun);
    RecordL.Pole1 = RecordL.Pole2 = RecordR.Pole1 = RecordR.Pole2 = 0.0f;
    outL = outR = 0.0f;
    return;
  }
  LineL.Write(SoftSaturate(inL, b));
  LineR.Write(SoftSaturate(inR, b));
  const float d = Lfo.S * Depth;
  // The two sides move in opposite directions.
  const float yL = LineL.Read(centre + d);
  const float yR = LineR.Read(centre - d);
  const float nL = BucketBrigadeNoise(RecordL, b);
  const float nR = BucketBrigadeNoise(RecordR, b);
  outL = BucketBrigadeFilter(RecordL, yL, b) + nL;
  outR = BucketBrigadeFilter(RecordR, yR, b) + nR;
}

void Phaser::Prepare(float sampleRate) {
  SampleRate = sampleRate;
  Phase = 0.0f;
  for (auto& channel : State) std::fill(std::begin(channel), std::end(channel), 0.0f);
  Last[0] = Last[1] = 0.0f;
  FeedbackLag = std::clamp(static_cast<int32_t>(std::lround(sampleRate / 48000.0f)), 1, kMaxFeedbackLag);
  for (auto& channel : Earlier) std::fill(std::begin(channel), std::end(channel), 0.0f);
  LagPosition[0] = LagPosition[1] = 0;
}

void Phaser::Setup(const PhaserSettings& s) {
  AdvanceSweep(s);
  UpdateCoefficients(s);
}

void Phaser::AdvanceSweep(const PhaserSettings& s) {
  const int32_t stages = s.EightStages ? 8 : 4;
  if (stages != Stages) {
    // Stages that drop out, or come back, restart from silence.
    for (auto& channel : State)
      for (int i = std::min(stages, Stages); i < kMaxStages; ++i) channel[i] = 0.0f;
    Stages = stages;
  }
  Phase += 16.0f * s.Rate / SampleRate;
  Phase -= std::floor(Phase);
  // Until UpdateCoefficients runs, the coefficients belong to an earlier sweep position.
  Pending = s;
  CoefficientsStale = true;
}

void Phaser::UpdateCoefficients(const PhaserSettings& s) {
  CoefficientsStale = false;
  const float sr = SampleRate;
  const auto coefficient = [&](float exponent) {
    const float f = std::min(800.0f * std::exp2(exponent), 0.45f * sr);
    const float t = std::tan(kPi * f / sr);
    return (t - 1.0f) / (t + 1.0f);
  };
  // Either channel's last coefficient serves when its exponent comes again (width 0 gives both
  // channels the same one; a sweep near its turning points repeats).
  const auto channel = [&](int c, float exponent) {
    const float inputs[2] = {exponent, sr};
    if (Coefs[1 - c].Memo.Holds(inputs)) {
      Coefs[c] = Coefs[1 - c];
      return Coefs[c].Value;
    }
    return Coefs[c].Get(inputs, [&] { return coefficient(exponent); });
  };
  const float argL = kTwoPi * Phase;
  const float argR = kTwoPi * Phase + s.Width * kPi / 180.0f;
  if (s.Depth == 0.0f && std::isfinite(argL) && std::isfinite(argR)) {
    // Depth 0 multiplies the (finite) sweeps away: the exponent is 0 whatever its sign.
    CoefL = channel(0, 0.0f);
    CoefR = channel(1, 0.0f);
    return;
  }
  const float sweepL = std::sin(argL);
  const float sweepR = SameBits(argR, argL) ? sweepL : std::sin(argR);
  CoefL = channel(0, 2.0f * s.Depth * sweepL);
  CoefR = channel(1, 2.0f * s.Depth * sweepR);
}

float Phaser::Process(int channel, float x, float mix, float feedback) {
  const int c = channel & 1;
  float* state = State[c];
  const float a = c ? CoefR : CoefL;
  float* const fed = FeedbackLag > 1 ? &Earlier[c][LagPosition[c]] : &Last[c];
  float v = feedback * *fed + x + 1e-20f;
  for (int i = 0; i < Stages; ++i) {
    const float y = v * a + state[i];
    state[i] = v - y * a;
    v = y;
  }
  Last[c] = v;
  if (FeedbackLag > 1) {
    *fed = v;
    if (++LagPosition[c] == FeedbackLag) LagPosition[c] = 0;
  }
  return (1.0f - 0.5f * mix) * x + 0.5f * mix * v;
}

}  // namespace corvanthe
