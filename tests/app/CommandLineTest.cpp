/*
 * Tests the command-line parser, its help text and the screenshot path check. Each test loops over
 * a table of cases, and a failure names the words of its case.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace corvanthe::app {
namespace {

namespace fs = std::filesystem;

// The brackets show where each word begins and ends, so an empty word or a space stays visible:
// the words "--screenshot" and "" print as [--screenshot][].
std::string Joined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& w : words) joined += "[" + w + "]";
  return joined;
}

TEST(CommandLine, OptionsAsTheWordsGiveThem) {
  // The cases show that a screenshot path implies no devices, that repeated or combined flags are
  // accepted, and that the word after --screenshot is always taken as the path.
  const struct {
    std::vector<std::string> words;
    std::string screenshot;
    bool noIO, help, version;
  } cases[] = {
      {{}, "", false, false, false},
      {{"--no-io"}, "", true, false, false},
      {{"--screenshot", "/tmp/a.png"}, "/tmp/a.png", true, false, false},  // a path also means no devices
      {{"--screenshot", "/tmp/a.png", "--no-io"}, "/tmp/a.png", true, false, false},
      {{"--screenshot", "/tmp/with space.png"}, "/tmp/with space.png", true, false, false},
      {{"--screenshot=/tmp/b.png"}, "/tmp/b.png", true, false, false},
      {{"--screenshot", "--no-io"}, "--no-io", true, false, false},  // the next word is the path, whatever it is
      {{"--no-io", "--no-io"}, "", true, false, false},
      {{"--help"}, "", false, true, false},
      {{"-h", "--no-io"}, "", true, true, false},
      {{"--version"}, "", false, false, true},
  };
  // ASSERT stops the test at the first refused case, since its field checks would mean nothing.
  for (const auto& c : cases) {
    CommandLineOptions options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(c.words, options, error)) << Joined(c.words) << ": " << error;
    EXPECT_EQ(options.ScreenshotPath, c.screenshot) << Joined(c.words);
    EXPECT_EQ(options.NoIO, c.noIO) << Joined(c.words);
    EXPECT_EQ(options.ShowHelp, c.help) << Joined(c.words);
    EXPECT_EQ(options.ShowVersion, c.version) << Joined(c.words);
  }
}

// The texts are compared exactly. Options are case-sensitive, a single dash is not accepted, and a
// bad word after --help still fails, so the parser checks every word.
TEST(CommandLine, AMistakeIsOneSentenceNamingIt) {
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "Unknown option \"--bogus\" (see --help)."},
      {{"--no-io", "--NO-IO"}, "Unknown option \"--NO-IO\" (see --help)."},
      {{"-no-io"}, "Unknown option \"-no-io\" (see --help)."},
      {{"no-io"}, "Unexpected word \"no-io\" (see --help)."},
      {{"--screenshot"}, "--screenshot needs a file name (--screenshot FILE.png)."},
      {{"--screenshot", ""}, "--screenshot needs a file name, not an empty one."},
      {{"--screenshot="}, "--screenshot needs a file name, not an empty one."},
      {{"--help", "--bogus"}, "Unknown option \"--bogus\" (see --help)."},
  };
  for (const auto& c : cases) {
    CommandLineOptions options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.words, options, error)) << Joined(c.words);
    EXPECT_EQ(error, c.error) << Joined(c.words);
  }
}

// Each option must start a line after two spaces and be followed by a space, so a longer option
// name would not match.
TEST(CommandLine, HelpHasALineForEveryOption) {
  const std::string help = kCommandLineHelp;
  for (const char* option : {"--no-io ", "--screenshot FILE ", "-h, --help ", "--version "})
    EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
}

TEST(CommandLine, AScreenshotPathIsCheckedBeforeAnythingStarts) {
  // The process id keeps concurrent runs in separate folders, and remove_all clears anything a
  // failed run left behind.
  const fs::path folder = fs::temp_directory_path() / ("corvanthe-shot-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "file.txt") << "x";
  std::ofstream(folder / "kept.png") << "old";
  const std::string f = folder.string();
  const struct {
    std::string path;
    std::string error;  // empty: accepted
  } cases[] = {
      {f + "/new.png", ""},
      {f + "/kept.png", ""},
      {f + "/sub/new.png", ""},
      {f + "/missing/shot.png", "Cannot write the screenshot \"" + f + "/missing/shot.png\": the folder \"" + f +
                                    "/missing\" does not exist."},
      {f + "/file.txt/shot.png", "Cannot write the screenshot \"" + f + "/file.txt/shot.png\": \"" + f +
                                     "/file.txt\" is not a folder."},
      {f + "/sub", "Cannot write the screenshot \"" + f + "/sub\": it is a folder."},
      {"/proc/corvanthe-shot.png", "Cannot write the screenshot \"/proc/corvanthe-shot.png\": "},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(CheckScreenshotPath(c.path, error), c.error.empty()) << c.path << ": " << error;
    // Only the start of the message is compared, because the "/proc" case ends with text from the
    // system. For an accepted case the expected text is empty, so the comparison always holds.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.path;
  }
  // The check leaves nothing behind and changes nothing.
  EXPECT_FALSE(fs::exists(folder / "new.png"));
  EXPECT_FALSE(fs::exists(folder / "sub/new.png"));
  // kept.png still reads "old", which shows the check did not truncate or replace an existing
  // file.
  std::ifstream kept(folder / "kept.png");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "old");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace corvanthe::app
