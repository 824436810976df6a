/*
 * Works out the user's data folders from XDG_DATA_HOME or HOME, and finds the resources folder by
 * testing an ordered list of candidates for web/index.html. The candidates are beside the module
 * holding this code, its parent folder, the data home, each XDG_DATA_DIRS entry, and finally the
 * built-in installed folder. A process-wide override set through ScopedResourcesOverride replaces
 * that search. An empty base stays empty through Append, so a missing home gives empty folders
 * rather than paths under the root. CreateFolders asks the planted faults first.
 */
#include "platform/Folders.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/FileFaults.h"

#ifndef CORVANTHE_INSTALLED_RESOURCES
// Last of the candidates, and what FindResourcesFolder answers when no candidate holds
// web/index.html.
#define CORVANTHE_INSTALLED_RESOURCES "/usr/local/share/corvanthe"
#endif

namespace corvanthe::platform {

namespace fs = std::filesystem;

namespace {

// Only absolute paths count: a relative or empty one would point somewhere that depends on the
// current folder, or at the root once something is appended.
bool IsAbsolute(const char* text) { return text && text[0] == '/'; }

// A lone "/" is kept so the root stays the root; "/home/u//" becomes "/home/u".
std::string WithoutTrailingSlashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Appends a part that begins with "/" without doubling the separator after the root.
std::string Append(const std::string& base, const char* part) {
  // An empty base gives an empty result instead of a path under the root, and Append("/", "/x")
  // gives "/x", not "//x".
  if (base.empty()) return {};
  return (base == "/" ? std::string() : base) + part;
}

// A test that fails for any reason counts as absence.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !error;
}

std::string ReadProcSelfExe() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink neither terminates the text nor reports truncation, so a result that fills the
    // buffer may be cut short; the buffer doubles (4096, 8192, ...) and the read is tried again.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string GetLocalAppDataFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (IsAbsolute(dataHome)) return WithoutTrailingSlashes(dataHome);
  const char* home = std::getenv("HOME");
  if (!IsAbsolute(home)) return {};
  // HOME="/" gives "/.local/share".
  return Append(WithoutTrailingSlashes(home), "/.local/share");
}

std::string GetUserDataFolder() { return Append(GetLocalAppDataFolder(), "/Quendal/Corvanthe"); }

std::string GetSamplesFolder() { return Append(GetUserDataFolder(), "/Samples"); }

std::string GetWavetablesFolder() { return Append(GetUserDataFolder(), "/Wavetables"); }

