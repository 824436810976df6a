/*
 * Checks how AssignMacros turns a macro document into canonical text and filled link slots per
 * macro. Each test passes in a JSON string, then compares the returned Text, the AppliedCount of
 * each macro and the Links slots. Together the tests show the following. Malformed input falls
 * back to an empty document. A link stays in the text only when it is well formed. Amounts are
 * clamped to -1..1 and stored as float. An unknown id stays in the text but applies nothing.
 * Canonical text parses back to itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/params/ParamTable.h"
#include "plugin/MacroAssignment.h"

namespace corvanthe {
namespace {

// The canonical form of every rejected or empty document: both arrays are present and the keys are
// in sorted order.
constexpr const char* kEmptyMacros = R"({"links":[],"names":[]})";

// Writes the keys in macro, id, amount order, so the expected outputs show them re-sorted
// alphabetically. The amount is pasted raw, so it can be any JSON literal.
std::string Link(int macro, const std::string& id, const std::string& amount) {
  return R"({"macro":)" + std::to_string(macro) + R"(,"id":")" + id + R"(","amount":)" + amount + "}";
}

TEST(MacroAssignment, AnythingButAnObjectClearsEverything) {
  // Covers an empty object, empty and unparsable text, roots that are not objects, fields of the
  // wrong type, a truncated document and a bare string.
  for (const char* text : {"{}", "", "not json", "[1,2]", "42", "null", R"({"links":5,"names":"x"})",
                           "{\"links\":[", "\"text\""}) {
    SCOPED_TRACE(text);
    const MacroAssignment a = AssignMacros(text);
    EXPECT_EQ(a.Text, kEmptyMacros);
    for (int m = 0; m < kMacroSlots; ++m) {
      EXPECT_EQ(a.AppliedCount[m], 0);
      for (const MacroLinkSlot& slot : a.Links[m]) {
        EXPECT_EQ(slot.Param, -1);
        EXPECT_EQ(slot.Amount, 0.0f);
      }
    }
  }
}

TEST(MacroAssignment, NamesKeepEightCutToFortyBytesAndNonTextsBecomeEmpty) {
  const std::string fifty(50, 'a');
  // Ten names go in and only the first eight come out. The number 2 becomes an empty string, and
  // the 50-byte name is cut to 40 bytes.
  const MacroAssignment a = AssignMacros(R"({"names":["one",2,")" + fifty +
                                         R"(","4","5","6","7","8","9","10"]})");
  EXPECT_EQ(a.Text, R"({"links":[],"names":["one","",")" + std::string(40, 'a') +
                        R"(","4","5","6","7","8"]})");
}

TEST(MacroAssignment, NameCutNeverSplitsACharacter) {
  // 39 ASCII bytes then a two-byte character: byte 40 is its first half, so the cut drops it.
  const std::string name = std::string(39, 'x') + "\xC3\xA9" + "tail";
  const MacroAssignment a = AssignMacros(R"({"names":[")" + name + R"("]})");
  EXPECT_EQ(a.Text, R"({"links":[],"names":[")" + std::string(39, 'x') + R"("]})");
  // Exactly at a boundary the character stays.
  const std::string fits = std::string(38, 'x') + "\xC3\xA9" + "tail";
  EXPECT_EQ(AssignMacros(R"({"names":[")" + fits + R"("]})").Text,
            R"({"links":[],"names":[")" + std::string(38, 'x') + "\xC3\xA9" + R"("]})");
}

TEST(MacroAssignment, AmountIsClampedAndWrittenAtSinglePrecision) {
  const MacroAssignment a =
      AssignMacros(R"({"links":[)" + Link(2, "filter1Cutoff", "1.5") + "," +
                   Link(3, "filter1Cutoff", "0.3") + "," + Link(4, "filter1Cutoff", "-7") + "]}");
  // 1.5 clamps to 1.0 and -7 clamps to -1.0. The 0.3 is held as a float and written back as that
  // float's double expansion, 0.30000001192092896.
  EXPECT_EQ(a.Text,
            R"({"links":[{"amount":1.0,"id":"filter1Cutoff","macro":2},)"
            R"({"amount":0.30000001192092896,"id":"filter1Cutoff","macro":3},)"
            R"({"amount":-1.0,"id":"filter1Cutoff","macro":4}],"names":[]})");
  const int cutoff = FindParam("filter1Cutoff");
  ASSERT_GE(cutoff, 0);
  // Macros are numbered from 1 in the text but indexed from 0 in AppliedCount and Links, so macro
  // 2 lands at index 1.
  EXPECT_EQ(a.AppliedCount[1], 1);
  EXPECT_EQ(a.Links[1][0].Param, cutoff);
  EXPECT_EQ(a.Links[1][0].Amount, 1.0f);
  EXPECT_EQ(a.Links[2][0].Amount, 0.3f);
  EXPECT_EQ(a.Links[3][0].Amount, -1.0f);
  EXPECT_EQ(a.AppliedCount[0], 0);
}

// Each link fails exactly one test and is dropped from both the text and the engine.
TEST(MacroAssignment, InvalidLinksAreDropped) {
  // A macro must be a JSON integer in 1..8: 1.0 is refused although its value is whole. 4294967297
  // is 2^32+1, which would read as 1 if wrapped to 32 bits.
  const char* invalid[] = {
      R"({"macro":1.0,"id":"volume","amount":0.5})",
      R"({"macro":9,"id":"volume","amount":0.5})",
      R"({"macro":0,"id":"volume","amount":0.5})",
      R"({"macro":-1,"id":"volume","amount":0.5})",
      R"({"macro":4294967297,"id":"volume","amount":0.5})",
      R"({"macro":"1","id":"volume","amount":0.5})",
      R"({"macro":true,"id":"volume","amount":0.5})",
      R"({"id":"volume","amount":0.5})",
      R"({"macro":1,"id":7,"amount":0.5})",
      R"({"macro":1,"amount":0.5})",
      R"({"macro":1,"id":"volume","amount":true})",
      R"({"macro":1,"id":"volume","amount":"0.5"})",
      R"({"macro":1,"id":"volume"})",
      R"([1,"volume",0.5])",
      R"("link")",
  };
  for (const char* link : invalid) {
    SCOPED_TRACE(link);
    const MacroAssignment a = AssignMacros(std::string(R"({"links":[)") + link + "]}");
    EXPECT_EQ(a.Text, kEmptyMacros);
    for (int count : a.AppliedCount) EXPECT_EQ(count, 0);
  }
}

TEST(MacroAssignment, UnknownIdStaysInTheTextOnly) {
  // No parameter has this id, so the link is kept in Text but fills no slot.
  const MacroAssignment a = AssignMacros(R"({"links":[)" + Link(1, "noSuchParam", "0.5") + "]}");
  EXPECT_EQ(a.Text, R"({"links":[{"amount":0.5,"id":"noSuchParam","macro":1}],"names":[]})");
  EXPECT_EQ(a.AppliedCount[0], 0);
  EXPECT_EQ(a.Links[0][0].Param, -1);
}

TEST(MacroAssignment, AnIdWithAnEmbeddedNulNamesNothing) {
  const MacroAssignment a =
      AssignMacros(R"({"links":[{"macro":1,"id":"volume\u0000x","amount":0.5}]})");
  EXPECT_EQ(a.AppliedCount[0], 0);
  EXPECT_NE(a.Text.find("volume\\u0000x"), std::string::npos);
}

TEST(MacroAssignment, SeventeenLinksOnOneMacroApplySixteen) {
  std::string links;
  for (int k = 0; k < 17; ++k) {
    // Rows 1 through 17 of kParamSpecs give seventeen distinct parameters for macro 1. The link
    // added after the loop goes to macro 2.
    links.append(Link(1, kParamSpecs[1 + k].id, "0.25"));
    links.push_back(',');
  }
  links.append(Link(2, "volume", "0.5"));
  const MacroAssignment a = AssignMacros(R"({"links":[)" + links + "]}");
  EXPECT_EQ(a.AppliedCount[0], 16);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(a.Links[0][k].Param, 1 + k);
    EXPECT_EQ(a.Links[0][k].Amount, 0.25f);
  }
  // The 17th does not take another macro's place, and the next macro keeps its own counter.
  EXPECT_EQ(a.AppliedCount[1], 1);
  EXPECT_EQ(a.Links[1][0].Param, FindParam("volume"));
  // Counts the macro-1 links in the text: all 17 stay there although only 16 are applied.
  size_t inText = 0;
  for (size_t p = a.Text.find("\"macro\":1}"); p != std::string::npos;
       p = a.Text.find("\"macro\":1}", p + 1))
    ++inText;
  EXPECT_EQ(inText, 17u);
}

TEST(MacroAssignment, CanonicalTextIsAFixedPoint) {
  const MacroAssignment first = AssignMacros(
      R"({"names":["Bright","Wide"],"extra":1,"links":[{"id":"volume","amount":0.3,"macro":1,"x":2}]})");
  EXPECT_EQ(first.Text,
            R"({"links":[{"amount":0.30000001192092896,"id":"volume","macro":1}],"names":["Bright","Wide"]})");
  EXPECT_EQ(AssignMacros(first.Text).Text, first.Text);
}

}  // namespace
}  // namespace corvanthe
