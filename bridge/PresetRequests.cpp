// The page's preset requests: the store on disk, export and import through file dialogs, and the
// page's own settings file.

#include "bridge/DialogRequests.h"
#include "bridge/JsonFile.h"
#include "bridge/PageArgs.h"
#include "bridge/PageRequestHandlers.h"
#include "bridge/PresetStore.h"
#include "platform/FileReading.h"
#include "platform/FileWriting.h"
#include "platform/Folders.h"
#include "plugin/JsonText.h"

namespace corvanthe {

namespace {

const char* Bool(bool value) { return value ? "true" : "false"; }

// The page's settings come in one page message; written with indentation they may grow several
// times over. A file beyond this is not read, and a value that would make one is not written.
constexpr size_t kMaxPageSettingsBytes = size_t{16} << 20;

}  // namespace

std::string GetSettingsFilePath() {
  const std::string user = platform::GetUserDataFolder();
  return user.empty() ? std::string() : user + "/Settings.json";
}

PageAnswer HandleListPresets(Corvanthe&, const PageRequest&) { return DumpCompact(ListPresets(GetPresetsFolder())); }

PageAnswer HandleSavePreset(Corvanthe&, const PageRequest& request) {
  return Bool(SavePreset(GetPresetsFolder(), PageArgs(request.ArgsText).ArgAt(0)));
}

PageAnswer HandleDeletePreset(Corvanthe&, const PageRequest& request) {
  return Bool(DeletePreset(GetPresetsFolder(), PageArgs(request.ArgsText).ArgString(0)));
}

PageAnswer HandleExportPreset(Corvanthe& plug, const PageRequest& request) {
  const PageArgs args(request.ArgsText);
  ExportPresetFile(plug, request.Id, args.ArgString(0), args.ArgString(1));
  return std::nullopt;
}

PageAnswer HandleImportPreset(Corvanthe& plug, const PageRequest& request) {
  ImportPresetFile(plug, request.Id);
  return std::nullopt;
}

PageAnswer HandleLoadSettings(Corvanthe&, const PageRequest&) {
  const std::string path = GetSettingsFilePath();
  const nlohmann::json stored =
      ParseQuietly(path.empty() ? std::string() : platform::ReadFileText(path, kMaxPageSettingsBytes));
  return stored.is_object() ? DumpCompact(stored) : std::string("null");
}

PageAnswer HandleSaveSettings(Corvanthe&, const PageRequest& request) {
  const std::string user = platform::GetUserDataFolder();
  // A settings file that cannot be written whole is not written at all, and the page hears false.
  if (user.empty() || platform::CreateFolders(user)) return Bool(false);
  const std::string text = FormatJsonFile(PageArgs(request.ArgsText).ArgAt(0));
  if (text.size() > kMaxPageSettingsBytes) return Bool(false);
  return Bool(!platform::WriteFileReplacing(GetSettingsFilePath(), text));
}

}  // namespace corvanthe
