#pragma once
// Sample references: "Factory/" and a path relative to the resources folder for a factory sample,
// otherwise the file name of a sample in the user Samples folder. UI or host main thread.

#include <string>
#include <string_view>

namespace corvanthe {

inline constexpr std::string_view kFactoryPrefix = "Factory/";

// The text after the last "/" or "\" (and after a drive prefix such as "C:"); the whole text when
// it has none.
std::string_view FileNamePart(std::string_view text);

// Whether a file-name part names an entry inside its folder: not empty, not "." or "..", no NUL.
bool IsFolderEntryName(std::string_view fileName);

// The path a reference names. A name from the page or a state blob never leaves its folder: the
// answer is empty text for a factory rest that is absolute or climbs out with "..", for a user
// reference whose file name is empty, "." or "..", for text with a NUL in it, and when the folder
// itself is unknown (no data home).
std::string ResolveSamplePath(std::string_view reference);

}  // namespace corvanthe
