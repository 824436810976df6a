/*
 * Builds the editor harness. A plug is made for the chosen API and reset to the given rate and
 * block size, and a fake web view is attached that the plug then owns. LoadPage readies that view,
 * and Process renders stereo blocks into left and right. A static temporary data home is made once
 * for the whole test program.
 */
#include "tests/bridge/BridgeHarness.h"

#include "tests/support/TemporaryDataHome.h"

namespace corvanthe::test {

namespace {

TemporaryDataHome& DataHome() {
  static TemporaryDataHome home("corvanthe-bridge-tests");
  return home;
}

// Set during static initialisation, so the data home exists before any test runs; the constructor
// names it so the variable stays referenced.
const bool kDataHomeReady = !DataHome().path.empty();

}  // namespace

EditorHarness::EditorHarness(iplug::EAPI api, double sampleRate, int blockSize) {
  (void)kDataHomeReady;
  iplug::InstanceInfo info;
  info.API = api;
  plug = MakePlug(info);
  plug->ResetProcessor(sampleRate, blockSize);
  auto fake = std::make_unique<iplug::FakeWebView>();
  view = fake.get();
  plug->AttachWebView(std::move(fake));
}

void EditorHarness::LoadPage() {
  view->MakeReady();
  view->FinishLoading();
}

void EditorHarness::Process(int frames) {
  left.assign(static_cast<size_t>(frames), 0.0);
  right.assign(static_cast<size_t>(frames), 0.0);
  iplug::sample* outputs[2] = {left.data(), right.data()};
  plug->ProcessBuffers(nullptr, outputs, frames);
}

}  // namespace corvanthe::test
