// The page's requests through the channel, as the page sends them: every request's main answer, its
// errors and what it changes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "bridge/FactoryPresets.h"
#include "bridge/PageRequestHandlers.h"
#include "bridge/PresetStore.h"
#include "engine/params/ParamTable.h"
#include "framework/IHostCallbacks.h"
#include "platform/FileFaults.h"
#include "platform/FileReading.h"
#include "platform/Folders.h"
#include "tests/bridge/PageAsk.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/WavBytes.h"

namespace corvanthe {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::test::ScopedEnv;
using platform::test::TempFolder;
using test::AskOne;
using test::EditorHarness;

// Records what reaches the host: the parameter index on each gesture begin and end, and each MIDI
// message as status and two data bytes. Value changes are ignored and SendMidiMsg reports success.
struct MidiRecorder : iplug::IHostCallbacks {
  void BeginInformHostOfParamChange(int index) override { begun.push_back(index); }
  void InformHostOfParamChange(int, double) override {}
  void EndInformHostOfParamChange(int index) override { ended.push_back(index); }
  bool SendMidiMsg(const iplug::IMidiMsg& msg) override {
    midi.push_back({msg.mStatus, msg.mData1, msg.mData2});
    return true;
  }
  std::vector<std::array<int, 3>> midi;
  std::vector<int> begun, ended;
};

struct Page : ::testing::Test {
  // Loads the page into a harness of the given plug-in API and installs the recorder as the
  // plug-in's host callbacks.
  explicit Page(iplug::EAPI api = iplug::kAPIVST3) : h(api) {
    h.LoadPage();
    h.plug->SetHostCallbacks(&host);
  }
  // host is declared after h and is destroyed first, so the callbacks are removed here; otherwise
  // the plug-in would briefly point at a destroyed recorder.
  ~Page() override { h.plug->SetHostCallbacks(nullptr); }
  // The MIDI the page's requests sent, as the audio thread plays it.
  std::vector<std::array<int, 3>> PlayedMidi() {
    // Clearing first and processing one 64-frame block returns only the messages that block
    // delivered.
    host.midi.clear();
    h.Process(64);
    return host.midi;
  }
  EditorHarness h;
  MidiRecorder host;
};

TEST_F(Page, RequestsWithFixedAnswers) {
  // Each request with empty arguments; names are matched with case, so SetParam and setparam
  // answer null like an unknown or empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"setAudioBuffer", "null"}, {"setLite", "true"},      {"", "null"},       {"SetParam", "null"},
      {"setparam", "null"},       {"noSuchThing", "null"},  {"setMeter", "true"}, {"setShowMoves", "true"},
      {"gestureBegin", "true"},   {"gestureEnd", "true"},   {"setScope", "true"},
  };
  int id = 1;
  // Ids count up so every request in the loop carries its own.
  for (const auto& [name, answer] : cases) EXPECT_EQ(AskOne(h, id++, name, json::array()), answer) << name;
  // Arguments that are not an array read as absent.
  EXPECT_EQ(AskOne(h, id++, "setLite", json::object()), "true");
  EXPECT_EQ(AskOne(h, id++, "noteOn", nullptr), "true");
}

TEST_F(Page, TheStateAnswerIsTheSnapshot) {
  // Compared as parsed JSON, so key order and spacing do not matter.
  const json state = json::parse(AskOne(h, 1, "requestState"));
  EXPECT_TRUE(state.is_object());
  EXPECT_EQ(state, json::parse(h.plug->BuildStateSnapshot()));
}

TEST_F(Page, TheChangeLogIsOneJsonString) {
  const json log = json::parse(AskOne(h, 1, "requestChangelog"));
  ASSERT_TRUE(log.is_string());
  EXPECT_EQ(log.get<std::string>(), std::string(GetChangeLog()));
  EXPECT_FALSE(log.get<std::string>().empty());
}

