// The device host over the fake driver: start-up and the settings it corrects, the stream's
// blocks, fades and fade-out handshake, and MIDI in and out.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "tests/app/AppTestSupport.h"

namespace corvanthe::app {
namespace {

using test::HostUnderTest;
using test::MakeHost;
using test::MakeWorld;
using test::ReadText;

// Driver 0 with Card A as both input and output, at 48 kHz with a 512-frame buffer; most tests
// below start from these settings.
constexpr char kAlsaCardA[] = "[audio]\ndriver=0\nindev=Card A,0\noutdev=Card A,0\nsr=48000\nbuffer=512\n";

// The same settings with only the buffer size changed, so a run can open its stream at the size of
// its first callback.
std::string WithBuffer(uint32_t frames) {
  return "[audio]\ndriver=0\nindev=Card A,0\noutdev=Card A,0\nsr=48000\nbuffer=" + std::to_string(frames) + "\n";
}

TEST(StandaloneHost, StartUpReportsTheHostAndResetsTheParameters) {
  // Building the host alone already resets the parameters, activates the plug-in once and lists
  // devices and ports, but it opens no stream.
  HostUnderTest t = MakeHost(MakeWorld(), kAlsaCardA);
  EXPECT_STREQ(t.Host->Plug().GetHostName(), "standalone");
  EXPECT_EQ(t.Host->Plug().GetHostVersion(), 0x10203);
  EXPECT_EQ(t.Plugin->ParamResets, 1);
  EXPECT_EQ(t.Plugin->Activations, 1);
  EXPECT_EQ(t.Host->InputDeviceIds(), (std::vector<uint32_t>{0}));
  EXPECT_EQ(t.Host->OutputDeviceIds(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(t.Host->AudioDeviceName(0), "Card A,0");
  EXPECT_EQ(t.Host->FindAudioDeviceId("Card B,0"), 1u);
  // Devices are found by their exact listed name: the "hw:" form of the same card is not found.
  EXPECT_FALSE(t.Host->FindAudioDeviceId("hw:Card B,0").has_value());
  // Both port lists begin with "off", ahead of the driver's own port names.
  EXPECT_EQ(t.Host->MidiPortNames(MidiDirection::Input), (std::vector<std::string>{"off", "Keys A", "Keys B"}));
  EXPECT_EQ(t.Host->MidiPortNames(MidiDirection::Output), (std::vector<std::string>{"off", "Synth Out"}));
  EXPECT_FALSE(t.Host->IsStreamRunning());
}

TEST(StandaloneHost, OpensTheSavedDevicesAndPreparesTheProcessorFirst) {
  HostUnderTest t = MakeHost(MakeWorld(), kAlsaCardA);
  // One ApplyAudioSettings both opens and starts the stream. Resets equal to 1 shows that the
  // processor was prepared exactly once on that path.
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  EXPECT_TRUE(t.Host->IsStreamRunning());
  EXPECT_EQ(t.World->Log, (std::vector<std::string>{"open dev=0 rate=48000 frames=512", "start"}));
  EXPECT_EQ(t.Plugin->Resets, 1);
  EXPECT_EQ(t.Plugin->GetSampleRate(), 48000.0);
  // The plug-in's block size is the host's fixed block, not the 512-frame device buffer.
  EXPECT_EQ(t.Plugin->GetBlockSize(), kHostBlockSize);
  // The synthesizer has no inputs: the stream is output only, two channels.
  EXPECT_FALSE(t.World->LastRequest.InputDevice.has_value());
  // No input device is requested even though the settings name Card A as input.
  EXPECT_EQ(t.World->LastRequest.OutputChannels, 2u);
  // StreamSettings records what was opened, and after a clean open it matches the saved settings.
  EXPECT_TRUE(DeviceSettingsEqual(t.Host->StreamSettings(), t.Host->Settings()));
}

TEST(StandaloneHost, A512FrameBufferMakesEightBlocksOf64) {
  HostUnderTest t = MakeHost(MakeWorld(), kAlsaCardA);
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  // Each 512-frame callback is 512 / 64 = 8 blocks, so two callbacks give 16 blocks of 64.
  t.World->RunCallback(512);
  t.World->RunCallback(512);
  EXPECT_EQ(t.Plugin->BlockSizes, std::vector<int>(16, 64));
  // The application has no transport.
  for (size_t i = 0; i < t.Plugin->TemposSeen.size(); ++i) {
    EXPECT_EQ(t.Plugin->TemposSeen[i], 0.0);
    EXPECT_FALSE(t.Plugin->RunningSeen[i]);
  }
}

// Whatever the driver's buffer size, the plug-in sees only 64-frame blocks, and the frames reach
// the driver in order without a gap or a repeat.
TEST(StandaloneHost, AnyBufferSizeIsFedInBlocksOf64) {
  // Each run opens with a buffer of its first size and then delivers callbacks of other sizes:
  // sizes that are not multiples of 64, single frames and 4096. This means frames left over from
  // one block must carry into the next callback.
  const std::vector<std::vector<uint32_t>> runs = {
      {32, 32, 32, 32}, {96, 96, 96}, {100, 28, 64, 1, 63, 64}, {1, 1, 1, 200}, {65, 63, 4096}, {63, 2, 127, 128}};
  for (const std::vector<uint32_t>& sizes : runs) {
    HostUnderTest t = MakeHost(MakeWorld(), WithBuffer(sizes[0]));
    ASSERT_TRUE(t.Host->ApplyAudioSettings());
    std::vector<double> left;
    std::vector<double> right;
    uint32_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      // Output is laid out channel by channel: the first sizes[i] values are the left channel and
      // the next sizes[i] are the right, hence twice the frame count.
      const std::vector<double> out = t.World->RunCallback(sizes[i]);
      ASSERT_EQ(out.size(), 2u * sizes[i]);
      for (uint32_t k = 0; k < sizes[i]; ++k) {
        // The first callback fades in: undo it to see the frames themselves.
        const double gain = i == 0 ? static_cast<double>(k) / sizes[i] : 1.0;
        // Frame 0 of the first callback has gain 0, so it is zero whatever was rendered and proves
        // nothing about order.
        if (i == 0 && k == 0) continue;
        // The test plug-in's n-th frame overall, counted from 1, is n on the left and -n on the
        // right. In run {96, 96, 96}, frame 0 of the second callback expects 97, and frame 48 of
        // the first expects 49 * 48/96 = 24.5.
        EXPECT_DOUBLE_EQ(out[k], (total + k + 1) * gain) << "callback " << i << " frame " << k;
        EXPECT_DOUBLE_EQ(out[sizes[i] + k], -(total + k + 1.0) * gain);
      }
      total += sizes[i];
    }
    for (int size : t.Plugin->BlockSizes) EXPECT_EQ(size, 64);
    // Never more than one block rendered ahead.
    EXPECT_EQ(t.Plugin->Blocks.load(), static_cast<int>((total + 63) / 64));
  }
}

TEST(StandaloneHost, TheDriverMayGrantAnotherBufferSize) {
  auto world = MakeWorld();
  // The fake driver answers the 512-frame request with 300 frames.
  world->GrantedFrames = 300;
  HostUnderTest t = MakeHost(world, kAlsaCardA);
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  EXPECT_EQ(t.Host->BufferFrames(), 300u);
  // BufferFrames reports what the driver granted, while the saved setting keeps the user's request
  // of 512.
  EXPECT_EQ(t.Host->Settings().BufferSize, 512u);
}

TEST(StandaloneHost, TheFirstCallbackFadesInLinearly) {
  HostUnderTest t = MakeHost(MakeWorld(), kAlsaCardA);
  // Constant makes the plug-in output 1.0 on every frame, so each output value is the gain itself.
  t.Plugin->Constant = true;
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  const std::vector<double> first = t.World->RunCallback(512);
  for (uint32_t k = 0; k < 512; ++k) {
    // The gain is k / 512: frame 0 is 0, frame 256 is 0.5 and the last is 511/512, so full level
    // is reached only in the next callback.
    EXPECT_DOUBLE_EQ(first[k], k / 512.0);
    EXPECT_DOUBLE_EQ(first[512 + k], k / 512.0);
  }
  const std::vector<double> second = t.World->RunCallback(512);
  for (double v : second) EXPECT_EQ(v, 1.0);
  // A new stream fades in again.
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  const std::vector<double> reopened = t.World->RunCallback(256);
  EXPECT_EQ(reopened[0], 0.0);
  // Over 256 frames, frame 128 gets 128 / 256 = 0.5.
  EXPECT_DOUBLE_EQ(reopened[128], 0.5);
}

TEST(StandaloneHost, StoppingFadesOutThenWritesSilence) {
  auto world = MakeWorld();
  // With ThreadFrames set, the fake driver calls back from its own thread with 128 frames each
  // time, so the close below meets a live stream.
  world->ThreadFrames = 128;
  HostUnderTest t = MakeHost(world, kAlsaCardA);
  t.Plugin->Constant = true;
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  FakeAudioDriver* driver = world->Driver;
  while (driver->ThreadCallbacks.load() < 3) std::this_thread::yield();
  // CloseAudioStream lets the audio thread play one falling callback before the stream is stopped,
  // and it returns with the stream marked as not running.
  t.Host->CloseAudioStream();
  EXPECT_FALSE(t.Host->IsStreamRunning());
  const auto& outputs = driver->ThreadOutputs;
  // A fade-in, full level, then one callback falling linearly to zero, then nothing but silence.
  size_t fadeOut = 1;
  while (fadeOut < outputs.size() && outputs[fadeOut][1] == 1.0) ++fadeOut;
  // Index 0 is the fade-in. Its frame 1 is 1/128, not 1.0, so the scan skips only callbacks at
  // full level. At least two of those come before the fade-out, since three callbacks ran before
  // the close.
  ASSERT_GE(fadeOut, 3u);
  ASSERT_LT(fadeOut, outputs.size());
  // The fade-out starts at 127/128 and reaches exactly 0 on its last frame, which mirrors the
  // fade-in.
  for (uint32_t k = 0; k < 128; ++k) EXPECT_DOUBLE_EQ(outputs[fadeOut][k], (127.0 - k) / 128.0);
  for (size_t i = fadeOut + 1; i < outputs.size(); ++i)
    for (double v : outputs[i]) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(world->Log.back(), "close");
}

TEST(StandaloneHost, AStalledDriverDoesNotHangTheFadeOut) {
  HostUnderTest t = MakeHost(MakeWorld(), kAlsaCardA);
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  // Nobody calls back: the stream stays marked running.
  t.Host->SetFadeOutWaitLimit(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  t.Host->CloseAudioStream();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(90));
  EXPECT_LT(waited, std::chrono::seconds(2));
  // Even after the wait runs out, the stream is still stopped and closed in order.
  EXPECT_EQ(t.World->Log, (std::vector<std::string>{"open dev=0 rate=48000 frames=512", "start", "stop", "close"}));
  EXPECT_EQ(t.Host->FadeOutWaitLimit(), std::chrono::milliseconds(100));
  t.Host->SetFadeOutWaitLimit(std::chrono::milliseconds(0));
  // Zero does not mean "do not wait": it brings back the 500 ms default.
  EXPECT_EQ(t.Host->FadeOutWaitLimit(), std::chrono::milliseconds(500));
}

TEST(StandaloneHost, AMissingOutputDeviceFallsBackToTheDefaultAndIsSaved) {
  // Unplugged is not listed, so the default output (id 0, Card A) is used. Its name replaces the
  // saved one in memory and in the file, and no message is shown.
  HostUnderTest t = MakeHost(MakeWorld(), "[audio]\noutdev=Unplugged\nindev=Card A,0\n");
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  EXPECT_EQ(t.World->LastRequest.OutputDevice, 0u);
  EXPECT_EQ(t.Host->Settings().AudioOutputDevice, "Card A,0");
  EXPECT_NE(ReadText(t.Host->SettingsPath()).find("outdev=Card A,0"), std::string::npos);
  EXPECT_TRUE(t.Messages->empty());
}

TEST(StandaloneHost, FirstStartNamesTheDefaultDevicesInTheFile) {
  // No settings text is given, so the host starts from its construction defaults.
  HostUnderTest t = MakeHost(MakeWorld());
  // The construction defaults name no real device.
  EXPECT_EQ(t.Host->Settings().AudioOutputDevice, "Default Device");
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  const std::string text = ReadText(t.Host->SettingsPath());
  EXPECT_NE(text.find("indev=Card A,0"), std::string::npos) << text;
  EXPECT_NE(text.find("outdev=Card A,0"), std::string::npos) << text;
  // MIDI ports that were never chosen are written as off.
  EXPECT_NE(text.find("[midi]\nindev=off\noutdev=off"), std::string::npos) << text;
}

TEST(StandaloneHost, AnEmptyNameFromAnOverlongEntryFallsBackToo) {
  // A 120-character device name reads back as an empty name, which then takes the same fallback as
  // a device that is missing.
  HostUnderTest t = MakeHost(MakeWorld(), "[audio]\noutdev=" + std::string(120, 'x') + "\n");
  EXPECT_EQ(t.Host->Settings().AudioOutputDevice, "");
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  EXPECT_NE(ReadText(t.Host->SettingsPath()).find("outdev=Card A,0"), std::string::npos);
}

TEST(StandaloneHost, WithoutAnyInputDeviceTheOutputStillPlays) {
  auto world = MakeWorld();
  world->Devices[kDriverAlsa] = {world->Devices[kDriverAlsa][1]};  // Card B: outputs only, not default
  world->Devices[kDriverAlsa][0].IsDefaultOutput = true;
  HostUnderTest t = MakeHost(world, "[audio]\nindev=Card A,0\noutdev=Card B,0\n");
  // With no input device listed, the stream still starts output-only and no message is posted.
  EXPECT_TRUE(t.Host->InputDeviceIds().empty());
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  EXPECT_TRUE(t.Host->IsStreamRunning());
  EXPECT_TRUE(t.Messages->empty());
  // The saved input name stays for the day the device comes back.
  EXPECT_EQ(t.Host->Settings().AudioInputDevice, "Card A,0");
}

// The message says what was tried and what to do about it.
TEST(StandaloneHost, WithoutAnyOutputTheUserIsAskedToCheckTheSettings) {
  auto noJack = MakeWorld();
  noJack->Devices.erase(kDriverJack);  // this driver type cannot be created
  const struct {
    std::shared_ptr<FakeDeviceWorld> world;
    const char* settings;
    const char* tried;
  } cases[] = {
      {MakeWorld(), "[audio]\ndriver=2\n", "Tried the PulseAudio driver: it lists no output device."},
      {noJack, "[audio]\ndriver=1\n",
       "Tried the JACK driver: it could not be started (The fake driver type is not available.)."},
  };
  // Each case must post exactly one message: a fixed first line, a line naming the driver that was
  // tried and why it failed, then the advice. For JACK, the driver's own error text is quoted in
  // parentheses.
  for (const auto& c : cases) {
    HostUnderTest t = MakeHost(c.world, c.settings);
    EXPECT_FALSE(t.Host->ApplyAudioSettings());
    EXPECT_FALSE(t.Host->IsStreamRunning());
    ASSERT_EQ(t.Messages->size(), 1u);
    EXPECT_EQ(t.Messages->front(),
              std::string("Error: Please check the audio settings: no audio output device was found.\n") + c.tried +
                  "\nChoose a driver type and an output device in File > Preferences (Ctrl+comma), or start Corvanthe "
                  "with --no-io to play without audio and MIDI devices.");
  }
}

TEST(StandaloneHost, JackLooksTheInputUpByTheOutputsName) {
  // Under driver 1 the input device is looked up by the output's name, system, so the unknown
  // input name Gone causes no fallback.
  HostUnderTest t = MakeHost(MakeWorld(), "[audio]\ndriver=1\nindev=Gone\noutdev=system\n");
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  // The input was found under the output's name: no fallback, nothing rewritten.
  EXPECT_EQ(t.Host->Settings().AudioInputDevice, "Gone");
  EXPECT_NE(ReadText(t.Host->SettingsPath()).find("indev=Gone"), std::string::npos);
}

TEST(StandaloneHost, AStreamThatFailsLeavesTheProgramWithoutAudio) {
  // true fails at open, false at start. Neither case posts a message, unlike a driver with no
  // output device, and the stream is left not running.
  for (const bool failOpen : {true, false}) {
    auto world = MakeWorld();
    world->FailOpen = failOpen;
    world->FailStart = !failOpen;
    HostUnderTest t = MakeHost(world, kAlsaCardA);
    EXPECT_FALSE(t.Host->ApplyAudioSettings());
    EXPECT_FALSE(t.Host->IsStreamRunning());
    EXPECT_TRUE(t.Messages->empty());
  }
}

TEST(StandaloneHost, ChangingTheDriverClosesTheStreamAndForgetsItsDevices) {
  HostUnderTest t = MakeHost(MakeWorld(), kAlsaCardA);
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  // The order matters here: the new type is set first, then SelectAudioDriver closes the running
  // stream, then ListAudioDevices refills the lists, which are empty under this driver in the fake
  // world.
  t.Host->Settings().DriverType = kDriverPulse;
  t.Host->SelectAudioDriver();
  t.Host->ListAudioDevices();
  EXPECT_EQ(t.World->Log.back(), "close");
  EXPECT_TRUE(t.Host->OutputDeviceIds().empty());
  // The old driver's default device is no default of this one.
  EXPECT_FALSE(t.Host->ApplyAudioSettings());
}

// ---- No I/O ---------------------------------------------------------------------------------------

TEST(StandaloneHost, TheNoIoModeOpensNothingAndKeepsThePortNames) {
  auto world = MakeWorld();
  // The trailing true starts the host without I/O: no audio driver, no MIDI input, and
  // ApplyAudioSettings succeeds without opening anything. An unknown port name such as Nowhere is
  // kept, whereas it becomes off in AnUnknownPortBecomesOffAndIsSaved.
  HostUnderTest t = MakeHost(world, "[midi]\nindev=Keys A\noutdev=Nowhere\n", true);
  EXPECT_EQ(world->AudioDriversCreated, 0);
  EXPECT_EQ(world->MidiInput, nullptr);
  EXPECT_EQ(t.Host->Driver(), nullptr);
  EXPECT_FALSE(t.Host->HasMidi());
  EXPECT_TRUE(t.Host->ApplyAudioSettings());
  EXPECT_EQ(t.Host->Settings().MidiOutputPort, "Nowhere");
  EXPECT_TRUE(world->Log.empty());
}

TEST(StandaloneHost, AScreenshotRunOpensNoDevice) {
  auto world = MakeWorld();
  HostUnderTest t;
  t.World = world;
  StandaloneHostOptions options;
  options.SettingsPath = test::FreshFolder("screenshot") + "/settings.ini";
  options.Backend = std::make_shared<FakeDeviceBackend>(world);
  t.Host = std::make_unique<StandaloneHost>(std::make_unique<test::AppTestPlugin>(), options);
  // The screenshot path is set before InitStandaloneHost, and it alone already makes IsNoIO report
  // true.
  t.Host->SetScreenshotPath("/tmp/shot.png");
  EXPECT_TRUE(t.Host->IsNoIO());
  t.Host->InitStandaloneHost();
  EXPECT_TRUE(t.Host->ApplyAudioSettings());
  EXPECT_EQ(world->AudioDriversCreated, 0);
  EXPECT_EQ(world->MidiInput, nullptr);
}

TEST(StandaloneHost, TheSilentClockDrivesThePluginWithoutADevice) {
  HostUnderTest t = MakeHost(MakeWorld(), "", true);
  // The silent clock renders 64-frame blocks at 48 kHz in the background while this thread sleeps,
  // with no device open.
  ASSERT_TRUE(t.Host->StartSilentClock(48000));
  while (t.Plugin->Blocks.load() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.Host->CloseAudioStream();
  const int blocks = t.Plugin->Blocks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // No block is rendered during the 20 ms after CloseAudioStream, so the clock has really stopped.
  EXPECT_EQ(t.Plugin->Blocks.load(), blocks);
  EXPECT_EQ(t.Plugin->GetBlockSize(), 64);
}

// ---- MIDI ----------------------------------------------------------------------------------------

TEST(StandaloneHost, MidiInputReachesThePluginInOrderBeforeTheBlock) {
  // The first log entry is the MIDI input opening, so MIDI is opened before the audio stream.
  HostUnderTest t = MakeHost(MakeWorld(), std::string(kAlsaCardA) + "[midi]\nindev=Keys B\n");
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  EXPECT_EQ(t.World->Log.front(), "midi in open Keys B");
  std::vector<uint8_t> sysEx(512, 0x11);
  sysEx.front() = 0xF0;
  sysEx.back() = 0xF7;
  // 512 bytes framed by F0 and F7 is the largest SysEx that passes. This 513-byte one must be
  // dropped, as must the empty message injected last.
  std::vector<uint8_t> tooLong(513, 0x22);
  tooLong.front() = 0xF0;
  tooLong.back() = 0xF7;
  ASSERT_TRUE(t.World->Inject({0x90, 60, 100}));
  ASSERT_TRUE(t.World->Inject({0xF0, 0x7D, 0x01, 0xF7}));
  ASSERT_TRUE(t.World->Inject({0xB0, 64}));
  ASSERT_TRUE(t.World->Inject({0xFE}));
  ASSERT_TRUE(t.World->Inject(tooLong));
  ASSERT_TRUE(t.World->Inject(sysEx));
  ASSERT_TRUE(t.World->Inject({0xF0, 0xF7}));
  ASSERT_TRUE(t.World->Inject({0x80, 60, 0}));
  ASSERT_TRUE(t.World->Inject({}));
  t.World->RunCallback(128);
  // Short messages come first, then SysEx, each group in arrival order, all before the first
  // block. Short messages are padded with zeros to three bytes, so {0xB0, 64} arrives as 176 64 0.
  // The 128 frames make two blocks.
  EXPECT_EQ(t.Plugin->Events,
            (std::vector<std::string>{"midi 144 60 100", "midi 176 64 0", "midi 254 0 0", "midi 128 60 0",
                                      "sysex 4", "sysex 512", "sysex 2", "block 64", "block 64"}));
  // Index 1 is the 512-byte message, delivered byte for byte.
  EXPECT_EQ(t.Plugin->SysEx[1], sysEx);
  for (const iplug::IMidiMsg& msg : t.Plugin->Midi) EXPECT_EQ(msg.mOffset, 0);
}

TEST(StandaloneHost, FullMidiQueuesDropTheNewMessages) {
  HostUnderTest t = MakeHost(MakeWorld(), std::string(kAlsaCardA) + "[midi]\nindev=Keys A\n");
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  // 40 notes and 6 SysEx messages are queued before any callback runs, which is more than either
  // queue holds.
  for (int i = 0; i < 40; ++i) t.World->Inject({0x90, static_cast<uint8_t>(i), 1});
  for (int i = 0; i < 6; ++i) t.World->Inject({0xF0, static_cast<uint8_t>(i), 0, 0xF7});
  t.World->RunCallback(64);
  // Only the first 32 notes arrive (the last has data1 31), and only the first 4 SysEx messages
  // (the last has id 3): the newest messages are dropped, not the oldest.
  ASSERT_EQ(t.Plugin->Midi.size(), 32u);
  EXPECT_EQ(t.Plugin->Midi.back().mData1, 31);
  ASSERT_EQ(t.Plugin->SysEx.size(), 4u);
  EXPECT_EQ(t.Plugin->SysEx.back()[1], 3);
}

TEST(StandaloneHost, MidiFromThePluginGoesToTheOutputPortAtOnce) {
  HostUnderTest t = MakeHost(MakeWorld(), std::string(kAlsaCardA) + "[midi]\noutdev=Synth Out\n");
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  // IMidiMsg takes offset, status, data1, data2. The offsets 17 and 3 do not delay sending.
  t.Plugin->MidiToSend = {iplug::IMidiMsg(17, 0x91, 64, 90), iplug::IMidiMsg(0, 0xC0, 5, 0),
                          iplug::IMidiMsg(3, 0xD2, 33, 0), iplug::IMidiMsg(0, 0xF8, 0, 0)};
  t.World->RunCallback(64);
  // Each message is cut to its status's length: note on 3 bytes, program change and channel
  // pressure 2, clock 1.
  EXPECT_EQ(t.World->MidiSent, (std::vector<std::vector<uint8_t>>{{0x91, 64, 90}, {0xC0, 5}, {0xD2, 33}, {0xF8}}));
  const uint8_t bytes[] = {0xF0, 1, 2, 0xF7};
  EXPECT_TRUE(t.Host->Plug().SendSysEx(iplug::ISysEx(0, bytes, 4)));
  EXPECT_EQ(t.World->MidiSent.back(), (std::vector<uint8_t>{0xF0, 1, 2, 0xF7}));
  // With the port off nothing goes out.
  t.Host->SelectMidiPort(MidiDirection::Output, "off");
  EXPECT_FALSE(t.Host->Plug().SendSysEx(iplug::ISysEx(0, bytes, 4)));
}

TEST(StandaloneHost, AnUnknownPortBecomesOffAndIsSaved) {
  // An unknown port name becomes off both in memory and in the file. Inject then fails because no
  // input port is open.
  HostUnderTest t = MakeHost(MakeWorld(), "[midi]\nindev=Unplugged Keys\noutdev=off\n");
  EXPECT_EQ(t.Host->Settings().MidiInputPort, "off");
  EXPECT_NE(ReadText(t.Host->SettingsPath()).find("[midi]\nindev=off\n"), std::string::npos);
  EXPECT_FALSE(t.World->Inject({0x90, 60, 1}));
}

TEST(StandaloneHost, APortThatCannotBeOpenedIsReportedAndPlayContinues) {
  auto world = MakeWorld();
  // BusyPorts makes opening Keys A fail in the fake world.
  world->BusyPorts = {"Keys A"};
  HostUnderTest t = MakeHost(world, std::string(kAlsaCardA) + "[midi]\nindev=Keys A\n");
  EXPECT_EQ(*t.Messages, (std::vector<std::string>{"Error: The MIDI input port \"Keys A\" could not be opened."}));
  // The choice stays for the next start; the program plays on.
  EXPECT_EQ(t.Host->Settings().MidiInputPort, "Keys A");
  EXPECT_TRUE(t.Host->ApplyAudioSettings());
  EXPECT_TRUE(t.Host->SelectMidiPort(MidiDirection::Input, "Keys B"));
  EXPECT_TRUE(t.World->Inject({0x90, 60, 1}));
}

TEST(StandaloneHost, MissingMidiLeavesBothPortListsEmpty) {
  auto world = MakeWorld();
  // With MIDI unavailable, even "off" is missing from the lists, selecting a port fails, the saved
  // name is left alone and audio still works.
  world->FailMidiCreation = true;
  HostUnderTest t = MakeHost(world, std::string(kAlsaCardA) + "[midi]\nindev=Keys A\n");
  EXPECT_FALSE(t.Host->HasMidi());
  EXPECT_TRUE(t.Host->MidiPortNames(MidiDirection::Input).empty());
  EXPECT_FALSE(t.Host->SelectMidiPort(MidiDirection::Input, "Keys A"));
  EXPECT_EQ(t.Host->Settings().MidiInputPort, "Keys A");
  EXPECT_TRUE(t.Host->ApplyAudioSettings());
}

TEST(StandaloneHost, DestructionFadesOutAndClosesEverythingInOrder) {
  auto world = MakeWorld();
  // Callbacks come from the fake driver's thread, so destruction meets a running stream.
  world->ThreadFrames = 64;
  {
    HostUnderTest t = MakeHost(world, std::string(kAlsaCardA) + "[midi]\nindev=Keys A\noutdev=Synth Out\n");
    ASSERT_TRUE(t.Host->ApplyAudioSettings());
    while (world->Driver->ThreadCallbacks.load() < 2) std::this_thread::yield();
  }
  // The last four log entries show that audio is stopped and closed before the MIDI input, and the
  // MIDI input before the output.
  const std::vector<std::string> tail(world->Log.end() - 4, world->Log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"stop", "close", "midi in close", "midi out close"}));
  EXPECT_EQ(world->Driver, nullptr);
  EXPECT_EQ(world->MidiInput, nullptr);
}

}  // namespace
}  // namespace corvanthe::app

