/*
 * Applies the wavetable size limit to the platform file reader and folds its outcome into three
 * statuses. The thumbnail reader goes through the same function, so a listing refuses the same
 * oversized files a load does.
 */
#include "plugin/WavetableFiles.h"

#include <new>

#include "platform/FileReading.h"

namespace corvanthe {

WavetableFileStatus ReadWavetableFile(const std::string& path, std::vector<uint8_t>& bytes) {
  const platform::ReadFileStatus status = platform::ReadWholeFile(path, bytes, kMaxWavetableFileBytes);
  if (status == platform::ReadFileStatus::TooLarge) return WavetableFileStatus::TooLarge;
  // An empty file counts as unreadable, just like a missing one.
  if (status != platform::ReadFileStatus::Ok || bytes.empty()) return WavetableFileStatus::Unreadable;
  return WavetableFileStatus::Ok;
}

bool ReadWavetableFileThumbnails(const std::string& path, std::vector<WavetableThumbnail>& thumbnails,
                                 std::string& message) {
  std::vector<uint8_t> bytes;
  // Only TooLarge is answered here. Any other failure passes whatever bytes were read on to
  // GetWavetableThumbnails, which sets the message.
  if (ReadWavetableFile(path, bytes) == WavetableFileStatus::TooLarge) {
    message = kWavetableFileTooLarge;
    return false;
  }
  try {
    return GetWavetableThumbnails(bytes.data(), bytes.size(), thumbnails, message);
  } catch (const std::bad_alloc&) {
    message = "There is not enough memory to read the wavetable.";
    return false;
  }
}

}  // namespace corvanthe
