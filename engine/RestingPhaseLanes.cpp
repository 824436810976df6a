#include "engine/RestingPhaseLanes.h"

#include <cstring>

#include "engine/dsp/Lanes4.h"
#include "engine/dsp/ProcessorFeatures.h"

namespace corvanthe {

namespace {

inline float Next(float x, int32_t by) {
  int32_t u;
  std::memcpy(&u, &x, sizeof u);
  u += by;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

}  // namespace

float LeastPhaseReaching(float step, float target) {
  // The sum rounds monotonically in the phase: walk from the estimate to the boundary, one float
  // at a time (a step or two). Positive floats order as their bit patterns.
  const auto reaches = [step, target](float p) { return p + step >= target; };
  float p = target - step;
  while (p > 0.0f && reaches(Next(p, -1))) p = Next(p, -1);
  while (!reaches(p)) p = Next(p, 1);
  return p;
}

#if CORVANTHE_LANES4
namespace {

// R registers of four lanes through every frame: their chains run side by side.
template <int R>
void StepGroup4(float* phase, const float* step, const float* wrap, const float* soon, int64_t frames) {
  const Float4 one = Splat4(1.0f);
  Float4 p[R], d[R], s[R], w[R];
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) {
    p[r] = Load4(phase + 4 * r);
    d[r] = Load4(step + 4 * r);
    s[r] = Load4(soon + 4 * r);
    w[r] = And4(GreaterEqual4(p[r], Load4(wrap + 4 * r)), one);  // 1 where this frame wraps
  }
  for (int64_t n = 0; n < frames; ++n) {
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      const Float4 next = _mm_andnot_ps(w[r], And4(GreaterEqual4(p[r], s[r]), one));
      p[r] = Sub4(Add4(p[r], d[r]), w[r]);
      w[r] = next;
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) Store4(phase + 4 * r, p[r]);
}

}  // namespace
#endif

void StepPhaseLanesBaseline(float* phase, const float* step, const float* wrap, const float* soon, int32_t lanes,
                            int64_t frames) {
  if (frames <= 0) return;
#if CORVANTHE_LANES4
  // Up to eight registers together: more than the chain needs to hide its latency, and the
  // registers still hold them.
  for (int32_t i = 0; i < lanes; i += 32) {
    switch (lanes - i >= 32 ? 8 : (lanes - i) / 4) {
      case 2: StepGroup4<2>(phase + i, step + i, wrap + i, soon + i, frames); break;
      case 4: StepGroup4<4>(phase + i, step + i, wrap + i, soon + i, frames); break;
      case 6: StepGroup4<6>(phase + i, step + i, wrap + i, soon + i, frames); break;
      default: StepGroup4<8>(phase + i, step + i, wrap + i, soon + i, frames); break;
    }
  }
#else
  (void)wrap;
  (void)soon;
  for (int32_t i = 0; i < lanes; ++i) {
    float p = phase[i];
    for (int64_t n = 0; n < frames; ++n) {
      const float x = p + step[i];
      p = x >= 1.0f ? x - 1.0f : x;
    }
    phase[i] = p;
  }
#endif
}

bool PhaseLanesHaveAvx2() {
#if defined(__x86_64__)
  return ProcessorHasAvx2();
#else
  return false;
#endif
}

bool PhaseLanesHaveAvx512() {
#if defined(__x86_64__)
  return ProcessorHasAvx512();
#else
  return false;
#endif
}

void StepPhaseLanes(float* phase, const float* step, const float* wrap, const float* soon, int32_t lanes,
                    int64_t frames) {
#if defined(__x86_64__)
  // Sixteen lanes are one chain either way, and AVX2's two registers keep it shorter; past that
  // AVX-512 does a frame's work in half the instructions.
  if (lanes > 16 && PhaseLanesHaveAvx512()) {
    StepPhaseLanesAvx512(phase, step, wrap, soon, lanes, frames);
    return;
  }
  if (PhaseLanesHaveAvx2()) {
    StepPhaseLanesAvx2(phase, step, wrap, soon, lanes, frames);
    return;
  }
#endif
  StepPhaseLanesBaseline(phase, step, wrap, soon, lanes, frames);
}

}  // namespace corvanthe
