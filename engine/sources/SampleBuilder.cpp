// The sample builder: limit, normalise, octave levels, level envelope and root pitch.

#include "engine/sources/SampleBuilder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>

namespace corvanthe {

namespace {

constexpr double kMaxSeconds = 60.0;
constexpr float kSilentPeak = 1e-6f;
constexpr double kEnvelopeStepSeconds = 0.01;
// A step quieter than this mean square counts as -60 dB, never as minus infinity.
constexpr double kSilentMeanSquare = 1e-6;
const double kSilentStepLevel = std::log(0.001);
constexpr int64_t kPitchWindow = 4096;
constexpr int64_t kPitchHop = 2048;
constexpr int64_t kPitchSegment = 8192;
constexpr int kHalfTaps = kHalveRateTaps / 2;  // 80: the centre tap
// The halving filter's -6 dB point, in cycles per input sample: 0.34 of the halved rate. Its
// Kaiser window (beta 9, about 90 dB down) makes it pass up to 0.30 and stop from 0.38 of the
// halved rate. A level read at a step below one frame mirrors its upper band about its own
// rate (the cubic passes those mirrors barely weakened), and a level read at a step above one
// frame folds it about the output's: keeping each level's content under 0.38 of its rate keeps
// both out of 18-20 kHz at 48 kHz where the mirror is strongest.
constexpr double kHalveRateCutoff = 0.17;
constexpr double kHalveRateBeta = 9.0;

// The zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60 && term > 1e-17 * sum; ++k) {
    const double r = x / (2.0 * k);
    term *= r * r;
    sum += term;
  }
  return sum;
}

std::array<double, kHalveRateTaps> MakeHalveRateCoefficients() {
  std::array<double, kHalveRateTaps> h{};
  const double pi = std::numbers::pi;
  const double cut = kHalveRateCutoff;
  const double beta = kHalveRateBeta;
  const double i0beta = BesselI0(beta);
  double sum = 0.0;
  for (int t = 0; t < kHalveRateTaps; ++t) {
    // The filter is symmetric; computing one half and mirroring it keeps it exactly so.
    const int u = t <= kHalfTaps ? t : kHalveRateTaps - 1 - t;
    const int k = kHalfTaps - u;
    const double s = k == 0 ? 2.0 * cut : std::sin(2.0 * pi * cut * k) / (pi * k);
    const double r = double(k) / double(kHalfTaps);
    const double w = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0beta;
    h[t] = w * s;
    sum += h[t];
  }
  for (double& v : h) v /= sum;
  return h;
}

// Largest absolute value of the first n samples of each channel; values that are not finite
// count as silence (they are zeroed when the levels are made).
float PeakOf(const float* const* channels, int32_t count, int64_t n) {
  float peak = 0.0f;
  for (int32_t c = 0; c < count; ++c) {
    for (int64_t i = 0; i < n; ++i) {
      const float a = std::fabs(channels[c][i]);
      if (a > peak && std::isfinite(a)) peak = a;
    }
  }
  return peak;
}

// A level's vector: the leading guard zeros, the samples, the trailing guard zeros.
std::vector<float> WithGuards(const std::vector<float>& samples) {
  std::vector<float> out(samples.size() + kSampleLeadingGuard + kSampleTrailingGuard, 0.0f);
  std::copy(samples.begin(), samples.end(), out.begin() + kSampleLeadingGuard);
  return out;
}

// Running sums of each 10 ms step's log RMS over the kept channels.
std::vector<double> LevelSums(const Sample& s, int64_t n) {
  const int64_t hop = s.envelopeHop;
  const int64_t steps = (n - 1 + hop) / hop;
  std::vector<double> sums(static_cast<size_t>(steps + 1), 0.0);
  for (int64_t m = 0; m < steps; ++m) {
    const int64_t from = m * hop;
    const int64_t to = std::min((m + 1) * hop, n);
    double squares = 0.0;
    for (int32_t c = 0; c < s.channels; ++c) {
      const float* x = s.LevelData(0, c);
      for (int64_t i = from; i < to; ++i) squares += static_cast<double>(x[i]) * x[i];
    }
    const double ms = squares / static_cast<double>((to - from) * s.channels);
    const double level = ms > kSilentMeanSquare ? 0.5 * std::log(ms) : kSilentStepLevel;
    sums[static_cast<size_t>(m + 1)] = sums[static_cast<size_t>(m)] + level;
  }
  return sums;
}

