/*
 * Renders each factory preset playing its category's phrase and reduces the audio to peak,
 * integrated loudness, windowed RMS, decay time and a hash. SummariseCategories gives each
 * category's median loudness. PresetProblems judges one row against the fixed limits and that
 * median, so the summary has to be made over the measured rows first. IdenticalRenders groups rows
 * by hash.
 */
#include "tools/presetcheck/PresetMeasure.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "bridge/FactoryPresets.h"
#include "tools/render/Decibels.h"
#include "tools/render/RenderTool.h"

namespace corvanthe {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Integrated loudness from libebur128, which takes interleaved frames. The result is NaN when the
// state cannot be made or a call fails, and a state that was made is always destroyed.
double LoudnessLufs(const std::vector<float>& left, const std::vector<float>& right, double sampleRate) {
  ebur128_state* state = ebur128_init(2, static_cast<unsigned long>(std::lround(sampleRate)), EBUR128_MODE_I);
  if (state == nullptr) return kNaN;
  std::vector<float> interleaved(2 * left.size());
  for (size_t i = 0; i < left.size(); ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  double loudness = kNaN;
  if (ebur128_add_frames_float(state, interleaved.data(), left.size()) == EBUR128_SUCCESS &&
      ebur128_loudness_global(state, &loudness) != EBUR128_SUCCESS)
    loudness = kNaN;
  ebur128_destroy(&state);
  return loudness;
}

// RMS of both channels over [from, to) frames, in dBFS.
double WindowDb(const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t to) {
  // The end is clipped to the render, and an empty range gives -inf. For example, 4800 frames all
  // at ±0.5 give 0.5, about -6 dB.
  to = std::min(to, left.size());
  if (from >= to) return -INFINITY;
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += double(left[i]) * left[i] + double(right[i]) * right[i];
  return ToDbfs(std::sqrt(sum / (2.0 * double(to - from))));
}

// FNV-1a over the bits of every sample.
uint64_t HashAudio(const std::vector<float>& left, const std::vector<float>& right) {
  // Bytes go in low to high, left channel before right, so equal hashes mean bit-identical renders
  // apart from collisions.
  uint64_t hash = 1469598103934665603ull;
  auto add = [&hash](const std::vector<float>& channel) {
    for (float x : channel) {
      uint32_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      for (int b = 0; b < 4; ++b) {
        hash ^= (bits >> (8 * b)) & 0xFFu;
        hash *= 1099511628211ull;
      }
    }
  };
  add(left);
  add(right);
  return hash;
}

// Sorts its own copy: {3, 1, 2} gives 2, {4, 1, 3, 2} gives 2.5, and an empty list gives NaN.
double Median(std::vector<double> values) {
  if (values.empty()) return kNaN;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

std::string Format(const char* format, double value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

AudioMeasurement MeasureAudio(const std::vector<float>& left, const std::vector<float>& right, double sampleRate,
                              const CategoryPhrase& phrase) {
  AudioMeasurement m;
  double peak = 0.0;
  size_t lastLoud = 0;
  bool anyLoud = false;
  const double silence = std::pow(10.0, kSilenceDb / 20.0);
  for (size_t i = 0; i < left.size(); ++i) {
    for (float x : {left[i], right[i]}) {
      // Non-finite samples are left out of the peak and the decay, and any of them makes the
      // loudness NaN.
      if (!std::isfinite(x)) {
        ++m.NonFinite;
        continue;
      }
      const double a = std::fabs(double(x));
      peak = std::max(peak, a);
      if (a >= silence) {
        lastLoud = i;
        anyLoud = true;
      }
    }
  }
  m.PeakDb = ToDbfs(peak);
  m.LoudnessLufs = m.NonFinite > 0 ? kNaN : LoudnessLufs(left, right, sampleRate);
  m.Hash = HashAudio(left, right);

  // Windows of 0.1 s step by half a window, at 48 kHz 4800 frames starting at 0, 2400, 4800 and
  // on. A render shorter than one window leaves -inf.
  const size_t window = static_cast<size_t>(std::lround(0.1 * sampleRate));
  m.LoudestWindowDb = -INFINITY;
  for (size_t from = 0; from + window <= left.size(); from += window / 2)
    m.LoudestWindowDb = std::max(m.LoudestWindowDb, WindowDb(left, right, from, from + window));
  m.LevelAtCheckDb = kNaN;
  if (phrase.SustainCheckSeconds > 0.0) {
    // For example, a check at 1.5 s at 48 kHz centres on frame 72000 and spans frames 69600 to
    // 74400.
    const size_t centre = static_cast<size_t>(std::lround(phrase.SustainCheckSeconds * sampleRate));
    m.LevelAtCheckDb = WindowDb(left, right, centre - window / 2, centre + window / 2);
  }
  m.DecaySeconds = kNaN;
  // The time to the end of the last loud frame: frame 95999 at 48 kHz gives 2.0 s. A render that
  // is never loud gives 0.
  if (phrase.DecayLimitSeconds > 0.0) m.DecaySeconds = anyLoud ? double(lastLoud + 1) / sampleRate : 0.0;
  return m;
}

bool IsDesignedRow(int row) {
  if (row < 0 || row >= kFactoryPresetCount) return false;
  const FactoryPreset& preset = kFactoryPresets[row];
  const bool described = preset.Description != nullptr && preset.Description[0] != '\0';
  // The row needs a non-empty description and either a positive ValueCount or row number 0.
  return described && (preset.ValueCount > 0 || row == 0);
}

PresetMeasurement MeasureFactoryPreset(int row, const std::string& resourcesFolder) {
  PresetMeasurement m;
  if (!IdentifyRow(row, m)) return m;
  const FactoryPreset& preset = kFactoryPresets[row];
  m.Designed = IsDesignedRow(row);

  RenderOptions options;
  options.PresetName = preset.Name;
  options.ResourcesFolder = resourcesFolder;
  options.UsePhrase = true;
  options.SkipMissingPresetSample = true;
  MeasureRender(options, PhraseForCategory(preset.Category), m.Audio, m.Error, &m.SampleMissing);
  return m;
}

// On failure, measured is left untouched and error holds the reason.
bool MeasureRender(const RenderOptions& options, const CategoryPhrase& phrase, AudioMeasurement& measured,
                   std::string& error, bool* sampleMissing) {
  std::vector<float> left, right;
  if (!RenderChannels(options, left, right, error, sampleMissing)) return false;
  measured = MeasureAudio(left, right, options.SampleRate, phrase);
  return true;
}

std::vector<PresetMeasurement> MeasureFactoryPresets(const std::vector<int>& rows, const std::string& resourcesFolder,
                                                     int threads) {
  return MeasureRowsOnThreads<PresetMeasurement>(
      rows, threads, [&](int row) { return MeasureFactoryPreset(row, resourcesFolder); });
}

// Categories are kept in the order first met. Count includes failed rows, but only finite loudness
// feeds the median, minimum and maximum, which stay NaN when a category has none.
std::vector<CategorySummary> SummariseCategories(const std::vector<PresetMeasurement>& measured) {
  std::vector<CategorySummary> summaries;
  std::map<std::string, std::vector<double>> loudness;
  for (const PresetMeasurement& m : measured) {
    auto it = std::find_if(summaries.begin(), summaries.end(),
                           [&](const CategorySummary& s) { return s.Category == m.Category; });
    if (it == summaries.end()) {
      summaries.push_back({m.Category, 0, kNaN, kNaN, kNaN, -INFINITY});
      it = summaries.end() - 1;
    }
    ++it->Count;
    if (!m.Error.empty()) continue;
    it->MaxPeakDb = std::max(it->MaxPeakDb, m.Audio.PeakDb);
    if (std::isfinite(m.Audio.LoudnessLufs)) loudness[m.Category].push_back(m.Audio.LoudnessLufs);
  }
  for (CategorySummary& s : summaries) {
    const std::vector<double>& values = loudness[s.Category];
    if (values.empty()) continue;
    s.MedianLufs = Median(values);
    s.MinLufs = *std::min_element(values.begin(), values.end());
    s.MaxLufs = *std::max_element(values.begin(), values.end());
  }
  return summaries;
}

// A failed render reports only that. A NaN peak also fails. Silence is reported only when the
// samples were finite, and the loudness tolerance is skipped when the median is not finite.
std::vector<std::string> PresetProblems(const PresetMeasurement& m, double categoryMedianLufs) {
  if (!m.Error.empty()) return {"render failed: " + m.Error};
  std::vector<std::string> problems;
  const AudioMeasurement& a = m.Audio;
  if (a.NonFinite > 0) problems.push_back(std::to_string(a.NonFinite) + " non-finite samples");
  if (!(a.PeakDb <= kPeakLimitDb)) problems.push_back(Format("peak %.2f dBFS", a.PeakDb));
  if (!std::isfinite(a.LoudnessLufs)) {
    if (a.NonFinite == 0) problems.push_back("silent");
  } else if (std::isfinite(categoryMedianLufs) &&
             std::fabs(a.LoudnessLufs - categoryMedianLufs) > kLoudnessToleranceLu) {
    problems.push_back(Format("loudness %+.1f LU from the median", a.LoudnessLufs - categoryMedianLufs));
  }
  // A check window past the end of the render measures -inf, so it fails the floor.
  if (!std::isnan(a.LevelAtCheckDb) &&
      (a.LevelAtCheckDb < kSustainFloorDb || a.LevelAtCheckDb < a.LoudestWindowDb - kSustainDropDb))
    problems.push_back(Format("faded by the check time (%.1f dBFS)", a.LevelAtCheckDb));
  const CategoryPhrase& phrase = PhraseForCategory(m.Category);
  if (!std::isnan(a.DecaySeconds) && a.DecaySeconds > phrase.DecayLimitSeconds)
    problems.push_back(Format("still above -60 dBFS at %.2f s", a.DecaySeconds));
  if (m.SampleMissing) problems.push_back("sample file missing");
  return problems;
}

// Groups are ordered by hash, and rows within a group follow the input order. Failed rows are
// skipped.
std::vector<std::vector<int>> IdenticalRenders(const std::vector<PresetMeasurement>& measured) {
  std::map<uint64_t, std::vector<int>> byHash;
  for (const PresetMeasurement& m : measured)
    if (m.Error.empty()) byHash[m.Audio.Hash].push_back(m.Row);
  std::vector<std::vector<int>> groups;
  for (auto& [hash, rows] : byHash)
    if (rows.size() > 1) groups.push_back(rows);
  return groups;
}

}  // namespace corvanthe
