// Host blocks through the main object: parameters into the engine, MIDI messages played between
// partial renders, MIDI out and the display feeds. The "realtime_x" counter is seconds of 48 kHz
// audio rendered per second of one core.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/IHostCallbacks.h"
#include "engine/params/ParamTable.h"
#include "plugin/Corvanthe.h"

namespace {

class SilentHost : public iplug::IHostCallbacks {
 public:
  void BeginInformHostOfParamChange(int) override {}
  void InformHostOfParamChange(int, double) override {}
  void EndInformHostOfParamChange(int) override {}
  bool SendMidiMsg(const iplug::IMidiMsg&) override { return true; }
};

// One instance at 48 kHz as a host sets it up, with its host and output buffers of frames.
struct BenchInstance {
  explicit BenchInstance(int frames) : Left(frames), Right(frames) {
    // The instance creates its user folders: keep them out of the real data home.
    const std::string home = (std::filesystem::temp_directory_path() / "corvanthe-bench").string();
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    Plug = corvanthe::MakePlug(iplug::InstanceInfo{});
    Plug->SetHostCallbacks(&Host);
    Plug->ResetProcessor(48000.0, frames);
  }
  void Process() { Plug->ProcessBlock(nullptr, Outputs, static_cast<int>(Left.size())); }

  SilentHost Host;  // outlives the instance
  std::unique_ptr<corvanthe::Corvanthe> Plug;
  std::vector<double> Left, Right;
  iplug::sample* Outputs[2] = {Left.data(), Right.data()};
};

void ProcessBlockWithMidi(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  BenchInstance instance(frames);
  corvanthe::Corvanthe* plug = instance.Plug.get();
  plug->ScopeMode = corvanthe::kScopeSpectrum;
  int note = 40;
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) {
      plug->ProcessMidiMsg(iplug::IMidiMsg(frames - 1 - 9 * k, 0x90, static_cast<uint8_t>(note), 100));
      plug->ProcessMidiMsg(iplug::IMidiMsg(4 * k, 0x80, static_cast<uint8_t>(note ^ 8), 0));
      note = 40 + (note + 7) % 48;
    }
    instance.Process();
    // The page's side empties the rings, so the feeds never run into a full ring.
    corvanthe::ScopeFrame frame;
    while (plug->ScopeRing.Pop(frame)) {
    }
    float sample;
    while (plug->SpectrumRing.Pop(sample)) {
    }
    benchmark::DoNotOptimize(instance.Left.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(ProcessBlockWithMidi)->Arg(64)->Arg(512);

// The whole instance as a host runs it: the default patch, sixteen held notes, blocks of 256.
void BM_InstanceDefaultPatchSixteenNotes(benchmark::State& state) {
  constexpr int kFrames = 256;
  BenchInstance instance(kFrames);
  corvanthe::Corvanthe* plug = instance.Plug.get();
  for (int k = 0; k < 16; ++k)
    plug->ProcessMidiMsg(iplug::IMidiMsg(k, 0x90, static_cast<uint8_t>(36 + 3 * k), 90));
  for (int i = 0; i < 50; ++i) instance.Process();  // past the attacks
  for (auto _ : state) {
    instance.Process();
    corvanthe::ScopeFrame frame;
    while (plug->ScopeRing.Pop(frame)) {
    }
    float sample;
    while (plug->SpectrumRing.Pop(sample)) {
    }
    benchmark::DoNotOptimize(instance.Left.data());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) * kFrames / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InstanceDefaultPatchSixteenNotes);

// An idle instance as a host runs it: the default patch, no note, blocks of 256, no page open.
void BM_InstanceIdleDefaultPatch(benchmark::State& state) {
  constexpr int kFrames = 256;
  BenchInstance instance(kFrames);
  for (auto _ : state) {
    instance.Process();
    benchmark::DoNotOptimize(instance.Left.data());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) * kFrames / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InstanceIdleDefaultPatch);

void SetParam(corvanthe::Corvanthe& plug, const char* id, double value) {
  plug.GetParam(corvanthe::FindParam(id))->Set(value);
}

// The blocks a host plays through one figure of a benchmark: each iteration renders one block.
void CountRealTime(benchmark::State& state, int frames) {
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) * frames / 48000.0, benchmark::Counter::kIsRate);
}

