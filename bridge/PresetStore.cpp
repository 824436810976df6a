#include "bridge/PresetStore.h"

#include <algorithm>
#include <system_error>

#include "bridge/JsonFile.h"
#include "platform/FileReading.h"
#include "platform/FileWriting.h"
#include "platform/Folders.h"
#include "plugin/JsonText.h"

namespace corvanthe {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kForbiddenNameChars = "\"#@,;:<>*^|?\\/";

bool IsPresetFileName(const fs::path& path) { return path.extension() == kPresetExtension; }

// The folder as a path without a trailing separator, so that parent paths compare equal to it.
fs::path FolderPath(const std::string& folder) {
  fs::path path = platform::PathFromUtf8(folder).lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

bool IsTopFolder(const fs::path& folder, const std::string& presetsFolder) {
  return folder.lexically_normal() == FolderPath(presetsFolder);
}

// The entries of one folder; a folder that cannot be read, or stops being readable, ends the list.
template <typename Visit>
void ForEachEntry(const fs::path& folder, Visit&& visit) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) visit(*entries);
}

std::string StringOr(const json& object, const char* key, std::string fallback) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The pack folder a preset file lies in is removed when the file was its last entry.
void RemovePackIfEmpty(const fs::path& file, const std::string& presetsFolder) {
  const fs::path folder = file.parent_path();
  if (IsTopFolder(folder, presetsFolder)) return;
  platform::RemoveFolderIfEmpty(platform::PathToUtf8(folder));
}

constexpr const char* kCopiedKeys[] = {"tables", "samples", "mods", "macros"};

}  // namespace

std::string GetPresetsFolder() {
  const std::string user = platform::GetUserDataFolder();
  return user.empty() ? std::string() : user + "/Presets";
}

std::vector<fs::path> ListPresetFiles(const std::string& presetsFolder) {
  std::vector<fs::path> files;
  if (presetsFolder.empty() || !platform::IsDirectory(presetsFolder)) return files;
  ForEachEntry(platform::PathFromUtf8(presetsFolder), [&files](const fs::directory_entry& entry) {
    if (IsPresetFileName(entry.path())) {
      files.push_back(entry.path());
      return;
    }
    std::error_code error;
    if (!entry.is_directory(error) || error) return;
    // A pack: its preset files only, never its sub-folders.
    ForEachEntry(entry.path(), [&files](const fs::directory_entry& inner) {
      if (IsPresetFileName(inner.path())) files.push_back(inner.path());
    });
  });
  std::sort(files.begin(), files.end());
  return files;
}

fs::path FindPresetFile(const std::string& presetsFolder, const std::string& name) {
  for (const fs::path& file : ListPresetFiles(presetsFolder)) {
    if (platform::PathToUtf8(file.stem()) == name) return file;
  }
  return {};
}

void RemoveForbiddenNameChars(std::string& text) {
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return kForbiddenNameChars.find(c) != std::string_view::npos; }),
             text.end());
}

std::string SanitizePresetName(std::string_view text) {
  std::string name(text);
  RemoveForbiddenNameChars(name);
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  name.erase(name.find_last_not_of(' ') + 1);
  name.erase(0, first);
  return name;
}

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  // "." and ".." name the folder itself and its parent; longer runs of dots are refused alike.
  return name.find_first_not_of('.') != std::string_view::npos;
}

json ListPresets(const std::string& presetsFolder) {
  json entries = json::array();
  for (const fs::path& file : ListPresetFiles(presetsFolder)) {
    const json stored = ParseQuietly(platform::ReadFileText(platform::PathToUtf8(file)));
    if (!stored.is_object() || !stored.contains("values")) continue;
    const auto format = stored.find("format");
    if (format == stored.end() || !format->is_string() || format->get<std::string>() != kPresetFormat) continue;

    json entry = json::object();
    entry["name"] = StringOr(stored, "name", platform::PathToUtf8(file.stem()));
    // The folder decides the pack, whatever the file says.
    entry["pack"] =
        IsTopFolder(file.parent_path(), presetsFolder) ? std::string() : platform::PathToUtf8(file.parent_path().filename());
    entry["author"] = StringOr(stored, "author", "");
    entry["category"] = StringOr(stored, "category", "");
    entry["description"] = StringOr(stored, "description", "");
    entry["values"] = stored["values"];
    for (const char* key : kCopiedKeys) {
      if (stored.contains(key)) entry[key] = stored[key];
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool SavePreset(const std::string& presetsFolder, const json& preset) {
  if (!preset.is_object() || presetsFolder.empty()) return false;
  const std::string name = SanitizePresetName(StringOr(preset, "name", ""));
  if (!IsSafeEntryName(name) || !preset.contains("values")) return false;
  const std::string pack = SanitizePresetName(StringOr(preset, "pack", ""));
  if (!pack.empty() && !IsSafeEntryName(pack)) return false;

  json file = json::object();
  file["format"] = kPresetFormat;
  file["version"] = 1;
  file["name"] = name;
  file["pack"] = pack;
  file["author"] = StringOr(preset, "author", "");
  file["category"] = StringOr(preset, "category", "");
  file["description"] = StringOr(preset, "description", "");
  file["values"] = preset["values"];
  for (const char* key : kCopiedKeys) {
    if (preset.contains(key)) file[key] = preset[key];
  }

  const std::string folder = pack.empty() ? presetsFolder : presetsFolder + "/" + pack;
  const fs::path old = FindPresetFile(presetsFolder, name);
  if (platform::CreateFolders(folder)) return false;
  const std::string path = folder + "/" + name + kPresetExtension;
  // The old file goes only once the new one is complete.
  if (WriteJsonFile(path, file)) return false;

  const std::string oldPath = platform::PathToUtf8(old);
  if (!old.empty() && old.lexically_normal() != platform::PathFromUtf8(path).lexically_normal() &&
      !platform::IsSameFile(oldPath, path)) {
    if (!platform::RemoveFile(oldPath)) RemovePackIfEmpty(old, presetsFolder);
  }
  return true;
}

bool DeletePreset(const std::string& presetsFolder, std::string_view name) {
  const fs::path file = FindPresetFile(presetsFolder, SanitizePresetName(name));
  if (file.empty()) return false;
  if (platform::RemoveFile(platform::PathToUtf8(file))) return false;
  RemovePackIfEmpty(file, presetsFolder);
  return true;
}

}  // namespace corvanthe
