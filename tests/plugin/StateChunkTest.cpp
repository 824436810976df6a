/*
 * Tests the state chunk: a header of magic, version and value count, then one 8-byte double per
 * value, then an optional length-prefixed JSON text holding the preset, sample, table, mod and
 * macro extras. Chunk assembles such bytes by hand with the same Append helpers, so a test can set
 * the count, version or length to disagree with what actually follows. Read passes the buffer and
 * a start offset to ReadStateChunk. The tests then check the status, the values, the extras and
 * EndPosition that come back. StateJsonText is checked on its own for fixed key order, array sizes
 * and the handling of bad text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/params/ParamTable.h"
#include "plugin/StateChunk.h"

namespace corvanthe {
namespace {

// The text StateJsonText gives for empty extras: keys in sorted order, 14 mod targets, 8 samples
// and 8 tables, all empty. Several tests reuse it as a valid JSON block.
constexpr const char* kFreshJson =
    R"({"macros":{},"mods":["","","","","","","","","","","","","",""],"preset":"",)"
    R"("samples":["","","","","","","",""],"tables":["","","","","","","",""]})";

// The values vector is written as given whatever count says, so a test can claim more or fewer
// values than are present. A null json stops the chunk right after the values.
std::vector<uint8_t> Chunk(int32_t count, const std::vector<double>& values, const std::string* json,
                           int32_t version = kStateVersion) {
  std::vector<uint8_t> bytes;
  AppendInt32(bytes, kStateMagic);
  AppendInt32(bytes, version);
  AppendInt32(bytes, count);
  for (double v : values) AppendFloat64(bytes, v);
  if (json != nullptr) {
    AppendInt32(bytes, static_cast<int32_t>(json->size()));
    bytes.insert(bytes.end(), json->begin(), json->end());
  }
  return bytes;
}

std::vector<double> Defaults(int count) {
  std::vector<double> values;
  // The modulo cycles through the table, so a count larger than kParamCount still gets a default
  // for each value.
  for (int i = 0; i < count; ++i) values.push_back(kParamSpecs[i % kParamCount].def);
  return values;
}

// The start offset lets a test read a chunk placed after other bytes, or from a bad position.
DecodedState Read(const std::vector<uint8_t>& bytes, int32_t start = 0) {
  return ReadStateChunk(bytes.data(), static_cast<int32_t>(bytes.size()), start);
}

TEST(StateChunk, FreshExtrasGiveTheKnownJsonText) {
  const std::string text = StateJsonText(StateExtras{});
  EXPECT_EQ(text, kFreshJson);
  EXPECT_EQ(text.size(), 147u);
}

TEST(StateChunk, MagicIsCorvInLittleEndian) {
  std::vector<uint8_t> bytes;
  AppendInt32(bytes, kStateMagic);
  // The magic's bytes come out lowest byte first. The loop at the end of DamagedChunksAreCorrupt
  // relies on the same order when it overwrites the length field.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "VROC");
}

TEST(StateChunk, NamesThatAreNotUtf8AreReplacedNotThrown) {
  StateExtras extras;
  extras.PresetName = "Bad \xFF\xFE name";
  extras.TableNames[3] = "cut \xE2\x82";
  extras.ModTargets[0] = "\xC0";
  extras.MacrosText = "not json at all";
  std::string text;
  ASSERT_NO_THROW(text = StateJsonText(extras));
  // Each of the two bad bytes becomes its own replacement sequence, so the surrounding text stays
  // intact.
  EXPECT_NE(text.find("Bad \xEF\xBF\xBD\xEF\xBF\xBD name"), std::string::npos);
  // Macros text that is not JSON is written as an empty object, and the output still starts with
  // it.
  EXPECT_EQ(text.rfind(R"({"macros":{},)", 0), 0u);
}

TEST(StateChunk, NonAsciiStaysUtf8AndKeysStaySorted) {
  StateExtras extras;
  extras.PresetName = "Dämmerung \xE2\x9C\xA8";
  extras.SampleNames[0] = "Factory/Grand Piano C4.wav";
  const std::string text = StateJsonText(extras);
  EXPECT_NE(text.find("\"preset\":\"Dämmerung \xE2\x9C\xA8\""), std::string::npos);
  EXPECT_NE(text.find(R"("samples":["Factory/Grand Piano C4.wav",)"), std::string::npos);
}

TEST(StateChunk, ReadsAWholeChunk) {
  // This JSON has a number among the mods and another among the tables, and its arrays are shorter
  // than 14 and 8. Both a wrong-typed entry and a missing entry read back as an empty string.
  const std::string json =
      R"({"macros":{"names":["A"]},"mods":["lfo",5,"x"],"preset":"P","samples":["s0"],"tables":[1,"t1"]})";
  std::vector<double> values = Defaults(kParamCount);
  values[0] = 5.0;
  const auto bytes = Chunk(kParamCount, values, &json);
  const DecodedState s = Read(bytes);
  ASSERT_EQ(s.Status, StateReadStatus::Ok);
  EXPECT_EQ(s.EndPosition, static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(s.Values[0], 5.0);
  ASSERT_TRUE(s.HasExtras);
  // The macros object comes back as compact JSON text of its own.
  EXPECT_EQ(s.Extras.MacrosText, R"({"names":["A"]})");
  EXPECT_EQ(s.Extras.ModTargets[0], "lfo");
  EXPECT_EQ(s.Extras.ModTargets[1], "");
  EXPECT_EQ(s.Extras.ModTargets[2], "x");
  EXPECT_EQ(s.Extras.ModTargets[13], "");
  EXPECT_EQ(s.Extras.PresetName, "P");
  EXPECT_EQ(s.Extras.SampleNames[0], "s0");
  EXPECT_EQ(s.Extras.TableNames[0], "");
  EXPECT_EQ(s.Extras.TableNames[1], "t1");
}

TEST(StateChunk, MissingKeysAndWrongTypesReadAsEmpty) {
  // There is no macros key, the preset is a number and tables is a string, so each field falls
  // back to empty. A missing macros key still yields "{}".
  const std::string json = R"({"preset":7,"tables":"t"})";
  const DecodedState s = Read(Chunk(kParamCount, Defaults(kParamCount), &json));
  ASSERT_EQ(s.Status, StateReadStatus::Ok);
  EXPECT_EQ(s.Extras.MacrosText, "{}");
  EXPECT_EQ(s.Extras.PresetName, "");
  for (const std::string& t : s.Extras.TableNames) EXPECT_EQ(t, "");
}

TEST(StateChunk, CountsOtherThanTheTableSize) {
  const std::string json = kFreshJson;
  // Fewer values: the rest are defaults. More: the extra ones are skipped, the JSON still found.
  for (int count : {0, 1000, 1200}) {
    SCOPED_TRACE(count);
    std::vector<double> values(count, -12345.0);
    const auto bytes = Chunk(count, values, &json);
    const DecodedState s = Read(bytes);
    ASSERT_EQ(s.Status, StateReadStatus::Ok);
    EXPECT_EQ(s.EndPosition, static_cast<int32_t>(bytes.size()));
    EXPECT_TRUE(s.HasExtras);
    for (int i = 0; i < kParamCount; ++i)
      ASSERT_EQ(s.Values[i], i < count ? -12345.0 : kParamSpecs[i].def) << i;
  }
  // A negative count is no values at all.
  const DecodedState negative = Read(Chunk(-5, {}, &json));
  ASSERT_EQ(negative.Status, StateReadStatus::Ok);
  EXPECT_EQ(negative.Values[0], kParamSpecs[0].def);
}

TEST(StateChunk, VersionIsNotRead) {
  const std::string json = kFreshJson;
  // A chunk that claims version 2 reads exactly like the current one.
  EXPECT_EQ(Read(Chunk(kParamCount, Defaults(kParamCount), &json, 2)).Status, StateReadStatus::Ok);
}

TEST(StateChunk, EndingRightAfterTheValuesKeepsTheExtras) {
  // A chunk that stops right after its values is Ok with HasExtras false. Its EndPosition is the
  // end of the values.
  const auto bytes = Chunk(kParamCount, Defaults(kParamCount), nullptr);
  const DecodedState s = Read(bytes);
  ASSERT_EQ(s.Status, StateReadStatus::Ok);
  EXPECT_FALSE(s.HasExtras);
  EXPECT_EQ(s.EndPosition, static_cast<int32_t>(bytes.size()));
}

TEST(StateChunk, NonFiniteValuesBecomeDefaults) {
  std::vector<double> values = Defaults(kParamCount);
  values[0] = std::numeric_limits<double>::quiet_NaN();
  values[1] = std::numeric_limits<double>::infinity();
  values[2] = -std::numeric_limits<double>::infinity();
  // Only non-finite doubles are replaced. A huge finite value passes through untouched.
  values[3] = 1e308;
  const std::string json = kFreshJson;
  const DecodedState s = Read(Chunk(kParamCount, values, &json));
  ASSERT_EQ(s.Status, StateReadStatus::Ok);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Values[i], kParamSpecs[i].def) << i;
  EXPECT_EQ(s.Values[3], 1e308);  // finite: left to the parameter's clamp
}

TEST(StateChunk, NoMagicIsNotAChunk) {
  const std::string json = kFreshJson;
  auto bytes = Chunk(kParamCount, Defaults(kParamCount), &json);
  // The magic must sit exactly at start. A negative start, or one that points past the magic,
  // gives NotAChunk and not Corrupt.
  EXPECT_EQ(Read(bytes, -1).Status, StateReadStatus::NotAChunk);
  EXPECT_EQ(Read(bytes, 4).Status, StateReadStatus::NotAChunk);
  // Three bytes cannot hold the four-byte magic.
  EXPECT_EQ(Read(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3)).Status,
            StateReadStatus::NotAChunk);
  EXPECT_EQ(ReadStateChunk(nullptr, 0, 0).Status, StateReadStatus::NotAChunk);
  // Flipping one bit of the magic is enough to reject the chunk.
  bytes[0] ^= 1;
  EXPECT_EQ(Read(bytes).Status, StateReadStatus::NotAChunk);
}

TEST(StateChunk, AChunkAfterOtherBytesIsFoundAtItsStart) {
  const std::string json = kFreshJson;
  const auto chunk = Chunk(kParamCount, Defaults(kParamCount), &json);
  std::vector<uint8_t> bytes = {1, 2, 3};
  bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  bytes.push_back(9);
  const DecodedState s = Read(bytes, 3);
  ASSERT_EQ(s.Status, StateReadStatus::Ok);
  // EndPosition counts from the buffer's beginning, not from start, and the trailing byte after
  // the chunk is not consumed.
  EXPECT_EQ(s.EndPosition, static_cast<int32_t>(3 + chunk.size()));
}

TEST(StateChunk, DamagedChunksAreCorrupt) {
  const std::string fresh = kFreshJson;
  const auto whole = Chunk(kParamCount, Defaults(kParamCount), &fresh);
  // The offset of the 4-byte JSON length field, right after the header and the 8-byte doubles.
  const int valuesEnd = kStateHeaderBytes + 8 * kParamCount;

  // Every truncation that ends inside the header, the values, the length or the JSON text.
  for (size_t cut = 4; cut < whole.size(); ++cut) {
    if (cut == static_cast<size_t>(valuesEnd)) continue;  // a chunk without JSON is valid
    const std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
    ASSERT_EQ(Read(bytes).Status, StateReadStatus::Corrupt) << cut;
  }

  struct Case {
    const char* what;
    int32_t count;
    std::string json;
    int32_t lengthOverride;
  };
  // A lengthOverride of 0 means the real length is kept. The "zero length" row is special-cased
  // below so that it still writes 0.
  const Case cases[] = {
      {"count past the end", kParamCount + 1, fresh, 0},
      {"huge count", 0x7FFFFFFF, fresh, 0},
      {"negative length", kParamCount, fresh, -1},
      {"most negative length", kParamCount, fresh, std::numeric_limits<int32_t>::min()},
      {"zero length", kParamCount, fresh, 0},
      {"length past the end", kParamCount, fresh, static_cast<int32_t>(fresh.size()) + 1},
      {"huge length", kParamCount, fresh, 0x7FFFFFFF},
      {"array", kParamCount, "[1,2,3]", 0},
      {"number", kParamCount, "42", 0},
      {"broken", kParamCount, R"({"macros":)", 0},
      {"not UTF-8", kParamCount, "{\"preset\":\"\xFF\"}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = Chunk(c.count, Defaults(kParamCount), &c.json);
    // The override goes over the length field in place, lowest byte first, so the JSON bytes
    // themselves stay unchanged.
    if (c.lengthOverride != 0 || std::string(c.what) == "zero length") {
      const int32_t length = c.lengthOverride;
      for (int k = 0; k < 4; ++k) bytes[valuesEnd + k] = static_cast<uint8_t>(length >> (8 * k));
    }
    EXPECT_EQ(Read(bytes).Status, StateReadStatus::Corrupt);
  }
}

// Writing the macros back out as text recurses once per level; a state nested far deeper than
// any the instance writes is damaged, never a stack overflow. Shallow nesting stays readable.
TEST(StateChunk, TextNestedFarTooDeeplyIsCorrupt) {
  auto nested = [](int depth) {
    return R"({"macros":{"links":[],"names":[],"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  // This builds 200000 nested arrays, far deeper than any state the instance writes, and it must
  // fail as Corrupt.
  const std::string deep = nested(200000);
  EXPECT_EQ(Read(Chunk(kParamCount, Defaults(kParamCount), &deep)).Status, StateReadStatus::Corrupt);
  const std::string shallow = nested(50);
  const DecodedState s = Read(Chunk(kParamCount, Defaults(kParamCount), &shallow));
  ASSERT_EQ(s.Status, StateReadStatus::Ok);
  // Fifty levels survive the round trip and are re-serialised exactly.
  EXPECT_EQ(s.Extras.MacrosText, R"({"links":[],"names":[],"x":)" + std::string(50, '[') + std::string(50, ']') + "}");
}

}  // namespace
}  // namespace corvanthe
