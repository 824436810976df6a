// The phase-distortion kernel built for AVX-512, sixteen voices a register. Reached only through
// RenderPdVoices when the processor has AVX-512 and more than eight voices sound. Everything the
// kernel needs from the C++ library is included before the target switch, so no library code
// compiled here for AVX-512 can stand in for the baseline copy.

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
#pragma GCC target("avx512f")
// No contraction of products into sums: the lanes must round as Lane1 does (AVX-512 has FMA).
#pragma GCC optimize("fp-contract=off")
// GCC 12's AVX-512 intrinsics start some results from a self-initialised "undefined" value, which
// its own uninitialised-use checks then report at every call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "engine/sources/PdKernel.h"
#include "engine/sources/SourceLanes16.h"

namespace corvanthe {

void RenderPdVoicesAvx512(PhaseDistortion* const* states, float* const* phases, const float* dps,
                          const uint8_t* gates, const float* velocities, int32_t voiceCount, const PdSetup& setup,
                          const DspTables& tables, float* const* outs, int32_t count) {
  RenderPdGroups<Lane16>(states, phases, dps, gates, velocities, voiceCount, setup, tables, outs, count);
}

}  // namespace corvanthe

#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
