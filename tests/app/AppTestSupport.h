#pragma once
// A small plug-in for the application's device tests, a fake device world with the usual
// devices, and private folders for settings files.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/FakeDeviceBackend.h"
#include "app/StandaloneHost.h"
#include "framework/IPlugInstance.h"

namespace corvanthe::app::test {

// Writes a ramp that continues across blocks (left frame i = i + 1, right = -(i + 1)) or a
// constant 1, and records what reaches it. Audio-thread fields are read by the test after the
// callbacks have run on its own thread, or after the stream has stopped.
class AppTestPlugin : public iplug::IPlugInstance {
 public:
  AppTestPlugin();

  bool Constant = false;
  // Sent to MIDI out during the next block, then cleared.
  std::vector<iplug::IMidiMsg> MidiToSend;

  std::vector<int> BlockSizes;
  std::vector<std::string> Events;  // "midi STATUS D1 D2", "sysex SIZE", "block N", in order
  std::vector<std::vector<uint8_t>> SysEx;
  std::vector<iplug::IMidiMsg> Midi;
  std::vector<double> TemposSeen;
  std::vector<bool> RunningSeen;
  std::atomic<int> Blocks{0};
  int Resets = 0;
  int Activations = 0;
  int ParamResets = 0;

  void ProcessBlock(iplug::sample** inputs, iplug::sample** outputs, int nFrames) override;
  void ProcessMidiMsg(const iplug::IMidiMsg& msg) override;
  void ProcessSysEx(const iplug::ISysEx& msg) override;
  void OnReset() override { ++Resets; }
  void OnActivate(bool active) override { Activations += active ? 1 : 0; }
  void OnParamChange(int, iplug::EParamSource source, int) override { ParamResets += source == iplug::kReset; }

 private:
  double mFrame = 0.0;
};

// A fresh folder below the test program's private data home.
std::string FreshFolder(const std::string& name);

// ALSA with "hw:Card A,0" (in 2, out 2, default both) and "hw:Card B,0" (out 8, rates 44100 and
// 48000), JACK with "system" (in 2, out 2, default both), PulseAudio with nothing; MIDI ports
// "Keys A" and "Keys B" in, "Synth Out" out.
std::shared_ptr<FakeDeviceWorld> MakeWorld();

struct HostUnderTest {
  std::shared_ptr<FakeDeviceWorld> World;
  AppTestPlugin* Plugin = nullptr;
  std::unique_ptr<StandaloneHost> Host;
  std::shared_ptr<std::vector<std::string>> Messages = std::make_shared<std::vector<std::string>>();  // "title: text"
};

// A host over the test plug-in and the world; settings.ini in a fresh folder, written first from
// the given text when it is not empty. Init is called; the stream is not opened.
HostUnderTest MakeHost(std::shared_ptr<FakeDeviceWorld> world, const std::string& settingsText = "",
                       bool noIo = false);

std::string ReadText(const std::string& path);

}  // namespace corvanthe::app::test
