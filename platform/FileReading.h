#pragma once
// Whole-file reads. Only regular files are read, so a FIFO, socket or device named by a user can never
// block or flood the caller; a size cap bounds the memory a read may take.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvanthe::platform {

enum class ReadFileStatus { Ok, CannotOpen, NotRegularFile, TooLarge, ReadFailed };

inline constexpr size_t kMaxReadFileBytes = size_t{1} << 30;

// The whole file as raw bytes; on failure the bytes are left empty and the reason is answered.
ReadFileStatus ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes,
                             size_t maxBytes = kMaxReadFileBytes);
ReadFileStatus ReadWholeFile(const std::string& path, std::string& text, size_t maxBytes = kMaxReadFileBytes);

// The whole file, or nothing when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path, size_t maxBytes = kMaxReadFileBytes);
// The whole file as a byte string, line ends as they are; empty when it cannot be read.
std::string ReadFileText(const std::string& path, size_t maxBytes = kMaxReadFileBytes);

}  // namespace corvanthe::platform
