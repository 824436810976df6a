// Plucking one note again and again at one velocity gives plucks of one level, from the lowest
// notes to the highest (where a string keeps little but its fundamental, so a burst of noise one
// period long would set the level by chance), at every rate, and the level at 44.1, 96 and
// 192 kHz is the level at 48 kHz.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/CaseNames.h"
#include "tests/support/EngineHarness.h"

namespace corvanthe {
namespace {

using Values = std::vector<std::pair<const char*, float>>;

struct PluckCase {
  const char* what;
  Values values;  // on top of a plucked string with its filters off
  double spreadDb = 1.5;  // how far one pluck may be from another
};

constexpr int kPlucks = 5;
constexpr double kPluckSeconds = 0.25;  // each pluck's ring, measured over its first 0.2 s

// The level (dB, audible band) of each of kPlucks plucks of one note, each ringing out before the next.
std::vector<double> PluckLevels(const PluckCase& c, double rate, int note) {
  auto e = test::MakeEngine(rate);
  Values v = {{"osc1Type", 1.0f},        {"osc1Model", 1.0f},      {"osc1Exciter", 3.0f},
              {"osc1Damping", 0.4f},     {"osc1Strike", 0.3f},     {"osc1AmpAttack", 0.001f},
              {"osc1AmpSustain", 1.0f},  {"osc1AmpRelease", 0.01f}, {"osc1Filter1On", 0.0f},
              {"osc1Filter2On", 0.0f},   {"filter1On", 0.0f},      {"filter2On", 0.0f}};
  v.insert(v.end(), c.values.begin(), c.values.end());
  test::SetParams(*e, v);
  e->Prepare(rate);
  std::vector<double> levels;
  const int held = static_cast<int>(0.2 * rate);
  for (int i = 0; i < kPlucks; ++i) {
    e->KeyDown(note, 0.8f);
    const auto ring = test::RenderVoicesOnly(*e, held);
    levels.push_back(test::AudibleLevelDb(ring.Left, rate, 48.0));
    e->KeyUp(note);
    test::RenderVoicesOnly(*e, static_cast<int>((kPluckSeconds - 0.2) * rate));
  }
  return levels;
}

class PluckEvenness : public ::testing::TestWithParam<PluckCase> {};

TEST_P(PluckEvenness, RepeatedPlucksKeepOneLevelAtEveryNoteAndRate) {
  const PluckCase& c = GetParam();
  for (int note : {36, 60, 84, 96}) {
    double reference = 0.0;
    for (double rate : {48000.0, 44100.0, 96000.0, 192000.0}) {
      SCOPED_TRACE(testing::Message() << "note " << note << ", " << rate << " Hz");
      const std::vector<double> levels = PluckLevels(c, rate, note);
      const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
      ASSERT_GT(*low, -80.0) << "a pluck is silent";
      EXPECT_LT(*high - *low, c.spreadDb) << "plucks: " << testing::PrintToString(levels);
      double power = 0.0;
      for (double db : levels) power += std::pow(10.0, db / 10.0);
      const double mean = 10.0 * std::log10(power / kPlucks);
      if (rate == 48000.0) {
        reference = mean;
      } else {
        // The pickup sits on a whole sample, which at high notes moves the level of a note by up
        // to a dB with the rate's own rounding; 96 and 192 kHz round near where 48 kHz does.
        EXPECT_NEAR(mean, reference, rate == 44100.0 ? 2.0 : 1.0) << "against 48 kHz";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Strings, PluckEvenness,
    ::testing::Values(PluckCase{"Warm", {{"osc1Colour", 0.3f}, {"osc1Bright", 0.45f}, {"osc1Structure", 0.0f}}},
                      PluckCase{"Stiff", {{"osc1Colour", 0.3f}, {"osc1Bright", 0.45f}, {"osc1Structure", 0.25f}}},
                      PluckCase{"Dark", {{"osc1Colour", 0.0f}, {"osc1Bright", 0.1f}, {"osc1Structure", 0.0f}}},
                      PluckCase{"Bright", {{"osc1Colour", 1.0f}, {"osc1Bright", 0.9f}, {"osc1Structure", 0.0f}}},
                      PluckCase{"Inverted", {{"osc1Colour", 0.5f}, {"osc1Invert", 1.0f}, {"osc1Structure", 0.0f}}},
                      // The bucket-brigade path's DC blocker rings a low mode of its own below the note,
                      // which the burst reaches through its harmonics' random phases.
                      PluckCase{"Bbd", {{"osc1Colour", 0.5f}, {"osc1Bbd", 1.0f}, {"osc1Structure", 0.0f}}, 2.0}),
    test::NameFromWhat{});

}  // namespace
}  // namespace corvanthe
