/*
 * Tests the shared wavetable bank and the spectrum functions it is built from. The bank is one
 * flat float array of tables × frames × mip levels, and each level is a 2048-sample cycle plus one
 * guard sample. TransformCycle turns a stored cycle into sine and cosine amplitudes per harmonic,
 * so stored levels can be compared with the HarmonicSpectrum a recipe prescribes up to one gain
 * per frame. The tests check indexing and clamping, band-limiting and normalisation, chosen
 * recipes and shapes, morph clamping, partial fades, the gain floor, the wave-to-table map, and
 * that concurrent first callers share one build.
 */
#include "engine/sources/WavetableBank.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <latch>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/dsp/Fft2048.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe {
namespace {

constexpr double kPi = std::numbers::pi;

// Linear search of kWavetableNames. An unknown name records a non-fatal failure and returns table
// 0, so the caller still indexes inside the bank.
int TableNamed(std::string_view name) {
  for (int t = 0; t < kBankTableCount; ++t)
    if (kWavetableNames[t] == name) return t;
  ADD_FAILURE() << "no table named " << name;
  return 0;
}

// Covers only the kCycleLength samples and leaves out the trailing guard sample, so peak and mean
// measurements see exactly one period.
std::span<const float> Cycle(const float* table) { return {table, size_t(kCycleLength)}; }

// Complex spectrum of one stored cycle, as sine and cosine amplitudes per harmonic 0..1023.
struct Measured {
  std::vector<double> sine, cosine;
};
// Runs the FFT on the real cycle with a zero imaginary part. For real input bin n holds
// (N/2)·(cosine − i·sine), so cosine = 2·re/N and sine = −2·im/N; bin 0 is the mean, scaled by
// 1/N. Example: a pure sin(2πt) cycle gives im[1] = −1024, so sine[1] = −2·(−1024)/2048 = 1.
Measured TransformCycle(const float* table) {
  std::vector<double> re(table, table + kCycleLength), im(kCycleLength, 0.0);
  Fft2048(re.data(), im.data());
  Measured m{std::vector<double>(kCycleLength / 2), std::vector<double>(kCycleLength / 2)};
  for (int n = 0; n < kCycleLength / 2; ++n) {
    m.cosine[n] = (n == 0 ? 1.0 : 2.0) * re[n] / kCycleLength;
    m.sine[n] = -2.0 * im[n] / kCycleLength;
  }
  return m;
}

// The offset is ((table·8 + frame)·10 + level)·2049. For example, table 1 frame 0 level 0 gives
// 8·10·2049 = 163920, and the whole bank is 33·80·2049 = 5409360 floats.
TEST(WavetableBank, HoldsThirtyThreeTablesOfEightFramesInTenLevels) {
  const WavetableBank& bank = GetWavetableBank();
  EXPECT_EQ(kBankFloatCount, 5409360u);
  ASSERT_EQ(bank.tables.size(), kBankFloatCount);
  EXPECT_EQ(bank.sine.size(), 2049u);

  struct Case {
    int table, frame, level;
    size_t offset;
  };
  const Case cases[] = {
      {0, 0, 0, 0},           {0, 0, 1, 2049},
      {0, 1, 0, 20490},       {1, 0, 0, 163920},
      {5, 3, 7, ((5 * 8 + 3) * 10 + 7) * 2049u},
      {32, 7, 9, 5409360 - 2049},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BankTableOffset(c.table, c.frame, c.level), c.offset);
    EXPECT_EQ(bank.Table(c.table, c.frame, c.level), bank.tables.data() + c.offset);
  }
  // Stray indices are clamped, never read outside the bank.
  EXPECT_EQ(bank.Table(-1, -5, -2), bank.Table(0, 0, 0));
  EXPECT_EQ(bank.Table(33, 8, 10), bank.Table(32, 7, 9));
  // Each index is clamped on its own, before any multiplication: INT_MIN frame becomes 0, and
  // INT_MAX table and level become 32 and 9.
  EXPECT_EQ(bank.Table(INT_MAX, INT_MIN, INT_MAX), bank.Table(32, 0, 9));
}

