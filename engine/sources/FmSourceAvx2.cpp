// The FM kernel built for AVX2, eight voices a register. Reached only through RenderFmVoices when
// the processor has AVX2. Everything the kernel needs from the C++ library is included before the
// target switch, so no library code compiled here for AVX2 can stand in for the baseline copy.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

#include "engine/dsp/DspTables.h"
#include "engine/sources/FmSource.h"
#include "engine/sources/SourceLanes.h"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
// No contraction of products into sums: the lanes must round as Lane1 does (AVX2 alone has no FMA,
// this keeps it so should the target ever grow).
#pragma GCC optimize("fp-contract=off")

#include "engine/sources/FmKernel.h"
#include "engine/sources/SourceLanes8.h"

namespace corvanthe {

void RenderFmVoicesAvx2(FmOperators* const* states, const uint8_t* released, int32_t voiceCount,
                        const FmSetup& setup, const float* sine, float* const* outs, int32_t count) {
  RenderFmGroups<Lane8, 2>(states, released, voiceCount, setup, sine, outs, count);
}

}  // namespace corvanthe

#pragma GCC pop_options
#endif
