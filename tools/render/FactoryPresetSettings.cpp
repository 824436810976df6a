/*
 * Maps factory preset rows to what the renderer applies. It finds a row by exact or
 * case-insensitive name, with suggestions for near misses. It turns the row's stored values and
 * slicer pattern into (parameter, value) settings. It also resolves a "Factory/" sample reference
 * to a file path under the resources folder. Only the lookup keeps state: a name list, built once,
 * whose positions match the table rows.
 */
#include "tools/render/FactoryPresetSettings.h"

#include "engine/effects/SlicerDelay.h"
#include "engine/params/ParamTable.h"
#include "tools/render/NameMatch.h"

namespace corvanthe {

namespace {
constexpr std::string_view kFactoryPrefix = "Factory/";
}  // namespace

const FactoryPreset* FindFactoryPreset(std::string_view name) {
  for (const FactoryPreset& preset : kFactoryPresets)
    if (preset.Name != nullptr && name == preset.Name) return &preset;
  return nullptr;
}

const FactoryPreset* LookUpFactoryPreset(std::string_view name, std::string& error) {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    // A null name stands in as "" so that each position in this list is still the row's index,
    // which the match result relies on.
    for (const FactoryPreset& preset : kFactoryPresets) all.emplace_back(preset.Name ? preset.Name : "");
    return all;
  }();
  const NameMatch match = MatchName(name, names);
  if (match.Index >= 0) return &kFactoryPresets[static_cast<size_t>(match.Index)];
  error = "Unknown factory preset \"" + std::string(name) + "\" (see --list-presets)." + DidYouMean(match, names);
  return nullptr;
}

std::vector<std::pair<int32_t, float>> FactoryPresetSettings(const FactoryPreset& preset) {
  std::vector<std::pair<int32_t, float>> settings;
  // Bounded by both the row's count and the array's capacity. Entries whose parameter index is
  // outside the parameter table are dropped rather than applied.
  for (int k = 0; k < preset.ValueCount && k < kFactoryValueCapacity; ++k) {
    const FactoryValue& value = preset.Values[k];
    if (value.ParamIndex >= 0 && value.ParamIndex < kParamCount) settings.emplace_back(value.ParamIndex, value.Value);
  }
  // A pattern row sets all sixteen step levels, as the page does when it loads the row.
  const int firstStep = FindParam("slicerStep1");
  // The pattern index must lie within the pattern table, and the first step parameter must exist.
  // Steps are then assumed to follow it as consecutive indices.
  if (preset.SlicerPattern >= 0 && preset.SlicerPattern < kSlicerPatternCount && firstStep >= 0) {
    for (int s = 0; s < kSlicerSteps; ++s) settings.emplace_back(firstStep + s, kSlicerPatterns[preset.SlicerPattern][s]);
  }
  return settings;
}

std::string FactorySamplePath(std::string_view reference, const std::string& resourcesFolder) {
  // For example, "Factory/a.wav" with folder "/res" gives "/res/a.wav". A reference shorter than
  // the prefix compares unequal and gives an empty path.
  if (reference.substr(0, kFactoryPrefix.size()) != kFactoryPrefix) return {};
  return resourcesFolder + "/" + std::string(reference.substr(kFactoryPrefix.size()));
}

}  // namespace corvanthe
