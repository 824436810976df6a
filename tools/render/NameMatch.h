#pragma once
// Finding a name typed on a command line among the names the program knows (presets, parameter
// ids, choices, categories): the exact name first, then the same name in any letter case when only
// one name matches that way. A near miss gets suggestions instead of a bare "unknown".

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanthe {

struct NameMatch {
  int Index = -1;                // the name taken, or -1
  std::vector<int> SameIgnoringCase;  // two or more names differing only in case: none taken
  std::vector<int> Suggestions;  // close spellings, best first, at most three
};

NameMatch MatchName(std::string_view typed, std::span<const std::string_view> names);

// " Did you mean "A"?", " Did you mean "A" or "B"?", or "" when there is nothing to suggest. For
// names differing only in case, lists those.
std::string DidYouMean(const NameMatch& match, std::span<const std::string_view> names);

}  // namespace corvanthe
