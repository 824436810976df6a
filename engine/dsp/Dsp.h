#pragma once
// Small DSP helpers shared by the sources and effects: noise, rounding, time constants,
// the interpolating delay line and the bucket-brigade colouring.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace corvanthe {

inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kTwoPi = 6.28318530717958647692f;

// The one noise generator of the engine: each user keeps its own 32-bit state.
inline uint32_t NextRandom(uint32_t& state) {
  state = 1664525u * state + 1013904223u;
  return state;
}

// The noise generator moved on by steps draws at once (x -> 1664525 x + 1013904223, composed).
inline uint32_t JumpRandom(uint32_t state, uint64_t steps) {
  uint32_t multiplier = 1664525u, increment = 1013904223u;
  uint32_t accMultiplier = 1u, accIncrement = 0u;
  while (steps > 0) {
    if (steps & 1u) {
      accMultiplier *= multiplier;
      accIncrement = accIncrement * multiplier + increment;
    }
    increment = (multiplier + 1u) * increment;
    multiplier *= multiplier;
    steps >>= 1;
  }
  return accMultiplier * state + accIncrement;
}

// The generator moved back by steps draws: its period is 2^32 draws, so stepping back is the
// jump forward over the rest of the period.
inline uint32_t StepBackRandom(uint32_t state, uint32_t steps) {
  return JumpRandom(state, (uint64_t{1} << 32) - steps);
}

// A draw as a signed 32-bit integer times 2^-31: -1 <= value < 1.
inline float NextNoise(uint32_t& state) {
  return static_cast<float>(static_cast<int32_t>(NextRandom(state))) * (1.0f / 2147483648.0f);
}

// std::fmin(x, limit) for a limit that is a number: x < limit ? x : limit gives fmin's value for
// every x (a NaN x gives the limit, as fmin does), without fmin's call into libm.
inline float MinWithLimit(float x, float limit) { return x < limit ? x : limit; }

// Nearest whole number with halves going away from zero (2.5 -> 3, -2.5 -> -3).
inline float RoundHalfAway(float v) { return std::round(v); }

// The whole part of a choice value, limited to lo..hi, so that a value far out of range or NaN
// never indexes past a table.
inline int32_t ChoiceIndex(float value, int32_t lo, int32_t hi) {
  if (!(value >= static_cast<float>(lo))) return lo;
  if (value >= static_cast<float>(hi)) return hi;
  return static_cast<int32_t>(value);
}

// exp(-6.9078 / (t * rate)): a one-pole coefficient that falls 60 dB in t seconds.
inline float EnvelopeCoefficient(float seconds, float sampleRate) {
  return std::exp(-6.9078f / (seconds * sampleRate));
}

// 1 - exp(-1 / (tau * rate)): share of the remaining distance a smoother covers per step.
inline float SmoothingCoefficient(float tau, float sampleRate) {
  return 1.0f - std::exp(-1.0f / (tau * sampleRate));
}

// exp(-2 pi f / rate): the pole of a one-pole low-pass at f Hz.
inline float CutoffCoefficient(float hz, float sampleRate) {
  return std::exp(-kTwoPi * hz / sampleRate);
}

// The frequency at which MatchedCutoffCoefficient matches: a quarter of 48 kHz, or of the rate
// where that lies lower.
inline double LossMatchHz(float sampleRate) { return std::min(12000.0, 0.25 * double(sampleRate)); }

