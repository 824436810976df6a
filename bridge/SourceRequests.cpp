// The page's requests about the sources: the lists of wavetables and samples, loading them into the
// slots, importing new ones, and the modulation targets and macros.

#include <algorithm>
#include <filesystem>
#include <vector>

#include "bridge/AudioFileFacts.h"
#include "bridge/DialogRequests.h"
#include "bridge/PageArgs.h"
#include "bridge/PageRequestHandlers.h"
#include "platform/FileReading.h"
#include "platform/Folders.h"
#include "plugin/Corvanthe.h"
#include "plugin/JsonText.h"

namespace corvanthe {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The entries directly in a folder that the filter takes, sorted by path; none when the folder is
// missing or cannot be read.
template <typename Filter>
std::vector<fs::path> FolderEntries(const std::string& folder, Filter&& take) {
  std::vector<fs::path> entries;
  if (folder.empty() || !platform::IsDirectory(folder)) return entries;
  std::error_code error;
  fs::directory_iterator it(platform::PathFromUtf8(folder), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (take(it->path())) entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The slot loaders' answer: true, or their failure text ("failed" when they gave none).
PageAnswer SlotAnswer(bool loaded, const std::string& message) {
  if (loaded) return "true";
  return DumpCompact(json(message.empty() ? std::string("failed") : message));
}

}  // namespace

PageAnswer HandleListWavetables(Corvanthe&, const PageRequest&) {
  json list = json::array();
  const auto isWav = [](const fs::path& path) { return path.extension() == ".wav" || path.extension() == ".WAV"; };
  for (const fs::path& file : FolderEntries(platform::GetWavetablesFolder(), isWav)) {
    json frames;
    std::string message;
    // The same limits as loading: a file listed here can be loaded.
    if (!ReadWavetableThumbnails(platform::PathToUtf8(file), frames, message)) continue;
    list.push_back(json{{"frames", std::move(frames)}, {"name", platform::PathToUtf8(file.filename())}});
  }
  return DumpCompact(list);
}

PageAnswer HandleListSamples(Corvanthe&, const PageRequest&) {
  json list = json::array();
  const std::pair<std::string, std::string> roots[] = {{platform::GetResourcesFolder(), "Factory/"},
                                                       {platform::GetSamplesFolder(), ""}};
  const auto isAudio = [](const fs::path& path) { return HasImportableAudioExtension(platform::PathToUtf8(path)); };
  for (const auto& [folder, prefix] : roots) {
    for (const fs::path& file : FolderEntries(folder, isAudio)) {
      json overview = DescribeSample(prefix + platform::PathToUtf8(file.filename()), platform::PathToUtf8(file));
      if (overview.is_object()) list.push_back(std::move(overview));
    }
  }
  return DumpCompact(list);
}

// The page names files from its own lists, which hold whole names, and applies presets by the
// names they store, which may come from another system: so its names are stored names.
PageAnswer HandleSetOscTable(Corvanthe& plug, const PageRequest& request) {
  const PageArgs args(request.ArgsText);
  std::string message;
  return SlotAnswer(
      plug.LoadWavetableSlot(args.ArgWhole(0, 0.0), args.ArgString(1), message, NameSource::Stored), message);
}

PageAnswer HandleSetOscSample(Corvanthe& plug, const PageRequest& request) {
  const PageArgs args(request.ArgsText);
  std::string message;
  return SlotAnswer(plug.LoadSampleSlot(args.ArgWhole(0, 0.0), args.ArgString(1), message, NameSource::Stored),
                    message);
}

PageAnswer HandleImportWavetable(Corvanthe& plug, const PageRequest& request) {
  ImportAudioFile(plug, request.Id, false);
  return std::nullopt;
}

PageAnswer HandleImportSample(Corvanthe& plug, const PageRequest& request) {
  ImportAudioFile(plug, request.Id, true);
  return std::nullopt;
}

PageAnswer HandleSetModTargets(Corvanthe& plug, const PageRequest& request) {
  ModTargetList targets{};
  const json list = PageArgs(request.ArgsText).ArgAt(0);
  if (list.is_array()) {
    for (size_t i = 0; i < targets.size() && i < list.size(); ++i) {
      if (list[i].is_string()) targets[i] = list[i].get<std::string>();
    }
  }
  plug.ApplyModTargets(targets);
  plug.SentModTargets = plug.ModTargets;
  return "true";
}

PageAnswer HandleSetMacros(Corvanthe& plug, const PageRequest& request) {
  plug.ApplyMacros(DumpCompact(PageArgs(request.ArgsText).ArgAt(0)));
  plug.SentMacrosText = plug.MacrosText;
  return "true";
}

}  // namespace corvanthe
