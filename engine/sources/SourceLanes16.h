#pragma once
// Lane16: sixteen voices in one AVX-512 register, with the operations of SourceLanes.h. Include
// only from a file built for AVX-512 (after `#pragma GCC target("avx512f")`), whose functions run
// only where SourceLanesUseAvx512() says so. No FMA: every product is rounded before its sum, as
// in Lane1. The comparisons give mask registers; a select is a blend under the mask.

#include <immintrin.h>

#include "engine/sources/SourceLanes.h"
#include "engine/sources/SourceLanes8.h"

namespace corvanthe {
namespace {

// A mask of sixteen lanes, a type of its own so that the kernels find its operations by argument
// lookup.
struct Mask16 {
  __mmask16 m;
};

struct Lane16 {
  static constexpr int kWidth = 16;
  static constexpr int kAllBits = 0xFFFF;
  using Mask = Mask16;
  __m512 v;

  static Lane16 Splat(float x) { return {_mm512_set1_ps(x)}; }
  static Lane16 Load(const float* p) { return {_mm512_loadu_ps(p)}; }
  static void Store(float* p, Lane16 a) { _mm512_storeu_ps(p, a.v); }
  static Lane16 Gather(const float* base, const int32_t* index) {
    return {_mm512_i32gather_ps(_mm512_loadu_si512(index), base, 4)};
  }
};

// Free functions rather than friends: GCC builds friends defined in the class without the
// file's target switch.
inline Lane16 operator+(Lane16 a, Lane16 b) { return {_mm512_add_ps(a.v, b.v)}; }
inline Lane16 operator-(Lane16 a, Lane16 b) { return {_mm512_sub_ps(a.v, b.v)}; }
inline Lane16 operator*(Lane16 a, Lane16 b) { return {_mm512_mul_ps(a.v, b.v)}; }
inline Lane16 operator/(Lane16 a, Lane16 b) { return {_mm512_div_ps(a.v, b.v)}; }

inline Mask16 Less(Lane16 a, Lane16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ)}; }
inline Mask16 GreaterEqual(Lane16 a, Lane16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_GE_OQ)}; }
inline Mask16 Equal(Lane16 a, Lane16 b) { return {_mm512_cmp_ps_mask(a.v, b.v, _CMP_EQ_OQ)}; }
inline Mask16 And(Mask16 a, Mask16 b) { return {static_cast<__mmask16>(a.m & b.m)}; }
inline Mask16 Xor(Mask16 a, Mask16 b) { return {static_cast<__mmask16>(a.m ^ b.m)}; }
inline Lane16 Select(Mask16 m, Lane16 a, Lane16 b) { return {_mm512_mask_blend_ps(m.m, b.v, a.v)}; }
inline int Bits(Mask16 m) { return static_cast<int>(m.m); }
inline Lane16 OneWhere(Mask16 m) { return {_mm512_maskz_mov_ps(m.m, _mm512_set1_ps(1.0f))}; }
inline Lane16 Sqrt(Lane16 a) { return {_mm512_sqrt_ps(a.v)}; }
inline Lane16 Abs(Lane16 a) {
  return {_mm512_castsi512_ps(_mm512_and_si512(_mm512_castps_si512(a.v), _mm512_set1_epi32(0x7FFFFFFF)))};
}
inline Lane16 Min(Lane16 a, Lane16 b) { return Select(Less(b, a), b, a); }
inline Lane16 Max(Lane16 a, Lane16 b) { return Select(Less(a, b), b, a); }
inline Lane16 Clamp(Lane16 v, Lane16 lo, Lane16 hi) { return Select(Less(v, lo), lo, Select(Less(hi, v), hi, v)); }
inline bool SameBits(Lane16 a, Lane16 b) {
  return _mm512_cmpeq_epi32_mask(_mm512_castps_si512(a.v), _mm512_castps_si512(b.v)) == 0xFFFF;
}

// As Lane8's Floor: the rounding trick, stepped back where it rounded up (|a| < 2^22).
inline Lane16 Floor(Lane16 a) {
  const __m512 magic = _mm512_set1_ps(12582912.0f);
  const __m512 whole = _mm512_sub_ps(_mm512_add_ps(a.v, magic), magic);
  const __mmask16 up = _mm512_cmp_ps_mask(whole, a.v, _CMP_GT_OQ);
  return {_mm512_sub_ps(whole, _mm512_maskz_mov_ps(up, _mm512_set1_ps(1.0f)))};
}

