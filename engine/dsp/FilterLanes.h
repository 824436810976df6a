#pragma once
// Four voices' filters of one slot stepped together, one voice per lane, with the scalar filter's
// own kernels (SvfStep, SvfMix) so every lane gives the bits Filter::Process gives. The kernel is
// chosen once per chunk from the slot's type; the phase rotator and the vowel filter have none
// here and run one voice at a time.

#include <cstdint>

#include "engine/dsp/Filter.h"
#include "engine/dsp/Lanes4.h"

#if CORVANTHE_LANES4

namespace corvanthe {

enum class FilterKernel : uint8_t {
  None,           // no lane runs this filter
  LowPass24,      // two state-variable stages
  StateVariable,  // one stage and the type's output mix
  Unsupported,
};

inline FilterKernel KernelForType(int32_t type) {
  if (type == filter_type::kLowPass24) return FilterKernel::LowPass24;
  if (type == filter_type::kAllPass || type == filter_type::kVox) return FilterKernel::Unsupported;
  return FilterKernel::StateVariable;
}

struct FilterLanes4 {
  Lane4 A, GA, GGA, SecondA, SecondGA, SecondGGA, M0, M1, M2;
  Lane4 Ic1, Ic2, SecondIc1, SecondIc2;

  void Load(const FilterCoefficients* const* c, const FilterChannelState* const* s) {
    A = Set4(c[0]->A, c[1]->A, c[2]->A, c[3]->A);
    GA = Set4(c[0]->GA, c[1]->GA, c[2]->GA, c[3]->GA);
    GGA = Set4(c[0]->GGA, c[1]->GGA, c[2]->GGA, c[3]->GGA);
    SecondA = Set4(c[0]->SecondA, c[1]->SecondA, c[2]->SecondA, c[3]->SecondA);
    SecondGA = Set4(c[0]->SecondGA, c[1]->SecondGA, c[2]->SecondGA, c[3]->SecondGA);
    SecondGGA = Set4(c[0]->SecondGGA, c[1]->SecondGGA, c[2]->SecondGGA, c[3]->SecondGGA);
    M0 = Set4(c[0]->M0, c[1]->M0, c[2]->M0, c[3]->M0);
    M1 = Set4(c[0]->M1, c[1]->M1, c[2]->M1, c[3]->M1);
    M2 = Set4(c[0]->M2, c[1]->M2, c[2]->M2, c[3]->M2);
    Ic1 = Set4(s[0]->Ic1, s[1]->Ic1, s[2]->Ic1, s[3]->Ic1);
    Ic2 = Set4(s[0]->Ic2, s[1]->Ic2, s[2]->Ic2, s[3]->Ic2);
    SecondIc1 = Set4(s[0]->SecondIc1, s[1]->SecondIc1, s[2]->SecondIc1, s[3]->SecondIc1);
    SecondIc2 = Set4(s[0]->SecondIc2, s[1]->SecondIc2, s[2]->SecondIc2, s[3]->SecondIc2);
  }

  // Writes the state back to the lanes that ran for real (a filter that is off keeps its state).
  void Store(FilterChannelState* const* s, const bool* ran) const {
    alignas(16) float ic1[4], ic2[4], second1[4], second2[4];
    Store4(ic1, Ic1);
    Store4(ic2, Ic2);
    Store4(second1, SecondIc1);
    Store4(second2, SecondIc2);
    for (int j = 0; j < 4; ++j) {
      if (!ran[j]) continue;
      s[j]->Ic1 = ic1[j];
      s[j]->Ic2 = ic2[j];
      s[j]->SecondIc1 = second1[j];
      s[j]->SecondIc2 = second2[j];
    }
  }

  // Filter::Process of a filter that is on, for kernel K.
  template <FilterKernel K>
  Lane4 Step(Lane4 x) {
    Lane4 bp, lp;
    filter_detail::SvfStep<Lane4>(A, GA, GGA, x, Ic1, Ic2, bp, lp);
    if constexpr (K == FilterKernel::LowPass24) {
      Lane4 bp2, lp2;
      filter_detail::SvfStep<Lane4>(SecondA, SecondGA, SecondGGA, lp, SecondIc1, SecondIc2, bp2, lp2);
      return lp2;
    } else {
      return filter_detail::SvfMix<Lane4>(M0, M1, M2, x, bp, lp);
    }
  }
};

}  // namespace corvanthe

#endif
