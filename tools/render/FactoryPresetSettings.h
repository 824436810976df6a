#pragma once
// The factory presets as the renderer applies them: a row found by its name, its values and
// slicer pattern as parameter settings, and its sample reference as a file in the resources folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/FactoryPresets.h"

namespace corvanthe {

// The row with exactly this name, or nullptr.
const FactoryPreset* FindFactoryPreset(std::string_view name);

// The row a name typed by a user names: the exact name, else the one name equal in any letter
// case. nullptr with one sentence in error otherwise (near misses suggested).
const FactoryPreset* LookUpFactoryPreset(std::string_view name, std::string& error);

// The row's values, then its slicer pattern's steps, as (parameter index, value) in the order
// they are applied over the defaults. Indices outside the table are skipped.
std::vector<std::pair<int32_t, float>> FactoryPresetSettings(const FactoryPreset& preset);

// The file a "Factory/" reference names: resourcesFolder + "/" + the rest of the reference.
// Empty when the reference does not begin with "Factory/".
std::string FactorySamplePath(std::string_view reference, const std::string& resourcesFolder);

}  // namespace corvanthe
