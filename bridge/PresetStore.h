#pragma once
// The user's presets: one JSON file per preset in the Presets folder, optionally one level down in a
// pack folder. The page composes presets; the store cleans their names, stores them, lists them back
// and deletes them. Nothing is kept in memory: every call looks at the folder anew.
//
// Names come from the page and from files, so a name or pack never leaves the Presets folder: the
// separators are among the removed characters, and names made only of dots or holding a NUL are
// refused.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvanthe {

inline constexpr char kPresetExtension[] = ".corvanthe";
inline constexpr char kPresetFormat[] = "corvanthe-preset";
// A preset file is a few kilobytes; larger files are not listed, not saved and not imported.
inline constexpr size_t kMaxPresetFileBytes = size_t{1} << 20;

// The user data folder + "/Presets"; empty text when there is no user data folder.
std::string GetPresetsFolder();

// The preset files (files whose extension is exactly ".corvanthe") directly in the folder and in its
// pack folders (every folder in it, whatever its name), sorted by path; empty when the folder is
// missing or cannot be read. Links are followed only where they stay inside the folder: a file or
// pack whose real path lies elsewhere is left out, a pack that is the folder itself too, and a file
// reached twice is listed once. So nothing listed, and nothing saved, moved or deleted through the
// list, is ever outside the Presets folder.
std::vector<std::filesystem::path> ListPresetFiles(const std::string& presetsFolder);
// The first listed file whose stem is the name byte for byte, in whichever pack; empty when none.
// The stem is a preset's identity: the name listPresets shows, and what saving and deleting find.
std::filesystem::path FindPresetFile(const std::string& presetsFolder, const std::string& name);

// Removes the characters " # @ , ; : < > * ^ | ? \ / and keeps the order of the rest.
void RemoveForbiddenNameChars(std::string& text);
// The text without those characters and without spaces at either end.
std::string SanitizePresetName(std::string_view text);
// Whether a cleaned name can be a file or folder name inside its folder: not empty, not only dots,
// no NUL.
bool IsSafeEntryName(std::string_view name);

// The listPresets answer: an array of preset entries in file order, each named by its file's stem.
// A file whose "values" is not an object is left out; inside a listed preset, values that are not
// numbers, and "samples" and "mods" entries that are not texts, are dropped, and a "samples", "mods"
// or "macros" that is not an object (a "tables" that is neither object nor array) is left out.
nlohmann::json ListPresets(const std::string& presetsFolder);
// savePreset: writes the page's preset object; true when the file was written completely. A preset
// saved under a name that another file has moves there: the old file, and a pack it leaves empty,
// are removed once the new file is in place. False when "values" is not an object, when the file
// would be larger than kMaxPresetFileBytes, or when its folder's real path leaves the Presets folder.
bool SavePreset(const std::string& presetsFolder, const nlohmann::json& preset);
// deletePreset: removes the file the name finds (as listed, else cleaned), and its pack folder when
// that is left empty.
bool DeletePreset(const std::string& presetsFolder, std::string_view name);

}  // namespace corvanthe