namespace corvanthe::app {
namespace {

// RtAudio and RtMidi themselves, on whatever this machine has (build machines have no sound
// card and no sequencer): start-up never fails, and every list is consistent.
TEST(StandaloneHostOnRealDrivers, StartsWhateverTheMachineHas) {
  StandaloneHostOptions options;
  options.SettingsPath = test::FreshFolder("real") + "/settings.ini";
  StandaloneHost host(std::make_unique<test::AppTestPlugin>(), options);
  ASSERT_TRUE(host.InitStandaloneHost());
  // Every device listed as an output reports at least one output channel.
  for (uint32_t id : host.OutputDeviceIds()) {
    AudioDeviceInfo info;
    ASSERT_TRUE(host.DeviceInfo(id, info));
    EXPECT_GT(info.OutputChannels, 0u);
  }
  // With MIDI the list begins with off; without it the list is empty, as with the fake world.
  if (host.HasMidi()) EXPECT_EQ(host.MidiPortNames(MidiDirection::Input).front(), "off");
  else EXPECT_TRUE(host.MidiPortNames(MidiDirection::Input).empty());
  // A [midi] section is written even on a machine that has no ports.
  EXPECT_NE(test::ReadText(host.SettingsPath()).find("[midi]"), std::string::npos);
  // The order matches the driver numbers used above: 0 ALSA, 1 JACK, 2 PulseAudio.
  EXPECT_EQ(host.DriverTypeNames(), (std::vector<std::string>{"ALSA", "JACK", "PulseAudio"}));
}

}  // namespace
}  // namespace corvanthe::app

