/*
 * Builds the process-wide read-only tables once: a one-cycle sine table with a closing extra
 * entry, and two Kaiser-windowed half-band kernels scaled so their taps sum to 1. GetDspTables
 * runs the build on its first call and hands back the same tables afterwards.
 */
#include "engine/dsp/DspTables.h"

#include <cmath>
#include <numbers>

namespace corvanthe {
namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 39; ++k) {
    // term holds (x/2)^k / k!, and its square is the series term.
    term *= (x * 0.5) / k;
    sum += term * term;
  }
  return sum;
}

}  // namespace

void KaiserHalfband(float* out, int32_t taps, double beta) {
  const int32_t half = (taps - 1) / 2;
  const double norm = BesselI0(beta);
  double sum = 0.0;
  for (int32_t j = 0; j < taps; ++j) {
    const int32_t i = j - half;
    double ideal = 0.0;
    if (i == 0) {
      ideal = 0.5;
    } else if (i % 2 != 0) {
      ideal = std::sin(i * std::numbers::pi / 2.0) / (i * std::numbers::pi);
    }
    const double ratio = half > 0 ? static_cast<double>(i) / half : 0.0;
    // The window is 1 at the centre and 1/I0(beta) at both ends.
    const double window = BesselI0(beta * std::sqrt(std::fmax(0.0, 1.0 - ratio * ratio))) / norm;
    out[j] = static_cast<float>(ideal * window);
    sum += out[j];
  }
  for (int32_t j = 0; j < taps; ++j) out[j] = static_cast<float>(out[j] / sum);
}

void BuildDspTables(DspTables& tables) {
  // The loop runs to kSineTableSize inclusive, so ReadCycle can read table[j + 1] at j = 2047.
  for (int i = 0; i <= kSineTableSize; ++i)
    tables.Sine[i] = static_cast<float>(std::sin(i * 2.0 * std::numbers::pi / kSineTableSize));

  KaiserHalfband(tables.Halfband11, 11, 5.0);
  KaiserHalfband(tables.Halfband31, 31, 8.0);
}

const DspTables& GetDspTables() {
  // Trivially constructible, so only the build below runs behind the one-time guard.
  static DspTables tables;
  static const bool built = (BuildDspTables(tables), true);
  (void)built;
  return tables;
}

}  // namespace corvanthe
