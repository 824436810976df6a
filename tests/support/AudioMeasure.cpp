/*
 * Measures rendered audio for tests: level statistics, pitch from zero crossings or from a
 * Hann-windowed single-frequency correlation refined by golden-section search, a radix-2 FFT
 * magnitude spectrum, and decay and swell times. The spectral helpers build on each other:
 * MagnitudeSpectrum feeds AveragedPowerSpectrum and BandDecayTime60, BandPower sums bins of
 * either, and BandLevelDb scales a band's share of the spectrum by the time-domain mean square.
 * DecayTime60 and BandDecayTime60 share one backward-integration line fit and differ only in what
 * one energy step is. Every function accumulates in double and keeps no state between calls.
 */
#include "tests/support/AudioMeasure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace corvanthe::test {

double Rms(std::span<const float> x) {
  // An empty span gives 0 instead of 0/0.
  if (x.empty()) return 0.0;
  double sum = 0.0;
  for (float v : x) sum += double(v) * v;
  return std::sqrt(sum / double(x.size()));
}

double Peak(std::span<const float> x) {
  double peak = 0.0;
  // std::fmax returns its non-NaN argument, so a NaN sample is passed over rather than returned.
  for (float v : x) peak = std::fmax(peak, std::fabs(double(v)));
  return peak;
}

double Mean(std::span<const float> x) {
  if (x.empty()) return 0.0;
  double sum = 0.0;
  for (float v : x) sum += v;
  return sum / double(x.size());
}

double MaxStep(std::span<const float> x) {
  double step = 0.0;
  // Fewer than two samples leave the loop empty and give 0.
  for (size_t i = 1; i < x.size(); ++i) step = std::fmax(step, std::fabs(double(x[i]) - x[i - 1]));
  return step;
}

bool AllFiniteNormal(std::span<const float> x) {
  for (float v : x) {
    if (!std::isfinite(v)) return false;
    // Zero passes, but any other value that isnormal rejects (a denormal) fails.
    if (v != 0.0f && !std::isnormal(v)) return false;
  }
  return true;
}

double ZeroCrossingPitch(std::span<const float> x, double sampleRate) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      // Linear interpolation of the zero point inside the rising segment; the denominator is
      // positive because x[i] >= 0 > x[i-1]. For example, -0.25 then 0.75 gives frac 0.25.
      const double frac = double(-x[i - 1]) / (double(x[i]) - x[i - 1]);
      const double at = double(i - 1) + frac;
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  // The crossings bound crossings - 1 periods over last - first samples: 5 crossings spanning 400
  // samples at 48000 Hz give 48000 * 4 / 400 = 480 Hz.
  return sampleRate * double(crossings - 1) / (last - first);
}

double ToneMagnitude(std::span<const float> x, double sampleRate, double hz) {
  const size_t n = x.size();
  if (n < 2) return 0.0;
  // The window and the tone's phasor advance by rotation, in double.
  const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / sampleRate);
  // The window angle steps by 2 pi / (n - 1), so w is zero at both i = 0 and i = n - 1; n < 2 was
  // rejected because n - 1 would be zero.
  const std::complex<double> windowStep = std::polar(1.0, 2.0 * std::numbers::pi / double(n - 1));
  std::complex<double> phasor = 1.0, windowPhasor = 1.0, sum = 0.0;
  double windowSum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * windowPhasor.real();
    sum += double(x[i]) * w * phasor;
    windowSum += w;
    phasor *= step;
    windowPhasor *= windowStep;
  }
  // A cosine of amplitude A at exactly hz sums to about A / 2 times windowSum, so doubling and
  // dividing by windowSum returns about A.
  return 2.0 * std::abs(sum) / windowSum;
}

double PeakFrequencyNear(std::span<const float> x, double sampleRate, double guessHz, double spanCents) {
  double best = guessHz, bestLevel = -1.0;
  // This coarse grid uses 2-cent steps, for example 51 points when spanCents is 50. A negative
  // span skips the grid and keeps guessHz.
  for (double cents = -spanCents; cents <= spanCents; cents += 2.0) {
    const double hz = guessHz * std::exp2(cents / 1200.0);
    const double level = ToneMagnitude(x, sampleRate, hz);
    if (level > bestLevel) {
      bestLevel = level;
      best = hz;
    }
  }
  // Golden-section search over the two cents around the best grid point.
  double lo = best * std::exp2(-2.0 / 1200.0), hi = best * std::exp2(2.0 / 1200.0);
  constexpr double kGolden = 0.6180339887498949;
  // The bracket is 2 cents either side of the best grid point. The points a and b sit at 0.382 and
  // 0.618 of the bracket, so each step reuses one level.
  double a = hi - kGolden * (hi - lo), b = lo + kGolden * (hi - lo);
  double la = ToneMagnitude(x, sampleRate, a), lb = ToneMagnitude(x, sampleRate, b);
  for (int i = 0; i < 40; ++i) {
    // This keeps the half holding the larger level. Each pass shrinks the bracket by 0.618, so 40
    // passes narrow 4 cents to about 2e-8 cents.
    if (la > lb) {
      hi = b;
      b = a;
      lb = la;
      a = hi - kGolden * (hi - lo);
      la = ToneMagnitude(x, sampleRate, a);
    } else {
      lo = a;
      a = b;
      la = lb;
      b = lo + kGolden * (hi - lo);
      lb = ToneMagnitude(x, sampleRate, b);
    }
  }
  return 0.5 * (lo + hi);
}

