#pragma once
// Parameters as the renderer's command line names them: a value typed for a parameter (a number in
// its range, or a choice by its name), and the line --list-params prints for it.

#include <string>
#include <string_view>
#include <vector>

#include "engine/params/ParamTable.h"

namespace corvanthe {

// The names of a toggle's or choice's values, in value order; empty for a continuous row.
std::vector<std::string> ChoiceNames(const ParamSpec& row);

// A number as short as it can be written and still read back the same ("0.5", "20000", "-24").
std::string FormatParamNumber(float value);

// "min..max", with the unit when there is one ("20..20000 Hz").
std::string DescribeRange(const ParamSpec& row);

// Reads the text as the row's value: a number in min..max (whole for toggles and choices, a
// multiple of the step when there is one), or for toggles and choices a value's name in any
// letter case. Nothing is clamped: a value outside the range is an error naming the range. On
// failure returns false and sets error to one sentence.
bool ParseParamValue(const ParamSpec& row, std::string_view text, float& value, std::string& error);

// One line of --list-params, tab-separated: id, name, range, default, unit, choices ("0=Saw, 1=Square").
std::string ParamListLine(const ParamSpec& row);

}  // namespace corvanthe
