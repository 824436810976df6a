#include "bridge/PresetStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bridge/JsonFile.h"
#include "platform/FileFaults.h"
#include "platform/FileReading.h"
#include "tests/platform/TempFolder.h"

namespace corvanthe {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::test::TempFolder;

// Every file and folder below root, as relative paths in sorted order.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> found;
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    found.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  std::sort(found.begin(), found.end());
  return found;
}

json Preset(const std::string& name, const std::string& pack = "") {
  json preset = {{"name", name}, {"values", {{"filter1Cutoff", 440.0}}}};
  if (!pack.empty()) preset["pack"] = pack;
  return preset;
}

struct PresetsFixture : ::testing::Test {
  TempFolder Root;
  std::string Presets = Root / "Presets";
  std::string Read(const std::string& relative) { return platform::ReadFileText(Presets + "/" + relative); }
};

TEST(PresetNames, ForbiddenCharactersAndOuterSpacesGo) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Warm: Pad? ", "Warm Pad"},
      {"\"#@,;:<>*^|?\\/", ""},
      {" :: ?? ", ""},
      {"a/b\\c", "abc"},
      {"../../etc/passwd", "....etcpasswd"},
      {"\tTab\t", "\tTab\t"},
      {"Caf\xC3\xA9 \xE2\x9C\xA8", "Caf\xC3\xA9 \xE2\x9C\xA8"},
      {"  inner  spaces  ", "inner  spaces"},
      {"...", "..."},
  };
  for (const auto& [text, clean] : cases) EXPECT_EQ(SanitizePresetName(text), clean) << text;

  std::string inPlace = " a:b ";
  RemoveForbiddenNameChars(inPlace);
  EXPECT_EQ(inPlace, " ab ");

  EXPECT_TRUE(IsSafeEntryName("....etcpasswd"));
  EXPECT_TRUE(IsSafeEntryName(".hidden"));
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "....", std::string("a\0b", 3), std::string("a/b"), std::string("a\\b")})
    EXPECT_FALSE(IsSafeEntryName(bad)) << bad;
}

TEST_F(PresetsFixture, TheFileIsWrittenByteForByte) {
  json preset = Preset("  Warm: Pad? ");
  preset["author"] = "Ann";
  preset["values"] = {{"b", 1}, {"a", 0.5}, {"\xC3\xA9", true}};
  preset["mods"] = {{"lfo1", "filter1Cutoff"}};
  preset["tables"] = json::array();
  preset["format"] = "ignored";
  preset["version"] = 7;
  preset["extra"] = "dropped";
  preset["category"] = 5;  // not a string: counts as absent
  ASSERT_TRUE(SavePreset(Presets, preset));
  EXPECT_EQ(Tree(Presets), std::vector<std::string>{"Warm Pad.corvanthe"});
  EXPECT_EQ(Read("Warm Pad.corvanthe"),
            "{\r\n"
            "  \"author\": \"Ann\",\r\n"
            "  \"category\": \"\",\r\n"
            "  \"description\": \"\",\r\n"
            "  \"format\": \"corvanthe-preset\",\r\n"
            "  \"mods\": {\r\n"
            "    \"lfo1\": \"filter1Cutoff\"\r\n"
            "  },\r\n"
            "  \"name\": \"Warm Pad\",\r\n"
            "  \"pack\": \"\",\r\n"
            "  \"tables\": [],\r\n"
            "  \"values\": {\r\n"
            "    \"a\": 0.5,\r\n"
            "    \"b\": 1,\r\n"
            "    \"\xC3\xA9\": true\r\n"
            "  },\r\n"
            "  \"version\": 1\r\n"
            "}");
  // A line feed inside a text stays an escape, never a line break of the file.
  EXPECT_EQ(FormatJsonFile(json{{"t", "a\nb"}}), "{\r\n  \"t\": \"a\\nb\"\r\n}");
}

TEST_F(PresetsFixture, SavingNeedsAnObjectANameAndValues) {
  EXPECT_FALSE(SavePreset(Presets, json::array()));
  EXPECT_FALSE(SavePreset(Presets, json(nullptr)));
  EXPECT_FALSE(SavePreset(Presets, json{{"values", json::object()}}));
  EXPECT_FALSE(SavePreset(Presets, json{{"name", " :?: "}, {"values", json::object()}}));
  EXPECT_FALSE(SavePreset(Presets, json{{"name", 3}, {"values", json::object()}}));
  EXPECT_FALSE(SavePreset(Presets, json{{"name", "NoValues"}}));
  EXPECT_FALSE(SavePreset("", Preset("x")));
  EXPECT_EQ(Tree(Root.Path()), std::vector<std::string>{});
  // Any "values" will do, as the page sent it.
  EXPECT_TRUE(SavePreset(Presets, json{{"name", "Null"}, {"values", nullptr}}));
}

