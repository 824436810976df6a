#pragma once
// The host state blob: magic, version, parameter count, every value as a float64, then a
// length-prefixed compact JSON object with what parameters cannot hold. Little-endian throughout.
//
// Reading validates the whole chunk before the caller applies anything, so a damaged chunk never
// leaves the instance half restored.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/params/ParamTable.h"

namespace corvanthe {

inline constexpr int kSourceSlotCount = 8;
inline constexpr int kModTargetCount = 14;

// 'CORV' with the first character in the most significant byte.
inline constexpr int32_t kStateMagic = 0x434F5256;
inline constexpr int32_t kStateVersion = 1;
inline constexpr int kStateHeaderBytes = 12;

// The longest state stream a host may hand back; a longer one is refused unread. A real state is
// about 10 KB, and under 100 KB with every macro link set. The page can still make one far larger
// (macro links and the preset name come in page messages of a few megabytes each, and the macros
// text keeps links past the 16 a macro plays), and a state saved must always load again: the limit
// leaves room for that and refuses anything beyond.
inline constexpr int kMaxStateBytes = 16 << 20;

using ModTargetList = std::array<std::string, kModTargetCount>;
using SlotNameList = std::array<std::string, kSourceSlotCount>;

// Everything the JSON part carries.
struct StateExtras {
  std::string MacrosText = "{}";
  ModTargetList ModTargets;
  std::string PresetName;
  SlotNameList SampleNames;
  SlotNameList TableNames;
};

// {"macros":...,"mods":[...],"preset":"...","samples":[...],"tables":[...]}; never throws, also
// for names that are not valid UTF-8.
std::string StateJsonText(const StateExtras& extras);

// Little-endian appenders used to build the chunk.
void AppendInt32(std::vector<uint8_t>& bytes, int32_t value);
void AppendFloat64(std::vector<uint8_t>& bytes, double value);

enum class StateReadStatus {
  NotAChunk,  // no magic at the start position: nothing to apply
  Corrupt,    // ends inside the header, the values or the length, or the JSON part is unusable
  Ok,
};

struct DecodedState {
  StateReadStatus Status = StateReadStatus::NotAChunk;
  // The position just after the chunk (Ok only).
  int32_t EndPosition = -1;
  // All 1165 values: read from the chunk, or the row default when missing, NaN or infinite.
  std::array<double, kParamCount> Values{};
  // False when the chunk ends right after the values: slots, targets, macros and preset stay.
  bool HasExtras = false;
  StateExtras Extras;
};

// Reads a chunk that begins at start. Values are not constrained here; the caller stores them
// through its parameters' constrain step.
DecodedState ReadStateChunk(const uint8_t* data, int32_t size, int32_t start);

}  // namespace corvanthe
