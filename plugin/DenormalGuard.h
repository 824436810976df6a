#pragma once
// Flush-to-zero and denormals-are-zero for the life of the guard, the previous mode restored on
// every way out. Denormals in feedback paths cost hundreds of cycles per operation on x64; the
// Arm64 builds keep their mode unchanged.

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define CORVANTHE_HAS_SSE_CSR 1
#endif

namespace corvanthe {

class DenormalGuard {
 public:
  // FTZ (bit 15) and DAZ (bit 6) of the SSE control and status register.
  static constexpr unsigned kFlushBits = 0x8040;

#ifdef CORVANTHE_HAS_SSE_CSR
  DenormalGuard() : mSaved(_mm_getcsr()) { _mm_setcsr(mSaved | kFlushBits); }
  ~DenormalGuard() { _mm_setcsr(mSaved); }
#else
  DenormalGuard() = default;
#endif
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
#ifdef CORVANTHE_HAS_SSE_CSR
  unsigned mSaved;
#endif
};

}  // namespace corvanthe
