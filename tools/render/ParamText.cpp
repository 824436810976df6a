/*
 * Turns command-line text into a parameter value, and formats parameter rows for messages and
 * --list-params. ParseParamValue tries a number first. For toggles and choices it falls back to
 * matching a choice name through MatchName. A number is checked for range, then wholeness, then
 * step, in that order. ChoiceNames, FormatParamNumber and DescribeRange supply the names and range
 * texts used both in errors and in listing lines.
 */
#include "tools/render/ParamText.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "tools/render/NameMatch.h"

namespace corvanthe {

namespace {

// The whole text must be one finite number.
bool ParseNumber(std::string_view text, double& value) {
  // Copied because strtod needs a terminated string, which a string_view may not provide. A
  // leading space is refused because strtod would skip it.
  const std::string copy(text);
  if (copy.empty() || std::isspace(static_cast<unsigned char>(copy[0]))) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  // The end pointer must reach the last character, and errno catches a result that strtod reports
  // as out of range.
  return end == copy.c_str() + copy.size() && errno == 0 && std::isfinite(value);
}

}  // namespace

std::vector<std::string> ChoiceNames(const ParamSpec& row) {
  std::vector<std::string> names;
  if (row.kind == ParamKind::Continuous || row.choices == nullptr) return names;
  const std::string_view all = row.choices;
  size_t begin = 0;
  for (;;) {
    const size_t bar = all.find('|', begin);
    // The choices are one string split at '|': "Saw|Square" gives "Saw" and then "Square", and
    // each name's position is its value.
    names.emplace_back(all.substr(begin, bar == std::string_view::npos ? std::string_view::npos : bar - begin));
    if (bar == std::string_view::npos) return names;
    begin = bar + 1;
  }
}

std::string FormatParamNumber(float value) {
  char text[32];
  // to_chars without a format writes the shortest text that reads back as the same float.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string DescribeRange(const ParamSpec& row) {
  std::string range = FormatParamNumber(row.min) + ".." + FormatParamNumber(row.max);
  if (row.unit != nullptr && row.unit[0] != '\0') range += std::string(" ") + row.unit;
  return range;
}

bool ParseParamValue(const ParamSpec& row, std::string_view text, float& value, std::string& error) {
  std::string quoted = "\"";
  quoted.append(text).append("\"");
  std::string of = " for \"";
  of.append(row.id).append("\"");
  double number = 0.0;
  if (!ParseNumber(text, number)) {
    if (row.kind == ParamKind::Continuous) {
      error = "The value " + quoted + of + " is not a number (its range is " + DescribeRange(row) + ").";
      return false;
    }
    const std::vector<std::string> names = ChoiceNames(row);
    const std::vector<std::string_view> views(names.begin(), names.end());
    const NameMatch match = MatchName(text, views);
    if (match.Index >= 0) {
      // The position of the matched choice in the list is its value.
      value = static_cast<float>(match.Index);
      return true;
    }
    error = "The value " + quoted + of + " is neither a number 0.." + FormatParamNumber(row.max) +
            " nor the name of one of its choices (see --list-params)." + DidYouMean(match, views);
    return false;
  }
  const bool whole = row.kind != ParamKind::Continuous;
  // Compared as the engine holds it: "0.001" typed is the row's minimum 0.001f, not below it.
  const float typed = std::fabs(number) > 3e38 ? static_cast<float>(std::copysign(INFINITY, number)) : static_cast<float>(number);
  if (typed < row.min || typed > row.max) {
    error = "The value " + std::string(text) + of + " is outside its range " + DescribeRange(row) +
            (whole ? " (or a choice's name, see --list-params)." : ".");
    return false;
  }
  // Checked on the typed double rather than the float, so 1.5 is refused.
  if (whole && number != std::floor(number)) {
    error = "The value " + std::string(text) + of + " is not a whole number " + DescribeRange(row) + ".";
    return false;
  }
  if (!whole && row.step > 0.0f) {
    // The test allows 1e-6 of a step: with step 0.5, the value 1.25 is 2.5 steps and is refused.
    const double steps = number / row.step;
    if (std::fabs(steps - std::round(steps)) > 1e-6) {
      error = "The value " + std::string(text) + of + " is not a multiple of its step " + FormatParamNumber(row.step) +
              ".";
      return false;
    }
  }
  value = typed;
  return true;
}

std::string ParamListLine(const ParamSpec& row) {
  std::string line = std::string(row.id) + "\t" + row.name + "\t" + FormatParamNumber(row.min) + ".." +
                     FormatParamNumber(row.max) + "\t" + FormatParamNumber(row.def) + "\t" + (row.unit ? row.unit : "") +
                     "\t";
  const std::vector<std::string> names = ChoiceNames(row);
  // Continuous rows have no names, so their line ends with an empty last field.
  for (size_t i = 0; i < names.size(); ++i) line += (i > 0 ? ", " : "") + std::to_string(i) + "=" + names[i];
  return line;
}

}  // namespace corvanthe