TEST(WavetableBank, SineTableIsOneCycleWithItsGuard) {
  const WavetableBank& bank = GetWavetableBank();
  // Bit-exact: each entry must equal sin evaluated in double and then rounded to float.
  for (int i = 0; i < kTableLength; ++i)
    ASSERT_EQ(bank.sine[i], float(std::sin(2.0 * kPi * i / 2048.0))) << i;
  const float expected[] = {0.0f, 1.0f, 0.0f, -1.0f, 0.0f};
  // q·512 steps through quarter cycles. At q = 4 this reads index 2048, the guard, which must come
  // back to 0.
  for (int q = 0; q < 5; ++q) EXPECT_NEAR(bank.sine[q * 512], expected[q], 1e-7) << q;
}

// Every stored level of every frame: guard sample, no constant term, nothing above the level's
// harmonic limit, the same harmonics (same gain) as level 0 below it, and level 0 equal to the
// recipe's spectrum scaled to a peak of exactly 1.
TEST(WavetableBank, EveryLevelIsTheRecipeBandLimitedAndNormalisedOnce) {
  const WavetableBank& bank = GetWavetableBank();
  HarmonicSpectrum recipe;
  for (int t = 0; t < kBankTableCount; ++t) {
    for (int f = 0; f < kBankFrameCount; ++f) {
      SCOPED_TRACE(std::string(kWavetableNames[t]) + " frame " + std::to_string(f));
      const float* level0 = bank.Table(t, f, 0);
      // Exact equality: normalisation must land the float peak on 1, not merely near it.
      EXPECT_EQ(test::Peak(Cycle(level0)), 1.0);

      const Measured full = TransformCycle(level0);
      // Frame f maps to morph f/7, so frames 0 and 7 are the two ends of the morph.
      WaveSpectrum(RecipeForTable(t), f / 7.0, recipe);
      // The frame's gain, read at its strongest harmonic.
      int strongest = 1;
      for (int n = 1; n <= kMaxHarmonic; ++n)
        if (std::hypot(recipe.sine[n], recipe.cosine[n]) >
            std::hypot(recipe.sine[strongest], recipe.cosine[strongest]))
          strongest = n;
      // The one gain the bank applied to this frame. Every other harmonic must then equal gain ×
      // recipe within 2e-6.
      const double gain =
          std::hypot(full.sine[strongest], full.cosine[strongest]) /
          std::hypot(recipe.sine[strongest], recipe.cosine[strongest]);
      double recipeError = 0.0;
      for (int n = 1; n <= kMaxHarmonic; ++n)
        recipeError = std::max({recipeError, std::fabs(full.sine[n] - gain * recipe.sine[n]),
                                std::fabs(full.cosine[n] - gain * recipe.cosine[n])});
      EXPECT_LT(recipeError, 2e-6);

      // Every level, including level 0, is compared with level 0's spectrum rather than with the
      // recipe, so only the band-limiting is measured here.
      for (int k = 0; k < kMipLevelCount; ++k) {
        const float* level = bank.Table(t, f, k);
        // The guard sample repeats sample 0, so a reader interpolating past the last sample wraps
        // without an index check.
        EXPECT_EQ(level[kCycleLength], level[0]) << "level " << k;
        const Measured m = TransformCycle(level);
        const int highest = MipLevelHarmonics(k);
        double kept = 0.0, above = 0.0;
        // Starts at 1 because the constant term is checked on its own below.
        for (int n = 1; n < kCycleLength / 2; ++n) {
          if (n <= highest)
            kept = std::max({kept, std::fabs(m.sine[n] - full.sine[n]),
                             std::fabs(m.cosine[n] - full.cosine[n])});
          else
            above = std::max({above, std::fabs(m.sine[n]), std::fabs(m.cosine[n])});
        }
        EXPECT_LT(std::fabs(m.cosine[0]), 1e-6) << "constant term, level " << k;
        EXPECT_LT(kept, 1e-6) << "harmonics differ from level 0, level " << k;
        EXPECT_LT(above, 1e-6) << "harmonics above " << highest << ", level " << k;
      }
    }
  }
}

// Harmonic content of chosen tables, measured by direct correlation on level 0 and compared with
// the amplitudes each recipe prescribes (up to the frame's single gain).
struct RecipeCase {
  const char* table;
  int frame;
  // Expected {sine, cosine} amplitude of harmonic n = 1..512 at morph x.
  std::function<std::pair<double, double>(int n, double x)> expected;
};

