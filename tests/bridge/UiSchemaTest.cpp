/*
 * Checks the one-line JSON text that BuildUiSchema produces for the user interface, and the
 * factory preset table that feeds it. Schema builds the text once and SchemaJson parses it once,
 * both held in function-local statics, so every test reads the same string. Tests compare raw
 * substrings where the exact bytes matter (key order, number format, commas) and parsed values
 * where only content matters. G wraps AppendG so expected numbers are written the way the schema
 * writes them. The embedded preset text closes the schema and is the only place line breaks may
 * appear.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/FactoryPresets.h"
#include "bridge/NumberText.h"
#include "bridge/UiSchema.h"
#include "engine/effects/SlicerDelay.h"
#include "engine/params/ParamTable.h"

namespace corvanthe {
namespace {

using Json = nlohmann::json;

// BuildUiSchema runs on the first call only. A test that builds the schema again, as the noise
// check does, compares a fresh build against this cached one.
const std::string& Schema() {
  static const std::string text = BuildUiSchema();
  return text;
}

// Parsed once from the cached text; a parse error throws on first use and fails whichever test
// asked first.
const Json& SchemaJson() {
  static const Json json = Json::parse(Schema());
  return json;
}

// Uses the same AppendG as the schema so expected slicer step values match it byte for byte.
std::string G(double value) {
  std::string out;
  AppendG(out, value);
  return out;
}

// The expectations follow %g: six significant digits, exponent form when the exponent is below -4
// or at least 6, trailing zeros dropped. So 1234567 becomes 1.23457e+06, 100000 (exponent 5) stays
// fixed, and 1e-5 takes a two-digit exponent. A float such as 0.4f still prints 0.4 because only
// six digits are kept.
TEST(UiSchema, NumbersPrintAsTheCLibrarysShortestGeneralFormat) {
  const std::pair<double, const char*> cases[] = {
      {0.4f, "0.4"},       {20000, "20000"},   {0.001, "0.001"},     {-13.7f, "-13.7"},  {0, "0"},
      {1, "1"},            {0.05f, "0.05"},    {1e-5, "1e-05"},      {1234567, "1.23457e+06"},
      {100000, "100000"},  {1e6, "1e+06"},     {-0.25, "-0.25"},     {0.0001, "0.0001"}, {1.5e-7f, "1.5e-07"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(G(value), text) << value;
}

TEST(UiSchema, TheFirstParameterAndAlgorithmReadExactlyAsDefined) {
  const std::string params = BuildParamsJson();
  // rfind with position 0 can only match at the start, so this is a starts-with check on the exact
  // bytes.
  EXPECT_EQ(params.rfind(R"([{"id":"oscCount","name":"Sources","section":"osc","kind":"choice","min":0,"max":7,"def":0,)"
                         R"("skew":1,"step":0,"unit":"","choices":["1","2","3","4","5","6","7","8"]},{"id":)",
                         0),
            0u);
  EXPECT_NE(Schema().find(R"("fmAlgorithms":[{"name":"Pairs","description":"Three carriers, each with a modulator of its )"
                          R"(own: three simple FM voices side by side, the classic electric piano","mods":[2,0,8,0,32,0],)"
                          R"("carriers":21,"feedback":5},{"name":"Stack")"),
            std::string::npos);
  // Parsing loses key order, so this raw prefix is what pins version, build and params as the
  // first three keys.
  EXPECT_EQ(Schema().rfind(R"({"version":"1.0.0","build":"2610131429","params":[{"id":"oscCount")", 0), 0u);
  // The stamp reported by GetBuildStamp must be the one written into the schema.
  EXPECT_EQ(GetBuildStamp(), "2610131429");
}

TEST(UiSchema, IsOneLineOfJsonWithEveryPart) {
  // One line, up to the embedded presets, which keep the line breaks of their text.
  const std::string_view embedded = GetEmbeddedPresets();
  // The embedded text is a JSON array; its content without the outer brackets (size - 2
  // characters) must end two characters before the schema's end. For example, with a
  // 1000-character schema and 102-character embedded text, the content occupies 898..997 and two
  // closing characters follow.
  const size_t embeddedAt = Schema().size() - 2 - (embedded.size() - 2);
  EXPECT_EQ(Schema().compare(embeddedAt, embedded.size() - 2, embedded.substr(1, embedded.size() - 2)), 0);
  // The first CR or LF falls exactly where the embedded content starts, so everything before it is
  // a single line.
  EXPECT_EQ(Schema().find_first_of("\r\n"), embeddedAt);
  const Json& schema = SchemaJson();
  ASSERT_TRUE(schema.is_object());
  // Eight keys in all: version, build, params, patterns, patternNames, fmAlgorithms, factory and
  // waves.
  EXPECT_EQ(schema.size(), 8u);
  EXPECT_EQ(schema["version"], "1.0.0");
  EXPECT_EQ(schema["build"], "2610131429");

  const Json& params = schema["params"];
  ASSERT_EQ(params.size(), size_t(kParamCount));
  for (int i = 0; i < kParamCount; ++i) {
    const ParamSpec& row = kParamSpecs[size_t(i)];
    const Json& p = params[size_t(i)];
    ASSERT_EQ(p["id"], row.id);
    // Eleven keys per parameter, as in the oscCount prefix above. Continuous parameters carry an
    // empty choices list; toggles and choices carry max + 1 labels, so oscCount with max 7 has
    // eight.
    ASSERT_EQ(p.size(), 11u);
    if (row.kind == ParamKind::Continuous) {
      ASSERT_EQ(p["kind"], "continuous");
      ASSERT_TRUE(p["choices"].empty()) << row.id;
    } else {
      ASSERT_EQ(p["kind"], row.kind == ParamKind::Toggle ? "toggle" : "choice");
      ASSERT_EQ(p["choices"].size(), size_t(row.max) + 1) << row.id;
    }
    // The written max is reread as a float, so it is compared with float tolerance.
    ASSERT_FLOAT_EQ(p["max"].get<float>(), row.max);
  }
  // Choice 40 of the wave parameters matches the last of the 41 wave drawings.
  EXPECT_EQ(params[size_t(FindParam("osc1Wave"))]["choices"][40], "Sample");

  // Counts are literals while the loops use the constants, so a change to the slicer tables shows
  // up here.
  ASSERT_EQ(schema["patterns"].size(), 13u);
  for (int p = 0; p < kSlicerPatternCount; ++p) {
    ASSERT_EQ(schema["patterns"][size_t(p)].size(), 16u);
    for (int s = 0; s < kSlicerSteps; ++s)
      EXPECT_FLOAT_EQ(schema["patterns"][size_t(p)][size_t(s)].get<float>(), kSlicerPatterns[p][s]);
  }
  EXPECT_EQ(schema["patternNames"].dump(),
            R"(["Sixteenths","Eighths","Offbeat","Gallop","Reverse gallop","Trance 1","Trance 2","Tresillo","Dotted",)"
            R"("Accent","Push","Stutter","Rolling"])");
  ASSERT_EQ(schema["fmAlgorithms"].size(), 10u);
  EXPECT_EQ(schema["fmAlgorithms"][9]["name"], "Additive");
  EXPECT_EQ(schema["fmAlgorithms"][9]["carriers"], 63);
  // The category counts in the preset table sum to 282 rows, and the embedded preset is entry 282,
  // giving 283.
  EXPECT_EQ(schema["factory"].size(), 283u);
}

TEST(UiSchema, WaveDrawingsHaveEightFramesForBankWavesAndOneOtherwise) {
  const Json& waves = SchemaJson()["waves"];
  ASSERT_EQ(waves.size(), 41u);
  for (int w = 0; w < 41; ++w) {
    // Indices 3–10, 12–26 and 29–38 have eight frames. Indices 0, 1, 2, 11, 27, 28, 39 and 40 have
    // one.
    const bool bank = (w >= 3 && w <= 10) || (w >= 12 && w <= 26) || (w >= 29 && w <= 38);
    ASSERT_EQ(waves[size_t(w)].size(), bank ? 8u : 1u) << w;
    for (const Json& frame : waves[size_t(w)]) {
      ASSERT_EQ(frame.size(), 64u) << w;
      for (const Json& point : frame) ASSERT_TRUE(point.is_number_integer());
    }
  }
  // Saw, square and triangle as drawn by their formulas.
  EXPECT_EQ(waves[0][0][0], -100);
  EXPECT_EQ(waves[0][0][32], 0);
  EXPECT_EQ(waves[0][0][63], 97);
  EXPECT_EQ(waves[1][0][31], 100);
  EXPECT_EQ(waves[1][0][32], -100);
  EXPECT_EQ(waves[2][0][16], 100);
  EXPECT_EQ(waves[2][0][48], -100);
  for (int w : {0, 1, 2})
    for (const Json& point : waves[size_t(w)][0]) EXPECT_TRUE(point.get<int>() >= -100 && point.get<int>() <= 100);
  // Sine, "User" and "Sample" all draw the sine; a quarter cycle in is the top.
  for (int w : {11, 39, 40}) {
    EXPECT_EQ(waves[size_t(w)][0][0], 0);
    EXPECT_EQ(waves[size_t(w)][0][16], 100);
    EXPECT_EQ(waves[size_t(w)][0][48], -100);
  }
  // The noises are drawn from a fixed seed: the same on every call, white wider than pink.
  EXPECT_EQ(waves[27], Json::parse(BuildUiSchema())["waves"][27]);
  int whiteSpread = 0, pinkSpread = 0;
  for (int j = 0; j < 64; ++j) {
    whiteSpread = std::max(whiteSpread, std::abs(waves[27][0][size_t(j)].get<int>()));
    pinkSpread = std::max(pinkSpread, std::abs(waves[28][0][size_t(j)].get<int>()));
    EXPECT_LE(std::abs(waves[27][0][size_t(j)].get<int>()), 90);
  }
  // The thresholds only require that neither noise drawing is flat.
  EXPECT_GT(whiteSpread, 30);
  EXPECT_GT(pinkSpread, 5);
}

TEST(FactoryPresets, TableHoldsEveryRowInOrderWithItsCategory) {
  std::map<std::string, int> counts;
  // Counting by category also proves every row has a category that appears in the expected map.
  for (const FactoryPreset& preset : kFactoryPresets) ++counts[preset.Category];
  const std::map<std::string, int> expected = {
      {"Other", 2}, {"Strings", 19}, {"Pad", 25},  {"Atmosphere", 42}, {"Choir", 10},  {"Rhythm", 18},
      {"Bass", 10}, {"Bell", 14},    {"Pluck", 23}, {"Lo-fi", 32},     {"Stabs", 20},  {"Kick", 14},
      {"Snare", 6}, {"Clap", 4},     {"Hat", 14},  {"Percussion", 15}, {"Lead", 9},    {"Keys", 5}};
  EXPECT_EQ(counts, expected);
  const std::pair<int, const char*> names[] = {{0, "Init"},          {1, "Classic Strings"},  {42, "Shoreline"},
                                               {96, "Hard Techno Kick Distorted"}, {175, "Tape-Box Harp"},
                                               {230, "Squidpipes Drone"}, {281, "Feedback Lead"}};
  for (const auto& [row, name] : names) EXPECT_STREQ(kFactoryPresets[size_t(row)].Name, name);

  int authored = 0, patterned = 0;
  for (int r = 0; r < kFactoryPresetCount; ++r) {
    const FactoryPreset& preset = kFactoryPresets[size_t(r)];
    // A null Author means the row takes the default author, as rows 189 and 191 below show.
    if (preset.Author) {
      EXPECT_STREQ(preset.Author, "Quendal");
      ++authored;
    }
    // A negative SlicerPattern means the row has no slicer pattern.
    if (preset.SlicerPattern >= 0) ++patterned;
    EXPECT_LE(preset.ValueCount, kFactoryValueCapacity);
  }
  EXPECT_EQ(authored, 39);
  EXPECT_EQ(patterned, 8);
  EXPECT_STREQ(kFactoryPresets[189].Author, "Quendal");
  EXPECT_EQ(kFactoryPresets[191].Author, nullptr);
  EXPECT_EQ(kFactoryPresets[127].SlicerPattern, 12);
  EXPECT_EQ(kFactoryPresets[34].SlicerPattern, 3);
}

TEST(FactoryPresets, TellingRowsAreWrittenAsDefined) {
  const Json& factory = SchemaJson()["factory"];
  // dump() writes keys sorted, which hides the written order. The raw search below checks that
  // order: name, pack, author, category, description, values.
  EXPECT_EQ(factory[0].dump(),
            R"({"author":"Quendal","category":"Other","description":"One sine wave, everything dry: the starting point.",)"
            R"("name":"Init","pack":"Factory","values":{}})");
  EXPECT_NE(Schema().find(R"("factory":[{"name":"Init","pack":"Factory","author":"Quendal","category":"Other",)"
                          R"("description":"One sine wave, everything dry: the starting point.","values":{}},{"name":)"),
            std::string::npos);
  // Row 1: the default author and its values in row order.
  EXPECT_EQ(factory[1]["author"], std::string(kDefaultFactoryAuthor));
  // A row without its own author reports kDefaultFactoryAuthor; row 0 names its author.
  EXPECT_EQ(FactoryPresetAuthor(1), kDefaultFactoryAuthor);
  EXPECT_EQ(FactoryPresetAuthor(0), "Quendal");
  EXPECT_NE(Schema().find(R"("values":{"oscCount":2,"fxBbd":1,"fxOn":1,"osc1Wave":0,"osc2Wave":0,"osc3Wave":0,)"
                          R"("spread":9,"fxMix":1,"volume":-13.7)"),
            std::string::npos);
  // Row 5: the "Trance 1" steps follow the row's pairs, without a comma when there are none.
  EXPECT_EQ(FindParam("slicerStep1"), 1076);
  EXPECT_EQ(FindParam("slicerStep16"), 1091);
  std::string steps;
  // Builds "slicerStep1":v1,...,"slicerStep16":v16 with commas only between entries.
  for (int s = 0; s < 16; ++s) {
    steps += s ? "," : "";
    steps += "\"slicerStep" + std::to_string(s + 1) + "\":" + G(kSlicerPatterns[5][s]);
  }
  const std::string row5 = R"({"name":"Gated Trance","pack":"Factory")";
  const size_t at = Schema().find(row5);
  ASSERT_NE(at, std::string::npos);
  const size_t values = Schema().find("\"values\":{", at);
  const size_t pairs = kFactoryPresets[5].ValueCount;
  if (pairs == 0) {
    // With no pairs of its own, the steps start right after "values":{ (10 characters), with no
    // leading comma.
    EXPECT_EQ(Schema().compare(values + 10, steps.size(), steps), 0);
  }
  // Either way the steps close the values object and the row.
  EXPECT_NE(Schema().find(steps + "}}", at), std::string::npos);
  // Assumes the row's own pairs never name a slicer step, so both counts add up.
  EXPECT_EQ(factory[5]["values"].size(), pairs + 16);
  // Row 42: its sample on the third source closes the row.
  EXPECT_NE(Schema().find(R"(,"samples":{"osc3":"Factory/Ocean Drum C3.wav"}},{"name":"Wind in the Wires")"),
            std::string::npos);
  // 40 is the Sample wave; 0.05f compares equal because the six-digit "0.05" rereads to the same
  // float.
  EXPECT_EQ(factory[42]["values"]["osc3Wave"], 40);
  EXPECT_EQ(factory[42]["values"]["osc3Pos"].get<float>(), 0.05f);
}

TEST(FactoryPresets, TheEmbeddedPresetIsTheLastEntry) {
  const std::string_view text = GetEmbeddedPresets();
  const Json embedded = Json::parse(text);
  ASSERT_TRUE(embedded.is_array());
  ASSERT_EQ(embedded.size(), 1u);
  // The embedded text keeps CR LF line breaks.
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  EXPECT_EQ(SchemaJson()["factory"][282], embedded[0]);
  EXPECT_EQ(embedded[0]["format"], "corvanthe-preset");
  EXPECT_FALSE(GetChangeLog().empty());
  EXPECT_EQ(GetChangeLog().rfind("# ", 0), 0u);
}

}  // namespace
}  // namespace corvanthe
