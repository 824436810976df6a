// corvanthe-preset-check: renders factory presets with their category's phrase and prints their
// loudness, peak, late level, decay and audio hash, then a summary per category. Exit status 0
// when every measured preset keeps the level rules, 1 when one does not, 2 for bad arguments.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/FactoryPresets.h"
#include "platform/AudioDecoding.h"
#include "platform/Folders.h"
#include "tools/presetcheck/KeyboardMeasure.h"
#include "tools/presetcheck/PresetMeasure.h"
#include "tools/render/Decibels.h"
#include "tools/render/FactoryPresetSettings.h"
#include "tools/render/NameMatch.h"

namespace {

constexpr const char* kHelp =
    "usage: corvanthe-preset-check [OPTION]... [NAME]...\n"
    "Renders factory presets (all, or those named and those of the categories given) with their category's\n"
    "test phrase and prints per preset: loudness (EBU R128 integrated, LUFS), sample peak (dBFS), level 3 s into\n"
    "a held chord (dBFS, held categories), time until the last sample at -60 dBFS (drums), a hash of the audio and\n"
    "the level rules it breaks; then per category the count, loudness median, minimum, maximum and spread and the\n"
    "highest peak. Silence prints as -inf. Exit status 0 when every preset keeps the rules, 1 when one does not.\n"
    "  NAME                 a factory preset to measure; any letter case (names: --list-presets)\n"
    "  --category C         measure every preset of category C (may be given again)\n"
    "  --resources DIR      take the factory samples from DIR instead of the installed resources folder\n"
    "  --jobs N             render on N threads, 1..256 (default: one per processor)\n"
    "  --list-presets       print each factory preset's name and category (tab-separated) and quit\n"
    "  --keyboard           measure single notes from 36 to 96 instead: RMS over the first second at velocity\n"
    "                       100 (its spread, held to 24 dB for pitched rows other than basses), peak at\n"
    "                       velocity 127 (held to 0 dBFS) and the chord 48 55 60 64 67 72 at velocity 127\n"
    "                       (held to +6 dBFS; not for drums)\n"
    "  --step N             with --keyboard, every N semitones, 1..60 (default 3)\n"
    "  -h, --help           print this help and quit\n"
    "On a mistake it prints one line naming it and exits with status 2.";

// Returns "-" for NaN, the value a measurement holds when it was not asked for (LevelAtCheckDb for
// a phrase with no sustain check). Anything else is printed with the given format into a 64-byte
// buffer.
std::string Number(const char* format, double value) {
  if (std::isnan(value)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// NaN prints as "-"; FormatDecibels turns anything below kSilenceFloorDb into "-inf". For example,
// the PeakDb of a silent render (-inf) prints as "-inf", not as a number.
std::string Decibels(const char* format, double value) {
  return std::isnan(value) ? "-" : corvanthe::FormatDecibels(value, format);
}

// Every argument mistake ends here. The message goes to stderr, and the returned 2 is meant to be
// returned straight from main as the "bad arguments" exit status.
int Fail(const std::string& message) {
  std::fprintf(stderr, "corvanthe-preset-check: %s\n", message.c_str());
  return 2;
}

// The keyboard measurements of the rows, one line each; 0 when every row keeps the rules.
int PrintKeyboard(const std::vector<int>& rows, const std::string& resources, int step, int jobs) {
  using namespace corvanthe;
  // Results come back in the order of rows, which is table order, so the printed lines follow the
  // table.
  const std::vector<KeyboardMeasurement> measured = MeasureKeyboards(rows, resources, KeyboardNotes(step), jobs);
  bool allGood = true;
  std::printf("%-4s %-10s %-28s %7s %5s %5s %8s %5s %8s %s\n", "row", "category", "name", "spread", "low", "high",
              "peak127", "note", "chord127", "problems");
  for (const KeyboardMeasurement& m : measured) {
    const std::vector<std::string> problems = KeyboardProblems(m);
    std::string notes;
    for (const std::string& p : problems) notes += (notes.empty() ? "" : "; ") + p;
    if (!problems.empty()) allGood = false;
    // A spread excuse is only noted, never counted: it does not touch allGood. It is added when
    // the name has an excuse, the category is held to the spread limit, and the spread is not
    // within kKeyboardSpreadLimitDb. Written as !(<=), the test also holds for a NaN spread.
    if (const char* excuse = KeyboardSpreadExcuse(m.Name);
        excuse != nullptr && KeepsKeyboardSpread(m.Category) && !(m.SpreadDb() <= kKeyboardSpreadLimitDb))
      notes += std::string(notes.empty() ? "" : "; ") + "spread kept: " + excuse;
    std::printf("%-4d %-10s %-28s %7s %5d %5d %8s %5d %8s %s\n", m.Row, m.Category.c_str(), m.Name.c_str(),
                Number("%.1f", m.SpreadDb()).c_str(), m.QuietestNote(), m.LoudestNote(),
                Number("%.1f", m.HighestPeakDb()).c_str(), m.HighestPeakNote(),
                std::isfinite(m.ChordPeakDb) ? Number("%.1f", m.ChordPeakDb).c_str() : "-", notes.c_str());
  }
  // Status 1 as soon as any row has a problem.
  return allGood ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvanthe;
  // Only our own lines: FFmpeg prints nothing about the factory samples it decodes.
  platform::QuietFfmpegLog();
  std::string resources;
  int jobs = 0;
  bool listPresets = false;
  bool keyboard = false;
  int step = 3;
  std::vector<std::string> categories, names;
  // Arguments are read left to right, so a mistake before -h fails with status 2 before help is
  // reached.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takesValue = arg == "--resources" || arg == "--jobs" || arg == "--category" || arg == "--step";
    if (arg == "-h" || arg == "--help") {
      std::puts(kHelp);
      return 0;
    } else if (arg == "--list-presets") {
      listPresets = true;
    } else if (takesValue && i + 1 >= argc) {
      return Fail("The option " + arg + " needs a value.");
    } else if (arg == "--resources") {
      resources = argv[++i];
    } else if (arg == "--jobs") {
      const std::string value = argv[++i];
      char* end = nullptr;
      // Both guards are needed for strict whole numbers. For "" strtol stops at once and *end is
      // '\0', so the empty check rejects it. For "4x" end points at 'x' and the value is rejected.
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 1 || n > 256)
        return Fail("The number of jobs \"" + value + "\" is not a whole number between 1 and 256.");
      jobs = static_cast<int>(n);
    } else if (arg == "--keyboard") {
      keyboard = true;
    } else if (arg == "--step") {
      const std::string value = argv[++i];
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || n < 1 || n > 60)
        return Fail("The step \"" + value + "\" is not a whole number of semitones between 1 and 60.");
      step = static_cast<int>(n);
    } else if (arg == "--category") {
      categories.emplace_back(argv[++i]);
    } else if (arg.starts_with("-") && arg.size() > 1) {
      return Fail("Unknown option \"" + arg + "\" (see --help).");
    } else {
      names.emplace_back(arg);
    }
  }
  // Handled only after the whole loop, so a bad option anywhere on the line still fails first, and
  // any names or categories given are ignored.
  if (listPresets) {
    for (const FactoryPreset& p : kFactoryPresets) std::printf("%s\t%s\n", p.Name, p.Category);
    return 0;
  }
  // Categories in their first order in the table, matched in any letter case.
  std::vector<std::string_view> known;
  // Category names come from the table, each kept once at its first appearance; they point into
  // the table's own strings.
  for (const FactoryPreset& p : kFactoryPresets)
    if (std::find(known.begin(), known.end(), std::string_view(p.Category)) == known.end()) known.emplace_back(p.Category);
  for (std::string& c : categories) {
    const NameMatch match = MatchName(c, known);
    if (match.Index < 0) return Fail("Unknown category \"" + c + "\"." + DidYouMean(match, known));
    // The typed name is replaced by the table's spelling. Row selection below compares with ==, so
    // a user's "pad" must become the table's exact text to match anything.
    c = std::string(known[static_cast<size_t>(match.Index)]);
  }
  std::vector<bool> namedRows(kFactoryPresetCount, false);
  for (const std::string& name : names) {
    std::string error;
    const FactoryPreset* preset = LookUpFactoryPreset(name, error);
    if (preset == nullptr) return Fail(error);
    // The row index comes from the pointer's distance into kFactoryPresets. A name given twice
    // only sets the same flag again, so a row is measured once.
    namedRows[static_cast<size_t>(preset - kFactoryPresets.data())] = true;
  }
  std::vector<int> rows;
  // With neither names nor categories every row is taken; otherwise the union of named rows and
  // rows of the given categories. Rows stay in table order whatever the argument order.
  for (int r = 0; r < kFactoryPresetCount; ++r) {
    const FactoryPreset& p = kFactoryPresets[r];
    bool take = (categories.empty() && names.empty()) || namedRows[static_cast<size_t>(r)];
    for (const std::string& c : categories) take = take || c == p.Category;
    if (take) rows.push_back(r);
  }

