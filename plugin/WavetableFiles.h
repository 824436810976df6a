#pragma once
// Reading wavetable files with the limits that importing, listing and loading all share, so that
// nothing is imported or listed that cannot be loaded. UI or host main thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/sources/UserWavetable.h"

namespace corvanthe {

// A wavetable file larger than this is refused before it is read. The largest useful file (256
// cycles of 8192 frames, eight channels of 32 bits) is far below it.
inline constexpr size_t kMaxWavetableFileBytes = size_t{32} << 20;
inline constexpr char kWavetableFileTooLarge[] = "The file is too large for a wavetable: the limit is 32 MB.";

enum class WavetableFileStatus { Ok, Unreadable, TooLarge };

// The whole file, at most kMaxWavetableFileBytes; Unreadable when it is missing, not a regular
// file, cannot be read or is empty.
WavetableFileStatus ReadWavetableFile(const std::string& path, std::vector<uint8_t>& bytes);

// The thumbnails of the file at the path, with the checks a load makes: false with the message
// when it is too large or the WAV reader refuses it (an unreadable file reads as no bytes).
bool ReadWavetableFileThumbnails(const std::string& path, std::vector<WavetableThumbnail>& thumbnails,
                                 std::string& message);

}  // namespace corvanthe
