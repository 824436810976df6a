// corvanthe-preset-check as a user starts it: its mistakes, its help and its list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/FactoryPresets.h"
#include "tests/support/ProgramRun.h"

namespace corvanthe {
namespace {

using test::ProgramOutcome;

// Starts the built program as a separate process and returns its exit status, standard output and
// standard error.
ProgramOutcome RunPresetCheck(const std::vector<std::string>& args) {
  return test::RunProgram(CORVANTHE_PRESET_CHECK_PROGRAM, args);
}

// Each mistake must exit with status 2, print nothing on standard output and print exactly one
// line on standard error. Only part of that line is matched, except in the first case, which
// spells out the whole line with its program-name prefix. The last case shows that a valid first
// name does not excuse a bad second one.
TEST(PresetCheckCommandLine, EveryMistakeIsOneLineAndStatusTwo) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--bogus"}, "corvanthe-preset-check: Unknown option \"--bogus\" (see --help).\n"},
      {{"--jobs"}, "The option --jobs needs a value."},
      {{"--category"}, "The option --category needs a value."},
      {{"--jobs", "0"}, "The number of jobs \"0\" is not a whole number between 1 and 256."},
      {{"--jobs", "4x"}, "The number of jobs \"4x\""},
      {{"--category", "pads"}, "Unknown category \"pads\". Did you mean \"Pad\"?"},
      {{"Grand Pano"}, "Unknown factory preset \"Grand Pano\" (see --list-presets). Did you mean \"Grand Piano\"?"},
      {{"Init", "No Such Sound At All"}, "Unknown factory preset \"No Such Sound At All\""},
  };
  for (const auto& c : cases) {
    const ProgramOutcome o = RunPresetCheck(c.args);
    EXPECT_EQ(o.Status, 2) << c.message;
    EXPECT_TRUE(o.Out.empty()) << o.Out;
    EXPECT_NE(o.Err.find(c.message), std::string::npos) << o.Err;
    EXPECT_EQ(std::count(o.Err.begin(), o.Err.end(), '\n'), 1) << o.Err;
  }
}

TEST(PresetCheckCommandLine, HelpNamesEveryOptionAndTheListNamesEveryPreset) {
  ProgramOutcome o = RunPresetCheck({"--help"});
  EXPECT_EQ(o.Status, 0);
  // Each option's help line starts with a newline and two spaces. The trailing space keeps a short
  // option name from matching inside a longer one.
  for (const char* option : {"NAME ", "--category ", "--resources ", "--jobs ", "--list-presets ", "-h, --help "})
    EXPECT_NE(o.Out.find(std::string("\n  ") + option), std::string::npos) << option;
  // The help must mention -inf, which the printed levels use for silence.
  EXPECT_NE(o.Out.find("-inf"), std::string::npos);

  o = RunPresetCheck({"--list-presets"});
  EXPECT_EQ(o.Status, 0);
  EXPECT_TRUE(o.Err.empty()) << o.Err;
  // One line per factory preset, giving the name and the category separated by a tab.
  EXPECT_EQ(std::count(o.Out.begin(), o.Out.end(), '\n'), kFactoryPresetCount);
  EXPECT_NE(o.Out.find("\nGrand Piano\tKeys\n"), std::string::npos);
}

}  // namespace
}  // namespace corvanthe