TEST_F(Page, SetParamSetsValuesFromNormalisedPositions) {
  const int cutoff = FindParam("filter1Cutoff");
  ASSERT_GE(cutoff, 0);
  // 0.5 is a normalised position, not a value: for this parameter it maps to 1268.75, and
  // SentParamValues is set to the same normalised value.
  EXPECT_EQ(AskOne(h, 1, "setParam", {"filter1Cutoff", 0.5}), "true");
  EXPECT_NEAR(h.plug->GetParam(cutoff)->Value(), 1268.75, 1e-3);
  EXPECT_EQ(h.plug->SentParamValues[cutoff], h.plug->GetParam(cutoff)->GetNormalized());
  // Positions above 1 clamp to the parameter's maximum.
  EXPECT_EQ(AskOne(h, 2, "setParam", {"filter1Cutoff", 1.7}), "true");
  EXPECT_EQ(h.plug->GetParam(cutoff)->Value(), kParamSpecs[cutoff].max);
  EXPECT_EQ(AskOne(h, 3, "setParam", {"filter1Cutoff", "0.2"}), "true");  // not a number: 0
  EXPECT_EQ(h.plug->GetParam(cutoff)->Value(), kParamSpecs[cutoff].min);
  EXPECT_EQ(AskOne(h, 4, "setParam", {"noSuchParam", 0.5}), "true");
  EXPECT_EQ(AskOne(h, 5, "setParam", json::array()), "true");

  EXPECT_EQ(AskOne(h, 6, "gestureBegin", {"filter1Cutoff"}), "true");
  EXPECT_EQ(AskOne(h, 7, "gestureEnd", {"filter1Cutoff"}), "true");
  // gestureBegin for an unknown id never reaches the host, so begun and ended hold only the cutoff
  // index.
  EXPECT_EQ(AskOne(h, 8, "gestureBegin", {"nothing"}), "true");
  EXPECT_EQ(host.begun, std::vector<int>{cutoff});
  EXPECT_EQ(host.ended, std::vector<int>{cutoff});
}

TEST_F(Page, KeyboardBendAndWheelBecomeMidi) {
  EXPECT_EQ(AskOne(h, 1, "pitchBend", {1}), "true");
  EXPECT_EQ(AskOne(h, 2, "pitchBend", {-1}), "true");
  EXPECT_EQ(AskOne(h, 3, "pitchBend", {0}), "true");
  EXPECT_EQ(AskOne(h, 4, "pitchBend", {0.5}), "true");
  EXPECT_EQ(AskOne(h, 5, "modWheel", {0.5}), "true");
  EXPECT_EQ(AskOne(h, 6, "modWheel", {7}), "true");
  // Bend maps -1..1 onto 14 bits, sent low 7 bits first: 1 → 16383 (127,127), -1 → 0, 0 → 8192
  // (0,64), 0.5 → 12288 (0,96). The wheel is controller 1: 0.5 gives 63 and 7 clamps to 127.
  EXPECT_EQ(PlayedMidi(), (std::vector<std::array<int, 3>>{
                              {0xE0, 127, 127}, {0xE0, 0, 0}, {0xE0, 0, 64}, {0xE0, 0, 96}, {0xB0, 1, 63}, {0xB0, 1, 127}}));

  EXPECT_EQ(AskOne(h, 7, "noteOn", json::array()), "true");
  EXPECT_EQ(AskOne(h, 8, "noteOn", {200}), "true");
  EXPECT_EQ(AskOne(h, 9, "noteOn", {60.9}), "true");
  h.Process(64);
  // noteOn with no argument plays note 0 (bit 0 of the first word), 200 clamps to 127 (bit 63 of
  // the second word) and 60.9 truncates to 60.
  EXPECT_EQ(h.plug->HeldNoteMask[0].load() & 1, 1u);
  EXPECT_NE(h.plug->HeldNoteMask[0].load() & (uint64_t{1} << 60), 0u);
  EXPECT_NE(h.plug->HeldNoteMask[1].load() & (uint64_t{1} << 63), 0u);
  EXPECT_EQ(AskOne(h, 10, "noteOff", {60}), "true");
  EXPECT_EQ(AskOne(h, 11, "noteOff", {0}), "true");
  EXPECT_EQ(AskOne(h, 12, "noteOff", {127}), "true");
}

