// The extra preset embedded after the factory rows: one whole preset file, in the form preset
// files are written, with every parameter's value, its modulation targets and its macros.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/FactoryPresets.h"
#include "bridge/UiSchema.h"
#include "engine/params/ParamTable.h"

namespace corvanthe {
namespace {

using Ordered = nlohmann::ordered_json;

// Every object's keys in byte order, at every depth.
void ExpectSortedKeys(const Ordered& value, const std::string& where) {
  // Keys are compared with std::string's byte order and must strictly rise, so a repeated key
  // fails too. Arrays are checked element by element, with "[]" added to the path shown on
  // failure.
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      EXPECT_TRUE(first || previous < key) << where << ": " << key << " after " << previous;
      previous = key;
      first = false;
      ExpectSortedKeys(member, where + "/" + key);
    }
  } else if (value.is_array()) {
    for (const Ordered& element : value) ExpectSortedKeys(element, where + "[]");
  }
}

TEST(ExtraPreset, IsOnePresetFileInTheFilesOwnForm) {
  const std::string_view text = GetEmbeddedPresets();
  // The exact size pins the embedded text byte for byte, so any edit to the preset must update
  // this number.
  EXPECT_EQ(text.size(), 36212u);
  ASSERT_GT(text.size(), 2u);
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');  // no line break after it: the schema takes the text between the brackets
  // CR LF line ends only; every member line is indented by two spaces a level and says "key" : value.
  size_t lines = 0;
  // Every LF is found in turn. The ASSERT keeps text[at - 1] in range, and the preceding byte must
  // be CR. The spaces after each break are counted and must be even.
  for (size_t at = 0; (at = text.find('\n', at)) != std::string_view::npos; ++at, ++lines) {
    ASSERT_GT(at, 0u);
    ASSERT_EQ(text[at - 1], '\r') << "a bare line feed at " << at;
    const size_t next = at + 1;
    const size_t indent = text.find_first_not_of(' ', next) - next;
    EXPECT_EQ(indent % 2, 0u) << "at " << at;
    // A line starting with a quote is a key or a macro name. The three bytes after its closing
    // quote must be " : " for a member, or a comma or CR for an array element.
    if (text[next + indent] == '"') {
      // A member, or a text element of an array (the macro names).
      const size_t close = text.find('"', next + indent + 1);
      const std::string_view after = text.substr(close + 1, 3);
      EXPECT_TRUE(after == " : " || after[0] == ',' || after[0] == '\r') << text.substr(next, 60);
    }
  }
  // Each parameter value takes its own line, so the line count must exceed the parameter count.
  EXPECT_GT(lines, size_t(kParamCount));
  // No key is followed by a bare colon, so every member uses the spaced " : " form.
  EXPECT_EQ(text.find("\": "), std::string_view::npos);

  // ordered_json keeps the keys in file order, so the sort check sees them as written.
  const Ordered presets = Ordered::parse(text);
  ASSERT_TRUE(presets.is_array());
  ASSERT_EQ(presets.size(), 1u);
  const Ordered& preset = presets[0];
  ExpectSortedKeys(preset, "preset");
  std::set<std::string> keys;
  for (const auto& [key, member] : preset.items()) keys.insert(key);
  // Everything a saved preset holds; the embedded presets name no wavetable files.
  EXPECT_EQ(keys, (std::set<std::string>{"author", "category", "description", "format", "macros", "mods", "name",
                                          "pack", "samples", "values", "version"}));
  EXPECT_EQ(preset["format"], "corvanthe-preset");
  EXPECT_EQ(preset["version"], 1);
  for (const char* key : {"author", "category", "description", "name", "pack"}) {
    ASSERT_TRUE(preset[key].is_string()) << key;
    EXPECT_FALSE(preset[key].get<std::string>().empty()) << key;
  }
  bool knownCategory = false;
  // The category must match some factory row, while the name must differ from every factory row.
  for (const FactoryPreset& row : kFactoryPresets) knownCategory = knownCategory || preset["category"] == row.Category;
  EXPECT_TRUE(knownCategory) << preset["category"];
  for (const FactoryPreset& row : kFactoryPresets) EXPECT_NE(preset["name"], row.Name);
  EXPECT_TRUE(preset["samples"].is_object());
}

