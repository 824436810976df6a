// Host blocks through the main object: parameters into the engine, MIDI messages played between
// partial renders, MIDI out and the display feeds. The "realtime_x" counter is seconds of 48 kHz
// audio rendered per second of one core.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/IHostCallbacks.h"
#include "plugin/Corvanthe.h"

namespace {

class SilentHost : public iplug::IHostCallbacks {
 public:
  void BeginInformHostOfParamChange(int) override {}
  void InformHostOfParamChange(int, double) override {}
  void EndInformHostOfParamChange(int) override {}
  bool SendMidiMsg(const iplug::IMidiMsg&) override { return true; }
};

void ProcessBlockWithMidi(benchmark::State& state) {
  // The instance creates its user folders: keep them out of the real data home.
  const std::string home = (std::filesystem::temp_directory_path() / "corvanthe-bench").string();
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  const int frames = static_cast<int>(state.range(0));
  auto plug = corvanthe::MakePlug(iplug::InstanceInfo{});
  SilentHost host;
  plug->SetHostCallbacks(&host);
  plug->ResetProcessor(48000.0, frames);
  plug->ScopeMode = corvanthe::kScopeSpectrum;
  std::vector<double> left(frames), right(frames);
  iplug::sample* outputs[2] = {left.data(), right.data()};
  int note = 40;
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) {
      plug->ProcessMidiMsg(iplug::IMidiMsg(frames - 1 - 9 * k, 0x90, static_cast<uint8_t>(note), 100));
      plug->ProcessMidiMsg(iplug::IMidiMsg(4 * k, 0x80, static_cast<uint8_t>(note ^ 8), 0));
      note = 40 + (note + 7) % 48;
    }
    plug->ProcessBlock(nullptr, outputs, frames);
    // The page's side empties the rings, so the feeds never run into a full ring.
    corvanthe::ScopeFrame frame;
    while (plug->ScopeRing.Pop(frame)) {
    }
    float sample;
    while (plug->SpectrumRing.Pop(sample)) {
    }
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(ProcessBlockWithMidi)->Arg(64)->Arg(512);

// The whole instance as a host runs it: the default patch, sixteen held notes, blocks of 256.
void BM_InstanceDefaultPatchSixteenNotes(benchmark::State& state) {
  const std::string home = (std::filesystem::temp_directory_path() / "corvanthe-bench").string();
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  constexpr int kFrames = 256;
  auto plug = corvanthe::MakePlug(iplug::InstanceInfo{});
  SilentHost host;
  plug->SetHostCallbacks(&host);
  plug->ResetProcessor(48000.0, kFrames);
  std::vector<double> left(kFrames), right(kFrames);
  iplug::sample* outputs[2] = {left.data(), right.data()};
  for (int k = 0; k < 16; ++k)
    plug->ProcessMidiMsg(iplug::IMidiMsg(k, 0x90, static_cast<uint8_t>(36 + 3 * k), 90));
  for (int i = 0; i < 50; ++i) plug->ProcessBlock(nullptr, outputs, kFrames);  // past the attacks
  for (auto _ : state) {
    plug->ProcessBlock(nullptr, outputs, kFrames);
    corvanthe::ScopeFrame frame;
    while (plug->ScopeRing.Pop(frame)) {
    }
    float sample;
    while (plug->SpectrumRing.Pop(sample)) {
    }
    benchmark::DoNotOptimize(left.data());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) * kFrames / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InstanceDefaultPatchSixteenNotes);

// An idle instance as a host runs it: the default patch, no note, blocks of 256, no page open.
void BM_InstanceIdleDefaultPatch(benchmark::State& state) {
  const std::string home = (std::filesystem::temp_directory_path() / "corvanthe-bench").string();
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  constexpr int kFrames = 256;
  auto plug = corvanthe::MakePlug(iplug::InstanceInfo{});
  SilentHost host;
  plug->SetHostCallbacks(&host);
  plug->ResetProcessor(48000.0, kFrames);
  std::vector<double> left(kFrames), right(kFrames);
  iplug::sample* outputs[2] = {left.data(), right.data()};
  for (auto _ : state) {
    plug->ProcessBlock(nullptr, outputs, kFrames);
    benchmark::DoNotOptimize(left.data());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) * kFrames / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InstanceIdleDefaultPatch);

}  // namespace
