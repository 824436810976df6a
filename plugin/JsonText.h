#pragma once
// JSON text helpers shared by the state chunk and the macros: compact dumps that never throw, and
// cutting UTF-8 text without splitting a character.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanthe {

// Compact, keys in byte order (the object type is an ordered map), non-ASCII kept as UTF-8. Text
// that is not valid UTF-8 comes out with replacement characters instead of throwing.
std::string DumpCompact(const nlohmann::json& value);

// Values nest at most this deep in the texts that are read (the top level is depth 0).
inline constexpr int kMaxJsonDepth = 256;

// Parses without exceptions; broken text gives a discarded value (is_discarded() is true), and so
// does text nested deeper than kMaxJsonDepth.
nlohmann::json ParseQuietly(std::string_view text);

// The longest prefix of at most maxBytes bytes that does not end inside a multi-byte character.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);

}  // namespace corvanthe
