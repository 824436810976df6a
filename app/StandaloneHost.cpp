/*
 * Hosts the plug-in as a standalone program: it turns the saved device settings into an audio
 * driver, an open stream and MIDI ports, and runs the plug-in in fixed blocks of kHostBlockSize
 * frames. The driver's callback reaches DriverAudioCallback through StreamCallback, and
 * RenderFrames fits those blocks to whatever buffer size the driver uses. The first buffer of a
 * stream fades in. CloseAudioStream sets mAudioEnding and waits up to FadeOutWaitLimit for the
 * callback to fade out and set mAudioDone before it stops the stream. Incoming MIDI arrives on the
 * driver's thread through MidiCallback and is queued into the adapter. In the no-I/O mode nothing
 * is opened, and StartSilentClock's thread calls the same callback at real-time pace.
 */
#include "app/StandaloneHost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "plugin/Corvanthe.h"

namespace corvanthe::app {

namespace {

// The first entry of each MIDI port list, and the saved name for no port; FindMidiPortNumber maps
// it to 0.
constexpr char kOff[] = "off";
constexpr char kCheckAudioSettings[] = "Please check the audio settings";
// The least the fade-out wait allows a stream that still calls back, whatever its buffer.
constexpr std::chrono::milliseconds kMinFadeOutWait{500};
// How often CloseAudioStream checks whether the callback has finished its fade-out.
constexpr std::chrono::milliseconds kFadeOutPoll{10};

// One line, whatever the library's text holds.
void PrintLine(const char* subject, const std::string& text) {
  std::fprintf(stderr, "corvanthe: %s: %s\n", subject, OnOneLine(text).c_str());
}

// Turns the driver's plain function pointer into a call on the host; user is the this pointer
// passed to OpenStream. The inputs are ignored because the host renders into the outputs only.
void StreamCallback(double* outputs, const double* /*inputs*/, uint32_t frames, void* user) {
  static_cast<StandaloneHost*>(user)->DriverAudioCallback(outputs, frames);
}

// Turns MIDI delivery into a call on the host; user is the host given to SetCallback in OpenMidi.
void MidiCallback(const uint8_t* bytes, size_t size, void* user) {
  static_cast<StandaloneHost*>(user)->OnMidiInput(bytes, size);
}

}  // namespace

std::string OnOneLine(std::string text) {
  // Trailing breaks go; inner ones become spaces.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Leading breaks are trimmed as well, so "\r\nA\nB\n" becomes "A B".
  size_t start = 0;
  while (start < text.size() && (text[start] == '\n' || text[start] == '\r')) ++start;
  text.erase(0, start);
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// The buffer holds one plane of frames doubles per channel, back to back (non-interleaved). A null
// buffer or zero frames does nothing.
void ApplyFade(double* buffer, uint32_t channels, uint32_t frames, bool fadeOut) {
  if (!buffer || frames == 0) return;
  const double n = frames;
  for (uint32_t c = 0; c < channels; ++c) {
    double* channel = buffer + static_cast<size_t>(c) * frames;
    // With frames 4, fade-in gains are 0, 0.25, 0.5, 0.75 and fade-out gains are 0.75, 0.5, 0.25,
    // 0, so both fades touch exact silence at their quiet end.
    for (uint32_t k = 0; k < frames; ++k) channel[k] *= (fadeOut ? n - 1.0 - k : static_cast<double>(k)) / n;
  }
}

void StandaloneHost::OnAudioError(const std::string& text) { PrintLine("audio", text); }

void StandaloneHost::OnMidiError(const std::string& text) { PrintLine("MIDI", text); }

void StandaloneHost::ReportAudioError(const std::string& text) {
  OnAudioError(text);
  // Every report reaches the error stream, but only reports made on the thread that constructed
  // the host are kept for AudioProblem, so the string is never written from the audio or driver
  // threads.
  if (std::this_thread::get_id() == mUiThread) mAudioProblem = text;
}

void StandaloneHost::ReportMidiError(const std::string& text) {
  OnMidiError(text);
  if (std::this_thread::get_id() == mUiThread) mMidiProblem = text;
}

std::string StandaloneHost::DriverTypeName() const {
  const std::vector<std::string> names = DriverTypeNames();
  // Falls back to a numbered name: type 7 with three names gives "driver type 7".
  if (mSettings.DriverType < names.size()) return names[mSettings.DriverType];
  return "driver type " + std::to_string(mSettings.DriverType);
}

std::string StandaloneHost::NoOutputDeviceMessage() const {
  std::string tried = "Tried the " + DriverTypeName() + " driver: ";
  // The cause is chosen from the state left by SelectAudioDriver and ListAudioDevices: no driver,
  // a driver with no output devices, or a saved name that matched nothing with no default to fall
  // back on.
  if (!mDriver) {
    tried += "it could not be started";
  } else if (mOutputDeviceIds.empty()) {
    tried += "it lists no output device";
  } else {
    tried += "the saved device \"" + mSettings.AudioOutputDevice + "\" is not among its devices, and none is the default";
  }
  if (!mAudioProblem.empty()) tried += " (" + mAudioProblem + ")";
  return std::string(kCheckAudioSettings) + ": no audio output device was found.\n" + tried +
         ".\nChoose a driver type and an output device in File > Preferences (Ctrl+comma), or start Corvanthe with "
         "--no-io to play without audio and MIDI devices.";
}

StandaloneHost::StandaloneHost(std::unique_ptr<iplug::IPlugInstance> plug, StandaloneHostOptions options)
    : mApp(std::make_unique<iplug::IPlugAPP>(std::move(plug))),
      mBackend(std::move(options.Backend)),
      mSettingsPath(std::move(options.SettingsPath)),
      mNoIo(options.NoIo) {
  // An empty path with no settings folder stays empty.
  if (mSettingsPath.empty()) {
    const std::string folder = GetSettingsFolder();
    if (!folder.empty()) mSettingsPath = folder + "/settings.ini";
  }
  // Sized once: the callback only aims these pointers.
  mOutputChannels = static_cast<uint32_t>(std::max(1, Plug().MaxNOutputChannels()));
  const auto inputs = static_cast<size_t>(std::max(0, Plug().MaxNInputChannels()));
  mOutputPointers.assign(mOutputChannels, nullptr);
  // The input planes are shared zeros. With 2 inputs and 64-frame blocks, mSilentInputs holds 128
  // doubles and mInputPointers aims at offsets 0 and 64.
  mSilentInputs.assign(std::max<size_t>(inputs, 1) * kHostBlockSize, 0.0);
  mInputPointers.assign(std::max<size_t>(inputs, 1), nullptr);
  for (size_t c = 0; c < mInputPointers.size(); ++c) mInputPointers[c] = mSilentInputs.data() + c * kHostBlockSize;
  // One block per output channel, used by RenderFrames when a buffer ends partway through a block.
  mFifo.assign(static_cast<size_t>(mOutputChannels) * kHostBlockSize, 0.0);
  // The default message sink; SetMessageFunction replaces it.
  mShowMessage = [](const std::string& text, const std::string& title) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), OnOneLine(text).c_str());
  };
}