TEST_F(PresetsFixture, NamesNeverLeaveTheirFolder) {
  const json escapes[] = {
      Preset(".."), Preset("."), Preset("...."), Preset(std::string("a\0b", 3)),
      Preset("x", ".."), Preset("x", "."), Preset("x", " .. "), Preset("x", std::string("p\0q", 3)),
  };
  for (const json& preset : escapes) EXPECT_FALSE(SavePreset(Presets, preset)) << preset.dump();
  EXPECT_EQ(Tree(Root.Path()), std::vector<std::string>{});

  // Separators are removed, so these stay inside the Presets folder under odd but harmless names.
  EXPECT_TRUE(SavePreset(Presets, Preset("../../evil", "/etc")));
  EXPECT_TRUE(SavePreset(Presets, Preset("x", "../up")));
  EXPECT_EQ(Tree(Root.Path()), (std::vector<std::string>{"Presets/", "Presets/..up/", "Presets/..up/x.corvanthe",
                                                         "Presets/etc/", "Presets/etc/....evil.corvanthe"}));
  EXPECT_FALSE(DeletePreset(Presets, ".."));
  EXPECT_TRUE(DeletePreset(Presets, "../../evil"));
}

TEST_F(PresetsFixture, ListingOrderPacksAndWhatCounts) {
  const std::string good = R"({"format":"corvanthe-preset","values":{}})";
  Root.Write("Presets/b.corvanthe", good);
  Root.Write("Presets/A.corvanthe", good);
  Root.Write("Presets/Zed/z.corvanthe", R"({"format":"corvanthe-preset","values":1,"name":"Zee","pack":"Other",)"
                                        R"("author":1,"samples":{"osc1":"Kick.wav"},"version":"any"})");
  Root.Write("Presets/Mine/m.corvanthe", R"({"format":"corvanthe-preset","values":{},"name":5,"description":"d"})");
  Root.Write("Presets/Mine/Deep/deep.corvanthe", good);  // two levels down: never looked at
  Root.Write("Presets/Mine/notes.txt", good);
  Root.Write("Presets/c.CORVANTHE", good);
  Root.Write("Presets/other.corvanthe", R"({"format":"something-else","values":{}})");
  Root.Write("Presets/nofmt.corvanthe", R"({"format":1,"values":{}})");
  Root.Write("Presets/novalues.corvanthe", R"({"format":"corvanthe-preset"})");
  Root.Write("Presets/array.corvanthe", "[1,2]");
  Root.Write("Presets/broken.corvanthe", "{\"format\":");
  Root.Write("Presets/deep.corvanthe", std::string(100000, '[') + std::string(100000, ']'));

  std::vector<std::string> listed;
  for (const fs::path& file : ListPresetFiles(Presets)) listed.push_back(fs::relative(file, Presets).string());
  EXPECT_EQ(listed, (std::vector<std::string>{"A.corvanthe", "Mine/m.corvanthe", "Zed/z.corvanthe", "array.corvanthe",
                                              "b.corvanthe", "broken.corvanthe", "deep.corvanthe", "nofmt.corvanthe",
                                              "novalues.corvanthe", "other.corvanthe"}));

  const json expected = json::parse(R"([
    {"name":"A","pack":"","author":"","category":"","description":"","values":{}},
    {"name":"m","pack":"Mine","author":"","category":"","description":"d","values":{}},
    {"name":"Zee","pack":"Zed","author":"","category":"","description":"","values":1,"samples":{"osc1":"Kick.wav"}},
    {"name":"b","pack":"","author":"","category":"","description":"","values":{}}])");
  EXPECT_EQ(ListPresets(Presets), expected);
  EXPECT_EQ(ListPresets(Root / "missing"), json::array());
  EXPECT_EQ(ListPresets(Root.Write("plain", "")), json::array());

  // Not listed, but found by its stem, so saving under that name replaces it and deleting deletes it.
  EXPECT_EQ(FindPresetFile(Presets, "other"), fs::path(Presets + "/other.corvanthe"));
  EXPECT_TRUE(DeletePreset(Presets, "other"));
  EXPECT_TRUE(FindPresetFile(Presets, "other").empty());
}

