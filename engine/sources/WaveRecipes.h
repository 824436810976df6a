#pragma once
// Harmonic recipes of the built-in wavetables: each turns a morph position 0..1 into the sine and
// cosine amplitudes of harmonics 1..512.

#include <array>

#include "engine/dsp/MipLevels.h"

namespace corvanthe {

inline constexpr int kSpectrumSize = kMaxHarmonic + 1;

// Amplitudes of sin(n theta) and cos(n theta) of harmonic n = 1..512; entry 0 is never used.
struct HarmonicSpectrum {
  std::array<double, kSpectrumSize> sine{};
  std::array<double, kSpectrumSize> cosine{};

  void Clear() {
    sine.fill(0.0);
    cosine.fill(0.0);
  }
};

// Working tables of the recipes.
inline constexpr std::array<int, 9> kOrganHarmonics{1, 2, 3, 4, 6, 8, 10, 12, 16};
inline constexpr std::array<int, 7> kOctaveHarmonics{1, 2, 4, 8, 16, 32, 64};
inline constexpr std::array<int, 8> kFifthHarmonics{1, 3, 2, 6, 4, 12, 8, 24};
inline constexpr std::array<int, 8> kBellHarmonics{1, 3, 5, 9, 13, 19, 27, 35};
inline constexpr std::array<int, 15> kMetalHarmonics{2,  3,  5,  7,  11, 13, 17, 19,
                                                     23, 29, 31, 37, 41, 43, 47};
inline constexpr std::array<double, 5> kChoirFormant1{300, 450, 750, 500, 300};  // Hz
inline constexpr std::array<double, 5> kChoirFormant2{800, 900, 1200, 1800, 2300};  // Hz

// Recipe numbers run 0..34; 17 and 18 have no recipe of their own and, like any number outside
// 0..34, give "Shimmer" (recipe 19).
inline constexpr int kRecipeCount = 35;
inline constexpr int kShimmerRecipe = 19;

// Partials that fade in one after another as x rises: the first always sounds, partial i is fully
// in at x = i / count; values[harmonics[i]] = a / (i * tilt + 1). Harmonics outside 1..512 are
// skipped.
void PartialSeries(std::array<double, kSpectrumSize>& values, double x, const int* harmonics,
                   int count, double tilt);

// Waves whose spectrum is taken from a sampled shape rather than given harmonic by harmonic.
enum class WaveShape {
  SawStack,
  Sync,
  Fold,
  PhaseDist,
  ResoPd,
  Bitstep,
  Drive,
  SquareSync,
  Ring,
  Rectify,
};

// The shape's value at cycle position t (0..1) for morph x.
double WaveShapeValue(WaveShape shape, double x, double t);

// Samples the shape at t = i / 2048 and sets cosine[n] and sine[n] (n = 1..512) to its Fourier
// coefficients; other entries are left alone.
void ShapeSpectrum(WaveShape shape, double x, HarmonicSpectrum& spectrum);

// Clears `spectrum` and fills it with recipe `recipe` at morph x (clamped to 0..1; not a number
// counts as 0).
void WaveSpectrum(int recipe, double x, HarmonicSpectrum& spectrum);

}  // namespace corvanthe
