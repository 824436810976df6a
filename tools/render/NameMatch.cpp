/*
 * Resolves a typed name against a list of known names. An exact match wins. Next comes a match
 * that ignores letter case, but only when a single name matches that way. When several names match
 * that way, all of them are returned for the caller to report, and none is taken. Otherwise the
 * names are compared in folded form, and the closest become suggestions, which DidYouMean turns
 * into the end of an error sentence.
 */
#include "tools/render/NameMatch.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace corvanthe {

namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Lower case without spaces, hyphens and underscores: "Grand-piano" and "grandPiano" meet.
std::string Folded(std::string_view text) {
  std::string folded;
  for (char c : text)
    if (c != ' ' && c != '-' && c != '_') folded.push_back(Lower(c));
  return folded;
}

// Edits (insert, delete, replace, swap of neighbours) from a to b.
size_t EditDistance(const std::string& a, const std::string& b) {
  // Optimal string alignment distance: the usual edit table plus a swap of two neighbours as one
  // edit, so "pinao" to "piano" costs 1, not 2.
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

// How many edits still count as a slip of the keyboard for a name of this length.
size_t AllowedEdits(size_t length) { return length <= 4 ? 1 : length <= 8 ? 2 : 3; }

}  // namespace

NameMatch MatchName(std::string_view typed, std::span<const std::string_view> names) {
  NameMatch match;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == typed) {
      match.Index = static_cast<int>(i);
      return match;
    }
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (EqualIgnoringCase(names[i], typed)) match.SameIgnoringCase.push_back(static_cast<int>(i));
  if (match.SameIgnoringCase.size() == 1) {
    match.Index = match.SameIgnoringCase[0];
    match.SameIgnoringCase.clear();
    return match;
  }
  // Two or more case-only matches are reported as they are, and no suggestions are computed.
  if (!match.SameIgnoringCase.empty()) return match;

  const std::string folded = Folded(typed);
  // Text made only of spaces, hyphens or underscores folds to nothing and gets no suggestions.
  if (folded.empty()) return match;
  // Slips of the keyboard first, closest first; then names that hold the typed text or are held in it, closest in length first.
  std::vector<std::tuple<size_t, int>> near;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string candidate = Folded(names[i]);
    const size_t distance = EditDistance(folded, candidate);
    // The allowance follows the candidate's length. Edit distances kept here are at most 3, while
    // containment ranks start at 100, so every slip sorts before every containment. Example: "cut"
    // against "cutoff" is 3 edits, over the 2 allowed for six letters, so it ranks 100 + 3 = 103
    // by containment.
    if (distance <= AllowedEdits(candidate.size()))
      near.emplace_back(distance, static_cast<int>(i));
    else if (folded.size() >= 3 && candidate.find(folded) != std::string::npos)
      near.emplace_back(100 + candidate.size() - folded.size(), static_cast<int>(i));
    else if (candidate.size() >= 3 && folded.find(candidate) != std::string::npos)
      near.emplace_back(100 + folded.size() - candidate.size(), static_cast<int>(i));
  }
  // Tuples sort by rank and then by index, so equal ranks keep the order of the list.
  std::sort(near.begin(), near.end());
  for (size_t k = 0; k < near.size() && k < 3; ++k) match.Suggestions.push_back(std::get<1>(near[k]));
  return match;
}

std::string DidYouMean(const NameMatch& match, std::span<const std::string_view> names) {
  const std::vector<int>& shown = match.SameIgnoringCase.empty() ? match.Suggestions : match.SameIgnoringCase;
  if (shown.empty()) return {};
  // Case-only matches are listed in preference to suggestions. The leading space lets the text
  // follow an error sentence directly.
  std::string text = match.SameIgnoringCase.empty() ? " Did you mean " : " Letter case decides between ";
  for (size_t k = 0; k < shown.size(); ++k) {
    // Three names read "A", "B" or "C"; two read "A" or "B".
    if (k > 0) text += k + 1 == shown.size() ? " or " : ", ";
    text += '"';
    text += names[static_cast<size_t>(shown[k])];
    text += '"';
  }
  text += match.SameIgnoringCase.empty() ? "?" : ".";
  return text;
}

}  // namespace corvanthe
