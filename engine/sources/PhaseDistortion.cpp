/*
 * One-value wrappers and dispatch around the lane kernels. ToLanes and FromLanes copy a PdShape
 * into and out of a one-lane PdShapeLanes, so that Precompute, Evaluate, SetupPdShape and
 * PdNormalisation reuse the lane code. WithPdShape turns a run-time shape index into a template
 * argument. SetupPdSource converts parameter values into a PdSetup each control tick, and
 * StartPdNote prepares a voice's state. Tick and RenderPdVoices run RenderPdGroups, on one lane or
 * at a width chosen for the voice count and the processor.
 */
#include "engine/sources/PhaseDistortion.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/dsp/Dsp.h"
#include "engine/sources/PdKernel.h"
#include "engine/sources/SourceLanes.h"
#include "engine/sources/PdShapeStatistics.h"

namespace corvanthe {
namespace {

PdShapeLanes<Lane1> ToLanes(const PdShape& p) {
  // The braces value-initialise every lane field that PdShape lacks, such as the Mean and Gain
  // that NormaliseOne reads back.
  PdShapeLanes<Lane1> q{};
  q.Amount = {p.Amount};
  q.Resonance = {p.Resonance};
  q.Split = {p.Split};
  q.Knee = {p.Knee};
  q.KneeGain = {p.KneeGain};
  q.KneeGain2 = {p.KneeGain2};
  q.PulseWidth = {p.PulseWidth};
  q.PulseGain = {p.PulseGain};
  q.SawPulseWidth = {p.SawPulseWidth};
  q.SawPulseGain = {p.SawPulseGain};
  q.DoubleFreq = {p.DoubleFreq};
  q.ResFreq = {p.ResFreq};
  q.ResBlend = {p.ResBlend};
  q.SplitGain = {p.SplitGain};
  q.SplitGain2 = {p.SplitGain2};
  return q;
}

// Mirrors ToLanes field for field. A field added to PdShape needs a line in both, or it silently
// drops out of the round trip.
void FromLanes(PdShape& p, const PdShapeLanes<Lane1>& q) {
  p.Amount = q.Amount.v;
  p.Resonance = q.Resonance.v;
  p.Split = q.Split.v;
  p.Knee = q.Knee.v;
  p.KneeGain = q.KneeGain.v;
  p.KneeGain2 = q.KneeGain2.v;
  p.PulseWidth = q.PulseWidth.v;
  p.PulseGain = q.PulseGain.v;
  p.SawPulseWidth = q.SawPulseWidth.v;
  p.SawPulseGain = q.SawPulseGain.v;
  p.DoubleFreq = q.DoubleFreq.v;
  p.ResFreq = q.ResFreq.v;
  p.ResBlend = q.ResBlend.v;
  p.SplitGain = q.SplitGain.v;
  p.SplitGain2 = q.SplitGain2.v;
}

template <int Shape>
float EvaluateOne(const float* sine, float x, const PdShape& p) {
  return EvaluatePdShapeLanes<Shape>(sine, Lane1{x}, ToLanes(p)).v;
}

template <int Shape>
void SetupOne(PdShape& p, float amount, float resonance, float skew, float dp) {
  PdShapeLanes<Lane1> q = ToLanes(p);
  SetupPdShapeLanes<Shape, Lane1, true>(q, {amount}, {resonance}, {skew}, {dp});
  // Copying back carries both the limited parameters and the fields the kernel derived from them.
  FromLanes(p, q);
}

template <int Shape>
void NormaliseOne(const PdShape& p, float& mean, float& gain) {
  PdShapeLanes<Lane1> q = ToLanes(p);
  NormalisePdShapeLanes<Shape>(q);
  mean = q.Mean.v;
  gain = q.Gain.v;
}

}  // namespace

// The one-value forms below run the lane kernels on one lane.

void PdShape::Precompute(PdShape& p) {
  PdShapeLanes<Lane1> q = ToLanes(p);
  // Recomputes the fields after Split from Amount, Resonance and Split, so callers set those three
  // first.
  DerivePdFields<-1>(q);
  FromLanes(p, q);
}

// Calls f with the shape as a compile-time constant (any shape past the named ones as the last).
template <class F>
decltype(auto) WithPdShape(int32_t shape, F&& f) {
  switch (shape) {
    case kPdSaw: return f(std::integral_constant<int32_t, kPdSaw>{});
    case kPdSquare: return f(std::integral_constant<int32_t, kPdSquare>{});
    case kPdPulse: return f(std::integral_constant<int32_t, kPdPulse>{});
    case kPdDoubleSine: return f(std::integral_constant<int32_t, kPdDoubleSine>{});
    case kPdSawPulse: return f(std::integral_constant<int32_t, kPdSawPulse>{});
    case kPdReso1: return f(std::integral_constant<int32_t, kPdReso1>{});
    case kPdReso2: return f(std::integral_constant<int32_t, kPdReso2>{});
    // Any index outside 0..6, negative ones included, runs as kPdReso3.
    default: return f(std::integral_constant<int32_t, kPdReso3>{});
  }
}

float PdShape::Evaluate(const float* sine, int32_t shape, float x, const PdShape& p) {
  // k() is the integral_constant's value, usable as a template argument.
  return WithPdShape(shape, [&](auto k) { return EvaluateOne<k()>(sine, x, p); });
}

void SetupPdShape(PdShape& p, int32_t shape, float amount, float resonance, float skew, float dp) {
  switch (shape) {
    case kPdSaw: return SetupOne<kPdSaw>(p, amount, resonance, skew, dp);
    case kPdSquare: return SetupOne<kPdSquare>(p, amount, resonance, skew, dp);
    case kPdPulse: return SetupOne<kPdPulse>(p, amount, resonance, skew, dp);
    case kPdDoubleSine: return SetupOne<kPdDoubleSine>(p, amount, resonance, skew, dp);
    case kPdSawPulse: return SetupOne<kPdSawPulse>(p, amount, resonance, skew, dp);
    // Shapes 5 to 7, and any other index, take kPdReso1's limits.
    default: return SetupOne<kPdReso1>(p, amount, resonance, skew, dp);  // the resonant shapes limit alike
  }
}

void PdNormalisation(int32_t shape, const PdShape& p, float& mean, float& gain) {
  // Clamping keeps the dispatch on a real shape: -3 runs as Saw and 9 as Reso 3.
  WithPdShape(std::clamp(shape, 0, 7), [&](auto k) { NormaliseOne<k()>(p, mean, gain); });
}

void SetupPdSource(PdSetup& setup, const PdSourceValues& values, float amountWheel, float resonanceWheel,
                   float sampleRate) {
  setup.Shape = ChoiceIndex(values.Shape, 0, 7);
  // Choice 0 is Off (-1); choice 1 is shape 0, and so on.
  const int32_t second = ChoiceIndex(values.Shape2, 0, 9) - 1;
  // Anything outside 0..7, such as a last choice giving 8, also turns the second shape off.
  setup.Shape2 = second >= 0 && second <= 7 ? second : -1;
  // Only the top is capped: 0.9 plus a wheel of 0.3 gives 1.
  setup.Amount = std::min(1.0f, values.Amount + amountWheel);
  // Resonance 4 with a wheel of 0.5 gives 4 × 2² = 16; a full wheel would give 64, held at 16.
  setup.Resonance = std::min(16.0f, values.Resonance * std::exp2(4.0f * resonanceWheel));
  setup.Skew = values.Skew;
  setup.EnvAmount = values.Env;
  setup.ResEnv = values.ResEnv;
  setup.VelocitySensitivity = kPdVelocitySensitivity[ChoiceIndex(values.Velocity, 0, 3)];
  // A per-sample step: 1 ms at 48 kHz gives 1/48, so the attack reaches 1 in 48 samples.
  setup.AttackStep = 1.0f / (values.Attack * sampleRate);
  setup.DecayCoefficient = EnvelopeCoefficient(values.Decay, sampleRate);
  setup.Sustain = values.Sustain;
  setup.ReleaseCoefficient = EnvelopeCoefficient(values.AmpRelease, sampleRate);
  setup.Smoothing = SmoothingCoefficient(0.005f, sampleRate);
  // 96 kHz gives 2; 44.1 kHz and 48 kHz give 1.
  setup.LimitStep = sampleRate > 48000.0f ? sampleRate / 48000.0f : 1.0f;
}

void StartPdNote(PhaseDistortion& state, const PdSetup& setup, bool wasIdle) {
  // Only an idle voice is cleared. A retriggered sounding voice keeps its smoothed values and
  // filter states, so its output goes on without a jump.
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
  // Attack restarts from whatever EnvLevel holds.
  state.EnvStage = 0;
}

float PhaseDistortion::Tick(PhaseDistortion& s, const PdSetup& setup, const DspTables& tables, float phase,
                            float dp, bool gate, float velocity) {
  // The lane kernel on one lane for one sample.
  PhaseDistortion* states[1] = {&s};
  float* phases[1] = {&phase};
  const uint8_t gates[1] = {static_cast<uint8_t>(gate ? 1 : 0)};
  float out = 0.0f;
  float* outs[1] = {&out};
  // One voice, one sample. The kernel's advance of the local phase copy is discarded, so the
  // caller advances its own phase.
  RenderPdGroups<Lane1>(states, phases, &dp, gates, &velocity, 1, setup, tables, outs, 1);
  return out;
}

void RenderPdVoices(PhaseDistortion* const* states, float* const* phases, const float* dps, const uint8_t* gates,
                    const float* velocities, int32_t voiceCount, const PdSetup& setup, const DspTables& tables,
                    float* const* outs, int32_t count) {
#if CORVANTHE_SOURCE_LANES4
  // More than eight voices go sixteen to a register, more than four eight; six voices on an
  // AVX-512 machine take the AVX2 path if it is there.
  if (voiceCount > 8 && SourceLanesUseAvx512()) {
    RenderPdVoicesAvx512(states, phases, dps, gates, velocities, voiceCount, setup, tables, outs, count);
  } else if (voiceCount > 4 && SourceLanesUseAvx2()) {
    RenderPdVoicesAvx2(states, phases, dps, gates, velocities, voiceCount, setup, tables, outs, count);
  } else {
    RenderPdGroups<Lane4>(states, phases, dps, gates, velocities, voiceCount, setup, tables, outs, count);
  }
#else
  // Built without four-lane support, every voice runs on the one-lane kernel.
  RenderPdGroups<Lane1>(states, phases, dps, gates, velocities, voiceCount, setup, tables, outs, count);
#endif
}

}  // namespace corvanthe
