#pragma once
// UTF-8 and wide text. On Linux a wchar_t holds a whole code point. Ill-formed input is never rejected:
// each maximal ill-formed part becomes U+FFFD. Both conversions end at the first NUL of the input.

#include <string>
#include <string_view>

namespace corvanthe::platform {

std::wstring Utf8ToWide(std::string_view utf8);
// Also joins UTF-16 surrogate pairs held in separate wide characters; lone surrogates become U+FFFD.
std::string WideToUtf8(std::wstring_view wide);

}  // namespace corvanthe::platform