// The pole of a one-pole low-pass that loses, per pass, what the one at hz loses at 48 kHz, where
// the effects were voiced (exactly CutoffCoefficient(hz, 48000) there). At another rate the same
// cutoff bends differently toward the top of the band, which a loop compounds pass by pass into
// another high-frequency decay: instead the pole is chosen so that the loss matches the 48 kHz
// filter's at LossMatchHz, which keeps it within a few tenths of a decibel from the lowest
// octaves to 16 kHz. extraLoss (a power ratio at that frequency, 1 for none) is a loss the loop
// has at 48 kHz beside the filter and not at this rate, which the pole takes on as well.
inline float MatchedCutoffCoefficient(float hz, float sampleRate, double extraLoss = 1.0) {
  const float reference = CutoffCoefficient(hz, 48000.0f);
  if (sampleRate == 48000.0f) return reference;
  // A one-pole with pole a loses 1 + 4 a sin^2(pi f / rate) / (1 - a)^2 in power at f.
  const double a48 = reference, match = LossMatchHz(sampleRate);
  const double s48 = std::sin(3.14159265358979323846 * match / 48000.0);
  const double s = std::sin(3.14159265358979323846 * match / double(sampleRate));
  const double loss = (1.0 + 4.0 * a48 * s48 * s48 / ((1.0 - a48) * (1.0 - a48))) * extraLoss;
  // a / (1 - a)^2 = k: the root below 1, in the form that does not cancel.
  const double k = (loss - 1.0) / (4.0 * s * s);
  if (!(k > 0.0)) return 0.0f;
  return static_cast<float>(2.0 * k / (2.0 * k + 1.0 + std::sqrt(4.0 * k + 1.0)));
}

// The power gain of DelayLine::Read at w radians per sample, averaged in decibels over the
// fraction of the read position: what a read that wanders over the fractions loses on average.
inline double MeanCubicReadGain(double w) {
  constexpr int kSteps = 32;
  double sumLog = 0.0;
  for (int j = 0; j < kSteps; ++j) {
    const double t = (j + 0.5) / kSteps, t2 = t * t, t3 = t2 * t;
    // The read's weights on y(i - 1), y(i), y(i + 1), y(i + 2); y(i + k) lies k samples earlier.
    const double w0 = -0.5 * t + t2 - 0.5 * t3, w1 = 1.0 - 2.5 * t2 + 1.5 * t3;
    const double w2 = 0.5 * t + 2.0 * t2 - 1.5 * t3, w3 = -0.5 * t2 + 0.5 * t3;
    const double re = w0 * std::cos(w) + w1 + w2 * std::cos(w) + w3 * std::cos(2.0 * w);
    const double im = w0 * std::sin(w) - w2 * std::sin(w) - w3 * std::sin(2.0 * w);
    sumLog += std::log(re * re + im * im);
  }
  return std::exp(sumLog / kSteps);
}

// What a wandering read loses at LossMatchHz at 48 kHz beyond what it loses at this rate: the
// extraLoss of MatchedCutoffCoefficient for a loop that reads a line once per pass (1 at 48 kHz).
inline double ReadLossBeyond48k(float sampleRate) {
  if (sampleRate == 48000.0f) return 1.0;
  const double w = 2.0 * 3.14159265358979323846 * LossMatchHz(sampleRate);
  return MeanCubicReadGain(w / double(sampleRate)) / MeanCubicReadGain(w / 48000.0);
}

// Smallest power of two that is at least 16 and at least minLength.
inline uint32_t DelayLineSize(uint32_t minLength) {
  uint32_t size = 16;
  while (size < minLength) size <<= 1;
  return size;
}

// A ring of floats with a cubic (Catmull-Rom style) fractional read. Sized in Prepare only.
struct DelayLine {
  std::vector<float> Buffer;
  uint32_t Mask = 0;
  uint32_t WriteIndex = 0;

  // Allocates: call from Prepare, never from the audio thread.
  void Prepare(uint32_t minLength) {
    const uint32_t size = DelayLineSize(minLength);
    if (Buffer.size() != size) Buffer.assign(size, 0.0f);
    Mask = size - 1;
    Reset();
  }

  void Reset() {
    std::fill(Buffer.begin(), Buffer.end(), 0.0f);
    WriteIndex = 0;
  }

  void Write(float x) {
    Buffer[WriteIndex] = x;
    WriteIndex = (WriteIndex + 1) & Mask;
  }

  // The value written k samples before the newest one.
  float At(int32_t k) const {
    return Buffer[(WriteIndex - 1u - static_cast<uint32_t>(k)) & Mask];
  }

  // The value written d samples before the newest (d = 0 the newest; d may be fractional).
  float Read(float d) const {
    const int32_t i = static_cast<int32_t>(d);
    const float t = d - static_cast<float>(i);
    const float ym1 = At(i - 1), y0 = At(i), y1 = At(i + 1), y2 = At(i + 2);
    return y0 + t * (0.5f * (y1 - ym1)) + t * t * (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2) +
           t * t * t * (1.5f * (y0 - y1) + 0.5f * (y2 - ym1));
  }
};

