/*
 * Checks how a typed name is matched against a fixed list, what hint follows when it does not
 * match, and how decibel levels near silence are formatted. MatchName returns the index of the
 * match or -1. DidYouMean turns that result into the text added to an error, which is empty when
 * there is nothing to suggest.
 */
#include "tools/render/NameMatch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/render/Decibels.h"

namespace corvanthe {
namespace {

// "Pad" and "PAD" differ only in letter case, and filter1Cutoff and filter2Cutoff differ in one
// character, so ties get exercised.
const std::vector<std::string_view> kNames = {"Grand Piano", "Piano Haze", "Saw", "Saw Stack", "Pad", "PAD",
                                              "filter1Cutoff", "filter2Cutoff", "osc1Wave"};

// An exact spelling wins. A case-insensitive match counts only when it is the only one, so "pad"
// matches neither row and the hint names both. Every hint starts with a space so it can follow the
// error sentence directly.
TEST(NameMatch, ExactFirstThenAnyCaseWhenOnlyOneThenSuggestions) {
  const struct {
    const char* typed;
    int index;
    const char* didYouMean;
  } cases[] = {
      {"Grand Piano", 0, ""},
      {"grand piano", 0, ""},
      {"GRAND PIANO", 0, ""},
      {"Pad", 4, ""},    // exact, though "PAD" differs only in case
      {"PAD", 5, ""},
      {"pad", -1, " Letter case decides between \"Pad\" or \"PAD\"."},
      {"Grand Pano", -1, " Did you mean \"Grand Piano\"?"},
      {"grandpiano", -1, " Did you mean \"Grand Piano\"?"},
      {"Sawtooth", -1, " Did you mean \"Saw\"?"},
      {"filter1Cutof", -1, " Did you mean \"filter1Cutoff\" or \"filter2Cutoff\"?"},
      {"cutoff", -1, " Did you mean \"filter1Cutoff\" or \"filter2Cutoff\"?"},
      {"osc1wave", 8, ""},
      {"Xylophone", -1, ""},
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    const NameMatch match = MatchName(c.typed, kNames);
    EXPECT_EQ(match.Index, c.index) << c.typed;
    EXPECT_EQ(DidYouMean(match, kNames), c.didYouMean) << c.typed;
  }
}

// -150.5 prints as -inf while -149.96 prints as -150.0, so the floor is applied to the unrounded
// value and lies between those two. ToDbfs(0.5) = 20·log10(0.5) ≈ -6.0206, which prints as
// "-6.02".
TEST(Decibels, SilenceAndLevelsBelowTheFloorPrintAsMinusInfinity) {
  EXPECT_EQ(FormatDecibels(ToDbfs(0.0), "%.1f"), "-inf");
  EXPECT_EQ(FormatDecibels(ToDbfs(7.3e-18), "%.1f"), "-inf");  // the engine's feedback offsets
  EXPECT_EQ(FormatDecibels(-150.5, "%.1f"), "-inf");
  EXPECT_EQ(FormatDecibels(-149.96, "%.1f"), "-150.0");
  EXPECT_EQ(FormatDecibels(ToDbfs(0.5), "%.2f"), "-6.02");
  EXPECT_EQ(FormatDecibels(0.0, "%.1f"), "0.0");
}

}  // namespace
}  // namespace corvanthe
