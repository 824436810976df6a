#include "engine/dsp/ProcessorFeatures.h"

namespace corvanthe {
namespace {

bool ReadAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  // Static initialisers may run before the library's own feature probe.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

bool ReadAvx512() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0;
#else
  return false;
#endif
}

const bool gHasAvx2 = ReadAvx2();
const bool gHasAvx512 = ReadAvx512();

}  // namespace

bool ProcessorHasAvx2() { return gHasAvx2; }

bool ProcessorHasAvx512() { return gHasAvx512; }

}  // namespace corvanthe
