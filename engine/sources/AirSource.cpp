#include "engine/sources/AirSource.h"

#include <cmath>

#include "engine/dsp/Dsp.h"

namespace corvanthe {

void SetupAirState(AirState& state, float colour, float track, int32_t note, float smoothedTune,
                   float pitchBendOffset, float sampleRate) {
  const float semitones = static_cast<float>(note - 60) + smoothedTune + pitchBendOffset;
  float fc = 300.0f * std::pow(26.666666f, colour) * std::exp2(semitones * track / 12.0f);
  // Keeps the band-pass and the one-pole stable for every colour, track and note (NaN included).
  if (!(fc >= 30.0f)) {
    fc = 30.0f;
  } else if (fc > 0.45f * sampleRate) {
    fc = 0.45f * sampleRate;
  }
  state.Coefficient = CutoffCoefficient(fc, sampleRate);
  state.G = std::tan(kPi * fc / sampleRate);
  state.GrainRate = 2.0f * fc / sampleRate;
}

float AirState::Tick(AirState& s, int32_t type, float white) {
  if (type == kAirBreath) {
    // State-variable band-pass with damping 0.3.
    const float d = 1.0f / (1.0f + s.G * (s.G + 0.3f));
    const float band = d * (s.Ic1 + s.G * (white - s.Ic2));
    const float low = s.Ic2 + s.G * band;
    s.Ic1 = 2.0f * band - s.Ic1;
    s.Ic2 = 2.0f * low - s.Ic2;
    return 1.6f * band;
  }
  if (type == kAirGrain) {
    s.GrainPhase += s.GrainRate;
    if (s.GrainPhase >= 1.0f) {
      s.Held = white;
      s.GrainPhase -= 1.0f;
    }
    return 0.6f * s.Held;
  }
  float n = white;
  if (type == kAirPink) {
    s.Pink0 = 0.99765f * s.Pink0 + 0.099046f * white;
    s.Pink1 = 0.963f * s.Pink1 + 0.2965164f * white;
    s.Pink2 = 0.57f * s.Pink2 + 1.0526913f * white;
    n = 0.5f * (s.Pink0 + s.Pink1 + s.Pink2 + 0.1848f * white);
  }
  // One-pole high-pass: the noise less its low-passed part.
  s.Low = n + (s.Low - n) * s.Coefficient;
  return n - s.Low;
}

}  // namespace corvanthe
