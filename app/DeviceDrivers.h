#pragma once
// What the device host needs of an audio driver and of MIDI ports, in our own terms. The RtAudio and
// RtMidi back-end adapts those libraries to it in one place (RtDeviceBackend); the fake back-end
// stands in for them in tests, where no device exists.
//
// Errors never leave these calls as exceptions: an operation that fails answers false and hands
// its error text to the error function given at creation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvanthe::app {

// Called with an error text; may be called on the driver's own threads.
using DeviceErrorFunction = std::function<void(const std::string& text)>;

struct AudioDeviceInfo {
  std::string Name;  // the driver's full name
  uint32_t InputChannels = 0;
  uint32_t OutputChannels = 0;
  bool IsDefaultInput = false;
  bool IsDefaultOutput = false;
  std::vector<uint32_t> SampleRates;
};

// The stream callback, on the driver's audio thread: non-interleaved 64-bit float buffers (each
// channel's frames contiguous, channel after channel). Inputs are null for a stream without them.
using AudioStreamCallback = void (*)(double* outputs, const double* inputs, uint32_t frames, void* user);

struct AudioStreamRequest {
  std::optional<uint32_t> InputDevice;  // none: an output-only stream
  uint32_t InputChannels = 0;
  uint32_t OutputDevice = 0;
  uint32_t OutputChannels = 2;
  uint32_t SampleRate = 44100;
  uint32_t BufferFrames = 512;  // asked for; the driver may grant another size
};

class AudioDriver {
 public:
  virtual ~AudioDriver() = default;

  // Device ids are 0 .. DeviceCount() - 1, in the driver's order.
  virtual uint32_t DeviceCount() = 0;
  // False for an id the driver cannot describe now.
  virtual bool GetDeviceInfo(uint32_t id, AudioDeviceInfo& info) = 0;

  // Opens a stream that is not running yet; grantedFrames receives the buffer size the driver chose.
  virtual bool OpenStream(const AudioStreamRequest& request, AudioStreamCallback callback, void* user,
                          uint32_t& grantedFrames) = 0;
  virtual bool StartStream() = 0;
  // Waits until the callback has returned for the last time.
  virtual void StopStream() = 0;
  virtual void CloseStream() = 0;
  virtual bool IsStreamOpen() const = 0;
  virtual bool IsStreamRunning() const = 0;

  // A control panel of the driver's own, when it has one.
  virtual bool HasControlPanel() const { return false; }
  virtual void ShowControlPanel() {}
};

// Called on the MIDI driver's thread with one whole message.
using MidiInputCallback = void (*)(const uint8_t* bytes, size_t size, void* user);

class MidiInputPort {
 public:
  virtual ~MidiInputPort() = default;
  virtual std::vector<std::string> PortNames() = 0;
  // Port index into PortNames(); false (with the error reported) when it cannot be opened.
  virtual bool Open(uint32_t port, const std::string& clientPortName) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Lets system-exclusive and active-sensing messages through, drops timing messages.
  virtual void SetCallback(MidiInputCallback callback, void* user) = 0;
  // After it returns the callback is no longer running and will not be called again.
  virtual void CancelCallback() = 0;
};

class MidiOutputPort {
 public:
  virtual ~MidiOutputPort() = default;
  virtual std::vector<std::string> PortNames() = 0;
  virtual bool Open(uint32_t port, const std::string& clientPortName) = 0;
  // Safe while another thread sends: a send in progress finishes first.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Audio thread: one whole message; false when no port is open or the driver refused it.
  virtual bool Send(const uint8_t* bytes, size_t size) = 0;
};

// Creates the driver objects. Failures answer null and report their text.
class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  // The display names of the driver types, indexed by type.
  virtual std::vector<std::string> DriverTypeNames() const = 0;
  virtual std::unique_ptr<AudioDriver> CreateAudioDriver(uint32_t driverType, DeviceErrorFunction onError) = 0;
  virtual std::unique_ptr<MidiInputPort> CreateMidiInput(DeviceErrorFunction onError) = 0;
  virtual std::unique_ptr<MidiOutputPort> CreateMidiOutput(DeviceErrorFunction onError) = 0;
};

// RtAudio (ALSA, JACK, PulseAudio) and RtMidi (ALSA sequencer).
std::unique_ptr<DeviceBackend> MakeRtDeviceBackend();

}  // namespace corvanthe::app