// Puts the value in the sine slot and leaves the cosine slot at 0.
std::pair<double, double> Sine(double v) { return {v, 0.0}; }

const RecipeCase kRecipeCases[] = {
    {"Saw Square", 0, [](int n, double) { return Sine(1.0 / n); }},
    {"Saw Square", 7, [](int n, double) { return Sine(n % 2 ? 1.0 / n : 0.0); }},
    // The recipe sets the odd harmonics at morph 0 and the fundamental plus the even ones at 1.
    {"Odd Even", 0, [](int n, double) { return Sine(n % 2 ? 1.0 / n : 0.0); }},
    {"Odd Even", 7, [](int n, double) { return Sine(n == 1 ? 1.0 : n % 2 ? 0.0 : 1.0 / n); }},
    {"Organ", 0, [](int n, double) { return Sine(n == 1 ? 1.0 : 0.0); }},
    {"Organ", 7,
     [](int n, double) {
       for (int h : kOrganHarmonics)
         if (h == n) return Sine(1.0);
       return Sine(0.0);
     }},
    {"Glass", 3,
     [](int n, double x) {
       // Odd harmonics only, with a roll-off exponent falling from 2.2 at x = 0 to 0.6 at x = 1.
       // Multiples of 7 are tripled. At frame 3 the exponent is 2.2 − 1.6·3/7 ≈ 1.514.
       return Sine(n % 2 ? std::pow(n, -(2.2 - 1.6 * x)) * (n % 7 ? 1.0 : 3.0) : 0.0);
     }},
    {"Square Build", 0, [](int n, double) { return Sine(n == 1 ? 1.0 : 0.0); }},
    {"Square Build", 7, [](int n, double) { return Sine(n % 2 && n <= 31 ? 1.0 / n : 0.0); }},
    {"Harmonic Ladder", 0, [](int n, double) { return Sine(n == 1 ? 1.0 : 0.0); }},
    {"Harmonic Ladder", 7, [](int n, double) { return Sine(n <= 16 ? 1.0 / std::sqrt(n) : 0.0); }},
    {"PWM", 0, [](int n, double) { return std::pair{0.0, std::sin(n * kPi * 0.5) / n}; }},
    {"PWM", 7, [](int n, double) { return std::pair{0.0, std::sin(n * kPi * 0.05) / n}; }},
    {"Octaves", 4,
     [](int n, double) {
       // At x = 4/7 partials 0..4 of 1, 2, 4, 8, 16, 32, 64 are fully in, the rest silent.
       const int partials[] = {1, 2, 4, 8, 16};
       for (int i = 0; i < 5; ++i)
         if (partials[i] == n) return Sine(1.0 / (0.3 * i + 1.0));
       return Sine(0.0);
     }},
    {"Tilt", 7, [](int n, double) { return Sine(std::pow(n, -0.7)); }},
    {"Shimmer", 2,
     [](int n, double x) {
       // Shimmer leaves every harmonic above 48 silent.
       if (n > 48) return Sine(0.0);
       // Replays the recipe's generator one step per harmonic, so after n steps u belongs to
       // harmonic n. The top 24 bits divided by 2^24 keep u in [0, 1).
       uint32_t state = 1374772973u;
       double u = 0.0;
       for (int i = 1; i <= n; ++i) {
         state = 1664525u * state + 1013904223u;
         u = double(state >> 8) / 16777216.0;
       }
       // The fundamental stays at 1. Every other gain swings between 0 and 1 with phase u shifted
       // by 1.5·x cycles, which at frame 2 is 3/7 of a cycle.
       const double g = n == 1 ? 1.0 : 0.5 + 0.5 * std::sin(2.0 * kPi * (u + 1.5 * x));
       return Sine(std::pow(n, -0.7) * g);
     }},
    {"Stone", 7,
     [](int n, double) {
       const double a = 1.3, b = 0.07;
       switch (n) {
         case 1: return Sine(0.7);
         case 3: return Sine(0.6 * a);
         case 6: return Sine(0.45 * a);
         case 11: return Sine(0.35 * a);
         case 17: return Sine(0.25 * a);
         case 24: return Sine(0.18 * a);
         // Inside the cosine band of 28..37, harmonics 30, 33 and 36 carry −0.6·b and the rest
         // carry +b.
         case 30: case 33: case 36: return std::pair{0.0, -0.6 * b};
         default: return std::pair{0.0, n >= 28 && n <= 37 ? b : 0.0};
       }
     }},
    // Shapes whose Fourier series is known exactly at these frames.
    {"Phase Dist", 0, [](int n, double) { return std::pair{0.0, n == 1 ? -1.0 : 0.0}; }},
    {"Ring", 0,
     [](int n, double) { return std::pair{n == 1 ? 0.5 : 0.0, n == 2 ? -0.25 : 0.0}; }},
    {"Rectify", 0, [](int n, double) { return Sine(n == 1 ? 1.0 : 0.0); }},
};

