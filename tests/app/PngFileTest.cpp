/*
 * Writes an RGBA image as PNG and reads it back, expecting the same width, height and bytes. The
 * writer must return false for an empty image, pixels shorter than width × height × 4, a missing
 * folder, an empty path or a full device, and none of these failures may leave a file behind.
 */
#include "platform/gtk/PngFile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvanthe::platform {
namespace {

TEST(PngFile, WritesWhatReadsBackPixelForPixel) {
  RgbaImage image;
  image.Width = 7;
  image.Height = 3;
  for (int i = 0; i < image.Width * image.Height; ++i) {
    // Four bytes per pixel, with red and green varying per index, so a swapped or shifted pixel
    // would fail the comparison.
    image.Pixels.insert(image.Pixels.end(), {static_cast<uint8_t>(i * 11), static_cast<uint8_t>(255 - i), 40, 255});
  }
  const std::string path = std::filesystem::temp_directory_path() / "corvanthe-png-test.png";
  ASSERT_TRUE(WritePngFile(path, image));
  RgbaImage back;
  ASSERT_TRUE(ReadPngFile(path, back));
  EXPECT_EQ(back.Width, 7);
  EXPECT_EQ(back.Height, 3);
  EXPECT_EQ(back.Pixels, image.Pixels);
  std::filesystem::remove(path);
}

TEST(PngFile, RefusesEmptyOrMismatchedImagesAndUnwritablePaths) {
  RgbaImage empty;
  EXPECT_FALSE(WritePngFile("/tmp/corvanthe-never.png", empty));
  RgbaImage shortPixels;
  shortPixels.Width = 2;
  shortPixels.Height = 2;
  // 15 bytes where 2 × 2 × 4 = 16 are needed.
  shortPixels.Pixels.assign(15, 0);
  EXPECT_FALSE(WritePngFile("/tmp/corvanthe-never.png", shortPixels));
  RgbaImage good;
  good.Width = 1;
  good.Height = 1;
  good.Pixels = {1, 2, 3, 255};
  EXPECT_FALSE(WritePngFile("/nonexistent-folder/x.png", good));
  EXPECT_FALSE(WritePngFile("", good));
  // A full device: the error shows when the written bytes are flushed.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_FALSE(WritePngFile("/dev/full", good));
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/corvanthe-never.png"));
  RgbaImage none;
  EXPECT_FALSE(ReadPngFile("/nonexistent-folder/x.png", none));
}

}  // namespace
}  // namespace corvanthe::platform
