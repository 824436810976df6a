#pragma once
// A set of note numbers in two words: bit n of the first for notes 0..63, bit n - 64 of the
// second for notes 64..127.

#include <cstdint>

namespace corvanthe {

struct HeldNoteMask {
  uint64_t Words[2] = {0, 0};

  bool Has(int32_t note) const {
    return note >= 0 && note <= 127 && ((Words[note >> 6] >> (note & 63)) & 1u) != 0;
  }
};

}  // namespace corvanthe