namespace {

// Builds the synthesizer, marked as running under the application API.
std::unique_ptr<iplug::IPlugInstance> MakeSynthesizer() {
  iplug::InstanceInfo info;
  info.API = iplug::kAPIAPP;
  return MakePlug(info);
}

}  // namespace

StandaloneHost::StandaloneHost() : StandaloneHost(MakeSynthesizer(), StandaloneHostOptions()) {}

Corvanthe& StandaloneHost::GetPlug() { return dynamic_cast<Corvanthe&>(Plug()); }

StandaloneHost::~StandaloneHost() {
  // Order matters. The stream fades out and closes first, so no callback runs into a deleted
  // plug-in. mExiting makes late MIDI input return early. The adapter drops its output link before
  // the port goes, and the adapter with the plug-in is deleted last.
  mExiting.store(true);
  CloseAudioStream();
  // Stops MIDI delivery before the port objects are destroyed.
  if (mMidiInput) mMidiInput->CancelCallback();
  mApp->SetMidiOutput(nullptr);
  if (mMidiOutput) mMidiOutput->Close();
  mMidiOutput.reset();
  mMidiInput.reset();
  mDriver.reset();
  mApp.reset();
}

bool StandaloneHost::InitStandaloneHost() {
  mApp->SetHost("standalone", Plug().GetPluginVersion());
  // A backend given in the options is kept; none is created in the no-I/O mode.
  if (!mBackend && !IsNoIO()) mBackend = MakeRtDeviceBackend();
  std::string notice;
  LoadSettingsFile(mSettingsPath, mSettings, &notice);
  if (!notice.empty()) ShowMessage(notice, "Settings");
  // The driver must exist before devices are listed. The MIDI objects and their port lists must
  // exist before the saved ports are selected, because SelectMidiPort looks the names up in those
  // lists.
  SelectAudioDriver();
  ListAudioDevices();
  OpenMidi();
  ListMidiPorts();
  SelectMidiPort(MidiDirection::Input, mSettings.MidiInputPort);
  SelectMidiPort(MidiDirection::Output, mSettings.MidiOutputPort);
  Plug().OnParamReset(iplug::kReset);
  Plug().OnActivate(true);
  // No stream will prepare the processor: blocks run without a device still find it ready.
  if (IsNoIO()) mApp->GetPlug().ResetProcessor(mSampleRate, kHostBlockSize);
  return true;
}

