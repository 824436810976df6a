/*
 * Provides shared fixtures for the framework tests. TestPlugin is a four-parameter instrument that
 * records every framework callback in Log and keeps the MIDI, SysEx, keys and message data it
 * receives. RecordingHost records the host calls it gets and can refuse resizes. PluginWithEditor
 * wires a TestPlugin to a RecordingHost and a fake web view. Tests read these recorded vectors to
 * check what arrived and in what order.
 */
#pragma once
// A small plug-in and a recording host for the framework tests.

#include <string>
#include <vector>

#include "framework/FakeWebView.h"
#include "framework/IPlugInstance.h"

namespace iplug::test {

// Stands in for the host: each callback appends a line to Calls, so tests can compare the whole
// sequence, and the informed normalized values are kept separately.
struct RecordingHost : IHostCallbacks {
  std::vector<std::string> Calls;
  std::vector<IMidiMsg> MidiOut;
  std::vector<double> InformedValues;
  bool AcceptResize = true;

  void BeginInformHostOfParamChange(int paramIdx) override { Calls.push_back("begin " + std::to_string(paramIdx)); }
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override {
    Calls.push_back("value " + std::to_string(paramIdx));
    InformedValues.push_back(normalizedValue);
  }
  void EndInformHostOfParamChange(int paramIdx) override { Calls.push_back("end " + std::to_string(paramIdx)); }
  // The resize is recorded even when refused; AcceptResize decides the answer.
  bool EditorResize(int width, int height) override {
    Calls.push_back("resize " + std::to_string(width) + "x" + std::to_string(height));
    return AcceptResize;
  }
  // Accepts every outgoing message and keeps it with its offset.
  bool SendMidiMsg(const IMidiMsg& msg) override {
    MidiOut.push_back(msg);
    return true;
  }
};

// "0-2" means no inputs and two outputs; the editor starts at 800 by 600, and the min and max
// values bound its resizes.
inline Config TestConfig(int nParams) {
  Config config;
  config.NParams = nParams;
  config.ChannelIO = "0-2";
  config.PluginName = "Tester";
  config.ProductName = "Tester";
  config.MfrName = "Maker";
  config.VendorVersion = 0x10203;
  config.UniqueID = MakeFourCC("Test");
  config.MfrID = MakeFourCC("Mkr1");
  config.DoesMidiIn = true;
  config.DoesMidiOut = true;
  config.StateChunks = true;
  config.PlugType = kInstrument;
  config.HasUI = true;
  config.EditorWidth = 800;
  config.EditorHeight = 600;
  config.MinWidth = 400;
  config.MaxWidth = 1600;
  config.MinHeight = 300;
  config.MaxHeight = 1200;
  return config;
}

// Parameters: 0 toggle "Gate", 1 enum "Wave" (Saw|Square|Sine), 2 cutoff 20..20000 with a power curve
// of 4, 3 pitch -24..24 stepped by 1.
class TestPlugin : public IPlugInstance {
 public:
  // Defaults to the VST3 API. The four parameters are set up here, so each instance starts from
  // the same defaults.
  explicit TestPlugin(EAPI api = kAPIVST3) : IPlugInstance(InstanceInfo{api, nullptr, nullptr}, TestConfig(4)) {
    GetParam(0)->InitBool("Gate", false);
    GetParam(1)->InitEnum("Wave", 0, 3);
    GetParam(1)->SetDisplayText(0, "Saw");
    GetParam(1)->SetDisplayText(1, "Square");
    GetParam(1)->SetDisplayText(2, "Sine");
    GetParam(2)->InitDouble("Cutoff", 1000.0, 20.0, 20000.0, (20000.0 - 20.0) / 10000.0, "Hz", 0, "",
                            ShapePowCurve(4.0), IParam::kUnitCustom);
    GetParam(3)->InitDouble("Pitch", 0.0, -24.0, 24.0, 1.0, "st", IParam::kFlagStepped, "", ShapePowCurve(1.0),
                            IParam::kUnitCustom);
  }

  // Everything the framework calls, in order.
  std::vector<std::string> Log;
  std::vector<IMidiMsg> MidiIn;
  std::vector<std::vector<uint8_t>> SysExIn;
  std::vector<IKeyPress> KeysDown;
  std::vector<IKeyPress> KeysUp;
  std::vector<uint8_t> LastMessageData;
  int ParamChangesFromPresetRecall = 0;

  // Logs the block, then defers to the base processor.
  void ProcessBlock(sample** inputs, sample** outputs, int nFrames) override {
    Log.push_back("block " + std::to_string(nFrames));
    IPlugProcessor::ProcessBlock(inputs, outputs, nFrames);
  }
  void ProcessMidiMsg(const IMidiMsg& msg) override {
    Log.push_back("midi " + std::to_string(msg.mStatus));
    MidiIn.push_back(msg);
  }
  void ProcessSysEx(const ISysEx& msg) override {
    Log.push_back("sysex " + std::to_string(msg.mSize));
    // Keeps its own copy of the bytes for later comparison.
    SysExIn.emplace_back(msg.mData, msg.mData + msg.mSize);
  }
  void OnReset() override {
    Log.push_back("reset " + std::to_string(static_cast<int>(GetSampleRate())) + " " + std::to_string(GetBlockSize()));
  }
  void OnIdle() override { Log.push_back("idle"); }
  void OnUIOpen() override { Log.push_back("open"); }
  void OnUIClose() override { Log.push_back("close"); }
  // Preset-recall changes are only counted, so restoring state does not flood Log; changes from
  // other sources log their index and source.
  void OnParamChange(int paramIdx, EParamSource source, int) override {
    if (source == kPresetRecall) {
      ++ParamChangesFromPresetRecall;
    } else {
      Log.push_back("param " + std::to_string(paramIdx) + " source " + std::to_string(source));
    }
  }
  void OnMidiMsgUI(const IMidiMsg& msg) override { Log.push_back("ui midi " + std::to_string(msg.mStatus)); }
  void OnSysexMsgUI(const ISysEx& msg) override { Log.push_back("ui sysex " + std::to_string(msg.mSize)); }
  bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData) override {
    Log.push_back("message " + std::to_string(msgTag) + " " + std::to_string(ctrlTag) + " " + std::to_string(dataSize));
    const auto* bytes = static_cast<const uint8_t*>(pData);
    // A null payload is recorded as empty even when a size is given.
    LastMessageData.assign(bytes, bytes + (pData ? dataSize : 0));
    return true;
  }
  bool OnKeyDown(const IKeyPress& key) override {
    KeysDown.push_back(key);
    // Records the key, then returns the instance's default answer.
    return IPlugInstance::OnKeyDown(key);
  }
  bool OnKeyUp(const IKeyPress& key) override {
    KeysUp.push_back(key);
    // Key-ups are recorded and reported as unhandled.
    return false;
  }
};

// A plug-in with an open editor showing a fake web view.
struct PluginWithEditor {
  TestPlugin Plugin;
  RecordingHost Host;
  // Points at the view whose ownership was moved into the plug-in; it lets tests drive and inspect
  // that view only while the plug-in keeps it.
  FakeWebView* View = nullptr;

  PluginWithEditor() {
    Plugin.SetHostCallbacks(&Host);
    auto view = std::make_unique<FakeWebView>();
    View = view.get();
    // Attaching gives the view its setup script and initial bounds, which the editor tests check.
    Plugin.AttachWebView(std::move(view));
  }
};

}  // namespace iplug::test
