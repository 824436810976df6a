/*
 * Maps sample references to file paths, with empty text as the answer for anything refused. A
 * "Factory/" reference keeps its relative rest under the resources folder, once that rest is shown
 * not to climb out. Any other reference keeps only its last path component and is looked up in the
 * user Samples folder. The foreign fallback retries with the part after a "\" or drive prefix, but
 * only for user references where that part differs.
 */
#include "plugin/SampleCatalogue.h"

#include "platform/Folders.h"

namespace corvanthe {

namespace {

// A relative path whose components never climb: no leading "/", no ".." component.
bool StaysInsideItsFolder(std::string_view relative) {
  // A rest such as "/etc/x" is refused outright. Each "/"-separated component is then compared
  // whole, so "a..b" passes and "a/../b" does not.
  if (!relative.empty() && relative.front() == '/') return false;
  size_t begin = 0;
  while (begin <= relative.size()) {
    const size_t slash = relative.find('/', begin);
    const size_t end = slash == std::string_view::npos ? relative.size() : slash;
    if (relative.substr(begin, end - begin) == "..") return false;
    if (slash == std::string_view::npos) break;
    begin = slash + 1;
  }
  return true;
}

bool IsFactoryReference(std::string_view reference) {
  // The prefix test is case-sensitive: "factory/x.wav" is a user reference.
  return reference.size() >= kFactoryPrefix.size() && reference.substr(0, kFactoryPrefix.size()) == kFactoryPrefix;
}

std::string InSamplesFolder(std::string_view name) {
  const std::string folder = platform::GetSamplesFolder();
  // An unknown Samples folder refuses every name, even a valid one.
  if (folder.empty() || !IsFolderEntryName(name)) return {};
  return folder + "/" + std::string(name);
}

}  // namespace

bool IsFolderEntryName(std::string_view fileName) {
  return !fileName.empty() && fileName != "." && fileName != ".." && fileName.find('\0') == std::string_view::npos;
}

std::string_view FileNamePart(std::string_view text) {
  // Only "/" separates here. "A\B.wav" is one file name on the platforms this serves.
  const size_t slash = text.find_last_of('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::string_view ForeignFileNamePart(std::string_view text) {
  const size_t separator = text.find_last_of("/\\");
  std::string_view name = separator == std::string_view::npos ? text : text.substr(separator + 1);
  // A drive prefix is stripped only when no separator was found, so "C:Loop.wav" gives "Loop.wav".
  if (separator == std::string_view::npos && name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.remove_prefix(2);
  return name;
}

std::string ResolveSamplePath(std::string_view reference) {
  // A NUL would end the name early at the file system, so it is refused before either branch.
  if (reference.find('\0') != std::string_view::npos) return {};
  if (IsFactoryReference(reference)) {
    const std::string_view rest = reference.substr(kFactoryPrefix.size());
    const std::string folder = platform::GetResourcesFolder();
    if (folder.empty() || !StaysInsideItsFolder(rest)) return {};
    return folder + "/" + std::string(rest);
  }
  // "Drums/Kick.wav" is looked up as "Kick.wav" in the Samples folder.
  return InSamplesFolder(FileNamePart(reference));
}

std::string ResolveForeignSamplePath(std::string_view reference) {
  if (reference.find('\0') != std::string_view::npos || IsFactoryReference(reference)) return {};
  const std::string_view foreign = ForeignFileNamePart(reference);
  // "C:\Users\me\Loop.wav" has no "/", so its own file name is the whole text. The foreign part
  // "Loop.wav" differs and is tried. A plain "Loop.wav" gives no fallback.
  if (foreign == FileNamePart(reference)) return {};
  return InSamplesFolder(foreign);
}

std::string SampleFolderOf(std::string_view reference) {
  // Uses the same prefix test as ResolveSamplePath, so an error names the folder that was actually
  // searched.
  return IsFactoryReference(reference) ? platform::GetResourcesFolder() : platform::GetSamplesFolder();
}

std::string LookedInFolder(const std::string& folder) {
  return folder.empty() ? " (no such folder was found)" : " (looked in " + folder + ")";
}

}  // namespace corvanthe
