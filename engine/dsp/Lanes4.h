#pragma once
// Four lanes of float arithmetic for the sources and filters that run several voices at once
// (one voice per lane), and Lane4, the four-lane type of their kernels. Every helper computes in each lane exactly what the scalar code computes, so the lane
// renderers give bit-identical results. SSE2 only: where it is missing the renderers fall back
// to their scalar per-sample steps.

#include <cstdint>

#include "engine/dsp/DspTables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define CORVANTHE_LANES4 1

namespace corvanthe {

using Float4 = __m128;

inline Float4 Load4(const float* p) { return _mm_loadu_ps(p); }
inline void Store4(float* p, Float4 v) { _mm_storeu_ps(p, v); }
inline Float4 Splat4(float v) { return _mm_set1_ps(v); }
inline Float4 Set4(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
inline Float4 Add4(Float4 a, Float4 b) { return _mm_add_ps(a, b); }
inline Float4 Sub4(Float4 a, Float4 b) { return _mm_sub_ps(a, b); }
inline Float4 Mul4(Float4 a, Float4 b) { return _mm_mul_ps(a, b); }
inline Float4 Div4(Float4 a, Float4 b) { return _mm_div_ps(a, b); }
inline Float4 Sqrt4(Float4 a) { return _mm_sqrt_ps(a); }
// Masks: all ones where true.
inline Float4 Less4(Float4 a, Float4 b) { return _mm_cmplt_ps(a, b); }
inline Float4 GreaterEqual4(Float4 a, Float4 b) { return _mm_cmpge_ps(a, b); }
inline Float4 Equal4(Float4 a, Float4 b) { return _mm_cmpeq_ps(a, b); }
inline Float4 And4(Float4 a, Float4 b) { return _mm_and_ps(a, b); }
inline Float4 Xor4(Float4 a, Float4 b) { return _mm_xor_ps(a, b); }
// mask ? a : b, lane by lane.
inline Float4 Select4(Float4 mask, Float4 a, Float4 b) {
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}
inline int Mask4(Float4 mask) { return _mm_movemask_ps(mask); }
// std::min(a, b) and std::max(a, b), lane by lane: b < a ? b : a and a < b ? b : a.
inline Float4 Min4(Float4 a, Float4 b) { return Select4(Less4(b, a), b, a); }
inline Float4 Max4(Float4 a, Float4 b) { return Select4(Less4(a, b), b, a); }
// std::clamp(v, lo, hi): v < lo ? lo : hi < v ? hi : v.
inline Float4 Clamp4(Float4 v, Float4 lo, Float4 hi) { return Select4(Less4(v, lo), lo, Select4(Less4(hi, v), hi, v)); }
inline Float4 Abs4(Float4 a) { return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))); }

// ReadCycle in four lanes.
inline Float4 ReadCycle4(const float* table, Float4 t) {
  const Float4 magic = _mm_set1_ps(12582912.0f);
  const Float4 position = _mm_mul_ps(t, _mm_set1_ps(static_cast<float>(kSineTableSize)));
  const Float4 rounded = _mm_add_ps(position, magic);
  const Float4 whole = _mm_sub_ps(rounded, magic);
  const Float4 up = _mm_cmpgt_ps(whole, position);
  // The mask lanes are -1 where the rounding went up, so adding them steps back to the floor.
  const __m128i index = _mm_and_si128(_mm_add_epi32(_mm_castps_si128(rounded), _mm_castps_si128(up)),
                                      _mm_set1_epi32(kSineTableSize - 1));
  const Float4 f = _mm_add_ps(_mm_sub_ps(position, whole), _mm_and_ps(up, _mm_set1_ps(1.0f)));
  alignas(16) int32_t j[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(j), index);
  // Each lane's two neighbours in one 64-bit load, then a (the lower) and b (the upper) sorted out.
  const auto pair = [table](int32_t at) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + at)));
  };
  const Float4 p01 = _mm_movelh_ps(pair(j[0]), pair(j[1]));  // a0 b0 a1 b1
  const Float4 p23 = _mm_movelh_ps(pair(j[2]), pair(j[3]));  // a2 b2 a3 b3
  const Float4 a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
  const Float4 b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f));
}

// The cubic of DelayLine::Read in lanes, with its order of operations (so the bits agree): t is
// the fraction, ym1..y2 the four neighbours.
inline Float4 Cubic4(Float4 t, Float4 ym1, Float4 y0, Float4 y1, Float4 y2) {
  const Float4 tt = Mul4(t, t);
  const Float4 first = Mul4(t, Mul4(Splat4(0.5f), Sub4(y1, ym1)));
  const Float4 second =
      Mul4(tt, Sub4(Add4(Sub4(ym1, Mul4(Splat4(2.5f), y0)), Mul4(Splat4(2.0f), y1)), Mul4(Splat4(0.5f), y2)));
  const Float4 third =
      Mul4(Mul4(tt, t), Add4(Mul4(Splat4(1.5f), Sub4(y0, y1)), Mul4(Splat4(0.5f), Sub4(y2, ym1))));
  return Add4(Add4(Add4(y0, first), second), third);
}