TEST(ExtraPreset, SetsEveryParameterWithinItsRange) {
  const nlohmann::json preset = nlohmann::json::parse(GetEmbeddedPresets())[0];
  const nlohmann::json& values = preset["values"];
  ASSERT_TRUE(values.is_object());
  // Equal counts, together with one check per ParamSpec, mean there are no extra or missing
  // values.
  EXPECT_EQ(values.size(), size_t(kParamCount));
  for (const ParamSpec& row : kParamSpecs) {
    ASSERT_TRUE(values.contains(row.id)) << row.id;
    ASSERT_TRUE(values[row.id].is_number()) << row.id;
    const float value = values[row.id].get<float>();
    // A value that ConstrainValue leaves unchanged already lies in its parameter's range.
    EXPECT_EQ(ConstrainValue(row, value), value) << row.id;
  }
}

TEST(ExtraPreset, ModulationTargetsAndMacrosNameRealParameters) {
  const nlohmann::json preset = nlohmann::json::parse(GetEmbeddedPresets())[0];
  const nlohmann::json& mods = preset["mods"];
  ASSERT_TRUE(mods.is_object());
  EXPECT_EQ(mods.size(), 14u);
  for (const char* slot : {"lfo1", "lfo2", "lfo3", "lfo4", "env1", "env2", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}) {
    ASSERT_TRUE(mods.contains(slot)) << slot;
    const std::string target = mods[slot].get<std::string>();
    // An empty target means the slot is unused; any other target must name a continuous parameter.
    if (!target.empty()) {
      const int index = FindParam(target.c_str());
      ASSERT_GE(index, 0) << target;
      EXPECT_EQ(kParamSpecs[size_t(index)].kind, ParamKind::Continuous) << target;
    }
  }
  const nlohmann::json& macros = preset["macros"];
  ASSERT_TRUE(macros["names"].is_array());
  EXPECT_EQ(macros["names"].size(), 8u);
  for (const nlohmann::json& name : macros["names"]) EXPECT_LE(name.get<std::string>().size(), 40u);
  ASSERT_TRUE(macros["links"].is_array());
  EXPECT_FALSE(macros["links"].empty());
  // Nine entries let macros 1 to 8 index the array directly. Each macro may drive at most 16
  // links, each amount must lie within -1 to 1, and no link may target an id starting with
  // "macro".
  int perMacro[9] = {};
  for (const nlohmann::json& link : macros["links"]) {
    ASSERT_TRUE(link["macro"].is_number_integer());
    const int macro = link["macro"].get<int>();
    ASSERT_TRUE(macro >= 1 && macro <= 8);
    EXPECT_LE(++perMacro[macro], 16);
    const int index = FindParam(link["id"].get<std::string>().c_str());
    ASSERT_GE(index, 0) << link["id"];
    EXPECT_NE(std::strncmp(kParamSpecs[size_t(index)].id, "macro", 5), 0) << "a macro cannot drive a macro";
    EXPECT_LE(std::abs(link["amount"].get<double>()), 1.0);
    EXPECT_FALSE(macros["names"][size_t(macro - 1)].get<std::string>().empty()) << "macro " << macro << " drives but has no name";
  }
}

TEST(ChangeLog, IsMarkdownOfItsFixedSize) {
  const std::string_view log = GetChangeLog();
  EXPECT_EQ(log.size(), 4385u);
  EXPECT_EQ(log.rfind("# ", 0), 0u);
  EXPECT_NE(log.find("\n## "), std::string_view::npos);
  // The change log uses LF only, unlike the CR LF of the preset text, and ends with a line break.
  EXPECT_EQ(log.find('\r'), std::string_view::npos);
  EXPECT_EQ(log.back(), '\n');
}

}  // namespace
}  // namespace corvanthe
