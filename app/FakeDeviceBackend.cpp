/*
 * Implements in-memory audio and MIDI devices over a shared FakeDeviceWorld. The backend creates
 * drivers and ports that read their device lists, failure switches and busy ports from the world,
 * and each one records its opens, starts, stops, closes and errors in the world's Log.
 * Constructing a FakeAudioDriver or FakeMidiInput registers it in the world's Driver or MidiInput
 * pointer. The world's RunCallback and Inject forward to whichever object was registered last.
 * Callbacks reach the host only while a stream or port is open and a callback is set.
 */
#include "app/FakeDeviceBackend.h"

#include <chrono>

namespace corvanthe::app {

std::vector<double> FakeDeviceWorld::RunCallback(uint32_t frames) {
  // A null Driver gives an empty vector, which is also what the driver itself returns for a closed
  // stream.
  return Driver ? Driver->RunCallback(frames) : std::vector<double>();
}

bool FakeDeviceWorld::RunCallbackInto(double* outputs, uint32_t frames) {
  // False without a registered driver; otherwise the driver's own answer.
  return Driver && Driver->RunCallbackInto(outputs, frames);
}

bool FakeDeviceWorld::Inject(const std::vector<uint8_t>& bytes) { return MidiInput && MidiInput->Inject(bytes); }

// ---- Audio -----------------------------------------------------------------------------------------

FakeAudioDriver::FakeAudioDriver(FakeDeviceWorld& world, uint32_t driverType, DeviceErrorFunction onError)
    : mWorld(world), mType(driverType), mOnError(std::move(onError)) {
  // A later driver replaces an earlier one here. The destructor clears the pointer only if it
  // still names this object, so destroying an older driver leaves the newer one reachable.
  mWorld.Driver = this;
}

FakeAudioDriver::~FakeAudioDriver() {
  // Closing first stops and joins the callback thread, so the thread never runs after this object
  // is gone.
  CloseStream();
  if (mWorld.Driver == this) mWorld.Driver = nullptr;
}

// Devices[mType] uses the map's operator[], so an unknown type would insert an empty list and
// report zero devices. The backend creates drivers only for types that have an entry.
uint32_t FakeAudioDriver::DeviceCount() { return static_cast<uint32_t>(mWorld.Devices[mType].size()); }

bool FakeAudioDriver::GetDeviceInfo(uint32_t id, AudioDeviceInfo& info) {
  const std::vector<AudioDeviceInfo>& devices = mWorld.Devices[mType];
  if (id >= devices.size()) return false;
  info = devices[id];
  return true;
}

bool FakeAudioDriver::OpenStream(const AudioStreamRequest& request, AudioStreamCallback callback, void* user,
                                 uint32_t& grantedFrames) {
  // Recorded before any check, so a test can inspect the request of a failed open too.
  mWorld.LastRequest = request;
  const std::vector<AudioDeviceInfo>& devices = mWorld.Devices[mType];
  // Fails when the test asks for it, when the output device index is past the list, or when the
  // device has fewer output channels than requested. For example, asking for 2 channels on a
  // device with OutputChannels 1 fails. The input side of the request is not checked.
  if (mWorld.FailOpen || request.OutputDevice >= devices.size() ||
      devices[request.OutputDevice].OutputChannels < request.OutputChannels) {
    mWorld.Log.push_back("error open");
    if (mOnError) mOnError("The fake device cannot be opened.");
    return false;
  }
  // GrantedFrames 0 grants the request: asking for 512 gives 256 when GrantedFrames is 256, and
  // 512 when it is 0.
  grantedFrames = mWorld.GrantedFrames ? mWorld.GrantedFrames : request.BufferFrames;
  mCallback = callback;
  mUser = user;
  // Kept to size the buffer that RunCallback allocates.
  mChannels = request.OutputChannels;
  mOpen = true;
  mWorld.Log.push_back("open dev=" + std::to_string(request.OutputDevice) +
                       " rate=" + std::to_string(request.SampleRate) + " frames=" + std::to_string(grantedFrames));
  return true;
}

bool FakeAudioDriver::StartStream() {
  // Starting needs a successful OpenStream first; FailStart makes it fail even then.
  if (!mOpen || mWorld.FailStart) {
    mWorld.Log.push_back("error start");
    if (mOnError) mOnError("The fake stream cannot be started.");
    return false;
  }
  mWorld.Log.push_back("start");
  mRunning.store(true);
  // With ThreadFrames 0 no thread starts, and only the test's RunCallback calls drive the stream.
  if (mWorld.ThreadFrames > 0) {
    const uint32_t frames = mWorld.ThreadFrames;
    // Loops about once a millisecond until StopStream clears mRunning. While Stalled is set it
    // only sleeps, so the stream reports running with no callbacks. Each output is appended to
    // ThreadOutputs and counted in ThreadCallbacks.
    mThread = std::thread([this, frames] {
      while (mRunning.load()) {
        if (!mWorld.Stalled.load()) {
          ThreadOutputs.push_back(RunCallback(frames));
          ThreadCallbacks.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  return true;
}

void FakeAudioDriver::StopStream() {
  // Returns early when the stream is not running, so a stop without a start logs nothing and joins
  // nothing.
  if (!mRunning.load()) return;
  mRunning.store(false);
  if (mThread.joinable()) mThread.join();
  mWorld.Log.push_back("stop");
}

void FakeAudioDriver::CloseStream() {
  // Only an open stream is closed, so a second CloseStream, such as the destructor's, logs
  // nothing.
  if (!mOpen) return;
  StopStream();
  mOpen = false;
  mWorld.Log.push_back("close");
}

std::vector<double> FakeAudioDriver::RunCallback(uint32_t frames) {
  if (!mOpen || !mCallback) return {};
  // A zeroed buffer of channels x frames, one channel after another: 2 channels at 64 frames give
  // 128 values, with the second channel starting at index 64.
  std::vector<double> outputs(static_cast<size_t>(mChannels) * frames, 0.0);
  RunCallbackInto(outputs.data(), frames);
  return outputs;
}

bool FakeAudioDriver::RunCallbackInto(double* outputs, uint32_t frames) {
  if (!mOpen || !mCallback) return false;
  // The host callback receives nullptr for the inputs; the fake has no input buffer.
  mCallback(outputs, nullptr, frames, mUser);
  return true;
}

// ---- MIDI ------------------------------------------------------------------------------------------

FakeMidiInput::FakeMidiInput(FakeDeviceWorld& world, DeviceErrorFunction onError)
    : mWorld(world), mOnError(std::move(onError)) {
  mWorld.MidiInput = this;
}

FakeMidiInput::~FakeMidiInput() {
  if (mWorld.MidiInput == this) mWorld.MidiInput = nullptr;
}

bool FakeMidiInput::Open(uint32_t port, const std::string& /*clientPortName*/) {
  // Opening again first closes any port already open.
  Close();
  // Fails for an index past the port list or for a port whose name is in BusyPorts; clientPortName
  // plays no part.
  if (port >= mWorld.MidiInputPorts.size() || mWorld.BusyPorts.count(mWorld.MidiInputPorts[port])) {
    mWorld.Log.push_back("error midi in open");
    if (mOnError) mOnError("The fake MIDI input port is busy.");
    return false;
  }
  mOpen = true;
  mWorld.Log.push_back("midi in open " + mWorld.MidiInputPorts[port]);
  return true;
}

void FakeMidiInput::Close() {
  if (!mOpen) return;
  mOpen = false;
  mWorld.Log.push_back("midi in close");
}

// May be set before or after Open; Inject needs both.
void FakeMidiInput::SetCallback(MidiInputCallback callback, void* user) {
  mCallback = callback;
  mUser = user;
}

void FakeMidiInput::CancelCallback() {
  // Clearing the callback also closes the port.
  mCallback = nullptr;
  Close();
}

bool FakeMidiInput::Inject(const std::vector<uint8_t>& bytes) {
  if (!mOpen || !mCallback) return false;
  mCallback(bytes.data(), bytes.size(), mUser);
  return true;
}

FakeMidiOutput::FakeMidiOutput(FakeDeviceWorld& world, DeviceErrorFunction onError)
    : mWorld(world), mOnError(std::move(onError)) {}

bool FakeMidiOutput::Open(uint32_t port, const std::string& /*clientPortName*/) {
  Close();
  // Same rules as the input port, over the output port list.
  if (port >= mWorld.MidiOutputPorts.size() || mWorld.BusyPorts.count(mWorld.MidiOutputPorts[port])) {
    mWorld.Log.push_back("error midi out open");
    if (mOnError) mOnError("The fake MIDI output port is busy.");
    return false;
  }
  mOpen.store(true);
  mWorld.Log.push_back("midi out open " + mWorld.MidiOutputPorts[port]);
  return true;
}

void FakeMidiOutput::Close() {
  if (!mOpen.load()) return;
  mOpen.store(false);
  mWorld.Log.push_back("midi out close");
}

bool FakeMidiOutput::Send(const uint8_t* bytes, size_t size) {
  // A null or empty message, or a send on a closed port, is dropped and gives false.
  if (!mOpen.load() || !bytes || size == 0) return false;
  // MidiSent is read by the test as well; the lock covers the append.
  const std::lock_guard<std::mutex> hold(mWorld.SentLock);
  mWorld.MidiSent.emplace_back(bytes, bytes + size);
  return true;
}

// ---- Backend ---------------------------------------------------------------------------------------

std::unique_ptr<AudioDriver> FakeDeviceBackend::CreateAudioDriver(uint32_t driverType, DeviceErrorFunction onError) {
  // Uses count rather than operator[], so refusing an unknown type leaves the map unchanged.
  if (!mWorld->Devices.count(driverType)) {
    if (onError) onError("The fake driver type is not available.");
    return nullptr;
  }
  // Counts only the drivers actually created.
  ++mWorld->AudioDriversCreated;
  return std::make_unique<FakeAudioDriver>(*mWorld, driverType, std::move(onError));
}

std::unique_ptr<MidiInputPort> FakeDeviceBackend::CreateMidiInput(DeviceErrorFunction onError) {
  // One switch fails both input and output creation.
  if (mWorld->FailMidiCreation) {
    if (onError) onError("The fake MIDI system is missing.");
    return nullptr;
  }
  return std::make_unique<FakeMidiInput>(*mWorld, std::move(onError));
}

std::unique_ptr<MidiOutputPort> FakeDeviceBackend::CreateMidiOutput(DeviceErrorFunction onError) {
  if (mWorld->FailMidiCreation) {
    if (onError) onError("The fake MIDI system is missing.");
    return nullptr;
  }
  return std::make_unique<FakeMidiOutput>(*mWorld, std::move(onError));
}

}  // namespace corvanthe::app
