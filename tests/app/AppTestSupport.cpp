/*
 * Supplies the pieces the device tests share. The test plug-in has one parameter, no inputs and
 * two outputs, and takes MIDI in and out. Each block it records its size, the tempo and the
 * transport state, and writes a ramp or a constant. MakeWorld fills a fake device world, and
 * MakeHost joins that world, a fresh plug-in and a settings file into an initialised
 * StandaloneHost. The host's messages are collected in a shared list.
 */
#include "tests/app/AppTestSupport.h"

#include <fstream>
#include <sstream>

#include "tests/support/TemporaryDataHome.h"

namespace corvanthe::app::test {

namespace {

// There is one data home per test program, and FreshFolder creates every test folder below it.
corvanthe::test::TemporaryDataHome gDataHome("corvanthe-app-tests");

iplug::Config AppTestConfig() {
  iplug::Config config;
  config.NParams = 1;
  config.ChannelIO = "0-2";
  config.PluginName = "Tester";
  config.ProductName = "Tester";
  config.MfrName = "Maker";
  config.VendorVersion = 0x10203;
  config.DoesMidiIn = true;
  config.DoesMidiOut = true;
  config.PlugType = iplug::kInstrument;
  return config;
}

AudioDeviceInfo Device(const std::string& name, uint32_t in, uint32_t out, bool defaults,
                       std::vector<uint32_t> rates = {44100, 48000, 96000}) {
  AudioDeviceInfo info;
  info.Name = name;
  info.InputChannels = in;
  info.OutputChannels = out;
  // A device is marked as the default only in a direction it has channels for, so "hw:Card B,0",
  // with no inputs, is never the default input.
  info.IsDefaultInput = defaults && in > 0;
  info.IsDefaultOutput = defaults && out > 0;
  info.SampleRates = std::move(rates);
  return info;
}

}  // namespace

AppTestPlugin::AppTestPlugin()
    : iplug::IPlugInstance(iplug::InstanceInfo{iplug::kAPIAPP, nullptr, nullptr}, AppTestConfig()) {
  GetParam(0)->InitDouble("Level", 0.5, 0.0, 1.0, 0.01);
}

void AppTestPlugin::ProcessBlock(iplug::sample** /*inputs*/, iplug::sample** outputs, int nFrames) {
  BlockSizes.push_back(nFrames);
  Events.push_back("block " + std::to_string(nFrames));
  TemposSeen.push_back(GetTempo());
  RunningSeen.push_back(GetTransportIsRunning());
  for (int i = 0; i < nFrames; ++i) {
    // mFrame carries over from block to block, so the ramp continues across them. A first block of
    // 4 writes 1 to 4, and the next starts at 5.
    mFrame += 1.0;
    outputs[0][i] = Constant ? 1.0 : mFrame;
    outputs[1][i] = Constant ? 1.0 : -mFrame;
  }
  // Queued MIDI is sent once, during this block, and the clear keeps it from being sent again.
  for (const iplug::IMidiMsg& msg : MidiToSend) SendMidiMsg(msg);
  MidiToSend.clear();
  // The counter is raised after all of the block's records are written.
  Blocks.fetch_add(1);
}

void AppTestPlugin::ProcessMidiMsg(const iplug::IMidiMsg& msg) {
  Midi.push_back(msg);
  Events.push_back("midi " + std::to_string(msg.mStatus) + " " + std::to_string(msg.mData1) + " " +
                   std::to_string(msg.mData2));
}

void AppTestPlugin::ProcessSysEx(const iplug::ISysEx& msg) {
  SysEx.emplace_back(msg.mData, msg.mData + msg.mSize);
  Events.push_back("sysex " + std::to_string(msg.mSize));
}

std::string FreshFolder(const std::string& name) {
  // The counter is per process, so each call gets a new name, such as t1-host and then t2-host,
  // even when the name is the same.
  static int counter = 0;
  const std::string path = gDataHome.path + "/t" + std::to_string(++counter) + "-" + name;
  std::filesystem::create_directories(path);
  return path;
}

std::shared_ptr<FakeDeviceWorld> MakeWorld() {
  auto world = std::make_shared<FakeDeviceWorld>();
  world->Devices[kDriverAlsa] = {Device("hw:Card A,0", 2, 2, true), Device("hw:Card B,0", 0, 8, false, {44100, 48000})};
  world->Devices[kDriverJack] = {Device("system", 2, 2, true)};
  world->Devices[kDriverPulse] = {};
  world->MidiInputPorts = {"Keys A", "Keys B"};
  world->MidiOutputPorts = {"Synth Out"};
  return world;
}

HostUnderTest MakeHost(std::shared_ptr<FakeDeviceWorld> world, const std::string& settingsText, bool noIo) {
  HostUnderTest made;
  made.World = world;
  const std::string folder = FreshFolder("host");
  const std::string path = folder + "/settings.ini";
  // With empty text no file is written, and the host starts without a settings file.
  if (!settingsText.empty()) std::ofstream(path) << settingsText;
  auto plugin = std::make_unique<AppTestPlugin>();
  made.Plugin = plugin.get();
  StandaloneHostOptions options;
  options.NoIo = noIo;
  options.SettingsPath = path;
  options.Backend = std::make_shared<FakeDeviceBackend>(world);
  made.Host = std::make_unique<StandaloneHost>(std::move(plugin), options);
  // The lambda holds its own shared owner of the list, so the messages stay reachable however
  // HostUnderTest is moved.
  auto messages = made.Messages;
  made.Host->SetMessageFunction(
      [messages](const std::string& text, const std::string& title) { messages->push_back(title + ": " + text); });
  // Most tests run callbacks themselves and none at the end: do not wait long for a fade-out.
  if (world->ThreadFrames == 0) made.Host->SetFadeOutWaitLimit(std::chrono::milliseconds(20));
  // Init runs after the message function and the fade-out limit are set, so any message from init
  // reaches the list.
  made.Host->InitStandaloneHost();
  return made;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace corvanthe::app::test
