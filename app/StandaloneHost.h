#pragma once
// The application's device host: it owns the plug-in (through the application's format adapter),
// an audio driver and the MIDI input and output ports. It turns the saved DeviceSettings into an
// open audio stream and open MIDI ports, feeds the plug-in in blocks of kHostBlockSize frames from
// the driver's callback, and hands incoming MIDI to the adapter's queues.
//
// The program calls, on its UI thread:
//   CreateStandaloneHost(options)   the plug-in is constructed
//   host->InitStandaloneHost()                    settings file, driver, device lists, MIDI ports
//   host->ApplyAudioSettings()      opens and starts the stream (fading in); audio may now run
//   ... Preferences work through the operations below ...
//   destroying the host             fades out, stops, closes MIDI, deletes the plug-in
// In the no-I/O mode nothing is opened; StartSilentClock can still drive the plug-in.
//
// Threads: the driver's audio thread runs the callback; the MIDI driver's thread delivers input.
// They meet the UI thread only in the adapter's single-producer queues and in the fade-out
// handshake (two atomic flags). Nothing is locked, and the callback allocates nothing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/DeviceDrivers.h"
#include "app/DeviceSettings.h"
#include "framework/app/IPlugAPP.h"
#include "plugin/Corvanthe.h"

typedef struct _GtkWindow GtkWindow;

namespace corvanthe::app {

// Frames of every call into the plug-in, whatever the device's buffer size.
inline constexpr int kHostBlockSize = 64;

enum class MidiDirection { Input, Output };

struct StandaloneHostOptions {
  // No audio driver, stream or MIDI port is ever opened (also for the screenshot run).
  bool NoIo = false;
  // settings.ini; empty: GetSettingsFolder() + "/settings.ini".
  std::string SettingsPath;
  // The drivers; null: RtAudio and RtMidi.
  std::shared_ptr<DeviceBackend> Backend;
};

// Shows an error to the user: text, title. Called on the UI thread.
using HostMessageFunction = std::function<void(const std::string& text, const std::string& title)>;

class StandaloneHost {
 public:
  static constexpr int kHostBlockSize = app::kHostBlockSize;

  StandaloneHost(std::unique_ptr<iplug::IPlugInstance> plug, StandaloneHostOptions options);
  StandaloneHost(const StandaloneHost&) = delete;
  StandaloneHost& operator=(const StandaloneHost&) = delete;
  ~StandaloneHost();

  // Where errors meant for the user go. By default they are written to the standard error stream,
  // so a run without a window (tests, --no-io) never waits on a message box.
  void SetMessageFunction(HostMessageFunction function) { mShowMessage = std::move(function); }
  // Called on the MIDI driver's thread after each incoming message was queued for the plug-in, so
  // that a UI loop that rests may wake to show it. Set before InitStandaloneHost opens MIDI.
  void SetMidiInputObserver(std::function<void()> observer) { mMidiInputObserver = std::move(observer); }

  // Start-up after the command line: host name, settings file (read and written back), audio
  // driver and device lists, MIDI objects, ports and the saved MIDI ports, parameter reset and
  // activation. Always true.
  bool InitStandaloneHost();

  // The program's host: the synthesizer, the RtAudio and RtMidi drivers, settings.ini in the
  // user's data home.
  StandaloneHost();

  iplug::IPlugAPP& App() { return *mApp; }
  // The synthesizer; only for a host made for it (the default constructor, CreateStandaloneHost).
  Corvanthe& GetPlug();
  iplug::IPlugInstance& Plug() { return mApp->GetPlug(); }
  // The plug-in as its own class (Corvanthe in the program); null when it is another.
  template <typename T>
  T* PlugAs() {
    return dynamic_cast<T*>(&Plug());
  }
  // The no-I/O mode may be switched on after construction, before Init (the command line is read
  // after the host exists).
  void SetNoIO(bool noIO) { mNoIo = noIO; }
  // A run that only takes a screenshot opens no device either.
  void SetScreenshotPath(const std::string& path) { mScreenshotPath = path; }
  bool IsNoIO() const { return mNoIo || !mScreenshotPath.empty(); }

