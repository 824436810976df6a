#pragma once
// Drives an Engine in tests: parameters by id, and rendering either through the whole Render
// path or only the voices (control tick plus RenderVoices, without the effects bus). Header-only,
// because every test program links tests/support and not all of them link the engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "engine/params/ParamTable.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe::test {

struct StereoBuffer {
  std::vector<float> Left;
  std::vector<float> Right;
};

// A heap engine (it is large), prepared for the rate.
inline std::unique_ptr<Engine> MakeEngine(double sampleRate = 48000.0) {
  auto engine = std::make_unique<Engine>();
  engine->Prepare(sampleRate);
  return engine;
}

// The id of a source's parameter: source k (0..7) and the id's suffix ("On", "Wave", ...).
inline std::string SourceParamId(int k, const char* suffix) { return "osc" + std::to_string(k + 1) + suffix; }

// Sets a parameter by id; fails the current test for an unknown id.
inline void SetParam(Engine& engine, const char* id, float value) {
  const int index = FindParam(id);
  ASSERT_GE(index, 0) << "unknown parameter id " << id;
  engine.SetParamValue(index, value);
}

inline void SetParams(Engine& engine, const std::vector<std::pair<const char*, float>>& values) {
  for (const auto& [id, value] : values) SetParam(engine, id, value);
}

// The voices' dry sum: the control tick every 16 samples and RenderVoices, as Render cuts them.
inline StereoBuffer RenderVoicesOnly(Engine& engine, int frames) {
  StereoBuffer out{std::vector<float>(size_t(frames)), std::vector<float>(size_t(frames))};
  int done = 0;
  while (done < frames) {
    if (engine.ControlCounter <= 0) {
      engine.ControlTick();
      engine.ControlCounter = kControlInterval;
    }
    const int h = std::min(frames - done, engine.ControlCounter);
    engine.RenderVoices(out.Left.data() + done, out.Right.data() + done, h);
    engine.ControlCounter -= h;
    done += h;
  }
  return out;
}

// Plays sixteen notes, releases them and renders their tails: nothing may allocate, every voice
// must end and the output must stay finite and free of denormals.
inline void ExpectSixteenNotesWithoutAllocating(Engine& e) {
  for (int note = 40; note < 56; ++note) e.KeyDown(note, 0.7f);
  std::vector<float> left(4096), right(4096);
  {
    AllocationScope scope;
    e.Render(left.data(), right.data(), 4096, 0);
    for (int note = 40; note < 56; ++note) e.KeyUp(note);
    e.Render(left.data(), right.data(), 4096, 0);
    e.Render(left.data(), right.data(), 4096, 0);
    EXPECT_EQ(scope.Allocations(), 0u);
  }
  for (const Voice& v : e.Voices) EXPECT_EQ(v.State, kVoiceIdle);
  EXPECT_TRUE(AllFiniteNormal(left));
  EXPECT_TRUE(AllFiniteNormal(right));
}

// The engine's full output.
inline StereoBuffer RenderAll(Engine& engine, int frames) {
  StereoBuffer out{std::vector<float>(size_t(frames)), std::vector<float>(size_t(frames))};
  engine.Render(out.Left.data(), out.Right.data(), frames, 0);
  return out;
}

// After a long hostile render: everything played stayed finite, normal and below the peak bound;
// with all notes off, the tail fades out and every voice ends.
inline void ExpectEndsFiniteBoundedAndIdle(Engine& e, const std::vector<float>& played, double peakBound) {
  e.AllNotesOff();
  const auto tail = RenderAll(e, 48000);
  EXPECT_TRUE(AllFiniteNormal(played));
  EXPECT_TRUE(AllFiniteNormal(tail.Left));
  EXPECT_LT(Peak(played), peakBound);
  for (const Voice& v : e.Voices) EXPECT_EQ(v.State, kVoiceIdle);
}

}  // namespace corvanthe::test
