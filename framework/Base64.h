#pragma once
// Base64 with the standard alphabet and "=" padding, for binary data in page messages.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace iplug {

std::string Base64Encode(const void* data, size_t size);
// False (and bytes untouched) when the text is not valid padded or unpadded base64.
bool Base64Decode(std::string_view text, std::vector<uint8_t>& bytes);

}  // namespace iplug
