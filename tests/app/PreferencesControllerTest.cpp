// The Preferences rules: what the lists show, what each choice changes, and what the buttons do.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/PreferencesController.h"
#include "tests/app/AppTestSupport.h"

namespace corvanthe::app {
namespace {

using test::HostUnderTest;
using test::MakeHost;
using test::MakeWorld;
using test::ReadText;

// Card A for input and output at 48000 Hz and 256 frames, with Keys A as MIDI input; most tests
// start from this file.
constexpr char kCardA[] =
    "[audio]\ndriver=0\nindev=Card A,0\noutdev=Card A,0\nsr=48000\nbuffer=256\n[midi]\nindev=Keys A\noutdev=off\n";

// Inclusive range as text, the form the channel lists use: Numbers(1, 3) gives "1", "2", "3".
std::vector<std::string> Numbers(int from, int to) {
  std::vector<std::string> texts;
  for (int i = from; i <= to; ++i) texts.push_back(std::to_string(i));
  return texts;
}

// Lists come from the fake devices and selections from the saved file. MIDI lists start with
// "off", so Keys A is index 1. The channel list is "all" and then 16 channels. Config stays off
// without a control panel, and the snapshot at dialog open equals the live settings.
TEST(PreferencesController, ListsShowTheDevicesAndTheSavedChoices) {
  HostUnderTest t = MakeHost(MakeWorld(), kCardA);
  PreferencesController p(*t.Host);
  EXPECT_EQ(p.DriverType.Items, (std::vector<std::string>{"ALSA", "JACK", "PulseAudio"}));
  EXPECT_EQ(p.DriverType.Selected, 0);
  EXPECT_EQ(p.InputDevice.Items, (std::vector<std::string>{"Card A,0"}));
  EXPECT_TRUE(p.InputDevice.Enabled);
  EXPECT_EQ(p.OutputDevice.Items, (std::vector<std::string>{"Card A,0", "Card B,0"}));
  EXPECT_EQ(p.OutputDevice.Selected, 0);
  EXPECT_EQ(p.BufferSize.Items.size(), 11u);
  EXPECT_EQ(p.BufferSize.Items[p.BufferSize.Selected], "256");
  EXPECT_EQ(p.SampleRate.Items, (std::vector<std::string>{"44100", "48000", "96000"}));
  EXPECT_EQ(p.SampleRate.Selected, 1);
  // Two channels: the left list offers 1, the right one 1 and 2.
  EXPECT_EQ(p.Output1.Items, (std::vector<std::string>{"1"}));
  EXPECT_EQ(p.Output2.Items, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(p.Output1.Selected, 0);
  EXPECT_EQ(p.Output2.Selected, 1);
  EXPECT_EQ(p.MidiInputPort.Items, (std::vector<std::string>{"off", "Keys A", "Keys B"}));
  EXPECT_EQ(p.MidiInputPort.Selected, 1);
  EXPECT_EQ(p.MidiOutputPort.Selected, 0);
  EXPECT_EQ(p.MidiInputChannel.Items.size(), 17u);
  EXPECT_EQ(p.MidiInputChannel.Items.front(), "all");
  EXPECT_EQ(p.MidiInputChannel.Selected, 0);
  EXPECT_FALSE(p.ConfigEnabled);
  EXPECT_TRUE(DeviceSettingsEqual(t.Host->SettingsAtDialogOpen(), t.Host->Settings()));
}

// Card B has 8 output channels, so the left list offers 1 to 7 and the right 1 to 8. Choosing
// index 3 gives left 4 and moves the right to 5. Choosing right "1" is below the left one, so it
// is refused, and index 4 ("5") stays selected.
TEST(PreferencesController, TheRightChannelFollowsTheLeftOne) {
  HostUnderTest t = MakeHost(MakeWorld(), "[audio]\noutdev=Card B,0\n");
  PreferencesController p(*t.Host);
  EXPECT_EQ(p.Output1.Items, Numbers(1, 7));
  EXPECT_EQ(p.Output2.Items, Numbers(1, 8));
  p.ChooseOutput1(3);
  EXPECT_EQ(t.Host->Settings().Output1, 4u);
  EXPECT_EQ(t.Host->Settings().Output2, 5u);
  EXPECT_EQ(p.Output2.Items[p.Output2.Selected], "5");
  p.ChooseOutput2(0);
  EXPECT_EQ(t.Host->Settings().Output2, 5u);
  EXPECT_EQ(p.Output2.Selected, 4);
}

// With one input channel there is no room for a left channel, so only the right list offers "1".
TEST(PreferencesController, AOneChannelDeviceOffersOnlyTheRightList) {
  auto world = MakeWorld();
  world->Devices[kDriverAlsa][0].InputChannels = 1;
  HostUnderTest t = MakeHost(world, kCardA);
  PreferencesController p(*t.Host);
  EXPECT_TRUE(p.Input1.Items.empty());
  EXPECT_EQ(p.Input2.Items, (std::vector<std::string>{"1"}));
}

// Changing the driver type stops the stream at once and picks that type's first devices. Output
// channels reset to 1 while inputs are kept. Type 2 has no devices here, so its lists are empty,
// with Selected -1 and no rates. The stream starts again only on Apply.
TEST(PreferencesController, ChangingTheDriverTypeClosesTheStreamAndPicksItsFirstDevices) {
  HostUnderTest t = MakeHost(MakeWorld(), kCardA);
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  PreferencesController p(*t.Host);
  t.Host->Settings().Output1 = 3;
  t.Host->Settings().Input1 = 5;
  p.ChooseDriverType(1);
  EXPECT_FALSE(t.Host->IsStreamRunning());
  EXPECT_EQ(t.Host->Settings().DriverType, 1u);
  EXPECT_EQ(t.Host->Settings().AudioInputDevice, "system");
  EXPECT_EQ(t.Host->Settings().AudioOutputDevice, "system");
  EXPECT_EQ(t.Host->Settings().Output1, 1u);
  EXPECT_EQ(t.Host->Settings().Input1, 5u);  // the inputs stay as they were
  // JACK: the input goes with the output and cannot be chosen.
  EXPECT_FALSE(p.InputDevice.Enabled);
  p.ChooseDriverType(2);
  EXPECT_TRUE(p.OutputDevice.Items.empty());
  EXPECT_EQ(p.OutputDevice.Selected, -1);
  EXPECT_TRUE(p.SampleRate.Items.empty());
  p.ChooseDriverType(0);
  EXPECT_EQ(p.BufferSize.Items.size(), 11u);
  EXPECT_EQ(t.Host->Settings().AudioOutputDevice, "Card A,0");
  // Audio choices wait for Apply.
  EXPECT_FALSE(t.Host->IsStreamRunning());
  p.Apply();
  EXPECT_TRUE(t.Host->IsStreamRunning());
}

// A new output device resets its channels to 1 and 2 even though 6 was set, and the rates become
// those both cards share. Buffer index 2 gives 96. Index 11 (past the 11 items) and -1 are
// ignored.
TEST(PreferencesController, ChoosingADeviceResetsItsChannelsAndRefillsTheRates) {
  HostUnderTest t = MakeHost(MakeWorld(), kCardA);
  PreferencesController p(*t.Host);
  p.ChooseOutput1(0);
  t.Host->Settings().Output1 = 6;
  p.ChooseOutputDevice(1);
  EXPECT_EQ(t.Host->Settings().AudioOutputDevice, "Card B,0");
  EXPECT_EQ(t.Host->Settings().Output1, 1u);
  EXPECT_EQ(t.Host->Settings().Output2, 2u);
  EXPECT_EQ(p.OutputDevice.Selected, 1);
  // Rates both devices offer.
  EXPECT_EQ(p.SampleRate.Items, (std::vector<std::string>{"44100", "48000"}));
  p.ChooseSampleRate(0);
  EXPECT_EQ(t.Host->Settings().SampleRate, 44100u);
  p.ChooseBufferSize(2);
  EXPECT_EQ(t.Host->Settings().BufferSize, 96u);
  p.ChooseInput1(0);
  EXPECT_EQ(t.Host->Settings().Input1, 1u);
  // Out-of-range choices change nothing.
  p.ChooseBufferSize(11);
  p.ChooseSampleRate(-1);
  EXPECT_EQ(t.Host->Settings().BufferSize, 96u);
}

// 96000 is not a rate both cards share, so no rate is selected, yet the saved rate is kept rather
// than replaced.
TEST(PreferencesController, ASavedRateTheDevicesDoNotShareStaysInForce) {
  HostUnderTest t = MakeHost(MakeWorld(), "[audio]\nindev=Card A,0\noutdev=Card B,0\nsr=96000\n");
  PreferencesController p(*t.Host);
  EXPECT_EQ(p.SampleRate.Selected, -1);
  EXPECT_EQ(t.Host->Settings().SampleRate, 96000u);
}

// With Card B as the only device, the input list is empty and the rates come from the output
// alone.
TEST(PreferencesController, WithoutInputDevicesTheOutputsRatesAreOffered) {
  auto world = MakeWorld();
  world->Devices[kDriverAlsa] = {world->Devices[kDriverAlsa][1]};
  HostUnderTest t = MakeHost(world, "[audio]\noutdev=Card B,0\n");
  PreferencesController p(*t.Host);
  EXPECT_TRUE(p.InputDevice.Items.empty());
  EXPECT_EQ(p.SampleRate.Items, (std::vector<std::string>{"44100", "48000"}));
}

// A MIDI port change closes the old port and opens the new one at once, and channel changes apply
// at once too. Cancel restores both from the snapshot taken at dialog open, reopens Keys A, keeps
// the audio stream running and leaves the file as it was.
TEST(PreferencesController, MidiPortsActAtOnceAndCancelReopensThePreviousOne) {
  HostUnderTest t = MakeHost(MakeWorld(), kCardA);
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  PreferencesController p(*t.Host);
  t.World->Log.clear();
  p.ChooseMidiInputPort(2);
  EXPECT_EQ(t.Host->Settings().MidiInputPort, "Keys B");
  EXPECT_EQ(t.World->Log, (std::vector<std::string>{"midi in close", "midi in open Keys B"}));
  p.ChooseMidiInputChannel(16);
  EXPECT_EQ(t.Host->Settings().MidiInputChannel, 16u);
  const std::string fileBefore = ReadText(t.Host->SettingsPath());
  p.Cancel();
  EXPECT_EQ(t.Host->Settings().MidiInputPort, "Keys A");
  EXPECT_EQ(t.Host->Settings().MidiInputChannel, 0u);
  EXPECT_EQ(t.World->Log.back(), "midi in open Keys A");
  EXPECT_TRUE(t.Host->IsStreamRunning());
  EXPECT_EQ(ReadText(t.Host->SettingsPath()), fileBefore);
}

// With nothing changed, Cancel makes no device calls at all.
TEST(PreferencesController, CancelWithoutChangesDoesNothing) {
  HostUnderTest t = MakeHost(MakeWorld(), kCardA);
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  PreferencesController p(*t.Host);
  t.World->Log.clear();
  p.Cancel();
  EXPECT_TRUE(t.World->Log.empty());
}

// The file is removed first, so finding buffer=256 afterwards proves Ok wrote it, while the empty
// log shows the stream was not restarted.
TEST(PreferencesController, OkWithoutChangesKeepsTheStreamAndStillWritesTheFile) {
  HostUnderTest t = MakeHost(MakeWorld(), kCardA);
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  PreferencesController p(*t.Host);
  std::filesystem::remove(t.Host->SettingsPath());
  t.World->Log.clear();
  p.Ok();
  EXPECT_TRUE(t.World->Log.empty());
  EXPECT_NE(ReadText(t.Host->SettingsPath()).find("buffer=256"), std::string::npos);
}

// Buffer index 7 is 1024 frames. Ok restarts the stream, with "start" as the last call, and saves
// the new size.
TEST(PreferencesController, OkAppliesAnAudioChangeAndSavesIt) {
  HostUnderTest t = MakeHost(MakeWorld(), kCardA);
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  PreferencesController p(*t.Host);
  p.ChooseBufferSize(7);
  p.Ok();
  EXPECT_EQ(t.World->Log.back(), "start");
  EXPECT_EQ(t.Host->BufferFrames(), 1024u);
  EXPECT_NE(ReadText(t.Host->SettingsPath()).find("buffer=1024"), std::string::npos);
}

// A saved port missing from the list is selected as "off", and the setting is changed and saved as
// soon as the dialog fills its lists. Matching ignores letter case, so "synth out" selects index
// 1, the first port after "off".
TEST(PreferencesController, AnUnknownSavedPortBecomesOffWhenTheListsFill) {
  HostUnderTest t = MakeHost(MakeWorld(), kCardA);
  // Unplugged while the program ran.
  t.Host->Settings().MidiOutputPort = "Gone";
  PreferencesController p(*t.Host);
  EXPECT_EQ(p.MidiOutputPort.Selected, 0);
  EXPECT_EQ(t.Host->Settings().MidiOutputPort, "off");
  EXPECT_NE(ReadText(t.Host->SettingsPath()).find("outdev=off"), std::string::npos);
  // The list's search ignores letter case.
  t.Host->Settings().MidiOutputPort = "synth out";
  PreferencesController again(*t.Host);
  EXPECT_EQ(again.MidiOutputPort.Selected, 1);
}

// In no-io mode the device and MIDI lists stay empty while the buffer sizes are still listed, and
// neither Config nor Ok changes the saved MIDI port.
TEST(PreferencesController, WithoutDevicesTheListsStayEmpty) {
  HostUnderTest t = MakeHost(MakeWorld(), kCardA, true);
  PreferencesController p(*t.Host);
  EXPECT_TRUE(p.InputDevice.Items.empty());
  EXPECT_TRUE(p.OutputDevice.Items.empty());
  EXPECT_TRUE(p.MidiInputPort.Items.empty());
  EXPECT_TRUE(p.MidiInputChannel.Items.empty());
  EXPECT_EQ(p.BufferSize.Items.size(), 11u);
  p.Config();
  p.Ok();
  EXPECT_EQ(t.Host->Settings().MidiInputPort, "Keys A");
}

// Empty lists are never left without a word: each says why, and the group says what to do.
TEST(PreferencesController, EmptyListsSayWhyAndWhatToDo) {
  // Three damaged worlds: the MIDI system cannot be created, there are no MIDI ports, and the JACK
  // driver type is missing.
  auto noMidi = MakeWorld();
  noMidi->FailMidiCreation = true;
  auto noPorts = MakeWorld();
  noPorts->MidiInputPorts.clear();
  noPorts->MidiOutputPorts.clear();
  auto noJack = MakeWorld();
  noJack->Devices.erase(kDriverJack);
  // Each case gives the output list's empty text, the audio notice, the empty text of both MIDI
  // lists and the MIDI notice. The output list carries its empty text even when devices are found,
  // whereas the MIDI lists get one only when MIDI is missing or in no-io mode.
  const struct {
    const char* name;
    std::shared_ptr<FakeDeviceWorld> world;
    const char* settings;
    bool noIo;
    std::string outputEmpty, audioNotice, midiEmpty, midiNotice;
  } cases[] = {
      {"devices found", MakeWorld(), kCardA, false, "No output device found", "", "", ""},
      {"no output device", MakeWorld(), "[audio]\ndriver=2\n", false, "No output device found",
       "No audio output device was found with the PulseAudio driver. Connect a sound card or choose another driver "
       "type, then press Apply.",
       "", ""},
      {"driver missing", noJack, "[audio]\ndriver=1\n", false, "No output device found",
       "The JACK driver could not be started. Choose another driver type. The driver said: The fake driver type is "
       "not available.",
       "", ""},
      {"no MIDI system", noMidi, kCardA, false, "No output device found", "", "No port found",
       "MIDI is off: the MIDI system could not be opened. Check that the ALSA sequencer (the snd-seq module) is "
       "there, then start Corvanthe again. The MIDI library said: The fake MIDI system is missing."},
      {"no MIDI ports", noPorts, kCardA, false, "No output device found", "", "",
       "No MIDI ports were found. Connect a MIDI device, then start Corvanthe again."},
      {"no devices asked for", MakeWorld(), kCardA, true, "No devices (--no-io)",
       "Corvanthe was started without audio and MIDI devices (--no-io). Start it without --no-io to choose them here.",
       "No ports (--no-io)", ""},
  };
  for (const auto& c : cases) {
    HostUnderTest t = MakeHost(c.world, c.settings, c.noIo);
    PreferencesController p(*t.Host);
    EXPECT_EQ(p.OutputDevice.EmptyText, c.outputEmpty) << c.name;
    EXPECT_EQ(p.AudioNotice, c.audioNotice) << c.name;
    EXPECT_EQ(p.MidiInputPort.EmptyText, c.midiEmpty) << c.name;
    EXPECT_EQ(p.MidiOutputPort.EmptyText, c.midiEmpty) << c.name;
    EXPECT_EQ(p.MidiNotice, c.midiNotice) << c.name;
  }
}

// With a control panel the button is enabled before the stream runs, but the panel opens only
// while it runs: the count goes from 0 to 1 only after ApplyAudioSettings.
TEST(PreferencesController, ConfigOpensTheDriversPanelOnlyWhileTheStreamRuns) {
  auto world = MakeWorld();
  world->HasControlPanel = true;
  HostUnderTest t = MakeHost(world, kCardA);
  PreferencesController p(*t.Host);
  EXPECT_TRUE(p.ConfigEnabled);
  p.Config();
  EXPECT_EQ(world->ControlPanelShown, 0);
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  p.Config();
  EXPECT_EQ(world->ControlPanelShown, 1);
}

}  // namespace
}  // namespace corvanthe::app
