#pragma once
// Small SSE2 helpers of the lo-fi chunk form: runs of the engine's noise generator worked out four
// draws at a time (each draw the same number as one NextRandom step), and checks over a chunk's
// samples. Every value is the one the per-sample form computes; only the order of independent
// work changes.

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/dsp/Dsp.h"

namespace corvanthe::lofi {

inline constexpr int kRunFrames = 16;

// The helpers the lo-fi's chunk kernels call, always inlined: the kernels' AVX-512 form then
// takes them in its own target (GCC calls a baseline copy rather than inline it across targets).
#define CORVANTHE_LOFI_LANE inline __attribute__((always_inline))

// a x b per 32-bit lane, the low 32 bits (SSE2 has only the 32 x 32 -> 64 multiply of even lanes).
CORVANTHE_LOFI_LANE __m128i MulLo32(__m128i a, __m128i b) {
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

// k steps of NextRandom as one for k = 1..16, four lanes per group.
struct RandomJumps {
  alignas(16) uint32_t Mul[kRunFrames], Add[kRunFrames];
  constexpr RandomJumps() : Mul(), Add() {
    for (int k = 0; k < kRunFrames; ++k) {
      const RandomJump j = Jump(k + 1);
      Mul[k] = j.Mul;
      Add[k] = j.Add;
    }
  }
};
inline constexpr RandomJumps kJumps{};

// The generator's states after 1..16 draws from state (states[i]: after i + 1 draws), each
// group of four straight from state, so the groups do not wait on one another.
CORVANTHE_LOFI_LANE void RandomStates(uint32_t state, uint32_t* states) {
  const __m128i s = _mm_set1_epi32(static_cast<int32_t>(state));
  for (int g = 0; g < kRunFrames; g += 4) {
    const __m128i mul = _mm_load_si128(reinterpret_cast<const __m128i*>(kJumps.Mul + g));
    const __m128i add = _mm_load_si128(reinterpret_cast<const __m128i*>(kJumps.Add + g));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(states + g), _mm_add_epi32(MulLo32(s, mul), add));
  }
}

// NextNoise for frames draws (1..16) into out (all 16 written); state moves on by frames draws.
CORVANTHE_LOFI_LANE void NoiseRun(uint32_t& state, float* out, int32_t frames) {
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

// Draws the next count (1..16) values of state and returns the first of draws from..count-1
// below chance (-1 when none is); state is left at that draw, or at the last one.
inline int32_t NextDrawBelow(uint32_t& state, int32_t count, float chance, int32_t from) {
  alignas(16) uint32_t states[kRunFrames];
  RandomStates(state, states);
  const int32_t first = FirstUnitBelow(states, count, chance, from);
  state = states[first >= 0 ? first : count - 1];
  return first;
}

// Bits of a float.
CORVANTHE_LOFI_LANE uint32_t FloatBits(float v) {
  uint32_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  return b;
}

// All 16 values of a chunk's array set to v.
CORVANTHE_LOFI_LANE void Fill16(float* out, float v) {
  const __m128 x = _mm_set1_ps(v);
  for (int g = 0; g < kRunFrames; g += 4) _mm_storeu_ps(out + g, x);
}

// n floats, n in 0..16 (a longer n copies only part), from src to dst (not overlapping), four at
// a time; the last four again over the ones before them where n is not a multiple of four. No
// loop: GCC turns even a loop of register copies into a memcpy call, whose start costs more than
// a chunk's copy.
CORVANTHE_LOFI_LANE void CopyFloats(float* dst, const float* src, int32_t n) {
  const auto four = [dst, src](int32_t i) { _mm_storeu_ps(dst + i, _mm_loadu_ps(src + i)); };
  switch (n >> 2) {
    case 4:
      four(12);
      [[fallthrough]];
    case 3:
      four(8);
      [[fallthrough]];
    case 2:
      four(4);
      [[fallthrough]];
    case 1:
      four(0);
      break;
    default:
      break;
  }
  if ((n & 3) == 0) return;
  if (n >= 4) {
    _mm_storeu_ps(dst + n - 4, _mm_loadu_ps(src + n - 4));
    return;
  }
  dst[0] = src[0];
  if (n > 1) dst[1] = src[1];
  if (n > 2) dst[2] = src[2];
}

// std::max(|left|, |right|) per frame ((a < b) ? b : a: maxps with b first gives the same,
// NaN included).
inline void PeaksInto(const float* left, const float* right, int32_t frames, float* peak) {
  const __m128 abs = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4)
    _mm_storeu_ps(peak + i, _mm_max_ps(_mm_and_ps(_mm_loadu_ps(right + i), abs), _mm_and_ps(_mm_loadu_ps(left + i), abs)));
  for (; i < frames; ++i) {
    const float a = std::fabs(left[i]), b = std::fabs(right[i]);
    peak[i] = a < b ? b : a;
  }
}

// The follower's envelope over n peaks: per step p > e ? p : e x release (release >= 0 not
// assumed; only the order of the steps' work changes), each step's envelope into envs; returns
// the last. Four steps at a time go on the guess that none rises: their decays (one multiply
// after another, as the steps make them) are checked against the four peaks at once, and only
// a rise (a peak above the envelope before it, compared as the step compares) restarts the
// steps after it from that peak.
inline float EnvelopeRun(float e, float release, const float* peak, int32_t n, float* envs) {
  int32_t j = 0;
  while (j + 4 <= n) {
    const float d1 = e * release, d2 = d1 * release, d3 = d2 * release, d4 = d3 * release;
    const __m128 decays = _mm_setr_ps(d1, d2, d3, d4);
    const __m128 before = _mm_setr_ps(e, d1, d2, d3);
    const int rises = _mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(peak + j), before));
    _mm_storeu_ps(envs + j, decays);
    if (rises == 0) {
      e = d4;
      j += 4;
      continue;
    }
    const int first = __builtin_ctz(static_cast<unsigned>(rises));  // the frames before it decayed
    e = peak[j + first];
    envs[j + first] = e;
    j += first + 1;
  }
  for (; j < n; ++j) {
    const float p = peak[j];
    e = p > e ? p : e * release;
    envs[j] = e;
  }
  return e;
}

