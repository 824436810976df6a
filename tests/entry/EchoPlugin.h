#pragma once
// A small plug-in for testing the format adapters in-process: it sends every MIDI message it was given
// back out in reverse order (so the adapter has to sort them), and renders a constant 0.25.

#include "tests/framework/TestPlugin.h"

namespace corvanthe::test {

class EchoPlugin : public iplug::test::TestPlugin {
 public:
  explicit EchoPlugin(iplug::EAPI api) : TestPlugin(api) {}
  void ProcessBlock(iplug::sample** inputs, iplug::sample** outputs, int nFrames) override {
    TestPlugin::ProcessBlock(inputs, outputs, nFrames);
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < nFrames; ++i) outputs[c][i] = 0.25;
    for (auto it = MidiIn.rbegin(); it != MidiIn.rend(); ++it) SendMidiMsg(*it);
    MidiIn.clear();
  }
};

}  // namespace corvanthe::test
