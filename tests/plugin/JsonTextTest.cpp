// Reading JSON from outside (host states, page messages, preset files): nesting is limited, the
// limit is counted as the parser reads (brackets inside strings do not count), and reading takes
// time in proportion to the text.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "plugin/JsonText.h"

namespace corvanthe {
namespace {

using nlohmann::json;

std::string Nested(int depth, const std::string& inside = "") {
  return std::string(static_cast<size_t>(depth), '[') + inside + std::string(static_cast<size_t>(depth), ']');
}

// How many arrays and objects lie inside each other at the deepest, walked without recursion.
int DepthOf(const json& value) {
  int deepest = 0;
  std::vector<std::pair<const json*, int>> pending = {{&value, 0}};
  while (!pending.empty()) {
    const auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const json& child : *v) pending.push_back({&child, depth + 1});
  }
  return deepest;
}

TEST(JsonText, NestingIsLimitedAsTheParserCountsIt) {
  // The top level is depth 0, so the innermost of kMaxJsonDepth + 1 arrays is at the limit.
  EXPECT_TRUE(ParseQuietly(Nested(kMaxJsonDepth + 1)).is_array());
  EXPECT_TRUE(ParseQuietly(Nested(kMaxJsonDepth + 2)).is_discarded());
  EXPECT_TRUE(ParseQuietly(R"({"a":)" + Nested(kMaxJsonDepth) + "}").is_object());
  EXPECT_TRUE(ParseQuietly(R"({"a":)" + Nested(kMaxJsonDepth + 1) + "}").is_discarded());
  // Brackets in strings, also after escaped quotes and backslashes, are text.
  const std::string brackets = std::string(1000, '[') + std::string(1000, '{');
  EXPECT_TRUE(ParseQuietly("[\"" + brackets + "\"]").is_array());
  EXPECT_TRUE(ParseQuietly("[\"\\\"" + brackets + "\\\\\"]").is_array());
  EXPECT_TRUE(ParseQuietly(R"(["\\",)" + Nested(kMaxJsonDepth + 1) + "]").is_discarded());
  // Broken text, and text that is not JSON, reads as nothing.
  for (const char* text : {"", "[", "{\"a\":}", "[1,]", "\"\\", "]]]][[[[", "{} {}", "nul"})
    EXPECT_TRUE(ParseQuietly(text).is_discarded()) << text;
}

// What once took a quarter of a minute (the time grew with the square of the size): half a
// megabyte of empty objects, the shape of a host state that fills its macros with them.
TEST(JsonText, HalfAMegabyteOfEmptyObjectsIsReadWhole) {
  std::string text = R"({"macros":{"x":[{})";
  while (text.size() < (size_t{1} << 19)) text += ",{}";
  text += "]}}";
  const json value = ParseQuietly(text);
  ASSERT_TRUE(value.is_object());
  EXPECT_EQ(value["macros"]["x"].size(), (text.size() - 21) / 3 + 1);
}

// Random texts of the costly shapes, whole and damaged: the reading always equals the library's
// own parse when that nests within the limit, and is refused otherwise.
TEST(JsonText, RandomTextsReadLikeTheLibraryWithinTheLimit) {
  const std::vector<std::string> pieces = {"{}", "[]", "[", "]", "{", "}", ",", ":", "\"", "\\", "\"a\"",
                                           "\"\\\"[\"", "0", "-1.5e3", "true", "null", "{\"k\":", " ",
                                           "\"\xC3\xA9\"", "\xFF", "\"\\u00e9\""};
  for (const uint32_t seed : {1u, 2u, 3u, 20261213u}) {
    std::mt19937 random(seed);
    for (int round = 0; round < 400; ++round) {
      std::string text;
      switch (random() % 4) {
        case 0: {  // deep arrays, near the limit
          const int depth = kMaxJsonDepth - 2 + static_cast<int>(random() % 7);
          text = Nested(depth, random() % 2 ? "{}" : "\"]]\"");
          break;
        }
        case 1: {  // many empty objects in an object
          text = R"({"m":[{})";
          const int n = static_cast<int>(random() % 300);
          for (int i = 0; i < n; ++i) text += ",{}";
          text += "]}";
          break;
        }
        case 2: {  // a long string with escapes
          text = "[\"";
          const int n = static_cast<int>(random() % 200);
          for (int i = 0; i < n; ++i) text += random() % 3 ? "ab" : "\\\"[{";
          text += "\"]";
          break;
        }
        default:  // pieces at random
          for (int i = 0, n = static_cast<int>(random() % 40); i < n; ++i) text += pieces[random() % pieces.size()];
          break;
      }
      // Damage: cut, insert or flip a few bytes.
      for (int e = static_cast<int>(random() % 3); e > 0 && !text.empty(); --e) {
        const size_t at = random() % text.size();
        switch (random() % 3) {
          case 0: text.resize(at); break;
          case 1: text.insert(at, pieces[random() % pieces.size()]); break;
          default: text[at] = static_cast<char>(random()); break;
        }
      }
      SCOPED_TRACE(text.substr(0, 120));
      const json reference = json::parse(text, nullptr, false);
      const json read = ParseQuietly(text);
      if (reference.is_discarded() || DepthOf(reference) > kMaxJsonDepth + 1) {
        ASSERT_TRUE(read.is_discarded());
      } else {
        ASSERT_FALSE(read.is_discarded());
        ASSERT_EQ(DumpCompact(read), DumpCompact(reference));
      }
    }
  }
}

}  // namespace
}  // namespace corvanthe
