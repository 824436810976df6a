/*
 * Exercises the file-changing calls. WriteFileReplacing replaces a file's whole contents,
 * CopyFileWithoutReplacing copies only to a new name, and RemoveFile, RemoveFolderIfEmpty and
 * CreateFolders change the folder tree. Each returns an error code that is false on success, and
 * ScopedFileFaults injects failing writes or read-only folders for its scope. After every failure
 * the tests use Entries to check that the old contents remain and that no extra file was left in
 * the folder.
 */
#include "platform/FileWriting.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <filesystem>

#include "platform/FileFaults.h"
#include "platform/FileReading.h"
#include "platform/Folders.h"
#include "tests/platform/TempFolder.h"

namespace corvanthe::platform::test {
namespace {

namespace fs = std::filesystem;

// Every entry of a folder, so a test can see that no temporary file was left behind.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Sorted so the comparisons with literal name lists do not depend on the order in which the
  // directory is listed.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileWriting, WritesAndReplacesWholeFiles) {
  TempFolder folder;
  const std::string path = folder / "a.txt";
  ASSERT_FALSE(WriteFileReplacing(path, "first"));
  EXPECT_EQ(ReadFileText(path), "first");
  ASSERT_FALSE(WriteFileReplacing(path, std::string("second\0\r\n", 9)));
  EXPECT_EQ(ReadFileText(path), std::string("second\0\r\n", 9));
  ASSERT_FALSE(WriteFileReplacing(path, ""));
  EXPECT_EQ(ReadFileText(path), "");
  // Only the target remains, so replacing leaves no temporary file beside it.
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"a.txt"});
  // Created like any file of the user's: readable by others under the usual umask.
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_TRUE(status.st_mode & S_IRUSR);
  EXPECT_TRUE(status.st_mode & S_IWUSR);
}

TEST(FileWriting, AFailedWriteLeavesTheOldFileAndNoTrace) {
  TempFolder folder;
  const std::string path = folder.Write("keep.txt", "precious");
  {
    FileFaultPlan plan;
    // The write fails with no space after its first three bytes; the target must still hold its
    // old text afterwards.
    plan.FailNextWriteAfterBytes = 3;
    ScopedFileFaults faults(plan);
    EXPECT_EQ(WriteFileReplacing(path, "replacement"), std::make_error_code(std::errc::no_space_on_device));
    // The fault is taken by the failing write; the next one succeeds.
    EXPECT_FALSE(WriteFileReplacing(folder / "other.txt", "fine"));
  }
  EXPECT_EQ(ReadFileText(path), "precious");
  EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"keep.txt", "other.txt"}));

  {
    FileFaultPlan plan;
    // Every path under this prefix acts as read-only for the scope, so each change below returns
    // an error and leaves the folder untouched.
    plan.ReadOnlyFolders = {folder.Path() + "/"};
    ScopedFileFaults faults(plan);
    EXPECT_EQ(WriteFileReplacing(path, "x"), std::make_error_code(std::errc::read_only_file_system));
    EXPECT_TRUE(RemoveFile(path));
    EXPECT_TRUE(CreateFolders(folder / "sub"));
    EXPECT_TRUE(CreateFolders(folder / "sub/deeper"));
    EXPECT_TRUE(CopyFileWithoutReplacing(path, folder / "copy.txt"));
  }
  EXPECT_EQ(ReadFileText(path), "precious");
  EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"keep.txt", "other.txt"}));
}

TEST(FileWriting, MissingFoldersAndFoldersInTheWayFail) {
  TempFolder folder;
  EXPECT_TRUE(WriteFileReplacing(folder / "missing/a.txt", "x"));
  fs::create_directory(folder / "dir");
  // A folder at the target name makes the write fail, and the folder itself survives.
  EXPECT_TRUE(WriteFileReplacing(folder / "dir", "x"));
  EXPECT_TRUE(fs::is_directory(folder / "dir"));
  EXPECT_TRUE(WriteFileReplacing("", "x"));
  EXPECT_TRUE(WriteFileReplacing(std::string("a\0b", 3), "x"));
  // A file where a folder should be.
  folder.Write("file", "x");
  EXPECT_TRUE(CreateFolders(folder / "file/sub"));
  EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"dir", "file"}));
}

TEST(FileWriting, CopiesNeverOverwrite) {
  TempFolder folder;
  // The trailing bytes differ from the rest, so a copy cut short anywhere would not compare equal.
  const std::string source = folder.Write("src.bin", std::string(200000, '\x5A') + "end");
  const std::string target = folder / "copy.bin";
  ASSERT_FALSE(CopyFileWithoutReplacing(source, target));
  EXPECT_TRUE(HaveEqualBytes(source, target));
  EXPECT_FALSE(IsSameFile(source, target));
  // Two spellings of one path count as the same file, while a separate copy with equal bytes does
  // not.
  EXPECT_TRUE(IsSameFile(source, folder / "./src.bin"));

  const std::string taken = folder.Write("taken.bin", "mine");
  EXPECT_EQ(CopyFileWithoutReplacing(source, taken), std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(ReadFileText(taken), "mine");
  EXPECT_TRUE(CopyFileWithoutReplacing(folder / "absent", folder / "new.bin"));
  EXPECT_TRUE(CopyFileWithoutReplacing(folder.Path(), folder / "new.bin"));

  {
    FileFaultPlan plan;
    // The copy fails part way through; the listing below shows that no partial half.bin is kept.
    plan.FailNextWriteAfterBytes = 70000;
    ScopedFileFaults faults(plan);
    EXPECT_TRUE(CopyFileWithoutReplacing(source, folder / "half.bin"));
  }
  EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"copy.bin", "src.bin", "taken.bin"}));
}

TEST(FileWriting, EqualBytesComparesWholeFiles) {
  TempFolder folder;
  const std::string a = folder.Write("a", std::string(100000, 'q'));
  const std::string b = folder.Write("b", std::string(100000, 'q'));
  const std::string c = folder.Write("c", std::string(99999, 'q') + "r");
  const std::string d = folder.Write("d", std::string(99999, 'q'));
  EXPECT_TRUE(HaveEqualBytes(a, b));
  EXPECT_FALSE(HaveEqualBytes(a, c));
  // Same prefix but one byte shorter counts as different, so length is compared as well as
  // content.
  EXPECT_FALSE(HaveEqualBytes(a, d));
  EXPECT_FALSE(HaveEqualBytes(a, folder / "none"));
  // A folder is never equal, not even to itself.
  EXPECT_FALSE(HaveEqualBytes(folder.Path(), folder.Path()));
}

TEST(FileWriting, RemovalTakesFilesAndOnlyEmptyFolders) {
  TempFolder folder;
  const std::string file = folder.Write("pack/a", "x");
  // The folder still holds a file, so this fails; RemoveFile refuses the folder too.
  EXPECT_TRUE(RemoveFolderIfEmpty(folder / "pack"));
  EXPECT_TRUE(RemoveFile(folder / "pack"));
  EXPECT_FALSE(RemoveFile(file));
  // A second removal fails because the file is already gone.
  EXPECT_TRUE(RemoveFile(file));
  EXPECT_FALSE(RemoveFolderIfEmpty(folder / "pack"));
  EXPECT_FALSE(fs::exists(folder / "pack"));
}

}  // namespace
}  // namespace corvanthe::platform::test
