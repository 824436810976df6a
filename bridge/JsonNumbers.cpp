/*
 * Writes numbers and orders parameters so that hand-built JSON text matches the library's dumps.
 * AppendJsonNumber writes a double the library's way, and ParamIndicesByIdOrder gives the key
 * order of a dumped parameter object.
 */
#include "bridge/JsonNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "engine/params/ParamTable.h"

namespace corvanthe {

void AppendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The library's own number writer, so these texts equal its dumps byte for byte.
  char buffer[64];
  const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, size_t(end - buffer));
}

const std::vector<int>& ParamIndicesByIdOrder() {
  // Built once, on the first call, and kept for the program's life; comparing string_views orders
  // the ids byte by byte.
  static const std::vector<int> order = [] {
    std::vector<int> indices(kParamCount);
    for (int i = 0; i < kParamCount; ++i) indices[size_t(i)] = i;
    std::sort(indices.begin(), indices.end(), [](int a, int b) {
      return std::string_view(kParamSpecs[size_t(a)].id) < std::string_view(kParamSpecs[size_t(b)].id);
    });
    return indices;
  }();
  return order;
}

}  // namespace corvanthe
