#pragma once
// Drives an Engine in tests: parameters by id, keys, and rendering either through the whole
// Render path or only the voices (control tick plus RenderVoices, without the effects bus).

#include <memory>
#include <utility>
#include <vector>

#include "engine/Engine.h"

namespace corvanthe::test {

struct StereoBuffer {
  std::vector<float> Left;
  std::vector<float> Right;
};

// A heap engine (it is large), prepared for the rate.
std::unique_ptr<Engine> MakeEngine(double sampleRate = 48000.0);

// Sets a parameter by id; fails the current test for an unknown id.
void SetParam(Engine& engine, const char* id, float value);
void SetParams(Engine& engine, const std::vector<std::pair<const char*, float>>& values);

// The voices' dry sum: the control tick every 16 samples and RenderVoices, as Render cuts them.
StereoBuffer RenderVoicesOnly(Engine& engine, int frames);

// The engine's full output.
StereoBuffer RenderAll(Engine& engine, int frames);

}  // namespace corvanthe::test
