/*
 * Builds a key press holding at most four bytes of UTF-8 text, and filters key codes: listed codes
 * pass, one run is shifted and the rest become 0.
 */
#include "framework/IPlugStructs.h"

#include <cstring>

namespace iplug {

IKeyPress::IKeyPress(std::string_view text, int virtualKey, bool shift, bool control, bool alt)
    : VK(virtualKey), S(shift), C(control), A(alt) {
  size_t length = text.size() < 4 ? text.size() : 4;
  // Never end inside a UTF-8 sequence: drop continuation bytes whose lead byte was cut off.
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(utf8, text.data(), length);
  utf8[length] = '\0';
}

int MapPageKeyCode(int code) {
  const bool keepsCode = code == 8 || code == 9 || code == 13 || (code >= 16 && code <= 20) || code == 27 ||
                         (code >= 32 && code <= 40) || code == 45 || code == 46 || (code >= 48 && code <= 57) ||
                         (code >= 65 && code <= 90) || (code >= 112 && code <= 123);
  if (keepsCode) return code;
  // Example: 100 becomes 52.
  if (code >= 96 && code <= 105) return code - 96 + 48;
  return 0;
}

}  // namespace iplug
