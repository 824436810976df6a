// A control tick on the settings of the last one skips the set-ups that would come out as they
// are. Held against an engine made to set everything up on every tick, the output must match bit
// for bit: with the chain awake and resting, the tempo moving without a parameter, and the
// moving lo-fi, reverb and phaser settings that step on their own.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/params/ParamIndex.h"
#include "engine/params/ParamTable.h"

namespace corvanthe {
namespace {

struct StillCase {
  std::string Name;
  std::vector<std::pair<const char*, float>> Settings;
  bool RestForbidden = false;
  bool Rests = true;  // the chain comes to rest between the chords
};

void Apply(Engine& e, const StillCase& c) {
  // Short tails, so that the chain comes to rest before the second chord.
  e.SetParamValue(param::kReverbDecay, 0.4f);
  e.SetParamValue(param::kDelayFeedback, 0.2f);
  for (const auto& [id, value] : c.Settings) {
    const int32_t index = FindParam(id);
    ASSERT_GE(index, 0) << id;
    e.SetParamValue(index, value);
  }
  e.RestForbidden = c.RestForbidden ? 1 : 0;
}

class StillTick : public ::testing::TestWithParam<StillCase> {};

TEST_P(StillTick, SetsUpAsAFullTickWould) {
  const StillCase& c = GetParam();
  auto still = std::make_unique<Engine>();
  auto full = std::make_unique<Engine>();
  Apply(*still, c);
  Apply(*full, c);
  // Blocks of 48 frames: ticks fall inside blocks as well as on their edges.
  constexpr int kBlock = 48;
  float a[2][kBlock], b[2][kBlock];
  int64_t frame = 0;
  int32_t firstDifference = -1;
  for (int block = 0; block < 48000 * 12 / kBlock && firstDifference < 0; ++block) {
    for (Engine* e : {still.get(), full.get()}) {
      // A chord at the start and after 10 s of silence (the chain rests in between), a tempo that
      // moves without a parameter, and one parameter moved once.
      if (block == 10 || block == 10000) {
        for (int k = 0; k < 3; ++k) e->KeyDown(48 + 4 * k, 0.9f);
      }
      if (block == 40 || block == 10030) {
        for (int k = 0; k < 3; ++k) e->KeyUp(48 + 4 * k);
      }
      e->SyncTransport(block < 10500 ? 120.0 : 96.0, double(frame) / 24000.0, block >= 11000);
      if (block == 11500) e->SetParamValue(param::kReverbSize, 0.8f);
    }
    // Forced: every tick of this engine sets everything up from the live values.
    for (int k = 0; k < kBlock; k += 16) {
      full->ParamsMoved = 1;
      full->Render(b[0] + k, b[1] + k, 16, k);
    }
    still->Render(a[0], a[1], kBlock, 0);
    if (std::memcmp(a, b, sizeof a) != 0) firstDifference = block;
    frame += kBlock;
  }
  EXPECT_EQ(firstDifference, -1) << "first differing block";
  EXPECT_EQ(still->BusRestCount > 0, c.Rests && !c.RestForbidden);
}

std::vector<StillCase> Cases() {
  const std::vector<std::pair<const char*, float>> everything = {
      {"wowOn", 1}, {"flutterOn", 1}, {"crushOn", 1}, {"tapeOn", 1}, {"vinylOn", 1}, {"vinylMode", 0},
      {"fxOn", 1},  {"phaserOn", 1},  {"slicerOn", 1}, {"delayOn", 1}, {"reverbOn", 1}};
  std::vector<StillCase> cases;
  cases.push_back({"DefaultPatch", {}, false});
  cases.push_back({"DefaultPatchNothingRests", {}, true});
  cases.push_back({"EverythingOn", everything, false});
  auto random = everything;
  random.push_back({"wowShape", 1});
  random.push_back({"delaySync", 1});
  random.push_back({"tapeMachine", 1});
  random.push_back({"tapeDropouts", 0.7f});
  // The VHS machine's hiss keeps the chain awake.
  cases.push_back({"RandomWowSyncedDelayVhs", random, false, false});
  auto spring = everything;
  spring.push_back({"reverbType", 2});
  spring.push_back({"fxType", 1});
  spring.push_back({"fxBbd", 1});
  // The colouring's hiss keeps the chain awake.
  cases.push_back({"SpringChorusColoured", spring, false, false});
  auto shimmer = everything;
  shimmer.push_back({"reverbType", 1});
  shimmer.push_back({"reverbFreeze", 1});
  shimmer.push_back({"phaserStages", 1});
  cases.push_back({"ShimmerFrozenNothingRests", shimmer, true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, StillTick, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<StillCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace corvanthe

namespace corvanthe {
namespace {

// Modulation skips its pass while nothing is routed and nothing it reads moved; a routing stored
// from another thread, or a macro raised, must still take effect at the next tick.
struct RoutingCase {
  const char* Name;
  void (*Before)(Engine&);  // what stands before the idle stretch
  void (*Route)(Engine&);   // what comes during it
};

TEST(StillTickRouting, ARoutingMadeWhileNothingIsRoutedTakesEffectAtTheNextTick) {
  const auto nothing = [](Engine&) {};
  const auto raiseMacro = [](Engine& e) { e.SetParamValue(param::MacroParam(0), 0.8f); };
  const auto linkMacro = [](Engine& e) { e.SetMacroLink(0, 0, param::kFxMix, 0.5f); };
  const RoutingCase cases[] = {
      {"slot target", nothing, [](Engine& e) { e.SetModSlotTarget(0, param::kFxMix); }},
      {"link of a raised macro", raiseMacro, linkMacro},
      {"macro raised over its link", linkMacro, raiseMacro},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto e = std::make_unique<Engine>();
    c.Before(*e);
    e->SetParamValue(param::MatrixAmountParam(0), 1.0f);
    float l[256], r[256];
    for (int i = 0; i < 20; ++i) e->Render(l, r, 256, 0);
    ASSERT_EQ(e->ModulatedFlags[param::kFxMix], 0);
    c.Route(*e);
    e->Render(l, r, 16, 0);
    EXPECT_EQ(e->ModulatedFlags[param::kFxMix], 1);
  }
}

}  // namespace
}  // namespace corvanthe