void StandaloneHost::ShowMessage(const std::string& text, const std::string& title) {
  if (mShowMessage) mShowMessage(text, title);
}

void StandaloneHost::SaveSettingsFile() { app::SaveSettingsFile(mSettingsPath, mSettings); }

// ---- Audio driver and devices ---------------------------------------------------------------------

std::vector<std::string> StandaloneHost::DriverTypeNames() const {
  if (mBackend) return mBackend->DriverTypeNames();
  // Without a backend, a fixed list still gives DriverTypeName names to show.
  return {"ALSA", "JACK", "PulseAudio"};
}

void StandaloneHost::SelectAudioDriver() {
  CloseAudioStream();
  mDriver.reset();
  // Device ids of one driver mean nothing to another.
  mDefaultInputDevice.reset();
  mDefaultOutputDevice.reset();
  mInputDeviceIds.clear();
  mOutputDeviceIds.clear();
  mDeviceInfos.clear();
  mDeviceListed.clear();
  mAudioProblem.clear();
  // No driver is created in the no-I/O mode, without a backend, or for a saved type at or beyond
  // kDriverTypeCount. mDriver then stays null, and later steps treat that as having no devices.
  if (IsNoIO() || !mBackend || mSettings.DriverType >= kDriverTypeCount) return;
  // Driver errors go through ReportAudioError, so a problem met while creating the driver on the
  // UI thread shows up in AudioProblem.
  mDriver = mBackend->CreateAudioDriver(mSettings.DriverType, [this](const std::string& text) { ReportAudioError(text); });
}

void StandaloneHost::ListAudioDevices() {
  mInputDeviceIds.clear();
  mOutputDeviceIds.clear();
  mDeviceInfos.clear();
  mDeviceListed.clear();
  // Ids run from 0 to DeviceCount. An id whose info cannot be read keeps a slot in mDeviceInfos
  // but is marked unlisted, so DeviceInfo, AudioDeviceName and FindAudioDeviceId skip it. When
  // several devices claim to be the default, the last one wins.
  if (!mDriver) return;
  const uint32_t count = mDriver->DeviceCount();
  mDeviceInfos.resize(count);
  mDeviceListed.assign(count, false);
  for (uint32_t id = 0; id < count; ++id) {
    AudioDeviceInfo& info = mDeviceInfos[id];
    if (!mDriver->GetDeviceInfo(id, info)) continue;
    mDeviceListed[id] = true;
    if (info.InputChannels > 0) mInputDeviceIds.push_back(id);
    if (info.OutputChannels > 0) mOutputDeviceIds.push_back(id);
    if (info.IsDefaultInput) mDefaultInputDevice = id;
    if (info.IsDefaultOutput) mDefaultOutputDevice = id;
  }
}

