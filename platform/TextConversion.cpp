/*
 * Converts text between UTF-8 and wide characters one code point at a time. Utf8ToWide decodes
 * each UTF-8 sequence into a code point and hands it to AppendWide, which emits one or two wide
 * characters depending on the width of wchar_t. WideToUtf8 first joins any surrogate pair into one
 * code point, then hands it to AppendUtf8. The two conversions share no state.
 */
#include "platform/TextConversion.h"

#include <cstdint>
#include <type_traits>

namespace corvanthe::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendWide(std::wstring& out, char32_t codePoint) {
  if constexpr (sizeof(wchar_t) >= 4) {
    out.push_back(static_cast<wchar_t>(codePoint));
  } else {
    // A 16-bit wchar_t needs a surrogate pair for anything above U+FFFF; for example, U+1F600
    // gives v = 0xF600, so the pair is 0xD83D then 0xDE00.
    if (codePoint >= 0x10000) {
      const char32_t v = codePoint - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(codePoint));
    }
  }
}

// Callers pass only valid scalar values, because surrogates and values above U+10FFFF were already
// replaced; for example, U+00E9 encodes as 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = static_cast<uint8_t>(utf8[i]);
    if (lead == 0) break;
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte: this excludes overlong forms, surrogates and
    // code points above U+10FFFF at the earliest byte that shows them.
    size_t length = 0;
    // For example, ED A0 80 would decode to U+D800, but 0xA0 is above the 0x9F limit set for lead
    // ED, so it is stopped at the second byte.
    uint8_t low = 0x80, high = 0xBF;
    char32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Bytes 80 to C1 and F5 to FF cannot start a sequence (C0 and C1 could only start overlong
      // forms), so each one becomes its own replacement.
      AppendWide(out, kReplacement);
      ++i;
      continue;
    }
    size_t taken = 1;
    // A failing byte is not consumed, so it is read again as the next lead; for example, E2 82 41
    // gives one U+FFFD for E2 82, then "A".
    while (taken < length && i + taken < n) {
      const uint8_t byte = static_cast<uint8_t>(utf8[i + taken]);
      const uint8_t min = taken == 1 ? low : 0x80;
      const uint8_t max = taken == 1 ? high : 0xBF;
      if (byte < min || byte > max) break;
      codePoint = (codePoint << 6) | (byte & 0x3F);
      ++taken;
    }
    AppendWide(out, taken == length ? codePoint : kReplacement);
    i += taken;
  }
  return out;
}

std::string WideToUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
    if (c == 0) break;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t next = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i + 1]));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    // This catches a lone low surrogate, a high surrogate with no low one after it, and values
    // beyond Unicode, including negative signed wchar_t made large by the unsigned cast above.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace corvanthe::platform
