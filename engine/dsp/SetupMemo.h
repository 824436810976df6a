#pragma once
// The inputs a set-up last ran with. A set-up whose result depends on its inputs alone (no state
// of its own) runs again only when one of them changed: the control tick repeats the same set-ups
// every 16 samples, while the settings move rarely, and most of them cost a libm call or three.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace corvanthe {

// A whole number carried among a memo's float inputs by its bits.
inline float MemoBits(int32_t value) {
  float f;
  std::memcpy(&f, &value, sizeof f);
  return f;
}

template <int N>
struct SetupMemo {
  uint32_t Bits[N] = {};
  uint8_t Valid = 0;

  // True when the inputs differ from the last call's in any bit (or on the first call); the new
  // inputs are then remembered. Compared as bits, so -0 and +0 or two NaNs never pass as equal
  // unless they are the very same value.
  bool Changed(const float (&inputs)[N]) {
    // One input at a time (no block compare): the inputs were just written one by one, and a
    // wide reload of them would wait on those stores. The differences are gathered without a
    // branch per input, and the inputs stored only when one changed (most calls change nothing).
    uint32_t differ = Valid ^ 1u;
    for (int i = 0; i < N; ++i) {
      differ |= std::bit_cast<uint32_t>(inputs[i]) ^ Bits[i];
      // Keeps the loop scalar: vectorised, it reloads the inputs 16 bytes at a time, and a wide
      // load of values just stored one by one (or spilled in pieces) waits for those stores.
#if defined(__GNUC__)
      asm("" : "+r"(differ));
#endif
    }
    if (differ == 0) return false;
    for (int i = 0; i < N; ++i) Bits[i] = std::bit_cast<uint32_t>(inputs[i]);
    Valid = 1;
    return true;
  }

  // Whether the last call's inputs were these, bit for bit (nothing is remembered).
  bool Holds(const float (&inputs)[N]) const {
    bool same = Valid != 0;
    for (int i = 0; i < N; ++i) same = same && std::bit_cast<uint32_t>(inputs[i]) == Bits[i];
    return same;
  }

  void Forget() { Valid = 0; }
};

// exp2 of an argument that mostly repeats bit for bit (a cutoff or a pitch that is not moving):
// the same argument gives the same value, so the call runs only when the argument changed.
struct Exp2Memo {
  SetupMemo<1> Argument;
  float Value = 1.0f;
  float Of(float x) {
    if (Argument.Changed({x})) Value = std::exp2(x);
    return Value;
  }
};

}  // namespace corvanthe