// The same page running as the standalone application, where setMidiChannel takes effect, unlike
// the plug-in case below.
struct AppPage : Page {
  AppPage() : Page(iplug::kAPIAPP) {}
};

TEST_F(AppPage, TheApplicationListensToOneChannel) {
  // Channels clamp to 0..16: 20 reads 16, -4 reads 0 and 3.7 truncates to 3. A change raises
  // MidiChannelChanged, which exchange resets for the next check.
  EXPECT_EQ(AskOne(h, 1, "setMidiChannel", {20}), "true");
  EXPECT_EQ(h.plug->MidiInputChannel.load(), 16);
  EXPECT_TRUE(h.plug->MidiChannelChanged.exchange(false));
  EXPECT_EQ(AskOne(h, 2, "setMidiChannel", {16}), "true");
  EXPECT_FALSE(h.plug->MidiChannelChanged.load());  // the same channel releases nothing
  EXPECT_EQ(AskOne(h, 3, "setMidiChannel", {3.7}), "true");
  EXPECT_EQ(h.plug->MidiInputChannel.load(), 3);
  h.Process(64);
  EXPECT_EQ(AskOne(h, 4, "pitchBend", {0}), "true");
  // Keyboard MIDI now goes out on the chosen channel: 0xE2 is pitch bend on channel 3, zero-based
  // 2.
  EXPECT_EQ(PlayedMidi(), (std::vector<std::array<int, 3>>{{0xE2, 0, 64}}));
  EXPECT_EQ(AskOne(h, 5, "setMidiChannel", {-4}), "true");
  EXPECT_EQ(h.plug->MidiInputChannel.load(), 0);
}

// In a plug-in the request answers true but leaves the channel at 0 and raises no change flag.
TEST_F(Page, APlugInListensToEveryChannel) {
  EXPECT_EQ(AskOne(h, 1, "setMidiChannel", {20}), "true");
  EXPECT_EQ(h.plug->MidiInputChannel.load(), 0);
  EXPECT_FALSE(h.plug->MidiChannelChanged.load());
}

TEST_F(Page, DisplaySwitches) {
  struct ScopeCase {
    json args;
    int mode;
    bool inSpectrum;
  };
  // Cases run in order on one plug-in, but each sets both fields: waterfall is spectrum with the
  // scope shown, empty or unrecognised names such as OFF fall back to wave, and the second
  // argument changes the flag only when it is a boolean.
  const ScopeCase cases[] = {
      {{"waterfall"}, kScopeSpectrum, true}, {{"spectrum", false}, kScopeSpectrum, false},
      {json::array(), kScopeWave, true},     {{"off", 0}, kScopeOff, true},
      {{"OFF"}, kScopeWave, true},           {{"wave", false}, kScopeWave, false},
  };
  for (const ScopeCase& c : cases) {
    EXPECT_EQ(AskOne(h, 1, "setScope", c.args), "true");
    EXPECT_EQ(h.plug->ScopeMode.load(), c.mode) << c.args.dump();
    EXPECT_EQ(h.plug->ScopeInSpectrum.load(), c.inSpectrum) << c.args.dump();
  }
  EXPECT_EQ(AskOne(h, 2, "setMeter", {false}), "true");
  EXPECT_FALSE(h.plug->MeterOn.load());
  // As with the scope flag, a non-boolean argument to setMeter reads as on.
  EXPECT_EQ(AskOne(h, 3, "setMeter", {"no"}), "true");
  EXPECT_TRUE(h.plug->MeterOn.load());

  // Turning moves on also empties SentMoves and sets the engine's MovesEnabled to 1.
  h.plug->SentMoves = "something";
  EXPECT_EQ(AskOne(h, 4, "setShowMoves", {true}), "true");
  EXPECT_TRUE(h.plug->ShowMoves);
  EXPECT_EQ(h.plug->Engine.MovesEnabled.load(), 1);
  EXPECT_TRUE(h.plug->SentMoves.empty());
  EXPECT_EQ(AskOne(h, 5, "setShowMoves", {false}), "true");
  EXPECT_FALSE(h.plug->ShowMoves);
  EXPECT_EQ(h.plug->Engine.MovesEnabled.load(), 0);

  EXPECT_EQ(AskOne(h, 6, "setPresetName", {"Warm Pad"}), "true");
  EXPECT_EQ(h.plug->PresetName, "Warm Pad");
  EXPECT_EQ(h.plug->SentPresetName, "Warm Pad");
}

