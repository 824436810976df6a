#pragma once
// The Wave source's per-sample building blocks: band-limited saw and pulse, triangle, table
// reads with frame morphing, the wavefolder, pink noise, and the small set-up rules (pan law,
// frame choice, spread detune) shared by the control tick and the voice mix.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/dsp/TableRead.h"
#include "engine/sources/PinkNoise.h"

namespace corvanthe {

// Wave choices ("oscNWave") that are not bank tables.
namespace wave {
inline constexpr int32_t kSaw = 0;
inline constexpr int32_t kSquare = 1;
inline constexpr int32_t kTriangle = 2;
inline constexpr int32_t kSine = 11;
inline constexpr int32_t kNoise = 27;
inline constexpr int32_t kPinkNoise = 28;
inline constexpr int32_t kUser = 39;
inline constexpr int32_t kSample = 40;
}  // namespace wave

// Source kinds ("oscNType").
namespace source_type {
inline constexpr int32_t kWave = 0;
inline constexpr int32_t kResonator = 1;
inline constexpr int32_t kFm = 2;
inline constexpr int32_t kPhaseDistortion = 3;
inline constexpr int32_t kAir = 4;
}  // namespace source_type

// Level of "Saw", "Square", "Triangle" and of every other wave, so they sound about equally loud.
inline constexpr float kWaveGains[4] = {1.0f, 0.7f, 1.5f, 1.0f};

inline float WaveGain(int32_t wave) { return kWaveGains[wave >= 0 && wave <= 2 ? wave : 3]; }

// Highest wave position times 7 and the last frame a morph may start from.
inline constexpr float kPositionScale = 7.0f;
inline constexpr int32_t kLastMorphFrame = 6;

// The polyBLEP residual at phase t for an increment dt: smooths a unit step at phase 0.
inline float PolyBlep(float t, float dt) {
  if (t < dt) {
    const float u = t / dt;
    return 2.0f * u - u * u - 1.0f;
  }
  if (t > 1.0f - dt) {
    const float u = (t - 1.0f) / dt;
    return u * u + 2.0f * u + 1.0f;
  }
  return 0.0f;
}

inline float SawWave(float p, float dp) { return 2.0f * p - 1.0f - PolyBlep(p, dp); }

// A pulse high for the width pw; the last term removes its DC, so it is 2 - 2pw high, -2pw low.
inline float SquareWave(float p, float dp, float pw) {
  float t2 = p - pw;
  float s = -1.0f;
  if (p < pw) {
    t2 += 1.0f;
    s = 1.0f;
  }
  return s + PolyBlep(p, dp) - PolyBlep(t2, dp) - (2.0f * pw - 1.0f);
}

inline float TriangleWave(float p) { return 4.0f * std::fabs(p - 0.5f) - 1.0f; }

// Two neighbouring frames read at one phase and crossfaded by morph.
inline float MorphTables(const float* a, const float* b, float p, float morph) {
  const float va = ReadTable(a, p);
  const float vb = ReadTable(b, p);
  return va + (vb - va) * morph;
}

// Sine wavefolder: symmetry offsets the input, the multiplier sets how many turns of the sine one
// unit of input spans; the offset the symmetry alone would add is removed. WrapPhase keeps the
// table index in range even where u - floor(u) rounds up to 1.
inline float Wavefold(float y, float multiplier, float amount, float symmetry, const float* sine) {
  const float u = WrapPhase((symmetry + y) * multiplier * 0.25f);
  const float v = WrapPhase(symmetry * multiplier * 0.25f);
  return y + (ReadTable(sine, u) - ReadTable(sine, v) - y) * amount;
}

// The Pink Noise wave from the voice's white noise (state b0, b1, b2).
inline float PinkNoiseStep(float (&b)[3], float white, const PinkNoiseFilter& f) {
  return 0.45f * PinkNoiseSum(b, white, f);
}

// Square-root pan law without a centre dip: the far side falls, the near side stays at 1.
inline void PanGains(float pan, float& left, float& right) {
  left = pan > 0.0f ? std::sqrt(1.0f - pan) : 1.0f;
  right = pan < 0.0f ? std::sqrt(1.0f + pan) : 1.0f;
}

// Bank frame and morph from a position times 7, and the pulse width (50 % down to 5 %).
struct FrameChoice {
  int32_t Frame = 0;
  float Morph = 0.0f;
  float PulseWidth = 0.5f;
};

inline FrameChoice ChooseFrame(float positionSeven) {
  FrameChoice c;
  c.Frame = std::clamp(static_cast<int32_t>(positionSeven), 0, kLastMorphFrame);
  c.Morph = positionSeven - static_cast<float>(c.Frame);
  c.PulseWidth = 0.5f - 0.45f * positionSeven / kPositionScale;
  return c;
}

// Frame and morph across a user wavetable of frameCount frames.
inline void ChooseUserFrame(float positionSeven, int32_t frameCount, FrameChoice& c) {
  if (frameCount < 2) {
    c.Frame = 0;
    c.Morph = 0.0f;
    return;
  }
  const float x = positionSeven / kPositionScale * static_cast<float>(frameCount - 1);
  c.Frame = x < static_cast<float>(frameCount - 1) ? std::max(0, static_cast<int32_t>(x))
                                                    : frameCount - 2;
  c.Morph = x - static_cast<float>(c.Frame);
}

// Spread detune of list position m among n sources, in units of the spread: the outermost pair
// gets -1 and +1, inner ones less; an odd count keeps position 0 in tune.
inline float SpreadDetune(int32_t m, int32_t n) {
  if (n <= 1) return 0.0f;
  const float span = static_cast<float>(n - 1);
  if (n % 2 == 1) {
    const int32_t o = (m % 2 == 0) ? m : m + 1;
    return (m % 2 == 0 ? 1.0f : -1.0f) * static_cast<float>(o) / span;
  }
  const int32_t o = 2 * (m / 2) + 1;
  return (m % 2 == 0 ? -1.0f : 1.0f) * static_cast<float>(o) / span;
}

}  // namespace corvanthe
