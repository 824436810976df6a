/*
 * Tests the preset store: how names are cleaned, the exact bytes SavePreset writes, which files
 * ListPresetFiles and ListPresets report, and how FindPresetFile and DeletePreset locate a preset
 * by its file stem. It also covers moving presets between pack folders, injected file-system
 * faults, symlinks, the size limit and randomly damaged files. Each fixture test works in a fresh
 * TempFolder whose "Presets" subfolder is the store root. Tree snapshots that folder so a test can
 * check that nothing beyond the expected entries was created or removed. Preset builds a minimal
 * object for saving.
 */
#include "bridge/PresetStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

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
  // A missing root yields an empty list instead of an iterator error, so tests can check that a
  // refused save did not even create the Presets folder.
  if (!fs::exists(root)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    found.push_back(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
  // Sorting makes the comparison independent of directory iteration order, which the standard
  // library leaves unspecified.
  std::sort(found.begin(), found.end());
  return found;
}

// Holds the two keys saving requires, a name and an object of values; pack is set only when
// non-empty, so the default means the top level of Presets.
json Preset(const std::string& name, const std::string& pack = "") {
  json preset = {{"name", name}, {"values", {{"filter1Cutoff", 440.0}}}};
  if (!pack.empty()) preset["pack"] = pack;
  return preset;
}

struct PresetsFixture : ::testing::Test {
  TempFolder Root;
  // Only a path: the folder is not made here, so the store must create it on the first successful
  // save.
  std::string Presets = Root / "Presets";
  std::string Read(const std::string& relative) { return platform::ReadFileText(Presets + "/" + relative); }
};

TEST(PresetNames, ForbiddenCharactersAndOuterSpacesGo) {
  // Each pair is raw input and the expected SanitizePresetName result: forbidden characters go,
  // then outer spaces are trimmed, while tabs, inner spaces, dots and non-ASCII bytes stay. For
  // example, "  Warm: Pad? " loses ':' and '?' and then its outer spaces, giving "Warm Pad".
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

  // Unlike SanitizePresetName, this edits in place and does not trim, so the outer spaces survive.
  std::string inPlace = " a:b ";
  RemoveForbiddenNameChars(inPlace);
  EXPECT_EQ(inPlace, " ab ");

  // IsSafeEntryName accepts leading or repeated dots mixed with other characters, but rejects an
  // empty name, names made only of dots, an embedded NUL and either separator. So "..." passes
  // sanitizing yet still cannot become an entry.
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
  // The file name is the cleaned name plus the .corvanthe extension, placed directly in Presets
  // because no pack is given.
  EXPECT_EQ(Tree(Presets), std::vector<std::string>{"Warm Pad.corvanthe"});
  // The expected text shows the format: sorted keys, two-space indent, CRLF line ends and no final
  // line end. The name is cleaned, and format and version are the store's own values. Unknown keys
  // such as extra are dropped, missing or non-string text fields become "", and values, mods and
  // tables are kept as given.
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
  // Refused in turn: not an object, null, no name, a name that cleans to nothing, a non-string
  // name, and no values; after that, an empty folder path.
  EXPECT_FALSE(SavePreset(Presets, json::array()));
  EXPECT_FALSE(SavePreset(Presets, json(nullptr)));
  EXPECT_FALSE(SavePreset(Presets, json{{"values", json::object()}}));
  EXPECT_FALSE(SavePreset(Presets, json{{"name", " :?: "}, {"values", json::object()}}));
  EXPECT_FALSE(SavePreset(Presets, json{{"name", 3}, {"values", json::object()}}));
  EXPECT_FALSE(SavePreset(Presets, json{{"name", "NoValues"}}));
  EXPECT_FALSE(SavePreset("", Preset("x")));
  // Values that are not an object would make a file no listing shows.
  EXPECT_FALSE(SavePreset(Presets, json{{"name", "Null"}, {"values", nullptr}}));
  EXPECT_FALSE(SavePreset(Presets, json{{"name", "Text"}, {"values", "x"}}));
  // No refused save may create even the Presets folder.
  EXPECT_EQ(Tree(Root.Path()), std::vector<std::string>{});
}

TEST_F(PresetsFixture, NamesNeverLeaveTheirFolder) {
  // Each name or pack here cleans to something IsSafeEntryName rejects, either only dots or text
  // containing NUL; " .. " trims to "..". Saving must fail before any folder is made.
  const json escapes[] = {
      Preset(".."), Preset("."), Preset("...."), Preset(std::string("a\0b", 3)),
      Preset("x", ".."), Preset("x", "."), Preset("x", " .. "), Preset("x", std::string("p\0q", 3)),
  };
  for (const json& preset : escapes) EXPECT_FALSE(SavePreset(Presets, preset)) << preset.dump();
  EXPECT_EQ(Tree(Root.Path()), std::vector<std::string>{});

  // Separators are removed, so these stay inside the Presets folder under odd but harmless names.
  EXPECT_TRUE(SavePreset(Presets, Preset("../../evil", "/etc")));
  EXPECT_TRUE(SavePreset(Presets, Preset("x", "../up")));
  // The pack "/etc" loses its slash to become "etc", and "../up" becomes "..up", so both land
  // exactly one level under Presets.
  EXPECT_EQ(Tree(Root.Path()), (std::vector<std::string>{"Presets/", "Presets/..up/", "Presets/..up/x.corvanthe",
                                                         "Presets/etc/", "Presets/etc/....evil.corvanthe"}));
  // Deleting cleans the given name first: ".." stays unsafe and is refused, while "../../evil"
  // cleans to "....evil", the stem of the file saved above inside etc/.
  EXPECT_FALSE(DeletePreset(Presets, ".."));
  EXPECT_TRUE(DeletePreset(Presets, "../../evil"));
}

TEST_F(PresetsFixture, ListingOrderPacksAndWhatCounts) {
  const std::string good = R"({"format":"corvanthe-preset","values":{}})";
  Root.Write("Presets/b.corvanthe", good);
  Root.Write("Presets/A.corvanthe", good);
  Root.Write("Presets/Zed/z.corvanthe", R"({"format":"corvanthe-preset","values":{"volume":-3},"name":"Zee",)"
                                        R"("pack":"Other","author":1,"samples":{"osc1":"Kick.wav"},"version":"any"})");
  Root.Write("Presets/Zed/y.corvanthe", R"({"format":"corvanthe-preset","values":"x"})");  // values of no use
  Root.Write("Presets/Mine/m.corvanthe", R"({"format":"corvanthe-preset","values":{},"name":5,"description":"d"})");
  Root.Write("Presets/Mine/Deep/deep.corvanthe", good);  // two levels down: never looked at
  Root.Write("Presets/Mine/notes.txt", good);
  Root.Write("Presets/c.CORVANTHE", good);
  Root.Write("Presets/other.corvanthe", R"({"format":"something-else","values":{}})");
  Root.Write("Presets/nofmt.corvanthe", R"({"format":1,"values":{}})");
  Root.Write("Presets/novalues.corvanthe", R"({"format":"corvanthe-preset"})");
  Root.Write("Presets/array.corvanthe", "[1,2]");
  Root.Write("Presets/broken.corvanthe", "{\"format\":");
  // A deeply nested array: ListPresetFiles still lists the file, but it must not show up among the
  // presets.
  Root.Write("Presets/deep.corvanthe", std::string(100000, '[') + std::string(100000, ']'));

  std::vector<std::string> listed;
  // ListPresetFiles returns every file with the exact lowercase extension, at the top or one pack
  // folder down, whatever its content. The paths are sorted bytewise, so uppercase comes first.
  // c.CORVANTHE, notes.txt and the file two levels down are left out.
  for (const fs::path& file : ListPresetFiles(Presets)) listed.push_back(fs::relative(file, Presets).string());
  EXPECT_EQ(listed, (std::vector<std::string>{"A.corvanthe", "Mine/m.corvanthe", "Zed/y.corvanthe", "Zed/z.corvanthe",
                                              "array.corvanthe",
                                              "b.corvanthe", "broken.corvanthe", "deep.corvanthe", "nofmt.corvanthe",
                                              "novalues.corvanthe", "other.corvanthe"}));

  // Only files whose format is "corvanthe-preset" and whose values are an object survive. Name
  // comes from the stem and pack from the parent folder, so the file claiming Zee in Other is
  // listed as z in Zed. A non-string author becomes "", version is dropped and an object samples
  // is kept.
  const json expected = json::parse(R"([
    {"name":"A","pack":"","author":"","category":"","description":"","values":{}},
    {"name":"m","pack":"Mine","author":"","category":"","description":"d","values":{}},
    {"name":"z","pack":"Zed","author":"","category":"","description":"","values":{"volume":-3},
     "samples":{"osc1":"Kick.wav"}},
    {"name":"b","pack":"","author":"","category":"","description":"","values":{}}])");
  EXPECT_EQ(ListPresets(Presets), expected);
  // Both a missing folder and a path that is a plain file list as an empty array.
  EXPECT_EQ(ListPresets(Root / "missing"), json::array());
  EXPECT_EQ(ListPresets(Root.Write("plain", "")), json::array());

  // Not listed, but found by its stem, so saving under that name replaces it and deleting deletes it.
  EXPECT_EQ(FindPresetFile(Presets, "other"), fs::path(Presets + "/other.corvanthe"));
  EXPECT_TRUE(DeletePreset(Presets, "other"));
  EXPECT_TRUE(FindPresetFile(Presets, "other").empty());
}