TEST_F(Page, SetScaleResizesTheEditor) {
  struct Case {
    json args;
    int width, height;
  };
  // Arguments are scale, width and height: 1.25 × 1600 × 1000 gives 2000 × 1250, 0.75 × 1541 × 969
  // rounds to 1156 × 727, empty arguments give 1540 × 968, 0.1 gives exactly half of that, and the
  // string scale "2" is ignored, leaving 1700 × 968.
  const Case cases[] = {{{3, 2000, 500}, 3480, 1936}, {json::array(), 1540, 968}, {{1.25, 1600, 1000}, 2000, 1250},
                        {{0.1, 0, 0}, 770, 484},      {{"2", 1700}, 1700, 968},     {{0.75, 1541, 969}, 1156, 727}};
  for (const Case& c : cases) {
    EXPECT_EQ(AskOne(h, 1, "setScale", c.args), "true");
    EXPECT_EQ(h.plug->GetEditorWidth(), c.width) << c.args.dump();
    EXPECT_EQ(h.plug->GetEditorHeight(), c.height) << c.args.dump();
  }
}

TEST_F(Page, ModTargetsAndMacros) {
  // Targets are kept by position: the number 5 in slot 1 is not a name, so that slot stays empty;
  // a non-array argument clears the whole list.
  EXPECT_EQ(AskOne(h, 1, "setModTargets", {{"filter1Cutoff", 5, "filter1Cutoff"}}), "true");
  ModTargetList expected{};
  expected[0] = "filter1Cutoff";
  expected[2] = "filter1Cutoff";
  EXPECT_EQ(h.plug->ModTargets, expected);
  EXPECT_EQ(h.plug->SentModTargets, expected);
  EXPECT_EQ(AskOne(h, 2, "setModTargets", {"notAnArray"}), "true");
  EXPECT_EQ(h.plug->ModTargets, ModTargetList{});

  const json macros = {{"names", json::array()}, {"links", {{{"macro", 1}, {"id", "filter1Cutoff"}, {"amount", 0.5}}}}};
  // After each setMacros, including one with empty arguments, the sent copy of the text equals the
  // stored one.
  EXPECT_EQ(AskOne(h, 3, "setMacros", json::array({macros})), "true");
  EXPECT_EQ(h.plug->SentMacrosText, h.plug->MacrosText);
  EXPECT_NE(h.plug->MacrosText.find("filter1Cutoff"), std::string::npos);
  EXPECT_EQ(AskOne(h, 4, "setMacros", json::array()), "true");
  EXPECT_EQ(h.plug->SentMacrosText, h.plug->MacrosText);
}

