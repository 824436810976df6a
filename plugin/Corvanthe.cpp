#include "plugin/Corvanthe.h"

#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/Folders.h"

namespace corvanthe {

namespace {

void CreateUserFolder(const std::string& path) {
  // Without a data home there is no folder to create; readers then find the folder missing,
  // which every caller handles. Never fall back to a path at the file-system root.
  if (path.empty()) return;
  if (const std::error_code error = platform::CreateFolders(path))
    throw std::filesystem::filesystem_error("cannot create the user folder",
                                            platform::PathFromUtf8(path), error);
}

// Splits "a|b|c" at every '|' (an empty text gives one empty item).
std::vector<std::string> SplitChoices(std::string_view choices) {
  std::vector<std::string> items;
  size_t begin = 0;
  while (true) {
    const size_t bar = choices.find('|', begin);
    items.emplace_back(choices.substr(begin, bar == std::string_view::npos ? bar : bar - begin));
    if (bar == std::string_view::npos) break;
    begin = bar + 1;
  }
  return items;
}

}  // namespace

iplug::Config MakeConfig() {
  iplug::Config config;
  config.NParams = kParamCount;
  config.NPresets = 0;
  config.ChannelIO = "0-2";
  config.PluginName = "Corvanthe";
  config.ProductName = "Corvanthe";
  config.MfrName = "Quendal";
  config.VendorVersion = 0x10000;
  config.UniqueID = iplug::MakeFourCC("Corv");
  config.MfrID = iplug::MakeFourCC("Qndl");
  config.Latency = 0;
  config.DoesMidiIn = true;
  config.DoesMidiOut = true;
  config.DoesMPE = false;
  config.StateChunks = true;
  config.MaxStateBytes = kMaxStateBytes;
  config.PlugType = iplug::kInstrument;
  config.HasUI = true;
  config.EditorWidth = 1540;
  config.EditorHeight = 968;
  config.MinWidth = 513;
  config.MaxWidth = 4620;
  config.MinHeight = 322;
  config.MaxHeight = 2904;
  config.HostResize = true;
  return config;
}

std::string MakeParamDisplayName(const ParamSpec& row) {
  const std::string_view section = row.section;
  const std::string_view name = row.name;
  if (section == "mod") return std::string(name);
  bool startsWithSection = name.size() >= section.size();
  for (size_t k = 0; startsWithSection && k < section.size(); ++k) {
    startsWithSection = std::tolower(static_cast<unsigned char>(name[k])) ==
                        std::tolower(static_cast<unsigned char>(section[k]));
  }
  if (startsWithSection) return std::string(name);
  std::string display(section);
  display[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(display[0])));
  display += ' ';
  display += name;
  return display;
}

Corvanthe::Corvanthe(const iplug::InstanceInfo& info) : iplug::IPlugInstance(info, MakeConfig()) {
  // Sized here as well as in OnReset, so that a host that processes before resetting still gets
  // a working render loop instead of one that can make no progress.
  RenderScratch.Left.assign(64, 0.0f);
  RenderScratch.Right.assign(64, 0.0f);

  RegisterParameters();
  CreateUserFolder(platform::GetWavetablesFolder());
  CreateUserFolder(platform::GetSamplesFolder());
  SetEditorInitFunc([this] { LoadPage(); });
}

Corvanthe::~Corvanthe() {
  // Pending dialog callbacks hold the flag and must find it cleared before anything goes away.
  AliveFlag->store(false);
}

void Corvanthe::RegisterParameters() {
  for (int i = 0; i < kParamCount; ++i) {
    const ParamSpec& row = kParamSpecs[i];
    iplug::IParam& param = *GetParam(i);
    const std::string name = MakeParamDisplayName(row);
    const double def = row.def;
    switch (row.kind) {
      case ParamKind::Toggle:
        param.InitBool(name.c_str(), def > 0.5, "", 0, "", "off", "on");
        break;
      case ParamKind::Choice: {
        const std::vector<std::string> items = SplitChoices(row.choices);
        param.InitEnum(name.c_str(), static_cast<int>(def), static_cast<int>(items.size()), "", 0, "");
        for (size_t j = 0; j < items.size(); ++j)
          param.SetDisplayText(static_cast<double>(j), items[j].c_str());
        break;
      }
      case ParamKind::Continuous: {
        const double min = row.min, max = row.max, step = row.step;
        param.InitDouble(name.c_str(), def, min, max, step > 0.0 ? step : (max - min) / 10000.0,
                         row.unit, step > 0.0 ? iplug::IParam::kFlagStepped : 0, "",
                         iplug::ShapePowCurve(row.skew), iplug::IParam::kUnitCustom);
        break;
      }
    }
  }
}

void Corvanthe::LoadPage() { LoadFile(platform::GetResourcesFolder() + "/web/index.html"); }

std::unique_ptr<Corvanthe> MakePlug(const iplug::InstanceInfo& info) {
  // Created on first use, destroyed at exit.
  static std::mutex creationLock;
  const std::lock_guard<std::mutex> hold(creationLock);
  return std::make_unique<Corvanthe>(info);
}

}  // namespace corvanthe