// std::floor lane by lane for |a| < 2^22 (every phase the sources floor): the float rounding
// trick, stepped back where it rounded up.
inline Float4 Floor4(Float4 a) {
  const Float4 magic = Splat4(12582912.0f);
  const Float4 whole = Sub4(Add4(a, magic), magic);
  return Sub4(whole, And4(_mm_cmpgt_ps(whole, a), Splat4(1.0f)));
}

// Four voices (or four of anything) in one register for the kernels written once as templates
// over their lane type: the filters' state-variable steps (one lane: float) and the source
// kernels (one lane: Lane1 of SourceLanes.h, which lists the operations a kernel may use). The
// operations are the Float4 helpers above, and a Lane4 passes to and from them as it is.
struct Lane4 {
  static constexpr int kWidth = 4;
  static constexpr int kAllBits = 0xF;
  using Mask = Float4;
  Float4 v;

  Lane4() = default;
  Lane4(Float4 x) : v(x) {}
  explicit Lane4(float x) : v(Splat4(x)) {}
  operator Float4() const { return v; }

  static Lane4 Splat(float x) { return Splat4(x); }
  static Lane4 Load(const float* p) { return Load4(p); }
  static void Store(float* p, Lane4 a) { Store4(p, a.v); }
  // base[index[v]] in lane v.
  static Lane4 Gather(const float* base, const int32_t* index) {
    return Set4(base[index[0]], base[index[1]], base[index[2]], base[index[3]]);
  }
  friend Lane4 operator+(Lane4 a, Lane4 b) { return Add4(a.v, b.v); }
  friend Lane4 operator-(Lane4 a, Lane4 b) { return Sub4(a.v, b.v); }
  friend Lane4 operator*(Lane4 a, Lane4 b) { return Mul4(a.v, b.v); }
  friend Lane4 operator/(Lane4 a, Lane4 b) { return Div4(a.v, b.v); }
};

inline Float4 Less(Lane4 a, Lane4 b) { return Less4(a.v, b.v); }
inline Float4 GreaterEqual(Lane4 a, Lane4 b) { return GreaterEqual4(a.v, b.v); }
inline Float4 Equal(Lane4 a, Lane4 b) { return Equal4(a.v, b.v); }
inline Float4 And(Float4 a, Float4 b) { return And4(a, b); }
inline Float4 Xor(Float4 a, Float4 b) { return Xor4(a, b); }
inline Lane4 Select(Float4 m, Lane4 a, Lane4 b) { return Select4(m, a.v, b.v); }
inline int Bits(Float4 m) { return Mask4(m); }
// 1 where the mask is true, else 0.
inline Lane4 OneWhere(Float4 m) { return And4(m, Splat4(1.0f)); }
inline Lane4 Floor(Lane4 a) { return Floor4(a.v); }
inline Lane4 Sqrt(Lane4 a) { return Sqrt4(a.v); }
inline Lane4 Abs(Lane4 a) { return Abs4(a.v); }
inline Lane4 Min(Lane4 a, Lane4 b) { return Min4(a.v, b.v); }
inline Lane4 Max(Lane4 a, Lane4 b) { return Max4(a.v, b.v); }
inline Lane4 Clamp(Lane4 v, Lane4 lo, Lane4 hi) { return Clamp4(v.v, lo.v, hi.v); }
inline Lane4 ReadCycle(const float* table, Lane4 t) { return ReadCycle4(table, t.v); }
inline bool SameBits(Lane4 a, Lane4 b) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(a.v), _mm_castps_si128(b.v))) == 0xFFFF;
}

// Lanes holding the bits of int32 values as floats, and back (the values truncated).
inline Lane4 FromIntBits(Lane4 a) { return _mm_cvtepi32_ps(_mm_castps_si128(a.v)); }
inline Lane4 ToIntBits(Lane4 a) { return _mm_castsi128_ps(_mm_cvttps_epi32(a.v)); }

// Columns of per-voice rows: out[k] holds rows[v][k] in lane v (k < n), and back, for the first
// `lanes` rows.
inline void LoadColumns(const float* const* rows, int n, Lane4* out) {
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    Float4 r0 = Load4(rows[0] + k), r1 = Load4(rows[1] + k), r2 = Load4(rows[2] + k), r3 = Load4(rows[3] + k);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    out[k] = r0;
    out[k + 1] = r1;
    out[k + 2] = r2;
    out[k + 3] = r3;
  }
  for (; k < n; ++k) out[k] = Set4(rows[0][k], rows[1][k], rows[2][k], rows[3][k]);
}

inline void StoreColumns(float* const* rows, int lanes, int n, const Lane4* in) {
  int k = 0;
  if (lanes == 4) {
    for (; k + 4 <= n; k += 4) {
      Float4 r0 = in[k].v, r1 = in[k + 1].v, r2 = in[k + 2].v, r3 = in[k + 3].v;
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      Store4(rows[0] + k, r0);
      Store4(rows[1] + k, r1);
      Store4(rows[2] + k, r2);
      Store4(rows[3] + k, r3);
    }
  }
  for (; k < n; ++k) {
    alignas(16) float lane[4];
    _mm_store_ps(lane, in[k].v);
    for (int v = 0; v < lanes; ++v) rows[v][k] = lane[v];
  }
}

}  // namespace corvanthe

#endif