TEST_F(Page, SlotLoadsAnswerTrueOrTheLoadersText) {
  // Slots outside the range, 8 and -1 here, answer "failed"; an empty file name answers true,
  // including for the fractional slot 0.9.
  EXPECT_EQ(AskOne(h, 1, "setOscTable", {8, "x.wav"}), "\"failed\"");
  EXPECT_EQ(AskOne(h, 2, "setOscSample", {-1, "x.wav"}), "\"failed\"");
  EXPECT_EQ(AskOne(h, 3, "setOscSample", {0, ""}), "true");
  EXPECT_EQ(AskOne(h, 4, "setOscTable", {0.9, ""}), "true");
  // A missing file answers the loader's own message, which names the file, instead of "failed".
  const json missing = json::parse(AskOne(h, 5, "setOscTable", {1, "corvanthe-no-such-table.wav"}));
  ASSERT_TRUE(missing.is_string());
  EXPECT_NE(missing.get<std::string>(), "failed");
  EXPECT_NE(missing.get<std::string>().find("corvanthe-no-such-table.wav"), std::string::npos);
  // A path climbing out of the folders still answers a string, not true.
  const json escape = json::parse(AskOne(h, 6, "setOscSample", {1, "../../../../etc/passwd"}));
  EXPECT_TRUE(escape.is_string());
}

// The user data folder of the test program, emptied before and after each test that uses it.
struct UserFolderPage : Page {
  // Clearing before and after keeps each test free of presets or settings left by another.
  UserFolderPage() { Clear(); }
  ~UserFolderPage() override { Clear(); }
  void Clear() {
    std::error_code ignored;
    fs::remove_all(platform::GetUserDataFolder() + "/Presets", ignored);
    fs::remove(GetSettingsFilePath(), ignored);
  }
};

TEST_F(UserFolderPage, PresetRequests) {
  EXPECT_EQ(AskOne(h, 1, "listPresets"), "[]");
  // The name " Lead: " is stored as Lead, trimmed and without the colon; a preset without values,
  // or no argument at all, answers false.
  EXPECT_EQ(AskOne(h, 2, "savePreset", {{{"name", " Lead: "}, {"pack", "Mine"}, {"values", {{"macro1", 0.5}}}}}), "true");
  EXPECT_EQ(AskOne(h, 3, "savePreset", {{{"name", "NoValues"}}}), "false");
  EXPECT_EQ(AskOne(h, 4, "savePreset", json::array()), "false");
  // Author, category and description come back empty when none were saved.
  EXPECT_EQ(AskOne(h, 5, "listPresets"),
            R"([{"author":"","category":"","description":"","name":"Lead","pack":"Mine","values":{"macro1":0.5}}])");
  // The file goes into the pack's subfolder as the name plus .corvanthe.
  EXPECT_TRUE(fs::exists(GetPresetsFolder() + "/Mine/Lead.corvanthe"));
  EXPECT_EQ(AskOne(h, 6, "deletePreset", {"Lead"}), "true");
  // Deleting again, or with no name, answers false; removing a pack's last preset also removes its
  // folder.
  EXPECT_EQ(AskOne(h, 7, "deletePreset", {"Lead"}), "false");
  EXPECT_EQ(AskOne(h, 8, "deletePreset", json::array()), "false");
  EXPECT_EQ(AskOne(h, 9, "listPresets"), "[]");
  EXPECT_FALSE(fs::exists(GetPresetsFolder() + "/Mine"));
}

TEST_F(UserFolderPage, WavetableListsTakeWavFilesInExactCase) {
  const std::string tables = platform::GetWavetablesFolder();
  fs::remove_all(tables);
  std::vector<float> cycle(2048);
  // One 2048-frame square cycle, written as the same WAV under each name.
  for (size_t i = 0; i < cycle.size(); ++i) cycle[i] = i < 1024 ? 0.5f : -0.5f;
  const std::string wav = test::SimpleWav(cycle, 1, 48000, 16, false);
  for (const char* name : {"b.wav", "A.WAV", "c.Wav", "d.wave", "sub/e.wav"}) {
    fs::create_directories(fs::path(tables + "/" + name).parent_path());
    std::ofstream(tables + "/" + name, std::ios::binary) << wav;
  }
  // A truncated file and a directory named .wav are both left out of the list.
  std::ofstream(tables + "/broken.wav", std::ios::binary) << "RIFF";
  fs::create_directory(tables + "/folder.wav");
  const json listed = json::parse(AskOne(h, 1, "listWavetables"));
  std::vector<std::string> names;
  for (const json& entry : listed) {
    names.push_back(entry["name"]);
    EXPECT_EQ(entry.size(), 2u);
    EXPECT_TRUE(entry["frames"].is_array());
  }
  // Only lowercase .wav or uppercase .WAV directly in the folder are listed, so c.Wav, d.wave and
  // sub/e.wav are not; each entry holds exactly a name and its frames.
  EXPECT_EQ(names, (std::vector<std::string>{"A.WAV", "b.wav"}));
  fs::remove_all(tables);
  // With the folder gone the list is empty; it is created again for the tests that follow.
  EXPECT_EQ(AskOne(h, 2, "listWavetables"), "[]");
  fs::create_directories(tables);
}

