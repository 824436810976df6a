#pragma once
// Pixels to a PNG file. Kept apart from the web view so that tests and the screenshot code can write
// and check images without a display.

#include <cstdint>
#include <string>
#include <vector>

namespace corvanthe::platform {

// An image of 8-bit red, green, blue and alpha bytes, rows top to bottom without padding.
struct RgbaImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // Width * Height * 4
};

// Encodes the image as an 8-bit, four-channel PNG and writes it in one go. True only when the
// image is non-empty, the encoding worked, the file opened and every byte was written and flushed.
bool WritePngFile(const std::string& path, const RgbaImage& image);

// Reads back a PNG file as RGBA (for checks); false when the file is missing or is no PNG.
bool ReadPngFile(const std::string& path, RgbaImage& image);

}  // namespace corvanthe::platform