TEST_F(PresetsFixture, PresetsMoveBetweenPacksAndEmptiedPacksGo) {
  ASSERT_TRUE(SavePreset(Presets, Preset("Lead")));
  ASSERT_TRUE(SavePreset(Presets, Preset("Lead", "Mine")));
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Mine/", "Mine/Lead.corvanthe"}));

  ASSERT_TRUE(SavePreset(Presets, Preset("Lead")));
  EXPECT_EQ(Tree(Presets), std::vector<std::string>{"Lead.corvanthe"});

  // The same name and pack again: overwritten in place.
  json changed = Preset("Lead");
  changed["author"] = "Bo";
  ASSERT_TRUE(SavePreset(Presets, changed));
  EXPECT_EQ(Tree(Presets), std::vector<std::string>{"Lead.corvanthe"});
  EXPECT_EQ(ListPresets(Presets)[0]["author"], "Bo");

  // A pack that keeps other presets stays.
  ASSERT_TRUE(SavePreset(Presets, Preset("Pad", "Mine")));
  ASSERT_TRUE(SavePreset(Presets, Preset("Bass", "Mine")));
  ASSERT_TRUE(SavePreset(Presets, Preset("Pad", "Other")));
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Lead.corvanthe", "Mine/", "Mine/Bass.corvanthe", "Other/",
                                                     "Other/Pad.corvanthe"}));
  EXPECT_TRUE(DeletePreset(Presets, " Bass? "));
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Lead.corvanthe", "Other/", "Other/Pad.corvanthe"}));
  EXPECT_FALSE(DeletePreset(Presets, "Bass"));
  EXPECT_FALSE(DeletePreset(Presets, ""));
}

TEST_F(PresetsFixture, OfTwoFilesWithOneStemTheFirstSortedIsFoundAndDeleted) {
  Root.Write("Presets/B/Same.corvanthe", R"({"format":"corvanthe-preset","values":{}})");
  Root.Write("Presets/A/Same.corvanthe", R"({"format":"corvanthe-preset","values":{}})");
  EXPECT_EQ(FindPresetFile(Presets, "Same"), fs::path(Presets + "/A/Same.corvanthe"));
  EXPECT_TRUE(DeletePreset(Presets, "Same"));
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"B/", "B/Same.corvanthe"}));
}

TEST_F(PresetsFixture, FileSystemFaultsAnswerFalseAndLoseNothing) {
  ASSERT_TRUE(SavePreset(Presets, Preset("Keep", "Mine")));
  const std::string before = Read("Mine/Keep.corvanthe");
  json changed = Preset("Keep", "Mine");
  changed["author"] = "new";
  json moved = Preset("Keep");

  {
    platform::FileFaultPlan plan;
    plan.FailNextWriteAfterBytes = 10;
    platform::ScopedFileFaults faults(plan);
    EXPECT_FALSE(SavePreset(Presets, changed));
  }
  {
    platform::FileFaultPlan plan;
    plan.FailNextWriteAfterBytes = 0;
    platform::ScopedFileFaults faults(plan);
    EXPECT_FALSE(SavePreset(Presets, moved));  // the old file must not go when the new one failed
  }
  {
    platform::FileFaultPlan plan;
    plan.ReadOnlyFolders = {Presets + "/Mine"};
    platform::ScopedFileFaults faults(plan);
    EXPECT_FALSE(SavePreset(Presets, changed));
    EXPECT_FALSE(SavePreset(Presets, Preset("New", "Mine")));
    EXPECT_FALSE(DeletePreset(Presets, "Keep"));
  }
  {
    platform::FileFaultPlan plan;
    plan.ReadOnlyFolders = {Presets};
    platform::ScopedFileFaults faults(plan);
    EXPECT_FALSE(SavePreset(Presets, Preset("Top")));
    EXPECT_FALSE(SavePreset(Presets, Preset("Top", "NewPack")));
  }
  EXPECT_EQ(Read("Mine/Keep.corvanthe"), before);
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Mine/", "Mine/Keep.corvanthe"}));

  {
    // The new file is in place; an old file that cannot be removed stays, and the answer is true.
    platform::FileFaultPlan plan;
    plan.ReadOnlyFolders = {Presets + "/Mine"};
    platform::ScopedFileFaults faults(plan);
    EXPECT_TRUE(SavePreset(Presets, moved));
  }
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Keep.corvanthe", "Mine/", "Mine/Keep.corvanthe"}));

  // A Presets folder that cannot be made: a file stands where its parent should be.
  const std::string blocked = Root.Write("blocker", "x") + "/Presets";
  EXPECT_FALSE(SavePreset(blocked, Preset("x")));
  EXPECT_EQ(ListPresets(blocked), json::array());
  EXPECT_FALSE(DeletePreset(blocked, "x"));
}

}  // namespace
}  // namespace corvanthe