TEST_F(UserFolderPage, SettingsAreStoredAsThePageSendsThem) {
  // With no file, loading answers null; saving with no argument stores the text null, which loads
  // as null again.
  EXPECT_EQ(AskOne(h, 1, "loadSettings"), "null");
  EXPECT_EQ(AskOne(h, 2, "saveSettings"), "true");
  EXPECT_EQ(platform::ReadFileText(GetSettingsFilePath()), "null");
  EXPECT_EQ(AskOne(h, 3, "loadSettings"), "null");

  const json settings = {{"zoom", 1.25}, {"theme", "dark \xC3\xA9"}, {"list", {1, 2}}};
  EXPECT_EQ(AskOne(h, 4, "saveSettings", json::array({settings})), "true");
  // The stored form is pretty-printed with two-space indents, CRLF line ends and sorted keys,
  // while loadSettings answers it compact.
  EXPECT_EQ(platform::ReadFileText(GetSettingsFilePath()),
            "{\r\n  \"list\": [\r\n    1,\r\n    2\r\n  ],\r\n  \"theme\": \"dark \xC3\xA9\",\r\n  \"zoom\": 1.25\r\n}");
  EXPECT_EQ(AskOne(h, 5, "loadSettings"), R"({"list":[1,2],"theme":"dark )" "\xC3\xA9" R"(","zoom":1.25})");

  // A write that fails leaves the stored settings whole.
  {
    platform::FileFaultPlan plan;
    // One plan fails the write after 5 bytes, the next makes the user folder read-only; both saves
    // answer false and the earlier settings still load unchanged.
    plan.FailNextWriteAfterBytes = 5;
    platform::ScopedFileFaults faults(plan);
    EXPECT_EQ(AskOne(h, 6, "saveSettings", {{{"other", true}}}), "false");
  }
  {
    platform::FileFaultPlan plan;
    plan.ReadOnlyFolders = {platform::GetUserDataFolder()};
    platform::ScopedFileFaults faults(plan);
    EXPECT_EQ(AskOne(h, 7, "saveSettings", {{{"other", true}}}), "false");
  }
  EXPECT_EQ(AskOne(h, 8, "loadSettings"), R"({"list":[1,2],"theme":"dark )" "\xC3\xA9" R"(","zoom":1.25})");

  // Anything stored that is not a JSON object (an array, nothing, broken text or a string) loads
  // as null.
  for (const char* stored : {"[1,2]", "", "{broken", "\"text\""}) {
    std::ofstream(GetSettingsFilePath(), std::ios::binary | std::ios::trunc) << stored;
    EXPECT_EQ(AskOne(h, 9, "loadSettings"), "null") << stored;
  }
}

