#include "bridge/NumberText.h"

#include <charconv>

namespace corvanthe {

void AppendG(std::string& out, double value) {
  // to_chars with a precision is specified as printf in the C locale, never the process locale.
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  out.append(buffer, error == std::errc() ? end : buffer);
}

void AppendInt(std::string& out, int64_t value) {
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, error == std::errc() ? end : buffer);
}

}  // namespace corvanthe
