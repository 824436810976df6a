#pragma once
// UTF-8 texts of the framework to and from the UTF-16 texts of the VST3 interfaces.

#include <string>
#include <string_view>

#include "pluginterfaces/base/ftypes.h"

namespace iplug {

// Writes text into a zero-terminated UTF-16 field of `capacity` units, cut at a whole character.
// Malformed UTF-8 bytes become U+FFFD.
void Utf8ToUtf16Field(std::string_view text, Steinberg::char16* field, int capacity);
// A zero-terminated UTF-16 text as UTF-8; unpaired surrogates become U+FFFD. nullptr gives "".
std::string Utf16ToUtf8(const Steinberg::char16* text);

// Copies text into a fixed char field, zero-filling the rest (no terminator when it fills the field).
void CopyToCharField(std::string_view text, char* field, int width);

}  // namespace iplug
