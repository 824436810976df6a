// A CLAP host that lets a silent plug-in sleep: the process status follows what sounds, the tail
// extension reports how long the effects may ring, and a host that skips silent time hears the
// next note as a host that never slept would.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "engine/params/ParamTable.h"
#include "framework/clap/ClapTail.h"
#include "tests/entry/ClapHost.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe::test {
namespace {

constexpr uint32_t kBlock = 256;
constexpr double kRate = 48000.0;

// Blocks of silence until the plug-in asks to sleep; how many it took, or -1.
int BlocksUntilSleep(ClapInstance& plug, int most) {
  for (int b = 0; b < most; ++b)
    if (plug.Process(kBlock, nullptr, nullptr) == CLAP_PROCESS_SLEEP) return b;
  return -1;
}

TEST(ClapQuiet, StatusFollowsWhatSounds) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  ASSERT_TRUE(plug.Start(kRate, kBlock));
  // A fresh instance falls asleep within a few blocks of silence.
  EXPECT_GE(BlocksUntilSleep(plug, 20), 0);
  EXPECT_EQ(*std::max_element(plug.left.begin(), plug.left.end()), 0.0f);

  InputEvents on;
  on.NoteOn(10, 60, 0.9);
  EXPECT_EQ(plug.Process(kBlock, &on, nullptr), CLAP_PROCESS_CONTINUE);
  EXPECT_GT(Peak(plug.left), 1e-3);
  for (int b = 0; b < 20; ++b) EXPECT_EQ(plug.Process(kBlock, nullptr, nullptr), CLAP_PROCESS_CONTINUE);

  InputEvents off;
  off.NoteOff(0, 60);
  EXPECT_EQ(plug.Process(kBlock, &off, nullptr), CLAP_PROCESS_TAIL);
  // The release and the effects' tails die away; then it sleeps again.
  const int blocks = BlocksUntilSleep(plug, int(30 * kRate / kBlock));
  ASSERT_GE(blocks, 0);
  EXPECT_EQ(Peak(plug.left), 0.0);
}

TEST(ClapQuiet, TailExtensionFollowsTheEffects) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  ASSERT_TRUE(plug.Start(kRate, kBlock));
  const auto* tail = plug.Extension<ClapPluginTail>(kClapExtTail);
  ASSERT_NE(tail, nullptr);
  plug.Process(kBlock, nullptr, nullptr);
  const uint32_t plain = tail->get(plug.plugin);
  EXPECT_GT(plain, uint32_t(kRate));      // the delay's ring and the hall's decay
  EXPECT_LT(plain, uint32_t(60 * kRate));

  // A longer decay rings longer; freeze rings for ever.
  InputEvents longer;
  longer.ParamValue(0, FindParam("reverbDecay"), 20.0);
  plug.Process(kBlock, &longer, nullptr);
  EXPECT_GT(tail->get(plug.plugin), plain);
  InputEvents freeze;
  freeze.ParamValue(0, FindParam("reverbFreeze"), 1.0);
  EXPECT_NE(plug.Process(kBlock, &freeze, nullptr), CLAP_PROCESS_SLEEP);
  EXPECT_GE(tail->get(plug.plugin), uint32_t(INT32_MAX));
}

// One note after a stretch of silence, from a host that calls every block and from one that
// honours sleep and skips ten seconds (steady time jumps): the same onset and the same pitch.
TEST(ClapQuiet, ANoteAfterSkippedSilenceSoundsAsWithoutSleep) {
  // A free-running vibrato and an ensemble whose oscillators move through the silence.
  const std::vector<std::pair<const char*, double>> patch = {{"vibDepth", 30.0}, {"vibRate", 3.0}, {"fxOn", 1.0}};
  const auto start = [&](ClapInstance& plug) {
    ASSERT_TRUE(plug.Ready());
    ASSERT_TRUE(plug.Start(kRate, kBlock));
    plug.steadyTime = 0;
    InputEvents values;
    for (const auto& [id, value] : patch) values.ParamValue(0, FindParam(id), value);
    plug.Process(kBlock, &values, nullptr);
  };
  ClapInstance awake, sleeper;
  start(awake);
  start(sleeper);
  const int sleepBlock = BlocksUntilSleep(sleeper, 40);
  ASSERT_GE(sleepBlock, 0);
  const int skipped = int(10 * kRate / kBlock);
  sleeper.steadyTime += int64_t(skipped) * kBlock;
  for (int b = 0; b < sleepBlock + 1 + skipped; ++b) awake.Process(kBlock, nullptr, nullptr);

  std::vector<float> heard[2];
  ClapInstance* plugs[2] = {&awake, &sleeper};
  for (int k = 0; k < 2; ++k) {
    InputEvents on;
    on.NoteOn(37, 69, 0.9);
    for (int b = 0; b < 40; ++b) {
      plugs[k]->Process(kBlock, b == 0 ? &on : nullptr, nullptr);
      heard[k].insert(heard[k].end(), plugs[k]->left.begin(), plugs[k]->left.end());
    }
  }
  ASSERT_GT(Peak(heard[0]), 1e-3);
  EXPECT_EQ(Onset(heard[0], 1e-4), Onset(heard[1], 1e-4));
  const double pitchAwake = ZeroCrossingPitch(heard[0], kRate), pitchSlept = ZeroCrossingPitch(heard[1], kRate);
  EXPECT_NEAR(pitchSlept, pitchAwake, 1e-6 * pitchAwake);
  double largest = 0.0;
  for (size_t i = 0; i < heard[0].size(); ++i) largest = std::max(largest, double(std::fabs(heard[0][i] - heard[1][i])));
  EXPECT_LT(largest, 1e-6);
}

}  // namespace
}  // namespace corvanthe::test