// An idle instance with every lo-fi module on (vinyl following the signal), the ensemble, phaser,
// slicer, delay and reverb on: no note, blocks of 256, after the tails have died away.
void BM_InstanceIdleAllEffects(benchmark::State& state) {
  constexpr int kFrames = 256;
  BenchInstance instance(kFrames);
  for (const char* id : {"wowOn", "flutterOn", "crushOn", "tapeOn", "vinylOn", "fxOn", "phaserOn", "slicerOn", "delayOn",
                         "reverbOn"})
    SetParam(*instance.Plug, id, 1.0);
  SetParam(*instance.Plug, "vinylMode", 0.0);
  for (int i = 0; i < 48000 * 20 / kFrames; ++i) instance.Process();  // twenty seconds of silence
  for (auto _ : state) {
    instance.Process();
    benchmark::DoNotOptimize(instance.Left.data());
  }
  CountRealTime(state, kFrames);
}
BENCHMARK(BM_InstanceIdleAllEffects);

// Sixteen keys on a one-shot patch (a short decay to sustain 0), measured after it has fallen
// silent: held (0) and released (1). Blocks of 256.
void BM_InstanceDecayedOneShot(benchmark::State& state) {
  constexpr int kFrames = 256;
  BenchInstance instance(kFrames);
  corvanthe::Corvanthe* plug = instance.Plug.get();
  SetParam(*plug, "osc1AmpDecay", 0.3);
  SetParam(*plug, "osc1AmpSustain", 0.0);
  SetParam(*plug, "osc1AmpRelease", 0.3);
  for (int k = 0; k < 16; ++k)
    plug->ProcessMidiMsg(iplug::IMidiMsg(k, 0x90, static_cast<uint8_t>(36 + 3 * k), 100));
  instance.Process();
  if (state.range(0) == 1) {
    for (int k = 0; k < 16; ++k) plug->ProcessMidiMsg(iplug::IMidiMsg(k, 0x80, static_cast<uint8_t>(36 + 3 * k), 0));
  }
  for (int i = 0; i < 48000 * 5 / kFrames; ++i) instance.Process();  // five seconds: the hits have died away
  for (auto _ : state) {
    instance.Process();
    benchmark::DoNotOptimize(instance.Left.data());
  }
  CountRealTime(state, kFrames);
}
BENCHMARK(BM_InstanceDecayedOneShot)->ArgName("released")->Arg(0)->Arg(1);

// The same with a drum of two sine bodies and a noise through a high-pass and a low-pass (the
// factory "909 Snare"'s sources): held (0) or released (1), five seconds after the hits.
void BM_InstanceDecayedNoiseDrum(benchmark::State& state) {
  constexpr int kFrames = 256;
  BenchInstance instance(kFrames);
  corvanthe::Corvanthe* plug = instance.Plug.get();
  const std::pair<const char*, double> patch[] = {
      {"oscCount", 2},         {"osc1Pitch", -6},         {"osc1AmpAttack", 0.001}, {"osc1AmpDecay", 0.18},
      {"osc1AmpSustain", 0},   {"osc1AmpRelease", 0.18},  {"osc2Pitch", 5},         {"osc2Level", 0.55},
      {"osc2AmpAttack", 0.001}, {"osc2AmpDecay", 0.108},  {"osc2AmpSustain", 0},    {"osc2AmpRelease", 0.108},
      {"osc3Wave", 27},        {"osc3Level", 0.6},        {"osc3AmpAttack", 0.001}, {"osc3AmpDecay", 0.3},
      {"osc3AmpSustain", 0},   {"osc3AmpRelease", 0.3},   {"osc3Filter1Type", 3},   {"osc3Filter1Cutoff", 1200},
      {"osc3Filter1Res", 0.1}, {"osc3Filter2On", 1},      {"osc3Filter2Type", 1},   {"osc3Filter2Cutoff", 9000},
      {"sweep", 6},            {"sweepTime", 0.03},       {"volume", 7.7}};
  for (const auto& [id, value] : patch) SetParam(*plug, id, value);
  for (int k = 0; k < 16; ++k)
    plug->ProcessMidiMsg(iplug::IMidiMsg(k, 0x90, static_cast<uint8_t>(36 + 3 * k), 100));
  instance.Process();
  if (state.range(0) == 1) {
    for (int k = 0; k < 16; ++k) plug->ProcessMidiMsg(iplug::IMidiMsg(k, 0x80, static_cast<uint8_t>(36 + 3 * k), 0));
  }
  for (int i = 0; i < 48000 * 5 / kFrames; ++i) instance.Process();
  for (auto _ : state) {
    instance.Process();
    benchmark::DoNotOptimize(instance.Left.data());
  }
  CountRealTime(state, kFrames);
}
BENCHMARK(BM_InstanceDecayedNoiseDrum)->ArgName("released")->Arg(0)->Arg(1);

}  // namespace
