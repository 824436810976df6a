#include "engine/dsp/Modulation.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/Dsp.h"

namespace corvanthe {

namespace {

float ShapeValue(const Lfo& lfo, int32_t shape) {
  const float p = lfo.Phase;
  switch (shape) {
    case lfo_shape::kTriangle:
      return 1.0f - 4.0f * std::fabs(p - 0.5f);
    case lfo_shape::kSawUp:
      return 2.0f * p - 1.0f;
    case lfo_shape::kSawDown:
      return 1.0f - 2.0f * p;
    case lfo_shape::kSquare:
      return p < 0.5f ? 1.0f : -1.0f;
    case lfo_shape::kRandom:
      return lfo.CurrentRandom;
    case lfo_shape::kSmoothRandom:
      return lfo.PreviousRandom +
             (lfo.CurrentRandom - lfo.PreviousRandom) * (0.5f - 0.5f * std::cos(kPi * p));
    default:
      return std::sin(kTwoPi * p);
  }
}

}  // namespace

float Lfo::ResolvedOutput() {
  if (SinePending) {
    Output = std::sin(kTwoPi * Phase);
    SinePending = 0;
  }
  return Output;
}

bool Lfo::TickDeferred(float rate, int32_t shape, bool singleShot, bool unipolar,
                       float stepSamples, float sampleRate, float& value) {
  const bool sine = shape < lfo_shape::kTriangle || shape > lfo_shape::kSmoothRandom;
  if (!sine) {
    value = Tick(rate, shape, singleShot, unipolar, stepSamples, sampleRate);
    return true;
  }
  // Tick's steps for a sine, which neither reads Output nor smooths.
  Advance(singleShot, stepSamples * rate / sampleRate);
  SinePending = 1;
  return false;
}

float Lfo::Tick(float rate, int32_t shape, bool singleShot, bool unipolar, float stepSamples,
                float sampleRate) {
  // Square and Random smooth from the last value: a deferred sine is worked out first.
  if (shape == lfo_shape::kSquare || shape == lfo_shape::kRandom) ResolvedOutput();
  SinePending = 0;  // every other shape replaces Output below
  Advance(singleShot, stepSamples * rate / sampleRate);
  float value = ShapeValue(*this, shape);
  if (shape == lfo_shape::kSquare || shape == lfo_shape::kRandom) {
    // 3 ms smoothing at the step rate takes the click out of the jumps.
    value = Output + (value - Output) * (1.0f - std::exp(-stepSamples / (sampleRate * 0.003f)));
  }
  Output = value;
  if (unipolar) value = (value + 1.0f) * 0.5f;
  return value;
}

void Lfo::Restart() {
  ResolvedOutput();
  Phase = 0.0f;
  Finished = 0;
  PreviousRandom = CurrentRandom;
  CurrentRandom = NextNoise(Seed);
}

void Lfo::ClearRunningState() {
  Phase = 0.0f;
  Output = 0.0f;
  SinePending = 0;
  PreviousRandom = 0.0f;
  CurrentRandom = 0.0f;
  Finished = 0;
}

void Adsr::Fill(AdsrCoefficients& out, float attack, float decay, float sustain, float release,
                int32_t attackCurve, int32_t decayCurve, int32_t releaseCurve, float stepSamples,
                float sampleRate) {
  const float t = stepSamples / sampleRate;
  // An approach toward 1.2 crosses 1.0 after ln 6 time constants: the attack time is the
  // time to full level. 6.9078 = ln 1000: decay and release fall 60 dB in their time.
  out.AttackCoefficient = 1.0f - std::exp(-std::log(6.0f) * t / attack);
  out.AttackIncrement = t / attack;
  out.DecayCoefficient = std::exp(-6.9078f * t / decay);
  out.DecayIncrement = t / decay;
  out.ReleaseCoefficient = std::exp(-6.9078f * t / release);
  out.ReleaseIncrement = t / release;
  out.Sustain = sustain;
  out.AttackCurve = attackCurve;
  out.DecayCurve = decayCurve;
  out.ReleaseCurve = releaseCurve;
}

}  // namespace corvanthe
