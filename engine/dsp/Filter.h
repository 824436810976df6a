#pragma once
// The voice filters: a trapezoidal state-variable core (low-pass 24 and 12, band-pass,
// high-pass, notch, peak, two shelves), a phase rotator from two all-pass chains and a
// three-formant vowel filter. Coefficients are computed per control tick and voice; the
// per-sample work is in this header so that the voice loop can inline it.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/dsp/Modulation.h"
#include "engine/dsp/SetupMemo.h"

namespace corvanthe {

// The "...Type" choices of every filter slot.
namespace filter_type {
inline constexpr int32_t kLowPass24 = 0;
inline constexpr int32_t kLowPass12 = 1;
inline constexpr int32_t kBandPass = 2;
inline constexpr int32_t kHighPass = 3;
inline constexpr int32_t kNotch = 4;
inline constexpr int32_t kPeak = 5;
inline constexpr int32_t kLowShelf = 6;
inline constexpr int32_t kHighShelf = 7;
inline constexpr int32_t kAllPass = 8;
inline constexpr int32_t kVox = 9;
}  // namespace filter_type

// Routing of a filter pair ("oscNRouting", "filterRouting").
namespace filter_routing {
inline constexpr int32_t kSeries = 0;
inline constexpr int32_t kParallel = 1;
}  // namespace filter_routing

// Formant centres in Hz and gains, one row per vowel position 0..4.
inline constexpr float kVowelFormants[5][3] = {{800.0f, 1150.0f, 2900.0f},
                                               {400.0f, 1900.0f, 2750.0f},
                                               {280.0f, 2200.0f, 2950.0f},
                                               {450.0f, 800.0f, 2830.0f},
                                               {325.0f, 700.0f, 2700.0f}};
inline constexpr float kVowelGains[5][3] = {{1.0f, 0.5f, 0.2f},
                                            {1.0f, 0.3f, 0.22f},
                                            {1.0f, 0.2f, 0.25f},
                                            {1.0f, 0.4f, 0.1f},
                                            {1.0f, 0.3f, 0.08f}};
inline constexpr float kFormantDampings[3] = {1.0f / 7.0f, 1.0f / 9.0f, 1.0f / 10.0f};

// Section coefficients of the two all-pass chains of a 90-degree phase-difference network.
inline constexpr float kAllPassChainI[4] = {0.4794009f, 0.8762185f, 0.97659755f, 0.9974992f};
inline constexpr float kAllPassChainQ[4] = {0.1617585f, 0.7330289f, 0.94534963f, 0.99059916f};

// Damping of the fixed second stage of "LP 24" (and of the shelves).
inline constexpr float kButterworthDamping = 1.4142f;

struct FormantCoefficients {
  float A1 = 0.0f;
  float A2 = 0.0f;
  float A3 = 0.0f;  // A2 x (A2 / A1), kept so the sample loop needs no division
  float Damping = 0.0f;
  float Gain = 0.0f;
};

// Laid out by when the fields are read: the control tick's check whether anything changed sits
// beside the filter's envelope (Filter below), the values the sample loop reads come next, the
// rest last.
struct FilterCoefficients {
  int32_t Type = filter_type::kLowPass24;
  uint8_t Off = 1;  // passes its input unchanged until the first set-up says otherwise
  // The inputs the values below were computed from (the type's bits among them): the same
  // inputs, bit for bit, give the same values, so a filter whose cutoff stays put skips its tan
  // and exp every tick.
  SetupMemo<7> ComputedFrom;
  // 2^octaves of the cutoff's modulation as last computed: a cutoff that is not moving repeats
  // its argument bit for bit, and exp2 of the same argument is the same value.
  Exp2Memo OctaveScale;
  // Derived per tick so the sample loop only multiplies: a = 1 / (1 + G (G + K)), G a and
  // G G a, for the first stage and for the second "LP 24" stage (damping 1.4142).
  float A = 1.0f;
  float GA = 0.0f;
  float GGA = 0.0f;
  float SecondA = 1.0f;
  float SecondGA = 0.0f;
  float SecondGGA = 0.0f;
  float M0 = 0.0f;  // output mix of input, band-pass and low-pass
  float M1 = 0.0f;
  float M2 = 0.0f;
  float G = 0.0f;   // tan(pi fc / sr), adjusted for the shelves
  float K = 0.0f;   // damping 1/Q
  FormantCoefficients Formants[3];
  float Mix = 0.0f;  // Vox dry/wet
  float Cos = 1.0f;  // All-pass rotation
  float Sin = 0.0f;
};

// Running state of one channel of one filter.
struct FilterChannelState {
  float Ic1 = 0.0f;  // first state-variable stage
  float Ic2 = 0.0f;
  float SecondIc1 = 0.0f;  // second "LP 24" stage
  float SecondIc2 = 0.0f;
  float FormantIc[3][2] = {};
  // Per section x[n-1], x[n-2], y[n-1], y[n-2].
  float ChainI[4][4] = {};
  float ChainQ[4][4] = {};
  float DelayedI = 0.0f;  // chain I's output, one sample late
};

// Cache-line aligned: the control tick reads the envelope and the coefficients' inputs from one line.
struct alignas(64) Filter {
  Adsr Envelope;
  FilterCoefficients Coefficients;
  FilterChannelState States[2];  // channel 0 mono or left, 1 right

