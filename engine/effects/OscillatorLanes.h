#pragma once
// The three effect oscillators (the ensemble's two, the chorus's one) side by side in one
// register each for sine and cosine, lane 3 idle: gathered and put back in one place.

#include "engine/dsp/Lanes4.h"
#include "engine/effects/Ensemble.h"

#if CORVANTHE_LANES4
namespace corvanthe {

inline void StoreThree(QuadratureOscillator& a, QuadratureOscillator& b, QuadratureOscillator& c, Float4 s,
                       Float4 co) {
  alignas(16) float sv[4], cv[4];
  Store4(sv, s);
  Store4(cv, co);
  a.S = sv[0];
  a.C = cv[0];
  b.S = sv[1];
  b.C = cv[1];
  c.S = sv[2];
  c.C = cv[2];
}

}  // namespace corvanthe
#endif
