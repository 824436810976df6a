// What a VST3 host learns of silence: the output bus's silence flags are set exactly on channels
// whose block is all zero, and the tail follows the effects.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/params/ParamTable.h"
#include "tests/entry/Vst3Host.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace corvanthe::test {
namespace {

constexpr int kBlock = 256;

class Vst3Quiet : public ::testing::TestWithParam<int32> {};

TEST_P(Vst3Quiet, SilenceFlagsExactlyWhenTheOutputIsZero) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  ASSERT_TRUE(plug.Start(48000.0, kBlock, GetParam()));
  const auto check = [&](int block) {
    for (int c = 0; c < 2; ++c) {
      const std::vector<float>& x = c == 0 ? plug.left : plug.right;
      const bool zero = std::all_of(x.begin(), x.end(), [](float v) { return v == 0.0f; });
      EXPECT_EQ((plug.silenceFlags >> c) & 1u, zero ? 1u : 0u) << "block " << block << " channel " << c;
    }
  };
  EventList none, out;
  int b = 0;
  for (; b < 8; ++b) {
    plug.Process(kBlock, &none, nullptr, &out);
    check(b);
  }
  EXPECT_EQ(plug.silenceFlags & 3u, 3u) << "an idle instance is silent";
  // A note, its release and the tail that dies away: every block flagged as it is.
  EventList on;
  on.AddNoteOn(20, 60, 0.9f);
  plug.Process(kBlock, &on, nullptr, &out);
  check(b++);
  EXPECT_EQ(plug.silenceFlags & 3u, 0u);
  EventList off;
  off.AddNoteOff(0, 60);
  plug.Process(kBlock, &off, nullptr, &out);
  check(b++);
  bool silentAgain = false;
  for (int k = 0; k < 48000 * 20 / kBlock && !silentAgain; ++k, ++b) {
    plug.Process(kBlock, &none, nullptr, &out);
    check(b);
    silentAgain = (plug.silenceFlags & 3u) == 3u;
  }
  EXPECT_TRUE(silentAgain);
}

INSTANTIATE_TEST_SUITE_P(SampleSizes, Vst3Quiet, ::testing::Values(kSample32, kSample64));

TEST(Vst3QuietTail, FollowsTheEffects) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  ASSERT_TRUE(plug.Start(48000.0, kBlock, kSample32));
  EventList none, out;
  plug.Process(kBlock, &none, nullptr, &out);
  const uint32 plain = plug.processor->getTailSamples();
  EXPECT_GT(plain, 48000u);
  EXPECT_LT(plain, kInfiniteTail);
  ParameterChanges freeze;
  freeze.Add(static_cast<ParamID>(FindParam("reverbFreeze")), 0, 1.0);
  plug.Process(kBlock, &none, &freeze, &out);
  EXPECT_EQ(plug.processor->getTailSamples(), kInfiniteTail);
}

}  // namespace
}  // namespace corvanthe::test
