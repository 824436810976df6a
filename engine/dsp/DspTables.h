#pragma once
// Read-only tables shared by every engine of the process: a sine table and the two half-band
// kernels of the oversampling decimators.

#include <cstdint>
#include <cstring>

namespace corvanthe {

inline constexpr int kSineTableSize = 2048;       // one cycle; the table holds one extra entry

struct DspTables {
  float Halfband11[11];
  float Halfband31[31];
  float Sine[kSineTableSize + 1];
};

// Fills every field.
void BuildDspTables(DspTables& tables);

// A half-band low-pass of `taps` (odd) taps under a Kaiser window of the given beta, scaled to sum 1.
void KaiserHalfband(float* out, int32_t taps, double beta);

// The process-wide tables, built on the first call (thread-safe), never written afterwards.
const DspTables& GetDspTables();

// Linear read of a 2049-entry one-cycle table at phase t; only the fraction of t counts. The whole
// part of 2048 t is found by the float rounding trick (exact for |t| < 2048, which every caller
// stays far inside) and masked, so the index stays in range for any input, even when the
// fraction would round up to 1.
inline float ReadCycle(const float* table, float t) {
  constexpr float kRoundingMagic = 12582912.0f;  // 1.5 x 2^23: adding it rounds to a whole number
  const float position = t * static_cast<float>(kSineTableSize);
  const float rounded = position + kRoundingMagic;
  int32_t bits;  // the rounded whole number sits in the low bits
  std::memcpy(&bits, &rounded, sizeof bits);
  float whole = rounded - kRoundingMagic;
  const int32_t up = whole > position ? 1 : 0;  // rounded up: step back to the floor
  whole -= static_cast<float>(up);
  const int32_t j = (bits - up) & (kSineTableSize - 1);
  const float f = position - whole;
  return table[j] + (table[j + 1] - table[j]) * f;
}

// 4x -> 2x decimator state: a ring of 16 values stored twice so that any 11 consecutive values
// are contiguous. The write index moves backwards; the newest value sits at it.
struct HalfbandDecimator {
  float History[32];
  int32_t WriteIndex;

  void Reset() {
    for (float& v : History) v = 0.0f;
    WriteIndex = 0;
  }

  // Pushes two 4x samples (first, then second) and returns one 2x sample.
  static float Process(HalfbandDecimator& state, const DspTables& tables, float first, float second) {
    state.WriteIndex = (state.WriteIndex - 1) & 15;
    state.History[state.WriteIndex] = first;
    state.History[state.WriteIndex + 16] = first;
    state.WriteIndex = (state.WriteIndex - 1) & 15;
    state.History[state.WriteIndex] = second;
    state.History[state.WriteIndex + 16] = second;
    const float* r = state.History + state.WriteIndex;
    const float* h = tables.Halfband11;
    // Only the centre and the odd offsets carry weight.
    return h[5] * r[5] + h[6] * (r[6] + r[4]) + h[8] * (r[8] + r[2]) + h[10] * (r[10] + r[0]);
  }
};

}  // namespace corvanthe
