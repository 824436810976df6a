#pragma once
// Turns a macros object given as JSON text (names and links) into the engine's link table and the
// canonical text that the state, presets and the page see.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanthe {

inline constexpr int kMacroSlots = 8;
inline constexpr int kLinksPerMacro = 16;
inline constexpr size_t kMacroNameBytes = 40;

struct MacroLinkSlot {
  int32_t Param = -1;  // -1 = none
  float Amount = 0.0f;
};

struct MacroAssignment {
  // Every slot of every macro: the applied links first, then cleared slots.
  std::array<std::array<MacroLinkSlot, kLinksPerMacro>, kMacroSlots> Links{};
  std::array<int, kMacroSlots> AppliedCount{};
  // Compact {"links":[...],"names":[...]}: every link that passed validation, also those the
  // engine never sees (unknown ids, beyond the 16th of a macro).
  std::string Text;
};

// Never fails: anything that is not a JSON object counts as an object without keys.
MacroAssignment AssignMacros(std::string_view jsonText);

}  // namespace corvanthe