  // Inline: most ticks hand over the inputs of the last time, and then nothing is computed.
  static void ComputeCoefficients(FilterCoefficients& c, int32_t type, float cutoffHz,
                                  float resonance, float position, float cutoffLimit,
                                  float sampleRate, float mix) {
    if (!c.ComputedFrom.Changed({MemoBits(type), cutoffHz, resonance, position, cutoffLimit, sampleRate, mix})) return;
    ComputeNewCoefficients(c, type, cutoffHz, resonance, position, cutoffLimit, sampleRate, mix);
  }
  static void ComputeNewCoefficients(FilterCoefficients& c, int32_t type, float cutoffHz,
                                     float resonance, float position, float cutoffLimit,
                                     float sampleRate, float mix);
  static inline float Process(const FilterCoefficients& c, FilterChannelState& s, float x);
  static void Reset(FilterChannelState& s) { s = FilterChannelState{}; }

  // End of a voice or a new preparation: envelope and both channels back to rest.
  void Clear() {
    Envelope.Clear();
    Reset(States[0]);
    Reset(States[1]);
  }
};

// The shared modulation block of one filter slot, rebuilt every control tick.
struct FilterModulation {
  uint8_t Enabled = 0;
  int32_t Type = filter_type::kLowPass24;
  float CutoffMod = 0.0f;  // octaves
  float ResMod = 0.0f;
  float KeyMod = 0.0f;
  float EnvMod = 0.0f;
  uint8_t ResModulated = 0;
  AdsrCoefficients EnvelopeCoefficients;
  Lfo LfoA;
  Lfo LfoB;
};

namespace filter_detail {

// One trapezoidal state-variable update (a, G a, G G a as above); gives band-pass and low-pass.
// Written once for one filter (T = float) and four (T = Lane4).
template <typename T>
inline void SvfStep(T a, T ga, T gga, T x, T& ic1, T& ic2, T& bp, T& lp) {
  const T v3 = x - ic2;
  bp = a * ic1 + ga * v3;
  lp = ic2 + ga * ic1 + gga * v3;
  const T two(2.0f);
  ic1 = two * bp - ic1;
  ic2 = two * lp - ic2;
}

// The state-variable types' output mix: M0 x + M1 bp + M2 lp.
template <typename T>
inline T SvfMix(T m0, T m1, T m2, T x, T bp, T lp) {
  return m0 * x + m1 * bp + m2 * lp;
}

// One chain of four second-order all-pass sections y = a (x + y[n-2]) - x[n-2].
inline float AllPassChain(const float (&coefficients)[4], float (&sections)[4][4], float x) {
  for (int k = 0; k < 4; ++k) {
    float* z = sections[k];
    const float y = coefficients[k] * (x + z[3]) - z[1];
    z[1] = z[0];
    z[0] = x;
    z[3] = z[2];
    z[2] = y;
    x = y;
  }
  return x;
}

}  // namespace filter_detail

inline float Filter::Process(const FilterCoefficients& c, FilterChannelState& s, float x) {
  using namespace filter_detail;
  switch (c.Type) {
    case filter_type::kAllPass: {
      if (c.Off) return x;
      const float i = s.DelayedI;
      s.DelayedI = AllPassChain(kAllPassChainI, s.ChainI, x);
      const float q = AllPassChain(kAllPassChainQ, s.ChainQ, x);
      return i * c.Cos - q * c.Sin;
    }
    case filter_type::kVox: {
      float wet = 0.0f;
      for (int j = 0; j < 3; ++j) {
        const FormantCoefficients& f = c.Formants[j];
        float& ic1 = s.FormantIc[j][0];
        float& ic2 = s.FormantIc[j][1];
        const float v3 = x - ic2;
        const float bp = f.A1 * ic1 + f.A2 * v3;
        const float lp = ic2 + f.A2 * ic1 + f.A3 * v3;
        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;
        wet += bp * f.Damping * f.Gain;
      }
      wet *= 4.0f;
      if (c.Off) return x;
      if (c.Mix >= 1.0f) return wet;
      return x + (wet - x) * c.Mix;
    }
    case filter_type::kLowPass24: {
      float bp, lp, bp2, lp2;
      SvfStep<float>(c.A, c.GA, c.GGA, x, s.Ic1, s.Ic2, bp, lp);
      SvfStep<float>(c.SecondA, c.SecondGA, c.SecondGGA, lp, s.SecondIc1, s.SecondIc2, bp2, lp2);
      return c.Off ? x : lp2;
    }
    default: {
      float bp, lp;
      SvfStep<float>(c.A, c.GA, c.GGA, x, s.Ic1, s.Ic2, bp, lp);
      return c.Off ? x : SvfMix<float>(c.M0, c.M1, c.M2, x, bp, lp);
    }
  }
}

// One sample through a pair of filters on one channel: an Off filter is left out; two live
// filters run in series (B after A) or in parallel (B computed first, then A, summed).
inline float ProcessFilterPair(Filter& a, Filter& b, int32_t routing, int channel, float x) {
  const bool aOn = !a.Coefficients.Off;
  const bool bOn = !b.Coefficients.Off;
  if (!aOn && !bOn) return x;
  if (!aOn) return Filter::Process(b.Coefficients, b.States[channel], x);
  if (!bOn) return Filter::Process(a.Coefficients, a.States[channel], x);
  if (routing == filter_routing::kSeries) {
    return Filter::Process(b.Coefficients, b.States[channel],
                           Filter::Process(a.Coefficients, a.States[channel], x));
  }
  const float yb = Filter::Process(b.Coefficients, b.States[channel], x);
  return yb + Filter::Process(a.Coefficients, a.States[channel], x);
}

}  // namespace corvanthe
