#pragma once
// Lanes of float for the source kernels that are written once for one voice and for several
// voices at a time (one voice per lane): Lane1 (a plain float), Lane4 (SSE2, four voices) and,
// in SourceLanes8.h, Lane8 (AVX2, eight voices). Every operation gives in each lane exactly what
// the same operation gives on one float, so a kernel gives the same bits whatever its width.
//
// A kernel is a template over the lane type L using: L::kWidth, L::Splat, L::Load/L::Store (kWidth
// consecutive floats), L::Gather (a table read per lane), + - * /, the masks of Less, GreaterEqual
// and Equal with And, Xor, Select and Bits, Floor, Sqrt, Abs, Min, Max, Clamp, ReadCycle (the sine
// table read of DspTables.h) and LoadColumns/StoreColumns (per-voice rows to lanes and back).

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/dsp/DspTables.h"
#include "engine/dsp/Lanes4.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace corvanthe {

// One voice: the reference width, and the one that runs where the processor has no SSE2.
struct Lane1 {
  static constexpr int kWidth = 1;
  static constexpr int kAllBits = 1;
  using Mask = bool;
  float v;

  static Lane1 Splat(float x) { return {x}; }
  static Lane1 Load(const float* p) { return {p[0]}; }
  static void Store(float* p, Lane1 a) { p[0] = a.v; }
  // base[index[v]] in lane v.
  static Lane1 Gather(const float* base, const int32_t* index) { return {base[index[0]]}; }
  friend Lane1 operator+(Lane1 a, Lane1 b) { return {a.v + b.v}; }
  friend Lane1 operator-(Lane1 a, Lane1 b) { return {a.v - b.v}; }
  friend Lane1 operator*(Lane1 a, Lane1 b) { return {a.v * b.v}; }
  friend Lane1 operator/(Lane1 a, Lane1 b) { return {a.v / b.v}; }
};

inline bool Less(Lane1 a, Lane1 b) { return a.v < b.v; }
inline bool GreaterEqual(Lane1 a, Lane1 b) { return a.v >= b.v; }
inline bool Equal(Lane1 a, Lane1 b) { return a.v == b.v; }
inline bool And(bool a, bool b) { return a && b; }
inline bool Xor(bool a, bool b) { return a != b; }
inline Lane1 Select(bool m, Lane1 a, Lane1 b) { return m ? a : b; }
inline int Bits(bool m) { return m ? 1 : 0; }
// Lane1 from a mask: 1 where true, else 0.
inline Lane1 OneWhere(bool m) { return {m ? 1.0f : 0.0f}; }
inline Lane1 Floor(Lane1 a) { return {std::floor(a.v)}; }
inline Lane1 Sqrt(Lane1 a) { return {std::sqrt(a.v)}; }
inline Lane1 Abs(Lane1 a) { return {std::fabs(a.v)}; }
// std::min, std::max and std::clamp: b < a ? b : a, a < b ? b : a, v < lo ? lo : hi < v ? hi : v.
inline Lane1 Min(Lane1 a, Lane1 b) { return b.v < a.v ? b : a; }
inline Lane1 Max(Lane1 a, Lane1 b) { return a.v < b.v ? b : a; }
inline Lane1 Clamp(Lane1 v, Lane1 lo, Lane1 hi) { return v.v < lo.v ? lo : (hi.v < v.v ? hi : v); }
inline Lane1 ReadCycle(const float* table, Lane1 t) { return {ReadCycle(table, t.v)}; }
inline bool SameBits(Lane1 a, Lane1 b) { return std::memcmp(&a.v, &b.v, sizeof(float)) == 0; }
// Columns of per-voice rows: out[k] holds rows[v][k] in lane v (k < n), and back, for the first
// `lanes` rows.
inline void LoadColumns(const float* const* rows, int n, Lane1* out) {
  for (int k = 0; k < n; ++k) out[k].v = rows[0][k];
}
inline void StoreColumns(float* const* rows, int lanes, int n, const Lane1* in) {
  if (lanes > 0)
    for (int k = 0; k < n; ++k) rows[0][k] = in[k].v;
}

#if defined(__SSE2__)
#define CORVANTHE_SOURCE_LANES4 1

// Four voices in one SSE register.
struct Lane4 {
  static constexpr int kWidth = 4;
  static constexpr int kAllBits = 0xF;
  using Mask = __m128;
  __m128 v;

  static Lane4 Splat(float x) { return {_mm_set1_ps(x)}; }
  static Lane4 Load(const float* p) { return {_mm_loadu_ps(p)}; }
  static void Store(float* p, Lane4 a) { _mm_storeu_ps(p, a.v); }
  static Lane4 Gather(const float* base, const int32_t* index) {
    return {_mm_setr_ps(base[index[0]], base[index[1]], base[index[2]], base[index[3]])};
  }
  friend Lane4 operator+(Lane4 a, Lane4 b) { return {_mm_add_ps(a.v, b.v)}; }
  friend Lane4 operator-(Lane4 a, Lane4 b) { return {_mm_sub_ps(a.v, b.v)}; }
  friend Lane4 operator*(Lane4 a, Lane4 b) { return {_mm_mul_ps(a.v, b.v)}; }
  friend Lane4 operator/(Lane4 a, Lane4 b) { return {_mm_div_ps(a.v, b.v)}; }
};

