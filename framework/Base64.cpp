/*
 * Converts bytes to standard base64 text and back. Encoding packs each three bytes into a 24-bit
 * value, cuts it into four 6-bit alphabet indices, and pads a one- or two-byte tail with "=".
 * Decoding strips up to two trailing "=" and checks the lengths. It then shifts each character's 6
 * bits into a buffer and emits a byte whenever 8 or more bits are waiting.
 */
#include "framework/Base64.h"

namespace iplug {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index of c in kAlphabet, or -1 for any other character, "=" included, which makes the decoder
// refuse it.
int DecodeChar(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  // Every started group of three bytes yields four characters, e.g. 4 bytes reserve 8.
  text.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += kAlphabet[(v >> 6) & 63];
    text += kAlphabet[v & 63];
  }
  // One left-over byte needs two characters (the second holding its last 2 bits and four zeros)
  // and two pad signs; two left-over bytes need three characters and one pad.
  if (size - i == 1) {
    const uint32_t v = uint32_t{bytes[i]} << 16;
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += "==";
  } else if (size - i == 2) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    text += kAlphabet[(v >> 18) & 63];
    text += kAlphabet[(v >> 12) & 63];
    text += kAlphabet[(v >> 6) & 63];
    text += '=';
  }
  return text;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>& bytes) {
  size_t length = text.size();
  size_t padding = 0;
  // Only two "=" come off; a third stays in the text and then fails DecodeChar.
  while (length > 0 && text[length - 1] == '=' && padding < 2) {
    --length;
    ++padding;
  }
  // Padded text must fill whole groups of four; unpadded text may end in 2 or 3 characters, but a
  // single character holds 6 bits, less than one byte, so it is refused.
  if (padding > 0 && (length + padding) % 4 != 0) return false;
  if (length % 4 == 1) return false;
  std::vector<uint8_t> decoded;
  decoded.reserve(length * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < length; ++i) {
    const int v = DecodeChar(text[i]);
    if (v < 0) return false;
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Two characters give 12 bits: one byte is emitted and the last 4 bits are dropped unchecked.
    if (bits >= 8) {
      bits -= 8;
      decoded.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  bytes = std::move(decoded);
  return true;
}

}  // namespace iplug
