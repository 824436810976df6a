/*
 * Turns a recipe number and a morph position x into harmonic amplitudes for the wavetable bank.
 * WaveSpectrum clears the spectrum and clamps x. It then either writes sine and cosine amplitudes
 * from a formula, fills partials through PartialSeries or Shimmer, or calls ShapeSpectrum.
 * ShapeSpectrum samples WaveShapeValue over one 2048-point cycle and keeps its Fourier
 * coefficients, so those recipes are defined by a time-domain shape.
 */
#include "engine/sources/WaveRecipes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/dsp/Dsp.h"
#include "engine/dsp/Fft2048.h"

namespace corvanthe {
namespace {

constexpr double kPiD = std::numbers::pi;

double Frac(double u) { return u - std::floor(u); }
// A rising ramp from -1 to 1 over each unit of u.
double Ramp(double u) { return 2.0 * Frac(u) - 1.0; }
// Halves go away from zero, as everywhere in the system.
double Nearest(double v) { return std::round(v); }
double Square(double v) { return v * v; }
double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Harmonics 1..48 fall off as n^-0.7. Each one above the fundamental gets a gain of 0..1 whose
// phase is a per-harmonic random offset plus 1.5 x, so as x moves the harmonics swell and fade out
// of step.
void Shimmer(double x, HarmonicSpectrum& s) {
  uint32_t state = 1374772973u;
  for (int n = 1; n <= 48; ++n) {
    NextRandom(state);  // advanced for every harmonic, the fundamental included
    // The top 24 bits scaled by 2^-24 give u in [0, 1).
    const double u = double(state >> 8) / 16777216.0;
    const double g = n == 1 ? 1.0 : 0.5 + 0.5 * std::sin(2.0 * kPiD * (u + 1.5 * x));
    s.sine[n] = std::pow(double(n), -0.7) * g;
  }
}

}  // namespace

void PartialSeries(std::array<double, kSpectrumSize>& values, double x, const int* harmonics,
                   int count, double tilt) {
  for (int i = 0; i < count; ++i) {
    const int h = harmonics[i];
    if (h < 1 || h > kMaxHarmonic) continue;
    // Partial i rises from 0 at x = (i - 1) / count to 1 at x = i / count. For example, count 7
    // and i 3 give a = 7x - 2, which is 0 at x = 2/7 and full at 3/7.
    const double a = i == 0 ? 1.0 : Clamp01(double(count) * x - double(i) + 1.0);
    // With tilt 0.3, the seventh partial (i = 6) tops out at 1 / 2.8.
    values[h] = a / (double(i) * tilt + 1.0);
  }
}

double WaveShapeValue(WaveShape shape, double x, double t) {
  const double sine = std::sin(2.0 * kPiD * t);
  switch (shape) {
    case WaveShape::SawStack:
      return Ramp(t) + 0.7 * Ramp(2.0 * t) + 0.5 * x * x * Ramp(3.0 * t);
    case WaveShape::Sync:
      // At x = 0 there is one ramp per cycle; at x = 1 there are 4.5, so the ramp restarts
      // part-way and jumps back at t = 1.
      return Ramp((3.5 * x + 1.0) * t);
    case WaveShape::Fold:
      // The inner sine's argument peaks at pi/2 at x = 0, giving a rounded sine, and at 3.5 pi at
      // x = 1, where it folds over several times.
      return std::sin(0.5 * kPiD * (6.0 * x + 1.0) * sine);
    case WaveShape::PhaseDist: {
      // p falls from 0.5 to 0.03, squeezing the first half of the cosine's phase into the first p
      // of the cycle. At x = 0, phi equals t.
      const double p = 0.5 - 0.47 * x;
      const double phi = t < p ? 0.5 * t / p : 0.5 + 0.5 * (t - p) / (1.0 - p);
      return -std::cos(2.0 * kPiD * phi);
    }
    case WaveShape::ResoPd:
      // A sine of 1 to 16 turns per cycle sits under a window that falls to 0 at the cycle's end.
      return std::sin(2.0 * kPiD * (15.0 * x + 1.0) * t) * (1.0 - t);
    case WaveShape::Bitstep: {
      // For example, x = 0.5 gives 32 * 0.25 = 8 levels.
      const double p = Nearest(32.0 * std::pow(0.0625, x));  // 32 steps down to 2
      return Nearest(p * sine) / p;
    }
    case WaveShape::Drive: {
      const double p = 20.0 * x * x + 1.0;
      // Dividing by tanh(p) keeps the peak at 1 for every p from 1 to 21.
      return std::tanh(p * sine) / std::tanh(p);
    }
    case WaveShape::SquareSync:
      return Frac((3.5 * x + 1.0) * t) < 0.5 ? 1.0 : -1.0;
    case WaveShape::Ring:
      return (0.5 * std::sin(2.0 * kPiD * (7.0 * x + 1.0) * t) + 0.5) * sine;
    case WaveShape::Rectify:
      // |sin(pi t)| averages 2/pi, so subtracting 4/pi removes the DC of the doubled rectified
      // sine.
      return (1.0 - x) * sine + x * (2.0 * std::fabs(std::sin(kPiD * t)) - 4.0 / kPiD);
  }
  // Reached only for a value outside the enumerators.
  return 0.0;
}

void ShapeSpectrum(WaveShape shape, double x, HarmonicSpectrum& spectrum) {
  std::vector<double> re(kCycleLength);
  std::vector<double> im(kCycleLength, 0.0);
  for (int i = 0; i < kCycleLength; ++i)
    re[i] = WaveShapeValue(shape, x, double(i) / double(kCycleLength));
  Fft2048(re.data(), im.data());
  for (int n = 1; n <= kMaxHarmonic; ++n) {
    // Doubling gives one-sided amplitudes and dividing by the 2048 samples undoes the sum. Bin 0,
    // the shape's mean, and bins above 512 are not kept.
    spectrum.cosine[n] = 2.0 * re[n] / double(kCycleLength);
    spectrum.sine[n] = -2.0 * im[n] / double(kCycleLength);
  }
}

void WaveSpectrum(int recipe, double x, HarmonicSpectrum& spectrum) {
  spectrum.Clear();
  x = x >= 0.0 ? std::min(x, 1.0) : 0.0;  // also catches not-a-number
  auto& S = spectrum.sine;
  auto& C = spectrum.cosine;
  switch (recipe) {
    case 0:  // "Filter Sweep"
      for (int n = 1; n <= kMaxHarmonic; ++n)
        S[n] = (1.0 / n) / (1.0 + std::pow(n / (2.0 * std::pow(64.0, x)), 4.0));
      break;
    case 1: {  // "PWM": a pulse whose width falls from 50 % to 5 %
      const double w = 0.5 - 0.45 * x;
      // At w = 0.5, sin(n pi / 2) is 0 for every even n, so the pulse starts as a square.
      for (int n = 1; n <= kMaxHarmonic; ++n) C[n] = std::sin(n * kPiD * w) / n;
      break;
    }
    case 2: {  // "Formant"
      // The peak moves from harmonic 2 to 24 and widens from 2 to 7.5. The 0.15 floor keeps every
      // harmonic present.
      const double c = 22.0 * x + 2.0;
      const double b = 0.25 * c + 1.5;
      for (int n = 1; n <= kMaxHarmonic; ++n) S[n] = (std::exp(-Square((n - c) / b)) + 0.15) / n;
      break;
    }
    case 3: {  // "Choir"
      const double v = 4.0 * x;
      // At x = 1, v = 4 and i is capped at 3 with f = 1, so entry 4 is reached without reading
      // past the table.
      const int i = std::min(3, int(v));
      const double f = v - i;
      const double f1 = kChoirFormant1[i] + (kChoirFormant1[i + 1] - kChoirFormant1[i]) * f;
      const double f2 = kChoirFormant2[i] + (kChoirFormant2[i + 1] - kChoirFormant2[i]) * f;
      // Harmonic n is placed at 200 n Hz, and two formants in Hz pick which harmonics sound.
      for (int n = 1; n <= kMaxHarmonic; ++n)
        S[n] = (std::exp(-Square((200.0 * n - f1) / 180.0)) +
                0.6 * std::exp(-Square((200.0 * n - f2) / 260.0)) + 0.04) /
               std::sqrt(double(n));
      break;
    }
    case 4:  // "Glass"
      for (int n = 1; n <= kMaxHarmonic; n += 2)
        S[n] = std::pow(double(n), -(2.2 - 1.6 * x)) * (n % 7 == 0 ? 3.0 : 1.0);
      break;
    case 5:  // "Organ"
      S[kOrganHarmonics[0]] = 1.0;
      for (int i = 1; i < int(kOrganHarmonics.size()); ++i)
        S[kOrganHarmonics[i]] = Clamp01(9.0 * x - i + 1.0);
      break;
    case 6:  // "Sync"
      ShapeSpectrum(WaveShape::Sync, x, spectrum);
      break;
    case 7:  // "Comb"
      for (int n = 1; n <= kMaxHarmonic; ++n)
        S[n] = (0.5 * std::cos(2.0 * kPiD * n / (9.0 * x + 3.0)) + 0.5) / n;
      break;
    case 8:  // "Saw Square"
      // x = 0 is a saw; x = 1 drops the even harmonics, leaving a square.
      for (int n = 1; n <= kMaxHarmonic; ++n) S[n] = (n % 2 == 1 ? 1.0 : 1.0 - x) / n;
      break;
    case 9:  // "Octaves"
      PartialSeries(S, x, kOctaveHarmonics.data(), 7, 0.3);
      break;
    case 10:  // "Fifths"
      PartialSeries(S, x, kFifthHarmonics.data(), 8, 0.35);
      break;
    case 11:  // "Overtone"
      S[1] = 1.0;
      for (int n = 2; n <= 32; ++n) S[n] = 0.8 * std::exp(-Square((n - (14.0 * x + 2.0)) / 0.8));
      break;
    case 12:  // "Odd Even"
      S[1] = 1.0;
      for (int n = 2; n <= kMaxHarmonic; ++n) S[n] = (n % 2 == 0 ? x : 1.0 - x) / n;
      break;
    case 13:  // "Bell"
      for (int i = 0; i < int(kBellHarmonics.size()); ++i)
        S[kBellHarmonics[i]] = std::pow(1.0 / (i + 1), 1.5 - 1.2 * x);
      break;
    case 14:  // "Metal"
      S[1] = 1.0;
      for (int p : kMetalHarmonics) S[p] = std::pow(double(p), -(1.2 - 0.9 * x));
      break;
    case 15: {  // "Reso Sweep"
      const double f = 1.5 * std::pow(32.0, x);
      const double w = 0.1 * f + 0.6;
      for (int n = 1; n <= kMaxHarmonic; ++n)
        S[n] = (1.0 / (1.0 + std::pow(n / f, 4.0)) + 3.0 * std::exp(-Square((n - f) / w))) / n;
      break;
    }
    case 16:  // "Strings"
      for (int n = 1; n <= kMaxHarmonic; ++n) {
        const double m = 220.0 * n;
        S[n] = (0.7 * std::exp(-Square((m - 1300.0) / 500.0)) +
                std::exp(-Square((m - 500.0) / 300.0)) + 0.25 +
                0.5 * std::exp(-Square((m - 3200.0) / 900.0))) *
               std::pow(double(n), -(1.2 - 0.5 * x));
      }
      break;
    case 20: {  // "Wood"
      const double d = 1.2 * x + 0.3;
      // A weak 1/n^2 floor covers harmonics 1..64 before a few partials are overwritten. Harmonics
      // 19 and 20 are silent at x = 0.
      for (int n = 1; n <= 64; ++n) S[n] = 0.04 / (double(n) * n);
      S[1] = 1.0;
      S[2] = 0.12;
      S[3] = 0.08 * d;
      S[4] = 0.5 * d;
      S[10] = 0.22 * d;
      S[19] = 0.07 * d * x;
      S[20] = 0.05 * d * x;
      break;
    }
    case 21: {  // "Stone"
      S[1] = 1.0 - 0.3 * x;
      const double a = 0.9 * x + 0.4;
      S[3] = 0.6 * a;
      S[6] = 0.45 * a;
      S[11] = 0.35 * a;
      S[17] = 0.25 * a;
      S[24] = 0.18 * a;
      const double b = 0.07 * x;
      // The cosine cluster on 28..37 repeats b, b, -0.6b and is silent at x = 0.
      C[28] = C[29] = b;
      C[30] = -0.6 * b;
      C[31] = C[32] = b;
      C[33] = -0.6 * b;
      C[34] = C[35] = b;
      C[36] = -0.6 * b;
      C[37] = b;
      break;
    }
    case 22:  // "Harmonic Ladder"
      for (int n = 1; n <= 16; ++n) S[n] = Clamp01(15.0 * x + 1.0 - (n - 1)) / std::sqrt(double(n));
      break;
    case 23:  // "Fold"
      ShapeSpectrum(WaveShape::Fold, x, spectrum);
      break;
    case 24:  // "Phase Dist"
      ShapeSpectrum(WaveShape::PhaseDist, x, spectrum);
      break;
    case 25:  // "Reso PD"
      ShapeSpectrum(WaveShape::ResoPd, x, spectrum);
      break;
    case 26:  // "Bitstep"
      ShapeSpectrum(WaveShape::Bitstep, x, spectrum);
      break;
    case 27:  // "Drive"
      ShapeSpectrum(WaveShape::Drive, x, spectrum);
      break;
    case 28:  // "Tilt"
      for (int n = 1; n <= kMaxHarmonic; ++n) S[n] = std::pow(double(n), -(2.5 - 1.8 * x));
      break;
    case 29:  // "Square Sync"
      ShapeSpectrum(WaveShape::SquareSync, x, spectrum);
      break;
    case 30: {  // "Notch Sweep": a notch from harmonic 2 up to 32
      // The centre is 1 + 4x octaves, so the notch sits at harmonic 2 at x = 0, 8 at x = 0.5 and
      // 32 at x = 1.
      const double centre = std::log2(2.0 * std::pow(16.0, x));
      for (int n = 1; n <= kMaxHarmonic; ++n)
        S[n] = (1.0 - 0.97 * std::exp(-Square((std::log2(double(n)) - centre) / 0.35))) / n;
      break;
    }
    case 31:  // "Ring"
      ShapeSpectrum(WaveShape::Ring, x, spectrum);
      break;
    case 32:  // "Rectify"
      ShapeSpectrum(WaveShape::Rectify, x, spectrum);
      break;
    case 33:  // "Square Build"
      for (int k = 0; k <= 15; ++k) {
        const int n = 2 * k + 1;
        // Odd harmonic 2k + 1 is full from x = k / 15, so harmonics 1 through 31 all sound at x =
        // 1.
        S[n] = Clamp01(15.0 * x + 1.0 - k) / n;
      }
      break;
    case 34:  // "Saw Stack"
      ShapeSpectrum(WaveShape::SawStack, x, spectrum);
      break;
    default:  // "Shimmer", also for the unused numbers 17 and 18 and anything out of range
      Shimmer(x, spectrum);
      break;
  }
}

}  // namespace corvanthe