inline __m512 Join(__m256 low, __m256 high) {
  return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(low)), _mm256_castps_pd(high), 1));
}
inline __m256 LowHalf(__m512 a) { return _mm512_castps512_ps256(a); }
inline __m256 HighHalf(__m512 a) { return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(a), 1)); }

// Columns of per-voice rows, eight values at a time as two 8 x 8 transposes (voices 0..7 and
// 8..15), the rest value by value.
inline void LoadColumns(const float* const* rows, int n, Lane16* out) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256 lo[8], hi[8];
    for (int v = 0; v < 8; ++v) {
      lo[v] = _mm256_loadu_ps(rows[v] + k);
      hi[v] = _mm256_loadu_ps(rows[v + 8] + k);
    }
    Transpose8(lo[0], lo[1], lo[2], lo[3], lo[4], lo[5], lo[6], lo[7]);
    Transpose8(hi[0], hi[1], hi[2], hi[3], hi[4], hi[5], hi[6], hi[7]);
    for (int c = 0; c < 8; ++c) out[k + c] = {Join(lo[c], hi[c])};
  }
  for (; k < n; ++k) {
    alignas(64) float lane[16];
    for (int v = 0; v < 16; ++v) lane[v] = rows[v][k];
    out[k] = {_mm512_load_ps(lane)};
  }
}

inline void StoreColumns(float* const* rows, int lanes, int n, const Lane16* in) {
  int k = 0;
  if (lanes == 16) {
    for (; k + 8 <= n; k += 8) {
      __m256 lo[8], hi[8];
      for (int c = 0; c < 8; ++c) {
        lo[c] = LowHalf(in[k + c].v);
        hi[c] = HighHalf(in[k + c].v);
      }
      Transpose8(lo[0], lo[1], lo[2], lo[3], lo[4], lo[5], lo[6], lo[7]);
      Transpose8(hi[0], hi[1], hi[2], hi[3], hi[4], hi[5], hi[6], hi[7]);
      for (int v = 0; v < 8; ++v) {
        _mm256_storeu_ps(rows[v] + k, lo[v]);
        _mm256_storeu_ps(rows[v + 8] + k, hi[v]);
      }
    }
  }
  for (; k < n; ++k) {
    alignas(64) float lane[16];
    _mm512_store_ps(lane, in[k].v);
    for (int v = 0; v < lanes; ++v) rows[v][k] = lane[v];
  }
}

// ReadCycle of DspTables.h in sixteen lanes with Lane8's arithmetic.
inline Lane16 ReadCycle(const float* table, Lane16 t) {
  const __m512 magic = _mm512_set1_ps(12582912.0f);
  const __m512 position = _mm512_mul_ps(t.v, _mm512_set1_ps(static_cast<float>(kSineTableSize)));
  const __m512 rounded = _mm512_add_ps(position, magic);
  const __m512 whole = _mm512_sub_ps(rounded, magic);
  const __mmask16 up = _mm512_cmp_ps_mask(whole, position, _CMP_GT_OQ);
  // Where the rounding went up, one step back to the floor.
  const __m512i stepped = _mm512_mask_sub_epi32(_mm512_castps_si512(rounded), up, _mm512_castps_si512(rounded),
                                                _mm512_set1_epi32(1));
  const __m512i index = _mm512_and_si512(stepped, _mm512_set1_epi32(kSineTableSize - 1));
  const __m512 f = _mm512_add_ps(_mm512_sub_ps(position, whole), _mm512_maskz_mov_ps(up, _mm512_set1_ps(1.0f)));
  // Each lane's two neighbours in one 64-bit element: two gathers of eight pairs rather than two
  // of sixteen values (half the elements, and gathers cost by the element), then a (the lower)
  // and b (the upper) sorted out.
  const __m512 low = _mm512_castsi512_ps(_mm512_i32gather_epi64(_mm512_castsi512_si256(index), table, 4));
  const __m512 high = _mm512_castsi512_ps(_mm512_i32gather_epi64(
      _mm256_castpd_si256(_mm512_extractf64x4_pd(_mm512_castsi512_pd(index), 1)), table, 4));
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512 a = _mm512_permutex2var_ps(low, even, high);
  const __m512 b = _mm512_permutex2var_ps(low, odd, high);
  return {_mm512_add_ps(a, _mm512_mul_ps(_mm512_sub_ps(b, a), f))};
}

}  // namespace
}  // namespace corvanthe