namespace corvanthe::app {
namespace {

// Whatever bytes a MIDI driver delivers, in any length, nothing breaks and nothing oversized or
// empty reaches the plug-in.
TEST(StandaloneHost, RandomMidiInputIsSafe) {
  HostUnderTest t = MakeHost(MakeWorld(), std::string("[audio]\noutdev=Card A,0\n[midi]\nindev=Keys A\n"));
  ASSERT_TRUE(t.Host->ApplyAudioSettings());
  // A fixed seed makes every run inject the same bytes, so a failure can be reproduced.
  std::mt19937 random(77);
  for (int round = 0; round < 300; ++round) {
    // The lengths cover empty input, one byte, the 512-byte limit and the lengths on either side
    // of it.
    const size_t lengths[] = {0, 1, 2, 3, 4, 5, 100, 511, 512, 513, 700};
    std::vector<uint8_t> bytes(lengths[random() % 11]);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    t.World->Inject(bytes);
    // Every seventh round, a callback of 1 to 300 frames drains the queues between injections.
    if (round % 7 == 0) t.World->RunCallback(1 + random() % 300);
  }
  t.World->RunCallback(64);
  // Whatever got through, each SysEx that reached the plug-in is between 1 and 512 bytes long.
  for (const std::vector<uint8_t>& message : t.Plugin->SysEx) {
    EXPECT_GE(message.size(), 1u);
    EXPECT_LE(message.size(), 512u);
  }
  for (int size : t.Plugin->BlockSizes) EXPECT_EQ(size, 64);
}

}  // namespace
}  // namespace corvanthe::app
