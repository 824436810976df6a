// Every kind of script the bridge sends, evaluated by a real script engine as the page, in the C
// locale and in a German one (whose decimal comma must never reach a number).

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/UiSchema.h"
#include "engine/params/ParamTable.h"
#include "tests/bridge/BridgeHarness.h"
#include "tests/bridge/NodePage.h"

namespace corvanthe {
namespace {

using Json = nlohmann::json;
using test::EditorHarness;

// Names from outside as hostile as text gets: quotes of both kinds, backslashes, line breaks and
// separators, a script end tag, control characters and bytes that are not UTF-8.
const char* const kHostileNames[] = {
    "Pad \"quoted\" 'single'", "back\\slash\\", "line\nbreak\r\ttab", "sep\u2028ara\u2029tor",
    "</script><script>x()</script>", "ctrl\x01\x1f", "bad \xff\xfe utf8", "ünïcödé ✓"};

class LocaleScope {
 public:
  explicit LocaleScope(const char* name) : mOld(std::setlocale(LC_ALL, nullptr)), mOldGlobal(std::locale()) {
    mOk = std::setlocale(LC_ALL, name) != nullptr;
    if (mOk) std::locale::global(std::locale(name));
  }
  ~LocaleScope() {
    std::setlocale(LC_ALL, mOld.c_str());
    std::locale::global(mOldGlobal);
  }
  bool Ok() const { return mOk; }

 private:
  std::string mOld;
  std::locale mOldGlobal;
  bool mOk = false;
};

// Drives one instance through everything that sends a script and returns the scripts in order.
std::vector<std::string> EveryScript() {
  EditorHarness h;
  std::vector<std::string> scripts;
  const auto take = [&] {
    for (std::string& s : h.TakeScripts()) scripts.push_back(std::move(s));
  };
  h.LoadPage();  // SAMFD: the parameter list
  take();

  // Answers: unknown names, odd ids, the whole schema.
  h.Post(R"({"msg":"CORV","id":-7,"name":"noSuchRequest","args":{"a":[1,2]}})");
  h.Post(R"({"msg":"CORV","id":1e12})");
  h.plug->SendReply(9, BuildUiSchema());
  take();

  // SPVFD from the host and SMMFD from incoming MIDI, delivered by the UI timer.
  h.plug->SetParameterValueFromMainThread(FindParam("filter1Cutoff"), 0.5, true);
  h.plug->ProcessMidiFromHost(iplug::IMidiMsg{0, 0x90, 60, 100});
  h.Process(64);
  h.plug->GetUITimer().Tick();
  take();

  // Every state event, with names from outside as hostile as they come.
  Corvanthe& plug = *h.plug;
  plug.ShowMoves = true;
  plug.Engine.MovedValues[FindParam("volume")].store(0.12345f);
  for (int s = 0; s < kSourceSlotCount; ++s) {
    plug.TableNames[size_t(s)] = kHostileNames[s];
    plug.SampleNames[size_t(s)] = kHostileNames[7 - s];
  }
  plug.PresetName = kHostileNames[0];
  plug.ApplyModTargets({"filter1Cutoff", kHostileNames[2]});
  plug.ApplyMacros(R"({"names":["Br\"ight\u2028"],"links":[{"macro":1,"id":"volume","amount":0.5}]})");
  plug.GetParam(FindParam("volume"))->SetNormalized(0.123456789);
  // The feeds: scope, spectrum and meter of a playing note.
  plug.ScopeMode = kScopeSpectrum;
  for (int block = 0; block < 16; ++block) h.Process(64);
  plug.OnIdle();
  for (int block = 0; block < 16; ++block) h.Process(64);
  plug.PlayheadPositions.Positions[2][0] = 0.12345f;  // block processing publishes none here
  plug.PlayheadPositions.Counts[2] = 1;
  plug.OnIdle();
  plug.OnHostRequestingAboutBox();
  take();
  // The state answer, names included.
  plug.PresetName = kHostileNames[6];
  plug.SendReply(11, plug.BuildStateSnapshot());
  take();
  return scripts;
}

// The payload text of an answer or event script: after the first comma, before the closing
// parenthesis.
std::string PayloadText(const std::string& script) {
  const size_t comma = script.find(',');
  return script.substr(comma + 1, script.size() - comma - 2);
}

class ScriptsInTheEngine : public testing::TestWithParam<const char*> {};

TEST_P(ScriptsInTheEngine, EveryScriptRunsAndCarriesValidJson) {
  std::vector<std::string> reference;
  {
    LocaleScope c("C");
    reference = EveryScript();
  }
  LocaleScope scope(GetParam());
  ASSERT_TRUE(scope.Ok()) << GetParam() << " is missing: scripts/setup generates it";
  const std::vector<std::string> scripts = EveryScript();
  // Nothing the bridge writes depends on the process locale.
  ASSERT_EQ(scripts.size(), reference.size());
  for (size_t i = 0; i < scripts.size(); ++i) EXPECT_EQ(scripts[i], reference[i]) << i;

  const std::vector<test::ScriptRun> runs = test::RunScriptsInNode(scripts);
  ASSERT_EQ(runs.size(), scripts.size());
  std::map<std::string, int> seen;
  std::set<std::string> events;
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string& script = scripts[i];
    SCOPED_TRACE(script.substr(0, 120));
    ASSERT_TRUE(runs[i].Ok) << runs[i].Error;
    ASSERT_EQ(runs[i].Calls.size(), 1u);
    const test::PageCall& call = runs[i].Calls[0];
    ++seen[call.Function];
    if (call.Function == "__corvEvent") events.insert(call.Args[0].get<std::string>());
    if (call.Function == "__corvReply" || call.Function == "__corvEvent") {
      // What the page evaluated is exactly what the JSON text says.
      const Json payload = Json::parse(PayloadText(script), nullptr, false);
      ASSERT_FALSE(payload.is_discarded());
      EXPECT_EQ(call.Args[1], payload);
    }
    if (call.Function == "SAMFD") {
      EXPECT_EQ(call.Args[0], -1);
      EXPECT_EQ(call.Args[2]["params"].size(), size_t(kParamCount));
    }
    if (call.Function == "SPVFD") {
      EXPECT_EQ(call.Args[1].get<double>(), 0.5);
    }
  }
  EXPECT_EQ(seen["SAMFD"], 1);
  EXPECT_EQ(seen["SPVFD"], 1);
  EXPECT_EQ(seen["SMMFD"], 1);
  EXPECT_GE(seen["__corvReply"], 4);
  const std::set<std::string> expected = {"about",    "macros",  "meter",   "mods",  "moves",   "notes",   "params",
                                          "playheads", "preset", "samples", "scope", "spectrum", "tables"};
  for (const std::string& name : expected) EXPECT_EQ(events.count(name), 1u) << "missing " << name;
}

INSTANTIATE_TEST_SUITE_P(Locales, ScriptsInTheEngine, testing::Values("C", "de_DE.UTF-8"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == 'C' ? "C" : "German");
                         });

}  // namespace
}  // namespace corvanthe
