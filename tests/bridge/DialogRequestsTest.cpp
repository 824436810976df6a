/*
 * Tests how the main object answers page requests that open file dialogs: preset export and
 * import, sample and wavetable import, and the listing and loading of those files. Each fixture
 * loads the page and gives the plug scripted dialogs, whose queued Answers pick the chosen paths
 * and whose History records every dialog shown. AskOne posts one request and returns its reply
 * text. ScopedFileFaults make writes fail or folders read-only until its scope ends. Tests that
 * use the real Samples and Wavetables folders remove their own files before and after.
 */
#include "bridge/DialogRequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "bridge/PageMessage.h"
#include "bridge/PresetStore.h"
#include "bridge/ScriptedFileDialogs.h"
#include "platform/FileFaults.h"
#include "platform/FileReading.h"
#include "platform/FileWriting.h"
#include "platform/Folders.h"
#include "tests/bridge/PageAsk.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/WavBytes.h"

namespace corvanthe {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::test::TempFolder;
using test::AskOne;
using test::EditorHarness;
using test::Reply;

struct DialogFixture : ::testing::Test {
  DialogFixture() {
    // The page is loaded before the scripted dialogs are set, and every request in these tests
    // comes later, so each one meets the scripted dialogs.
    h.LoadPage();
    h.plug->Dialogs = dialogs;
  }
  EditorHarness h;
  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();
  // Holds the files that the scripted dialogs hand back as chosen.
  TempFolder files;
};

TEST(ExportNames, ExtensionsAndSuggestedNames) {
  // The extension is the text after the last dot; with no dot it is corvanthe, and with a trailing
  // dot it is empty.
  EXPECT_EQ(ExportExtension("Lead.corvanthe"), "corvanthe");
  EXPECT_EQ(ExportExtension("Mine.corvanthepack"), "corvanthepack");
  EXPECT_EQ(ExportExtension("a.b.json"), "json");
  EXPECT_EQ(ExportExtension("NoDot"), "corvanthe");
  EXPECT_EQ(ExportExtension("Ends."), "");
  EXPECT_EQ(ExportSuggestedName("Lead.corvanthe"), "Lead.corvanthe");
  // Only the last path component is kept, after either slash or backslash. ".." gives an empty
  // name, and the name ends at an embedded NUL, so the 12-byte "a.json\0/../b" gives "a.json".
  EXPECT_EQ(ExportSuggestedName("../../etc/passwd"), "passwd");
  EXPECT_EQ(ExportSuggestedName("C:\\Users\\x.json"), "x.json");
  EXPECT_EQ(ExportSuggestedName(".."), "");
  EXPECT_EQ(ExportSuggestedName(std::string("a.json\0/../b", 12)), "a.json");
}

TEST_F(DialogFixture, ExportShowsTheSaveDialogTheFileNameAsks) {
  struct Case {
    std::string fileName, title, pattern, defaultName, extension;
  };
  // The title is the pack form only for a corvanthepack extension, the pattern is "*." followed by
  // the extension, and the default name is the suggested name. So "Ends." shows "*." with an empty
  // default extension.
  const Case cases[] = {
      {"Mine.corvanthepack", "Export the pack", "*.corvanthepack", "Mine.corvanthepack", "corvanthepack"},
      {"Lead.corvanthe", "Export the preset", "*.corvanthe", "Lead.corvanthe", "corvanthe"},
      {"NoDot", "Export the preset", "*.corvanthe", "NoDot", "corvanthe"},
      {"Ends.", "Export the preset", "*.", "Ends.", ""},
      {"All.json", "Export the preset", "*.json", "All.json", "json"},
      {"../up/Pack.corvanthepack", "Export the pack", "*.corvanthepack", "Pack.corvanthepack", "corvanthepack"},
  };
  int id = 1;
  for (const Case& c : cases) {
    // No answer is queued, so the dialog counts as cancelled and export answers "false". Ids rise
    // so that each reply matches its request.
    EXPECT_EQ(AskOne(h, id++, "exportPreset", {c.fileName, "{}"}), "false") << c.fileName;  // cancelled
    ASSERT_FALSE(dialogs->History.empty());
    const ScriptedFileDialogs::Shown& shown = dialogs->History.back();
    EXPECT_TRUE(shown.Save);
    EXPECT_EQ(shown.Title, c.title);
    EXPECT_EQ(shown.FilterName, "Corvanthe presets");
    EXPECT_EQ(shown.Pattern, c.pattern);
    EXPECT_EQ(shown.DefaultName, c.defaultName);
    EXPECT_EQ(shown.DefaultExtension, c.extension);
  }
}

TEST_F(DialogFixture, ExportWritesTheTextWithCrLfAndImportReadsItBack) {
  const std::string path = files / "Caf\xC3\xA9 pack.corvanthepack";
  const std::string text = "{\n  \"name\": \"Caf\xC3\xA9\"\n}\n";
  dialogs->Answers = {path};
  EXPECT_EQ(AskOne(h, 4, "exportPreset", {"x.corvanthepack", text}), "true");
  // Every LF in the page text is written as CR LF.
  EXPECT_EQ(platform::ReadFileText(path), "{\r\n  \"name\": \"Caf\xC3\xA9\"\r\n}\r\n");

  dialogs->Answers = {path};
  // Import answers the file's bytes as a JSON string, so the CR LF written by export comes back
  // unchanged.
  EXPECT_EQ(AskOne(h, 5, "importPreset"), json("{\r\n  \"name\": \"Caf\xC3\xA9\"\r\n}\r\n").dump());
  const ScriptedFileDialogs::Shown& shown = dialogs->History.back();
  EXPECT_FALSE(shown.Save);
  EXPECT_EQ(shown.Title, "Import a preset or a pack");
  EXPECT_EQ(shown.FilterName, "Files");
  EXPECT_EQ(shown.Pattern, "*.corvanthe;*.corvanthepack;*.json");

  // Export over an existing file replaces it whole.
  dialogs->Answers = {path};
  // The shorter text leaves no bytes of the longer earlier file behind.
  EXPECT_EQ(AskOne(h, 6, "exportPreset", {"x.corvanthepack", "short"}), "true");
  EXPECT_EQ(platform::ReadFileText(path), "short");
}

TEST_F(DialogFixture, ImportAnswersNullTextOrReplacementCharacters) {
  // Cancelled import answers null. A missing file or a folder answers an empty string. An invalid
  // byte becomes the replacement character, and quotes and backslashes are escaped.
  EXPECT_EQ(AskOne(h, 1, "importPreset"), "null");
  dialogs->Answers = {files / "missing.json"};
  EXPECT_EQ(AskOne(h, 2, "importPreset"), "\"\"");
  dialogs->Answers = {files.Path()};
  EXPECT_EQ(AskOne(h, 3, "importPreset"), "\"\"");
  dialogs->Answers = {files.Write("bad.json", "a\xFF" "b\"\\")};
  EXPECT_EQ(AskOne(h, 4, "importPreset"), "\"a\xEF\xBF\xBD" "b\\\"\\\\\"");
}

// Nothing larger than what could have been saved or exported is read: such a file is refused at
// once with its reason.
TEST_F(DialogFixture, ImportRefusesFilesOverTheirLimit) {
  // The limit follows the extension: a .corvanthe file may hold kMaxPresetFileBytes and a
  // .corvanthepack file kMaxPageMessageBytes, and one byte over either is refused. A pack twice
  // the preset limit still passes.
  dialogs->Answers = {files.Write("big.corvanthe", std::string(kMaxPresetFileBytes + 1, ' '))};
  EXPECT_EQ(AskOne(h, 1, "importPreset"), R"({"error":"The file is too large to be a preset (more than 1 MB)."})");
  dialogs->Answers = {files.Write("big.corvanthepack", std::string(kMaxPageMessageBytes + 1, ' '))};
  EXPECT_EQ(AskOne(h, 2, "importPreset"), R"({"error":"The file is too large to be a preset pack (more than 4 MB)."})");
  const std::string pack(kMaxPresetFileBytes * 2, 'p');
  dialogs->Answers = {files.Write("fine.corvanthepack", pack)};
  EXPECT_EQ(AskOne(h, 3, "importPreset"), "\"" + pack + "\"");
  dialogs->Answers = {files.Write("fine.corvanthe", "{}")};
  EXPECT_EQ(AskOne(h, 4, "importPreset"), "\"{}\"");
}

TEST_F(DialogFixture, AFailedExportAnswersFalseAndKeepsTheOldFile) {
  const std::string old = files.Write("old.corvanthe", "old");
  {
    platform::FileFaultPlan plan;
    // Three failures follow: the write fails after 2 bytes, the folder is read-only, and the
    // parent folder is missing. Each one answers "false".
    plan.FailNextWriteAfterBytes = 2;
    platform::ScopedFileFaults faults(plan);
    dialogs->Answers = {old};
    EXPECT_EQ(AskOne(h, 1, "exportPreset", {"x.corvanthe", "new text"}), "false");
  }
  {
    platform::FileFaultPlan plan;
    plan.ReadOnlyFolders = {files.Path()};
    platform::ScopedFileFaults faults(plan);
    dialogs->Answers = {old};
    EXPECT_EQ(AskOne(h, 2, "exportPreset", {"x.corvanthe", "new text"}), "false");
  }
  dialogs->Answers = {files / "missing/x.corvanthe"};
  EXPECT_EQ(AskOne(h, 3, "exportPreset", {"x.corvanthe", "new text"}), "false");
  EXPECT_EQ(platform::ReadFileText(old), "old");
  // Only the old file remains in the folder, so no partial or extra file is left by any failure.
  EXPECT_EQ(std::distance(fs::directory_iterator(files.Path()), fs::directory_iterator()), 1);
}

TEST_F(DialogFixture, ASecondDialogRequestIsAnsweredAtOnceNeverNested) {
  // HoldOpen keeps the first dialog open, so its request gets no reply yet.
  dialogs->HoldOpen = true;
  EXPECT_TRUE(test::Ask(h, 1, "importPreset", json::array()).empty());
  ASSERT_TRUE(dialogs->IsOpen());
  // While that dialog is open, each further dialog request is answered at once as cancelled and
  // shows nothing, which keeps History at one entry.
  EXPECT_EQ(AskOne(h, 2, "importPreset"), "null");
  EXPECT_EQ(AskOne(h, 3, "exportPreset", {"a.corvanthe", "x"}), "false");
  EXPECT_EQ(AskOne(h, 4, "importSample"), "null");
  EXPECT_EQ(AskOne(h, 5, "importWavetable"), "null");
  EXPECT_EQ(dialogs->History.size(), 1u);
  // Other requests go on meanwhile.
  EXPECT_EQ(AskOne(h, 6, "setLite"), "true");

  const std::string path = files.Write("p.json", "{}");
  // Closing with a path sends the held reply for id 1. Closing with an empty path at id 7 answers
  // null, as a cancel does.
  dialogs->Close(path);
  EXPECT_EQ(test::RepliesIn(h.TakeScripts()), (std::vector<Reply>{{1, "\"{}\""}}));
  // Closed: the next dialog opens.
  EXPECT_TRUE(test::Ask(h, 7, "importPreset", json::array()).empty());
  EXPECT_TRUE(dialogs->IsOpen());
  dialogs->Close("");
  EXPECT_EQ(test::RepliesIn(h.TakeScripts()), (std::vector<Reply>{{7, "null"}}));
}

TEST_F(DialogFixture, ADialogThatFailsToOpenIsAnsweredOnceAndOpensTheWayForTheNext) {
  // A dialog that throws is answered null once, and DialogOpen is cleared, so the next request
  // opens a dialog normally.
  dialogs->WhileOpen = [] { throw std::runtime_error("no dialog today"); };
  EXPECT_EQ(AskOne(h, 1, "importPreset"), "null");
  EXPECT_FALSE(h.plug->DialogOpen);
  dialogs->WhileOpen = nullptr;
  dialogs->Answers = {files.Write("p.json", "{}")};
  EXPECT_EQ(AskOne(h, 2, "importPreset"), "\"{}\"");
}

TEST_F(DialogFixture, AMainObjectDestroyedWhileItsDialogIsOpenHearsNothing) {
  // A modal dialog: the object goes while the dialog's own loop runs.
  const std::string path = files / "never.corvanthe";
  dialogs->Answers = {path};
  // The plug is destroyed inside the dialog's own call; the export then writes nothing and sends
  // no reply.
  dialogs->WhileOpen = [this] { h.plug.reset(); };
  h.Post(R"({"msg":"CORV","id":1,"name":"exportPreset","args":["a.corvanthe","text"]})");
  EXPECT_FALSE(h.plug);
  EXPECT_FALSE(fs::exists(path));

  // A dialog shown elsewhere: it closes after the object has gone.
  EditorHarness second;
  second.LoadPage();
  auto held = std::make_shared<ScriptedFileDialogs>();
  held->HoldOpen = true;
  second.plug->Dialogs = held;
  for (const char* name : {"exportPreset"}) {
    second.Post(std::string(R"({"msg":"CORV","id":2,"name":")") + name + R"(","args":["a.corvanthe","text"]})");
  }
  ASSERT_TRUE(held->IsOpen());
  second.plug.reset();
  // The dialog closes with a path after its plug has gone, and no file is written.
  held->Close(path);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(DialogFixture, AudioImportDialogsOfferTheirKinds) {
  EXPECT_EQ(AskOne(h, 1, "importSample"), "null");
  EXPECT_EQ(dialogs->History.back().Title, "Import a sample");
  EXPECT_EQ(dialogs->History.back().FilterName, "Files");
  // Samples offer several audio patterns, while wavetables offer WAV only.
  EXPECT_EQ(dialogs->History.back().Pattern, "*.wav;*.flac;*.mp3;*.m4a;*.wma");
  EXPECT_EQ(AskOne(h, 2, "importWavetable"), "null");
  EXPECT_EQ(dialogs->History.back().Title, "Import a wavetable (WAV)");
  EXPECT_EQ(dialogs->History.back().Pattern, "*.wav");

  dialogs->Answers = {files.Write("notes.wav", "just text")};
  // A .wav that holds text and a missing file get the same error naming the file.
  EXPECT_EQ(AskOne(h, 3, "importSample"), R"({"error":"notes.wav is not an audio file Corvanthe can read."})");
  dialogs->Answers = {files / "gone.wav"};
  EXPECT_EQ(AskOne(h, 4, "importSample"), R"({"error":"gone.wav is not an audio file Corvanthe can read."})");
}

// Makes cycles times cycleLength half-amplitude sine samples with a period of cycleLength, written
// as a mono 48 kHz 16-bit WAV. For example, (1, 2048) and (2, 1024) both have 2048 samples but
// different bytes.
std::string SineCycles(int cycles, int cycleLength) {
  std::vector<float> samples(static_cast<size_t>(cycles * cycleLength));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(i) / cycleLength));
  return test::SimpleWav(samples, 1, 48000, 16, false);
}

TEST_F(DialogFixture, AWavetableIsCopiedAndAnsweredWithItsThumbnails) {
  // This is the real wavetables folder under the test data home; leftovers are removed so the
  // names start free.
  const std::string tables = platform::GetWavetablesFolder();
  std::error_code ignored;
  fs::remove(tables + "/Sine.wav", ignored);
  fs::remove(tables + "/Sine (2).wav", ignored);
  const std::string sine = files.Write("Sine.wav", SineCycles(1, 2048));
  dialogs->Answers = {sine};
  const json answer = json::parse(AskOne(h, 1, "importWavetable"));
  ASSERT_TRUE(answer.is_object()) << answer.dump();
  EXPECT_EQ(answer["name"], "Sine.wav");
  ASSERT_TRUE(answer["frames"].is_array());
  ASSERT_FALSE(answer["frames"].empty());
  // Each thumbnail frame holds 64 values.
  EXPECT_EQ(answer["frames"][0].size(), 64u);
  EXPECT_TRUE(platform::HaveEqualBytes(tables + "/Sine.wav", sine));

  // The same file again: the same answer, nothing copied; another file of that name: a new name.
  dialogs->Answers = {sine, files.Write("other/Sine.wav", SineCycles(2, 1024))};
  EXPECT_EQ(json::parse(AskOne(h, 2, "importWavetable")), answer);
  // The second file has the same name but other bytes, so it is numbered as audio import numbers
  // names.
  EXPECT_EQ(json::parse(AskOne(h, 3, "importWavetable"))["name"], "Sine (2).wav");

  // Listed back in path order (a blank sorts before the dot).
  const json listed = json::parse(AskOne(h, 4, "listWavetables"));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "Sine (2).wav");
  // The listing entry for Sine.wav equals the import answer, so both use one shape.
  EXPECT_EQ(listed[1], answer);

