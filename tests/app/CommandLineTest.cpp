#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace corvanthe::app {
namespace {

struct CommandLineCase {
  std::vector<std::string> words;
  std::string screenshot;
  bool noIO;
};

TEST(CommandLine, OptionsAsTheWordsGiveThem) {
  const CommandLineCase cases[] = {
      {{}, "", false},
      {{"--no-io"}, "", true},
      {{"--screenshot"}, "", false},                       // no path: nothing set
      {{"--screenshot", "/tmp/a.png"}, "/tmp/a.png", true}, // a path also means no devices
      {{"--screenshot", "/tmp/a.png", "--no-io"}, "/tmp/a.png", true},
      {{"--screenshot", "/tmp/with space.png"}, "/tmp/with space.png", true},
      {{"--screenshot", ""}, "", false},                   // an empty path is no path
      {{"--verbose", "--NO-IO", "-no-io", "no-io"}, "", false},
      {{"--screenshot", "--no-io"}, "--no-io", true},     // the next word is the path, whatever it is
      {{"--no-io", "--no-io"}, "", true},
  };
  for (const CommandLineCase& c : cases) {
    const CommandLineOptions options = ParseCommandLine(c.words);
    std::string joined;
    for (const std::string& w : c.words) joined += "[" + w + "]";
    EXPECT_EQ(options.ScreenshotPath, c.screenshot) << joined;
    EXPECT_EQ(options.NoIO, c.noIO) << joined;
  }
}

TEST(CommandLine, ArgumentVectorSkipsTheProgramName) {
  const char* argv[] = {"--no-io", "--screenshot", "/x.png"};
  EXPECT_FALSE(ParseCommandLine(1, argv).NoIO);
  const CommandLineOptions options = ParseCommandLine(3, argv);
  EXPECT_EQ(options.ScreenshotPath, "/x.png");
  EXPECT_TRUE(options.NoIO);
}

}  // namespace
}  // namespace corvanthe::app
