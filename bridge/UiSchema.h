#pragma once
// The UI description: everything static the page learns about the synthesizer in one compact
// JSON object, written directly as text from the constant tables (no JSON tree in between).

#include <string>

namespace corvanthe {

// [{"id":...,"name":...,"section":...,"kind":...,"min":...,"max":...,"def":...,"skew":...,
//   "step":...,"unit":...,"choices":[...]},...] for every parameter in table order.
std::string BuildParamsJson();

// {"version","build","params","patterns","waves","patternNames","fmAlgorithms","factory"}.
std::string BuildUiSchema();

}  // namespace corvanthe
