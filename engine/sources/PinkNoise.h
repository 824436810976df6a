#pragma once
// Pink noise from white by three one-pole filters. They were voiced at 48 kHz; at other rates
// the poles keep their corners in hertz and the gains the level below them, so that white noise
// of the same level per hertz comes out the same pink.

#include <cmath>

#include "engine/dsp/Dsp.h"

namespace corvanthe {

struct PinkNoiseFilter {
  float Pole[3] = {0.99765f, 0.963f, 0.57f};
  float Gain[3] = {0.099046f, 0.2965164f, 1.0526913f};
};

inline PinkNoiseFilter PinkNoiseFilterAt(double sampleRate) {
  PinkNoiseFilter f;
  const double ratio = sampleRate / 48000.0;
  if (ratio == 1.0 || !(ratio > 0.0)) return f;
  for (int i = 0; i < 3; ++i) {
    const double pole = f.Pole[i];
    const double moved = std::pow(pole, 1.0 / ratio);
    f.Gain[i] = static_cast<float>(f.Gain[i] * (1.0 - moved) / (1.0 - pole));
    f.Pole[i] = static_cast<float>(moved);
  }
  return f;
}

// One step of the three filters (state b0, b1, b2); returns their sum with the white part.
inline float PinkNoiseSum(float (&b)[3], float white, const PinkNoiseFilter& f) {
  b[0] = f.Pole[0] * b[0] + f.Gain[0] * white;
  b[1] = f.Pole[1] * b[1] + f.Gain[1] * white;
  b[2] = f.Pole[2] * b[2] + f.Gain[2] * white;
  return b[0] + b[1] + b[2] + 0.1848f * white;
}

}  // namespace corvanthe