// The follower's gate level per envelope: std::clamp((e - 0.0005) / 0.003, 0, 1), i.e.
// v < 0 ? 0 : (1 < v ? 1 : v).
inline float GateLevel(float envelope) { return std::clamp((envelope - 0.0005f) / 0.003f, 0.0f, 1.0f); }
inline void GateLevels(const float* envelope, int32_t n, float* level) {
  const __m128 offset = _mm_set1_ps(0.0005f), scale = _mm_set1_ps(0.003f), zero = _mm_setzero_ps(),
               one = _mm_set1_ps(1.0f);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 v = _mm_div_ps(_mm_sub_ps(_mm_loadu_ps(envelope + i), offset), scale);
    const __m128 high = _mm_cmplt_ps(one, v), low = _mm_cmplt_ps(v, zero);
    const __m128 upper = _mm_or_ps(_mm_and_ps(high, one), _mm_andnot_ps(high, v));
    _mm_storeu_ps(level + i, _mm_andnot_ps(low, upper));  // low lanes: +0
  }
  for (; i < n; ++i) level[i] = GateLevel(envelope[i]);
}

// Checks over a chunk's values, four at a time (the rest one by one), on their bits.
constexpr uint32_t kLargeBits = 0x7149F2CAu;  // 1e30f

CORVANTHE_LOFI_LANE __m128i AbsBits(__m128i b) { return _mm_and_si128(b, _mm_set1_epi32(0x7fffffff)); }
CORVANTHE_LOFI_LANE __m128i Load4Bits(const float* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Every value below 1e30 in magnitude (so finite, not NaN).
CORVANTHE_LOFI_LANE bool AllSmall(const float* x, int32_t frames) {
  __m128i bad = _mm_setzero_si128();
  const __m128i limit = _mm_set1_epi32(static_cast<int32_t>(kLargeBits - 1u));
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) bad = _mm_or_si128(bad, _mm_cmpgt_epi32(AbsBits(Load4Bits(x + i)), limit));
  uint32_t tail = 0;
  for (; i < frames; ++i) tail |= static_cast<uint32_t>((FloatBits(x[i]) & 0x7fffffffu) >= kLargeBits);
  return _mm_movemask_epi8(bad) == 0 && tail == 0;
}