  // A 12-byte header with no chunks is refused as a WAV file.
  dialogs->Answers = {files.Write("short.wav", "RIFF0000WAVE")};
  EXPECT_EQ(AskOne(h, 5, "importWavetable"), R"({"error":"Not a WAV file."})");
  fs::remove(tables + "/Sine.wav", ignored);
  fs::remove(tables + "/Sine (2).wav", ignored);
}

TEST_F(DialogFixture, ASampleIsCopiedIntoTheSamplesFolderOnce) {
  const std::string samples = platform::GetSamplesFolder();
  std::error_code ignored;
  fs::remove(samples + "/Kick.wav", ignored);
  fs::remove(samples + "/Kick (2).wav", ignored);
  const std::string kick = files.Write("Kick.wav", test::SimpleWav(std::vector<float>(400, 0.25f), 1, 48000, 16, false));
  const std::string other = files.Write("other/Kick.wav", test::SimpleWav(std::vector<float>(400, -0.5f), 1, 48000, 16, false));
  dialogs->Answers = {kick, kick, other};
  const json first = json::parse(AskOne(h, 1, "importSample"));
  ASSERT_TRUE(first.is_object()) << first.dump();
  EXPECT_EQ(first["name"], "Kick.wav");
  // The overview holds 1024 values, and the length is 400 / 48000 ≈ 0.00833 seconds.
  EXPECT_EQ(first["overview"].size(), 1024u);
  EXPECT_NEAR(first["seconds"].get<double>(), 400.0 / 48000.0, 1e-9);
  EXPECT_EQ(json::parse(AskOne(h, 2, "importSample")), first);
  EXPECT_EQ(json::parse(AskOne(h, 3, "importSample"))["name"], "Kick (2).wav");
  // Both are listed after the factory samples, under their bare names.
  std::vector<std::string> listed;
  for (const json& entry : json::parse(AskOne(h, 9, "listSamples"))) listed.push_back(entry["name"]);
  ASSERT_GE(listed.size(), 2u);
  // Imports come after the factory samples, so the last two entries are the two copies in path
  // order.
  EXPECT_EQ(std::vector<std::string>(listed.end() - 2, listed.end()),
            (std::vector<std::string>{"Kick (2).wav", "Kick.wav"}));
  EXPECT_TRUE(platform::HaveEqualBytes(samples + "/Kick.wav", kick));
  EXPECT_TRUE(platform::HaveEqualBytes(samples + "/Kick (2).wav", other));
  fs::remove(samples + "/Kick.wav", ignored);
  fs::remove(samples + "/Kick (2).wav", ignored);

  // A Samples folder that cannot be written.
  platform::FileFaultPlan plan;
  plan.ReadOnlyFolders = {samples};
  platform::ScopedFileFaults faults(plan);
  dialogs->Answers = {kick};
  // A read-only Samples folder gives the copy error, and no file appears.
  EXPECT_EQ(AskOne(h, 4, "importSample"), R"({"error":"The file could not be copied into the folder."})");
  EXPECT_FALSE(fs::exists(samples + "/Kick.wav"));
}