  // UI thread, only while no stream and no silent clock runs (tests of the no-I/O mode): one block
  // of kHostBlockSize frames into the two outputs, as the audio callback runs it.
  void ProcessHostBlock(iplug::sample* left, iplug::sample* right);

  // ---- Settings -------------------------------------------------------------------------------
  DeviceSettings& Settings() { return mSettings; }
  // Taken when the Preferences open; Cancel restores it.
  DeviceSettings& SettingsAtDialogOpen() { return mSettingsAtDialogOpen; }
  // A copy of the settings taken when the current stream started.
  const DeviceSettings& StreamSettings() const { return mStreamSettings; }
  const std::string& SettingsPath() const { return mSettingsPath; }
  // Writes the current settings to settings.ini.
  void SaveSettingsFile();
  // Runs the Preferences dialog over the parent window (may be null); true when it ended with OK,
  // in which case the settings are applied and written already.
  bool RunPreferences(GtkWindow* parent);

  // ---- Audio ----------------------------------------------------------------------------------
  std::vector<std::string> DriverTypeNames() const;
  // Closes any stream and replaces the driver object by one of the saved driver type (none in the
  // no-I/O mode, or when the driver cannot be created).
  void SelectAudioDriver();
  AudioDriver* Driver() { return mDriver.get(); }
  // Lists the devices with inputs and those with outputs, and the default devices.
  void ListAudioDevices();
  const std::vector<uint32_t>& InputDeviceIds() const { return mInputDeviceIds; }
  const std::vector<uint32_t>& OutputDeviceIds() const { return mOutputDeviceIds; }
  // The listed information of a device; false for an id not listed.
  bool DeviceInfo(uint32_t id, AudioDeviceInfo& info) const;
  // The device's name without everything up to and including its first colon.
  std::string AudioDeviceName(uint32_t id) const;
  // The first listed device whose AudioDeviceName is exactly the name.
  std::optional<uint32_t> FindAudioDeviceId(const std::string& name) const;

  // Resolves the saved devices (falling back to the defaults, which are then saved) and opens the
  // stream. True in the no-I/O mode; false with a message when no output device can be found.
  bool ApplyAudioSettings();
  bool OpenAudioStream(std::optional<uint32_t> inputId, uint32_t outputId, uint32_t sampleRate, uint32_t bufferFrames);
  // Fades out (waiting at most FadeOutWaitLimit for the callback to do it), stops and closes.
  void CloseAudioStream();
  bool IsStreamRunning() const;
  double SampleRate() const { return mSampleRate; }
  // The buffer size the driver granted for the current stream.
  uint32_t BufferFrames() const { return mBufferFrames; }
  std::chrono::milliseconds FadeOutWaitLimit() const;
  void SetFadeOutWaitLimit(std::chrono::milliseconds limit) { mFadeOutWaitLimit = limit; }

  // Drives the plug-in without a device, at the pace of real time, writing its output nowhere: lets
  // the no-I/O mode play notes for the page (meter, held keys). Stopped by CloseAudioStream.
  bool StartSilentClock(uint32_t sampleRate = 48000);

  // ---- What the user is told about devices ------------------------------------------------------
  // The display name of the saved driver type ("ALSA"), or "driver type N" for one out of range.
  std::string DriverTypeName() const;
  // The last problem the audio driver reported on the UI thread since it was selected (creating,
  // listing or opening), and the last one of the MIDI system since OpenMidi; empty when none.
  const std::string& AudioProblem() const { return mAudioProblem; }
  const std::string& MidiProblem() const { return mMidiProblem; }
  // What ApplyAudioSettings shows when no output device can be found: what was tried and what to
  // do (Preferences, or --no-io).
  std::string NoOutputDeviceMessage() const;

  // ---- MIDI -----------------------------------------------------------------------------------
  // Creates the MIDI input and output objects. True in the no-I/O mode; false when one failed.
  bool OpenMidi();
  bool HasMidi() const { return mMidiInput && mMidiOutput; }
  // "off" first, then the ports; empty without the MIDI objects.
  void ListMidiPorts();
  const std::vector<std::string>& MidiPortNames(MidiDirection direction) const {
    return direction == MidiDirection::Input ? mMidiInputPortNames : mMidiOutputPortNames;
  }
  // "off" 0, a port name its index + 1, no match -1.
  int FindMidiPortNumber(MidiDirection direction, const std::string& name) const;
  // Closes the direction's port and opens the named one. A name that matches no port becomes "off"
  // and is saved. False without the MIDI object, or when the port could not be opened (reported).
  bool SelectMidiPort(MidiDirection direction, const std::string& name);