inline __m128 Less(Lane4 a, Lane4 b) { return _mm_cmplt_ps(a.v, b.v); }
inline __m128 GreaterEqual(Lane4 a, Lane4 b) { return _mm_cmpge_ps(a.v, b.v); }
inline __m128 Equal(Lane4 a, Lane4 b) { return _mm_cmpeq_ps(a.v, b.v); }
inline __m128 And(__m128 a, __m128 b) { return _mm_and_ps(a, b); }
inline __m128 Xor(__m128 a, __m128 b) { return _mm_xor_ps(a, b); }
inline Lane4 Select(__m128 m, Lane4 a, Lane4 b) { return {_mm_or_ps(_mm_and_ps(m, a.v), _mm_andnot_ps(m, b.v))}; }
inline int Bits(__m128 m) { return _mm_movemask_ps(m); }
inline Lane4 OneWhere(__m128 m) { return {_mm_and_ps(m, _mm_set1_ps(1.0f))}; }
inline Lane4 Sqrt(Lane4 a) { return {_mm_sqrt_ps(a.v)}; }
inline Lane4 Abs(Lane4 a) { return {_mm_and_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)))}; }
inline Lane4 Min(Lane4 a, Lane4 b) { return Select(Less(b, a), b, a); }
inline Lane4 Max(Lane4 a, Lane4 b) { return Select(Less(a, b), b, a); }
inline Lane4 Clamp(Lane4 v, Lane4 lo, Lane4 hi) { return Select(Less(v, lo), lo, Select(Less(hi, v), hi, v)); }
inline bool SameBits(Lane4 a, Lane4 b) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(a.v), _mm_castps_si128(b.v))) == 0xFFFF;
}

// Lanes holding the bits of int32 values as floats, and back (the values truncated).
inline Lane4 FromIntBits(Lane4 a) { return {_mm_cvtepi32_ps(_mm_castps_si128(a.v))}; }
inline Lane4 ToIntBits(Lane4 a) { return {_mm_castsi128_ps(_mm_cvttps_epi32(a.v))}; }

inline void LoadColumns(const float* const* rows, int n, Lane4* out) {
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128 r0 = _mm_loadu_ps(rows[0] + k), r1 = _mm_loadu_ps(rows[1] + k), r2 = _mm_loadu_ps(rows[2] + k),
           r3 = _mm_loadu_ps(rows[3] + k);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    out[k] = {r0};
    out[k + 1] = {r1};
    out[k + 2] = {r2};
    out[k + 3] = {r3};
  }
  for (; k < n; ++k) out[k] = {_mm_setr_ps(rows[0][k], rows[1][k], rows[2][k], rows[3][k])};
}

inline void StoreColumns(float* const* rows, int lanes, int n, const Lane4* in) {
  int k = 0;
  if (lanes == 4) {
    for (; k + 4 <= n; k += 4) {
      __m128 r0 = in[k].v, r1 = in[k + 1].v, r2 = in[k + 2].v, r3 = in[k + 3].v;
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      _mm_storeu_ps(rows[0] + k, r0);
      _mm_storeu_ps(rows[1] + k, r1);
      _mm_storeu_ps(rows[2] + k, r2);
      _mm_storeu_ps(rows[3] + k, r3);
    }
  }
  for (; k < n; ++k) {
    alignas(16) float lane[4];
    _mm_store_ps(lane, in[k].v);
    for (int v = 0; v < lanes; ++v) rows[v][k] = lane[v];
  }
}

// std::floor lane by lane for |a| < 2^22 (every phase the sources floor): the float rounding
// trick, stepped back where it rounded up.
inline Lane4 Floor(Lane4 a) {
  const __m128 magic = _mm_set1_ps(12582912.0f);
  const __m128 whole = _mm_sub_ps(_mm_add_ps(a.v, magic), magic);
  return {_mm_sub_ps(whole, _mm_and_ps(_mm_cmpgt_ps(whole, a.v), _mm_set1_ps(1.0f)))};
}

// ReadCycle of DspTables.h in four lanes.
inline Lane4 ReadCycle(const float* table, Lane4 t) { return {ReadCycle4(table, t.v)}; }
#endif

// Which lane width the FM and phase-distortion renderers use: eight lanes where the processor
// has AVX2, else four. Tests force four to hold both against each other.
bool SourceLanesUseAvx2();
void ForceSourceLanesBaseline(bool baseline);

}  // namespace corvanthe
