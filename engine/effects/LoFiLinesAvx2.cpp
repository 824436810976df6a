// The wow's and flutter's cubic reads of both lines over a chunk, built for AVX2: four frames of
// both channels per register where the baseline takes two. Reached only through the lo-fi's chunk
// form where the processor has AVX2. Per lane the arithmetic of ModulatedLine, in its order, so
// both forms give its bits.

#include <cstdint>
#include <immintrin.h>

#include "engine/effects/LoFi.h"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")

namespace corvanthe {
namespace {

// A 128-bit value in both halves' places: lo in the low half, hi in the high one.
inline __m256 Halves(__m128 lo, __m128 hi) { return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1); }

}  // namespace

void ReadLoFiLinesAvx2(const float* bufL, const float* bufR, uint32_t mask, const uint32_t* at, const float* t,
                       const float (*in)[LoFi::kChunkFrames], const float* mixes, float* left, float* right,
                       int32_t frames) {
  const __m256i minusZero = _mm256_set1_epi32(INT32_MIN), zero = _mm256_setzero_si256();
  const __m256 half = _mm256_set1_ps(0.5f), twoAndHalf = _mm256_set1_ps(2.5f), two = _mm256_set1_ps(2.0f),
               oneAndHalf = _mm256_set1_ps(1.5f);
  for (int32_t i = 0; i < frames; i += 4) {
    uint32_t p[4];
    for (int k = 0; k < 4; ++k) p[k] = at[i + k] & mask;
    __m256 ym1, y0, y1, y2;
    if (p[0] >= 3u && p[1] >= 3u && p[2] >= 3u && p[3] >= 3u) {
      // Each frame's four cells in a row in each ring (y2 y1 y0 ym1), frames i and i + 1 in the
      // low half, i + 2 and i + 3 in the high one, turned into lanes half by half.
      __m256 a = Halves(_mm_loadu_ps(bufL + p[0] - 3u), _mm_loadu_ps(bufL + p[2] - 3u));
      __m256 b = Halves(_mm_loadu_ps(bufR + p[0] - 3u), _mm_loadu_ps(bufR + p[2] - 3u));
      __m256 c = Halves(_mm_loadu_ps(bufL + p[1] - 3u), _mm_loadu_ps(bufL + p[3] - 3u));
      __m256 d = Halves(_mm_loadu_ps(bufR + p[1] - 3u), _mm_loadu_ps(bufR + p[3] - 3u));
      const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpacklo_ps(c, d);
      const __m256 t2 = _mm256_unpackhi_ps(a, b), t3 = _mm256_unpackhi_ps(c, d);
      y2 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
      y1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
      y0 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
      ym1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
    } else {
      const auto cell = [mask](const float* buffer, uint32_t k) { return buffer[k & mask]; };
      const auto lanes = [&](uint32_t back) {
        return _mm256_setr_ps(cell(bufL, p[0] - back), cell(bufR, p[0] - back), cell(bufL, p[1] - back),
                              cell(bufR, p[1] - back), cell(bufL, p[2] - back), cell(bufR, p[2] - back),
                              cell(bufL, p[3] - back), cell(bufR, p[3] - back));
      };
      ym1 = lanes(0u);
      y0 = lanes(1u);
      y1 = lanes(2u);
      y2 = lanes(3u);
    }
    // Per frame its fraction and mix in both channels' lanes; the input as [left, right] pairs.
    const __m128 t4 = _mm_loadu_ps(t + i), m4 = _mm_loadu_ps(mixes + i);
    const __m256 tf = Halves(_mm_unpacklo_ps(t4, t4), _mm_unpackhi_ps(t4, t4));
    const __m256 m = Halves(_mm_unpacklo_ps(m4, m4), _mm_unpackhi_ps(m4, m4));
    const __m128 l4 = _mm_loadu_ps(in[0] + i), r4 = _mm_loadu_ps(in[1] + i);
    const __m256 pairs = Halves(_mm_unpacklo_ps(l4, r4), _mm_unpackhi_ps(l4, r4));

    // Cubic4's operations in its order.
    const __m256 tt = _mm256_mul_ps(tf, tf);
    const __m256 first = _mm256_mul_ps(tf, _mm256_mul_ps(half, _mm256_sub_ps(y1, ym1)));
    const __m256 second = _mm256_mul_ps(
        tt, _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(ym1, _mm256_mul_ps(twoAndHalf, y0)), _mm256_mul_ps(two, y1)),
                          _mm256_mul_ps(half, y2)));
    const __m256 third = _mm256_mul_ps(_mm256_mul_ps(tt, tf), _mm256_add_ps(_mm256_mul_ps(oneAndHalf, _mm256_sub_ps(y0, y1)),
                                                                         _mm256_mul_ps(half, _mm256_sub_ps(y2, ym1))));
    const __m256 read = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(y0, first), second), third);

    // ModulatedLine's mix, its dry path at mix +0.
    const __m256 wet = _mm256_add_ps(pairs, _mm256_mul_ps(_mm256_sub_ps(read, pairs), m));
    const __m256i dry = _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_castps_si256(pairs), minusZero),
                                            _mm256_cmpeq_epi32(_mm256_castps_si256(m), zero));
    const __m256 out = _mm256_blendv_ps(wet, pairs, _mm256_castsi256_ps(dry));
    // [l r l r] per half back into the channels.
    const __m128 lo = _mm256_castps256_ps128(out), hi = _mm256_extractf128_ps(out, 1);
    const __m128 outL = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 outR = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    if (i + 4 <= frames) {
      _mm_storeu_ps(left + i, outL);
      _mm_storeu_ps(right + i, outR);
    } else {
      alignas(16) float l[4], r[4];
      _mm_store_ps(l, outL);
      _mm_store_ps(r, outR);
      for (int32_t k = 0; i + k < frames; ++k) {
        left[i + k] = l[k];
        right[i + k] = r[k];
      }
    }
  }
}

}  // namespace corvanthe

#pragma GCC pop_options
#endif
