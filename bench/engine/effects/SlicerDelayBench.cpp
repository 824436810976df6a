// The slicer and the delay alone at 48 kHz, in chunks of one control interval as the bus runs
// them, each chunk after the set-up the control tick makes. The "realtime" counter is seconds of
// audio rendered per second of CPU time.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/support/BenchEngine.h"
#include "engine/effects/SlicerDelay.h"

namespace corvanthe {
namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 4800;  // 0.1 s per iteration
constexpr int kChunk = 16;

std::vector<float> Noise(uint32_t seed, float level) {
  std::vector<float> x(kBlock);
  for (float& v : x) v = level * NextNoise(seed);
  return x;
}

void Report(benchmark::State& state) {
  state.counters["realtime"] =
      benchmark::Counter(double(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

// Arg 0: the default settings (synced, ping-pong, colouring off); 1: the colouring on.
void BM_Delay(benchmark::State& state) {
  const bench::ScopedFlushDenormals hostFloatMode;
  auto delay = std::make_unique<Delay>();
  delay->Prepare(kRate);
  DelaySettings settings;
  settings.Bbd = state.range(0) == 1;
  const std::vector<float> inL = Noise(1, 0.3f), inR = Noise(2, 0.3f);
  float outL[kChunk], outR[kChunk];
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; i += kChunk) {
      delay->Setup(settings, 138.0);
      delay->ProcessChunk(&inL[size_t(i)], &inR[size_t(i)], outL, outR, kChunk);
      sink += outL[kChunk - 1] + outR[kChunk - 1];
    }
    benchmark::DoNotOptimize(sink);
  }
  Report(state);
}
BENCHMARK(BM_Delay)->Arg(0)->Arg(1);

// The slicer on with its default pattern, its gains for each chunk.
void BM_Slicer(benchmark::State& state) {
  Slicer slicer;
  slicer.Prepare(kRate);
  SlicerSettings settings;
  settings.On = true;
  float gains[kChunk];
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; i += kChunk) {
      slicer.Setup(settings, 138.0);
      slicer.NextGains(gains, kChunk);
      sink += gains[kChunk - 1];
    }
    benchmark::DoNotOptimize(sink);
  }
  Report(state);
}
BENCHMARK(BM_Slicer);

}  // namespace
}  // namespace corvanthe