  // ---- The callbacks, public for the drivers ----------------------------------------------------
  // Audio thread. Outputs are the stream's non-interleaved channels of `frames` each.
  void DriverAudioCallback(double* outputs, uint32_t frames);
  // MIDI driver thread.
  void OnMidiInput(const uint8_t* bytes, size_t size);
  // Any thread: a driver's or the MIDI system's error text, written to the standard error stream as
  // one line of ours ("corvanthe: audio: TEXT", "corvanthe: MIDI: TEXT").
  static void OnAudioError(const std::string& text);
  static void OnMidiError(const std::string& text);

 private:
  // The adapter's view of the output port.
  struct MidiOutputLink final : iplug::IAppMidiOutput {
    MidiOutputPort* Port = nullptr;
    bool SendBytes(const uint8_t* bytes, size_t size) override { return Port && Port->Send(bytes, size); }
  };

  void ShowMessage(const std::string& text, const std::string& title);
  // The drivers' error functions: the line on the error stream, and on the UI thread the text kept
  // for the messages above.
  void ReportAudioError(const std::string& text);
  void ReportMidiError(const std::string& text);
  void RenderFrames(double* outputs, uint32_t frames);
  void StopSilentClock();

  std::unique_ptr<iplug::IPlugAPP> mApp;
  std::shared_ptr<DeviceBackend> mBackend;
  std::unique_ptr<AudioDriver> mDriver;
  std::unique_ptr<MidiInputPort> mMidiInput;
  std::unique_ptr<MidiOutputPort> mMidiOutput;
  MidiOutputLink mMidiOutputLink;
  HostMessageFunction mShowMessage;

  DeviceSettings mSettings;
  DeviceSettings mSettingsAtDialogOpen;
  DeviceSettings mStreamSettings;
  std::string mSettingsPath;
  std::string mScreenshotPath;
  bool mNoIo = false;

  double mSampleRate = 44100.0;
  uint32_t mBufferFrames = 512;
  std::chrono::milliseconds mFadeOutWaitLimit{0};  // 0: from the buffer duration

  // Shared with the audio thread.
  std::atomic<uint32_t> mCallbackCounter{0};
  std::atomic<bool> mExiting{false};
  std::function<void()> mMidiInputObserver;
  std::atomic<bool> mAudioEnding{false};
  std::atomic<bool> mAudioDone{false};

  // Audio thread only, sized before a stream opens.
  uint32_t mOutputChannels = 2;
  std::vector<double*> mOutputPointers;
  std::vector<double*> mInputPointers;
  std::vector<double> mSilentInputs;
  // One block of output rendered ahead for buffer sizes that are not multiples of the block.
  std::vector<double> mFifo;
  uint32_t mFifoFill = 0;

  std::optional<uint32_t> mDefaultInputDevice;
  std::optional<uint32_t> mDefaultOutputDevice;
  std::vector<uint32_t> mInputDeviceIds;
  std::vector<uint32_t> mOutputDeviceIds;
  std::vector<AudioDeviceInfo> mDeviceInfos;  // by device id, from the last listing
  std::vector<bool> mDeviceListed;

  std::vector<std::string> mMidiInputPortNames;
  std::vector<std::string> mMidiOutputPortNames;

  std::thread::id mUiThread = std::this_thread::get_id();
  std::string mAudioProblem;
  std::string mMidiProblem;

  std::thread mSilentClock;
  std::atomic<bool> mSilentClockRunning{false};
};

// The text with its line breaks turned into spaces, for the error stream.
std::string OnOneLine(std::string text);

// Multiplies every channel's frame k by k / n (fade-in) or (n - 1 - k) / n (fade-out).
void ApplyFade(double* buffer, uint32_t channels, uint32_t frames, bool fadeOut);

// Creates the plug-in (API kind: application) inside a new host.
std::unique_ptr<StandaloneHost> CreateStandaloneHost(StandaloneHostOptions options);

}  // namespace corvanthe::app
