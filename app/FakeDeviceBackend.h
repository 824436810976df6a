#pragma once
// Devices that exist only in memory, for tests (no machine that runs them has a sound card). A test
// describes the devices and ports in a FakeDeviceWorld, hands a FakeDeviceBackend over it to the
// host, and then plays the driver's part: it runs stream callbacks itself (RunCallback), or lets
// the fake driver's own thread call back while the stream runs, and it sends MIDI input (Inject).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/DeviceDrivers.h"

namespace corvanthe::app {

class FakeAudioDriver;
class FakeMidiInput;

struct FakeDeviceWorld {
  std::vector<std::string> DriverTypeNames = {"ALSA", "JACK", "PulseAudio"};
  // The devices of each driver type; a type without an entry cannot be created.
  std::map<uint32_t, std::vector<AudioDeviceInfo>> Devices;
  // Buffer size the driver grants instead of the one asked for; 0 grants the request.
  uint32_t GrantedFrames = 0;
  bool FailOpen = false;
  bool FailStart = false;
  bool HasControlPanel = false;
  int ControlPanelShown = 0;
  // While the stream runs, the driver's thread calls back with this many frames (0: only the test
  // calls back). Stalled: the thread stops calling back though the stream stays running.
  uint32_t ThreadFrames = 0;
  std::atomic<bool> Stalled{false};

  std::vector<std::string> MidiInputPorts;
  std::vector<std::string> MidiOutputPorts;
  std::set<std::string> BusyPorts;  // opening them fails
  bool FailMidiCreation = false;

  // What happened, in order: "open dev=1 rate=48000 frames=512", "start", "stop", "close",
  // "midi in open NAME", "midi in close", "midi out open NAME", "midi out close", "error TEXT".
  std::vector<std::string> Log;
  std::mutex SentLock;
  std::vector<std::vector<uint8_t>> MidiSent;  // guarded by SentLock
  AudioStreamRequest LastRequest;
  int AudioDriversCreated = 0;

  // The live objects, null when none exists.
  FakeAudioDriver* Driver = nullptr;
  FakeMidiInput* MidiInput = nullptr;

  // Runs one callback of the open stream; the output's non-interleaved channels. Empty when no
  // stream is open.
  std::vector<double> RunCallback(uint32_t frames);
  // The same into the caller's buffer of OutputChannels x frames; false when no stream is open.
  bool RunCallbackInto(double* outputs, uint32_t frames);
  // Delivers one message on the input port, as the MIDI driver's thread would. False when no port
  // is open or no callback is set.
  bool Inject(const std::vector<uint8_t>& bytes);
};

class FakeAudioDriver final : public AudioDriver {
 public:
  FakeAudioDriver(FakeDeviceWorld& world, uint32_t driverType, DeviceErrorFunction onError);
  ~FakeAudioDriver() override;

  uint32_t DeviceCount() override;
  bool GetDeviceInfo(uint32_t id, AudioDeviceInfo& info) override;
  bool OpenStream(const AudioStreamRequest& request, AudioStreamCallback callback, void* user,
                  uint32_t& grantedFrames) override;
  bool StartStream() override;
  void StopStream() override;
  void CloseStream() override;
  bool IsStreamOpen() const override { return mOpen; }
  bool IsStreamRunning() const override { return mRunning.load(); }
  bool HasControlPanel() const override { return mWorld.HasControlPanel; }
  void ShowControlPanel() override { ++mWorld.ControlPanelShown; }

  uint32_t DriverType() const { return mType; }
  std::vector<double> RunCallback(uint32_t frames);
  bool RunCallbackInto(double* outputs, uint32_t frames);
  // Output of every callback the driver's thread ran, channel after channel per callback; read it
  // once the stream has stopped. ThreadCallbacks counts them as they happen.
  std::vector<std::vector<double>> ThreadOutputs;
  std::atomic<int> ThreadCallbacks{0};

 private:
  FakeDeviceWorld& mWorld;
  uint32_t mType;
  DeviceErrorFunction mOnError;
  bool mOpen = false;
  std::atomic<bool> mRunning{false};
  AudioStreamCallback mCallback = nullptr;
  void* mUser = nullptr;
  uint32_t mChannels = 2;
  std::thread mThread;
};

class FakeMidiInput final : public MidiInputPort {
 public:
  FakeMidiInput(FakeDeviceWorld& world, DeviceErrorFunction onError);
  ~FakeMidiInput() override;
  std::vector<std::string> PortNames() override { return mWorld.MidiInputPorts; }
  bool Open(uint32_t port, const std::string& clientPortName) override;
  void Close() override;
  bool IsOpen() const override { return mOpen; }
  void SetCallback(MidiInputCallback callback, void* user) override;
  void CancelCallback() override;
  bool Inject(const std::vector<uint8_t>& bytes);

 private:
  FakeDeviceWorld& mWorld;
  DeviceErrorFunction mOnError;
  bool mOpen = false;
  MidiInputCallback mCallback = nullptr;
  void* mUser = nullptr;
};

class FakeMidiOutput final : public MidiOutputPort {
 public:
  FakeMidiOutput(FakeDeviceWorld& world, DeviceErrorFunction onError);
  std::vector<std::string> PortNames() override { return mWorld.MidiOutputPorts; }
  bool Open(uint32_t port, const std::string& clientPortName) override;
  void Close() override;
  bool IsOpen() const override { return mOpen.load(); }
  bool Send(const uint8_t* bytes, size_t size) override;

 private:
  FakeDeviceWorld& mWorld;
  DeviceErrorFunction mOnError;
  std::atomic<bool> mOpen{false};
};

class FakeDeviceBackend final : public DeviceBackend {
 public:
  explicit FakeDeviceBackend(std::shared_ptr<FakeDeviceWorld> world) : mWorld(std::move(world)) {}
  std::vector<std::string> DriverTypeNames() const override { return mWorld->DriverTypeNames; }
  std::unique_ptr<AudioDriver> CreateAudioDriver(uint32_t driverType, DeviceErrorFunction onError) override;
  std::unique_ptr<MidiInputPort> CreateMidiInput(DeviceErrorFunction onError) override;
  std::unique_ptr<MidiOutputPort> CreateMidiOutput(DeviceErrorFunction onError) override;

 private:
  std::shared_ptr<FakeDeviceWorld> mWorld;
};

}  // namespace corvanthe::app
