/*
 * Converts UTF-8 text to and from the zero-terminated UTF-16 of the VST3 interfaces, and fills
 * fixed char fields. Decoding goes one character at a time through DecodeUtf8, which never fails,
 * and encoding goes through AppendUtf8. Both converters replace anything malformed with U+FFFD
 * instead of stopping.
 */
#include "framework/vst3/Vst3Strings.h"

#include <cstdint>
#include <cstring>

namespace iplug {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at text[pos], advancing pos; malformed input yields U+FFFD and
// consumes one byte.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  int extra = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    code = lead & 0x07;
  } else {
    ++pos;
    return kReplacement;
  }
  // The last continuation byte would sit at pos + extra, so that index must lie inside the text.
  if (pos + extra >= text.size()) {  // the character runs past the end
    ++pos;
    return kReplacement;
  }
  // For example, C3 A9: lead C3 gives extra 1 and code 3; A9 adds 0x29, giving (3 << 6) | 0x29 =
  // 0xE9.
  for (int k = 1; k <= extra; ++k) {
    if ((byte(pos + k) & 0xC0) != 0x80) {
      // Only the lead byte is consumed on failure, so the next call starts again at the following
      // byte.
      ++pos;
      return kReplacement;
    }
    code = (code << 6) | (byte(pos + k) & 0x3F);
  }
  // The smallest code for each length rejects overlong forms: C0 80 decodes to 0, below 0x80, and
  // becomes U+FFFD.
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += static_cast<size_t>(extra) + 1;
  return code;
}

void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

void Utf8ToUtf16Field(std::string_view text, Steinberg::char16* field, int capacity) {
  if (!field || capacity <= 0) return;
  int used = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t code = DecodeUtf8(text, pos);
    const int units = code >= 0x10000 ? 2 : 1;
    // The first character that does not fit ends the copy: with capacity 4 and two units written,
    // a two-unit character stops it and field[2] gets the terminator.
    if (used + units > capacity - 1) break;  // keep room for the terminator
    if (units == 2) {
      // U+1F600 gives v = 0xF600, a high unit of 0xD800 + 0x3D = 0xD83D and a low unit of 0xDC00 +
      // 0x200 = 0xDE00.
      const char32_t v = code - 0x10000;
      field[used++] = static_cast<Steinberg::char16>(0xD800 + (v >> 10));
      field[used++] = static_cast<Steinberg::char16>(0xDC00 + (v & 0x3FF));
    } else {
      field[used++] = static_cast<Steinberg::char16>(code);
    }
  }
  field[used] = 0;
}

std::string Utf16ToUtf8(const Steinberg::char16* text) {
  std::string out;
  if (!text) return out;
  for (size_t i = 0; text[i] != 0; ++i) {
    const char32_t unit = static_cast<uint16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // At worst this reads the terminator, which fails the low-surrogate test and yields U+FFFD.
      const char32_t next = static_cast<uint16_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), out);
        ++i;
        continue;
      }
      AppendUtf8(kReplacement, out);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      AppendUtf8(kReplacement, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
  return out;
}

void CopyToCharField(std::string_view text, char* field, int width) {
  if (!field || width <= 0) return;
  std::memset(field, 0, static_cast<size_t>(width));
  // At most width bytes are copied: "abcdef" into width 4 gives "abcd" with no terminator.
  std::memcpy(field, text.data(), text.size() < static_cast<size_t>(width) ? text.size() : static_cast<size_t>(width));
}

}  // namespace iplug
