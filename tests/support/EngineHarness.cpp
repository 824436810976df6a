/*
 * Test helpers that build a prepared Engine, set parameters by their string id, and render into a
 * fresh stereo buffer, either through the engine's full Render or through its voices alone, with
 * control ticks driven here.
 */
#include "tests/support/EngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/ParamSpecs.h"

namespace corvanthe::test {

std::unique_ptr<Engine> MakeEngine(double sampleRate) {
  auto engine = std::make_unique<Engine>();
  engine->Prepare(sampleRate);
  return engine;
}

void SetParam(Engine& engine, const char* id, float value) {
  const int index = FindParam(id);
  // On an unknown id this fatal assertion returns only from SetParam, so the value is skipped and
  // the caller runs on.
  ASSERT_GE(index, 0) << "unknown parameter id " << id;
  engine.SetParamValue(index, value);
}

void SetParams(Engine& engine, const std::vector<std::pair<const char*, float>>& values) {
  for (const auto& [id, value] : values) SetParam(engine, id, value);
}

StereoBuffer RenderVoicesOnly(Engine& engine, int frames) {
  StereoBuffer out{std::vector<float>(size_t(frames)), std::vector<float>(size_t(frames))};
  int done = 0;
  while (done < frames) {
    // A control tick runs whenever the counter is used up, before any voice rendering.
    if (engine.ControlCounter <= 0) {
      engine.ControlTick();
      engine.ControlCounter = kControlInterval;
    }
    // Blocks never cross a tick: if kControlInterval were 32, 100 frames would render as 32, 32,
    // 32 and 4, leaving 28 on the counter for the next call.
    const int h = std::min(frames - done, engine.ControlCounter);
    engine.RenderVoices(out.Left.data() + done, out.Right.data() + done, h);
    engine.ControlCounter -= h;
    done += h;
  }
  return out;
}

StereoBuffer RenderAll(Engine& engine, int frames) {
  StereoBuffer out{std::vector<float>(size_t(frames)), std::vector<float>(size_t(frames))};
  engine.Render(out.Left.data(), out.Right.data(), frames, 0);
  return out;
}

}  // namespace corvanthe::test
