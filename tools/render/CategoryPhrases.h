#pragma once
// The test phrase of each factory category: what a preset of that category is played with when it
// is auditioned or checked (a chord held for pads, a bass line for basses, one hit for drums).

#include <string_view>
#include <vector>

#include "tools/render/RenderOptions.h"

namespace corvanthe {

struct CategoryPhrase {
  std::vector<NoteSpec> Notes;
  double Seconds = 0.0;  // render length
  // A held sound that must still be heard this many seconds in (0: not asked).
  double SustainCheckSeconds = 0.0;
  // A drum that must have fallen below -60 dBFS this many seconds after its hit (0: not asked).
  double DecayLimitSeconds = 0.0;
};

// The phrase for a category name; the lead line (notes 60 62 63 67 65) for a category not known.
const CategoryPhrase& PhraseForCategory(std::string_view category);

// True for a category that has its own phrase.
bool IsKnownCategory(std::string_view category);

}  // namespace corvanthe
