// The phaser's chains without feedback built for AVX2 (see PhaserChains.h): both channels in one
// register, left stages 0..3 in the low half and right in the high (eight stages: two registers,
// stages 4..7 in the second). AVX2's byte shifts work within each half, which is what hands a
// channel's outputs on to its next stages without crossing to the other channel. Reached only
// where PhaserChainsUseAvx2() says so. Everything from the C++ library is included before the
// target switch.

#include <cstdint>
#include <immintrin.h>

#include "engine/effects/PhaserChains.h"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
// No contraction of products into sums: every lane rounds as the plain chain does.
#pragma GCC optimize("fp-contract=off")

namespace corvanthe {
namespace {

template <int Stages>
void Chains(PhaserChainChunk& c, float coefL, float coefR, int32_t frames) {
  constexpr int kRegisters = Stages / 4;
  constexpr int kSteps = Stages - 1;  // steps beyond the samples while the pipeline drains
  constexpr int kLead = PhaserChainChunk::kLead;
  constexpr int kChunk = PhaserChainChunk::kChunk;
  const __m256 a = _mm256_setr_ps(coefL, coefL, coefL, coefL, coefR, coefR, coefR, coefR);
  __m256 state[kRegisters], out[kRegisters];
  __m256i stage[kRegisters];  // each lane's stage
  for (int r = 0; r < kRegisters; ++r) {
    state[r] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(c.State[0] + 4 * r)),
                                    _mm_load_ps(c.State[1] + 4 * r), 1);
    out[r] = _mm256_setzero_ps();
    stage[r] = _mm256_setr_epi32(4 * r, 4 * r + 1, 4 * r + 2, 4 * r + 3, 4 * r, 4 * r + 1, 4 * r + 2, 4 * r + 3);
  }
  // Per step the last register's outputs (the last stage in lanes 3 and 7), and zero rows up to
  // the four-sample groups the outputs are gathered in.
  alignas(32) float last[kChunk + kSteps][8];
  const int32_t steps = frames + kSteps;
  const int32_t rows = ((frames + 3) & ~3) + kSteps;
  for (int32_t t = steps; t < rows; ++t) _mm256_store_ps(last[t], _mm256_setzero_ps());

  const auto step = [&](int32_t t, bool partial) {
    // The sample's input (lane 3 of each half's load) into stage 0, each stage's last output on
    // to the next stage.
    const __m256 feed = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(c.Feed[0] + kLead + t - 3)),
                                             _mm_loadu_ps(c.Feed[1] + kLead + t - 3), 1);
    __m256 in[kRegisters];
    in[0] = _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(out[0]), _mm256_castps_si256(feed), 12));
    for (int r = 1; r < kRegisters; ++r)
      in[r] = _mm256_castsi256_ps(
          _mm256_alignr_epi8(_mm256_castps_si256(out[r]), _mm256_castps_si256(out[r - 1]), 12));
    for (int r = 0; r < kRegisters; ++r) {
      out[r] = _mm256_add_ps(_mm256_mul_ps(in[r], a), state[r]);
      const __m256 next = _mm256_sub_ps(in[r], _mm256_mul_ps(out[r], a));
      if (partial) {
        // Only lanes whose sample t - stage lies in the chunk move their state.
        const __m256i valid = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(t + 1), stage[r]),
                                               _mm256_cmpgt_epi32(stage[r], _mm256_set1_epi32(t - frames)));
        state[r] = _mm256_blendv_ps(state[r], next, _mm256_castsi256_ps(valid));
      } else {
        state[r] = next;
      }
    }
    _mm256_store_ps(last[t], out[kRegisters - 1]);
  };
  int32_t t = 0;
  for (; t < kSteps && t < steps; ++t) step(t, true);
  for (; t < frames; ++t) step(t, false);
  for (; t < steps; ++t) step(t, true);

  // Lane 3 of each half, four samples at a time.
  for (int32_t k = 0; k < frames; k += 4) {
    const __m256 r0 = _mm256_load_ps(last[k + kSteps]), r1 = _mm256_load_ps(last[k + kSteps + 1]);
    const __m256 r2 = _mm256_load_ps(last[k + kSteps + 2]), r3 = _mm256_load_ps(last[k + kSteps + 3]);
    const __m256 x01 = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 x23 = _mm256_shuffle_ps(r2, r3, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 v = _mm256_shuffle_ps(x01, x23, _MM_SHUFFLE(2, 0, 2, 0));
    _mm_store_ps(c.Chain[0] + k, _mm256_castps256_ps128(v));
    _mm_store_ps(c.Chain[1] + k, _mm256_extractf128_ps(v, 1));
  }
  for (int r = 0; r < kRegisters; ++r) {
    _mm_store_ps(c.State[0] + 4 * r, _mm256_castps256_ps128(state[r]));
    _mm_store_ps(c.State[1] + 4 * r, _mm256_extractf128_ps(state[r], 1));
  }
}

}  // namespace

void PhaserChainsAvx2(PhaserChainChunk& c, float coefL, float coefR, int32_t stages, int32_t frames) {
  if (stages == 8) {
    Chains<8>(c, coefL, coefR, frames);
  } else {
    Chains<4>(c, coefL, coefR, frames);
  }
}

}  // namespace corvanthe

#pragma GCC pop_options
#endif
