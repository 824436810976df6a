// The sample source's rendering speed as a real-time factor: seconds of 48 kHz stereo rendered per
// second of one core, sixteen voices of eight sample sources each, through Engine::Render in
// host-sized blocks.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/params/ParamTable.h"
#include "bench/support/BenchEngine.h"
#include "engine/sources/SampleBuilder.h"

namespace corvanthe {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

using bench::Set;
using bench::Source;

// Eight different stereo samples of four seconds: decaying tones with a noisy edge, so every
// loop has a slope and a partly correlated seam.
std::vector<std::shared_ptr<Sample>> MakeSamples() {
  std::vector<std::shared_ptr<Sample>> samples;
  const int64_t frames = int64_t(4 * kRate);
  uint32_t seed = 12345;
  for (int k = 0; k < 8; ++k) {
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    const double hz = 110.0 * (1.0 + 0.25 * k);
    for (int64_t i = 0; i < frames; ++i) {
      const double t = double(i) / kRate;
      seed = 1664525u * seed + 1013904223u;
      const double noise = double(int32_t(seed)) * 0x1p-31;
      const double decay = std::exp(-0.4 * t);
      left[size_t(i)] = float(decay * (0.7 * std::sin(2.0 * std::numbers::pi * hz * t) + 0.1 * noise));
      right[size_t(i)] = float(decay * (0.7 * std::sin(2.0 * std::numbers::pi * hz * 1.003 * t) - 0.1 * noise));
    }
    samples.push_back(BuildSample(left.data(), right.data(), 2, frames, float(kRate), "Bench A2.wav"));
  }
  return samples;
}

void SixteenVoicesOfEightSamples(benchmark::State& state, int mode) {
  const bench::ScopedFlushDenormals hostFloatMode;
  static const std::vector<std::shared_ptr<Sample>> samples = MakeSamples();
  auto engine = std::make_unique<Engine>();
  Engine& e = *engine;
  Set(e, "oscCount", 7.0f);
  for (int k = 0; k < 8; ++k) {
    Set(e, Source(k, "On"), 1.0f);
    Set(e, Source(k, "Wave"), 40.0f);
    Set(e, Source(k, "Mode"), float(mode));
    Set(e, Source(k, "Pos"), 0.1f * float(k % 4));
    Set(e, Source(k, "Length"), 0.5f + 0.05f * float(k));
    Set(e, Source(k, "Filter1On"), 0.0f);
    e.SampleSlots[k].store(samples[size_t(k)].get());
  }
  e.Prepare(kRate);
  // Notes from two octaves below the root to one above, so all three rates are read.
  for (int v = 0; v < 16; ++v) e.KeyDown(33 + 3 * v, 0.8f);

  std::vector<float> left(kBlock), right(kBlock);
  for (int i = 0; i < 50; ++i) e.Render(left.data(), right.data(), kBlock, 0);  // past the attacks

  for (auto _ : state) {
    e.Render(left.data(), right.data(), kBlock, 0);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

void BM_SixteenVoicesEightLoopingStereoSamples(benchmark::State& state) { SixteenVoicesOfEightSamples(state, 1); }
BENCHMARK(BM_SixteenVoicesEightLoopingStereoSamples);

void BM_SixteenVoicesEightGrainClouds(benchmark::State& state) { SixteenVoicesOfEightSamples(state, 2); }
BENCHMARK(BM_SixteenVoicesEightGrainClouds);

}  // namespace
}  // namespace corvanthe
