// While the effects chain rests, what runs free of the signal steps as it does awake: held against
// an engine that never rests, the hall's network lengths, the ensemble's and chorus's oscillators,
// the lo-fi's glides and noise generators stand on the same bits at every block while resting,
// and the noise filters (which stand still while resting) again once the chain has woken.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/params/ParamIndex.h"
#include "engine/params/ParamTable.h"

namespace corvanthe {
namespace {

struct FreeRunCase {
  std::string Name;
  double Rate;
  int32_t Block;  // frames per render call: odd sizes cut the control interval anywhere
  std::vector<std::pair<const char*, float>> Settings;
};

void Apply(Engine& e, const FreeRunCase& c, bool allowRest) {
  e.Prepare(c.Rate);
  // Short tails, so that the chain comes to rest soon after the note.
  e.SetParamValue(param::kReverbDecay, 0.4f);
  e.SetParamValue(param::kDelayFeedback, 0.2f);
  e.SetParamValue(param::kDelaySync, 0.0f);
  e.SetParamValue(param::kDelayTime, 0.05f);
  for (const auto& [id, value] : c.Settings) {
    const int32_t index = FindParam(id);
    ASSERT_GE(index, 0) << id;
    e.SetParamValue(index, value);
  }
  e.RestForbidden = allowRest ? 0 : 1;
}

// The first value whose bits differ between the two engines ("" when none does).
std::string FirstDifference(const Engine& a, const Engine& b, bool noiseFilters) {
  const auto same = [](float x, float y) { return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y); };
  for (int i = 0; i < Reverb::kChannels; ++i)
    if (!same(a.Reverb.NetworkLength[i], b.Reverb.NetworkLength[i])) return "network length " + std::to_string(i);
  const QuadratureOscillator* oa[3] = {&a.Ensemble.LfoSlow, &a.Ensemble.LfoFast, &a.Chorus.Lfo};
  const QuadratureOscillator* ob[3] = {&b.Ensemble.LfoSlow, &b.Ensemble.LfoFast, &b.Chorus.Lfo};
  for (int k = 0; k < 3; ++k)
    if (!same(oa[k]->C, ob[k]->C) || !same(oa[k]->S, ob[k]->S)) return "oscillator " + std::to_string(k);
  if (!same(a.LoFi.WowDelay, b.LoFi.WowDelay) || !same(a.LoFi.FlutterDelay, b.LoFi.FlutterDelay)) return "wow or flutter";
  if (!same(a.LoFi.HoldPhase, b.LoFi.HoldPhase)) return "crush clock";
  for (int ch = 0; ch < 2; ++ch) {
    if (a.LoFi.HissNoise[ch] != b.LoFi.HissNoise[ch]) return "hiss generator";
    if (a.LoFi.VinylNoise[ch] != b.LoFi.VinylNoise[ch]) return "vinyl generator";
    if (!noiseFilters) continue;
    if (!same(a.LoFi.HissState[ch], b.LoFi.HissState[ch])) return "hiss filter";
    if (!same(a.LoFi.SurfaceState[ch], b.LoFi.SurfaceState[ch]) || !same(a.LoFi.RumbleState[ch], b.LoFi.RumbleState[ch]) ||
        !same(a.LoFi.CrackleSmooth[ch], b.LoFi.CrackleSmooth[ch]))
      return "vinyl filters";
  }
  return "";
}

class RestingFreeRun : public ::testing::TestWithParam<FreeRunCase> {};

TEST_P(RestingFreeRun, StepsAsTheAwakeChainDoes) {
  const FreeRunCase& c = GetParam();
  auto resting = std::make_unique<Engine>();
  auto awake = std::make_unique<Engine>();
  Apply(*resting, c, true);
  Apply(*awake, c, false);
  std::vector<float> l(static_cast<size_t>(c.Block)), r(l.size());
  const int64_t total = static_cast<int64_t>(6.0 * c.Rate);
  const int64_t wakeAt = static_cast<int64_t>(5.0 * c.Rate);
  int64_t restingBlocks = 0;
  bool woke = false;
  for (int64_t frame = 0; frame < total; frame += c.Block) {
    for (Engine* e : {resting.get(), awake.get()}) {
      if (frame == 0) e->KeyDown(60, 0.8f);
      if (frame >= c.Block && frame < 2 * c.Block) e->KeyUp(60);
      if (frame >= wakeAt && frame < wakeAt + c.Block) e->KeyDown(67, 0.8f);
      e->Render(l.data(), r.data(), c.Block, 0);
    }
    if (resting->BusResting) {
      ++restingBlocks;
      ASSERT_EQ(FirstDifference(*resting, *awake, false), "") << "while resting, frame " << frame;
    } else if (restingBlocks > 0) {
      woke = true;
      ASSERT_EQ(FirstDifference(*resting, *awake, true), "") << "after waking, frame " << frame;
    }
  }
  EXPECT_GT(restingBlocks, 0);
  EXPECT_TRUE(woke);
}

std::vector<FreeRunCase> Cases() {
  const std::vector<std::pair<const char*, float>> hall = {{"reverbOn", 1}, {"reverbMod", 1}, {"reverbSize", 0.8f}};
  auto everything = hall;
  for (const auto& s : std::vector<std::pair<const char*, float>>{
           {"wowOn", 1}, {"flutterOn", 1}, {"crushOn", 1}, {"tapeOn", 1}, {"vinylOn", 1}, {"vinylNoise", 1}, {"fxOn", 1}})
    everything.push_back(s);
  return {
      {"DefaultPatch48k", 48000.0, 256, {}},
      {"WobblingHall44k", 44100.0, 37, hall},
      {"WobblingHall96k", 96000.0, 100, hall},
      {"WobblingHall192k", 192000.0, 256, hall},
      {"EveryLoFiModule48k", 48000.0, 29, everything},
      {"EveryLoFiModule192k", 192000.0, 64, everything},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, RestingFreeRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FreeRunCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace corvanthe