// The threshold is strict: a sample exactly equal to it does not count.
long Onset(std::span<const float> x, double threshold) {
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(double(x[i])) > threshold) return long(i);
  return -1;
}

// length must be a power of two for the bit reversal and butterflies, and samples past x's end are
// zero-padded. This Hann window divides by length (periodic), unlike ToneMagnitude's n - 1.
std::vector<double> MagnitudeSpectrum(std::span<const float> x, size_t length) {
  std::vector<std::complex<double>> a(length);
  for (size_t i = 0; i < length; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(length));
    a[i] = i < x.size() ? double(x[i]) * w : 0.0;
  }
  // Bit-reversal permutation: j follows i's reversed index by adding one from the top bit down.
  for (size_t i = 1, j = 0; i < length; ++i) {
    size_t bit = length >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Iterative Cooley-Tukey butterflies over stages of size 2, 4, ... length.
  for (size_t len = 2; len <= length; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * std::numbers::pi / double(len));
    for (size_t i = 0; i < length; i += len) {
      std::complex<double> wk = 1.0;
      for (size_t k = 0; k < len / 2; ++k) {
        const auto u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        wk *= w;
      }
    }
  }
  std::vector<double> mag(length / 2 + 1);
  // 0.5 is the periodic Hann window's mean, so a sinusoid of amplitude A centred on a bin reads
  // about A; for length 1024 the factor is 2 / 512.
  for (size_t i = 0; i < mag.size(); ++i) mag[i] = std::abs(a[i]) * 2.0 / (0.5 * double(length));
  return mag;
}

// The floor maps silence to -600 dB instead of minus infinity.
double ToDb(double linear) { return 20.0 * std::log10(std::fmax(linear, 1e-30)); }

namespace {

// DecayTime60 over energies taken steps per second (a sample's square, or a window's band energy).
double DecayOfEnergies(std::span<const double> e, double steps, double fromDb, double toDb) {
  // energy[i] is the sum of e[i..end] (backward integration). The extra trailing zero seeds the
  // sum.
  std::vector<double> energy(e.size() + 1, 0.0);
  for (size_t i = e.size(); i-- > 0;) energy[i] = energy[i + 1] + e[i];
  // All-zero or empty input has no decay to fit.
  if (energy[0] <= 0.0) return 0.0;
  // Least-squares line through the decay curve (dB against seconds) between the two levels.
  double n = 0.0, st = 0.0, sd = 0.0, stt = 0.0, std_ = 0.0;
  bool reached = false;
  for (size_t i = 0; i < e.size(); ++i) {
    const double db = 10.0 * std::log10(std::fmax(energy[i] / energy[0], 1e-300));
    // The fit uses only points between fromDb and toDb. The first point below toDb ends the scan
    // and proves the decay got there.
    if (db > fromDb) continue;
    if (db < toDb) {
      reached = true;
      break;
    }
    const double t = double(i) / steps;
    n += 1.0;
    st += t;
    sd += db;
    stt += t * t;
    std_ += t * db;
  }
  if (!reached || n < 2.0) return 0.0;
  // Ordinary least-squares slope in dB per second.
  const double slope = (n * std_ - st * sd) / (n * stt - st * st);
  // A slope of -30 dB/s gives 2 s. A flat or rising fit gives 0.
  return slope < 0.0 ? -60.0 / slope : 0.0;
}

}  // namespace

double DecayTime60(std::span<const float> x, double sampleRate, double fromDb, double toDb) {
  std::vector<double> e(x.size());
  for (size_t i = 0; i < x.size(); ++i) e[i] = double(x[i]) * x[i];
  return DecayOfEnergies(e, sampleRate, fromDb, toDb);
}

double BandDecayTime60(std::span<const float> x, double sampleRate, double lowHz, double highHz, double fromDb,
                       double toDb) {
  // The window is the smallest power of two, at least 16, covering 20 ms: 960 samples at 48000 Hz
  // round up to 1024.
  size_t length = 16;
  while (static_cast<double>(length) < 0.02 * sampleRate) length <<= 1;
  std::vector<double> e;
  // Input shorter than one window leaves e empty, and DecayOfEnergies then returns 0.
  for (size_t start = 0; start + length <= x.size(); start += length / 2) {
    const std::vector<double> magnitude = MagnitudeSpectrum(x.subspan(start, length), length);
    std::vector<double> power(magnitude.size());
    for (size_t i = 0; i < power.size(); ++i) power[i] = magnitude[i] * magnitude[i];
    e.push_back(BandPower(power, sampleRate, lowHz, highHz));
  }
  // Windows advance length / 2 samples, so 48000 / 512 = 93.75 energy steps per second.
  return DecayOfEnergies(e, sampleRate / double(length / 2), fromDb, toDb);
}

