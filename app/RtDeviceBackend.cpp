// RtAudio 5.2 and RtMidi 5.0 behind our device interfaces. Everything that knows those libraries'
// API lives here: their exceptions become false answers with the error text reported, RtAudio's
// device indices are our device ids, and the callbacks are bridged to ours.
//
// Neither library writes to the terminal on its own: what they (and alsa-lib below them) would print
// is captured and reported through the error function, one line each.

#include <alsa/asoundlib.h>
#include <rtaudio/RtAudio.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/DeviceDrivers.h"

namespace corvanthe::app {

namespace {

// alsa-lib prints its diagnostics straight to the error stream unless a handler takes them. Ours
// keeps the calling thread's last one, without allocating, to explain the error that the library
// call then raises.
thread_local char tAlsaDetail[256];

void KeepAlsaMessage(const char* /*file*/, int /*line*/, const char* /*function*/, int err, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(tAlsaDetail, sizeof tAlsaDetail, format, args);
  va_end(args);
  // The error code's text follows, as alsa-lib's own printing has it.
  if (err != 0 && written > 0 && static_cast<size_t>(written) < sizeof tAlsaDetail)
    std::snprintf(tAlsaDetail + written, sizeof tAlsaDetail - static_cast<size_t>(written), ": %s", snd_strerror(err));
}

void TakeAlsaMessages() {
  static const bool installed = [] {
    snd_lib_error_set_handler(&KeepAlsaMessage);
    return true;
  }();
  (void)installed;
}

// Surrounds a call into RtAudio or RtMidi on the UI thread. Those libraries write warnings and
// errors to std::cerr: for the call's length the stream writes into a buffer instead. Afterwards
// each line it held, and the error the call raised, reach the error function once, with
// alsa-lib's last word on it.
class LibraryCall;
thread_local LibraryCall* tActiveCall = nullptr;

class LibraryCall {
 public:
  explicit LibraryCall(const DeviceErrorFunction& onError) : mOnError(onError), mOuter(tActiveCall) {
    TakeAlsaMessages();
    tAlsaDetail[0] = '\0';
    mSaved = std::cerr.rdbuf(mCaptured.rdbuf());
    tActiveCall = this;
  }
  ~LibraryCall() {
    tActiveCall = mOuter;
    std::cerr.rdbuf(mSaved);
    std::vector<std::string> lines;
    std::istringstream captured(mCaptured.str());
    for (std::string line; std::getline(captured, line);) Add(lines, line);
    for (const std::string& raised : mRaised) Add(lines, raised);
    const std::string detail = tAlsaDetail;
    for (const std::string& line : lines) {
      if (!mOnError) continue;
      mOnError(detail.empty() || line.find(detail) != std::string::npos ? line : line + " (" + detail + ")");
    }
  }
  LibraryCall(const LibraryCall&) = delete;
  LibraryCall& operator=(const LibraryCall&) = delete;

  // The text of an exception the call raised.
  void Raised(const std::string& text) { mRaised.push_back(text); }

 private:
  static void Add(std::vector<std::string>& lines, std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }

