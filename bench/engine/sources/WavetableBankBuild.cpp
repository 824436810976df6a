// The one-time cost of generating the built-in wavetable bank, and of the pieces it shares with
// user wavetables.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/dsp/Fft2048.h"
#include "engine/dsp/MipLevels.h"
#include "engine/sources/WavetableBank.h"

namespace corvanthe {
namespace {

void BM_BuildWavetableBank(benchmark::State& state) {
  for (auto _ : state) {
    WavetableBank bank = BuildWavetableBank();
    benchmark::DoNotOptimize(bank.tables.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BuildWavetableBank)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_BuildMipLevels(benchmark::State& state) {
  std::vector<double> frame(kCycleLength);
  for (int t = 0; t < kCycleLength; ++t)
    frame[t] = 2.0 * t / kCycleLength - 1.0;  // a naive saw: every harmonic present
  std::vector<float> out(size_t(kMipLevelCount) * kTableLength);
  for (auto _ : state) {
    BuildMipLevels(frame.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BuildMipLevels)->Unit(benchmark::kMicrosecond);

void BM_Fft2048(benchmark::State& state) {
  std::vector<double> re(kFftSize), im(kFftSize, 0.0);
  for (int t = 0; t < kFftSize; ++t) re[t] = std::sin(2.0 * std::numbers::pi * 3 * t / kFftSize);
  for (auto _ : state) {
    Fft2048(re.data(), im.data());
    benchmark::DoNotOptimize(re.data());
  }
}
BENCHMARK(BM_Fft2048)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvanthe
