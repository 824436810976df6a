#include "engine/sources/SourceLanes.h"

#include <atomic>

#include "engine/dsp/ProcessorFeatures.h"

namespace corvanthe {
namespace {

std::atomic<bool> gForceBaseline{false};

}  // namespace

bool SourceLanesUseAvx2() { return ProcessorHasAvx2() && !gForceBaseline.load(std::memory_order_relaxed); }

void ForceSourceLanesBaseline(bool baseline) { gForceBaseline.store(baseline, std::memory_order_relaxed); }

}  // namespace corvanthe
