// Rendering speed of the voices as a real-time factor: seconds of 48 kHz stereo audio rendered
// per second of one core, through the whole Engine::Render path in host-sized blocks.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/params/ParamTable.h"
#include "bench/support/BenchEngine.h"

namespace corvanthe {
namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

using bench::Set;
using bench::Source;

// The source kind of every source in a scenario, with settings that exercise it.
enum class SourceKind { Wave, Fm, PhaseDistortion, PhaseDistortionHeavy };

struct Scenario {
  bool defaultPatch = false;  // leave every parameter at its default
  SourceKind kind = SourceKind::Wave;
  int voices = 1;
  int sources = 1;
  bool wavetables = false;  // bank waves 3, 4, .. per source; else a Saw
  bool sourceFilterA = false;
  bool sourceFilterB = false;
  bool sumFilters = false;
  bool moveMorph = false;
};

void SetSourceKind(Engine& e, int k, SourceKind kind) {
  switch (kind) {
    case SourceKind::Wave:
      break;
    case SourceKind::Fm:
      // Every algorithm in turn, half with their own carrier envelopes, all with feedback and detune.
      Set(e, Source(k, "Type"), 2.0f);
      Set(e, Source(k, "FmAlgorithm"), float(k % 10));
      Set(e, Source(k, "FmCarrierEnv"), float(k % 2));
      Set(e, Source(k, "FmModulator"), 0.3f);
      Set(e, Source(k, "FmIndex"), 0.6f);
      Set(e, Source(k, "FmHarmonics"), 0.3f);
      Set(e, Source(k, "FmFeedback"), 0.4f);
      Set(e, Source(k, "FmDetune"), 0.3f);
      break;
    case SourceKind::PhaseDistortion:
      // Every shape in turn at its default amount and DCW envelope.
      Set(e, Source(k, "Type"), 3.0f);
      Set(e, Source(k, "PdShape"), float(k % 8));
      break;
    case SourceKind::PhaseDistortionHeavy:
      // The costliest settings as well: a second shape on some sources and a resonance envelope.
      Set(e, Source(k, "Type"), 3.0f);
      Set(e, Source(k, "PdShape"), float(k % 8));
      Set(e, Source(k, "PdShape2"), float(k % 3 == 0 ? (k + 3) % 9 : 0));
      Set(e, Source(k, "PdAmount"), 0.6f);
      Set(e, Source(k, "PdResEnv"), 0.3f);
      break;
  }
}

void RenderScenario(benchmark::State& state, const Scenario& s) {
  const bench::ScopedFlushDenormals hostFloatMode;
  auto engine = std::make_unique<Engine>();
  Engine& e = *engine;
  for (int k = 0; k < s.sources && !s.defaultPatch; ++k) {
    Set(e, Source(k, "On"), 1.0f);
    Set(e, Source(k, "Wave"), s.wavetables ? float(3 + k) : 0.0f);
    Set(e, Source(k, "Filter1On"), s.sourceFilterA ? 1.0f : 0.0f);
    Set(e, Source(k, "Filter1Type"), 0.0f);  // LP 24
    Set(e, Source(k, "Filter1Cutoff"), 2000.0f);
    Set(e, Source(k, "Filter1Res"), 0.3f);
    Set(e, Source(k, "Filter2On"), s.sourceFilterB ? 1.0f : 0.0f);
    Set(e, Source(k, "Filter2Type"), 3.0f);  // HP
    Set(e, Source(k, "Filter2Cutoff"), 150.0f);
    SetSourceKind(e, k, s.kind);
  }
  if (!s.defaultPatch) Set(e, "oscCount", float(s.sources - 1));
  if (s.sumFilters) {
    Set(e, "filter1On", 1.0f);
    Set(e, "filter1Type", 1.0f);
    Set(e, "filter1Cutoff", 6000.0f);
    Set(e, "filter2On", 1.0f);
    Set(e, "filter2Type", 5.0f);
    Set(e, "filter2Cutoff", 1000.0f);
    Set(e, "filter2Res", 0.7f);
  }
  e.Prepare(kRate);
  for (int v = 0; v < s.voices; ++v) e.KeyDown(48 + 3 * v, 0.8f);

  std::vector<float> left(kBlock), right(kBlock);
  for (int i = 0; i < 50; ++i) e.Render(left.data(), right.data(), kBlock, 0);  // past the attacks

  int block = 0;
  for (auto _ : state) {
    if (s.moveMorph) {
      // Each source's position sweeps back and forth, so frames and morphs change every tick.
      const float phase = float(block % 400) / 400.0f;
      for (int k = 0; k < s.sources; ++k) {
        const float p = phase + 0.1f * float(k);
        Set(e, Source(k, "Pos"), p - float(int(p)));
      }
    }
    e.Render(left.data(), right.data(), kBlock, 0);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    ++block;
  }
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

void BM_OneVoiceDefaultPatch(benchmark::State& state) {
  Scenario s;
  s.defaultPatch = true;
  RenderScenario(state, s);
}
BENCHMARK(BM_OneVoiceDefaultPatch);

// An idle instance: the default patch with no note played (what most instances of a project do
// most of the time).
void BM_IdleDefaultPatch(benchmark::State& state) {
  Scenario s;
  s.defaultPatch = true;
  s.voices = 0;
  RenderScenario(state, s);
}
BENCHMARK(BM_IdleDefaultPatch);

void BM_SixteenVoicesSawLowPass24(benchmark::State& state) {
  Scenario s;
  s.voices = 16;
  s.sourceFilterA = true;
  RenderScenario(state, s);
}
BENCHMARK(BM_SixteenVoicesSawLowPass24);

void BM_SixteenVoicesEightWavetablesAllFilters(benchmark::State& state) {
  Scenario s;
  s.voices = 16;
  s.sources = 8;
  s.wavetables = true;
  s.sourceFilterA = true;
  s.sourceFilterB = true;
  s.sumFilters = true;
  s.moveMorph = true;
  RenderScenario(state, s);
}
BENCHMARK(BM_SixteenVoicesEightWavetablesAllFilters);

// Sixteen voices of eight sources of one kind, source filters open (bypassed).
void SixteenVoicesOfEight(benchmark::State& state, SourceKind kind) {
  Scenario s;
  s.voices = 16;
  s.sources = 8;
  s.kind = kind;
  RenderScenario(state, s);
}

void BM_SixteenVoicesEightFm(benchmark::State& state) { SixteenVoicesOfEight(state, SourceKind::Fm); }
BENCHMARK(BM_SixteenVoicesEightFm);

void BM_SixteenVoicesEightPd(benchmark::State& state) {
  SixteenVoicesOfEight(state, SourceKind::PhaseDistortion);
}
BENCHMARK(BM_SixteenVoicesEightPd);

void BM_SixteenVoicesEightPdHeavy(benchmark::State& state) {
  SixteenVoicesOfEight(state, SourceKind::PhaseDistortionHeavy);
}
BENCHMARK(BM_SixteenVoicesEightPdHeavy);

}  // namespace
}  // namespace corvanthe
