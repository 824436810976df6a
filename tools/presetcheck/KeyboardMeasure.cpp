/*
 * Renders a factory preset note by note and as a chord, turns each render into RMS and peak levels
 * in dBFS, and checks them against the keyboard limits. MeasureKeyboard fills one
 * KeyboardMeasurement per row, and the summary methods reduce its per-note vectors for
 * KeyboardProblems. The left and right buffers are reused, so each level is taken right after its
 * render.
 */
#include "tools/presetcheck/KeyboardMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bridge/FactoryPresets.h"
#include "tools/render/RenderTool.h"

namespace corvanthe {

namespace {

// Zero gives -inf. 1.0 gives 0 dB and 0.5 gives about -6.02 dB.
double ToDbfs(double linear) { return linear > 0.0 ? 20.0 * std::log10(linear) : -INFINITY; }

// Renders the preset playing the notes for the given seconds; false with error set when it cannot.
bool RenderNotes(const char* preset, const std::string& resources, const std::vector<NoteSpec>& notes, double seconds,
                 std::vector<float>& left, std::vector<float>& right, std::string& error) {
  RenderOptions options;
  options.PresetName = preset;
  options.ResourcesFolder = resources;
  options.SkipMissingPresetSample = true;
  options.Notes = notes;
  options.Seconds = seconds;
  return RenderChannels(options, left, right, error);
}

// Walks the length of left and takes the largest absolute sample of either channel.
double PeakOf(const std::vector<float>& left, const std::vector<float>& right) {
  double peak = 0.0;
  for (size_t i = 0; i < left.size(); ++i)
    peak = std::max({peak, double(std::fabs(left[i])), double(std::fabs(right[i]))});
  return ToDbfs(peak);
}

// Both channels are pooled, dividing the sum of squares by twice the frame count, so a full-scale
// square wave on both sides gives 0 dB. Frames past the render are not counted, and an empty
// render gives -inf.
double RmsOf(const std::vector<float>& left, const std::vector<float>& right, size_t frames) {
  frames = std::min(frames, left.size());
  if (frames == 0) return -INFINITY;
  double sum = 0.0;
  for (size_t i = 0; i < frames; ++i) sum += double(left[i]) * left[i] + double(right[i]) * right[i];
  return ToDbfs(std::sqrt(sum / (2.0 * double(frames))));
}

std::string Format(const char* format, double a, int b) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

std::string Format(const char* format, double a) {
  char text[128];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

}  // namespace

bool IsDrumCategory(const std::string& c) {
  return c == "Kick" || c == "Snare" || c == "Clap" || c == "Hat" || c == "Percussion";
}
bool KeepsKeyboardSpread(const std::string& c) { return !IsDrumCategory(c) && c != "Bass"; }
bool PlaysChords(const std::string& c) { return !IsDrumCategory(c); }

const char* KeyboardSpreadExcuse(const std::string& name) {
  struct Excuse {
    const char* name;
    const char* why;
  };
  static constexpr Excuse kExcuses[] = {
      // A transposed maraca sample: at C4 nearly all of its rattle lies between 5 and 24 kHz, so
      // an octave and more up most of it is above what is heard. Any other voicing is no maraca.
      {"Shaker Groove", "a maraca sample, whose rattle leaves the audible band an octave up"},
  };
  // Only an exact name matches. Every other row gets nullptr, which KeyboardProblems reads as no
  // excuse.
  for (const Excuse& e : kExcuses)
    if (name == e.name) return e.why;
  return nullptr;
}

// The last note is always kKeyboardHighNote: step 12 gives 36 48 60 72 84 96, and step 7 gives 36
// 43 … 92 and then appends 96. The step must be positive.
std::vector<int> KeyboardNotes(int step) {
  std::vector<int> notes;
  for (int n = kKeyboardLowNote; n <= kKeyboardHighNote; n += step) notes.push_back(n);
  if (notes.back() != kKeyboardHighNote) notes.push_back(kKeyboardHighNote);
  return notes;
}

// One silent note (-inf RMS) makes the spread +inf, and all silent notes make it NaN. Both fail
// the spread test in KeyboardProblems.
double KeyboardMeasurement::SpreadDb() const {
  if (FirstSecondDb.empty()) return 0.0;
  const auto [lo, hi] = std::minmax_element(FirstSecondDb.begin(), FirstSecondDb.end());
  return *hi - *lo;
}
// Uses the index of the extreme level to pick from Notes, so it relies on FirstSecondDb (PeakDb
// for the peak methods) holding one entry per note, as it does when no render failed.
int KeyboardMeasurement::QuietestNote() const {
  if (Notes.empty()) return -1;
  return Notes[size_t(std::min_element(FirstSecondDb.begin(), FirstSecondDb.end()) - FirstSecondDb.begin())];
}
int KeyboardMeasurement::LoudestNote() const {
  if (Notes.empty()) return -1;
  return Notes[size_t(std::max_element(FirstSecondDb.begin(), FirstSecondDb.end()) - FirstSecondDb.begin())];
}
double KeyboardMeasurement::HighestPeakDb() const {
  return PeakDb.empty() ? -INFINITY : *std::max_element(PeakDb.begin(), PeakDb.end());
}
int KeyboardMeasurement::HighestPeakNote() const {
  if (Notes.empty()) return -1;
  return Notes[size_t(std::max_element(PeakDb.begin(), PeakDb.end()) - PeakDb.begin())];
}

// A row that IdentifyRow rejects comes back unrendered. The first failing render stops the
// measuring with Error set and the vectors cut short.
KeyboardMeasurement MeasureKeyboard(int row, const std::string& resources, const std::vector<int>& notes) {
  KeyboardMeasurement m;
  if (!IdentifyRow(row, m)) return m;
  const FactoryPreset& preset = kFactoryPresets[row];
  m.Notes = notes;
  std::vector<float> left, right;
  const size_t second = 48000;
  for (int note : notes) {
    // Held for the measured second; the peak render goes on into the release.
    if (!RenderNotes(preset.Name, resources, {{note, 0.0, 1.0, 100}}, 1.0, left, right, m.Error)) return m;
    m.FirstSecondDb.push_back(RmsOf(left, right, second));
    // The same note at velocity 127, rendered for two seconds so the peak includes the release.
    if (!RenderNotes(preset.Name, resources, {{note, 0.0, 1.0, 127}}, 2.0, left, right, m.Error)) return m;
    m.PeakDb.push_back(PeakOf(left, right));
  }
  if (PlaysChords(m.Category)) {
    std::vector<NoteSpec> chord;
    for (int note : kKeyboardChord) chord.push_back({note, 0.0, 2.0, 127});
    if (!RenderNotes(preset.Name, resources, chord, 3.5, left, right, m.Error)) return m;
    m.ChordPeakDb = PeakOf(left, right);
  }
  return m;
}

std::vector<KeyboardMeasurement> MeasureKeyboards(const std::vector<int>& rows, const std::string& resources,
                                                  const std::vector<int>& notes, int threads) {
  // resources and notes are captured by reference, so they must stay alive until
  // MeasureRowsOnThreads returns.
  return MeasureRowsOnThreads<KeyboardMeasurement>(
      rows, threads, [&](int row) { return MeasureKeyboard(row, resources, notes); });
}

// A failed render yields only that phrase, because its vectors may be incomplete. The tests take
// the form !(value <= limit), so NaN also fails. For example, levels from -40 to -12 dB spread 28
// dB, which breaks the 24 dB rule unless the row is a drum, a bass or excused.
std::vector<std::string> KeyboardProblems(const KeyboardMeasurement& m) {
  if (!m.Error.empty()) return {"keyboard render failed: " + m.Error};
  std::vector<std::string> problems;
  if (KeepsKeyboardSpread(m.Category) && !(m.SpreadDb() <= kKeyboardSpreadLimitDb) &&
      KeyboardSpreadExcuse(m.Name) == nullptr)
    problems.push_back(Format("keyboard spread %.1f dB (quietest note %d)", m.SpreadDb(), m.QuietestNote()));
  if (!(m.HighestPeakDb() <= kSingleNotePeakLimitDb))
    problems.push_back(Format("velocity-127 note peaks %+.1f dBFS (note %d)", m.HighestPeakDb(), m.HighestPeakNote()));
  if (PlaysChords(m.Category) && !(m.ChordPeakDb <= kChordPeakLimitDb))
    problems.push_back(Format("velocity-127 chord peaks %+.1f dBFS", m.ChordPeakDb));
  return problems;
}

}  // namespace corvanthe