TEST_F(PresetsFixture, PresetsMoveBetweenPacksAndEmptiedPacksGo) {
  ASSERT_TRUE(SavePreset(Presets, Preset("Lead")));
  // The same name saved with a pack moves the preset: the top-level file is removed rather than
  // duplicated.
  ASSERT_TRUE(SavePreset(Presets, Preset("Lead", "Mine")));
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Mine/", "Mine/Lead.corvanthe"}));

  // Moving back removes Mine, which is now empty.
  ASSERT_TRUE(SavePreset(Presets, Preset("Lead")));
  EXPECT_EQ(Tree(Presets), std::vector<std::string>{"Lead.corvanthe"});

  // The same name and pack again: overwritten in place.
  json changed = Preset("Lead");
  changed["author"] = "Bo";
  ASSERT_TRUE(SavePreset(Presets, changed));
  EXPECT_EQ(Tree(Presets), std::vector<std::string>{"Lead.corvanthe"});
  // The listing reads the rewritten file, so the new author shows.
  EXPECT_EQ(ListPresets(Presets)[0]["author"], "Bo");

  // A pack that keeps other presets stays.
  ASSERT_TRUE(SavePreset(Presets, Preset("Pad", "Mine")));
  ASSERT_TRUE(SavePreset(Presets, Preset("Bass", "Mine")));
  ASSERT_TRUE(SavePreset(Presets, Preset("Pad", "Other")));
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Lead.corvanthe", "Mine/", "Mine/Bass.corvanthe", "Other/",
                                                     "Other/Pad.corvanthe"}));
  // The given name is cleaned, so " Bass? " finds Bass.corvanthe; removing the last file in Mine
  // removes that folder too.
  EXPECT_TRUE(DeletePreset(Presets, " Bass? "));
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Lead.corvanthe", "Other/", "Other/Pad.corvanthe"}));
  // A second delete finds nothing and answers false, and so does an empty name.
  EXPECT_FALSE(DeletePreset(Presets, "Bass"));
  EXPECT_FALSE(DeletePreset(Presets, ""));
}