// The pitch of the loudest 4096-frame window (windows every 2048 frames; the earliest of equal
// windows wins), read from up to 8192 frames starting there.
float DetectRoot(const Sample& s, int64_t n) {
  std::vector<float> mono(static_cast<size_t>(n));
  const float* left = s.LevelData(0, 0);
  if (s.channels > 1) {
    const float* right = s.LevelData(0, 1);
    for (int64_t i = 0; i < n; ++i) mono[size_t(i)] = (left[i] + right[i]) * 0.5f;
  } else {
    std::copy(left, left + n, mono.begin());
  }
  int64_t bestStart = 0;
  double bestEnergy = -1.0;
  for (int64_t start = 0; start == 0 || start + kPitchWindow <= n; start += kPitchHop) {
    const int64_t end = std::min(start + kPitchWindow, n);
    double energy = 0.0;
    for (int64_t i = start; i < end; ++i) energy += static_cast<double>(mono[size_t(i)]) * mono[size_t(i)];
    if (energy > bestEnergy) {
      bestEnergy = energy;
      bestStart = start;
    }
  }
  const float pitch = DetectPitch(mono.data() + bestStart, std::min(n - bestStart, kPitchSegment), s.sampleRate);
  return pitch > 0.0f ? pitch : kDefaultRootFrequency;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Semitone of a note letter above C, or -1 for any other character.
int SemitoneOf(char c) {
  switch (c) {
    case 'C': case 'c': return 0;
    case 'D': case 'd': return 2;
    case 'E': case 'e': return 4;
    case 'F': case 'f': return 5;
    case 'G': case 'g': return 7;
    case 'A': case 'a': return 9;
    case 'B': case 'b': return 11;
    default: return -1;
  }
}

// Characters (not bytes) of UTF-8 text.
size_t CharacterCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) != 0x80u;
  }));
}

}  // namespace

const double* HalveRateCoefficients() {
  static const std::array<double, kHalveRateTaps> coefficients = MakeHalveRateCoefficients();
  return coefficients.data();
}

std::vector<float> HalveRate(const float* input, int64_t n) {
  if (input == nullptr || n <= 0) return {};
  const double* h = HalveRateCoefficients();
  std::vector<float> out(static_cast<size_t>((n + 1) / 2));
  const int64_t count = static_cast<int64_t>(out.size());
  for (int64_t i = 0; i < count; ++i) {
    const int64_t centre = 2 * i;
    double acc = 0.0;
    if (centre - kHalfTaps >= 0 && centre + kHalfTaps < n) {
      // Inside: the symmetric taps share one multiplication.
      acc = h[kHalfTaps] * input[centre];
      for (int j = 1; j <= kHalfTaps; ++j) {
        acc += h[kHalfTaps - j] * (static_cast<double>(input[centre - j]) + static_cast<double>(input[centre + j]));
      }
    } else {
      for (int t = 0; t < kHalveRateTaps; ++t) {
        const int64_t at = centre + t - kHalfTaps;
        if (at >= 0 && at < n) acc += h[t] * input[at];
      }
    }
    out[size_t(i)] = static_cast<float>(acc);
  }
  return out;
}

float DetectPitch(const float* x, int64_t count, float sampleRate) {
  if (x == nullptr || !(sampleRate > 0.0f) || !std::isfinite(sampleRate)) return 0.0f;
  const int64_t minLag = static_cast<int64_t>(sampleRate / 2000.0f);
  const int64_t maxLag = static_cast<int64_t>(sampleRate / 40.0f);
  const int64_t window = std::min<int64_t>(count - maxLag, 2048);
  if (window < 256 || minLag >= maxLag) return 0.0f;

  std::vector<double> d(static_cast<size_t>(maxLag + 1), 0.0);
  for (int64_t tau = 1; tau <= maxLag; ++tau) {
    double sum = 0.0;
    for (int64_t j = 0; j < window; ++j) {
      const double diff = static_cast<double>(x[j]) - static_cast<double>(x[j + tau]);
      sum += diff * diff;
    }
    d[size_t(tau)] = sum;
  }
  // Cumulative-mean normalisation: d'[tau] = tau d[tau] / (d[1] + ... + d[tau]).
  std::vector<double> norm(d.size(), 1.0);
  double running = 0.0;
  for (int64_t tau = 1; tau <= maxLag; ++tau) {
    running += d[size_t(tau)];
    norm[size_t(tau)] = running > 0.0 ? static_cast<double>(tau) * d[size_t(tau)] / running : 1.0;
  }
  int64_t tau = std::max<int64_t>(minLag, 2);
  while (tau < maxLag && !(norm[size_t(tau)] < 0.15)) ++tau;
  if (tau >= maxLag) return 0.0f;
  while (tau + 1 < maxLag && norm[size_t(tau + 1)] < norm[size_t(tau)]) ++tau;

  const double a = norm[size_t(tau - 1)], b = norm[size_t(tau)], c = norm[size_t(tau + 1)];
  const double den = a - 2.0 * b + c;
  const double shift = std::fabs(den) > 1e-12 ? 0.5 * (a - c) / den : 0.0;
  return static_cast<float>(static_cast<double>(sampleRate) / (static_cast<double>(tau) + shift));
}

