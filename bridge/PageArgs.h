#pragma once
// A request's positional arguments. The arguments text is parsed once; anything but a JSON array
// (an object, null, text that is not JSON) reads like an empty array, so every argument is then
// absent and takes its default.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanthe {

class PageArgs {
 public:
  explicit PageArgs(std::string_view argsText);

  // A copy of element i, or null when there is none.
  nlohmann::json ArgAt(size_t i) const;
  // Element i when it is a number, else the default.
  double ArgNumber(size_t i, double fallback) const;
  // Element i when it is a string, else the empty text.
  std::string ArgString(size_t i) const;
  // Element i when it is a boolean; true when it is missing or anything else.
  bool ArgFlag(size_t i) const;
  // ArgNumber cut to a whole number towards zero, stopping at the 32-bit ends.
  int32_t ArgWhole(size_t i, double fallback) const;

 private:
  const nlohmann::json* Element(size_t i) const;
  nlohmann::json mArgs;
};

}  // namespace corvanthe