TEST_F(PresetsFixture, OfTwoFilesWithOneStemTheFirstSortedIsFoundAndDeleted) {
  Root.Write("Presets/B/Same.corvanthe", R"({"format":"corvanthe-preset","values":{}})");
  Root.Write("Presets/A/Same.corvanthe", R"({"format":"corvanthe-preset","values":{}})");
  // The match is the first in sorted path order, so A/ wins even though B/ was written first; only
  // that one file is then deleted.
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
    // With Mine read-only, rewriting, adding and deleting inside it all fail.
    plan.ReadOnlyFolders = {Presets + "/Mine"};
    platform::ScopedFileFaults faults(plan);
    EXPECT_FALSE(SavePreset(Presets, changed));
    EXPECT_FALSE(SavePreset(Presets, Preset("New", "Mine")));
    EXPECT_FALSE(DeletePreset(Presets, "Keep"));
  }
  {
    platform::FileFaultPlan plan;
    // With Presets read-only, neither a top-level file nor a new pack folder can be made.
    plan.ReadOnlyFolders = {Presets};
    platform::ScopedFileFaults faults(plan);
    EXPECT_FALSE(SavePreset(Presets, Preset("Top")));
    EXPECT_FALSE(SavePreset(Presets, Preset("Top", "NewPack")));
  }
  // After every failure above, the original bytes and the whole tree are unchanged.
  EXPECT_EQ(Read("Mine/Keep.corvanthe"), before);
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Mine/", "Mine/Keep.corvanthe"}));

  {
    // The new file is in place; an old file that cannot be removed stays, and the answer is true.
    platform::FileFaultPlan plan;
    plan.ReadOnlyFolders = {Presets + "/Mine"};
    platform::ScopedFileFaults faults(plan);
    EXPECT_TRUE(SavePreset(Presets, moved));
  }
  // So a move can end with two copies: the new top-level file and the old one in the pack.
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Keep.corvanthe", "Mine/", "Mine/Keep.corvanthe"}));

  // A Presets folder that cannot be made: a file stands where its parent should be.
  const std::string blocked = Root.Write("blocker", "x") + "/Presets";
  EXPECT_FALSE(SavePreset(blocked, Preset("x")));
  // Listing and deleting under a Presets path that cannot exist answer empty and false.
  EXPECT_EQ(ListPresets(blocked), json::array());
  EXPECT_FALSE(DeletePreset(blocked, "x"));
}

