#pragma once
// Where Corvanthe keeps the user's content and where it finds its installed resources. Every answer is
// UTF-8 text without a trailing separator; nothing is cached or created, each call asks the system again.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace corvanthe::platform {

// The per-user data home: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share when HOME
// is an absolute path; empty text when neither (never a folder at the file-system root by accident).
std::string GetLocalAppDataFolder();

// The data home + "/Quendal/Corvanthe"; empty text when there is no data home.
std::string GetUserDataFolder();
// GetUserDataFolder() + "/Samples" and + "/Wavetables"; empty text when there is no data home.
std::string GetSamplesFolder();
std::string GetWavetablesFolder();

// The module (shared library or program) that holds the given address, as an absolute path; the
// program itself is found through /proc/self/exe. Empty text when the address is in no module.
std::string GetModuleFilePath(const void* addressInModule);

// Where the resources (the page, the editor program, the factory samples) are looked for, in this
// order; the first folder that holds web/index.html is the resources folder:
//   1. beside the module: "Resources" beside the module file, then one folder up (a VST3 bundle's
//      Contents/Resources; build/Resources for the programs in build/ and its sub-folders);
//   2. $XDG_DATA_HOME/corvanthe (by default ~/.local/share/corvanthe): a per-user installation;
//   3. each absolute folder of $XDG_DATA_DIRS (by default /usr/local/share:/usr/share) + "/corvanthe";
//   4. the installed resources folder of the prefix the build was configured with.
// Folders named twice are tried once.
std::vector<std::string> ResourcesFolderCandidates(const std::string& moduleFilePath);

// The outcome of looking for the resources folder.
struct ResourcesSearch {
  std::string Folder;              // the folder found (or given as an override); empty when none
  std::vector<std::string> Tried;  // every folder looked in, in order
  bool Found() const { return !Folder.empty(); }
};
ResourcesSearch SearchResourcesFolder(const std::string& moduleFilePath);

// The resources folder of a module: the first candidate that holds web/index.html, else the
// installed resources folder, whether or not it exists.
std::string FindResourcesFolder(const std::string& moduleFilePath);
// The resources folder of this process: the override when one is set, else FindResourcesFolder for
// the module that holds Corvanthe's code.
std::string GetResourcesFolder();
// The same search with the folders it tried (the override, when set, is the answer as it is).
ResourcesSearch SearchResources();
// The folder an installation keeps its resources in.
std::string GetInstalledResourcesFolder();
// One sentence naming every folder tried, for when no resources folder was found.
std::string DescribeMissingResources(const ResourcesSearch& search);

// A resources folder given by the user (the programs' --resources option), taken as it is: it need
// not hold the page (a folder of factory samples is enough). Our own programs set it at start,
// before other threads run; the plug-ins never do. Empty text clears it.
class ScopedResourcesOverride {
 public:
  explicit ScopedResourcesOverride(std::string folder);
  ~ScopedResourcesOverride();
  ScopedResourcesOverride(const ScopedResourcesOverride&) = delete;
  ScopedResourcesOverride& operator=(const ScopedResourcesOverride&) = delete;

 private:
  std::string mPrevious;
};

// Creates the folder with all missing parents; success when it exists already as a folder.
std::error_code CreateFolders(const std::string& path);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);

// Paths and their UTF-8 texts. Linux file names are bytes: both directions keep them unchanged.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace corvanthe::platform
