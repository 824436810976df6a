#pragma once
// What the engine benchmarks share: parameters by id and the floating-point mode of a host's
// audio thread.

#include <string>

#include "engine/Engine.h"
#include "engine/params/ParamTable.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace corvanthe::bench {

inline void Set(Engine& e, const std::string& id, float value) { e.SetParamValue(FindParam(id.c_str()), value); }

// The id of a source's parameter: source k (0..7) and the id's suffix.
inline std::string Source(int k, const char* suffix) { return "osc" + std::to_string(k + 1) + suffix; }

// Hosts run the audio thread with flush-to-zero and denormals-are-zero; restored on exit.
class ScopedFlushDenormals {
 public:
#if defined(__x86_64__)
  ScopedFlushDenormals() : mSaved(_mm_getcsr()) { _mm_setcsr(mSaved | 0x8040u); }
  ~ScopedFlushDenormals() { _mm_setcsr(mSaved); }

 private:
  unsigned mSaved;
#endif
};

}  // namespace corvanthe::bench
