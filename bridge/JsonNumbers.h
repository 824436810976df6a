#pragma once
// Writing the page's frequent events straight into text, as the JSON library would dump them,
// without building a JSON tree of a thousand entries on every UI tick.

#include <string>
#include <vector>

namespace corvanthe {

// The value as the JSON library writes a double: shortest form that reads back, "1.0" for whole
// numbers, "null" for NaN and infinities. Never follows the process locale.
void AppendJsonNumber(std::string& out, double value);

// Parameter indices in the byte order of their ids: the order of the keys in a dumped object.
const std::vector<int>& ParamIndicesByIdOrder();

}  // namespace corvanthe
