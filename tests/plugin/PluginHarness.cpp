/*
 * Builds a test instance, resets it and renders blocks into two double buffers, with host MIDI
 * handed over first. Every harness in the program shares one temporary data home.
 */
#include "tests/plugin/PluginHarness.h"


#include "tests/support/TemporaryDataHome.h"

namespace corvanthe::test {

namespace {

TemporaryDataHome& DataHome() {
  // The function-local static creates the home once, on first use, and every harness shares it.
  static TemporaryDataHome home("corvanthe-plugin-tests");
  return home;
}

// Initialising this at namespace scope creates the home during static initialisation. The
// constructor reads the flag so that it is referenced.
const bool kDataHomeReady = !DataHome().path.empty();

}  // namespace

const std::string& TestDataHome() { return DataHome().path; }

Harness::Harness(double sampleRate, int blockSize, iplug::EAPI api) {
  (void)kDataHomeReady;
  iplug::InstanceInfo info;
  info.API = api;
  plug = MakePlug(info);
  plug->SetHostCallbacks(&host);
  plug->ResetProcessor(sampleRate, blockSize);
}

void Harness::Process(int frames, const std::vector<iplug::IMidiMsg>& messages) {
  // A negative frame count sizes the buffers at zero, but the count is still passed on to
  // ProcessBuffers unchanged.
  const size_t size = static_cast<size_t>(frames > 0 ? frames : 0);
  left.assign(size, 1234.0);  // never a value the engine writes
  right.assign(size, 1234.0);
  for (const iplug::IMidiMsg& msg : messages) plug->ProcessMidiFromHost(msg);
  iplug::sample* outputs[2] = {left.data(), right.data()};
  plug->ProcessBuffers(nullptr, outputs, frames);
}

}  // namespace corvanthe::test
