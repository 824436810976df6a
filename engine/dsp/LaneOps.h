#pragma once
// Four lanes of float with the operators of float, so that a kernel written once as a template
// runs on one value (T = float) and on four (T = LaneOps4) with the same operations in the same
// order, and therefore the same bits in every lane.

#include "engine/dsp/Lanes4.h"

#if CORVANTHE_LANES4

namespace corvanthe {

struct LaneOps4 {
  Float4 v;
  LaneOps4() = default;
  LaneOps4(Float4 x) : v(x) {}
  explicit LaneOps4(float x) : v(Splat4(x)) {}
  operator Float4() const { return v; }
  friend LaneOps4 operator+(LaneOps4 a, LaneOps4 b) { return Add4(a.v, b.v); }
  friend LaneOps4 operator-(LaneOps4 a, LaneOps4 b) { return Sub4(a.v, b.v); }
  friend LaneOps4 operator*(LaneOps4 a, LaneOps4 b) { return Mul4(a.v, b.v); }
};

}  // namespace corvanthe

#endif
