/*
 * Decides which lane width the source renderers may use, from the processor's features and two
 * switches that tests can set.
 */
#include "engine/sources/SourceLanes.h"

#include <atomic>

#include "engine/dsp/ProcessorFeatures.h"

namespace corvanthe {
namespace {

std::atomic<bool> gForceBaseline{false};
std::atomic<bool> gAllowAvx512{true};

}  // namespace

bool SourceLanesUseAvx2() { return ProcessorHasAvx2() && !gForceBaseline.load(std::memory_order_relaxed); }

bool SourceLanesUseAvx512() {
  // AVX-512 also needs the AVX2 answer, so forcing the baseline turns off both wider widths.
  return ProcessorHasAvx512() && SourceLanesUseAvx2() && gAllowAvx512.load(std::memory_order_relaxed);
}

void ForceSourceLanesBaseline(bool baseline) { gForceBaseline.store(baseline, std::memory_order_relaxed); }

void AllowSourceLanesAvx512(bool allow) { gAllowAvx512.store(allow, std::memory_order_relaxed); }

}  // namespace corvanthe
