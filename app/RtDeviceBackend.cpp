// RtAudio 5.2 and RtMidi 5.0 behind our device interfaces. Everything that knows those libraries'
// API lives here: their exceptions become false answers with the error text reported, RtAudio's
// device indices are our device ids, and the callbacks are bridged to ours.

#include <rtaudio/RtAudio.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "app/DeviceDrivers.h"

namespace corvanthe::app {

namespace {

// RtAudio's error callback takes no user data: errors that arise while a stream runs go straight
// to the standard error stream, which is all the host does with them too.
void PrintStreamError(RtAudioError::Type type, const std::string& text) {
  if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
  std::fprintf(stderr, "\nerrorCallback: %s\n\n", text.c_str());
}

RtAudio::Api ApiOfDriverType(uint32_t driverType) {
  switch (driverType) {
    case 0:
      return RtAudio::LINUX_ALSA;
    case 1:
      return RtAudio::UNIX_JACK;
    case 2:
      return RtAudio::LINUX_PULSE;
    default:
      return RtAudio::UNSPECIFIED;
  }
}

class RtAudioDriver final : public AudioDriver {
 public:
  RtAudioDriver(RtAudio::Api api, DeviceErrorFunction onError) : mAudio(api), mOnError(std::move(onError)) {}

  uint32_t DeviceCount() override {
    try {
      return mAudio.getDeviceCount();
    } catch (const RtAudioError& error) {
      Report(error);
      return 0;
    }
  }

  bool GetDeviceInfo(uint32_t id, AudioDeviceInfo& info) override {
    try {
      const RtAudio::DeviceInfo device = mAudio.getDeviceInfo(id);
      if (!device.probed) return false;
      info.Name = device.name;
      info.InputChannels = device.inputChannels;
      info.OutputChannels = device.outputChannels;
      info.IsDefaultInput = device.isDefaultInput;
      info.IsDefaultOutput = device.isDefaultOutput;
      info.SampleRates.assign(device.sampleRates.begin(), device.sampleRates.end());
      return true;
    } catch (const RtAudioError& error) {
      Report(error);
      return false;
    }
  }

  bool OpenStream(const AudioStreamRequest& request, AudioStreamCallback callback, void* user,
                  uint32_t& grantedFrames) override {
    mCallback = callback;
    mUser = user;
    RtAudio::StreamParameters output;
    output.deviceId = request.OutputDevice;
    output.nChannels = request.OutputChannels;
    output.firstChannel = 0;
    RtAudio::StreamParameters input;
    if (request.InputDevice) {
      input.deviceId = *request.InputDevice;
      input.nChannels = request.InputChannels;
      input.firstChannel = 0;
    }
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_NONINTERLEAVED;
    unsigned int frames = request.BufferFrames;
    try {
      mAudio.openStream(&output, request.InputDevice && request.InputChannels > 0 ? &input : nullptr, RTAUDIO_FLOAT64,
                        request.SampleRate, &frames, &RtAudioDriver::StreamCallback, this, &options,
                        &PrintStreamError);
    } catch (const RtAudioError& error) {
      Report(error);
      return false;
    }
    grantedFrames = frames;
    return true;
  }

  bool StartStream() override { return Try([this] { mAudio.startStream(); }); }
  void StopStream() override {
    if (mAudio.isStreamRunning()) Try([this] { mAudio.stopStream(); });
  }
  void CloseStream() override {
    if (mAudio.isStreamOpen()) Try([this] { mAudio.closeStream(); });
  }
  bool IsStreamOpen() const override { return mAudio.isStreamOpen(); }
  bool IsStreamRunning() const override { return mAudio.isStreamRunning(); }

 private:
  static int StreamCallback(void* outputs, void* inputs, unsigned int frames, double /*streamTime*/,
                            RtAudioStreamStatus /*status*/, void* user) {
    auto* self = static_cast<RtAudioDriver*>(user);
    self->mCallback(static_cast<double*>(outputs), static_cast<const double*>(inputs), frames, self->mUser);
    return 0;
  }

  template <typename Fn>
  bool Try(Fn&& fn) {
    try {
      fn();
      return true;
    } catch (const RtAudioError& error) {
      Report(error);
      return false;
    }
  }

  void Report(const RtAudioError& error) {
    if (mOnError) mOnError(error.getMessage());
  }

  RtAudio mAudio;
  DeviceErrorFunction mOnError;
  AudioStreamCallback mCallback = nullptr;
  void* mUser = nullptr;
};

// RtMidi hands its errors to this callback once one is installed, instead of throwing them.
void RouteMidiError(RtMidiError::Type type, const std::string& text, void* user) {
  if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
  const auto* onError = static_cast<const DeviceErrorFunction*>(user);
  if (*onError) (*onError)(text);
}

std::vector<std::string> ListPorts(RtMidi& midi, const DeviceErrorFunction& onError) {
  std::vector<std::string> names;
  try {
    const unsigned int count = midi.getPortCount();
    for (unsigned int i = 0; i < count; ++i) names.push_back(midi.getPortName(i));
  } catch (const RtMidiError& error) {
    if (onError) onError(error.getMessage());
  }
  return names;
}

class RtMidiInputPort final : public MidiInputPort {
 public:
  explicit RtMidiInputPort(DeviceErrorFunction onError)
      : mOnError(std::move(onError)), mMidi(RtMidi::UNSPECIFIED, "RtMidi Input Client", 100) {
    mMidi.setErrorCallback(&RouteMidiError, &mOnError);
  }

