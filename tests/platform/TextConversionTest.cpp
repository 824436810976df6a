/*
 * Tests Utf8ToWide and WideToUtf8: well-formed text round-trips, each ill-formed UTF-8 piece or
 * bad wide value becomes U+FFFD, and both conversions stop at the first NUL.
 */
#include "platform/TextConversion.h"

#include <gtest/gtest.h>

namespace corvanthe::platform {
namespace {

TEST(TextConversion, WellFormedTextConvertsBothWays) {
  const struct {
    std::string Utf8;
    std::wstring Wide;
  } cases[] = {
      {"", L""},
      {"Grand Piano C4.wav", L"Grand Piano C4.wav"},
      {"Zo\xC3\xAB", L"Zo\u00EB"},
      {"\xE2\x82\xAC 5", L"\u20AC 5"},
      {"\xF0\x9F\x8E\xB9", L"\U0001F3B9"},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", L"\uFFFF\U0010FFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.Utf8), c.Wide) << c.Utf8;
    EXPECT_EQ(WideToUtf8(c.Wide), c.Utf8) << c.Utf8;
  }
}

TEST(TextConversion, IllFormedUtf8BecomesReplacementCharacters) {
  // Each failing piece gives its own replacement: a truncated sequence counts once, but every byte
  // that cannot start or continue a valid form counts separately, as in the overlong and surrogate
  // cases.
  const std::wstring R = L"\uFFFD";
  const struct {
    std::string Utf8;
    std::wstring Wide;
  } cases[] = {
      {"\x80", R},                                   // lone continuation byte
      {"a\xC3", L"a" + R},                           // cut short at the end
      {"\xC3" "A", R + L"A"},                        // cut short by an ASCII byte
      {"\xC0\xAF", R + R},                           // overlong lead bytes are never valid
      {"\xE0\x80\xAF", R + R + R},                   // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},                   // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},           // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", R + R + R + R + R},   // five-byte form
      {"\xF0\x9F\x8E" "x", R + L"x"},                // one maximal part, one replacement
      {"\xE2\x82\xE2\x82\xAC", R + L"\u20AC"},
      {"\xFF\xFE", R + R},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.Utf8), c.Wide) << testing::PrintToString(c.Utf8);
}

TEST(TextConversion, ConversionsEndAtTheFirstNul) {
  EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
  // The lead byte is cut short by the NUL, so it gives one replacement and nothing after the NUL
  // is read.
  EXPECT_EQ(Utf8ToWide(std::string("\xC3\0\xA9", 3)), L"\uFFFD");
  EXPECT_EQ(WideToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
}

TEST(TextConversion, BadWideTextBecomesReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  std::wstring lone;
  // A high surrogate followed by an ordinary letter cannot be joined, so only the surrogate is
  // replaced.
  lone += static_cast<wchar_t>(0xD800);
  lone += L'a';
  EXPECT_EQ(WideToUtf8(lone), R + "a");
  std::wstring pair;  // UTF-16 halves kept in separate characters are joined
  pair += static_cast<wchar_t>(0xD83C);
  pair += static_cast<wchar_t>(0xDFB9);
  EXPECT_EQ(WideToUtf8(pair), "\xF0\x9F\x8E\xB9");
  std::wstring low;
  low += static_cast<wchar_t>(0xDC00);
  EXPECT_EQ(WideToUtf8(low), R);
  std::wstring huge;
  // Values above U+10FFFF, including -1 cast to wchar_t, each become one replacement.
  huge += static_cast<wchar_t>(0x110000);
  huge += static_cast<wchar_t>(-1);
  EXPECT_EQ(WideToUtf8(huge), R + R);
}

TEST(TextConversion, EveryCodePointRoundTrips) {
  std::wstring all;
  // Starts at 1 because a NUL would end the conversion, and skips the surrogate range because
  // those values are not code points on their own.
  for (wchar_t c = 1; c <= 0x10FFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all += c;
  }
  EXPECT_EQ(Utf8ToWide(WideToUtf8(all)), all);
}

}  // namespace
}  // namespace corvanthe::platform
