#pragma once
// Writing files so that a failure never costs the user what was there before: every file is written
// to a temporary file in its own folder and moved into place only once it is complete, so a reader
// sees either the old file or the whole new one. Paths are UTF-8 text; results are error codes,
// success being the empty code. Faults planted by tests (platform/FileFaults.h) apply to all of it.

#include <string>
#include <string_view>
#include <system_error>

namespace corvanthe::platform {

// Writes the bytes as the file at path, replacing a file that is there. A folder at path, a missing
// folder or any failure leaves whatever was at path untouched.
std::error_code WriteFileReplacing(const std::string& path, std::string_view bytes);

// Copies the regular file at from to the new file to; fails with file_exists when something is at
// to already or appears there meanwhile: nothing is ever overwritten.
std::error_code CopyFileWithoutReplacing(const std::string& from, const std::string& to);

// Moves the file (or link) at from to the name to, which must be free: fails with file_exists when
// something is there, and nothing is ever overwritten.
std::error_code MoveFileWithoutReplacing(const std::string& from, const std::string& to);

// Removes a file (never a folder).
std::error_code RemoveFile(const std::string& path);
// Removes a folder when it is empty; a folder with entries stays.
std::error_code RemoveFolderIfEmpty(const std::string& path);

// Whether both paths name the same file on disk (false when either cannot be looked at).
bool IsSameFile(const std::string& a, const std::string& b);
// Whether both are readable regular files with the same bytes.
bool HaveEqualBytes(const std::string& a, const std::string& b);

}  // namespace corvanthe::platform
