#pragma once
// The rules of the Preferences dialog without the dialog: what each list holds and shows selected,
// which controls are enabled, and what each choice changes. The dialog (PreferencesDialog) only
// shows these lists and passes the user's choices on; tests drive the controller directly.
//
// The controller edits the host's current settings in place. MIDI port choices act at once, audio
// choices when Apply or OK is pressed (a change of driver type closes the stream at once); Cancel
// returns to the settings that held when the dialog opened. UI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "app/StandaloneHost.h"

namespace corvanthe::app {

// The buffer sizes offered, in frames.
inline constexpr uint32_t kBufferSizeChoices[] = {32, 64, 96, 128, 192, 256, 512, 1024, 2048, 4096, 8192};

// One drop-down list: its texts, the selected entry (-1 for none) and whether it can be used.
struct ChoiceList {
  std::vector<std::string> Items;
  int Selected = -1;
  bool Enabled = true;
  // Shown in place of an empty list ("No device found"), which can then not be used.
  std::string EmptyText;
};

class PreferencesController {
 public:
  // Fills every list from the host and takes the settings at dialog open.
  explicit PreferencesController(StandaloneHost& host);

  ChoiceList DriverType;
  ChoiceList InputDevice;
  ChoiceList OutputDevice;
  ChoiceList BufferSize;
  ChoiceList SampleRate;
  ChoiceList Input1;   // left input channel
  ChoiceList Input2;   // right input channel: follows the left one
  ChoiceList Output1;  // left output channel
  ChoiceList Output2;  // right output channel: follows the left one
  ChoiceList MidiInputPort;
  ChoiceList MidiOutputPort;
  ChoiceList MidiInputChannel;   // "all", "1" .. "16"
  ChoiceList MidiOutputChannel;  // "all", "1" .. "16"
  // The driver's own control panel, for drivers that have one.
  bool ConfigEnabled = false;
  // Why a group's lists are empty and what to do about it; empty when its devices were found.
  std::string AudioNotice;
  std::string MidiNotice;

  // A new selection in a list (the entry's index). Indices outside the list are ignored.
  void ChooseDriverType(int index);
  void ChooseInputDevice(int index);
  void ChooseOutputDevice(int index);
  void ChooseBufferSize(int index);
  void ChooseSampleRate(int index);
  void ChooseInput1(int index);
  void ChooseInput2(int index);
  void ChooseOutput1(int index);
  void ChooseOutput2(int index);
  void ChooseMidiInputPort(int index);
  void ChooseMidiOutputPort(int index);
  void ChooseMidiInputChannel(int index);
  void ChooseMidiOutputChannel(int index);

  // The buttons. Ok applies audio changes not yet applied and writes settings.ini; Cancel restores
  // and re-applies the settings of dialog open and writes nothing.
  void Apply();
  void Ok();
  void Cancel();
  void Config();

 private:
  void PopulateAudioControls();
  void PopulateAudioDevices();
  // The device lists' empty texts and the audio notice.
  void DescribeAudioDevices();
  void PopulateChannels(ChoiceList& left, ChoiceList& right, uint32_t channels, uint32_t first, uint32_t second);
  void PopulateSampleRates(const AudioDeviceInfo* input, const AudioDeviceInfo* output);
  bool PopulateMidiControls();
  void PopulatePorts(ChoiceList& list, MidiDirection direction, std::string& savedName);

  StandaloneHost& mHost;
  std::vector<uint32_t> mSampleRates;  // the values behind SampleRate's entries
};

}  // namespace corvanthe::app