double BuildUpTime(std::span<const float> x, double sampleRate, double belowDb) {
  const size_t window = std::max<size_t>(1, static_cast<size_t>(0.01 * sampleRate));
  const size_t last = std::min(x.size(), static_cast<size_t>(0.1 * sampleRate));
  const double end = Rms(x.last(last));
  // This also rejects a NaN end level.
  if (!(end > 0.0)) return 0.0;
  // With belowDb 10, the threshold is about 0.316 times the final RMS.
  const double threshold = end * std::pow(10.0, -belowDb / 20.0);
  // The windows do not overlap, and a trailing partial window is never checked. If no whole window
  // reaches the threshold, the whole duration is returned.
  for (size_t i = 0; i + window <= x.size(); i += window) {
    if (Rms(x.subspan(i, window)) >= threshold) return static_cast<double>(i) / sampleRate;
  }
  return static_cast<double>(x.size()) / sampleRate;
}

CycleHarmonics MeasureHarmonics(std::span<const float> cycle, size_t maxHarmonic) {
  const size_t n = cycle.size();
  CycleHarmonics h;
  h.sine.assign(maxHarmonic + 1, 0.0);
  h.cosine.assign(maxHarmonic + 1, 0.0);
  // Even for an empty cycle both vectors hold maxHarmonic + 1 zeros.
  if (n == 0) return h;
  // Exact phases: harmonic k at sample t sits at index (k t) mod n of one table.
  std::vector<double> cosTable(n), sinTable(n);
  for (size_t i = 0; i < n; ++i) {
    cosTable[i] = std::cos(2.0 * std::numbers::pi * double(i) / double(n));
    sinTable[i] = std::sin(2.0 * std::numbers::pi * double(i) / double(n));
  }
  for (size_t k = 0; k <= maxHarmonic; ++k) {
    double c = 0.0, s = 0.0;
    size_t index = 0;
    for (size_t t = 0; t < n; ++t) {
      c += double(cycle[t]) * cosTable[index];
      s += double(cycle[t]) * sinTable[index];
      index += k;
      // index stays k * t mod n without a multiply. %= rather than a subtraction covers k >= n.
      if (index >= n) index %= n;
    }
    // The DC term is a plain average. Other terms use 2 / n so that a sine of amplitude A reads A:
    // with n = 100 and one sine of amplitude 1 at harmonic 3, s is 50 and sine[3] is 1.
    const double scale = k == 0 ? 1.0 / double(n) : 2.0 / double(n);
    h.cosine[k] = c * scale;
    h.sine[k] = s * scale;
  }
  return h;
}

std::vector<double> AveragedPowerSpectrum(std::span<const float> x, size_t length) {
  std::vector<double> power(length / 2 + 1, 0.0);
  size_t windows = 0;
  for (size_t start = 0; start + length <= x.size(); start += length / 2, ++windows) {
    const std::vector<double> magnitude = MagnitudeSpectrum(x.subspan(start, length), length);
    for (size_t i = 0; i < power.size(); ++i) power[i] += magnitude[i] * magnitude[i];
  }
  // Input shorter than one window returns all zeros.
  if (windows > 0)
    for (double& p : power) p /= double(windows);
  return power;
}

double BandPower(std::span<const double> power, double sampleRate, double lowHz, double highHz) {
  if (power.size() < 2) return 0.0;
  // size - 1 is length / 2, so bins are sampleRate / length apart: 513 bins at 48000 Hz are 46.875
  // Hz wide.
  const double binHz = sampleRate / (2.0 * double(power.size() - 1));
  double sum = 0.0;
  for (size_t i = 0; i < power.size(); ++i) {
    const double f = double(i) * binHz;
    if (f >= lowHz && f < highHz) sum += power[i];
  }
  return sum;
}

double AudibleLevelDb(std::span<const float> x, double sampleRate, double binHz) {
  return BandLevelDb(x, sampleRate, 20.0, 20000.0, binHz);
}

double BandLevelDb(std::span<const float> x, double sampleRate, double lowHz, double highHz, double binHz) {
  size_t length = 1;
  while (static_cast<double>(length) < sampleRate / binHz) length <<= 1;
  const auto power = AveragedPowerSpectrum(x, length);
  // The top bin is sampleRate / 2, so this upper limit takes every bin.
  const double all = BandPower(power, sampleRate, 0.0, sampleRate);
  const double band = BandPower(power, sampleRate, lowHz, highHz);
  const double rms = Rms(x);
  // Both floors keep the division and the log finite. Input shorter than one window gives band 0
  // and so -300 dB.
  return 10.0 * std::log10(std::max(1e-30, rms * rms * band / std::max(1e-30, all)));
}

}  // namespace corvanthe::test
