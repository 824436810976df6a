/*
 * Turns the host's device lists and current settings into the Preferences dialog's choice lists,
 * and writes each user choice back into those settings. The constructor fills the lists and takes
 * the snapshot of the settings that Cancel uses. Audio choices go through PopulateAudioControls or
 * PopulateAudioDevices, which rebuild the devices, channel pairs and sample rates from what the
 * host reports. MIDI choices reach the host's ports at once. Apply, Ok and Cancel then hand the
 * edited settings to the host, and Cancel restores the snapshot when anything differs from it.
 */
#include "app/PreferencesController.h"

#include <algorithm>

namespace corvanthe::app {

namespace {

// Guards every index that comes from the dialog and every computed selection. Comparing as int
// keeps -1 (no selection) out of range instead of turning it into a large unsigned value.
bool InRange(const ChoiceList& list, int index) { return index >= 0 && index < static_cast<int>(list.Items.size()); }

// The entry at position (value - 1), or none when the list is shorter.
int SelectionOf(const ChoiceList& list, uint32_t oneBased) {
  // Settings count channels from 1 and lists count from 0: a saved channel 3 selects entry 2, and
  // a saved 0 gives -1, no selection.
  const int index = static_cast<int>(oneBased) - 1;
  return InRange(list, index) ? index : -1;
}

// Port names are matched without regard to ASCII letter case, so a saved name still finds its port
// when only the case of its letters differs.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Entry 0 is "all" and entry n is channel n, so the stored value is the entry index itself: 0
// selects "all", 5 selects "5", and anything above 16 selects nothing.
ChoiceList ChannelChoices(uint32_t selected) {
  ChoiceList list;
  list.Items.push_back("all");
  for (int channel = 1; channel <= 16; ++channel) list.Items.push_back(std::to_string(channel));
  list.Selected = selected <= 16 ? static_cast<int>(selected) : -1;
  return list;
}

}  // namespace

PreferencesController::PreferencesController(StandaloneHost& host) : mHost(host) {
  DriverType.Items = mHost.DriverTypeNames();
  const uint32_t type = mHost.Settings().DriverType;
  // A saved type beyond the host's list of driver names leaves the list without a selection.
  DriverType.Selected = type < DriverType.Items.size() ? static_cast<int>(type) : -1;
  PopulateAudioControls();
  PopulateMidiControls();
  // Copies the current settings into the dialog-open snapshot that Cancel compares against and
  // restores.
  CopyDeviceSettings(mHost.SettingsAtDialogOpen(), mHost.Settings());
}

// Rebuilds the device, channel and rate lists, then the buffer sizes. A stored size that is not
// one of kBufferSizeChoices leaves the list without a selection.
void PreferencesController::PopulateAudioControls() {
  PopulateAudioDevices();
  BufferSize.Items.clear();
  BufferSize.Selected = -1;
  for (uint32_t frames : kBufferSizeChoices) {
    // The index is taken before the push, so it is the position the matching size is about to get.
    if (frames == mHost.Settings().BufferSize) BufferSize.Selected = static_cast<int>(BufferSize.Items.size());
    BufferSize.Items.push_back(std::to_string(frames));
  }
}

// Lists the host's input and output devices, selects the saved names, and derives channels and
// sample rates from the selected devices' info. It runs again whenever a device choice changes.
void PreferencesController::PopulateAudioDevices() {
  DeviceSettings& settings = mHost.Settings();
  // One JACK client serves both directions: the input follows the output.
  const bool jack = settings.DriverType == kDriverJack;
  InputDevice.Enabled = !jack;
  // The Config button needs a driver that exists and offers a control panel.
  ConfigEnabled = mHost.Driver() && mHost.Driver()->HasControlPanel();

  // Returns the index of the saved device name, or 0 when the name is not listed, so a missing
  // device falls back to the first entry.
  auto fill = [this](ChoiceList& list, const std::vector<uint32_t>& ids, const std::string& savedName) {
    list.Items.clear();
    int index = 0;
    for (uint32_t id : ids) {
      // The last entry of that name wins, as in the lists the user sees.
      if (mHost.AudioDeviceName(id) == savedName) index = static_cast<int>(list.Items.size());
      list.Items.push_back(mHost.AudioDeviceName(id));
    }
    return index;
  };
  const std::vector<uint32_t>& inputs = mHost.InputDeviceIds();
  const std::vector<uint32_t>& outputs = mHost.OutputDeviceIds();
  const int inputIndex = fill(InputDevice, inputs, settings.AudioInputDevice);
  const int outputIndex = fill(OutputDevice, outputs, settings.AudioOutputDevice);
  // The fallback 0 only means something when there is a device; an empty output list shows no
  // selection.
  OutputDevice.Selected = outputs.empty() ? -1 : outputIndex;
  // Under JACK the input list shows the entry at the output's position. That entry lies in range
  // only when the input list is at least that long.
  const int shownInput = jack ? outputIndex : inputIndex;
  InputDevice.Selected = InRange(InputDevice, shownInput) ? shownInput : -1;

  AudioDeviceInfo inputInfo;
  AudioDeviceInfo outputInfo;
  // Info comes from the device at the found index, which is the first one when the saved name was
  // not listed. An empty list or a failed lookup counts as zero channels and no rates.
  const bool haveInput = !inputs.empty() && mHost.DeviceInfo(inputs[static_cast<size_t>(inputIndex)], inputInfo);
  const bool haveOutput = !outputs.empty() && mHost.DeviceInfo(outputs[static_cast<size_t>(outputIndex)], outputInfo);
  PopulateChannels(Input1, Input2, haveInput ? inputInfo.InputChannels : 0, settings.Input1, settings.Input2);
  PopulateChannels(Output1, Output2, haveOutput ? outputInfo.OutputChannels : 0, settings.Output1, settings.Output2);
  // A null pointer tells PopulateSampleRates that this side has no device.
  PopulateSampleRates(haveInput ? &inputInfo : nullptr, haveOutput ? &outputInfo : nullptr);
  DescribeAudioDevices();
}

void PreferencesController::DescribeAudioDevices() {
  // Notices are rebuilt from scratch each time, so a problem that has gone away leaves no text
  // behind.
  AudioNotice.clear();
  InputDevice.EmptyText = "No input device found";
  OutputDevice.EmptyText = "No output device found";
  // With --no-io this notice replaces any driver message, and the function ends here.
  if (mHost.IsNoIO()) {
    InputDevice.EmptyText = OutputDevice.EmptyText = "No devices (--no-io)";
    AudioNotice = "Corvanthe was started without audio and MIDI devices (--no-io). Start it without --no-io to "
                  "choose them here.";
    return;
  }
  const std::string driver = mHost.DriverTypeName();
  // The library's own words last: they are for whoever looks further.
  const std::string reason = mHost.AudioProblem().empty() ? "" : " The driver said: " + mHost.AudioProblem();
  // A driver that could not start takes priority over an empty device list. With a driver and at
  // least one output device, AudioNotice stays empty.
  if (!mHost.Driver()) {
    AudioNotice = "The " + driver + " driver could not be started. Choose another driver type." + reason;
  } else if (mHost.OutputDeviceIds().empty()) {
    AudioNotice = "No audio output device was found with the " + driver +
                  " driver. Connect a sound card or choose another driver type, then press Apply." + reason;
  }
}

void PreferencesController::PopulateChannels(ChoiceList& left, ChoiceList& right, uint32_t channels, uint32_t first,
                                             uint32_t second) {
  // Example: 4 channels give left entries 1..3 and right entries 1..4, so a left choice of 3 still
  // has 4 as its partner. With 1 channel the left list is empty and the right one holds only "1";
  // with 0 channels both lists are empty.
  left.Items.clear();
  right.Items.clear();
  // A stereo pair starts on any channel but the last.
  for (uint32_t channel = 1; channel < channels; ++channel) {
    left.Items.push_back(std::to_string(channel));
    right.Items.push_back(std::to_string(channel));
  }
  if (channels > 0) right.Items.push_back(std::to_string(channels));
  // A saved channel beyond the new device's count leaves that list without a selection; it is not
  // clamped.
  left.Selected = SelectionOf(left, first);
  right.Selected = SelectionOf(right, second);
}

void PreferencesController::PopulateSampleRates(const AudioDeviceInfo* input, const AudioDeviceInfo* output) {
  SampleRate.Items.clear();
  mSampleRates.clear();
  // Rates both devices offer. The synthesizer takes no input, so without an input device the
  // output device's rates alone decide.
  const AudioDeviceInfo* leading = input ? input : output;
  // Each rate of the input device (or of the output device when there is no input) is kept only
  // when the other device offers it too.
  if (leading) {
    for (uint32_t rate : leading->SampleRates) {
      if (input && output && std::find(output->SampleRates.begin(), output->SampleRates.end(), rate) ==
                                  output->SampleRates.end())
        continue;
      // With an input device but no output device, no rate is offered at all.
      if (input && !output) continue;
      mSampleRates.push_back(rate);
      SampleRate.Items.push_back(std::to_string(rate));
    }
  }
  // The stored rate is selected only when it passed the filter; otherwise the list shows no
  // selection.
  SampleRate.Selected = -1;
  for (size_t i = 0; i < mSampleRates.size(); ++i)
    if (mSampleRates[i] == mHost.Settings().SampleRate) SampleRate.Selected = static_cast<int>(i);
}

// Fills a port list from the host and selects the first entry whose name matches the saved one.
void PreferencesController::PopulatePorts(ChoiceList& list, MidiDirection direction, std::string& savedName) {
  list.Items = mHost.MidiPortNames(direction);
  list.Selected = -1;
  for (size_t i = 0; i < list.Items.size() && list.Selected < 0; ++i)
    if (SameIgnoringCase(list.Items[i], savedName)) list.Selected = static_cast<int>(i);
  // A saved port that is no longer listed is replaced by "off" in the settings, the settings file
  // is written at once, and entry 0 is selected.
  if (list.Selected < 0) {
    savedName = "off";
    mHost.SaveSettingsFile();
    list.Selected = 0;
  }
}

// Resets every MIDI list first, so a MIDI system that could not be opened leaves empty lists
// showing their EmptyText. Returns whether ports could be listed.
bool PreferencesController::PopulateMidiControls() {
  MidiInputPort = {};
  MidiOutputPort = {};
  MidiInputChannel = {};
  MidiOutputChannel = {};
  MidiNotice.clear();
  if (!mHost.HasMidi()) {
    const std::string empty = mHost.IsNoIO() ? "No ports (--no-io)" : "No port found";
    MidiInputPort.EmptyText = MidiOutputPort.EmptyText = empty;
    if (!mHost.IsNoIO()) {
      const std::string reason = mHost.MidiProblem().empty() ? "" : " The MIDI library said: " + mHost.MidiProblem();
      MidiNotice = "MIDI is off: the MIDI system could not be opened. Check that the ALSA sequencer (the snd-seq "
                   "module) is there, then start Corvanthe again." + reason;
    }
    return false;
  }
  DeviceSettings& settings = mHost.Settings();
  PopulatePorts(MidiInputPort, MidiDirection::Input, settings.MidiInputPort);
  PopulatePorts(MidiOutputPort, MidiDirection::Output, settings.MidiOutputPort);
  MidiInputChannel = ChannelChoices(settings.MidiInputChannel);
  MidiOutputChannel = ChannelChoices(settings.MidiOutputChannel);
  // "off" alone: the lists would look broken without a word. Ports are listed once per run.
  if (MidiInputPort.Items.size() <= 1 && MidiOutputPort.Items.size() <= 1)
    MidiNotice = "No MIDI ports were found. Connect a MIDI device, then start Corvanthe again.";
  return true;
}

// ---- Choices -----------------------------------------------------------------------------------------

void PreferencesController::ChooseDriverType(int index) {
  // The selection is taken even when the type is unchanged, but only a new type reaches the host.
  if (!InRange(DriverType, index)) return;
  DriverType.Selected = index;
  DeviceSettings& settings = mHost.Settings();
  if (static_cast<uint32_t>(index) == settings.DriverType) return;
  settings.DriverType = static_cast<uint32_t>(index);
  // The host must take up the new driver and list its devices before the first input and output
  // can become the new choices.
  mHost.SelectAudioDriver();
  mHost.ListAudioDevices();
  if (!mHost.InputDeviceIds().empty()) settings.AudioInputDevice = mHost.AudioDeviceName(mHost.InputDeviceIds()[0]);
  if (!mHost.OutputDeviceIds().empty())
    settings.AudioOutputDevice = mHost.AudioDeviceName(mHost.OutputDeviceIds()[0]);
  // The output pair returns to 1/2, which any device with at least two output channels offers.
  settings.Output1 = 1;
  settings.Output2 = 2;
  PopulateAudioControls();
}

// Stores the chosen name and resets the pair to 1/2. PopulateAudioDevices then selects that name
// and rebuilds the channels and rates for it.
void PreferencesController::ChooseInputDevice(int index) {
  if (!InRange(InputDevice, index)) return;
  DeviceSettings& settings = mHost.Settings();
  settings.AudioInputDevice = InputDevice.Items[static_cast<size_t>(index)];
  settings.Input1 = 1;
  settings.Input2 = 2;
  PopulateAudioDevices();
}

void PreferencesController::ChooseOutputDevice(int index) {
  if (!InRange(OutputDevice, index)) return;
  DeviceSettings& settings = mHost.Settings();
  settings.AudioOutputDevice = OutputDevice.Items[static_cast<size_t>(index)];
  settings.Output1 = 1;
  settings.Output2 = 2;
  PopulateAudioDevices();
}

// BufferSize entries were built in the order of kBufferSizeChoices, so the entry index indexes
// that array directly.
void PreferencesController::ChooseBufferSize(int index) {
  if (!InRange(BufferSize, index)) return;
  BufferSize.Selected = index;
  mHost.Settings().BufferSize = kBufferSizeChoices[index];
}

void PreferencesController::ChooseSampleRate(int index) {
  if (!InRange(SampleRate, index)) return;
  SampleRate.Selected = index;
  // mSampleRates holds the numbers behind the texts and was filled in step with SampleRate.Items.
  mHost.Settings().SampleRate = mSampleRates[static_cast<size_t>(index)];
}

// Entry i is channel i + 1, and the right channel is the next one. Choosing entry 2 stores 3/4 and
// selects "4", which is entry 3 of the right list.
void PreferencesController::ChooseInput1(int index) {
  if (!InRange(Input1, index)) return;
  Input1.Selected = index;
  mHost.Settings().Input1 = static_cast<uint32_t>(index) + 1;
  mHost.Settings().Input2 = static_cast<uint32_t>(index) + 2;
  Input2.Selected = SelectionOf(Input2, mHost.Settings().Input2);
}

// The user's pick is ignored; the stored partner is selected again, and the dialog's Refresh then
// shows it.
void PreferencesController::ChooseInput2(int /*index*/) {
  // The right channel follows the left one and cannot be chosen on its own.
  Input2.Selected = SelectionOf(Input2, mHost.Settings().Input2);
}

// Same rule as ChooseInput1, for the output pair.
void PreferencesController::ChooseOutput1(int index) {
  if (!InRange(Output1, index)) return;
  Output1.Selected = index;
  mHost.Settings().Output1 = static_cast<uint32_t>(index) + 1;
  mHost.Settings().Output2 = static_cast<uint32_t>(index) + 2;
  Output2.Selected = SelectionOf(Output2, mHost.Settings().Output2);
}

// As in ChooseInput2, the stored partner is reselected whatever entry was picked.
void PreferencesController::ChooseOutput2(int /*index*/) {
  Output2.Selected = SelectionOf(Output2, mHost.Settings().Output2);
}

// Unlike an audio choice, a MIDI port is handed to the host at once, before Apply or OK.
void PreferencesController::ChooseMidiInputPort(int index) {
  if (!InRange(MidiInputPort, index)) return;
  MidiInputPort.Selected = index;
  mHost.Settings().MidiInputPort = MidiInputPort.Items[static_cast<size_t>(index)];
  mHost.SelectMidiPort(MidiDirection::Input, mHost.Settings().MidiInputPort);
}

void PreferencesController::ChooseMidiOutputPort(int index) {
  if (!InRange(MidiOutputPort, index)) return;
  MidiOutputPort.Selected = index;
  mHost.Settings().MidiOutputPort = MidiOutputPort.Items[static_cast<size_t>(index)];
  mHost.SelectMidiPort(MidiDirection::Output, mHost.Settings().MidiOutputPort);
}

// The entry index is stored as it is: 0 means "all" and n means channel n (see ChannelChoices).
void PreferencesController::ChooseMidiInputChannel(int index) {
  if (!InRange(MidiInputChannel, index)) return;
  MidiInputChannel.Selected = index;
  mHost.Settings().MidiInputChannel = static_cast<uint32_t>(index);
}

void PreferencesController::ChooseMidiOutputChannel(int index) {
  if (!InRange(MidiOutputChannel, index)) return;
  MidiOutputChannel.Selected = index;
  mHost.Settings().MidiOutputChannel = static_cast<uint32_t>(index);
}

// ---- Buttons -------------------------------------------------------------------------------------------

void PreferencesController::Apply() { mHost.ApplyAudioSettings(); }

// Applies only when the edited settings differ from those the stream uses, so OK after Apply does
// not apply the same settings again. The settings file is written either way.
void PreferencesController::Ok() {
  if (!DeviceSettingsEqual(mHost.Settings(), mHost.StreamSettings())) mHost.ApplyAudioSettings();
  mHost.SaveSettingsFile();
}

void PreferencesController::Cancel() {
  const DeviceSettings& atOpen = mHost.SettingsAtDialogOpen();
  // Nothing has changed since the dialog opened, so no driver, device or port is touched.
  if (AudioSettingsEqual(mHost.Settings(), atOpen) && MidiSettingsEqual(mHost.Settings(), atOpen)) return;
  // Restoring follows the same order as a driver change: the driver first, then its device list,
  // then the audio settings. MIDI ports are then reselected by their restored names.
  CopyDeviceSettings(mHost.Settings(), atOpen);
  mHost.SelectAudioDriver();
  mHost.ListAudioDevices();
  mHost.ApplyAudioSettings();
  mHost.SelectMidiPort(MidiDirection::Input, mHost.Settings().MidiInputPort);
  mHost.SelectMidiPort(MidiDirection::Output, mHost.Settings().MidiOutputPort);
}

void PreferencesController::Config() {
  AudioDriver* driver = mHost.Driver();
  // The control panel is shown only while the driver's stream runs; otherwise the click does
  // nothing.
  if (driver && driver->HasControlPanel() && driver->IsStreamRunning()) driver->ShowControlPanel();
}

}  // namespace corvanthe::app
