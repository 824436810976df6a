#pragma once
// Sets the processor's flush-to-zero and denormals-are-zero bits, as the plug-in's block
// processing does, for the guard's lifetime: a failed assertion that returns early still
// restores them, so later tests never inherit the mode.

#include <xmmintrin.h>

namespace corvanthe::test {

class ScopedHostFloatMode {
 public:
  explicit ScopedHostFloatMode(bool on) : mSaved(_mm_getcsr()) {
    if (on) _mm_setcsr(mSaved | 0x8040u);
  }
  ~ScopedHostFloatMode() { _mm_setcsr(mSaved); }
  ScopedHostFloatMode(const ScopedHostFloatMode&) = delete;
  ScopedHostFloatMode& operator=(const ScopedHostFloatMode&) = delete;

 private:
  unsigned mSaved;
};

}  // namespace corvanthe::test
