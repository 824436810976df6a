/*
 * Tests the lookup from a category name to its CategoryPhrase: the notes with their start, length
 * and velocity, the total seconds and the decay and sustain check times. It also tests how the
 * render tool uses a preset's phrase. RunRenderTool is driven with argument lists, and its summary
 * or error text is matched against expected fragments.
 */
#include "tools/render/CategoryPhrases.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/FactoryPresets.h"
#include "tools/render/RenderTool.h"

namespace corvanthe {
namespace {

TEST(CategoryPhrases, EveryFactoryCategoryHasItsPhrase) {
  for (const FactoryPreset& p : kFactoryPresets) EXPECT_TRUE(IsKnownCategory(p.Category)) << p.Name << " " << p.Category;
  // Lookup is exact, so a lowercase name is not a known category.
  EXPECT_FALSE(IsKnownCategory("pad"));
}

TEST(CategoryPhrases, HeldChordsLinesAndHits) {
  const CategoryPhrase& pad = PhraseForCategory("Atmosphere");
  ASSERT_EQ(pad.Notes.size(), 4u);
  EXPECT_EQ(pad.Notes[0].Note, 48);
  EXPECT_EQ(pad.Notes[0].Length, 4.0);
  EXPECT_EQ(pad.Seconds, 6.0);
  EXPECT_EQ(pad.SustainCheckSeconds, 3.0);

  const CategoryPhrase& stabs = PhraseForCategory("Stabs");
  ASSERT_EQ(stabs.Notes.size(), 6u);
  EXPECT_EQ(stabs.Notes[1].Note, 63);
  EXPECT_EQ(stabs.Notes[3].Start, 0.5);
  EXPECT_EQ(stabs.Notes[3].Length, 0.25);

  const CategoryPhrase& bass = PhraseForCategory("Bass");
  ASSERT_EQ(bass.Notes.size(), 4u);
  EXPECT_EQ(bass.Notes[2].Note, 43);
  EXPECT_EQ(bass.Notes[3].Start, 1.5);
  EXPECT_EQ(bass.Notes[3].Length, 0.35);

  const CategoryPhrase& bell = PhraseForCategory("Bell");
  ASSERT_EQ(bell.Notes.size(), 4u);
  EXPECT_EQ(bell.Notes[3].Note, 72);
  EXPECT_DOUBLE_EQ(bell.Notes[3].Start, 0.9);

  for (const char* drum : {"Kick", "Snare", "Clap", "Hat", "Percussion"}) {
    const CategoryPhrase& hit = PhraseForCategory(drum);
    ASSERT_EQ(hit.Notes.size(), 1u) << drum;
    EXPECT_EQ(hit.Notes[0].Velocity, 100);
    EXPECT_EQ(hit.Seconds, 2.5);
    EXPECT_EQ(hit.DecayLimitSeconds, 2.0);
    EXPECT_EQ(hit.SustainCheckSeconds, 0.0);
  }
  // The lead line is the fallback for a name no category has.
  EXPECT_EQ(&PhraseForCategory("Nothing"), &PhraseForCategory("Lead"));
  EXPECT_EQ(PhraseForCategory("Lead").Notes.size(), 5u);
}

struct PhraseRun {
  std::vector<std::string> args;
  int status;
  std::string expected;  // part of the summary line, or of the error line
};

TEST(CategoryPhrases, TheRendererPlaysAPresetsPhraseForItsLength) {
  // The process id keeps concurrent test runs from writing the same file. The file is removed
  // after the runs.
  const std::string out = "/tmp/corvanthe-phrase-test-" + std::to_string(getpid()) + ".wav";
  // The kick's 2.5 s phrase gives 120000 frames, which is 48000 frames per second. So "Init" plays
  // 3 s, and --seconds 1 overrides the phrase length to give 48000 frames. Without a factory
  // preset, --phrase fails with status 2.
  const std::vector<PhraseRun> runs = {
      {{"--preset", "909 Kick", "--phrase", "-o", out}, 0, "120000 frames"},
      {{"--preset", "Init", "--phrase", "-o", out}, 0, "144000 frames"},
      {{"--preset", "Classic Strings", "--phrase", "--seconds", "1", "-o", out}, 0, "48000 frames"},
      {{"--phrase", "--note", "60,0,1", "-o", out}, 2, "--phrase needs a factory preset"},
  };
  for (const PhraseRun& run : runs) {
    std::ostringstream o, e;
    EXPECT_EQ(RunRenderTool(run.args, o, e), run.status) << run.args[1];
    EXPECT_NE((o.str() + e.str()).find(run.expected), std::string::npos) << o.str() << e.str();
  }
  std::remove(out.c_str());
}

}  // namespace
}  // namespace corvanthe