  const DeviceErrorFunction& mOnError;
  LibraryCall* mOuter = nullptr;
  std::ostringstream mCaptured;
  std::streambuf* mSaved = nullptr;
  std::vector<std::string> mRaised;
};

// RtAudio's error callback takes no user data: the driver whose stream is open receives its errors.
// A stream's warnings (underruns) come on the audio thread and are left unreported there.
std::atomic<const DeviceErrorFunction*> gStreamErrorSink{nullptr};

void ReportStreamError(RtAudioError::Type type, const std::string& text) {
  if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
  const DeviceErrorFunction* sink = gStreamErrorSink.load();
  if (sink && *sink) (*sink)(text);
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
  RtAudioDriver(RtAudio::Api api, DeviceErrorFunction onError) : mOnError(std::move(onError)) {
    LibraryCall call(mOnError);
    try {
      mAudio = std::make_unique<RtAudio>(api);
    } catch (const RtAudioError& error) {
      call.Raised(error.getMessage());
    }
  }

  ~RtAudioDriver() override {
    LibraryCall call(mOnError);
    if (gStreamErrorSink.load() == &mOnError) gStreamErrorSink.store(nullptr);
    mAudio.reset();
  }

  bool Usable() const { return mAudio != nullptr; }

  uint32_t DeviceCount() override {
    LibraryCall call(mOnError);
    try {
      return mAudio->getDeviceCount();
    } catch (const RtAudioError& error) {
      call.Raised(error.getMessage());
      return 0;
    }
  }

  bool GetDeviceInfo(uint32_t id, AudioDeviceInfo& info) override {
    LibraryCall call(mOnError);
    try {
      const RtAudio::DeviceInfo device = mAudio->getDeviceInfo(id);
      if (!device.probed) return false;
      info.Name = device.name;
      info.InputChannels = device.inputChannels;
      info.OutputChannels = device.outputChannels;
      info.IsDefaultInput = device.isDefaultInput;
      info.IsDefaultOutput = device.isDefaultOutput;
      info.SampleRates.assign(device.sampleRates.begin(), device.sampleRates.end());
      return true;
    } catch (const RtAudioError& error) {
      call.Raised(error.getMessage());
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
    LibraryCall call(mOnError);
    gStreamErrorSink.store(&mOnError);
    try {
      mAudio->openStream(&output, request.InputDevice && request.InputChannels > 0 ? &input : nullptr, RTAUDIO_FLOAT64,
                         request.SampleRate, &frames, &RtAudioDriver::StreamCallback, this, &options,
                         &ReportStreamError);
    } catch (const RtAudioError& error) {
      call.Raised(error.getMessage());
      return false;
    }
    grantedFrames = frames;
    return true;
  }

  bool StartStream() override { return Try([this] { mAudio->startStream(); }); }
  void StopStream() override {
    if (mAudio->isStreamRunning()) Try([this] { mAudio->stopStream(); });
  }
  void CloseStream() override {
    if (mAudio->isStreamOpen()) Try([this] { mAudio->closeStream(); });
  }
  bool IsStreamOpen() const override { return mAudio->isStreamOpen(); }
  bool IsStreamRunning() const override { return mAudio->isStreamRunning(); }

 private:
  static int StreamCallback(void* outputs, void* inputs, unsigned int frames, double /*streamTime*/,
                            RtAudioStreamStatus /*status*/, void* user) {
    auto* self = static_cast<RtAudioDriver*>(user);
    self->mCallback(static_cast<double*>(outputs), static_cast<const double*>(inputs), frames, self->mUser);
    return 0;
  }

  template <typename Fn>
  bool Try(Fn&& fn) {
    LibraryCall call(mOnError);
    try {
      fn();
      return true;
    } catch (const RtAudioError& error) {
      call.Raised(error.getMessage());
      return false;
    }
  }

  DeviceErrorFunction mOnError;
  std::unique_ptr<RtAudio> mAudio;
  AudioStreamCallback mCallback = nullptr;
  void* mUser = nullptr;
};

// RtMidi hands its errors and warnings to this callback once one is installed, instead of printing
// and throwing them: inside a library call they join its report, elsewhere (the MIDI and audio
// threads) they are reported at once.
void RouteMidiError(RtMidiError::Type type, const std::string& text, void* user) {
  if (type == RtMidiError::DEBUG_WARNING) return;
  if (tActiveCall) {
    tActiveCall->Raised(text);
    return;
  }
  const auto* onError = static_cast<const DeviceErrorFunction*>(user);
  if (*onError) (*onError)(text);
}

std::vector<std::string> ListPorts(RtMidi& midi, const DeviceErrorFunction& onError) {
  LibraryCall call(onError);
  std::vector<std::string> names;
  try {
    const unsigned int count = midi.getPortCount();
    for (unsigned int i = 0; i < count; ++i) names.push_back(midi.getPortName(i));
  } catch (const RtMidiError& error) {
    call.Raised(error.getMessage());
  }
  return names;
}

// Opens or closes a port; false when the library raised an error (reported).
template <typename Fn>
bool TryMidi(const DeviceErrorFunction& onError, Fn&& fn) {
  LibraryCall call(onError);
  try {
    fn();
    return true;
  } catch (const RtMidiError& error) {
    call.Raised(error.getMessage());
    return false;
  }
}

class RtMidiInputPort final : public MidiInputPort {
 public:
  // Throws RtMidiError when the MIDI system cannot be reached.
  explicit RtMidiInputPort(DeviceErrorFunction onError)
      : mOnError(std::move(onError)), mMidi(RtMidi::UNSPECIFIED, "RtMidi Input Client", 100) {
    mMidi.setErrorCallback(&RouteMidiError, &mOnError);
  }

  std::vector<std::string> PortNames() override { return ListPorts(mMidi, mOnError); }

  bool Open(uint32_t port, const std::string& clientPortName) override {
    return TryMidi(mOnError, [&] { mMidi.openPort(port, clientPortName); }) && mMidi.isPortOpen();
  }

  void Close() override {
    TryMidi(mOnError, [&] { mMidi.closePort(); });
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
  // Throws RtMidiError when the MIDI system cannot be reached.
  explicit RtMidiOutputPort(DeviceErrorFunction onError)
      : mOnError(std::move(onError)), mMidi(RtMidi::UNSPECIFIED, "RtMidi Output Client") {
    mMidi.setErrorCallback(&RouteMidiError, &mOnError);
  }

  std::vector<std::string> PortNames() override { return ListPorts(mMidi, mOnError); }

  bool Open(uint32_t port, const std::string& clientPortName) override {
    Close();
    const bool open = TryMidi(mOnError, [&] { mMidi.openPort(port, clientPortName); }) && mMidi.isPortOpen();
    mSendable.store(open);
    return open;
  }

  void Close() override {
    // The audio thread may be sending: let it finish before the port goes.
    mSendable.store(false);
    while (mSending.load() != 0) std::this_thread::yield();
    TryMidi(mOnError, [&] { mMidi.closePort(); });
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
    auto driver = std::make_unique<RtAudioDriver>(api, std::move(onError));
    if (!driver->Usable()) return nullptr;
    return driver;
  }

  std::unique_ptr<MidiInputPort> CreateMidiInput(DeviceErrorFunction onError) override {
    LibraryCall call(onError);
    try {
      return std::make_unique<RtMidiInputPort>(onError);
    } catch (const RtMidiError& error) {
      call.Raised(error.getMessage());
      return nullptr;
    }
  }

  std::unique_ptr<MidiOutputPort> CreateMidiOutput(DeviceErrorFunction onError) override {
    LibraryCall call(onError);
    try {
      return std::make_unique<RtMidiOutputPort>(onError);
    } catch (const RtMidiError& error) {
      call.Raised(error.getMessage());
      return nullptr;
    }
  }
};

}  // namespace

std::unique_ptr<DeviceBackend> MakeRtDeviceBackend() { return std::make_unique<RtDeviceBackend>(); }

}  // namespace corvanthe::app
