#include "bridge/AudioImport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/FileFaults.h"
#include "platform/FileReading.h"
#include "tests/platform/TempFolder.h"

namespace corvanthe {
namespace {

namespace fs = std::filesystem;
using platform::test::TempFolder;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct ImportFixture : ::testing::Test {
  TempFolder root;
  std::string samples = root / "data/Samples";
  std::string Import(const std::string& chosen) {
    std::string name;
    const std::error_code error = ImportIntoFolder(samples, chosen, name);
    return error ? "error: " + error.message() : name;
  }
};

TEST(ImportNames, NumbersGoBeforeTheLastExtension) {
  EXPECT_EQ(NumberedFileName("Kick.wav", 2), "Kick (2).wav");
  EXPECT_EQ(NumberedFileName("Kick.final.wav", 3), "Kick.final (3).wav");
  EXPECT_EQ(NumberedFileName("Kick", 2), "Kick (2)");
  EXPECT_EQ(NumberedFileName("Caf\xC3\xA9.flac", 12), "Caf\xC3\xA9 (12).flac");
}

TEST_F(ImportFixture, FreeNamesIdenticalFilesAndNeverOverwriting) {
  const std::string first = root.Write("a/Kick.wav", "first kick");
  const std::string same = root.Write("b/Kick.wav", "first kick");
  const std::string second = root.Write("c/Kick.wav", "second kick");
  const std::string third = root.Write("d/Kick.wav", "third kick");

  EXPECT_EQ(Import(first), "Kick.wav");  // the folder is made on the way
  EXPECT_EQ(Import(first), "Kick.wav");  // the same file again: nothing copied
  EXPECT_EQ(Import(same), "Kick.wav");   // the same bytes from elsewhere: nothing copied
  EXPECT_EQ(Import(second), "Kick (2).wav");
  // Numbered names are never compared: the same bytes again take the next free number.
  EXPECT_EQ(Import(second), "Kick (3).wav");
  EXPECT_EQ(Import(third), "Kick (4).wav");
  EXPECT_EQ(Names(samples), (std::vector<std::string>{"Kick (2).wav", "Kick (3).wav", "Kick (4).wav", "Kick.wav"}));
  EXPECT_EQ(platform::ReadFileText(samples + "/Kick.wav"), "first kick");
  EXPECT_EQ(platform::ReadFileText(samples + "/Kick (2).wav"), "second kick");
  EXPECT_EQ(platform::ReadFileText(samples + "/Kick (4).wav"), "third kick");

  // A file chosen inside the folder answers its own name.
  EXPECT_EQ(Import(samples + "/Kick (2).wav"), "Kick (2).wav");
  // A gap in the numbers is filled.
  fs::remove(samples + "/Kick (3).wav");
  EXPECT_EQ(Import(root.Write("e/Kick.wav", "fifth")), "Kick (3).wav");
  // Something that is not a file under the name still counts as taken.
  fs::create_directory(samples + "/Snare.wav");
  EXPECT_EQ(Import(root.Write("f/Snare.wav", "snare")), "Snare (2).wav");
  fs::create_symlink(root / "nowhere", samples + "/Hat.wav");
  EXPECT_EQ(Import(root.Write("g/Hat.wav", "hat")), "Hat (2).wav");
}

TEST_F(ImportFixture, FailuresCopyNothingAndLoseNothing) {
  const std::string kick = root.Write("a/Kick.wav", std::string(300000, 'k'));
  EXPECT_EQ(Import(root.Write("b/Kick.wav", "first")), "Kick.wav");
  {
    platform::FileFaultPlan plan;
    plan.FailNextWriteAfterBytes = 100000;
    platform::ScopedFileFaults faults(plan);
    EXPECT_NE(Import(kick).rfind("error", 0), std::string::npos);
  }
  {
    platform::FileFaultPlan plan;
    plan.ReadOnlyFolders = {samples};
    platform::ScopedFileFaults faults(plan);
    EXPECT_NE(Import(kick).rfind("error", 0), std::string::npos);
  }
  EXPECT_EQ(Names(samples), std::vector<std::string>{"Kick.wav"});
  EXPECT_EQ(platform::ReadFileText(samples + "/Kick.wav"), "first");

  EXPECT_NE(Import(root / "a/missing.wav").rfind("error", 0), std::string::npos);
  EXPECT_NE(Import(root / "a").rfind("error", 0), std::string::npos);
  EXPECT_NE(Import(root.Path() + "/").rfind("error", 0), std::string::npos);
  // The destination cannot be made: a file stands where a parent folder should be.
  std::string name;
  EXPECT_TRUE(ImportIntoFolder(root.Write("blocked", "x") + "/Samples", kick, name));
  EXPECT_TRUE(ImportIntoFolder("", kick, name));
  EXPECT_EQ(Names(samples), std::vector<std::string>{"Kick.wav"});
}

}  // namespace
}  // namespace corvanthe
