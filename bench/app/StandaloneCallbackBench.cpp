// The application's audio callback with the synthesizer playing eight notes, at buffer sizes that
// are whole blocks (512, 64) and that need the block kept ahead (100). "xRealTime" is seconds of
// audio rendered per second.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/FakeDeviceBackend.h"
#include "app/StandaloneHost.h"

namespace corvanthe::app {
namespace {

void BM_StandaloneCallback(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  // Private folders: the synthesizer creates its user folders, the host its settings file.
  char pattern[] = "/tmp/corvanthe-bench-XXXXXX";
  const char* folder = mkdtemp(pattern);
  if (!folder) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("XDG_DATA_HOME", folder, 1);
  auto world = std::make_shared<FakeDeviceWorld>();
  AudioDeviceInfo device;
  device.Name = "Bench";
  device.OutputChannels = 2;
  device.IsDefaultOutput = true;
  world->Devices[kDriverAlsa] = {device};
  world->MidiInputPorts = {"Keys"};
  StandaloneHostOptions options;
  options.SettingsPath = std::string(folder) + "/settings.ini";
  options.Backend = std::make_shared<FakeDeviceBackend>(world);
  {
    std::unique_ptr<StandaloneHost> host = CreateStandaloneHost(options);
    host->SetFadeOutWaitLimit(std::chrono::milliseconds(1));
    host->InitStandaloneHost();
    host->Settings().SampleRate = 48000;
    host->Settings().BufferSize = frames;
    host->SelectMidiPort(MidiDirection::Input, "Keys");
    host->ApplyAudioSettings();
    for (int note = 48; note < 72; note += 3) world->Inject({0x90, static_cast<uint8_t>(note), 100});
    std::vector<double> buffer(2 * static_cast<size_t>(frames));
    for (auto _ : state) {
      world->RunCallbackInto(buffer.data(), frames);
      benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames / 48000.0, benchmark::Counter::kIsRate);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StandaloneCallback)->Arg(64)->Arg(100)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvanthe::app