// Every value within [0, 1] (-0 counts as 0, NaN fails).
CORVANTHE_LOFI_LANE bool AllInUnit(const float* x, int32_t frames) {
  __m128i bad = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi32(0x3f800000), minusZero = _mm_set1_epi32(INT32_MIN), zero = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128i b = Load4Bits(x + i);  // as signed: negative floats are negative
    const __m128i negative = _mm_andnot_si128(_mm_cmpeq_epi32(b, minusZero), _mm_cmplt_epi32(b, zero));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi32(b, one), negative));
  }
  uint32_t tail = 0;
  for (; i < frames; ++i) {
    const uint32_t b = FloatBits(x[i]);
    tail |= static_cast<uint32_t>(b > 0x3f800000u) & static_cast<uint32_t>(b != 0x80000000u);
  }
  return _mm_movemask_epi8(bad) == 0 && tail == 0;
}

// Every value within [lo, hi] (NaN fails).
inline bool AllWithin(const float* x, int32_t frames, float lo, float hi) {
  __m128 good = _mm_castsi128_ps(_mm_set1_epi32(-1));
  const __m128 vlo = _mm_set1_ps(lo), vhi = _mm_set1_ps(hi);
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    good = _mm_and_ps(good, _mm_and_ps(_mm_cmpge_ps(v, vlo), _mm_cmple_ps(v, vhi)));
  }
  bool tail = true;
  for (; i < frames; ++i) tail = tail && x[i] >= lo && x[i] <= hi;
  return _mm_movemask_ps(good) == 0xf && tail;
}

// Every value exactly +0.
inline bool AllPlusZeroBits(const float* x, int32_t frames) {
  __m128i any = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) any = _mm_or_si128(any, Load4Bits(x + i));
  uint32_t tail = 0;
  for (; i < frames; ++i) tail |= FloatBits(x[i]);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xffff && tail == 0;
}

// Every value with the bits of v.
inline bool AllBitsOf(const float* x, int32_t n, float v) {
  const __m128i bits = _mm_castps_si128(_mm_set1_ps(v));
  __m128i differ = _mm_setzero_si128();
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) differ = _mm_or_si128(differ, _mm_xor_si128(Load4Bits(x + i), bits));
  uint32_t tail = 0;
  for (; i < n; ++i) tail |= FloatBits(x[i]) ^ FloatBits(v);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) == 0xffff && tail == 0;
}

// Every sample below 1e30 in magnitude and not -0: such a sample passes a module at mix +0
// unchanged (x + d x 0 = x for every finite d unless x is -0).
inline bool NoMinusZero(const float* x, int32_t frames) {
  __m128i bad = _mm_setzero_si128();
  const __m128i minusZero = _mm_set1_epi32(INT32_MIN);
  int32_t i = 0;
  for (; i + 4 <= frames; i += 4) bad = _mm_or_si128(bad, _mm_cmpeq_epi32(Load4Bits(x + i), minusZero));
  uint32_t tail = 0;
  for (; i < frames; ++i) tail |= static_cast<uint32_t>(FloatBits(x[i]) == 0x80000000u);
  return _mm_movemask_epi8(bad) == 0 && tail == 0;
}

inline bool AllPlain(const float* left, const float* right, int32_t frames) {
  return AllSmall(left, frames) && AllSmall(right, frames) && NoMinusZero(left, frames) && NoMinusZero(right, frames);
}

}  // namespace corvanthe::lofi
