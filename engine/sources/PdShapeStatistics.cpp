/*
 * Tabulates the mean and mean square of each half of every phase-distortion shape's warped cycle
 * over a grid of amounts, and of resonances for the resonant shapes, and hands the finished table
 * out. BuildPdShapeStatistics walks the grid, StatisticsRecord builds each grid point's derived
 * record, and ShapeStatistics samples it. GetPdShapeStatistics fills one function-local static on
 * its first call and returns that same object afterwards.
 */
#include "engine/sources/PdShapeStatistics.h"

#include <cstdint>

#include "engine/dsp/DspTables.h"
#include "engine/sources/PhaseDistortion.h"

namespace corvanthe {
namespace {

// Mean and mean square of both halves of one shape record over 256 mid-point phases each.
void ShapeStatistics(const float* sine, int32_t shape, const PdShape& record, float* out) {
  for (int half = 0; half < 2; ++half) {
    double sum = 0.0, squares = 0.0;
    for (int m = 0; m < 256; ++m) {
      // Mid-points keep samples off the half boundaries: half 1, m = 0 gives 0.5 + 0.5/512 ≈
      // 0.50098.
      const float x = static_cast<float>(half * 0.5 + (m + 0.5) / 512.0);
      const double v = PdShape::Evaluate(sine, shape, x, record);
      sum += v;
      squares += v * v;
    }
    // Slots follow PdStatistic: means in 0 and 1, mean squares in 2 and 3.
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

void BuildPdShapeStatistics(PdShapeStatistics& stats, const float* sine) {
  // Amount j / 64 runs from 0 to 1 in 65 steps; plain shapes are measured at resonance 1.
  for (int32_t shape = 0; shape < kPdPlainShapeCount; ++shape)
    for (int j = 0; j < kPdAmountSteps; ++j)
      ShapeStatistics(sine, shape, StatisticsRecord(j / 64.0f, 1.0f), stats.Plain[shape][j]);

  // Resonant row s is shape kPdReso1 + s; resonance 1 + l / 2 reaches 16 at l = 30.
  for (int32_t s = 0; s < kPdResonantShapeCount; ++s)
    for (int j = 0; j < kPdAmountSteps; ++j)
      for (int l = 0; l < kPdResonanceSteps; ++l)
        ShapeStatistics(sine, kPdReso1 + s, StatisticsRecord(j / 64.0f, 1.0f + l / 2.0f),
                        stats.Resonant[s][j][l]);
}

const PdShapeStatistics& GetPdShapeStatistics() {
  // Trivially constructible, so only the build below runs behind the one-time guard.
  static PdShapeStatistics stats;
  // The comma expression runs the build inside a static initialiser, which C++ runs once even
  // under concurrent first calls.
  static const bool built = (BuildPdShapeStatistics(stats, GetDspTables().Sine), true);
  (void)built;
  return stats;
}

}  // namespace corvanthe
