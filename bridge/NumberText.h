#pragma once
// Numbers written for the page: always with a full stop, whatever the process locale says.

#include <cstdint>
#include <string>

namespace corvanthe {

// Appends the value as printf's "%g" prints it in the C locale (6 significant digits).
void AppendG(std::string& out, double value);
// Appends a whole number in decimal.
void AppendInt(std::string& out, int64_t value);

}  // namespace corvanthe
