#pragma once
// JSON files the system writes for the user (presets, the page's settings): indented by two spaces,
// keys in byte order, non-ASCII kept as UTF-8, lines ending in CR LF, and written whole or not at all.

#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

namespace corvanthe {

// The file's bytes for a value. Text that is not valid UTF-8 comes out with replacement characters.
std::string FormatJsonFile(const nlohmann::json& value);

// Writes the value to path through a temporary file; the old file stays when anything fails.
std::error_code WriteJsonFile(const std::string& path, const nlohmann::json& value);

}  // namespace corvanthe
