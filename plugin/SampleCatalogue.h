#pragma once
// Sample references: "Factory/" and a path relative to the resources folder for a factory sample,
// otherwise the file name of a sample in the user Samples folder. UI or host main thread.
//
// A name is looked up first as the file it names: "\" and "C:" are ordinary characters of a Linux
// file name. Only a reference kept by a stored state or preset, which may come from a system that
// writes "C:\Users\me\Loop.wav", falls back to the part after its last "\" and drive prefix, and
// only when no file of the whole name exists.

#include <string>
#include <string_view>

namespace corvanthe {

inline constexpr std::string_view kFactoryPrefix = "Factory/";

// Where a sample reference or wavetable name comes from.
enum class NameSource {
  Named,   // named here and now (the renderer's command line): the whole name only
  Stored,  // a stored state or a preset (the page applies presets by these names): may fall back
};

// The text after the last "/"; the whole text when it has none. A folder part is never followed.
std::string_view FileNamePart(std::string_view text);

// The file name another system's stored name would have there: the text after its last "/" or
// "\" and after a drive prefix such as "C:".
std::string_view ForeignFileNamePart(std::string_view text);

// Whether a file-name part names an entry inside its folder: not empty, not "." or "..", no NUL.
bool IsFolderEntryName(std::string_view fileName);

// The path a reference names. A name from the page or a state blob never leaves its folder: the
// answer is empty text for a factory rest that is absolute or climbs out with "..", for a user
// reference whose file name is empty, "." or "..", for text with a NUL in it, and when the folder
// itself is unknown (no data home).
std::string ResolveSamplePath(std::string_view reference);

// The path of the foreign file-name part of a user reference in the Samples folder, or empty text
// when that part is the same as the reference's own file name (nothing to fall back to).
std::string ResolveForeignSamplePath(std::string_view reference);

// The folder a reference is looked up in: the resources folder for "Factory/", else the Samples
// folder (empty text when unknown).
std::string SampleFolderOf(std::string_view reference);

// " (looked in FOLDER)", or " (no such folder was found)" for empty text: the end of a load
// error, so the user can see where the file was expected.
std::string LookedInFolder(const std::string& folder);

}  // namespace corvanthe
