#pragma once
// Lanes of float for the source kernels that are written once for one voice and for several
// voices at a time (one voice per lane): Lane1 (a plain float), Lane4 (SSE2, four voices; in
// engine/dsp/Lanes4.h, shared with the filters) and, in SourceLanes8.h, Lane8 (AVX2, eight
// voices). Every operation gives in each lane exactly what the same operation gives on one float,
// so a kernel gives the same bits whatever its width.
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

#if CORVANTHE_LANES4
// Four voices in one SSE register: Lane4 of Lanes4.h.
#define CORVANTHE_SOURCE_LANES4 1
#endif

// Which lane width the FM and phase-distortion renderers use: eight lanes where the processor
// has AVX2, else four; the phase-distortion renderer takes sixteen for more than eight voices
// where the processor has AVX-512. Tests force four, or keep AVX-512 out, to hold the widths
// against each other.
bool SourceLanesUseAvx2();
bool SourceLanesUseAvx512();
void ForceSourceLanesBaseline(bool baseline);
void AllowSourceLanesAvx512(bool allow);

}  // namespace corvanthe
