#include "bridge/PresetStore.h"

#include <algorithm>
#include <iterator>
#include <set>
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

// The real path of a folder or file (links resolved); empty when it does not exist.
fs::path RealPath(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::canonical(path, error);
  return error ? fs::path() : real;
}

// Whether a real path lies inside the real folder root (root itself is not inside).
bool IsInside(const fs::path& real, const fs::path& root) {
  if (real.empty() || root.empty()) return false;
  const auto [r, p] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  return r == root.end() && p != real.end();
}

// A regular file (also through a link) with the preset extension.
bool IsPresetFile(const fs::directory_entry& entry) {
  std::error_code error;
  return IsPresetFileName(entry.path()) && entry.is_regular_file(error) && !error;
}

// The parts of a listed preset the page reads: values are numbers by parameter id, sample and
// modulation entries are texts; entries of another type are dropped and the preset keeps the rest.
void DropWrongTypes(json& entry) {
  const auto dropEntries = [](json& object, bool (json::*keep)() const noexcept) {
    for (auto it = object.begin(); it != object.end();) it = ((*it).*keep)() ? std::next(it) : object.erase(it);
  };
  dropEntries(entry["values"], &json::is_number);
  for (const char* key : {"samples", "mods"}) {
    if (!entry.contains(key)) continue;
    if (entry[key].is_object()) {
      dropEntries(entry[key], &json::is_string);
    } else {
      entry.erase(key);
    }
  }
  if (entry.contains("macros") && !entry["macros"].is_object()) entry.erase("macros");
  if (entry.contains("tables") && !entry["tables"].is_structured()) entry.erase("tables");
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
  const fs::path root = RealPath(platform::PathFromUtf8(presetsFolder));
  if (root.empty()) return files;
  ForEachEntry(platform::PathFromUtf8(presetsFolder), [&files, &root](const fs::directory_entry& entry) {
    std::error_code error;
    if (entry.is_directory(error) && !error) {
      // A pack, whatever its name: its preset files only, never its sub-folders. A link to the
      // Presets folder itself, or to a folder outside it, is no pack.
      if (!IsInside(RealPath(entry.path()), root)) return;
      ForEachEntry(entry.path(), [&files](const fs::directory_entry& inner) {
        if (IsPresetFile(inner)) files.push_back(inner.path());
      });
    } else if (IsPresetFile(entry)) {
      files.push_back(entry.path());
    }
  });
  std::sort(files.begin(), files.end());
  // Links may reach one file twice, or a file outside: keep the first path to each file inside.
  std::set<fs::path> seen;
  std::vector<fs::path> kept;
  for (fs::path& file : files) {
    fs::path real = RealPath(file);
    if (IsInside(real, root) && seen.insert(std::move(real)).second) kept.push_back(std::move(file));
  }
  return kept;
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
    std::string text;
    if (platform::ReadWholeFile(platform::PathToUtf8(file), text, kMaxPresetFileBytes) != platform::ReadFileStatus::Ok)
      continue;
    json stored = ParseQuietly(text);
    if (!stored.is_object()) continue;
    const auto values = stored.find("values");
    if (values == stored.end() || !values->is_object()) continue;
    const auto format = stored.find("format");
    if (format == stored.end() || !format->is_string() || format->get<std::string>() != kPresetFormat) continue;

    json entry = json::object();
    // Listed by the stem, as saving and deleting find it: a "name" inside the file that differs
    // (a file renamed or copied by hand) must not make the entry stand for another file.
    entry["name"] = platform::PathToUtf8(file.stem());
    // The folder decides the pack, whatever the file says.
    entry["pack"] =
        IsTopFolder(file.parent_path(), presetsFolder) ? std::string() : platform::PathToUtf8(file.parent_path().filename());
    entry["author"] = StringOr(stored, "author", "");
    entry["category"] = StringOr(stored, "category", "");
    entry["description"] = StringOr(stored, "description", "");
    entry["values"] = std::move(*values);
    for (const char* key : kCopiedKeys) {
      if (stored.contains(key)) entry[key] = std::move(stored[key]);
    }
    DropWrongTypes(entry);
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool SavePreset(const std::string& presetsFolder, const json& preset) {
  if (!preset.is_object() || presetsFolder.empty()) return false;
  const std::string name = SanitizePresetName(StringOr(preset, "name", ""));
  const auto values = preset.find("values");
  // Values that are not an object would make a file no listing shows.
  if (!IsSafeEntryName(name) || values == preset.end() || !values->is_object()) return false;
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
  file["values"] = *values;
  for (const char* key : kCopiedKeys) {
    if (preset.contains(key)) file[key] = preset[key];
  }
  // A file too large to be listed would be a preset saved and never seen again.
  const std::string text = FormatJsonFile(file);
  if (text.size() > kMaxPresetFileBytes) return false;

  const std::string folder = pack.empty() ? presetsFolder : presetsFolder + "/" + pack;
  const fs::path old = FindPresetFile(presetsFolder, name);
  if (platform::CreateFolders(folder)) return false;
  // A pack that is a link must lead to a folder inside the Presets folder (not to it, not out).
  const fs::path root = RealPath(platform::PathFromUtf8(presetsFolder));
  const fs::path real = RealPath(platform::PathFromUtf8(folder));
  if (root.empty() || (pack.empty() ? real != root : !IsInside(real, root))) return false;
  const std::string path = folder + "/" + name + kPresetExtension;
  // Written through a temporary file and moved into place: a link at the path is replaced, never
  // followed. The old file goes only once the new one is complete.
  if (platform::WriteFileReplacing(path, text)) return false;

  const std::string oldPath = platform::PathToUtf8(old);
  if (!old.empty() && old.lexically_normal() != platform::PathFromUtf8(path).lexically_normal() &&
      !platform::IsSameFile(oldPath, path)) {
    if (!platform::RemoveFile(oldPath)) RemovePackIfEmpty(old, presetsFolder);
  }
  return true;
}

bool DeletePreset(const std::string& presetsFolder, std::string_view name) {
  // The name as listed first (a file named by hand may hold characters a cleaned name loses).
  fs::path file = FindPresetFile(presetsFolder, std::string(name));
  if (file.empty()) file = FindPresetFile(presetsFolder, SanitizePresetName(name));
  if (file.empty()) return false;
  if (platform::RemoveFile(platform::PathToUtf8(file))) return false;
  RemovePackIfEmpty(file, presetsFolder);
  return true;
}

}  // namespace corvanthe
