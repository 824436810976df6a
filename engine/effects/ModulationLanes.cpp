#include "engine/effects/ModulationLanes.h"

#include <atomic>

#include "engine/dsp/Lanes4.h"
#include "engine/dsp/ProcessorFeatures.h"

namespace corvanthe {
namespace {

std::atomic<bool> gForceBaseline{false};

#if CORVANTHE_LANES4
// One channel's stages in SSE2 registers; the two channels one after the other within each step.
template <int Stages>
void Chains(PhaserChainChunk& c, float coefL, float coefR, int32_t frames) {
  constexpr int kRegisters = Stages / 4;
  constexpr int kSteps = Stages - 1;  // steps beyond the samples while the pipeline drains
  const Float4 a[2] = {Splat4(coefL), Splat4(coefR)};
  Float4 state[2][kRegisters], in[2][kRegisters];
  for (int ch = 0; ch < 2; ++ch) {
    for (int r = 0; r < kRegisters; ++r) {
      state[ch][r] = Load4(c.State[ch] + 4 * r);
      in[ch][r] = Splat4(0.0f);
    }
  }
  const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
  for (int32_t t = 0; t < frames + kSteps; ++t) {
    // Lanes whose sample t - stage lies in the chunk; only they move their state.
    const bool partial = t < kSteps || t >= frames;
    for (int ch = 0; ch < 2; ++ch) {
      in[ch][0] = _mm_move_ss(in[ch][0], _mm_load_ss(c.Feed[ch] + t));
      Float4 out[kRegisters];
      for (int r = 0; r < kRegisters; ++r) {
        out[r] = Add4(Mul4(in[ch][r], a[ch]), state[ch][r]);
        const Float4 next = Sub4(in[ch][r], Mul4(out[r], a[ch]));
        if (partial) {
          const __m128i sample = _mm_sub_epi32(_mm_set1_epi32(t - 4 * r), lane);
          const __m128i valid = _mm_andnot_si128(_mm_cmplt_epi32(sample, _mm_setzero_si128()),
                                                 _mm_cmplt_epi32(sample, _mm_set1_epi32(frames)));
          state[ch][r] = Select4(_mm_castsi128_ps(valid), next, state[ch][r]);
        } else {
          state[ch][r] = next;
        }
      }
      if (t >= kSteps) {
        c.Chain[ch][t - kSteps] =
            _mm_cvtss_f32(_mm_shuffle_ps(out[kRegisters - 1], out[kRegisters - 1], 0xFF));
      }
      // Each lane's output goes on to the next lane (the last lane of a register to the next one).
      for (int r = kRegisters - 1; r >= 0; --r) {
        const Float4 shifted = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(out[r]), 4));
        in[ch][r] = r == 0 ? shifted : _mm_move_ss(shifted, _mm_shuffle_ps(out[r - 1], out[r - 1], 0xFF));
      }
    }
  }
  for (int ch = 0; ch < 2; ++ch)
    for (int r = 0; r < kRegisters; ++r) Store4(c.State[ch] + 4 * r, state[ch][r]);
}
#endif

}  // namespace

bool ModulationLanesUseAvx2() { return ProcessorHasAvx2() && !gForceBaseline.load(std::memory_order_relaxed); }

void ForceModulationLanesBaseline(bool baseline) { gForceBaseline.store(baseline, std::memory_order_relaxed); }

#if CORVANTHE_LANES4
void PhaserChainsBaseline(PhaserChainChunk& c, float coefL, float coefR, int32_t stages, int32_t frames) {
  if (stages == 8) {
    Chains<8>(c, coefL, coefR, frames);
  } else {
    Chains<4>(c, coefL, coefR, frames);
  }
}
#endif

}  // namespace corvanthe