bool StandaloneHost::DeviceInfo(uint32_t id, AudioDeviceInfo& info) const {
  if (id >= mDeviceInfos.size() || !mDeviceListed[id]) return false;
  info = mDeviceInfos[id];
  return true;
}

std::string StandaloneHost::AudioDeviceName(uint32_t id) const {
  if (id >= mDeviceInfos.size() || !mDeviceListed[id]) return {};
  const std::string& name = mDeviceInfos[id].Name;
  const size_t colon = name.find(':');
  // "hw:USB Audio" gives "USB Audio", and a name without a colon is returned whole. Saved device
  // names are written in this shortened form.
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::optional<uint32_t> StandaloneHost::FindAudioDeviceId(const std::string& name) const {
  if (!mDriver) return std::nullopt;
  // Devices that shorten to the same name resolve to the lowest id.
  for (uint32_t id = 0; id < mDeviceInfos.size(); ++id)
    if (mDeviceListed[id] && AudioDeviceName(id) == name) return id;
  return std::nullopt;
}

bool StandaloneHost::ApplyAudioSettings() {
  if (IsNoIO()) return true;
  // One JACK client serves both directions: the input goes by the output's name.
  const std::string& inputName =
      mSettings.DriverType == kDriverJack ? mSettings.AudioOutputDevice : mSettings.AudioInputDevice;
  std::optional<uint32_t> inputId = FindAudioDeviceId(inputName);
  std::optional<uint32_t> outputId = FindAudioDeviceId(mSettings.AudioOutputDevice);
  bool save = false;
  // A saved name that matches nothing falls back to the driver's default. The default's name is
  // written back only when the driver lists devices for that direction, and the file is saved once
  // for both directions.
  if (!inputId && mDefaultInputDevice) {
    inputId = mDefaultInputDevice;
    if (!mInputDeviceIds.empty()) mSettings.AudioInputDevice = AudioDeviceName(*inputId);
    save = true;
  }
  if (!outputId && mDefaultOutputDevice) {
    outputId = mDefaultOutputDevice;
    if (!mOutputDeviceIds.empty()) mSettings.AudioOutputDevice = AudioDeviceName(*outputId);
    save = true;
  }
  if (save) SaveSettingsFile();
  // The synthesizer takes no audio input: a system without any input device still plays.
  if (!outputId) {
    ShowMessage(NoOutputDeviceMessage(), "Error");
    return false;
  }
  return OpenAudioStream(inputId, *outputId, mSettings.SampleRate, mSettings.BufferSize);
}

bool StandaloneHost::OpenAudioStream(std::optional<uint32_t> inputId, uint32_t outputId, uint32_t sampleRate,
                                     uint32_t bufferFrames) {
  CloseAudioStream();
  // With no driver or a zero sample rate nothing opens; the earlier stream has been closed either
  // way.
  if (!mDriver || sampleRate == 0) return false;
  mBufferFrames = bufferFrames;
  mFifoFill = 0;
  // The old stream's leftover frames are dropped. A counter of 0 makes the first callback fade in.
  mCallbackCounter.store(0);
  mSampleRate = sampleRate;
  // Both flags are reset so that the new stream's callback renders instead of writing silence.
  mAudioEnding.store(false);
  mAudioDone.store(false);
  // The processor is ready before the stream exists: the first callback may come at once.
  mApp->GetPlug().ResetProcessor(sampleRate, kHostBlockSize);

  AudioStreamRequest request;
  // The synthesizer has no audio inputs, so no input device is ever opened.
  if (Plug().MaxNInputChannels() > 0) {
    request.InputDevice = inputId;
    request.InputChannels = static_cast<uint32_t>(Plug().MaxNInputChannels());
  }
  request.OutputDevice = outputId;
  request.OutputChannels = mOutputChannels;
  request.SampleRate = sampleRate;
  request.BufferFrames = bufferFrames;
  // The driver may change the buffer size. granted starts as the request, and BufferFrames reports
  // what came back.
  uint32_t granted = bufferFrames;
  if (!mDriver->OpenStream(request, &StreamCallback, this, granted)) return false;
  mBufferFrames = granted;
  // A stream that opened but failed to start stays open. mStreamSettings is updated only on full
  // success.
  if (!mDriver->StartStream()) return false;
  mStreamSettings = mSettings;
  return true;
}

std::chrono::milliseconds StandaloneHost::FadeOutWaitLimit() const {
  if (mFadeOutWaitLimit.count() > 0) return mFadeOutWaitLimit;
  // Four buffers' worth for drivers that queue several, and never less than the minimum.
  const double bufferMs = mSampleRate > 0.0 ? 1000.0 * mBufferFrames / mSampleRate : 0.0;
  // For example, 512 frames at 48000 Hz is about 10.7 ms, so four buffers are 42 ms and the 500 ms
  // minimum applies. 8192 frames at 44100 Hz gives about 743 ms.
  return std::max(kMinFadeOutWait, std::chrono::milliseconds(static_cast<int64_t>(4.0 * bufferMs)));
}

void StandaloneHost::CloseAudioStream() {
  // The silent clock is stopped first because it calls the same callback.
  StopSilentClock();
  if (!mDriver || !mDriver->IsStreamOpen()) return;
  if (mDriver->IsStreamRunning()) {
    // The callback sees this flag, renders one faded-out buffer and sets mAudioDone. From then on
    // it writes silence, so stopping the stream cuts off nothing audible.
    mAudioEnding.store(true);
    // A stream that stays marked running but no longer calls back must not hang the program.
    const auto deadline = std::chrono::steady_clock::now() + FadeOutWaitLimit();
    while (!mAudioDone.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kFadeOutPoll);
    mDriver->StopStream();
  }
  mDriver->CloseStream();
}

bool StandaloneHost::IsStreamRunning() const { return mDriver && mDriver->IsStreamRunning(); }

// ---- The audio callback ----------------------------------------------------------------------------

void StandaloneHost::DriverAudioCallback(double* outputs, uint32_t frames) {
  // Null outputs or zero frames leave the fade state unchanged, so a pending fade-out waits for a
  // real buffer.
  if (!outputs || frames == 0) return;
  if (mAudioDone.load(std::memory_order_acquire)) {
    // After the fade-out, every buffer is silence and the plug-in no longer runs.
    std::memset(outputs, 0, sizeof(double) * frames * mOutputChannels);
  } else {
    const bool ending = mAudioEnding.load(std::memory_order_acquire);
    // The first buffer after OpenAudioStream or StartSilentClock fades in, because both set the
    // counter to 0. A closing buffer fades out, and fading out wins when both hold.
    const bool fade = ending || mCallbackCounter.load(std::memory_order_relaxed) == 0;
    RenderFrames(outputs, frames);
    if (fade) ApplyFade(outputs, mOutputChannels, frames, ending);
    // Set only after the faded buffer is complete, so CloseAudioStream stops waiting once that
    // buffer has been written.
    if (ending) mAudioDone.store(true, std::memory_order_release);
  }
  // Marks that a buffer has run. Only the reset to 0 in OpenAudioStream or StartSilentClock brings
  // the fade-in back.
  mCallbackCounter.store(1, std::memory_order_relaxed);
}

// Example with 100 frames and 64-frame blocks: one block goes straight in (done 64), then a block
// is rendered into mFifo, 36 frames are copied and 28 kept. In the next 100-frame call, those 28
// come first (from index 36), one full block takes done to 92, and 8 frames come from a new block,
// leaving 56.
void StandaloneHost::RenderFrames(double* outputs, uint32_t frames) {
  const size_t stride = frames;
  uint32_t done = 0;
  // First what is left of the block rendered ahead in an earlier call.
  if (mFifoFill > 0) {
    const uint32_t take = std::min(mFifoFill, frames);
    // The unread frames are the last mFifoFill of the block.
    const uint32_t from = kHostBlockSize - mFifoFill;
    for (uint32_t c = 0; c < mOutputChannels; ++c)
      std::memcpy(outputs + c * stride, mFifo.data() + c * kHostBlockSize + from, sizeof(double) * take);
    mFifoFill -= take;
    done = take;
  }
  // Whole blocks straight into the driver's buffers.
  while (frames - done >= static_cast<uint32_t>(kHostBlockSize)) {
    for (uint32_t c = 0; c < mOutputChannels; ++c) mOutputPointers[c] = outputs + c * stride + done;
    mApp->ProcessAppBlock(mInputPointers.data(), mOutputPointers.data(), kHostBlockSize);
    done += kHostBlockSize;
  }
  // A part block: render a whole one ahead and keep the rest for the next call.
  if (done < frames) {
    for (uint32_t c = 0; c < mOutputChannels; ++c) mOutputPointers[c] = mFifo.data() + c * kHostBlockSize;
    mApp->ProcessAppBlock(mInputPointers.data(), mOutputPointers.data(), kHostBlockSize);
    const uint32_t take = frames - done;
    for (uint32_t c = 0; c < mOutputChannels; ++c)
      std::memcpy(outputs + c * stride + done, mFifo.data() + c * kHostBlockSize, sizeof(double) * take);
    mFifoFill = kHostBlockSize - take;
  }
}

void StandaloneHost::ProcessHostBlock(iplug::sample* left, iplug::sample* right) {
  iplug::sample* outputs[] = {left, right};
  // Runs only for a two-channel plug-in with both buffers present. Each buffer must hold
  // kHostBlockSize samples.
  if (!left || !right || mOutputChannels != 2) return;
  mApp->ProcessAppBlock(mInputPointers.data(), outputs, kHostBlockSize);
}

// ---- Silent clock ----------------------------------------------------------------------------------

bool StandaloneHost::StartSilentClock(uint32_t sampleRate) {
  // Only in the no-I/O mode. It prepares the plug-in and the callback state the way
  // OpenAudioStream does, so the first block fades in.
  if (!IsNoIO() || sampleRate == 0) return false;
  StopSilentClock();
  mSampleRate = sampleRate;
  mBufferFrames = kHostBlockSize;
  mFifoFill = 0;
  mCallbackCounter.store(0);
  mAudioEnding.store(false);
  mAudioDone.store(false);
  mApp->GetPlug().ResetProcessor(sampleRate, kHostBlockSize);
  mSilentClockRunning.store(true);
  // The thread renders into its own buffer, which nothing reads. Sleeping until an absolute time
  // keeps the average pace at one block per block duration (64 frames at 48000 Hz is about 1.33
  // ms), even when a block runs late.
  mSilentClock = std::thread([this, sampleRate] {
    std::vector<double> buffer(static_cast<size_t>(mOutputChannels) * kHostBlockSize);
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(kHostBlockSize) / sampleRate));
    auto next = std::chrono::steady_clock::now();
    while (mSilentClockRunning.load()) {
      DriverAudioCallback(buffer.data(), kHostBlockSize);
      next += period;
      std::this_thread::sleep_until(next);
    }
  });
  return true;
}

