#pragma once
// The built-in wavetable bank: 33 tables of 8 frames, each frame in 10 band-limited levels, and
// a sine table. Everything is generated from harmonic recipes once per process and only read
// afterwards, from the audio thread as well as the UI thread.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/dsp/MipLevels.h"
#include "engine/sources/WaveRecipes.h"

namespace corvanthe {

inline constexpr int kBankTableCount = 33;
inline constexpr int kBankFrameCount = 8;
inline constexpr size_t kBankFloatCount =
    size_t(kBankTableCount) * kBankFrameCount * kMipLevelCount * kTableLength;  // 5,409,360

// Table names, by table number; they are also the wave choice texts.
inline constexpr std::array<std::string_view, kBankTableCount> kWavetableNames{
    "Filter Sweep", "PWM",         "Formant",     "Choir",       "Glass",
    "Organ",        "Sync",        "Comb",        "Saw Square",  "Octaves",
    "Fifths",       "Overtone",    "Odd Even",    "Bell",        "Metal",
    "Reso Sweep",   "Strings",     "Shimmer",     "Wood",        "Stone",
    "Harmonic Ladder", "Fold",     "Phase Dist",  "Reso PD",     "Bitstep",
    "Drive",        "Tilt",        "Square Sync", "Notch Sweep", "Ring",
    "Rectify",      "Square Build", "Saw Stack"};

// Levels of one frame are consecutive, frames of one table follow each other, then tables.
constexpr size_t BankTableOffset(int table, int frame, int level) {
  return ((size_t(table) * kBankFrameCount + size_t(frame)) * kMipLevelCount + size_t(level)) *
         kTableLength;
}

struct WavetableBank {
  // kBankFloatCount floats laid out by BankTableOffset; every table holds one 2048-sample cycle
  // plus a guard sample equal to its first.
  std::vector<float> tables;
  // sin(2 pi i / 2048) for i = 0..2048.
  std::array<float, kTableLength> sine{};

  // The 2049 values of (table 0..32, frame 0..7, level 0..9); indices are clamped into range.
  const float* Table(int table, int frame, int level) const {
    return tables.data() + BankTableOffset(std::clamp(table, 0, kBankTableCount - 1),
                                           std::clamp(frame, 0, kBankFrameCount - 1),
                                           std::clamp(level, 0, kMipLevelCount - 1));
  }
};

// The recipe behind a bank table: the table number for tables 0..16, the table number + 2 above.
constexpr int RecipeForTable(int table) { return table <= 16 ? table : table + 2; }

// The bank table that a wave choice (0..40) plays, or -1 for the waves that are not bank tables
// ("Saw", "Square", "Triangle", "Sine", "Noise", "Pink Noise", "User", "Sample") and for values
// outside 0..40.
constexpr int BankTableForWave(int wave) {
  if (wave >= 3 && wave <= 10) return wave - 3;
  if (wave >= 12 && wave <= 26) return wave - 4;
  if (wave >= 29 && wave <= 38) return wave - 6;
  return -1;
}

// Synthesises the 10 levels of one frame (10 * 2049 floats at out) from its spectrum, level k with
// harmonics 1 .. 512 >> k. One gain scales all levels so that level 0 peaks at exactly 1; a frame
// whose level 0 peaks below 1e-9 is scaled by 1e9 instead.
void BuildBankFrame(const HarmonicSpectrum& spectrum, float* out);

// Builds a complete bank. Costly (tens of milliseconds): use GetWavetableBank.
WavetableBank BuildWavetableBank();

// The process-wide bank: the first call builds it under thread-safe one-time initialisation
// (concurrent first callers wait for it); it is destroyed at process exit.
const WavetableBank& GetWavetableBank();

// How many times GetWavetableBank has built the bank in this process: 0 before first use, then 1.
int WavetableBankBuildCount();

}  // namespace corvanthe
