#pragma once
// A main object driven the way a format adapter drives it: host callbacks that record MIDI out,
// a reset at a chosen rate and block size, and blocks rendered into double buffers.
//
// Every test program that links this file keeps its user folders in a private temporary data
// home, never under the real one.

#include <memory>
#include <string>
#include <vector>

#include "framework/IHostCallbacks.h"
#include "plugin/Corvanthe.h"

namespace corvanthe::test {

class RecordingHost : public iplug::IHostCallbacks {
 public:
  RecordingHost() { midiOut.reserve(4096); }
  void BeginInformHostOfParamChange(int) override {}
  void InformHostOfParamChange(int, double) override {}
  void EndInformHostOfParamChange(int) override {}
  bool SendMidiMsg(const iplug::IMidiMsg& msg) override {
    if (midiOut.size() < midiOut.capacity()) midiOut.push_back(msg);
    return true;
  }
  std::vector<iplug::IMidiMsg> midiOut;
};

// The temporary data home the test program uses.
const std::string& TestDataHome();

struct Harness {
  explicit Harness(double sampleRate = 48000.0, int blockSize = 64, iplug::EAPI api = iplug::kAPIVST3);

  // One block of frames; messages are handed over first, as the framework does.
  void Process(int frames, const std::vector<iplug::IMidiMsg>& messages = {});

  Corvanthe& operator*() { return *plug; }
  Corvanthe* operator->() { return plug.get(); }

  std::unique_ptr<Corvanthe> plug;
  RecordingHost host;
  std::vector<double> left;
  std::vector<double> right;
};

}  // namespace corvanthe::test