// Soft clipper blended in by amount: x when amount <= 0.
inline float SoftSaturate(float x, float amount) {
  if (amount <= 0.0f) return x;
  const float c = 1.5f * x;
  float s;
  if (c > 3.0f) {
    s = 1.0f;
  } else if (c < -3.0f) {
    s = -1.0f;
  } else {
    const float c2 = c * c;
    s = c * (c2 + 27.0f) / (9.0f * c2 + 27.0f);
  }
  return x + (s / 1.5f - x) * amount;
}

// The level of white noise at a rate that has the level per hertz it has at 48 kHz, where the
// noises were voiced (exactly 1 there).
inline float WhiteNoiseLevelAt(double sampleRate) {
  return sampleRate == 48000.0 ? 1.0f : static_cast<float>(std::sqrt(sampleRate / 48000.0));
}

// One-pole coefficient of a bucket-brigade line's clock filter: the clock follows the delay,
// never below 800 Hz, never above the ceiling nor 0.45 x rate.
inline float BbdLowpass(float stages, float delaySamples, float sampleRate, float ceiling) {
  float f = stages * sampleRate / (6.0f * std::fmax(1.0f, delaySamples));
  if (f < 800.0f) {
    f = 800.0f;
  } else if (f > ceiling) {
    f = ceiling;
  }
  f = std::fmin(f, 0.45f * sampleRate);
  return 1.0f - std::exp(-kTwoPi * f / sampleRate);
}

// BbdLowpass for the effects' colourings, which were voiced at 48 kHz: exactly BbdLowpass there.
// At another rate the same clock filter bends differently toward the top of the band (at 96 and
// 192 kHz the colourings came out 1 to 2.5 dB darker at 16 kHz): instead its pole loses what
// 48 kHz's loses (MatchedCutoffCoefficient), the clock taken as at 48 kHz for the same delay in
// time.
inline float BbdLowpassAsAt48k(float stages, float delaySamples, float sampleRate, float ceiling) {
  if (sampleRate == 48000.0f) return BbdLowpass(stages, delaySamples, sampleRate, ceiling);
  const float delay48 = delaySamples * (48000.0f / sampleRate);
  float f = stages * 48000.0f / (6.0f * std::fmax(1.0f, delay48));
  f = std::clamp(f, 800.0f, std::max(800.0f, ceiling));
  f = std::fmin(f, 0.45f * 48000.0f);
  return 1.0f - MatchedCutoffCoefficient(f, sampleRate);
}

// State of one bucket-brigade colouring (chorus lines, delay).
struct BucketBrigade {
  float Stages = 0.0f;
  float Gain = 0.0f;  // its BbdLowpass coefficient
  float Pole1 = 0.0f;
  float Pole2 = 0.0f;
  float SmoothedNoise = 0.0f;
  uint32_t NoiseState = 1013904242u;
  float HissLevel = 0.0004f;  // the hiss's level: the same per hertz at every rate
};

// The bucket-brigade hiss's level at a rate (voiced at 48 kHz).
inline float BucketBrigadeHissLevel(float sampleRate) { return 0.0004f * WhiteNoiseLevelAt(sampleRate); }

// Whether a glide step v += (target - v) x c gives v back bit for bit: resting on its target, or
// stuck a rounding short of it (the step rounds to nothing). The step is a function of v, target
// and c alone, so every later step with the same target and c gives v back as well.
inline bool GlideStaysPut(float v, float target, float c) {
  return std::bit_cast<uint32_t>(v + (target - v) * c) == std::bit_cast<uint32_t>(v);
}

// A value gliding to its target by c once per frame, each frame's value written to out. Where
// the step gives it back (GlideStaysPut) the value is just copied.
inline void GlideInto(float& value, float target, float c, float* out, int32_t frames) {
  float v = value;
  if (GlideStaysPut(v, target, c)) {
    for (int32_t i = 0; i < frames; ++i) out[i] = v;
    return;
  }
  for (int32_t i = 0; i < frames; ++i) {
    v += (target - v) * c;
    out[i] = v;
  }
  value = v;
}

}  // namespace corvanthe
