#include "engine/dsp/Filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/Dsp.h"

namespace corvanthe {

namespace {

void ComputeVox(FilterCoefficients& c, float resonance, float position, float sampleRate) {
  // The vowel position reflects at both ends so that modulation past them turns back.
  float p = position;
  if (p < 0.0f) p = -p;
  if (p > 1.0f) p = 2.0f - p;
  p = std::clamp(p, 0.0f, 1.0f);
  const float h = 4.0f * p;
  const int r = h >= 4.0f ? 3 : static_cast<int>(h);
  const float f = h - static_cast<float>(r);
  // One octave down to one octave up.
  const float shift = std::exp2((std::clamp(resonance, 0.0f, 1.0f) - 0.5f) * 24.0f / 12.0f);
  for (int j = 0; j < 3; ++j) {
    const float from = kVowelFormants[r][j];
    const float to = kVowelFormants[r + 1][j];
    const float freq = std::fmin(from * std::pow(to / from, f) * shift, 0.45f * sampleRate);
    const float g = std::tan(kPi * freq / sampleRate);
    const float d = kFormantDampings[j];
    FormantCoefficients& formant = c.Formants[j];
    formant.A1 = 1.0f / (1.0f + g * (g + d));
    formant.A2 = g * formant.A1;
    // The band-pass recipe takes g back as A2 / A1; that quotient can differ from tan in the
    // last bit, and the cached product must equal the recipe's own.
    formant.A3 = formant.A2 * (formant.A2 / formant.A1);
    formant.Damping = d;
    formant.Gain = kVowelGains[r][j] + (kVowelGains[r + 1][j] - kVowelGains[r][j]) * f;
  }
}

}  // namespace

void Filter::ComputeNewCoefficients(FilterCoefficients& c, int32_t type, float cutoffHz,
                                    float resonance, float position, float cutoffLimit,
                                    float sampleRate, float mix) {
  c.Type = type;
  if (type == filter_type::kAllPass) {
    const float theta = kTwoPi * (position - std::floor(position));
    c.Cos = std::cos(theta);
    c.Sin = std::sin(theta);
    return;
  }
  if (type == filter_type::kVox) {
    c.Mix = std::clamp(mix, 0.0f, 1.0f);
    ComputeVox(c, resonance, position, sampleRate);
    return;
  }

  const float r = std::clamp(resonance, 0.0f, 1.0f);
  c.K = (1.0f - r) * kButterworthDamping + 0.04f;
  // fmin also turns a NaN cutoff into the limit.
  const float f = cutoffHz < 20.0f ? 20.0f : std::fmin(cutoffHz, cutoffLimit);
  c.G = std::tan(kPi * f / sampleRate);
  c.M0 = 0.0f;
  c.M1 = 0.0f;
  c.M2 = 1.0f;
  // The resonance knob is a gain of -18..+18 dB (as 40 log10 A) for the bell and the shelves.
  const bool gainType = type == filter_type::kPeak || type == filter_type::kLowShelf ||
                        type == filter_type::kHighShelf;
  const float a = gainType ? std::pow(10.0f, (r - 0.5f) * 36.0f / 40.0f) : 1.0f;
  switch (type) {
    case filter_type::kBandPass:
      c.M1 = c.K;
      c.M2 = 0.0f;
      break;
    case filter_type::kHighPass:
      c.M0 = 1.0f;
      c.M1 = -c.K;
      c.M2 = -1.0f;
      break;
    case filter_type::kNotch:
      c.M0 = 1.0f;
      c.M1 = -c.K;
      c.M2 = 0.0f;
      break;
    case filter_type::kPeak:
      c.M0 = 1.0f;
      c.M2 = 0.0f;
      c.K = 1.0f / (1.5f * a);
      c.M1 = c.K * (a * a - 1.0f);
      break;
    case filter_type::kLowShelf:
      c.G = c.G / std::sqrt(a);
      c.K = kButterworthDamping;
      c.M0 = 1.0f;
      c.M1 = c.K * (a - 1.0f);
      c.M2 = a * a - 1.0f;
      break;
    case filter_type::kHighShelf:
      c.G = c.G * std::sqrt(a);
      c.K = kButterworthDamping;
      c.M0 = a * a;
      c.M1 = c.K * (1.0f - a) * a;
      c.M2 = 1.0f - a * a;
      break;
    default:  // the low-passes and any unknown type
      break;
  }
  c.A = 1.0f / (1.0f + c.G * (c.G + c.K));
  c.GA = c.G * c.A;
  c.GGA = c.G * c.G * c.A;
  c.SecondA = 1.0f / (1.0f + c.G * (c.G + kButterworthDamping));
  c.SecondGA = c.G * c.SecondA;
  c.SecondGGA = c.G * c.G * c.SecondA;
}

}  // namespace corvanthe
