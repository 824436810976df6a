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
  // The voice's white noise keeps its level per hertz at every rate; a held value is one sample
  // of it, whose level should not follow.
  state.GrainLevel = 1.0f / WhiteNoiseLevelAt(sampleRate);
}

float AirState::Tick(AirState& s, int32_t type, float white, const PinkNoiseFilter& pink) {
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
    return 0.6f * s.Held * s.GrainLevel;
  }
  float n = white;
  if (type == kAirPink) {
    n = 0.5f * PinkNoiseSum(s.Pink, white, pink);
  }
  // One-pole high-pass: the noise less its low-passed part.
  s.Low = n + (s.Low - n) * s.Coefficient;
  return n - s.Low;
}

}  // namespace corvanthe
