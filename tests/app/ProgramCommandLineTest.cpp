// The program as a user starts it from a terminal: --help and --version print and end, and every
// command-line mistake is one line and status 2 without a window. It runs with no display at all,
// so a run that tried to open its window would end differently.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"

namespace corvanthe::app {
namespace {

namespace fs = std::filesystem;

using test::ProgramOutcome;

ProgramOutcome RunProgram(const std::vector<std::string>& words, const std::string& runtimeFolder) {
  // No display at all: a run that tried to open its window would end differently.
  return test::RunProgram(CORVANTHE_APP_PROGRAM, words,
                             {{{"XDG_RUNTIME_DIR", runtimeFolder}}, {"DISPLAY", "WAYLAND_DISPLAY"}});
}

class ProgramCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvanthe-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    fs::create_directories(folder + "/run");
    fs::permissions(folder + "/run", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(folder); }
  ProgramOutcome Run(const std::vector<std::string>& words) { return RunProgram(words, folder + "/run"); }
  std::string folder;
};

TEST_F(ProgramCommandLine, HelpAndVersionPrintAndEndWithZero) {
  ProgramOutcome o = Run({"--help"});
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_TRUE(o.Err.empty()) << o.Err;
  EXPECT_EQ(o.Out.rfind("usage: corvanthe ", 0), 0u) << o.Out;
  for (const char* option : {"--no-io", "--screenshot FILE", "-h, --help", "--version"})
    EXPECT_NE(o.Out.find(std::string("\n  ") + option), std::string::npos) << option;
  EXPECT_EQ(Run({"-h"}).Out, o.Out);

  o = Run({"--version"});
  EXPECT_EQ(o.Status, 0) << o.Err;
  EXPECT_EQ(o.Out, "corvanthe 1.0.0\n");
}

TEST_F(ProgramCommandLine, EveryMistakeIsOneLineAndStatusTwoWithoutAWindow) {
  fs::create_directories(folder + "/taken.png");
  const struct {
    std::vector<std::string> words;
    std::string line;
  } cases[] = {
      {{"--bogus"}, "corvanthe: Unknown option \"--bogus\" (see --help).\n"},
      {{"--no-io", "extra"}, "corvanthe: Unexpected word \"extra\" (see --help).\n"},
      {{"--screenshot"}, "corvanthe: --screenshot needs a file name (--screenshot FILE.png).\n"},
      {{"--screenshot", folder + "/missing/shot.png"},
       "corvanthe: Cannot write the screenshot \"" + folder + "/missing/shot.png\": the folder \"" + folder +
           "/missing\" does not exist.\n"},
      {{"--screenshot", folder + "/taken.png"},
       "corvanthe: Cannot write the screenshot \"" + folder + "/taken.png\": it is a folder.\n"},
  };
  for (const auto& c : cases) {
    const ProgramOutcome o = Run(c.words);
    EXPECT_EQ(o.Status, 2) << c.line;
    EXPECT_EQ(o.Err, c.line);
    EXPECT_TRUE(o.Out.empty()) << o.Out;
  }
  // Nothing was written beside the folder made above.
  EXPECT_FALSE(fs::exists(folder + "/missing"));
}

}  // namespace
}  // namespace corvanthe::app