void StandaloneHost::StopSilentClock() {
  // Returns at once when there is no clock thread; otherwise the thread ends after its current
  // block.
  if (!mSilentClock.joinable()) return;
  mSilentClockRunning.store(false);
  mSilentClock.join();
}

// ---- MIDI ------------------------------------------------------------------------------------------

bool StandaloneHost::OpenMidi() {
  mMidiProblem.clear();
  // The no-I/O mode and a missing backend count as success with no MIDI objects. HasMidi is then
  // false and the port lists stay empty.
  if (IsNoIO() || !mBackend) return true;
  const DeviceErrorFunction report = [this](const std::string& text) { ReportMidiError(text); };
  mMidiInput = mBackend->CreateMidiInput(report);
  // If the input object fails, no output object is created. If the output fails, the input is
  // kept. HasMidi is false either way.
  if (!mMidiInput) return false;
  mMidiInput->SetCallback(&MidiCallback, this);
  mMidiOutput = mBackend->CreateMidiOutput(report);
  if (!mMidiOutput) return false;
  // The link lets the adapter send through the port without owning it; the destructor unhooks it
  // before the port is destroyed.
  mMidiOutputLink.Port = mMidiOutput.get();
  mApp->SetMidiOutput(&mMidiOutputLink);
  return true;
}

