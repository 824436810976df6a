// corvanthe-preset-check as a user starts it: its mistakes, its help and its list.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/FactoryPresets.h"

namespace corvanthe {
namespace {

struct Outcome {
  int Status = -1;
  std::string Out, Err;
};

std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

Outcome RunPresetCheck(const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv{const_cast<char*>(CORVANTHE_PRESET_CHECK_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(CORVANTHE_PRESET_CHECK_PROGRAM, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  // Both pipes are small for these runs; stderr is read after stdout has closed.
  outcome.Out = Drain(out[0]);
  outcome.Err = Drain(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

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
    const Outcome o = RunPresetCheck(c.args);
    EXPECT_EQ(o.Status, 2) << c.message;
    EXPECT_TRUE(o.Out.empty()) << o.Out;
    EXPECT_NE(o.Err.find(c.message), std::string::npos) << o.Err;
    EXPECT_EQ(std::count(o.Err.begin(), o.Err.end(), '\n'), 1) << o.Err;
  }
}

TEST(PresetCheckCommandLine, HelpNamesEveryOptionAndTheListNamesEveryPreset) {
  Outcome o = RunPresetCheck({"--help"});
  EXPECT_EQ(o.Status, 0);
  for (const char* option : {"NAME ", "--category ", "--resources ", "--jobs ", "--list-presets ", "-h, --help "})
    EXPECT_NE(o.Out.find(std::string("\n  ") + option), std::string::npos) << option;
  EXPECT_NE(o.Out.find("-inf"), std::string::npos);

  o = RunPresetCheck({"--list-presets"});
  EXPECT_EQ(o.Status, 0);
  EXPECT_TRUE(o.Err.empty()) << o.Err;
  EXPECT_EQ(std::count(o.Out.begin(), o.Out.end(), '\n'), kFactoryPresetCount);
  EXPECT_NE(o.Out.find("\nGrand Piano\tKeys\n"), std::string::npos);
}

}  // namespace
}  // namespace corvanthe