  std::vector<std::string> PortNames() override { return ListPorts(mMidi, mOnError); }

  bool Open(uint32_t port, const std::string& clientPortName) override {
    try {
      mMidi.openPort(port, clientPortName);
    } catch (const RtMidiError& error) {
      if (mOnError) mOnError(error.getMessage());
      return false;
    }
    return mMidi.isPortOpen();
  }

  void Close() override {
    try {
      mMidi.closePort();
    } catch (const RtMidiError& error) {
      if (mOnError) mOnError(error.getMessage());
    }
  }

  bool IsOpen() const override { return mMidi.isPortOpen(); }

  void SetCallback(MidiInputCallback callback, void* user) override {
    mUser.store(user);
    mCallback.store(callback);
    mMidi.setCallback(&RtMidiInputPort::Deliver, this);
    mMidi.ignoreTypes(false, true, false);
  }

  void CancelCallback() override {
    mCallback.store(nullptr);
    try {
      mMidi.cancelCallback();
    } catch (const RtMidiError&) {
    }
    // The library does not wait for a delivery in progress; closing the port joins its thread.
    Close();
  }

 private:
  static void Deliver(double /*timeStamp*/, std::vector<unsigned char>* message, void* user) {
    auto* self = static_cast<RtMidiInputPort*>(user);
    const MidiInputCallback callback = self->mCallback.load();
    if (callback && message) callback(message->data(), message->size(), self->mUser.load());
  }

  DeviceErrorFunction mOnError;
  RtMidiIn mMidi;
  std::atomic<MidiInputCallback> mCallback{nullptr};
  std::atomic<void*> mUser{nullptr};
};

class RtMidiOutputPort final : public MidiOutputPort {
 public:
  explicit RtMidiOutputPort(DeviceErrorFunction onError)
      : mOnError(std::move(onError)), mMidi(RtMidi::UNSPECIFIED, "RtMidi Output Client") {
    mMidi.setErrorCallback(&RouteMidiError, &mOnError);
  }

  std::vector<std::string> PortNames() override { return ListPorts(mMidi, mOnError); }

  bool Open(uint32_t port, const std::string& clientPortName) override {
    Close();
    try {
      mMidi.openPort(port, clientPortName);
    } catch (const RtMidiError& error) {
      if (mOnError) mOnError(error.getMessage());
      return false;
    }
    const bool open = mMidi.isPortOpen();
    mSendable.store(open);
    return open;
  }

  void Close() override {
    // The audio thread may be sending: let it finish before the port goes.
    mSendable.store(false);
    while (mSending.load() != 0) std::this_thread::yield();
    try {
      mMidi.closePort();
    } catch (const RtMidiError& error) {
      if (mOnError) mOnError(error.getMessage());
    }
  }

  bool IsOpen() const override { return mMidi.isPortOpen(); }

  bool Send(const uint8_t* bytes, size_t size) override {
    if (!bytes || size == 0) return false;
    mSending.fetch_add(1);
    bool sent = false;
    if (mSendable.load()) {
      try {
        mMidi.sendMessage(bytes, size);
        sent = true;
      } catch (const RtMidiError&) {
      }
    }
    mSending.fetch_sub(1);
    return sent;
  }

 private:
  DeviceErrorFunction mOnError;
  RtMidiOut mMidi;
  std::atomic<bool> mSendable{false};
  std::atomic<int> mSending{0};
};

class RtDeviceBackend final : public DeviceBackend {
 public:
  std::vector<std::string> DriverTypeNames() const override { return {"ALSA", "JACK", "PulseAudio"}; }

  std::unique_ptr<AudioDriver> CreateAudioDriver(uint32_t driverType, DeviceErrorFunction onError) override {
    const RtAudio::Api api = ApiOfDriverType(driverType);
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    if (api == RtAudio::UNSPECIFIED || std::find(compiled.begin(), compiled.end(), api) == compiled.end()) {
      // RtAudio would quietly pick another API.
      if (onError) onError("This audio library has no support for the chosen driver type.");
      return nullptr;
    }
    try {
      return std::make_unique<RtAudioDriver>(api, onError);
    } catch (const RtAudioError& error) {
      if (onError) onError(error.getMessage());
      return nullptr;
    }
  }

  std::unique_ptr<MidiInputPort> CreateMidiInput(DeviceErrorFunction onError) override {
    try {
      return std::make_unique<RtMidiInputPort>(onError);
    } catch (const RtMidiError& error) {
      if (onError) onError(error.getMessage());
      return nullptr;
    }
  }

  std::unique_ptr<MidiOutputPort> CreateMidiOutput(DeviceErrorFunction onError) override {
    try {
      return std::make_unique<RtMidiOutputPort>(onError);
    } catch (const RtMidiError& error) {
      if (onError) onError(error.getMessage());
      return nullptr;
    }
  }
};

}  // namespace

std::unique_ptr<DeviceBackend> MakeRtDeviceBackend() { return std::make_unique<RtDeviceBackend>(); }

}  // namespace corvanthe::app
