#pragma once
// A growable block of bytes for state and presets. Numbers are stored little-endian; every read is
// bounds-checked and answers -1 instead of reading past the end.

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace iplug {

class IByteChunk {
 public:
  static constexpr int kNoLimit = INT_MAX;

  // maxSize bounds the chunk's growth; a Put that would pass it fails and appends nothing.
  explicit IByteChunk(int maxSize = kNoLimit) : mMaxSize(maxSize < 0 ? 0 : maxSize) {}

  // Appends a number or other trivially copyable value; answers the new size, or -1 when it cannot grow.
  template <typename T>
  int Put(const T* pValue) {
    static_assert(std::is_trivially_copyable_v<T>, "only plain values can be stored");
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, pValue, sizeof(T));
    if constexpr (NeedsSwap<T>()) Reverse(bytes, sizeof(T));
    return PutBytes(bytes, static_cast<int>(sizeof(T)));
  }

  // Reads a value at startPos; answers the position after it, or -1 (value untouched) when it does not fit.
  template <typename T>
  int Get(T* pValue, int startPos) const {
    static_assert(std::is_trivially_copyable_v<T>, "only plain values can be read");
    uint8_t bytes[sizeof(T)];
    const int pos = GetBytes(bytes, static_cast<int>(sizeof(T)), startPos);
    if (pos < 0) return -1;
    if constexpr (NeedsSwap<T>()) Reverse(bytes, sizeof(T));
    std::memcpy(pValue, bytes, sizeof(T));
    return pos;
  }

  int PutBytes(const void* pSource, int nBytes);
  int GetBytes(void* pDestination, int nBytes, int startPos) const;

  // Strings are an int32 byte length followed by the bytes, without a terminating zero.
  int PutStr(std::string_view text);
  int GetStr(std::string& text, int startPos) const;

  int PutChunk(const IByteChunk* pOther);

  void Clear() { mBytes.clear(); }
  int Size() const { return static_cast<int>(mBytes.size()); }
  // Grows with zeros or truncates; answers the new size, or -1 when the size is refused.
  int Resize(int newSize);
  uint8_t* GetData() { return mBytes.data(); }
  const uint8_t* GetData() const { return mBytes.data(); }
  bool IsEqual(const IByteChunk& other) const { return mBytes == other.mBytes; }

 private:
  template <typename T>
  static constexpr bool NeedsSwap() {
    return std::endian::native == std::endian::big && (std::is_arithmetic_v<T> || std::is_enum_v<T>);
  }

  static void Reverse(uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n / 2; ++i) std::swap(bytes[i], bytes[n - 1 - i]);
  }

  std::vector<uint8_t> mBytes;
  int mMaxSize;
};

}  // namespace iplug
