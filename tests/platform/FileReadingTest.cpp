/*
 * Checks the whole-file readers. ReadWholeFile fills a string or byte vector and returns a
 * ReadFileStatus, while ReadFileText and ReadFileBytes return the contents directly and are empty
 * when the read fails. The cases cover exact byte round trips, refusal of anything that is not a
 * regular file, an inclusive size cap, and files that report size zero yet have content.
 */
#include "platform/FileReading.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/platform/TempFolder.h"

namespace corvanthe::platform::test {
namespace {

TEST(FileReading, WholeFilesComeBackByteForByte) {
  TempFolder temp;
  // The length 25 is given because the text holds a NUL; without it the string would end at that
  // byte.
  const std::string bytes("line one\r\nline\0two\n\xff\xfe end", 25);
  const std::string path = temp.Write("data ü.bin", bytes);
  EXPECT_EQ(ReadFileText(path), bytes);
  const std::vector<uint8_t> raw = ReadFileBytes(path);
  EXPECT_EQ(std::string(raw.begin(), raw.end()), bytes);

  // Starts with one element, so the empty result shows the output was cleared rather than left
  // alone.
  std::vector<uint8_t> out{9};
  EXPECT_EQ(ReadWholeFile(temp.Write("empty", ""), out), ReadFileStatus::Ok);
  EXPECT_TRUE(out.empty());

  // A file bigger than the first read buffer.
  const std::string large(300000, 'q');
  EXPECT_EQ(ReadFileText(temp.Write("large", large)).size(), large.size());
}

TEST(FileReading, OnlyRegularFilesAreRead) {
  TempFolder temp;
  const std::string fifo = temp / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string Path;
    ReadFileStatus Status;
  } cases[] = {
      {fifo, ReadFileStatus::NotRegularFile},  // no writer: must not wait for one
      {"/dev/zero", ReadFileStatus::NotRegularFile},
      {"/dev/null", ReadFileStatus::NotRegularFile},
      {temp.Path(), ReadFileStatus::NotRegularFile},
      {temp / "missing.txt", ReadFileStatus::CannotOpen},
      {"", ReadFileStatus::CannotOpen},
      {std::string("/etc/hostname\0/x", 16), ReadFileStatus::CannotOpen},
  };
  for (const auto& c : cases) {
    // Seeded with text, so each failing case must clear the output rather than leave it.
    std::string text = "stale";
    EXPECT_EQ(ReadWholeFile(c.Path, text), c.Status) << c.Path;
    EXPECT_TRUE(text.empty()) << c.Path;
    EXPECT_TRUE(ReadFileBytes(c.Path).empty()) << c.Path;
  }
}

TEST(FileReading, TheSizeCapIsExact) {
  TempFolder temp;
  const std::string path = temp.Write("hundred", std::string(100, 'x'));
  std::string text;
  // A cap of 99 on a 100-byte file gives TooLarge and an empty text, while a cap of 100 reads it
  // all.
  EXPECT_EQ(ReadWholeFile(path, text, 99), ReadFileStatus::TooLarge);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(ReadWholeFile(path, text, 100), ReadFileStatus::Ok);
  EXPECT_EQ(text.size(), 100u);
  EXPECT_TRUE(ReadFileText(path, 10).empty());
  EXPECT_EQ(ReadWholeFile(path, text, SIZE_MAX), ReadFileStatus::Ok);
}

TEST(FileReading, FilesThatReportNoSizeAreStillReadWithinTheCap) {
  // /proc files are regular files of size 0 whose content appears when read.
  std::string text;
  ASSERT_EQ(ReadWholeFile("/proc/self/status", text), ReadFileStatus::Ok);
  EXPECT_NE(text.find("Name:"), std::string::npos);
  // Fails at 16 bytes even though the reported size is zero, so the cap applies to the bytes
  // actually read.
  EXPECT_EQ(ReadWholeFile("/proc/self/status", text, 16), ReadFileStatus::TooLarge);
  EXPECT_TRUE(text.empty());
}

}  // namespace
}  // namespace corvanthe::platform::test
