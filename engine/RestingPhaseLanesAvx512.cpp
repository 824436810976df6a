// The resting phase kernel built for AVX-512, sixteen lanes a register, for many lanes at once.
// Reached only through StepPhaseLanes where the processor has AVX-512. The wrap decisions are
// made as in the other kernels, with the comparisons done on the phases' bits (for floats of one
// sign the bits order as the values do): vector masks, never the mask registers, whose round trip
// would lengthen the chain.

#include <cstdint>
#include <immintrin.h>

#include "engine/RestingPhaseLanes.h"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx512f")
// GCC 12's AVX-512 intrinsics start some results from a self-initialised "undefined" value, which
// its own uninitialised-use checks then report at every call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace corvanthe {

namespace {

// All ones where p >= the threshold whose bits less one are `below` (both in [0, 1]): the
// difference of the bits is then negative.
inline __m512i AtLeast(__m512 p, __m512i below) {
  return _mm512_srai_epi32(_mm512_sub_epi32(below, _mm512_castps_si512(p)), 31);
}

template <int R>
void StepGroup16(float* phase, const float* step, const float* wrap, const float* soon, int64_t frames) {
  const __m512i one = _mm512_castps_si512(_mm512_set1_ps(1.0f));
  const __m512i bit = _mm512_set1_epi32(1);
  __m512 p[R], d[R];
  __m512i s[R], w[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    p[r] = _mm512_loadu_ps(phase + 16 * r);
    d[r] = _mm512_loadu_ps(step + 16 * r);
    s[r] = _mm512_sub_epi32(_mm512_castps_si512(_mm512_loadu_ps(soon + 16 * r)), bit);
    const __m512i wrapBelow = _mm512_sub_epi32(_mm512_castps_si512(_mm512_loadu_ps(wrap + 16 * r)), bit);
    w[r] = _mm512_and_si512(AtLeast(p[r], wrapBelow), one);  // 1.0 where this frame wraps
  }
  for (int64_t n = 0; n < frames; ++n) {
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m512i next = _mm512_andnot_si512(w[r], _mm512_and_si512(AtLeast(p[r], s[r]), one));
      p[r] = _mm512_sub_ps(_mm512_add_ps(p[r], d[r]), _mm512_castsi512_ps(w[r]));
      w[r] = next;
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) _mm512_storeu_ps(phase + 16 * r, p[r]);
}

}  // namespace

void StepPhaseLanesAvx512(float* phase, const float* step, const float* wrap, const float* soon, int32_t lanes,
                          int64_t frames) {
  if (frames <= 0) return;
  // Up to four registers together, as many as keep the pace of the chain.
  for (int32_t i = 0; i < lanes; i += 64) {
    switch (lanes - i >= 64 ? 4 : (lanes - i) / 16) {
      case 1: StepGroup16<1>(phase + i, step + i, wrap + i, soon + i, frames); break;
      case 2: StepGroup16<2>(phase + i, step + i, wrap + i, soon + i, frames); break;
      case 3: StepGroup16<3>(phase + i, step + i, wrap + i, soon + i, frames); break;
      default: StepGroup16<4>(phase + i, step + i, wrap + i, soon + i, frames); break;
    }
  }
}

}  // namespace corvanthe

#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
