// What the page costs the UI thread: the state answer (the UI description plus every value) and
// one UI timer tick in which everything has changed.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bridge/UiSchema.h"
#include "framework/FakeWebView.h"
#include "plugin/Corvanthe.h"

namespace {

std::unique_ptr<corvanthe::Corvanthe> MakeOpenEditor(iplug::FakeWebView*& view) {
  // The instance creates its user folders: keep them out of the real data home.
  const std::string home = (std::filesystem::temp_directory_path() / "corvanthe-bench").string();
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  auto plug = corvanthe::MakePlug(iplug::InstanceInfo{});
  plug->ResetProcessor(48000.0, 64);
  auto fake = std::make_unique<iplug::FakeWebView>();
  view = fake.get();
  plug->AttachWebView(std::move(fake));
  view->MakeReady();
  view->FinishLoading();
  view->TakeScripts();
  return plug;
}

void BuildUiSchemaText(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string schema = corvanthe::BuildUiSchema();
    bytes = schema.size();
    benchmark::DoNotOptimize(schema.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BuildUiSchemaText)->Unit(benchmark::kMillisecond);

void BuildStateSnapshotText(benchmark::State& state) {
  iplug::FakeWebView* view = nullptr;
  auto plug = MakeOpenEditor(view);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string snapshot = plug->BuildStateSnapshot();
    bytes = snapshot.size();
    benchmark::DoNotOptimize(snapshot.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BuildStateSnapshotText)->Unit(benchmark::kMillisecond);

// Every parameter, moved value, held note, name, target, macro text and playhead differs from the
// last tick, and the scope, spectrum and meter all have something to send.
void IdleTickEverythingChanged(benchmark::State& state) {
  iplug::FakeWebView* view = nullptr;
  auto plug = MakeOpenEditor(view);
  plug->ShowMoves = true;
  plug->ScopeMode = corvanthe::kScopeSpectrum;
  plug->ScopeInSpectrum = true;
  plug->MeterOn = true;
  std::vector<double> left(64), right(64);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ++round;
    for (int b = 0; b < 16; ++b) {  // 20 ms of audio into the rings and the meter
      for (int f = 0; f < 64; ++f) left[size_t(f)] = right[size_t(f)] = 0.5 * ((f + b + round) % 7 - 3) / 3.0;
      for (int f = 0; f < 64; ++f) {
        plug->ScopeRing.Push({float(left[size_t(f)]), float(right[size_t(f)])});
        plug->SpectrumRing.Push(float(left[size_t(f)]));
      }
      plug->MeterAccumulators.Add(0.5f, 4.0f, 0.5f, 4.0f, 64);
    }
    const double base = (round % 2) ? 0.25 : 0.75;
    for (int i = 0; i < corvanthe::kParamCount; ++i) {
      plug->GetParam(i)->SetNormalized(base + 0.0001 * (i % 100));
      plug->Engine.MovedValues[i].store(float(base) + 0.001f * float(i % 50));
    }
    plug->HeldNoteMask[0] = 0x5555555555555555ull << (round % 2);
    plug->HeldNoteMask[1] = 0x3333333333333333ull << (round % 2);
    plug->PresetName = "Preset " + std::to_string(round);
    plug->MacrosText = R"({"links":[],"names":[")" + std::to_string(round) + R"("]})";
    for (int s = 0; s < corvanthe::kSourceSlotCount; ++s) {
      plug->TableNames[size_t(s)] = "table " + std::to_string(round + s) + ".wav";
      plug->SampleNames[size_t(s)] = "sample " + std::to_string(round + s) + ".wav";
      plug->PlayheadPositions.Counts[s] = corvanthe::kPlayheadsPerSource;
      for (int k = 0; k < corvanthe::kPlayheadsPerSource; ++k)
        plug->PlayheadPositions.Positions[s][k] = float(round % 100) / 100.0f;
    }
    plug->IdleTickCount |= 1;  // the next tick is even: moves and spectrum go out too
    view->Scripts.clear();
    state.ResumeTiming();
    plug->OnIdle();
  }
  state.counters["scripts"] = double(view->Scripts.size());
}
BENCHMARK(IdleTickEverythingChanged)->Unit(benchmark::kMicrosecond);

// A tick of an idle page: nothing moved since the last one, the meter on, nothing to send.
void IdleTickNothingChanged(benchmark::State& state) {
  iplug::FakeWebView* view = nullptr;
  auto plug = MakeOpenEditor(view);
  plug->MeterOn = true;
  plug->OnIdle();
  view->Scripts.clear();
  for (auto _ : state) plug->OnIdle();
  state.counters["scripts"] = double(view->Scripts.size());
}
BENCHMARK(IdleTickNothingChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
