// The cost of turning a decoded 60-second file into a sample (normalising, the two lower rates,
// the level envelope and the pitch search), on one core. Loading a file into a slot pays it once.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/sources/SampleBuilder.h"

namespace corvanthe {
namespace {

void BM_BuildSample60Seconds(benchmark::State& state) {
  const int channels = int(state.range(0));
  const float rate = 48000.0f;
  const int64_t frames = int64_t(rate) * 60;
  std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    left[size_t(i)] = float(0.6 * std::sin(2.0 * std::numbers::pi * 220.0 * t) * std::exp(-0.05 * t));
    right[size_t(i)] = float(0.5 * std::sin(2.0 * std::numbers::pi * 330.0 * t));
  }
  for (auto _ : state) {
    auto sample = BuildSample(left.data(), right.data(), channels, frames, rate, "Untitled take.wav");
    benchmark::DoNotOptimize(sample.get());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(60.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildSample60Seconds)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corvanthe
