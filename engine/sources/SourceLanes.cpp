#include "engine/sources/SourceLanes.h"

#include <atomic>

namespace corvanthe {
namespace {

std::atomic<bool> gForceBaseline{false};

bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
#else
  return false;
#endif
}

}  // namespace

bool SourceLanesUseAvx2() { return ProcessorHasAvx2() && !gForceBaseline.load(std::memory_order_relaxed); }

void ForceSourceLanesBaseline(bool baseline) { gForceBaseline.store(baseline, std::memory_order_relaxed); }

}  // namespace corvanthe