// A preset's identity is its file's stem: the listed name, what deleting and moving find. A "name"
// inside the file that differs (a file renamed or copied by hand) changes nothing of that.
TEST_F(PresetsFixture, ListedNameDeleteAndMoveAgreeOnTheFile) {
  Root.Write("Presets/Pad.corvanthe", R"({"format":"corvanthe-preset","name":"Bass","values":{"volume":-1}})");
  Root.Write("Presets/Bass.corvanthe", R"({"format":"corvanthe-preset","name":"Lead","values":{"volume":-2}})");
  // Sorted by file, Bass.corvanthe (inner name Lead) comes first and is reported as Bass with its
  // own volume of -2.
  const json listed = ListPresets(Presets);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "Bass");
  EXPECT_EQ(listed[0]["values"]["volume"], -2);
  EXPECT_EQ(listed[1]["name"], "Pad");

  // The stem decides the match: Bass.corvanthe goes, not Pad.corvanthe, even though Pad's inner
  // name is Bass.
  EXPECT_TRUE(DeletePreset(Presets, "Bass"));
  EXPECT_EQ(Tree(Presets), std::vector<std::string>{"Pad.corvanthe"});
  EXPECT_EQ(ListPresets(Presets)[0]["values"]["volume"], -1);

  // Moving into a pack takes the file listed under the name, and only that one.
  ASSERT_TRUE(SavePreset(Presets, Preset("Pad", "Mine")));
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Mine/", "Mine/Pad.corvanthe"}));

  // A file named with characters a cleaned name loses is still deleted by its listed name.
  Root.Write("Presets/a#b.corvanthe", R"({"format":"corvanthe-preset","values":{}})");
  // '#' is removed from saved names, so cleaning "a#b" would give "ab"; the test still expects
  // deletion by the raw listed stem to work.
  ASSERT_EQ(ListPresets(Presets)[1]["name"], "a#b");
  EXPECT_TRUE(DeletePreset(Presets, "a#b"));
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Mine/", "Mine/Pad.corvanthe"}));
}

