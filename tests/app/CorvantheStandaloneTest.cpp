// The real synthesizer inside the application's host: a key from a MIDI keyboard sounds, and the
// note the synthesizer plays goes out of the MIDI output port.

#include <gtest/gtest.h>

#include <cmath>

#include "app/StandaloneHost.h"
#include "plugin/Corvanthe.h"
#include "tests/support/AllocationCounter.h"
#include "tests/app/AppTestSupport.h"

namespace corvanthe::app {
namespace {

double Rms(const std::vector<double>& x, size_t begin, size_t end) {
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) sum += x[i] * x[i];
  return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
}

TEST(CorvantheStandalone, AKeyFromTheKeyboardSoundsInTheNextBlock) {
  auto world = test::MakeWorld();
  StandaloneHostOptions options;
  options.SettingsPath = test::FreshFolder("corvanthe") + "/settings.ini";
  options.Backend = std::make_shared<FakeDeviceBackend>(world);
  std::unique_ptr<StandaloneHost> host = CreateStandaloneHost(options);
  host->SetFadeOutWaitLimit(std::chrono::milliseconds(20));
  ASSERT_EQ(host->Plug().GetAPI(), iplug::kAPIAPP);
  host->InitStandaloneHost();
  host->Settings().MidiInputPort = "Keys A";
  host->Settings().MidiOutputPort = "Synth Out";
  ASSERT_TRUE(host->SelectMidiPort(MidiDirection::Input, "Keys A"));
  ASSERT_TRUE(host->SelectMidiPort(MidiDirection::Output, "Synth Out"));
  ASSERT_TRUE(host->ApplyAudioSettings());

  const std::vector<double> quiet = world->RunCallback(256);
  EXPECT_EQ(Rms(quiet, 0, 512), 0.0);
  ASSERT_TRUE(world->Inject({0x90, 60, 110}));
  const std::vector<double> playing = world->RunCallback(256);
  EXPECT_GT(Rms(playing, 0, 256), 1e-3);
  EXPECT_GT(Rms(playing, 256, 512), 1e-3);
  for (double v : playing) EXPECT_TRUE(std::isfinite(v));
  // The played note leaves through the output port.
  bool noteOut = false;
  for (const std::vector<uint8_t>& message : world->MidiSent)
    noteOut = noteOut || (message.size() == 3 && (message[0] & 0xF0) == 0x90 && message[1] == 60);
  EXPECT_TRUE(noteOut);
}

TEST(CorvantheStandalone, TheCallbackAllocatesNothing) {
  auto world = test::MakeWorld();
  StandaloneHostOptions options;
  options.SettingsPath = test::FreshFolder("corvanthe-alloc") + "/settings.ini";
  options.Backend = std::make_shared<FakeDeviceBackend>(world);
  std::unique_ptr<StandaloneHost> host = CreateStandaloneHost(options);
  host->SetFadeOutWaitLimit(std::chrono::milliseconds(20));
  host->InitStandaloneHost();
  ASSERT_TRUE(host->SelectMidiPort(MidiDirection::Input, "Keys A"));
  ASSERT_TRUE(host->ApplyAudioSettings());
  std::vector<double> buffer(2 * 4096);
  world->RunCallbackInto(buffer.data(), 512);
  // Odd sizes go through the block kept ahead; MIDI and system-exclusive input on the way.
  const uint32_t sizes[] = {100, 512, 37, 64, 1000};
  for (uint32_t frames : sizes) {
    world->Inject({0x90, static_cast<uint8_t>(40 + frames % 40), 100});
    world->Inject({0xF0, 0x7D, 0x00, 0xF7});
    const corvanthe::test::AllocationScope scope;
    ASSERT_TRUE(world->RunCallbackInto(buffer.data(), frames));
    EXPECT_EQ(scope.Allocations(), 0u) << frames;
  }
}

TEST(CorvantheStandalone, TheNoIoModeStillPlaysBlocksAskedFor) {
  StandaloneHostOptions options;
  options.SettingsPath = test::FreshFolder("corvanthe-noio") + "/settings.ini";
  options.Backend = std::make_shared<FakeDeviceBackend>(test::MakeWorld());
  std::unique_ptr<StandaloneHost> host = CreateStandaloneHost(options);
  // The command line is read after the host exists.
  host->SetNoIO(true);
  host->InitStandaloneHost();
  EXPECT_EQ(host->Driver(), nullptr);
  Corvanthe* synth = host->PlugAs<Corvanthe>();
  ASSERT_NE(synth, nullptr);
  EXPECT_EQ(synth->GetBlockSize(), kHostBlockSize);
  // A key from the page's keyboard sounds in the next block.
  synth->SendMidiMsgFromUI(iplug::IMidiMsg(0, 0x90, 64, 100));
  std::vector<double> left(64);
  std::vector<double> right(64);
  host->ProcessHostBlock(left.data(), right.data());
  EXPECT_GT(Rms(left, 0, 64), 1e-4);
}

}  // namespace
}  // namespace corvanthe::app
