// Resting voices. A held voice whose every source sits at an amplitude of exact +0, with nothing
// between its oscillator and that envelope that remembers (no running source filter), puts out
// exact silence whatever its oscillators do: its chunk is skipped, and only the oscillators'
// phases move on, by the voice mix's own per-sample step, so that a retrigger finds them where
// they would have been. The control tick keeps setting the voice up as before (envelopes,
// modulation, pitch and filter set-ups run on), so a change that would make it audible (a note
// event, a release, a sustain level or a filter opening moved by modulation) is seen at the next
// chunk, and the voice renders again from exactly the state it would have had.

#include <cstring>

#include "engine/Engine.h"
#include "engine/VoiceRest.h"
#include "engine/dsp/BelowHearing.h"
#include "engine/dsp/Lanes4.h"

namespace corvanthe {

namespace {

inline uint32_t Bits(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

}  // namespace

// An amplitude envelope that stays at (or, put there, would stay at) +0 under this tick's
// coefficients: idle, or held at a sustain of +0 with a level below hearing. A decaying
// exponential curve only falls toward +0 and stays there; the straight and cubic curves hold the
// sustain once their progress is through.
bool EnvelopeRestsAtZero(const Adsr& env, const AdsrCoefficients& c) {
  if (env.Stage == adsr_stage::kIdle) return Bits(env.Level) == 0u;
  if (env.Stage != adsr_stage::kDecaySustain || Bits(c.Sustain) != 0u || !BelowHearing(env.Level)) return false;
  if (c.DecayCurve == adsr_curve::kExp) return c.DecayCoefficient >= 0.0f && c.DecayCoefficient <= 1.0f;
  return env.Progress >= 1.0f;
}

bool FilterStatesBelowHearing(const FilterChannelState& s) {
  static_assert(sizeof(FilterChannelState) % sizeof(float) == 0, "a filter state is floats only");
  float values[sizeof(FilterChannelState) / sizeof(float)];
  std::memcpy(values, &s, sizeof values);
  return BelowHearing(values, sizeof values / sizeof values[0]);
}

namespace {

inline bool StepLeaves(const Adsr& env, const AdsrCoefficients& c) {
  Adsr next = env;
  next.Tick(c);
  return next.Stage == env.Stage && Bits(next.Level) == Bits(env.Level) && Bits(next.StartLevel) == Bits(env.StartLevel) &&
         Bits(next.Progress) == Bits(env.Progress);
}

}  // namespace

bool Engine::VoiceTickStill(const Voice& v) const {
  if (GlideCoefficient > 0.0f && Bits(v.GlidePitch) != Bits(static_cast<float>(v.Note))) return false;
  if (!StepLeaves(v.Env1, Env1Coefficients) || !StepLeaves(v.Env2, Env2Coefficients)) return false;
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    const int32_t k = EnabledSources[lp];
    for (int f = 0; f < 2; ++f) {
      const FilterModulation& block = SourceFilterModulation[k][f];
      if (block.Enabled && !StepLeaves(v.SourceFilters[k][f].Envelope, block.EnvelopeCoefficients)) return false;
    }
  }
  for (int f = 0; f < 2; ++f) {
    const FilterModulation& block = SumFilterModulation[f];
    if (block.Enabled && !StepLeaves(v.SumFilters[f].Envelope, block.EnvelopeCoefficients)) return false;
  }
  return true;
}

void Engine::PackRestingPhases(const int32_t* resting, int32_t count, uint32_t set) {
  RestingPhases& r = PackedRest;
  int32_t used = 0;
  for (int32_t j = 0; j < count; ++j) {
    Voice& v = Voices[resting[j]];
    for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
      const float dp = v.PhaseIncrement[lp];
      r.Phase[used] = v.WavePhase[lp];
      r.Step[used] = dp;
      r.Where[used++] = &v.WavePhase[lp];
      if (Setups.SubGain[lp] > 0.0f) {
        r.Phase[used] = v.SubPhase[lp];
        r.Step[used] = dp * 0.5f;
        r.Where[used++] = &v.SubPhase[lp];
      }
    }
  }
  // Whole groups of sixteen: the lanes past used step copies nobody reads.
  for (int32_t i = used; i < ((used + 15) & ~15); ++i) r.Phase[i] = r.Step[i] = 0.0f;
  r.Used = used;
  r.Voices = set;
  r.Valid = true;
}

void Engine::UnpackRestingPhases() { PackedRest.Unpack(); }

void Engine::AdvanceRestingVoices(const int32_t* resting, int32_t count, int32_t frames) {
  UnpackRestingPhases();
  PackRestingPhases(resting, count, 0);
  PackedRest.Advance(frames);
  UnpackRestingPhases();
}

void RestingPhases::Advance(int32_t frames) {
  // Four registers stepping side by side: the phases are independent of each other.
  const int32_t lanes = (Used + 15) & ~15;
  for (int32_t g = 0; g < lanes; g += 16) {
    float* p = Phase + g;
    const float* d = Step + g;
#if CORVANTHE_LANES4
    const Float4 one = Splat4(1.0f);
    Float4 p0 = Load4(p), p1 = Load4(p + 4), p2 = Load4(p + 8), p3 = Load4(p + 12);
    const Float4 d0 = Load4(d), d1 = Load4(d + 4), d2 = Load4(d + 8), d3 = Load4(d + 12);
    const auto advance = [one](Float4 x, Float4 dx) {
      x = Add4(x, dx);
      return Select4(GreaterEqual4(x, one), Sub4(x, one), x);
    };
    for (int32_t n = 0; n < frames; ++n) {
      p0 = advance(p0, d0);
      p1 = advance(p1, d1);
      p2 = advance(p2, d2);
      p3 = advance(p3, d3);
    }
    Store4(p, p0);
    Store4(p + 4, p1);
    Store4(p + 8, p2);
    Store4(p + 12, p3);
#else
    for (int32_t n = 0; n < frames; ++n) {
      for (int32_t i = 0; i < 16; ++i) {
        const float next = p[i] + d[i];
        p[i] = next >= 1.0f ? next - 1.0f : next;
      }
    }
#endif
  }
}

}  // namespace corvanthe