// A folder is a pack whatever its name, never a preset file.
TEST_F(PresetsFixture, AFolderNamedLikeAPresetIsAPack) {
  // The pack folder ends in .corvanthe, so listing must treat it as a folder to look inside, not
  // as a preset file.
  ASSERT_TRUE(SavePreset(Presets, Preset("Lead", "Mine.corvanthe")));
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Mine.corvanthe/", "Mine.corvanthe/Lead.corvanthe"}));
  const json listed = ListPresets(Presets);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Lead");
  EXPECT_EQ(listed[0]["pack"], "Mine.corvanthe");
  // Only files match by stem, so the folder does not make "Mine" findable.
  EXPECT_TRUE(FindPresetFile(Presets, "Mine").empty());
  // A preset file cannot take the folder's place: refused, and the pack stays whole.
  EXPECT_FALSE(SavePreset(Presets, Preset("Mine")));
  EXPECT_EQ(Tree(Presets), (std::vector<std::string>{"Mine.corvanthe/", "Mine.corvanthe/Lead.corvanthe"}));

  // Deleting Lead empties the pack and its folder goes, after which Mine.corvanthe can be saved as
  // a file.
  EXPECT_TRUE(DeletePreset(Presets, "Lead"));
  EXPECT_EQ(Tree(Presets), std::vector<std::string>{});
  EXPECT_TRUE(SavePreset(Presets, Preset("Mine")));
  EXPECT_EQ(Tree(Presets), std::vector<std::string>{"Mine.corvanthe"});
}

// Links inside the Presets folder are followed only where they stay inside it.
TEST_F(PresetsFixture, LinksNeverLeadSavingOrDeletingOutOfTheFolder) {
  const std::string outside = Root.Write("elsewhere/x.corvanthe", R"({"format":"corvanthe-preset","values":{}})");
  Root.Write("elsewhere/keep.txt", "mine");
  Root.Write("Presets/Mine/In.corvanthe", R"({"format":"corvanthe-preset","values":{}})");
  // Four links: a folder outside, Presets itself, a pack inside, and a file outside.
  fs::create_symlink(Root / "elsewhere", Presets + "/linkpack");
  fs::create_symlink(".", Presets + "/self");
  fs::create_symlink("Mine", Presets + "/alias");
  fs::create_symlink(outside, Presets + "/out.corvanthe");

  // Listed once each, none from outside.
  std::vector<std::string> listed;
  for (const fs::path& file : ListPresetFiles(Presets)) listed.push_back(fs::relative(file, Presets).string());
  // Only the real file appears: linkpack and out lead outside, self points back at Presets, and
  // alias would list In a second time.
  EXPECT_EQ(listed, std::vector<std::string>{"Mine/In.corvanthe"});
  EXPECT_EQ(ListPresets(Presets).size(), 1u);

  // Files reachable only through links out of Presets cannot be deleted, and link packs cannot be
  // saved into.
  EXPECT_FALSE(DeletePreset(Presets, "x"));
  EXPECT_FALSE(DeletePreset(Presets, "out"));
  EXPECT_FALSE(SavePreset(Presets, Preset("New", "linkpack")));
  EXPECT_FALSE(SavePreset(Presets, Preset("New", "self")));
  EXPECT_EQ(Tree(Root / "elsewhere"), (std::vector<std::string>{"keep.txt", "x.corvanthe"}));

  // Saving under the name of a link to a file outside replaces the link, never the file.
  const std::string before = platform::ReadFileText(outside);
  EXPECT_TRUE(SavePreset(Presets, Preset("out")));
  // After the save, out.corvanthe is a regular file in place of the link.
  EXPECT_FALSE(fs::is_symlink(Presets + "/out.corvanthe"));
  EXPECT_EQ(platform::ReadFileText(outside), before);
  EXPECT_EQ(ListPresets(Presets).size(), 2u);

  // A Presets folder that is itself a link (the data kept on another disk) works as any other.
  fs::create_symlink(Presets, Root / "LinkedPresets");
  EXPECT_EQ(ListPresets(Root / "LinkedPresets").size(), 2u);
  EXPECT_TRUE(SavePreset(Root / "LinkedPresets", Preset("Via", "Mine")));
  EXPECT_TRUE(DeletePreset(Root / "LinkedPresets", "Via"));
}

