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

// The user data folder + "/Presets"; empty text when there is no user data folder.
std::string GetPresetsFolder();

// The preset files (extension exactly ".corvanthe") directly in the folder and in its pack folders,
// sorted by path; empty when the folder is missing or cannot be read.
std::vector<std::filesystem::path> ListPresetFiles(const std::string& presetsFolder);
// The first listed file whose stem is the name byte for byte, in whichever pack; empty when none.
std::filesystem::path FindPresetFile(const std::string& presetsFolder, const std::string& name);

// Removes the characters " # @ , ; : < > * ^ | ? \ / and keeps the order of the rest.
void RemoveForbiddenNameChars(std::string& text);
// The text without those characters and without spaces at either end.
std::string SanitizePresetName(std::string_view text);
// Whether a cleaned name can be a file or folder name inside its folder: not empty, not only dots,
// no NUL.
bool IsSafeEntryName(std::string_view name);

// The listPresets answer: an array of preset entries in file order.
nlohmann::json ListPresets(const std::string& presetsFolder);
// savePreset: writes the page's preset object; true when the file was written completely. A preset
// saved under a name that another file has moves there: the old file, and a pack it leaves empty,
// are removed once the new file is in place.
bool SavePreset(const std::string& presetsFolder, const nlohmann::json& preset);
// deletePreset: removes the file the cleaned name finds, and its pack folder when that is left empty.
bool DeletePreset(const std::string& presetsFolder, std::string_view name);

}  // namespace corvanthe