// Importing takes, listing shows and loading loads the same files, and every refusal says why.
TEST_F(DialogFixture, ImportListingAndLoadingShareTheirLimits) {
  const std::string tables = platform::GetWavetablesFolder();
  const std::string samples = platform::GetSamplesFolder();
  fs::create_directories(tables);
  fs::create_directories(samples);
  const auto listedNames = [&](int id, const char* request) {
    std::vector<std::string> names;
    for (const json& entry : json::parse(AskOne(h, id, request))) names.push_back(entry["name"]);
    return names;
  };
  const auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };

  // A wavetable whose data chunk is empty.
  const std::string empty = test::WavFile({{"fmt ", test::FmtData(1, 1, 48000, 16)}, {"data", ""}});
  dialogs->Answers = {files.Write("Empty.wav", empty)};
  EXPECT_EQ(AskOne(h, 1, "importWavetable"), R"({"error":"The WAV file has no sound in it."})");
  EXPECT_FALSE(fs::exists(tables + "/Empty.wav"));
  // A wavetable of 40 MiB (a sparse file): over the one limit all three share.
  const auto sparseTable = [](const std::string& path) {
    { std::ofstream(path, std::ios::binary) << SineCycles(1, 2048); }
    // resize_file pads the file to 40 MiB without writing that data, so only its size breaks the
    // wavetable limit.
    fs::resize_file(path, std::uintmax_t{40} << 20);
    return path;
  };
  dialogs->Answers = {sparseTable(files / "Big.wav")};
  EXPECT_EQ(AskOne(h, 2, "importWavetable"), R"({"error":"The file is too large for a wavetable: the limit is 32 MB."})");
  EXPECT_FALSE(fs::exists(tables + "/Big.wav"));
  // Put there by hand: not listed, and loading says why.
  std::ofstream(tables + "/Empty.wav", std::ios::binary) << empty;
  sparseTable(tables + "/Big.wav");
  const std::vector<std::string> tableNames = listedNames(3, "listWavetables");
  EXPECT_FALSE(has(tableNames, "Empty.wav"));
  EXPECT_FALSE(has(tableNames, "Big.wav"));
  EXPECT_EQ(AskOne(h, 4, "setOscTable", {0, "Empty.wav"}), R"("The WAV file has no sound in it.")");
  EXPECT_EQ(AskOne(h, 5, "setOscTable", {0, "Big.wav"}), R"("The wavetable Big.wav is too large: the limit is 32 MB.")");

  // A sample at 999 Hz: the reason is its rate, wherever it is met.
  const std::string low = test::SimpleWav(std::vector<float>(400, 0.5f), 1, 999, 16, false);
  dialogs->Answers = {files.Write("Low.wav", low)};
  EXPECT_EQ(AskOne(h, 6, "importSample"),
            R"({"error":"Low.wav is not an audio file Corvanthe can read: the file's sample rate of 999 Hz is outside 1000 to 768000 Hz."})");
  EXPECT_FALSE(fs::exists(samples + "/Low.wav"));
  std::ofstream(samples + "/Low.wav", std::ios::binary) << low;
  EXPECT_FALSE(has(listedNames(7, "listSamples"), "Low.wav"));
  EXPECT_EQ(AskOne(h, 8, "setOscSample", {0, "Low.wav"}),
            R"("Low.wav: The file's sample rate of 999 Hz is outside 1000 to 768000 Hz.")");

  // Presets reach the plug-in through the page: a name stored by another system finds its
  // namesake when no file of the whole name exists.
  std::ofstream(samples + "/Tone.wav", std::ios::binary) << SineCycles(20, 100);
  // No file has the whole name, but Tone.wav exists in the Samples folder, so the load succeeds.
  // SampleNames keeps the name exactly as the page sent it.
  EXPECT_EQ(AskOne(h, 9, "setOscSample", {1, "C:\\Samples\\Tone.wav"}), "true");
  EXPECT_EQ(h.plug->SampleNames[1], "C:\\Samples\\Tone.wav");

  // Cleans up the real user folders so later tests and runs start empty.
  for (const std::string& path : {tables + "/Empty.wav", tables + "/Big.wav", samples + "/Low.wav", samples + "/Tone.wav"})
    fs::remove(path);
}

// Without the fixture the plug keeps its own dialogs, and each request is answered as cancelled.
TEST(PluginDialogs, APlugInAnswersDialogRequestsAsCancelled) {
  EditorHarness h;
  h.LoadPage();
  EXPECT_EQ(AskOne(h, 1, "exportPreset", {"a.corvanthe", "x"}), "false");
  EXPECT_EQ(AskOne(h, 2, "importPreset"), "null");
  EXPECT_EQ(AskOne(h, 3, "importSample"), "null");
  EXPECT_EQ(AskOne(h, 4, "importWavetable"), "null");
  // Every one closed again: nothing stays open.
  EXPECT_FALSE(h.plug->DialogOpen);
}

}  // namespace
}  // namespace corvanthe
