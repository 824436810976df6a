// The one-time build of the phase-distortion shape statistics (it runs on the thread that
// constructs the first engine).

#include <benchmark/benchmark.h>

#include <memory>

#include "engine/dsp/DspTables.h"
#include "engine/sources/PdShapeStatistics.h"

namespace corvanthe {
namespace {

void BM_BuildPdShapeStatistics(benchmark::State& state) {
  auto stats = std::make_unique<PdShapeStatistics>();
  const float* sine = GetDspTables().Sine;
  for (auto _ : state) {
    BuildPdShapeStatistics(*stats, sine);
    benchmark::DoNotOptimize(stats->Resonant[2][64][30][3]);
  }
}
BENCHMARK(BM_BuildPdShapeStatistics)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace corvanthe