TEST_F(Page, SettingsWithoutAUserDataFolder) {
  // With neither XDG_DATA_HOME nor HOME set there is no user data folder: saves answer false,
  // loads null and lists empty, while revealSamples still answers true.
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(AskOne(h, 1, "saveSettings", {{{"a", 1}}}), "false");
  EXPECT_EQ(AskOne(h, 2, "loadSettings"), "null");
  EXPECT_EQ(AskOne(h, 3, "listPresets"), "[]");
  EXPECT_EQ(AskOne(h, 4, "savePreset", {{{"name", "x"}, {"values", {}}}}), "false");
  EXPECT_EQ(AskOne(h, 5, "revealSamples"), "true");
  EXPECT_EQ(AskOne(h, 6, "listWavetables"), "[]");
  EXPECT_EQ(AskOne(h, 7, "listSamples"), "[]");
}

// A stand-in desktop opener on PATH that records its arguments, one per line, to a file.
struct OpenerPage : Page {
  // bin is declared before path and output, so it exists when its path is put in front of PATH; on
  // destruction the variables are restored before the folder is removed.
  OpenerPage()
      : path("PATH", bin.Path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")),
        output("ARGS_FILE", bin / "args.txt") {
    // The xdg-open script appends each argument on its own line, so a URL passed as one argument
    // shows as one line.
    const std::string script = bin.Write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$ARGS_FILE\"\n");
    chmod(script.c_str(), 0755);
  }
  // What the opener received since the last call; waits for a started opener to finish writing.
  std::string Opened() {
    std::string text;
    // Waits up to 200 × 10 ms when an open is expected and reads once when none is; removing the
    // file makes each call see only new arguments.
    for (int i = 0; i < 200; ++i) {
      text = platform::ReadFileText(bin / "args.txt");
      if (!expectOpen || !text.empty()) break;
      usleep(10000);
    }
    fs::remove(bin / "args.txt");
    return text;
  }
  TempFolder bin;
  ScopedEnv path;
  ScopedEnv output;
  bool expectOpen = true;
};

TEST_F(OpenerPage, OnlySecureWebAndMailAddressesAreOpened) {
  // Spaces and $(x) arrive verbatim in a single argument, so no shell expands them.
  EXPECT_EQ(AskOne(h, 1, "openUrl", {"https://quendal.com/a b?c=$(x)"}), "true");
  EXPECT_EQ(Opened(), "https://quendal.com/a b?c=$(x)\n");
  EXPECT_EQ(AskOne(h, 2, "openUrl", {"mailto:help@quendal.com"}), "true");
  EXPECT_EQ(Opened(), "mailto:help@quendal.com\n");

  expectOpen = false;
  // Refused: plain http, an upper-case scheme, other schemes, bare paths, an option-like -e, empty
  // text, a scheme with no host, and control characters; each still answers true but starts
  // nothing.
  for (const std::string refused :
       {"http://quendal.com", "HTTPS://quendal.com", "file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm",
        "-e", "", "https://", "https://a\nb", "https://quendal.com/\x7f"}) {
    EXPECT_EQ(AskOne(h, 3, "openUrl", {refused}), "true");
    EXPECT_EQ(Opened(), "") << refused;
  }
  // The 24-byte string holds a NUL after the host; such a URL opens nothing.
  EXPECT_EQ(AskOne(h, 4, "openUrl", {std::string("https://quendal.com\0 --x", 24)}), "true");
  EXPECT_EQ(Opened(), "");
}

TEST_F(OpenerPage, FoldersAndTheManual) {
  EXPECT_EQ(AskOne(h, 1, "revealSamples"), "true");
  EXPECT_EQ(Opened(), platform::GetSamplesFolder() + "\n");
  fs::remove_all(platform::GetWavetablesFolder());
  // revealWavetables creates the missing folder before opening it.
  EXPECT_EQ(AskOne(h, 2, "revealWavetables"), "true");
  EXPECT_TRUE(fs::is_directory(platform::GetWavetablesFolder()));
  EXPECT_EQ(Opened(), platform::GetWavetablesFolder() + "\n");
  // No manual installed beside the test program: the online one.
  EXPECT_EQ(AskOne(h, 3, "openManual"), "true");
  EXPECT_EQ(Opened(), std::string(kOnlineManualUrl) + "\n");
}

}  // namespace
}  // namespace corvanthe
