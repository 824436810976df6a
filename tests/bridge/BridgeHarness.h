#pragma once
// A main object with a fake web view attached, the way an editor window holds it, for the bridge
// tests. The test program keeps its user folders in a private temporary data home.

#include <memory>
#include <string>
#include <vector>

#include "framework/FakeWebView.h"
#include "plugin/Corvanthe.h"

namespace corvanthe::test {

struct EditorHarness {
  explicit EditorHarness(iplug::EAPI api = iplug::kAPIVST3, double sampleRate = 48000.0, int blockSize = 64);

  // The page loads: the parameter list goes out and the page counts as ready.
  void LoadPage();
  void Post(const std::string& jsonText) { view->PostMessageFromPage(jsonText); }
  std::vector<std::string> TakeScripts() { return view->TakeScripts(); }
  // Renders one block of silence or of whatever the engine plays.
  void Process(int frames);

  std::unique_ptr<Corvanthe> plug;
  iplug::FakeWebView* view = nullptr;  // owned by the plug's editor
  std::vector<double> left;
  std::vector<double> right;
};

}  // namespace corvanthe::test
