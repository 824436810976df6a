/*
 * Checks the byte buffer's serialization. Fixed-size values go in with Put and length-prefixed
 * strings with PutStr, and they read back in the same order with Get and GetStr. Each call returns
 * the position just past the item, or -1 on failure. Reads chain by passing each returned position
 * into the next read. A failed read leaves its target unchanged and a refused write leaves the
 * buffer unchanged, and an optional growth limit given to the constructor caps the total size.
 */
#include "framework/IByteChunk.h"

#include <gtest/gtest.h>

#include <cmath>

namespace iplug {
namespace {

TEST(IByteChunk, ValuesAndStringsRoundTripInOrder) {
  IByteChunk chunk;
  const int32_t magic = 0x434F5256;
  const double value = -1268.75;
  const uint8_t flag = 7;
  const float half = 0.5f;
  const int64_t big = -1234567890123LL;
  EXPECT_EQ(chunk.Put(&magic), 4);
  EXPECT_EQ(chunk.Put(&value), 12);
  EXPECT_EQ(chunk.Put(&flag), 13);
  // A string is stored as a 4-byte length followed by its UTF-8 bytes; é takes two bytes, so
  // "héllo" adds 4 + 6 after the 13 already written.
  EXPECT_EQ(chunk.PutStr("héllo"), 13 + 4 + 6);
  EXPECT_EQ(chunk.Put(&half), 27);
  EXPECT_EQ(chunk.Put(&big), 35);
  EXPECT_EQ(chunk.PutStr(""), 39);

  int32_t magicBack = 0;
  double valueBack = 0;
  uint8_t flagBack = 0;
  std::string text;
  float halfBack = 0;
  int64_t bigBack = 0;
  // Starts non-empty so the final check shows that an empty string is read back as empty rather
  // than left alone.
  std::string empty = "x";
  int pos = chunk.Get(&magicBack, 0);
  pos = chunk.Get(&valueBack, pos);
  pos = chunk.Get(&flagBack, pos);
  pos = chunk.GetStr(text, pos);
  pos = chunk.Get(&halfBack, pos);
  pos = chunk.Get(&bigBack, pos);
  pos = chunk.GetStr(empty, pos);
  EXPECT_EQ(pos, chunk.Size());
  EXPECT_EQ(magicBack, magic);
  EXPECT_EQ(valueBack, value);
  EXPECT_EQ(flagBack, flag);
  EXPECT_EQ(text, "héllo");
  EXPECT_EQ(halfBack, half);
  EXPECT_EQ(bigBack, big);
  EXPECT_EQ(empty, "");
}

TEST(IByteChunk, NumbersAreLittleEndian) {
  IByteChunk chunk;
  const int32_t v = 0x01020304;
  const double one = 1.0;
  chunk.Put(&v);
  chunk.Put(&one);
  // Each value is written lowest byte first: 0x01020304 appears as 4, 3, 2, 1, and the double
  // fills offsets 4 to 11 in the same order.
  const uint8_t expected[] = {4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  ASSERT_EQ(chunk.Size(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(chunk.GetData()[i], expected[i]) << i;
}

TEST(IByteChunk, TruncatedReadsFailWithoutTouchingTheTarget) {
  IByteChunk chunk;
  const int32_t v = 42;
  chunk.Put(&v);
  chunk.PutBytes("\x01\x02", 2);

  double d = 3.0;
  EXPECT_EQ(chunk.Get(&d, 0), -1);  // 8 bytes wanted, 6 there
  EXPECT_EQ(d, 3.0);
  int32_t i = 9;
  // Negative starts, starts leaving fewer than 4 of the 6 bytes, and starts far past the end up to
  // INT_MAX are all refused.
  for (const int start : {-1, 3, 6, 7, 1 << 30, INT_MAX}) {
    EXPECT_EQ(chunk.Get(&i, start), -1) << start;
    EXPECT_EQ(i, 9);
  }
  uint8_t bytes[4] = {};
  // Arguments are count then start: 3 bytes from offset 4 run past the 6 stored, a negative count
  // is refused, and 2 bytes from offset 4 copy the PutBytes pair and return 6.
  EXPECT_EQ(chunk.GetBytes(bytes, 3, 4), -1);
  EXPECT_EQ(chunk.GetBytes(bytes, -2, 0), -1);
  EXPECT_EQ(chunk.GetBytes(bytes, 2, 4), 6);
  EXPECT_EQ(bytes[1], 2);
}

TEST(IByteChunk, StringLengthsAreChecked) {
  // Each length prefix is checked against the 3 bytes that follow it; negative, too long and the
  // largest int32 all fail and leave the string as it was.
  const int32_t lengths[] = {-1, 100, INT32_MAX};
  for (const int32_t length : lengths) {
    IByteChunk chunk;
    chunk.Put(&length);
    chunk.PutBytes("abc", 3);
    std::string text = "kept";
    EXPECT_EQ(chunk.GetStr(text, 0), -1) << length;
    EXPECT_EQ(text, "kept");
  }
}

TEST(IByteChunk, AGrowthLimitRefusesWholeItems) {
  // 10 is a growth limit: one double fits in 8 bytes, but a second would need 16.
  IByteChunk chunk(10);
  const double d = 1.0;
  EXPECT_EQ(chunk.Put(&d), 8);
  EXPECT_EQ(chunk.Put(&d), -1);
  EXPECT_EQ(chunk.Size(), 8);
  EXPECT_EQ(chunk.PutStr("abc"), -1);  // 4 + 3 bytes do not fit: nothing appended
  EXPECT_EQ(chunk.Size(), 8);
  // Reaching the limit exactly is allowed.
  EXPECT_EQ(chunk.PutBytes("ab", 2), 10);
  // Resize is held to the same limit and can also shrink the buffer.
  EXPECT_EQ(chunk.Resize(11), -1);
  EXPECT_EQ(chunk.Resize(3), 3);
  // A null source or a negative count is refused.
  EXPECT_EQ(chunk.PutBytes(nullptr, 1), -1);
  EXPECT_EQ(chunk.PutBytes("a", -1), -1);
}

TEST(IByteChunk, ChunksAppendAndCompare) {
  IByteChunk a;
  IByteChunk b;
  a.PutStr("one");
  b.PutStr("two");
  EXPECT_FALSE(a.IsEqual(b));
  // PutChunk appends the other chunk's bytes and returns the new size: 7 + 7 = 14. Appending a
  // chunk to itself doubles it to 28, so the strings then read one, two, one, two.
  EXPECT_EQ(a.PutChunk(&b), 14);
  EXPECT_EQ(a.PutChunk(&a), 28);
  std::string text;
  int pos = a.GetStr(text, 0);
  pos = a.GetStr(text, pos);
  EXPECT_EQ(text, "two");
  pos = a.GetStr(text, pos);
  EXPECT_EQ(text, "one");
  a.Clear();
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.PutChunk(nullptr), -1);
}

}  // namespace
}  // namespace iplug
