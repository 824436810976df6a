// corvanthe-preset-check: renders factory presets with their category's phrase and prints their
// loudness, peak, late level, decay and audio hash, then a summary per category. Exit status 0
// when every measured preset keeps the level rules, 1 when one does not, 2 for bad arguments.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/FactoryPresets.h"
#include "platform/Folders.h"
#include "tools/presetcheck/KeyboardMeasure.h"
#include "tools/presetcheck/PresetMeasure.h"

namespace {

constexpr const char* kUsage =
    "usage: corvanthe-preset-check [--resources DIR] [--jobs N] [--keyboard [--step N]] [--category C]... [NAME...]\n"
    "  Renders each factory preset (all, or those of the categories and names given) with its\n"
    "  category's test phrase and prints: loudness (EBU R128 integrated, LUFS), sample peak (dBFS),\n"
    "  level 3 s into a held chord (dBFS, held categories), time until the last sample at -60 dBFS\n"
    "  (drums), a hash of the audio and what breaks the rules; then per category the count,\n"
    "  loudness median, minimum, maximum and spread and the highest peak.\n"
    "  --keyboard measures instead single notes from 36 to 96 (every --step semitones, default 3):\n"
    "  RMS over the first second at velocity 100 (its spread, held to 24 dB for pitched rows other\n"
    "  than basses), peak at velocity 127 (held to 0 dBFS), and the chord 48 55 60 64 67 72 at\n"
    "  velocity 127 (peak, held to +6 dBFS; not for drums).";

std::string Number(const char* format, double value) {
  if (std::isnan(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The keyboard measurements of the rows, one line each; 0 when every row keeps the rules.
int PrintKeyboard(const std::vector<int>& rows, const std::string& resources, int step, int jobs) {
  using namespace corvanthe;
  const std::vector<KeyboardMeasurement> measured = MeasureKeyboards(rows, resources, KeyboardNotes(step), jobs);
  bool allGood = true;
  std::printf("%-4s %-10s %-28s %7s %5s %5s %8s %5s %8s %s\n", "row", "category", "name", "spread", "low", "high",
              "peak127", "note", "chord127", "problems");
  for (const KeyboardMeasurement& m : measured) {
    const std::vector<std::string> problems = KeyboardProblems(m);
    std::string notes;
    for (const std::string& p : problems) notes += (notes.empty() ? "" : "; ") + p;
    if (!problems.empty()) allGood = false;
    std::printf("%-4d %-10s %-28s %7s %5d %5d %8s %5d %8s %s\n", m.Row, m.Category.c_str(), m.Name.c_str(),
                Number("%.1f", m.SpreadDb()).c_str(), m.QuietestNote(), m.LoudestNote(),
                Number("%.1f", m.HighestPeakDb()).c_str(), m.HighestPeakNote(),
                std::isfinite(m.ChordPeakDb) ? Number("%.1f", m.ChordPeakDb).c_str() : "-", notes.c_str());
  }
  return allGood ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvanthe;
  std::string resources;
  int jobs = 0;
  bool keyboard = false;
  int step = 3;
  std::vector<std::string> categories, names;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "-h" || arg == "--help") {
      std::puts(kUsage);
      return 0;
    } else if (arg == "--resources" && hasValue) {
      resources = argv[++i];
    } else if (arg == "--jobs" && hasValue) {
      jobs = std::atoi(argv[++i]);
    } else if (arg == "--keyboard") {
      keyboard = true;
    } else if (arg == "--step" && hasValue) {
      step = std::atoi(argv[++i]);
      if (step < 1 || step > 60) {
        std::fprintf(stderr, "corvanthe-preset-check: --step takes 1 to 60 semitones.\n");
        return 2;
      }
    } else if (arg == "--category" && hasValue) {
      categories.emplace_back(argv[++i]);
    } else if (arg.starts_with("-")) {
      std::fprintf(stderr, "corvanthe-preset-check: unknown option or missing value: %s\n%s\n", argv[i], kUsage);
      return 2;
    } else {
      names.emplace_back(arg);
    }
  }
  for (const std::string& c : categories) {
    if (!IsKnownCategory(c)) {
      std::fprintf(stderr, "corvanthe-preset-check: unknown category \"%s\".\n", c.c_str());
      return 2;
    }
  }
  std::vector<int> rows;
  std::vector<bool> named(names.size(), false);
  for (int r = 0; r < kFactoryPresetCount; ++r) {
    const FactoryPreset& p = kFactoryPresets[r];
    bool take = categories.empty() && names.empty();
    for (const std::string& c : categories) take = take || c == p.Category;
    for (size_t k = 0; k < names.size(); ++k) {
      if (names[k] == p.Name) {
        take = true;
        named[k] = true;
      }
    }
    if (take) rows.push_back(r);
  }
  for (size_t k = 0; k < names.size(); ++k) {
    if (!named[k]) {
      std::fprintf(stderr, "corvanthe-preset-check: unknown factory preset \"%s\".\n", names[k].c_str());
      return 2;
    }
  }

  // Presets whose sample cannot be read would measure as silence: without a resources folder, say
  // where it was looked for instead.
  bool needSamples = false;
  for (int r : rows) needSamples = needSamples || kFactoryPresets[r].SampleRef != nullptr;
  if (resources.empty() && needSamples) {
    const platform::ResourcesSearch search = platform::SearchResources();
    if (!search.Found()) {
      std::fprintf(stderr, "corvanthe-preset-check: %s Give the folder with --resources DIR.\n",
                   platform::DescribeMissingResources(search).c_str());
      return 2;
    }
    resources = search.Folder;
  }
  if (keyboard) return PrintKeyboard(rows, resources, step, jobs);

  const std::vector<PresetMeasurement> measured = MeasureFactoryPresets(rows, resources, jobs);
  const std::vector<CategorySummary> summaries = SummariseCategories(measured);
  std::map<std::string, double> medians;
  for (const CategorySummary& s : summaries) medians[s.Category] = s.MedianLufs;

  bool allGood = true;
  std::printf("%-4s %-10s %-28s %7s %7s %7s %6s %-16s %s\n", "row", "category", "name", "LUFS", "peak", "at 3s",
              "-60dB", "hash", "problems");
  for (const PresetMeasurement& m : measured) {
    std::vector<std::string> problems = PresetProblems(m, medians[m.Category]);
    if (!m.Designed && m.Row != 0) problems.push_back("undesigned");
    std::string notes;
    for (const std::string& p : problems) notes += (notes.empty() ? "" : "; ") + p;
    if (!problems.empty()) allGood = false;
    const AudioMeasurement& a = m.Audio;
    std::printf("%-4d %-10s %-28s %7s %7s %7s %6s %016llx %s\n", m.Row, m.Category.c_str(), m.Name.c_str(),
                Number("%.1f", a.LoudnessLufs).c_str(), Number("%.1f", a.PeakDb).c_str(),
                Number("%.1f", a.LevelAtCheckDb).c_str(), Number("%.2f", a.DecaySeconds).c_str(),
                static_cast<unsigned long long>(a.Hash), notes.c_str());
  }
  const std::vector<std::vector<int>> identical = IdenticalRenders(measured);
  for (const std::vector<int>& group : identical) {
    allGood = false;
    std::printf("identical audio:");
    for (int r : group) std::printf(" %d", r);
    std::printf("\n");
  }
  std::printf("\n%-10s %5s %8s %8s %8s %7s %8s\n", "category", "count", "median", "min", "max", "spread", "peak max");
  for (const CategorySummary& s : summaries) {
    std::printf("%-10s %5d %8s %8s %8s %7s %8s\n", s.Category.c_str(), s.Count, Number("%.1f", s.MedianLufs).c_str(),
                Number("%.1f", s.MinLufs).c_str(), Number("%.1f", s.MaxLufs).c_str(),
                Number("%.1f", s.MaxLufs - s.MinLufs).c_str(), Number("%.1f", s.MaxPeakDb).c_str());
  }
  if (!names.empty())
    std::printf("(medians over the presets measured here; measure a whole --category for the real median)\n");
  return allGood ? 0 : 1;
}