TEST(WavetableBank, RecipesPutTheirHarmonicsIntoTheTables) {
  const WavetableBank& bank = GetWavetableBank();
  for (const RecipeCase& c : kRecipeCases) {
    SCOPED_TRACE(std::string(c.table) + " frame " + std::to_string(c.frame));
    // Frame to morph, as above: frame 7 is x = 1.
    const double x = c.frame / 7.0;
    // Direct correlation over 1023 harmonics, independent of the FFT used by the bank test above.
    const test::CycleHarmonics h =
        test::MeasureHarmonics(Cycle(bank.Table(TableNamed(c.table), c.frame, 0)), 1023);
    // Gain is found as in the bank test: from the expected strongest harmonic, lowest on ties.
    std::vector<std::pair<double, double>> expected(kMaxHarmonic + 1);
    double peak = 0.0;
    int strongest = 1;
    for (int n = 1; n <= kMaxHarmonic; ++n) {
      expected[n] = c.expected(n, x);
      const double a = std::hypot(expected[n].first, expected[n].second);
      if (a > peak) {
        peak = a;
        strongest = n;
      }
    }
    const double gain =
        std::hypot(h.sine[strongest], h.cosine[strongest]) / peak;
    EXPECT_GT(gain, 0.0);
    double error = 0.0, above = 0.0;
    for (int n = 1; n <= kMaxHarmonic; ++n)
      error = std::max({error, std::fabs(h.sine[n] - gain * expected[n].first),
                        std::fabs(h.cosine[n] - gain * expected[n].second)});
    // Nothing may sit above kMaxHarmonic even though the recipe is only defined up to it.
    for (int n = kMaxHarmonic + 1; n <= 1023; ++n)
      above = std::max({above, std::fabs(h.sine[n]), std::fabs(h.cosine[n])});
    EXPECT_LT(error, 2e-6);
    EXPECT_LT(above, 1e-6);
    EXPECT_LT(std::fabs(h.cosine[0]), 1e-6);
  }
}

TEST(WavetableBank, ShapeWithAnOffsetIsStoredWithoutIt) {
  // Reso PD at morph 0 is sin(2 pi t)(1 - t), whose mean is 1 / (2 pi).
  double mean = 0.0;
  // Samples the raw shape, whose mean of 1/(2π) ≈ 0.159 the coarse 1e-3 tolerance confirms. Every
  // stored level must instead have a mean within 1e-7 of zero.
  for (int i = 0; i < kCycleLength; ++i) mean += WaveShapeValue(WaveShape::ResoPd, 0.0, i / 2048.0);
  EXPECT_NEAR(mean / kCycleLength, 1.0 / (2.0 * kPi), 1e-3);
  const WavetableBank& bank = GetWavetableBank();
  for (int k = 0; k < kMipLevelCount; ++k)
    EXPECT_NEAR(test::Mean(Cycle(bank.Table(TableNamed("Reso PD"), 0, k))), 0.0, 1e-7) << k;
}

