#include "tests/plugin/PluginHarness.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace corvanthe::test {

namespace {

// Created before any test runs (static initialisation) and removed at exit.
struct TemporaryDataHome {
  TemporaryDataHome() {
    char pattern[] = "/tmp/corvanthe-plugin-tests-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "/tmp/corvanthe-plugin-tests";
    setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~TemporaryDataHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

TemporaryDataHome& DataHome() {
  static TemporaryDataHome home;
  return home;
}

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
  const size_t size = static_cast<size_t>(frames > 0 ? frames : 0);
  left.assign(size, 1234.0);  // never a value the engine writes
  right.assign(size, 1234.0);
  for (const iplug::IMidiMsg& msg : messages) plug->ProcessMidiFromHost(msg);
  iplug::sample* outputs[2] = {left.data(), right.data()};
  plug->ProcessBuffers(nullptr, outputs, frames);
}

}  // namespace corvanthe::test
