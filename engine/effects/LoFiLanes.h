#pragma once
// Small SSE2 helpers of the lo-fi chunk form: runs of the engine's noise generator worked out four
// draws at a time (each draw the same number as one NextRandom step), and checks over a chunk's
// samples. Every value is the one the per-sample form computes; only the order of independent
// work changes.

#include <emmintrin.h>

#include <cstdint>

#include "engine/dsp/Dsp.h"

namespace corvanthe::lofi {

inline constexpr int kRunFrames = 16;

// a x b per 32-bit lane, the low 32 bits (SSE2 has only the 32 x 32 -> 64 multiply of even lanes).
inline __m128i MulLo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// k steps of NextRandom as one: state x A^k + C_k (mod 2^32).
struct RandomJump {
  uint32_t Mul, Add;
};
constexpr RandomJump Jump(int k) {
  RandomJump j{1u, 0u};
  for (int i = 0; i < k; ++i) j = {1664525u * j.Mul, 1664525u * j.Add + 1013904223u};
  return j;
}

// The generator's states after 1..16 draws from state (states[i]: after i + 1 draws).
inline void RandomStates(uint32_t state, uint32_t* states) {
  static constexpr RandomJump j1 = Jump(1), j2 = Jump(2), j3 = Jump(3), j4 = Jump(4);
  const __m128i s = _mm_set1_epi32(static_cast<int32_t>(state));
  __m128i v = _mm_add_epi32(MulLo32(s, _mm_setr_epi32(int32_t(j1.Mul), int32_t(j2.Mul), int32_t(j3.Mul), int32_t(j4.Mul))),
                            _mm_setr_epi32(int32_t(j1.Add), int32_t(j2.Add), int32_t(j3.Add), int32_t(j4.Add)));
  const __m128i mul4 = _mm_set1_epi32(int32_t(j4.Mul)), add4 = _mm_set1_epi32(int32_t(j4.Add));
  for (int g = 0; g < kRunFrames; g += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states + g), v);
    v = _mm_add_epi32(MulLo32(v, mul4), add4);
  }
}

// NextNoise for frames draws (1..16) into out; state moves on by frames draws.
inline void NoiseRun(uint32_t& state, float* out, int32_t frames) {
  alignas(16) uint32_t states[kRunFrames];
  RandomStates(state, states);
  const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
  for (int g = 0; g < kRunFrames; g += 4) {
    const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(states + g));
    _mm_storeu_ps(out + g, _mm_mul_ps(_mm_cvtepi32_ps(s), scale));
  }
  state = states[frames - 1];
}

// The first of the draws from..count-1 (count 1..16) whose Unit value is below chance (-1 when
// none is); states as RandomStates gives them.
inline int32_t FirstUnitBelow(const uint32_t* states, int32_t count, float chance, int32_t from) {
  const __m128 scale = _mm_set1_ps(1.0f / 16777216.0f), limit = _mm_set1_ps(chance);
  uint32_t mask = 0;
  for (int g = 0; g < kRunFrames; g += 4) {
    const __m128i s = _mm_srli_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(states + g)), 8);
    const __m128 u = _mm_mul_ps(_mm_cvtepi32_ps(s), scale);
    mask |= static_cast<uint32_t>(_mm_movemask_ps(_mm_cmplt_ps(u, limit))) << g;
  }
  mask &= ((1u << count) - 1u) & ~((1u << from) - 1u);
  return mask == 0 ? -1 : __builtin_ctz(mask);
}

// Bits of a float.
inline uint32_t FloatBits(float v) {
  uint32_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  return b;
}

// Every sample of both channels finite, below 1e30 in magnitude and not -0: such a sample passes
// a module at mix +0 unchanged (x + d x 0 = x for every finite d unless x is -0).
inline bool AllPlain(const float* left, const float* right, int32_t frames) {
  constexpr uint32_t kLarge = 0x7149F2CAu;  // 1e30f
  uint32_t bad = 0;
  for (int32_t i = 0; i < frames; ++i) {
    const uint32_t l = FloatBits(left[i]), r = FloatBits(right[i]);
    bad |= static_cast<uint32_t>((l & 0x7fffffffu) >= kLarge) | static_cast<uint32_t>(l == 0x80000000u);
    bad |= static_cast<uint32_t>((r & 0x7fffffffu) >= kLarge) | static_cast<uint32_t>(r == 0x80000000u);
  }
  return bad == 0;
}

inline bool AllPlusZeroBits(const float* x, int32_t frames) {
  uint32_t any = 0;
  for (int32_t i = 0; i < frames; ++i) any |= FloatBits(x[i]);
  return any == 0u;
}

}  // namespace corvanthe::lofi
