#pragma once
// Oscillator phases stepped side by side over many frames, each lane by the voice mix's own
// per-sample rule: x = phase + step, and the phase becomes x - 1 where x >= 1, else x (in float).
//
// The rule is a chain of two roundings per frame (the sum, then the wrap); the kernels keep that
// chain as short as it goes by deciding each wrap a frame ahead, from two thresholds found once
// per lane:
//  - Wrap, the least phase whose sum reaches 1. The sum only grows with the phase, so a frame
//    wraps exactly when its phase is at least Wrap.
//  - Soon, the least phase whose sum reaches Wrap: a frame that does not wrap makes the next one
//    wrap exactly when its phase is at least Soon.
// With a step of at most kMaxLaneStep, a wrapped phase (below the step) lies far below Wrap, so
// the frame after a wrap never wraps. The wrap of frame n + 1 is therefore known from frame n's
// phase, and each frame waits on its sum and one subtraction only (x - 1 or x - 0, both exact).
// Phases outside [0, 1) and larger steps are not for these kernels.

#include <cstdint>

namespace corvanthe {

inline constexpr float kMaxLaneStep = 0.25f;
// Lanes come in whole groups of sixteen.
inline constexpr int32_t kPhaseLaneGroup = 16;

// The least phase p in [0, 1] with p + step >= target, for 0 <= step <= kMaxLaneStep and a target
// in [0.5, 1].
float LeastPhaseReaching(float step, float target);

// frames steps of `lanes` phases (a multiple of kPhaseLaneGroup), each with its step and its two
// thresholds. Stepped lanes hold 0 <= phase < 1 and 0 <= step <= kMaxLaneStep.
void StepPhaseLanes(float* phase, const float* step, const float* wrap, const float* soon, int32_t lanes,
                    int64_t frames);

// The kernels StepPhaseLanes chooses between, for tests: the baseline (SSE2, or one lane at a time
// where that is missing), AVX2 and AVX-512, each to be called only where the processor has it.
void StepPhaseLanesBaseline(float* phase, const float* step, const float* wrap, const float* soon, int32_t lanes,
                            int64_t frames);
void StepPhaseLanesAvx2(float* phase, const float* step, const float* wrap, const float* soon, int32_t lanes,
                        int64_t frames);
void StepPhaseLanesAvx512(float* phase, const float* step, const float* wrap, const float* soon, int32_t lanes,
                          int64_t frames);
bool PhaseLanesHaveAvx2();
bool PhaseLanesHaveAvx512();

}  // namespace corvanthe
