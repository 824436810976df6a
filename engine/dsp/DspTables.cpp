#include "engine/dsp/DspTables.h"

#include <cmath>
#include <numbers>

#include "engine/sources/PhaseDistortion.h"

namespace corvanthe {
namespace {

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 39; ++k) {
    term *= (x * 0.5) / k;
    sum += term * term;
  }
  return sum;
}

// Mean and mean square of both halves of one shape record over 256 mid-point phases each.
void ShapeStatistics(const float* sine, int32_t shape, const PdShape& record, float* out) {
  for (int half = 0; half < 2; ++half) {
    double sum = 0.0, squares = 0.0;
    for (int m = 0; m < 256; ++m) {
      const float x = static_cast<float>(half * 0.5 + (m + 0.5) / 512.0);
      const double v = PdShape::Evaluate(sine, shape, x, record);
      sum += v;
      squares += v * v;
    }
    out[half] = static_cast<float>(sum / 256.0);
    out[2 + half] = static_cast<float>(squares / 256.0);
  }
}

PdShape StatisticsRecord(float amount, float resonance) {
  PdShape record;
  record.Amount = amount;
  record.Resonance = resonance;
  record.Split = 0.5f;
  PdShape::Precompute(record);
  return record;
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
    const double window = BesselI0(beta * std::sqrt(std::fmax(0.0, 1.0 - ratio * ratio))) / norm;
    out[j] = static_cast<float>(ideal * window);
    sum += out[j];
  }
  for (int32_t j = 0; j < taps; ++j) out[j] = static_cast<float>(out[j] / sum);
}

void BuildDspTables(DspTables& tables) {
  for (int i = 0; i <= kSineTableSize; ++i)
    tables.Sine[i] = static_cast<float>(std::sin(i * 2.0 * std::numbers::pi / kSineTableSize));

  for (int32_t shape = 0; shape < kPdPlainShapeCount; ++shape)
    for (int j = 0; j < kPdAmountSteps; ++j)
      ShapeStatistics(tables.Sine, shape, StatisticsRecord(j / 64.0f, 1.0f), tables.ShapeStatistics[shape][j]);

  for (int32_t s = 0; s < kPdResonantShapeCount; ++s)
    for (int j = 0; j < kPdAmountSteps; ++j)
      for (int l = 0; l < kPdResonanceSteps; ++l)
        ShapeStatistics(tables.Sine, kPdReso1 + s, StatisticsRecord(j / 64.0f, 1.0f + l / 2.0f),
                        tables.ResonantShapeStatistics[s][j][l]);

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
