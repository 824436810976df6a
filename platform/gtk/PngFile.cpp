/*
 * Converts between RgbaImage and PNG files. Writing encodes in memory through stb_image_write,
 * collecting the encoder's output in a byte vector, then writes the whole buffer to the file at
 * once. Reading decodes with gdk-pixbuf, adds an alpha channel when the file has none, and copies
 * the rows without the pixbuf's row padding.
 */
#include "platform/gtk/PngFile.h"

#include <cstdio>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stb_image_write.h>

namespace corvanthe::platform {

namespace {

// The encoder's output callback; context is WritePngFile's byte vector, and each call may deliver
// only part of the file.
void AppendBytes(void* context, void* data, int size) {
  auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
  const auto* begin = static_cast<const uint8_t*>(data);
  bytes.insert(bytes.end(), begin, begin + size);
}

}  // namespace

bool WritePngFile(const std::string& path, const RgbaImage& image) {
  if (path.empty() || image.Width <= 0 || image.Height <= 0) return false;
  // A pixel buffer that does not match the size, for example anything but 16 bytes for a 2 by 2
  // image, is rejected before the encoder would read it.
  if (image.Pixels.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4) return false;
  std::vector<uint8_t> png;
  if (!stbi_write_png_to_func(AppendBytes, &png, image.Width, image.Height, 4, image.Pixels.data(),
                              image.Width * 4) ||
      png.empty()) {
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  // A full disk often shows only when the buffer is flushed on close.
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

bool ReadPngFile(const std::string& path, RgbaImage& image) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    g_clear_error(&error);
    return false;
  }
  // Without alpha, a copy with alpha 255 everywhere is made (FALSE: no colour turns transparent);
  // with alpha, the extra reference keeps rgba valid after pixbuf is released.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  if (!rgba) return false;
  image.Width = gdk_pixbuf_get_width(rgba);
  image.Height = gdk_pixbuf_get_height(rgba);
  // A row can hold more bytes than Width * 4, so each row is copied from its own stride offset.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* data = gdk_pixbuf_read_pixels(rgba);
  image.Pixels.resize(static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4);
  for (int y = 0; y < image.Height; ++y) {
    const guchar* row = data + static_cast<size_t>(y) * static_cast<size_t>(stride);
    std::copy(row, row + image.Width * 4, image.Pixels.begin() + static_cast<ptrdiff_t>(y) * image.Width * 4);
  }
  g_object_unref(rgba);
  return true;
}

}  // namespace corvanthe::platform
