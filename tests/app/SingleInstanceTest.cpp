/*
 * Checks the guard that lets one program run at a time per folder. Acquire either takes the lock
 * (kFirst), finds a running holder and asks it to raise its window (kAlreadyRunning, leaving the
 * pointer null), or fails with a reason. The holder registers its raise callback with
 * ListenForRaise, and the tests pump GLib's default main context until that callback has run. Each
 * test works in its own mkdtemp folder, which is removed afterwards. FindRuntimeFolder is checked
 * against XDG_RUNTIME_DIR and its private fallback.
 */
#include "app/SingleInstance.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <glib.h>

namespace corvanthe::app {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so the array must be writable, and afterwards it
    // holds the new folder's name.
    char pattern[] = "/tmp/corvanthe-instance-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }
  std::string folder;
};

TEST_F(SingleInstanceTest, TheFirstHoldsTheLockAndALaterStartAsksItToRaiseItsWindow) {
  std::unique_ptr<SingleInstance> first;
  std::string error;
  ASSERT_EQ(SingleInstance::Acquire(folder, first, error), SingleInstance::Outcome::kFirst) << error;
  int raised = 0;
  first->ListenForRaise([&] { ++raised; });

  // Two later starts in a row: raised must reach 1 and then 2, so the first keeps listening after
  // it answers one request.
  for (int start = 1; start <= 2; ++start) {
    std::unique_ptr<SingleInstance> second;
    EXPECT_EQ(SingleInstance::Acquire(folder, second, error), SingleInstance::Outcome::kAlreadyRunning);
    EXPECT_EQ(second, nullptr);
    // The raise request is only seen while the default context is pumped. The five-second bound
    // turns a lost request into a failure instead of a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (raised < start && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(raised, start);
  }

  // Once the first has ended, the next start is first again.
  first.reset();
  // Destroying the first removes its socket file, so nothing is left over for the next start.
  EXPECT_FALSE(fs::exists(folder + "/Corvanthe.socket"));
  std::unique_ptr<SingleInstance> next;
  EXPECT_EQ(SingleInstance::Acquire(folder, next, error), SingleInstance::Outcome::kFirst);
}

TEST_F(SingleInstanceTest, ALeftoverSocketFromACrashedRunIsReplaced) {
  // A crashed run leaves its socket behind but its lock is gone with the process.
  { std::FILE* stale = std::fopen((folder + "/Corvanthe.socket").c_str(), "w"); std::fclose(stale); }
  std::unique_ptr<SingleInstance> first;
  std::string error;
  // The stale file does not block the lock, and the second start below still reaches the first, so
  // the file was replaced by a working socket.
  ASSERT_EQ(SingleInstance::Acquire(folder, first, error), SingleInstance::Outcome::kFirst);
  int raised = 0;
  first->ListenForRaise([&] { ++raised; });
  std::unique_ptr<SingleInstance> second;
  EXPECT_EQ(SingleInstance::Acquire(folder, second, error), SingleInstance::Outcome::kAlreadyRunning);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (raised == 0 && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(raised, 1);
}

TEST_F(SingleInstanceTest, AMissingFolderFailsWithAReason) {
  std::unique_ptr<SingleInstance> instance;
  std::string error;
  EXPECT_EQ(SingleInstance::Acquire(folder + "/missing", instance, error), SingleInstance::Outcome::kFailed);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(instance, nullptr);
}

TEST_F(SingleInstanceTest, RuntimeFolderComesFromTheEnvironmentOrIsMadePrivate) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because a later setenv may overwrite the string that getenv returned.
  const std::string savedValue = saved ? saved : "";
  std::string error;
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  EXPECT_EQ(SingleInstance::FindRuntimeFolder(error), folder);

  // Unset or relative: a private folder of our own under the temporary folder.
  for (const char* value : {static_cast<const char*>(nullptr), "relative/run"}) {
    if (value) setenv("XDG_RUNTIME_DIR", value, 1); else unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", folder.c_str(), 1);
    const std::string fallback = SingleInstance::FindRuntimeFolder(error);
    unsetenv("TMPDIR");
    // GLib reads TMPDIR once per process, so the folder may lie under another temporary folder.
    ASSERT_FALSE(fallback.empty()) << error;
    struct stat info;
    ASSERT_EQ(lstat(fallback.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, getuid());
    // No permission bits are set for group or others, so only the owner can use the fallback
    // folder.
    EXPECT_EQ(info.st_mode & 077, 0u);
  }
  if (saved) setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace corvanthe::app