void StandaloneHost::ListMidiPorts() {
  mMidiInputPortNames.clear();
  mMidiOutputPortNames.clear();
  if (!HasMidi()) return;
  mMidiInputPortNames.push_back(kOff);
  for (std::string& name : mMidiInput->PortNames()) mMidiInputPortNames.push_back(std::move(name));
  mMidiOutputPortNames.push_back(kOff);
  for (std::string& name : mMidiOutput->PortNames()) mMidiOutputPortNames.push_back(std::move(name));
}

int StandaloneHost::FindMidiPortNumber(MidiDirection direction, const std::string& name) const {
  if (name == kOff) return 0;
  const std::vector<std::string>& names = MidiPortNames(direction);
  // Entry 0 is "off" itself.
  for (size_t i = 1; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

bool StandaloneHost::SelectMidiPort(MidiDirection direction, const std::string& name) {
  const bool input = direction == MidiDirection::Input;
  if (input ? !mMidiInput : !mMidiOutput) return false;
  int port = FindMidiPortNumber(direction, name);
  // A saved port that is no longer present is reset to off and saved, then handled as off.
  if (port < 0) {
    (input ? mSettings.MidiInputPort : mSettings.MidiOutputPort) = kOff;
    SaveSettingsFile();
    port = 0;
  }
  // The old port closes even when the new one then fails to open, so a failure leaves the
  // direction with no port.
  if (input) mMidiInput->Close();
  else mMidiOutput->Close();
  if (port == 0) return true;
  // List entry 1 is the driver's port 0, because "off" takes entry 0.
  const auto index = static_cast<uint32_t>(port - 1);
  const bool opened =
      input ? mMidiInput->Open(index, "RtMidi Input") : mMidiOutput->Open(index, "RtMidi Output");
  if (!opened) {
    // Another program may hold the port: play on without it, and keep the choice for next time.
    ShowMessage(std::string("The MIDI ") + (input ? "input" : "output") + " port \"" + name +
                    "\" could not be opened.",
                "Error");
  }
  return opened;
}

void StandaloneHost::OnMidiInput(const uint8_t* bytes, size_t size) {
  // Input that arrives once destruction has begun is dropped.
  if (!bytes || size == 0 || mExiting.load(std::memory_order_acquire)) return;
  // A system-exclusive message goes to its own queue whatever its length; the framework's record
  // holds up to kMaxSysExBytes, and longer ones are dropped.
  if (bytes[0] == 0xF0 || size >= 4) {
    if (size > static_cast<size_t>(iplug::kMaxSysExBytes)) return;
    mApp->QueueSysExInput(iplug::ISysEx(0, bytes, static_cast<int>(size)));
  } else {
    mApp->QueueMidiInput(iplug::IMidiMsg(0, bytes[0], size > 1 ? bytes[1] : 0, size > 2 ? bytes[2] : 0));
  }
  // The observer runs only for messages that were queued.
  if (mMidiInputObserver) mMidiInputObserver();
}

// ---- Creation ----------------------------------------------------------------------------------------

std::unique_ptr<StandaloneHost> CreateStandaloneHost(StandaloneHostOptions options) {
  // Like the default constructor, but with the caller's options.
  return std::make_unique<StandaloneHost>(MakeSynthesizer(), std::move(options));
}

}  // namespace corvanthe::app
