#pragma once
// Lane8: eight voices in one AVX2 register, with the operations of SourceLanes.h. Include only
// from a file built for AVX2 (after `#pragma GCC target("avx2")`), whose functions run only where
// SourceLanesUseAvx2() says so. No FMA: every product is rounded before its sum, as in Lane1.

#include <immintrin.h>

#include "engine/sources/SourceLanes.h"

namespace corvanthe {
namespace {

// A mask of eight lanes (all ones where true), a type of its own so that the kernels find its
// operations by argument lookup.
struct Mask8 {
  __m256 m;
};

struct Lane8 {
  static constexpr int kWidth = 8;
  static constexpr int kAllBits = 0xFF;
  using Mask = Mask8;
  __m256 v;

  static Lane8 Splat(float x) { return {_mm256_set1_ps(x)}; }
  static Lane8 Load(const float* p) { return {_mm256_loadu_ps(p)}; }
  static void Store(float* p, Lane8 a) { _mm256_storeu_ps(p, a.v); }
  static Lane8 Gather(const float* base, const int32_t* index) {
    return {_mm256_i32gather_ps(base, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index)), 4)};
  }
};

// Free functions rather than friends: GCC builds friends defined in the class without the
// file's target switch.
inline Lane8 operator+(Lane8 a, Lane8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Lane8 operator-(Lane8 a, Lane8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline Lane8 operator*(Lane8 a, Lane8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline Lane8 operator/(Lane8 a, Lane8 b) { return {_mm256_div_ps(a.v, b.v)}; }

inline Mask8 Less(Lane8 a, Lane8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ)}; }
inline Mask8 GreaterEqual(Lane8 a, Lane8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GE_OQ)}; }
inline Mask8 Equal(Lane8 a, Lane8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
inline Mask8 And(Mask8 a, Mask8 b) { return {_mm256_and_ps(a.m, b.m)}; }
inline Mask8 Xor(Mask8 a, Mask8 b) { return {_mm256_xor_ps(a.m, b.m)}; }
inline Lane8 Select(Mask8 m, Lane8 a, Lane8 b) { return {_mm256_blendv_ps(b.v, a.v, m.m)}; }
inline int Bits(Mask8 m) { return _mm256_movemask_ps(m.m); }
inline Lane8 OneWhere(Mask8 m) { return {_mm256_and_ps(m.m, _mm256_set1_ps(1.0f))}; }
inline Lane8 Sqrt(Lane8 a) { return {_mm256_sqrt_ps(a.v)}; }
inline Lane8 Abs(Lane8 a) { return {_mm256_and_ps(a.v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)))}; }
inline Lane8 Min(Lane8 a, Lane8 b) { return Select(Less(b, a), b, a); }
inline Lane8 Max(Lane8 a, Lane8 b) { return Select(Less(a, b), b, a); }
inline Lane8 Clamp(Lane8 v, Lane8 lo, Lane8 hi) { return Select(Less(v, lo), lo, Select(Less(hi, v), hi, v)); }
inline bool SameBits(Lane8 a, Lane8 b) {
  return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_castps_si256(a.v), _mm256_castps_si256(b.v))) == -1;
}

// As Lane4's Floor: the rounding trick, stepped back where it rounded up (|a| < 2^22).
inline Lane8 Floor(Lane8 a) {
  const __m256 magic = _mm256_set1_ps(12582912.0f);
  const __m256 whole = _mm256_sub_ps(_mm256_add_ps(a.v, magic), magic);
  return {_mm256_sub_ps(whole, _mm256_and_ps(_mm256_cmp_ps(whole, a.v, _CMP_GT_OQ), _mm256_set1_ps(1.0f)))};
}

// Eight rows of eight floats turned into eight columns (and back: the transpose is its own inverse).
inline void Transpose8(__m256& r0, __m256& r1, __m256& r2, __m256& r3, __m256& r4, __m256& r5, __m256& r6,
                       __m256& r7) {
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
  const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
  const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r0 = _mm256_permute2f128_ps(u0, u4, 0x20);
  r1 = _mm256_permute2f128_ps(u1, u5, 0x20);
  r2 = _mm256_permute2f128_ps(u2, u6, 0x20);
  r3 = _mm256_permute2f128_ps(u3, u7, 0x20);
  r4 = _mm256_permute2f128_ps(u0, u4, 0x31);
  r5 = _mm256_permute2f128_ps(u1, u5, 0x31);
  r6 = _mm256_permute2f128_ps(u2, u6, 0x31);
  r7 = _mm256_permute2f128_ps(u3, u7, 0x31);
}

inline Lane8 FromIntBits(Lane8 a) { return {_mm256_cvtepi32_ps(_mm256_castps_si256(a.v))}; }
inline Lane8 ToIntBits(Lane8 a) { return {_mm256_castsi256_ps(_mm256_cvttps_epi32(a.v))}; }

inline void LoadColumns(const float* const* rows, int n, Lane8* out) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256 r[8];
    for (int v = 0; v < 8; ++v) r[v] = _mm256_loadu_ps(rows[v] + k);
    Transpose8(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
    for (int c = 0; c < 8; ++c) out[k + c] = {r[c]};
  }
  for (; k < n; ++k)
    out[k] = {_mm256_setr_ps(rows[0][k], rows[1][k], rows[2][k], rows[3][k], rows[4][k], rows[5][k], rows[6][k],
                             rows[7][k])};
}

inline void StoreColumns(float* const* rows, int lanes, int n, const Lane8* in) {
  int k = 0;
  if (lanes == 8) {
    for (; k + 8 <= n; k += 8) {
      __m256 r[8];
      for (int c = 0; c < 8; ++c) r[c] = in[k + c].v;
      Transpose8(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
      for (int v = 0; v < 8; ++v) _mm256_storeu_ps(rows[v] + k, r[v]);
    }
  }
  for (; k < n; ++k) {
    alignas(32) float lane[8];
    _mm256_store_ps(lane, in[k].v);
    for (int v = 0; v < lanes; ++v) rows[v][k] = lane[v];
  }
}

// ReadCycle of DspTables.h in eight lanes.
inline Lane8 ReadCycle(const float* table, Lane8 t) {
  const __m256 magic = _mm256_set1_ps(12582912.0f);
  const __m256 position = _mm256_mul_ps(t.v, _mm256_set1_ps(static_cast<float>(kSineTableSize)));
  const __m256 rounded = _mm256_add_ps(position, magic);
  const __m256 whole = _mm256_sub_ps(rounded, magic);
  const __m256 up = _mm256_cmp_ps(whole, position, _CMP_GT_OQ);
  const __m256i index = _mm256_and_si256(_mm256_add_epi32(_mm256_castps_si256(rounded), _mm256_castps_si256(up)),
                                         _mm256_set1_epi32(kSineTableSize - 1));
  const __m256 f = _mm256_add_ps(_mm256_sub_ps(position, whole), _mm256_and_ps(up, _mm256_set1_ps(1.0f)));
  // Each lane's two neighbours in one 64-bit element (half the gathered elements, and gathers
  // cost by the element), then a (the lower) and b (the upper) sorted out.
  const long long* pairs = reinterpret_cast<const long long*>(table);
  const __m256 low = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(index), 4));
  const __m256 high = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(index, 1), 4));
  // Within each half [a b a b | ..]: even elements are a, odd ones b; the 64-bit permute puts
  // lanes 0..7 in order.
  const __m256 a = _mm256_castpd_ps(
      _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
  const __m256 b = _mm256_castpd_ps(
      _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
  return {_mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f))};
}

}  // namespace
}  // namespace corvanthe
