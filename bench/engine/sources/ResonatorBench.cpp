// Rendering speed of the costliest source as a real-time factor (seconds of 48 kHz stereo audio
// per second of one core) through the whole Engine::Render path: sixteen voices of eight modal
// resonators, and of eight waveguide strings while the pitch bend moves.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/params/ParamTable.h"
#include "engine/sources/Resonator.h"
#include "bench/support/BenchEngine.h"

namespace corvanthe {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

using bench::Set;
using bench::Source;

// Sixteen voices of eight resonators that never fall silent (held continuous exciters), so that
// none of them sleeps; with moveBend the pitch bend sweeps two semitones each way. oneByOne
// renders them with the plain reference forms (one voice, one partial at a time) for comparison.
void RenderResonators(benchmark::State& state, float model, bool moveBend, bool oneByOne = false) {
  const bench::ScopedFlushDenormals hostFloatMode;
  auto engine = std::make_unique<Engine>();
  Engine& e = *engine;
  // "Noise", "Blow", "Particle" and "Bow" in turn.
  const float exciters[4] = {1.0f, 4.0f, 5.0f, 6.0f};
  for (int k = 0; k < 8; ++k) {
    Set(e, Source(k, "On"), 1.0f);
    Set(e, Source(k, "Type"), 1.0f);
    Set(e, Source(k, "Model"), model);
    Set(e, Source(k, "Exciter"), exciters[k % 4]);
    Set(e, Source(k, "ExSustain"), 1.0f);
    Set(e, Source(k, "Structure"), 0.125f * float(k));
    Set(e, Source(k, "Damping"), 0.1f);
    Set(e, Source(k, "Bbd"), model > 0.5f && k % 2 == 1 ? 1.0f : 0.0f);
    Set(e, Source(k, "Filter1On"), 0.0f);
  }
  Set(e, "oscCount", 7.0f);
  e.Prepare(kRate);
  e.RenderSourcesPerSample = oneByOne ? 1 : 0;
  for (int v = 0; v < 16; ++v) e.KeyDown(36 + 3 * v, 0.8f);

  std::vector<float> left(kBlock), right(kBlock);
  for (int i = 0; i < 50; ++i) e.Render(left.data(), right.data(), kBlock, 0);  // past the attacks

  const uint64_t ticksBefore = e.ControlTickCount;
  int block = 0;
  for (auto _ : state) {
    // Half a sweep per second: the strings retune every few control ticks.
    if (moveBend) e.PitchBendOffset = 2.0f * std::sin(float(block) * kBlock / float(kRate) * 3.14159265f);
    e.Render(left.data(), right.data(), kBlock, 0);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    ++block;
  }
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
  state.counters["ticks"] = double(e.ControlTickCount - ticksBefore);
}

void BM_SixteenVoicesEightModalResonators(benchmark::State& state) { RenderResonators(state, 0.0f, false); }
BENCHMARK(BM_SixteenVoicesEightModalResonators);

void BM_SixteenVoicesEightStringsBendMoving(benchmark::State& state) { RenderResonators(state, 1.0f, true); }
BENCHMARK(BM_SixteenVoicesEightStringsBendMoving);

void BM_SixteenVoicesEightStringsSteady(benchmark::State& state) { RenderResonators(state, 1.0f, false); }
BENCHMARK(BM_SixteenVoicesEightStringsSteady);

void BM_SixteenVoicesEightModalResonatorsPlain(benchmark::State& state) {
  RenderResonators(state, 0.0f, false, true);
}
BENCHMARK(BM_SixteenVoicesEightModalResonatorsPlain);

void BM_SixteenVoicesEightStringsBendMovingOneByOne(benchmark::State& state) {
  RenderResonators(state, 1.0f, true, true);
}
BENCHMARK(BM_SixteenVoicesEightStringsBendMovingOneByOne);

// The work a pluck does at its first sample, on the audio thread: holding its burst's harmonics at
// their average strength. The argument is the period in samples: a high note (exact solve), the
// longest exact burst, a low note at 48 kHz, and the longest burst there is (A0 at 192 kHz and
// below: 4096 samples at 48 kHz, four times that at 192 kHz).
void BM_PluckBurstStart(benchmark::State& state) {
  const float period = static_cast<float>(state.range(0));
  PluckBurst burst;
  uint32_t seed = 0x2545F491u;
  for (auto _ : state) {
    burst.Start(period, seed);
    seed = seed * 1664525u + 1013904223u;
    benchmark::DoNotOptimize(burst);
  }
}
BENCHMARK(BM_PluckBurstStart)->Arg(23)->Arg(64)->Arg(367)->Arg(16384);

}  // namespace
}  // namespace corvanthe
