// What an idle instance spends, stage by stage: the default patch with no note, each stage run
// alone the way Engine::Render runs it (per 16-frame chunk, silent input, every state as idle
// leaves it after a second). The "realtime_x" counter is seconds of 48 kHz audio per second of
// one core if that stage were all the work: the stage with the lowest figure keeps idle low.

#include <benchmark/benchmark.h>

#include <memory>

#include "bench/support/BenchEngine.h"
#include "engine/Engine.h"

namespace corvanthe {
namespace {

constexpr double kRate = 48000.0;
constexpr int kChunk = kControlInterval;

enum Stage : int {
  kControlTick = 0,
  kVoices,
  kLoFi,
  kEnsembleAndChorus,
  kPhaser,
  kSlicer,
  kDelay,
  kReverb,
  kWholeBus,
  kWholeRender,
};

void BM_IdleStage(benchmark::State& state) {
  const bench::ScopedFlushDenormals hostFloatMode;
  auto engine = std::make_unique<Engine>();
  Engine& e = *engine;
  e.Prepare(kRate);
  float left[256], right[256];
  for (int i = 0; i < 200; ++i) e.Render(left, right, 256, 0);  // a second of idle: states at rest

  const float silence[kChunk] = {};
  float l[kChunk], r[kChunk], wetL[kChunk], wetR[kChunk], freeze[kChunk];
  const int stage = static_cast<int>(state.range(0));
  float bus[kBusValueCount][kChunk];
  for (int k = 0; k < kBusValueCount; ++k)
    for (int i = 0; i < kChunk; ++i) bus[k][i] = e.BusCurrent[k];
  for (auto _ : state) {
    switch (stage) {
      case kControlTick:
        e.ControlTick();
        break;
      case kVoices:
        e.RenderVoices(l, r, kChunk);
        break;
      case kLoFi:
        if (e.LoFi.BeginChunk(e.LoFiPlaceBits, kChunk)) {
          for (int i = 0; i < kChunk; ++i) l[i] = r[i] = 0.0f;
          e.LoFi.ProcessChunk(l, r, kChunk, kLoFiPre, e.LoFiPlaceBits[kLoFiPre]);
          e.LoFi.ProcessChunk(l, r, kChunk, kLoFiPost, e.LoFiPlaceBits[kLoFiPost]);
        } else {
          for (int i = 0; i < kChunk; ++i) {
            l[i] = r[i] = 0.0f;
            e.LoFi.TickModulators();
            for (int place = 0; place < 3; ++place) e.LoFi.Process(l[i], r[i], e.LoFiPlaceBits[place]);
          }
        }
        break;
      case kEnsembleAndChorus:
        // As the bus runs them: the chunk forms with the (settled) bus values.
        for (int i = 0; i < kChunk; ++i) l[i] = r[i] = 0.0f;
        MixEnsembleAndChorus(e.Ensemble, e.Chorus, l, r, bus[kBusChorusBlend], bus[kBusEnsembleWet],
                             bus[kBusEnsembleDry], kChunk);
        break;
      case kPhaser:
        for (int i = 0; i < kChunk; ++i) l[i] = r[i] = 0.0f;
        e.Phaser.ProcessChunk(l, r, bus[kBusPhaserDepth], bus[kBusPhaserFeedback], kChunk);
        break;
      case kSlicer:
        e.Slicer.NextGains(l, kChunk);
        break;
      case kDelay:
        e.Delay.ProcessChunk(silence, silence, l, r, kChunk);
        break;
      case kReverb:
        e.Reverb.ProcessChunk(silence, silence, wetL, wetR, freeze, kChunk);
        break;
      case kWholeBus:
        e.RenderBusChunk(silence, silence, l, r, kChunk);
        break;
      default:
        e.Render(l, r, kChunk, 0);
        break;
    }
    benchmark::DoNotOptimize(l);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(wetL);
  }
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) * kChunk / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleStage)
    ->ArgName("stage")
    ->DenseRange(kControlTick, kWholeRender);

}  // namespace
}  // namespace corvanthe
