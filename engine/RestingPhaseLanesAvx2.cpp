// The resting phase kernel built for AVX2, eight lanes a register. Reached only through
// StepPhaseLanes where the processor has AVX2.

#include <cstdint>
#include <immintrin.h>

#include "engine/RestingPhaseLanes.h"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")

namespace corvanthe {

namespace {

// R registers through every frame, as StepGroup4 of the baseline.
template <int R>
void StepGroup8(float* phase, const float* step, const float* wrap, const float* soon, int64_t frames) {
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 p[R], d[R], s[R], w[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    p[r] = _mm256_loadu_ps(phase + 8 * r);
    d[r] = _mm256_loadu_ps(step + 8 * r);
    s[r] = _mm256_loadu_ps(soon + 8 * r);
    w[r] = _mm256_and_ps(_mm256_cmp_ps(p[r], _mm256_loadu_ps(wrap + 8 * r), _CMP_GE_OQ), one);
  }
  for (int64_t n = 0; n < frames; ++n) {
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const __m256 next = _mm256_andnot_ps(w[r], _mm256_and_ps(_mm256_cmp_ps(p[r], s[r], _CMP_GE_OQ), one));
      p[r] = _mm256_sub_ps(_mm256_add_ps(p[r], d[r]), w[r]);
      w[r] = next;
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) _mm256_storeu_ps(phase + 8 * r, p[r]);
}

}  // namespace

void StepPhaseLanesAvx2(float* phase, const float* step, const float* wrap, const float* soon, int32_t lanes,
                        int64_t frames) {
  if (frames <= 0) return;
  // Up to six registers together: past that the frame's work, not its chain, sets the pace.
  for (int32_t i = 0; i < lanes; i += 48) {
    switch (lanes - i >= 48 ? 6 : (lanes - i) / 8) {
      case 1: StepGroup8<1>(phase + i, step + i, wrap + i, soon + i, frames); break;
      case 2: StepGroup8<2>(phase + i, step + i, wrap + i, soon + i, frames); break;
      case 3: StepGroup8<3>(phase + i, step + i, wrap + i, soon + i, frames); break;
      case 4: StepGroup8<4>(phase + i, step + i, wrap + i, soon + i, frames); break;
      case 5: StepGroup8<5>(phase + i, step + i, wrap + i, soon + i, frames); break;
      default: StepGroup8<6>(phase + i, step + i, wrap + i, soon + i, frames); break;
    }
  }
}

}  // namespace corvanthe

#pragma GCC pop_options
#endif
