/*
 * Builds a fixed test phrase for each factory category from chord and line helpers, all at
 * velocity 100. It keeps them in a table built once, which name lookups scan in order. Each phrase
 * gives its notes, render length and optional sustain and decay checks. A name not in the table
 * gets the "Lead" phrase.
 */
#include "tools/render/CategoryPhrases.h"

#include <initializer_list>

namespace corvanthe {

namespace {

// A chord: every note from start for length seconds.
std::vector<NoteSpec> Chord(std::initializer_list<int> notes, double start, double length) {
  std::vector<NoteSpec> out;
  for (int note : notes) out.push_back({note, start, length, 100});
  return out;
}

// A line: note k starts at k * step and is held for length seconds.
std::vector<NoteSpec> Line(std::initializer_list<int> notes, double step, double length) {
  std::vector<NoteSpec> out;
  double start = 0.0;
  for (int note : notes) {
    out.push_back({note, start, length, 100});
    start += step;
  }
  return out;
}

// Fields in order: notes, render seconds, sustain check, decay limit. Here a 4 s chord in a 6 s
// render must still sound at 3 s, after the notes have been held for three seconds.
CategoryPhrase HeldChord() { return {Chord({48, 60, 64, 67}, 0.0, 4.0), 6.0, 3.0, 0.0}; }
CategoryPhrase ShortChord() { return {Chord({60, 64, 67}, 0.0, 2.0), 4.0, 0.0, 0.0}; }
CategoryPhrase MovingChord() { return {Chord({60, 64, 67}, 0.0, 4.0), 5.0, 0.0, 0.0}; }
// Two 0.25 s stabs of the same chord, the second appended to start at 0.5 s.
CategoryPhrase TwoStabs() {
  CategoryPhrase phrase{Chord({60, 63, 67}, 0.0, 0.25), 3.0, 0.0, 0.0};
  for (const NoteSpec& n : Chord({60, 63, 67}, 0.5, 0.25)) phrase.Notes.push_back(n);
  return phrase;
}
CategoryPhrase BassLine() { return {Line({36, 36, 43, 39}, 0.5, 0.35), 3.0, 0.0, 0.0}; }
CategoryPhrase LeadLine() { return {Line({60, 62, 63, 67, 65}, 0.4, 0.4), 3.0, 0.0, 0.0}; }
CategoryPhrase Arpeggio() { return {Line({60, 64, 67, 72}, 0.3, 0.25), 3.0, 0.0, 0.0}; }
// A single 0.1 s hit in a 2.5 s render that must have fallen below -60 dBFS by 2 s.
CategoryPhrase OneHit() { return {Chord({60}, 0.0, 0.1), 2.5, 0.0, 2.0}; }

struct Entry {
  std::string_view Category;
  CategoryPhrase Phrase;
};

const std::vector<Entry>& Phrases() {
  // A function-local static: the table is built on first use and the references PhraseForCategory
  // returns stay valid for the whole run.
  static const std::vector<Entry> phrases = {
      {"Pad", HeldChord()},      {"Atmosphere", HeldChord()}, {"Strings", HeldChord()},
      {"Choir", HeldChord()},    {"Lo-fi", ShortChord()},     {"Keys", ShortChord()},
      {"Rhythm", MovingChord()}, {"Stabs", TwoStabs()},       {"Bass", BassLine()},
      {"Lead", LeadLine()},      {"Other", LeadLine()},       {"Pluck", Arpeggio()},
      {"Bell", Arpeggio()},      {"Kick", OneHit()},          {"Snare", OneHit()},
      {"Clap", OneHit()},        {"Hat", OneHit()},           {"Percussion", OneHit()},
  };
  return phrases;
}

}  // namespace

const CategoryPhrase& PhraseForCategory(std::string_view category) {
  for (const Entry& e : Phrases())
    if (e.Category == category) return e.Phrase;
  // The fallback calls itself with "Lead". This ends only because "Lead" is in the table; removing
  // that entry would make the recursion endless.
  return PhraseForCategory("Lead");
}

bool IsKnownCategory(std::string_view category) {
  for (const Entry& e : Phrases())
    if (e.Category == category) return true;
  return false;
}

}  // namespace corvanthe