std::string GetModuleFilePath(const void* addressInModule) {
  Dl_info info{};
  link_map* map = nullptr;
  // With RTLD_DL_LINKMAP, map receives the loader's entry for the object holding the address; 0
  // means no loaded object holds it.
  if (!addressInModule || dladdr1(addressInModule, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return {};
  }
  // The program itself has an empty name in the loader's list.
  if (!map || !map->l_name || map->l_name[0] == '\0') return ReadProcSelfExe();
  std::error_code error;
  // The loader's name may be relative; it is resolved against the current folder now, and the raw
  // name is answered if that fails.
  const fs::path absolute = fs::absolute(fs::path(map->l_name), error);
  return error ? std::string(map->l_name) : absolute.string();
}

std::string GetInstalledResourcesFolder() { return CORVANTHE_INSTALLED_RESOURCES; }

std::vector<std::string> ResourcesFolderCandidates(const std::string& moduleFilePath) {
  std::vector<std::string> candidates;
  // Entries are normalised and duplicates dropped, so each folder is tried once, at its first
  // position.
  auto add = [&candidates](const std::string& folder) {
    if (folder.empty()) return;
    const std::string text = WithoutTrailingSlashes(fs::path(folder).lexically_normal().string());
    for (const std::string& known : candidates)
      if (known == text) return;
    candidates.push_back(text);
  };
  if (!moduleFilePath.empty()) {
    const fs::path moduleFolder = fs::path(moduleFilePath).parent_path();
    // A module at /opt/c/lib/x.so gives /opt/c/lib/Resources, then /opt/c/Resources.
    add((moduleFolder / "Resources").string());
    add((moduleFolder.parent_path() / "Resources").string());
  }
  add(Append(GetLocalAppDataFolder(), "/corvanthe"));
  // An unset or empty list means the default one; relative entries are ignored, as for the data home.
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  const std::string dirs = dataDirs && dataDirs[0] ? dataDirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  // With "<=" a final empty entry is still visited and skipped. For "/usr/share" (10 characters),
  // colon becomes 10, the whole entry is taken, and start becomes 11, ending the loop.
  while (start <= dirs.size()) {
    const size_t colon = std::min(dirs.find(':', start), dirs.size());
    const std::string entry = dirs.substr(start, colon - start);
    if (IsAbsolute(entry.c_str())) add(Append(WithoutTrailingSlashes(entry), "/corvanthe"));
    start = colon + 1;
  }
  add(GetInstalledResourcesFolder());
  return candidates;
}

ResourcesSearch SearchResourcesFolder(const std::string& moduleFilePath) {
  ResourcesSearch search;
  for (const std::string& candidate : ResourcesFolderCandidates(moduleFilePath)) {
    search.Tried.push_back(candidate);
    // Tried lists every candidate up to and including the one that matched.
    if (Exists(fs::path(candidate) / "web" / "index.html")) {
      search.Folder = candidate;
      break;
    }
  }
  return search;
}

std::string FindResourcesFolder(const std::string& moduleFilePath) {
  ResourcesSearch search = SearchResourcesFolder(moduleFilePath);
  // The installed folder is answered even though it lacks web/index.html; SearchResources tells
  // the caller whether anything was found.
  return search.Found() ? search.Folder : GetInstalledResourcesFolder();
}

namespace {

// Set only by our own programs before their other threads start (ScopedResourcesOverride).
std::string& ResourcesOverride() {
  static std::string folder;
  return folder;
}

std::string ThisModule() {
  // Any object of this library lies in the module that holds Corvanthe's code.
  static const char anchor = 0;
  // The anchor's address lies in this library, so the module found is the one holding this code,
  // not the calling program.
  return GetModuleFilePath(&anchor);
}

}  // namespace

std::string GetResourcesFolder() {
  const std::string& given = ResourcesOverride();
  // Without an override the search runs again on every call.
  return given.empty() ? FindResourcesFolder(ThisModule()) : given;
}

ResourcesSearch SearchResources() {
  const std::string& given = ResourcesOverride();
  if (given.empty()) return SearchResourcesFolder(ThisModule());
  // An override is answered as the folder without looking for web/index.html.
  ResourcesSearch search;
  search.Folder = given;
  search.Tried = {given};
  return search;
}

std::string DescribeMissingResources(const ResourcesSearch& search) {
  std::string text = "No resources folder (one holding web/index.html) was found; looked in";
  for (size_t i = 0; i < search.Tried.size(); ++i) text += (i == 0 ? " " : ", ") + search.Tried[i];
  return text + ".";
}

// The previous override is kept and restored by the destructor, so overrides nest.
ScopedResourcesOverride::ScopedResourcesOverride(std::string folder) : mPrevious(ResourcesOverride()) {
  ResourcesOverride() = WithoutTrailingSlashes(std::move(folder));
}

ScopedResourcesOverride::~ScopedResourcesOverride() { ResourcesOverride() = mPrevious; }

std::error_code CreateFolders(const std::string& path) {
  if (path.empty()) return std::make_error_code(std::errc::invalid_argument);
  if (path.find('\0') != std::string::npos) return std::make_error_code(std::errc::invalid_argument);
  if (IsDirectory(path)) return {};
  // The first folder to be made goes into the deepest one that exists; a planted fault may refuse it.
  fs::path existing = PathFromUtf8(path).lexically_normal();
  while (existing.has_relative_path() && !Exists(existing)) existing = existing.parent_path();
  if (const std::error_code error = faults::CheckFolderWritable(PathToUtf8(existing.empty() ? "." : existing)))
    return error;
  std::error_code error;
  fs::create_directories(PathFromUtf8(path), error);
  if (error) return error;
  // Checked again, because a successful create_directories alone is not taken to mean a folder
  // stands at path.
  if (!IsDirectory(path)) return std::make_error_code(std::errc::not_a_directory);
  return {};
}

bool PathExists(const std::string& path) { return !path.empty() && Exists(PathFromUtf8(path)); }

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(PathFromUtf8(path), error) && !error;
}

// On this platform a narrow string is the native path format, so the bytes pass through unchanged
// both ways.
fs::path PathFromUtf8(const std::string& text) { return fs::path(text); }

std::string PathToUtf8(const fs::path& path) { return path.string(); }

}  // namespace corvanthe::platform