  // Presets whose sample cannot be read would measure as silence: without a resources folder, say
  // where it was looked for instead.
  bool needSamples = false;
  for (int r : rows) needSamples = needSamples || kFactoryPresets[r].SampleRef != nullptr;
  // The installed folder is searched only when --resources was not given and some selected row
  // refers to a sample. A folder given explicitly is not checked here.
  if (resources.empty() && needSamples) {
    const platform::ResourcesSearch search = platform::SearchResources();
    if (!search.Found()) {
      std::fprintf(stderr, "corvanthe-preset-check: %s Give the folder with --resources DIR.\n",
                   platform::DescribeMissingResources(search).c_str());
      return 2;
    }
    resources = search.Folder;
  }
  // Keyboard mode ends the program here and skips the phrase measurements and category summary.
  if (keyboard) return PrintKeyboard(rows, resources, step, jobs);

  const std::vector<PresetMeasurement> measured = MeasureFactoryPresets(rows, resources, jobs);
  const std::vector<CategorySummary> summaries = SummariseCategories(measured);
  // Category name to median loudness, so each preset is judged against its own category's median.
  std::map<std::string, double> medians;
  for (const CategorySummary& s : summaries) medians[s.Category] = s.MedianLufs;

  bool allGood = true;
  std::printf("%-4s %-10s %-28s %7s %7s %7s %6s %-16s %s\n", "row", "category", "name", "LUFS", "peak", "at 3s",
              "-60dB", "hash", "problems");
  for (const PresetMeasurement& m : measured) {
    std::vector<std::string> problems = PresetProblems(m, medians[m.Category]);
    // Row 0 is the plain defaults, which needs no design of its own, so only other rows are
    // flagged "undesigned".
    if (!m.Designed && m.Row != 0) problems.push_back("undesigned");
    std::string notes;
    for (const std::string& p : problems) notes += (notes.empty() ? "" : "; ") + p;
    if (!problems.empty()) allGood = false;
    const AudioMeasurement& a = m.Audio;
    // The hash prints as 16 zero-padded hex digits, so equal audio shows equal text.
    std::printf("%-4d %-10s %-28s %7s %7s %7s %6s %016llx %s\n", m.Row, m.Category.c_str(), m.Name.c_str(),
                Number("%.1f", a.LoudnessLufs).c_str(), Decibels("%.1f", a.PeakDb).c_str(),
                Decibels("%.1f", a.LevelAtCheckDb).c_str(), Number("%.2f", a.DecaySeconds).c_str(),
                static_cast<unsigned long long>(a.Hash), notes.c_str());
  }
  // Any group of bit-identical renders makes the exit status 1, even if every row keeps the level
  // rules.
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
                Number("%.1f", s.MaxLufs - s.MinLufs).c_str(), Decibels("%.1f", s.MaxPeakDb).c_str());
  }
  // When names were given, only the selected presets of a category are summarised. The medians
  // printed, and those the presets were judged against, can then differ from the whole category's.
  if (!names.empty())
    std::printf("(medians over the presets measured here; measure a whole --category for the real median)\n");
  return allGood ? 0 : 1;
}
