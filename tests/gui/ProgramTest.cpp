// The built program as a user starts it, on the virtual display: the screenshot run, the single
// instance and the end on a termination request.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/PngFile.h"

namespace corvanthe::app {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvanthe-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    fs::create_directories(folder + "/run");
    fs::permissions(folder + "/run", fs::perms::owner_all);
  }
  void TearDown() override {
    for (pid_t pid : started) {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    fs::remove_all(folder);
  }

  // Starts the program with its own runtime folder (so it meets only instances of this test).
  pid_t Start(const std::vector<std::string>& words, int scale = 1) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
      setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(CORVANTHE_APP_PROGRAM));
      for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(nullptr);
      execv(CORVANTHE_APP_PROGRAM, argv.data());
      _exit(127);
    }
    started.push_back(pid);
    return pid;
  }

  // The exit status, or -1 when it did not end normally within the limit.
  static int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  static bool StillRunning(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

  bool WaitForPath(const std::string& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string folder;
  std::vector<pid_t> started;
};

// A picture of the page: the given size, opaque, and not one flat colour.
void ExpectEditorPicture(const std::string& path, int width, int height) {
  platform::RgbaImage image;
  ASSERT_TRUE(platform::ReadPngFile(path, image));
  EXPECT_EQ(image.Width, width);
  EXPECT_EQ(image.Height, height);
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 3 < image.Pixels.size(); i += 4) {
    colours.insert(image.Pixels[i] << 16 | image.Pixels[i + 1] << 8 | image.Pixels[i + 2]);
    ASSERT_EQ(image.Pixels[i + 3], 255);
  }
  EXPECT_GT(colours.size(), 16u) << "the screenshot is blank";
}

TEST_F(ProgramTest, TheScreenshotRunWritesTheWindowAsPngAndEndsByItselfAtEveryDisplayScale) {
  for (const int scale : {1, 2}) {
    SCOPED_TRACE("display scale " + std::to_string(scale));
    const std::string path = folder + "/shot" + std::to_string(scale) + ".png";
    const pid_t pid = Start({"--screenshot", path}, scale);
    ASSERT_EQ(WaitForExit(pid, std::chrono::seconds(30)), 0);
    ExpectEditorPicture(path, 1280 * scale, 660 * scale);  // the window fits a 1366 x 768 screen
  }
}

TEST_F(ProgramTest, ASecondStartEndsWithZeroAndLeavesTheFirstRunningUntilItIsAskedToEnd) {
  const pid_t first = Start({"--no-io"});
  ASSERT_TRUE(WaitForPath(folder + "/run/Corvanthe.socket", std::chrono::seconds(20)));
  const pid_t second = Start({"--no-io"});
  EXPECT_EQ(WaitForExit(second, std::chrono::seconds(10)), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(StillRunning(first));
  // A termination request ends the program as its Quit command does.
  kill(first, SIGTERM);
  EXPECT_EQ(WaitForExit(first, std::chrono::seconds(10)), 0);
  EXPECT_FALSE(fs::exists(folder + "/run/Corvanthe.socket"));
}

}  // namespace
}  // namespace corvanthe::app
