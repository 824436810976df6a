#pragma once
// Where Corvanthe keeps the user's content and where it finds its installed resources. Every answer is
// UTF-8 text without a trailing separator; nothing is cached or created, each call asks the system again.

#include <filesystem>
#include <string>
#include <system_error>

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

// The resources folder of a module: "Resources" beside the module file, else one folder up, whichever
// first holds web/index.html; else the installed resources folder, whether or not it exists.
std::string FindResourcesFolder(const std::string& moduleFilePath);
// FindResourcesFolder for the module that holds Corvanthe's code.
std::string GetResourcesFolder();
// The folder an installation keeps its resources in.
std::string GetInstalledResourcesFolder();

// Creates the folder with all missing parents; success when it exists already as a folder.
std::error_code CreateFolders(const std::string& path);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);

// Paths and their UTF-8 texts. Linux file names are bytes: both directions keep them unchanged.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace corvanthe::platform
