#pragma once
// Per-voice modulated values: what the modulation slots give one voice this control tick for
// the parameters that differ from voice to voice. A value counts only while its mask bit is
// set; a clear bit means the source or filter uses the global live value.

#include <cstdint>

namespace corvanthe {

namespace source_mod_bit {
inline constexpr uint8_t kPosition = 1;
inline constexpr uint8_t kLevel = 2;
inline constexpr uint8_t kPitch = 4;
inline constexpr uint8_t kPan = 8;
}  // namespace source_mod_bit

namespace filter_mod_bit {
inline constexpr uint8_t kCutoff = 1;
inline constexpr uint8_t kRes = 2;
inline constexpr uint8_t kKey = 4;
inline constexpr uint8_t kEnv = 8;
}  // namespace filter_mod_bit

// One enabled source's modulated values (indexed by list position).
struct SourceMods {
  float Position = 0.0f;
  float Level = 0.0f;
  float PitchOffset = 0.0f;  // semitones added to the source's pitch
  float Pan = 0.0f;
  uint8_t Mask = 0;
};

// One filter's modulated values.
struct FilterMods {
  float Cutoff = 0.0f;
  float Res = 0.0f;
  float Key = 0.0f;
  float Env = 0.0f;
  uint8_t Mask = 0;
};

struct VoiceMods {
  SourceMods Sources[8];           // by list position of the enabled sources
  FilterMods SourceFilters[8][2];  // by source index, then filter A / B
  FilterMods SumFilters[2];

  void ClearMasks() {
    for (SourceMods& s : Sources) s.Mask = 0;
    for (auto& pair : SourceFilters) {
      pair[0].Mask = 0;
      pair[1].Mask = 0;
    }
    SumFilters[0].Mask = 0;
    SumFilters[1].Mask = 0;
  }
};

}  // namespace corvanthe
