#pragma once
// How a factory preset holds up across the keyboard and velocity, beyond its category phrase:
// single notes at velocity 100 (RMS over each note's first second), the same notes at velocity 127
// (sample peak) and a six-note chord at velocity 127 (sample peak). The preset check tool prints
// these for every row; the factory preset tests judge them on a sparser set of notes.

#include <cmath>
#include <string>
#include <vector>

#include "tools/presetcheck/RowMeasure.h"

namespace corvanthe {

// The keyboard rules.
inline constexpr double kKeyboardSpreadLimitDb = 24.0;  // loudest less quietest first-second RMS
inline constexpr double kSingleNotePeakLimitDb = 0.0;   // any single note at velocity 127
inline constexpr double kChordPeakLimitDb = 6.0;        // the chord at velocity 127
inline constexpr int kKeyboardLowNote = 36;
inline constexpr int kKeyboardHighNote = 96;
// The chord: C3 G3 C4 E4 G4 C5.
inline const std::vector<int> kKeyboardChord = {48, 55, 60, 64, 67, 72};

// Drums play one sound whatever the key: their level across the keyboard is not judged.
bool IsDrumCategory(const std::string& category);
// Rows whose notes are held to the spread rule: pitched sounds, drums and basses aside (a bass is
// made for the low octaves).
bool KeepsKeyboardSpread(const std::string& category);
// Rows whose chord is judged: every row but the drums.
bool PlaysChords(const std::string& category);
// Why a row keeps its sound though its notes spread further than the rule allows (what its name
// promises would be lost otherwise), or nullptr for every other row.
const char* KeyboardSpreadExcuse(const std::string& name);

struct KeyboardMeasurement : RowIdentity {
  std::vector<int> Notes;
  std::vector<double> FirstSecondDb;  // per note, velocity 100
  std::vector<double> PeakDb;         // per note, velocity 127
  double ChordPeakDb = -INFINITY;     // -inf when the chord is not played (drums)
  // Summaries over Notes.
  double SpreadDb() const;
  int QuietestNote() const;
  int LoudestNote() const;
  double HighestPeakDb() const;
  int HighestPeakNote() const;
};

// Every third semitone from 36 to 96, for the tool; the tests use the octaves.
std::vector<int> KeyboardNotes(int step);

KeyboardMeasurement MeasureKeyboard(int row, const std::string& resourcesFolder, const std::vector<int>& notes);

std::vector<KeyboardMeasurement> MeasureKeyboards(const std::vector<int>& rows, const std::string& resourcesFolder,
                                                  const std::vector<int>& notes, int threads);

// What a row breaks of the keyboard rules, one short phrase each; empty when it keeps them. An
// excused spread is not counted.
std::vector<std::string> KeyboardProblems(const KeyboardMeasurement& m);

}  // namespace corvanthe
