// Loading a user wavetable of 32 frames from its file bytes: read, resample and band-limit.

#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/sources/UserWavetable.h"
#include "tests/support/WavBytes.h"

namespace {

void BM_LoadUserWavetable32Frames(benchmark::State& state) {
  // 32 cycles of 2048 samples with a "clm " chunk, as wavetable editors write them.
  std::vector<float> x(32 * 2048);
  for (size_t i = 0; i < x.size(); ++i) {
    const double phase = static_cast<double>(i % 2048) / 2048.0;
    const double morph = static_cast<double>(i / 2048) / 31.0;
    x[i] = static_cast<float>((1.0 - morph) * std::sin(2.0 * M_PI * phase) + morph * (2.0 * phase - 1.0));
  }
  const std::string bytes = corvanthe::test::WavFile({{"fmt ", corvanthe::test::FmtData(3, 1, 44100, 32)},
                                                      {"clm ", "<!>2048 01000000"},
                                                      {"data", corvanthe::test::EncodeSamples(x, 32, true)}});
  for (auto _ : state) {
    std::string message;
    auto table = corvanthe::LoadUserWavetable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), message);
    if (!table || table->frames != 32) state.SkipWithError("the table did not build");
    benchmark::DoNotOptimize(table.get());
  }
}

BENCHMARK(BM_LoadUserWavetable32Frames)->Unit(benchmark::kMillisecond);

}  // namespace