TEST_F(PresetsFixture, FilesOverTheLimitAreNeitherListedNorSaved) {
  json big = Preset("Big");
  // A description of the full limit alone pushes the formatted file over kMaxPresetFileBytes, so
  // saving fails; 1000 bytes fewer leaves room for the rest of the file.
  big["description"] = std::string(kMaxPresetFileBytes, 'd');
  EXPECT_FALSE(SavePreset(Presets, big));
  big["description"] = std::string(kMaxPresetFileBytes - 1000, 'd');
  EXPECT_TRUE(SavePreset(Presets, big));
  EXPECT_EQ(ListPresets(Presets).size(), 1u);
  // Written directly, without passing SavePreset's check, so listing must skip it on size by
  // itself.
  Root.Write("Presets/Huge.corvanthe", R"({"format":"corvanthe-preset","values":{},"description":")" +
                                          std::string(kMaxPresetFileBytes, 'd') + "\"}");
  EXPECT_EQ(ListPresets(Presets).size(), 1u);
}

// What the page receives of a listed preset has the types it reads, whatever the file holds:
// random files, whole and damaged, never reach it with others.
TEST_F(PresetsFixture, RandomFilesListOnlyWellTypedEntries) {
  // Values of every JSON type, drawn at random for optional fields, for values and for one entry
  // inside values.
  const std::vector<json> anyValue = {json(nullptr), json(true), json(3), json(-0.5), json("t"), json::array({1, "a"}),
                                      json::object({{"osc1", "Kick.wav"}, {"osc2", 4}}), json::object()};
  const auto pick = [&anyValue](std::mt19937& random) { return anyValue[random() % anyValue.size()]; };
  // Fixed seeds keep every run identical.
  for (const uint32_t seed : {7u, 8u, 20261213u}) {
    std::mt19937 random(seed);
    for (int i = 0; i < 60; ++i) {
      // Each file starts valid, then may get wrong-typed optional fields, values replaced in one
      // case of four, and up to two damages: a truncation or a random byte.
      json preset = {{"format", "corvanthe-preset"}, {"values", {{"volume", -3}, {"osc1Wave", "x"}, {"a", pick(random)}}}};
      for (const char* key : {"name", "author", "category", "description", "samples", "mods", "macros", "tables"})
        if (random() % 2) preset[key] = pick(random);
      if (random() % 4 == 0) preset["values"] = pick(random);
      std::string text = preset.dump(random() % 2 ? 2 : -1);
      for (int e = static_cast<int>(random() % 3); e > 0 && !text.empty(); --e) {
        const size_t at = random() % text.size();
        if (random() % 2) text.resize(at); else text[at] = static_cast<char>(random());
      }
      // About one file in three goes into a pack folder.
      Root.Write("Presets/" + std::string(random() % 3 ? "" : "Pack/") + "p" + std::to_string(seed) + "-" +
                     std::to_string(i) + ".corvanthe",
                 text);
    }
  }
  const json listed = ListPresets(Presets);
  // More than 40 of the 180 files must survive, so a filter that rejects everything cannot pass.
  EXPECT_GT(listed.size(), 40u);
  for (const json& entry : listed) {
    SCOPED_TRACE(entry.dump());
    // Whatever a file held, listed text fields are strings and every value is a number, so
    // osc1Wave's "x" never reaches the page as a value.
    for (const char* key : {"name", "pack", "author", "category", "description"}) ASSERT_TRUE(entry[key].is_string());
    ASSERT_TRUE(entry["values"].is_object());
    for (const json& value : entry["values"]) ASSERT_TRUE(value.is_number());
    for (const char* key : {"samples", "mods"}) {
      if (!entry.contains(key)) continue;
      ASSERT_TRUE(entry[key].is_object());
      for (const json& value : entry[key]) ASSERT_TRUE(value.is_string());
    }
    if (entry.contains("macros")) {
      ASSERT_TRUE(entry["macros"].is_object());
    }
    if (entry.contains("tables")) {
      ASSERT_TRUE(entry["tables"].is_structured());
    }
    // Every listed preset can be deleted by its listed name.
    ASSERT_FALSE(FindPresetFile(Presets, entry["name"]).empty());
  }
}

}  // namespace
}  // namespace corvanthe
