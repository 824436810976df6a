// The one-time build of the shared DSP tables (it runs on the thread that constructs the first engine).

#include <benchmark/benchmark.h>

#include <memory>

#include "engine/dsp/DspTables.h"

namespace corvanthe {
namespace {

void BM_BuildDspTables(benchmark::State& state) {
  auto tables = std::make_unique<DspTables>();
  for (auto _ : state) {
    BuildDspTables(*tables);
    benchmark::DoNotOptimize(tables->Halfband31[15]);
  }
}
BENCHMARK(BM_BuildDspTables)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace corvanthe
