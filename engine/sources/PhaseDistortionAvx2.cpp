// The phase-distortion kernel built for AVX2, eight voices a register. Reached only through
// RenderPdVoices when the processor has AVX2. Everything the kernel needs from the C++ library is
// included before the target switch, so no library code compiled here for AVX2 can stand in for
// the baseline copy.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "engine/dsp/DspTables.h"
#include "engine/sources/PdShapeStatistics.h"
#include "engine/sources/PhaseDistortion.h"
#include "engine/sources/SourceLanes.h"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
// No contraction of products into sums: the lanes must round as Lane1 does (AVX2 alone has no FMA,
// this keeps it so should the target ever grow).
#pragma GCC optimize("fp-contract=off")

#include "engine/sources/PdKernel.h"
#include "engine/sources/SourceLanes8.h"

namespace corvanthe {

void RenderPdVoicesAvx2(PhaseDistortion* const* states, float* const* phases, const float* dps,
                        const uint8_t* gates, const float* velocities, int32_t voiceCount, const PdSetup& setup,
                        const DspTables& tables, float* const* outs, int32_t count) {
  RenderPdGroups<Lane8>(states, phases, dps, gates, velocities, voiceCount, setup, tables, outs, count);
}

}  // namespace corvanthe

#pragma GCC pop_options
#endif
