#include "bridge/AudioImport.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "bridge/AudioFileFacts.h"
#include "bridge/DialogRequests.h"
#include "bridge/PresetStore.h"
#include "platform/AudioDecoding.h"
#include "platform/FileReading.h"
#include "platform/FileWriting.h"
#include "platform/Folders.h"
#include "plugin/JsonText.h"

namespace corvanthe {

namespace {

namespace fs = std::filesystem;

// Numbered names tried before giving up on a folder that holds a great many of them.
constexpr int kMaxNumberedNames = 100000;

// Anything at the path counts, a dangling link included.
bool Taken(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(platform::PathFromUtf8(path), error);
  // A path that cannot be looked at is not free either.
  return error ? error != std::errc::no_such_file_or_directory : fs::exists(status);
}

std::string FileNameOf(const std::string& path) { return platform::PathToUtf8(platform::PathFromUtf8(path).filename()); }

}  // namespace

std::string NotReadableAudioMessage(const std::string& fileName, const std::string& reason) {
  // A file that is simply not audio needs no more words; any other reason is the real one.
  if (reason.empty() || reason == platform::kAudioCannotOpen) return fileName + kNotReadableAudioSuffix;
  std::string because = reason;
  if (because[0] >= 'A' && because[0] <= 'Z') because[0] = static_cast<char>(because[0] - 'A' + 'a');
  return fileName + " is not an audio file Corvanthe can read: " + because;
}

std::string NumberedFileName(const std::string& fileName, int number) {
  const fs::path name = platform::PathFromUtf8(fileName);
  return platform::PathToUtf8(name.stem()) + " (" + std::to_string(number) + ")" + platform::PathToUtf8(name.extension());
}

std::error_code ImportIntoFolder(const std::string& folder, const std::string& chosenPath, std::string& importedName) {
  const std::string fileName = FileNameOf(chosenPath);
  if (folder.empty() || !IsSafeEntryName(fileName)) return std::make_error_code(std::errc::invalid_argument);
  if (const std::error_code error = platform::CreateFolders(folder)) return error;

  std::string target = folder + "/" + fileName;
  if (Taken(target)) {
    // The same file, or the same bytes under the same name: nothing to copy.
    if (platform::IsSameFile(target, chosenPath) || platform::HaveEqualBytes(target, chosenPath)) {
      importedName = fileName;
      return {};
    }
    // Numbered names are never compared: a free one is taken.
    int number = 2;
    for (; number <= kMaxNumberedNames; ++number) {
      target = folder + "/" + NumberedFileName(fileName, number);
      if (!Taken(target)) break;
    }
    if (number > kMaxNumberedNames) return std::make_error_code(std::errc::file_exists);
  }
  if (const std::error_code error = platform::CopyFileWithoutReplacing(chosenPath, target)) return error;
  importedName = FileNameOf(target);
  return {};
}

void FinishAudioImport(const DialogCompletionState& state, bool isSample, const std::string& path) {
  if (!state.PlugAlive()) return;
  if (path.empty()) {
    state.Answer("null");
    return;
  }
  const std::string fileName = FileNameOf(path);
  if (isSample) {
    std::string reason;
    if (!CanDecodeAudioFile(path, reason)) {
      ReplyError(state, NotReadableAudioMessage(fileName, reason));
      return;
    }
  } else {
    nlohmann::json frames;
    std::string message;
    if (!ReadWavetableThumbnails(path, frames, message)) {
      ReplyError(state, message);
      return;
    }
  }

  const std::string folder = isSample ? platform::GetSamplesFolder() : platform::GetWavetablesFolder();
  std::string importedName;
  if (ImportIntoFolder(folder, path, importedName)) {
    ReplyError(state, kImportCopyFailed);
    return;
  }
  const std::string imported = folder + "/" + importedName;
  if (isSample) {
    // The reference of a sample in the user's folder is its bare file name.
    const nlohmann::json overview = DescribeSample(importedName, imported);
    state.Answer(DumpCompact(overview.is_object() ? overview : nlohmann::json(nullptr)));
    return;
  }
  nlohmann::json frames;
  std::string message;
  if (!ReadWavetableThumbnails(imported, frames, message)) {
    ReplyError(state, message);
    return;
  }
  state.Answer(DumpCompact(nlohmann::json{{"frames", frames}, {"name", importedName}}));
}

}  // namespace corvanthe
