/*
 * Appends bytes, little-endian numbers, length-prefixed strings and whole chunks to one byte
 * vector, and reads them back by position. Each Put answers the new size and each read answers the
 * position just past what it read, so reads chain by passing each result to the next call. Any
 * failure answers -1 and leaves the bytes unchanged.
 */
#include "framework/IByteChunk.h"

#include <new>

namespace iplug {

int IByteChunk::PutBytes(const void* pSource, int nBytes) {
  if (nBytes < 0 || (nBytes > 0 && !pSource)) return -1;
  // Summed in 64 bits, so a chunk near INT_MAX plus a large nBytes cannot wrap around and slip
  // under the limit.
  const int64_t newSize = static_cast<int64_t>(mBytes.size()) + nBytes;
  if (newSize > mMaxSize) return -1;
  try {
    const auto* bytes = static_cast<const uint8_t*>(pSource);
    mBytes.insert(mBytes.end(), bytes, bytes + nBytes);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return Size();
}

int IByteChunk::GetBytes(void* pDestination, int nBytes, int startPos) const {
  if (startPos < 0 || nBytes < 0) return -1;
  const int64_t end = static_cast<int64_t>(startPos) + nBytes;
  // Example: with 12 bytes held, startPos 4 and nBytes 8 give end 12 and succeed; nBytes 9 gives
  // 13 and fails.
  if (end > static_cast<int64_t>(mBytes.size())) return -1;
  if (nBytes > 0) std::memcpy(pDestination, mBytes.data() + startPos, static_cast<size_t>(nBytes));
  return static_cast<int>(end);
}

int IByteChunk::PutStr(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return -1;
  const int32_t length = static_cast<int32_t>(text.size());
  // Check the whole string fits before appending its length, so a failure leaves the chunk as it was.
  if (static_cast<int64_t>(mBytes.size()) + 4 + length > mMaxSize) return -1;
  if (Put(&length) < 0) return -1;
  if (PutBytes(text.data(), length) < 0) {
    // Drops the 4 length bytes just appended.
    mBytes.resize(mBytes.size() - 4);
    return -1;
  }
  return Size();
}

int IByteChunk::GetStr(std::string& text, int startPos) const {
  int32_t length = 0;
  const int pos = Get(&length, startPos);
  // A negative length read from the chunk is refused rather than cast to a huge size; text is
  // untouched on every failure.
  if (pos < 0 || length < 0) return -1;
  if (static_cast<int64_t>(pos) + length > static_cast<int64_t>(mBytes.size())) return -1;
  text.assign(reinterpret_cast<const char*>(mBytes.data()) + pos, static_cast<size_t>(length));
  return pos + length;
}

int IByteChunk::PutChunk(const IByteChunk* pOther) {
  if (!pOther) return -1;
  if (pOther == this) {
    // Copied first, because inserting a vector's own bytes while it may reallocate would read
    // freed storage.
    const std::vector<uint8_t> copy = mBytes;
    return PutBytes(copy.data(), static_cast<int>(copy.size()));
  }
  return PutBytes(pOther->GetData(), pOther->Size());
}

int IByteChunk::Resize(int newSize) {
  if (newSize < 0 || newSize > mMaxSize) return -1;
  try {
    mBytes.resize(static_cast<size_t>(newSize), 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return Size();
}

}  // namespace iplug