int32_t NoteFromFileName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && CharacterCount(name.substr(dot + 1)) <= 4) {
    name = name.substr(0, dot);
  }
  int32_t found = -1;
  const size_t size = name.size();
  for (size_t i = 0; i < size; ++i) {
    int semitone = SemitoneOf(name[i]);
    if (semitone < 0 || (i > 0 && IsAsciiLetter(name[i - 1]))) continue;
    size_t at = i + 1;
    if (at < size && name[at] == '#') {
      ++semitone;
      ++at;
    } else if (at < size && name[at] == 'b') {
      --semitone;
      ++at;
    }
    const bool below = at < size && name[at] == '-';
    if (below) ++at;
    if (at >= size || !IsAsciiDigit(name[at])) continue;
    if (at + 1 < size && (IsAsciiLetter(name[at + 1]) || IsAsciiDigit(name[at + 1]))) continue;
    const int digit = name[at] - '0';
    const int note = semitone + 12 * (below ? 1 - digit : digit + 1);
    if (note >= 0 && note <= 127) found = note;
  }
  return found;
}

std::shared_ptr<Sample> BuildSample(const float* channel0, const float* channel1, int32_t channels,
                                    int64_t frames, float sampleRate, std::string_view fileName) {
  if (channel0 == nullptr || channels < 1 || (channels > 1 && channel1 == nullptr)) return nullptr;
  // A rate that is not a finite number could not size the envelope steps.
  if (frames < 4 || !(sampleRate >= 1000.0f) || !std::isfinite(sampleRate)) return nullptr;

  const int64_t limit = static_cast<int64_t>(static_cast<double>(sampleRate) * kMaxSeconds);
  // The frame count is a 32-bit field; the guards must fit beside it.
  const int64_t n = std::min({frames, limit, int64_t{std::numeric_limits<int32_t>::max() - 16}});
  const int32_t kept = std::min(channels, 2);
  const float* inputs[2] = {channel0, kept > 1 ? channel1 : channel0};
  const float peak = PeakOf(inputs, kept, n);
  if (peak < kSilentPeak) return nullptr;
  const float gain = 1.0f / peak;

  static std::atomic<uint64_t> builtSamples{0};
  auto sample = std::make_shared<Sample>();
  sample->serial = builtSamples.fetch_add(1, std::memory_order_relaxed) + 1;
  sample->frames = static_cast<int32_t>(n);
  sample->channels = kept;
  sample->sampleRate = sampleRate;
  for (int32_t c = 0; c < kept; ++c) {
    std::vector<float> level(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      const float v = inputs[c][i] * gain;
      level[size_t(i)] = std::isfinite(v) ? v : 0.0f;
    }
    sample->levels[0][c] = WithGuards(level);
    for (int k = 1; k < kSampleLevelCount; ++k) {
      std::vector<float> halved = HalveRate(level.data(), static_cast<int64_t>(level.size()));
      level.swap(halved);
      sample->levels[k][c] = WithGuards(level);
    }
  }

  sample->envelopeHop = static_cast<int32_t>(
      std::clamp(static_cast<double>(sampleRate) * kEnvelopeStepSeconds, 1.0, double(std::numeric_limits<int32_t>::max())));
  sample->levelSums = LevelSums(*sample, n);

  const int32_t note = NoteFromFileName(fileName);
  if (note >= 0) {
    sample->rootFrequency = 440.0f * std::exp2((static_cast<float>(note) - 69.0f) / 12.0f);
    sample->rootFromName = true;
  } else {
    sample->rootFrequency = DetectRoot(*sample, n);
  }
  return sample;
}

}  // namespace corvanthe
