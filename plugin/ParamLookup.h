#pragma once
// Parameter lookup for ids that arrive as text from the page, presets and the host state.

#include <string_view>

#include "engine/params/ParamTable.h"

namespace corvanthe {

// The parameter index of an id, -1 when none. An id with an embedded NUL names nothing (the
// table lookup alone would stop at the NUL and match the prefix).
inline int ParamIndexOf(std::string_view id) {
  if (id.empty() || id.find('\0') != std::string_view::npos) return -1;
  return FindParam(std::string(id).c_str());
}

}  // namespace corvanthe
