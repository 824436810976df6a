#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/FileReading.h"
#include "tests/platform/TempFolder.h"

namespace corvanthe::platform::test {
namespace {

// A stand-in opener on PATH that writes the count and each argument, one per line, to $ARGS_FILE.
class StubOpener {
 public:
  StubOpener()
      : mPath("PATH", mFolder.Path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")),
        mOutput("ARGS_FILE", mFolder / "args.txt") {
    const std::string script = mFolder.Write("xdg-open",
                                             "#!/bin/sh\n"
                                             "{ echo \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } "
                                             "> \"$ARGS_FILE.tmp\"\n"
                                             "mv \"$ARGS_FILE.tmp\" \"$ARGS_FILE\"\n");
    chmod(script.c_str(), 0755);
  }

  std::string Received() const { return ReadFileText(mFolder / "args.txt"); }
  const TempFolder& Folder() const { return mFolder; }

 private:
  TempFolder mFolder;
  ScopedEnv mPath;
  ScopedEnv mOutput;
};

TEST(Shell, TheOpenerReceivesTheTextVerbatim) {
  StubOpener opener;
  const std::string nasty = "https://example.com/a b?q=1&r=$(touch pwned);`id` 'x' \"y\" | > < * ~ \\ \xC3\xBC";
  ASSERT_TRUE(OpenWithShell(nasty, 30000));
  EXPECT_EQ(opener.Received(), "1\n[" + nasty + "]\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(opener.Folder() / "pwned"));

  ASSERT_TRUE(OpenWithShell(std::string("/music/My Samples\0; rm -rf /", 28), 30000));
  EXPECT_EQ(opener.Received(), "1\n[/music/My Samples]\n");
}

TEST(Shell, TextsTheOpenerWouldMisreadAreRefused) {
  StubOpener opener;
  EXPECT_FALSE(OpenWithShell(""));
  EXPECT_FALSE(OpenWithShell("--help"));
  EXPECT_FALSE(OpenWithShell("-x"));
  EXPECT_FALSE(OpenWithShell(std::string("\0abc", 4)));
  EXPECT_EQ(opener.Received(), "");
}

TEST(Shell, ProgramsAreStartedWithoutAShell) {
  const SpawnResult done = SpawnProgram({"sh", "-c", "exit 3"}, 30000);
  EXPECT_TRUE(done.Started);
  EXPECT_TRUE(done.Exited);
  EXPECT_EQ(done.ExitStatus, 3);

  // A name with shell syntax is a file name, not a command line.
  const SpawnResult odd = SpawnProgram({"true; false"}, 1000);
  EXPECT_FALSE(odd.Started);
  EXPECT_FALSE(SpawnProgram({"corvanthe-no-such-program"}, 1000).Started);
  EXPECT_FALSE(SpawnProgram({}, 1000).Started);
  EXPECT_FALSE(SpawnProgram({""}, 1000).Started);
}

TEST(Shell, AProgramThatKeepsRunningIsNotWaitedFor) {
  // Looked at once, at once: a one-second sleep cannot have ended yet.
  const SpawnResult running = SpawnProgram({"sleep", "1"}, 0);
  EXPECT_TRUE(running.Started);
  EXPECT_FALSE(running.Exited);
  // Later starts go on working while it is still pending.
  EXPECT_TRUE(SpawnProgram({"true"}, 30000).Exited);
}

}  // namespace
}  // namespace corvanthe::platform::test