TEST(WaveSpectrum, ShapesFollowTheirDefinitions) {
  struct Case {
    WaveShape shape;
    double x;
    double steps;   // values are whole multiples of 1 / steps; 0 when not quantised
    bool oddOnly;   // half a cycle later the shape is negated: no even harmonics
    bool sineOnly;  // an odd function of the phase: no cosine terms
    bool smooth;    // 512 harmonics rebuild the sampled shape
  };
  const Case cases[] = {
      {WaveShape::Bitstep, 0.0, 32, true, true, false},
      {WaveShape::Bitstep, 1.0, 2, true, true, false},
      {WaveShape::Bitstep, 3 / 7.0, 10, true, true, false},
      {WaveShape::Fold, 0.0, 0, true, true, true},
      {WaveShape::Fold, 1.0, 0, true, true, true},
      {WaveShape::Drive, 1.0, 0, true, true, true},
      {WaveShape::SquareSync, 0.0, 1, true, false, false},
      {WaveShape::Rectify, 1.0, 0, false, false, false},
      {WaveShape::Ring, 1.0, 0, false, false, true},
      {WaveShape::PhaseDist, 0.5, 0, false, false, false},
      {WaveShape::Sync, 0.5, 0, false, false, false},
      {WaveShape::SawStack, 1.0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("shape " + std::to_string(int(c.shape)) + " x " + std::to_string(c.x));
    std::vector<double> wave(kCycleLength);
    double mean = 0.0;
    for (int i = 0; i < kCycleLength; ++i) {
      wave[i] = WaveShapeValue(c.shape, c.x, i / 2048.0);
      mean += wave[i] / kCycleLength;
      ASSERT_TRUE(std::isfinite(wave[i]));
      // Only the stacked saws and the offset rectified arch leave -1..1.
      const double bound = c.shape == WaveShape::SawStack  ? 2.2
                           : c.shape == WaveShape::Rectify ? 4.0 / kPi
                                                           : 1.0;
      ASSERT_LE(std::fabs(wave[i]), bound + 1e-12);
      if (c.steps > 0) {
        // Quantised shapes must land exactly on multiples of 1/steps; with Bitstep at x = 1 and
        // steps 2, every value is a multiple of 0.5.
        ASSERT_EQ(wave[i] * c.steps, std::round(wave[i] * c.steps)) << i;
      }
    }
    HarmonicSpectrum s;
    // The analytic spectrum, compared below with the sampled shape.
    ShapeSpectrum(c.shape, c.x, s);
    double evenStray = 0.0, cosineStray = 0.0;
    for (int n = 1; n <= kMaxHarmonic; ++n) {
      if (n % 2 == 0) evenStray = std::max({evenStray, std::fabs(s.sine[n]), std::fabs(s.cosine[n])});
      cosineStray = std::max(cosineStray, std::fabs(s.cosine[n]));
    }
    if (c.oddOnly) {
      EXPECT_LT(evenStray, 1e-9);
    }
    if (c.sineOnly) {
      EXPECT_LT(cosineStray, 1e-9);
    }
    // Rectify at full morph is the arch |sin(pi t)|, even about t = 0: cosine terms only.
    if (c.shape == WaveShape::Rectify) {
      double sineStray = 0.0;
      for (int n = 1; n <= kMaxHarmonic; ++n) sineStray = std::max(sineStray, std::fabs(s.sine[n]));
      EXPECT_LT(sineStray, 1e-9);
      // Expected first cosine amplitude −8/(3π) ≈ −0.849.
      EXPECT_NEAR(s.cosine[1], -4.0 / (3.0 * kPi) * 2.0, 1e-5);
    }
    if (c.smooth) {
      double error = 0.0;
      // Rebuilds every 7th sample from harmonics 1..kMaxHarmonic. (n·i) % 2048 keeps the trig
      // argument below 2π, so rounding stays far under 1e-9.
      for (int i = 0; i < kCycleLength; i += 7) {
        double y = 0.0;
        for (int n = 1; n <= kMaxHarmonic; ++n)
          y += s.sine[n] * std::sin(2.0 * kPi * ((n * i) % 2048) / 2048.0) +
               s.cosine[n] * std::cos(2.0 * kPi * ((n * i) % 2048) / 2048.0);
        // Compared with the wave minus its mean, because the spectrum carries no constant term.
        error = std::max(error, std::fabs(y - (wave[i] - mean)));
      }
      EXPECT_LT(error, 1e-9);
    }
  }
}

TEST(WaveSpectrum, NumbersWithoutARecipeGiveShimmer) {
  HarmonicSpectrum shimmer, other;
  WaveSpectrum(kShimmerRecipe, 0.3, shimmer);
  // Every number outside the recipe range, including INT_MIN, must give exactly the shimmer
  // spectrum.
  for (int recipe : {17, 18, 35, 1000, -1, INT_MIN}) {
    WaveSpectrum(recipe, 0.3, other);
    EXPECT_EQ(other.sine, shimmer.sine) << recipe;
    EXPECT_EQ(other.cosine, shimmer.cosine) << recipe;
  }
  struct Case {
    int table, recipe;
  };
  // These cases show tables 0 and 16 keeping their own number and tables 17, 22 and 32 mapping to
  // recipes two higher.
  for (Case c : {Case{0, 0}, Case{16, 16}, Case{17, 19}, Case{22, 24}, Case{32, 34}})
    EXPECT_EQ(RecipeForTable(c.table), c.recipe) << c.table;
}

TEST(WaveSpectrum, MorphOutsideItsRangeIsHeldAtTheEnds) {
  HarmonicSpectrum a, b;
  struct Case {
    double x, same;
  };
  // NaN and −∞ are held at morph 0 and +∞ at morph 1, all compared by exact equality.
  const Case cases[] = {{-1.0, 0.0}, {2.0, 1.0}, {std::nan(""), 0.0}, {-INFINITY, 0.0},
                        {INFINITY, 1.0}};
  for (int recipe = 0; recipe < kRecipeCount; ++recipe) {
    for (const Case& c : cases) {
      WaveSpectrum(recipe, c.x, a);
      WaveSpectrum(recipe, c.same, b);
      ASSERT_EQ(a.sine, b.sine) << recipe << " at " << c.x;
      ASSERT_EQ(a.cosine, b.cosine) << recipe << " at " << c.x;
      for (int n = 0; n < kSpectrumSize; ++n)
        ASSERT_TRUE(std::isfinite(a.sine[n]) && std::isfinite(a.cosine[n])) << recipe;
    }
  }
  // A spectrum handed in dirty comes back holding only the recipe.
  a.sine.fill(5.0);
  a.cosine.fill(5.0);
  // Left-over 5.0 values would show up at sine[5] or cosine[1] unless every slot is rewritten.
  WaveSpectrum(5, 0.0, a);
  EXPECT_EQ(a.sine[1], 1.0);
  EXPECT_EQ(a.sine[5], 0.0);
  EXPECT_EQ(a.cosine[1], 0.0);
}

TEST(WaveSpectrum, PartialSeriesFadesPartialsInOneAfterAnother) {
  const int harmonics[] = {1, 2, 4, 8};
  struct Case {
    double x;
    std::array<double, 4> expected;  // at harmonics 1, 2, 4, 8, tilt 0.5
  };
  const Case cases[] = {
      {0.0, {1.0, 0.0, 0.0, 0.0}},
      {0.125, {1.0, 0.5 / 1.5, 0.0, 0.0}},
      {0.25, {1.0, 1.0 / 1.5, 0.0, 0.0}},
      {0.75, {1.0, 1.0 / 1.5, 1.0 / 2.0, 1.0 / 2.5}},
      {1.0, {1.0, 1.0 / 1.5, 1.0 / 2.0, 1.0 / 2.5}},
  };
  for (const Case& c : cases) {
    std::array<double, kSpectrumSize> values{};
    // Arguments are the output array, morph, harmonic list, count and tilt. At x = 0.125 harmonic
    // 2 is half in: 0.5 · 1/(1 + 0.5·1) = 0.5/1.5.
    PartialSeries(values, c.x, harmonics, 4, 0.5);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(values[harmonics[i]], c.expected[i]) << c.x;
  }
  // Harmonics outside the spectrum are skipped rather than written past it.
  const int stray[] = {1, 0, 513, -4};
  std::array<double, kSpectrumSize> values{};
  // Harmonics 0, 513 and −4 are skipped, and slot 0 stays 0.
  PartialSeries(values, 1.0, stray, 4, 0.0);
  EXPECT_EQ(values[1], 1.0);
  EXPECT_EQ(values[0], 0.0);
}

TEST(WavetableBank, BuildBankFrameNormalisesWithAFloorOnTheGain) {
  struct Case {
    double fundamental;
    double expectedPeak;
  };
  // A frame peaking below 1e-9 is multiplied by 1e9, an empty frame stays silent.
  const Case cases[] = {{0.5, 1.0}, {4.0, 1.0}, {1e-12, 1e-3}, {0.0, 0.0}};
  // Holds every mip level of one frame back to back, kTableLength floats each.
  std::vector<float> out(size_t(kMipLevelCount) * kTableLength);
  for (const Case& c : cases) {
    HarmonicSpectrum s;
    s.sine[1] = c.fundamental;
    BuildBankFrame(s, out.data());
    ASSERT_TRUE(test::AllFiniteNormal(out)) << c.fundamental;
    for (int k = 0; k < kMipLevelCount; ++k) {
      const float* level = out.data() + size_t(k) * kTableLength;
      EXPECT_NEAR(test::Peak(Cycle(level)), c.expectedPeak, 1e-7 + c.expectedPeak * 1e-6);
      // Index 512 is a quarter cycle, where a pure fundamental peaks. Every level, even the most
      // band-limited, must keep it at full value.
      EXPECT_NEAR(level[512], c.expectedPeak, 1e-7 + c.expectedPeak * 1e-6) << k;
    }
  }
}

TEST(WavetableBank, WaveChoicesMapToTheirTables) {
  const char* const waves[41] = {
      "Saw",         "Square",      "Triangle",   "Filter Sweep", "PWM",         "Formant",
      "Choir",       "Glass",       "Organ",      "Sync",         "Comb",        "Sine",
      "Saw Square",  "Octaves",     "Fifths",     "Overtone",     "Odd Even",    "Bell",
      "Metal",       "Reso Sweep",  "Strings",    "Shimmer",      "Wood",        "Stone",
      "Harmonic Ladder", "Fold",    "Phase Dist", "Noise",        "Pink Noise",  "Reso PD",
      "Bitstep",     "Drive",       "Tilt",       "Square Sync",  "Notch Sweep", "Ring",
      "Rectify",     "Square Build", "Saw Stack", "User",         "Sample"};
  std::vector<int> uses(kBankTableCount, 0);
  for (int wave = 0; wave < 41; ++wave) {
    // −1 means the wave has no bank table, and its name must then not appear in the bank.
    const int table = BankTableForWave(wave);
    if (table < 0) {
      for (std::string_view name : kWavetableNames) EXPECT_NE(name, waves[wave]);
      continue;
    }
    ASSERT_LT(table, kBankTableCount) << wave;
    EXPECT_EQ(kWavetableNames[table], waves[wave]) << wave;
    ++uses[table];
  }
  // Each bank table must be reached by exactly one wave choice.
  for (int t = 0; t < kBankTableCount; ++t) EXPECT_EQ(uses[t], 1) << kWavetableNames[t];

  struct Case {
    int wave, table;
  };
  // Waves 41, −1, INT_MIN and INT_MAX fall outside the 41 choices and give −1.
  const Case cases[] = {{0, -1},  {2, -1},  {3, 0},   {10, 7},      {11, -1},     {12, 8},
                        {26, 22}, {27, -1}, {28, -1}, {29, 23},     {38, 32},     {39, -1},
                        {40, -1}, {41, -1}, {-1, -1}, {INT_MIN, -1}, {INT_MAX, -1}};
  for (const Case& c : cases) EXPECT_EQ(BankTableForWave(c.wave), c.table) << c.wave;
}

TEST(WavetableBank, IsOneSharedObject) {
  const WavetableBank* first = &GetWavetableBank();
  EXPECT_EQ(first, &GetWavetableBank());
  // The count spans the whole test process, so every earlier call in this run must have reused the
  // first build.
  EXPECT_EQ(WavetableBankBuildCount(), 1);
}

TEST(WavetableBank, ConcurrentFirstCallersShareOneBuild) {
  constexpr int kThreads = 8;
  std::vector<const WavetableBank*> seen(kThreads, nullptr);
  // The latch releases all eight threads together so they race into GetWavetableBank.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &GetWavetableBank();
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(seen[i], seen[0]) << i;
  EXPECT_EQ(WavetableBankBuildCount(), 1);
  EXPECT_EQ(seen[0]->tables.size(), kBankFloatCount);
}

}  // namespace
}  // namespace corvanthe
