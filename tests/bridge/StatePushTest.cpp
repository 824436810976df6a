/*
 * Tests what the plugin pushes to its web page on idle ticks. A ready page gets a full first push
 * and then only what changed. Moves go out every second tick, held notes and playheads follow
 * playing, and a reopened editor is told everything again. TakeScripts returns the scripts sent
 * since its last call. Events keeps the event scripts among them, splits each into name and
 * payload, and checks that the payload parses. ReadyPage loads the page and turns off the scope
 * and meter feeds so only state events remain.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/params/ParamTable.h"
#include "tests/bridge/BridgeHarness.h"

namespace corvanthe {
namespace {

using Json = nlohmann::json;
using test::EditorHarness;

struct Event {
  std::string Name;
  std::string Payload;
};

// The events among the scripts, in order; every payload must read as JSON.
std::vector<Event> Events(const std::vector<std::string>& scripts) {
  std::vector<Event> events;
  for (const std::string& script : scripts) {
    // rfind at position 0 is a prefix test.
    if (script.rfind("__corvEvent('", 0) != 0) continue;
    // 13 is the length of the prefix __corvEvent(' so the name runs from there to the next quote.
    const size_t quote = script.find('\'', 13);
    // The payload skips the quote and comma and drops the closing parenthesis:
    // __corvEvent('about',true) gives the name about and the payload true.
    Event e{script.substr(13, quote - 13), script.substr(quote + 2, script.size() - quote - 3)};
    // Parsing without a callback and with exceptions off returns a discarded value on bad JSON
    // instead of throwing.
    EXPECT_FALSE(Json::parse(e.Payload, nullptr, false).is_discarded()) << script;
    events.push_back(std::move(e));
  }
  return events;
}

std::vector<std::string> Names(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const Event& e : events) names.push_back(e.Name);
  return names;
}

// A page open and ready, with the feeds switched off so that only state events appear.
struct ReadyPage : EditorHarness {
  ReadyPage() {
    LoadPage();
    // Drops the scripts from loading, so the first Tick returns only its own output.
    TakeScripts();
    plug->ScopeMode = kScopeOff;
    plug->MeterOn = false;
  }
  std::vector<Event> Tick() {
    plug->OnIdle();
    return Events(TakeScripts());
  }
};

TEST(StatePush, FirstTickSendsNotesPresetAndEveryParameterAwayFromZero) {
  ReadyPage page;
  const std::vector<Event> events = page.Tick();
  ASSERT_EQ(Names(events), (std::vector<std::string>{"params", "notes", "preset"}));
  const Json params = Json::parse(events[0].Payload);
  int nonZero = 0;
  // The params event holds exactly the parameters whose normalized value is non-zero, with exact
  // values; the size check confirms nothing else is in it.
  for (int i = 0; i < kParamCount; ++i) {
    const double v = page.plug->GetParam(i)->GetNormalized();
    if (v != 0.0) {
      ++nonZero;
      EXPECT_EQ(params[kParamSpecs[size_t(i)].id].get<double>(), v) << kParamSpecs[size_t(i)].id;
    }
  }
  EXPECT_EQ(params.size(), size_t(nonZero));
  EXPECT_GT(nonZero, 100);
  EXPECT_EQ(events[1].Payload, "[]");
  // The empty preset name arrives as a JSON string.
  EXPECT_EQ(events[2].Payload, "\"\"");
  EXPECT_TRUE(page.Tick().empty());
  // Both ticks count once the page is ready; a tick with no ready page does not count.
  EXPECT_EQ(page.plug->IdleTickCount, 2);
}

TEST(StatePush, NothingIsPushedWhileThePageIsNotReady) {
  EditorHarness h;
  h.plug->OnIdle();
  EXPECT_TRUE(h.TakeScripts().empty());
  EXPECT_EQ(h.plug->IdleTickCount, 0);
}

TEST(StatePush, AfterASnapshotOnlyLaterChangesArePushed) {
  ReadyPage page;
  Corvanthe& plug = *page.plug;
  page.Tick();
  plug.PresetName = "Dusk";
  plug.TableNames[1] = "a.wav";
  plug.SampleNames[2] = "Factory/Grand Piano C4.wav";
  plug.ApplyModTargets({"filter1Cutoff"});
  plug.ApplyMacros(R"({"names":["Bright"],"links":[{"macro":1,"id":"volume","amount":0.5}]})");
  plug.GetParam(FindParam("volume"))->SetNormalized(0.8);

  // Building the snapshot marks everything as told, so the next tick sends nothing even though six
  // kinds of state changed before it.
  const Json snapshot = Json::parse(plug.BuildStateSnapshot());
  EXPECT_TRUE(page.Tick().empty());
  EXPECT_EQ(snapshot["presetName"], "Dusk");
  EXPECT_EQ(snapshot["tables"][1], "a.wav");
  EXPECT_EQ(snapshot["samples"][2], "Factory/Grand Piano C4.wav");
  EXPECT_EQ(snapshot["mods"][0], "filter1Cutoff");
  EXPECT_EQ(snapshot["mods"].size(), 14u);
  EXPECT_EQ(snapshot["macros"], Json::parse(plug.MacrosText));
  EXPECT_EQ(snapshot["values"]["volume"].get<double>(), plug.GetParam(FindParam("volume"))->GetNormalized());
  EXPECT_EQ(snapshot["values"].size(), size_t(kParamCount));
  EXPECT_EQ(snapshot["hostTempo"], true);
  EXPECT_EQ(snapshot["factory"].size(), 283u);
  for (const char* key : {"build", "fmAlgorithms", "params", "patternNames", "patterns", "version", "waves"})
    EXPECT_TRUE(snapshot.contains(key)) << key;

  // Each kind of change goes out once, by itself.
  plug.GetParam(FindParam("filter1Cutoff"))->SetNormalized(0.25);
  plug.PresetName = "Night";
  std::vector<Event> events = page.Tick();
  ASSERT_EQ(Names(events), (std::vector<std::string>{"params", "preset"}));
  // Only the changed parameter is sent.
  EXPECT_EQ(events[0].Payload, R"({"filter1Cutoff":0.25})");
  EXPECT_EQ(events[1].Payload, R"("Night")");
  plug.TableNames[1] = "";
  plug.SampleNames[7] = "x.flac";
  plug.ApplyModTargets({});
  plug.ApplyMacros("{}");
  events = page.Tick();
  // Tables, samples, mods and macros each go out as a whole, not as a difference; tables has eight
  // slots.
  ASSERT_EQ(Names(events), (std::vector<std::string>{"tables", "samples", "mods", "macros"}));
  EXPECT_EQ(events[0].Payload, R"(["","","","","","","",""])");
  EXPECT_EQ(events[1].Payload, R"(["","","Factory/Grand Piano C4.wav","","","","","x.flac"])");
  EXPECT_EQ(Json::parse(events[2].Payload).size(), 14u);
  EXPECT_EQ(events[3].Payload, plug.MacrosText);
  EXPECT_TRUE(page.Tick().empty());
}

TEST(StatePush, TheApplicationHasNoHostTempo) {
  EditorHarness h(iplug::kAPIAPP);
  EXPECT_EQ(Json::parse(h.plug->BuildStateSnapshot())["hostTempo"], false);
}

TEST(StatePush, MovesGoOutEverySecondTickInThousandthsWhenTheyChange) {
  ReadyPage page;
  Corvanthe& plug = *page.plug;
  page.Tick();  // tick 1: the first state
  plug.ShowMoves = true;
  // With ShowMoves on, moves go out only on even ticks, and the empty object goes out once and is
  // then not repeated.
  EXPECT_EQ(Names(page.Tick()), std::vector<std::string>{"moves"});  // tick 2: nothing moved
  EXPECT_EQ(plug.SentMoves, "{}");
  EXPECT_TRUE(page.Tick().empty());
  EXPECT_TRUE(page.Tick().empty());  // tick 4: "{}" again, not repeated

  const int cutoff = FindParam("filter1Cutoff");
  const int volume = FindParam("volume");
  plug.Engine.MovedValues[cutoff].store(0.12345f);
  plug.Engine.MovedValues[volume].store(0.0f);
  EXPECT_TRUE(page.Tick().empty());  // odd tick
  std::vector<Event> events = page.Tick();
  ASSERT_EQ(Names(events), std::vector<std::string>{"moves"});
  // 0.12345 is rounded to thousandths, 0.123, and sent as that float widened to double, whose
  // digits appear in the payload.
  const double expected = double(0.123f);
  EXPECT_EQ(Json::parse(events[0].Payload), (Json{{"filter1Cutoff", expected}, {"volume", 0.0}}));
  EXPECT_NE(events[0].Payload.find("0.12300000339746475"), std::string::npos);  // the float's digits
  page.Tick();
  EXPECT_TRUE(page.Tick().empty());  // unchanged

  // -1 marks a parameter as not moving, so both drop out, and {} differs from the last moves sent.
  plug.Engine.MovedValues[cutoff].store(-1.0f);
  plug.Engine.MovedValues[volume].store(-1.0f);
  page.Tick();
  events = page.Tick();
  ASSERT_EQ(Names(events), std::vector<std::string>{"moves"});
  EXPECT_EQ(events[0].Payload, "{}");
}

TEST(StatePush, HeldNotesAreSentAsPlayedAndOnceWhenReleased) {
  ReadyPage page;
  Corvanthe& plug = *page.plug;
  page.Tick();
  // Two 64-bit masks cover notes 0-63 and 64-127: bits 0 and 60 of the first and bits 0 and 63 of
  // the second give notes 0, 60, 64 and 127.
  plug.HeldNoteMask[0] = (uint64_t{1} << 60) | (uint64_t{1} << 0);
  plug.HeldNoteMask[1] = (uint64_t{1} << (64 - 64)) | (uint64_t{1} << (127 - 64));
  std::vector<Event> events = page.Tick();
  ASSERT_EQ(Names(events), std::vector<std::string>{"notes"});
  EXPECT_EQ(events[0].Payload, "[0,60,64,127]");
  plug.HeldNoteMask[0] = plug.HeldNoteMask[1] = 0;
  events = page.Tick();
  ASSERT_EQ(Names(events), std::vector<std::string>{"notes"});
  EXPECT_EQ(events[0].Payload, "[]");
  EXPECT_TRUE(page.Tick().empty());
}

TEST(StatePush, HeldNotesFromRealPlaying) {
  ReadyPage page;
  page.Tick();
  // 0x90 is a note-on on the first MIDI channel; the Process call lets the notes take effect
  // before the tick reads them.
  page.plug->ProcessMidiFromHost(iplug::IMidiMsg{0, 0x90, 60, 100});
  page.plug->ProcessMidiFromHost(iplug::IMidiMsg{0, 0x90, 64, 100});
  page.Process(64);
  std::vector<Event> events = page.Tick();
  ASSERT_EQ(Names(events), std::vector<std::string>{"notes"});
  EXPECT_EQ(events[0].Payload, "[60,64]");
}

TEST(StatePush, PlayheadsFollowPlayingSourcesAndEndWithOneEmptyEvent) {
  ReadyPage page;
  Corvanthe& plug = *page.plug;
  page.Tick();
  EXPECT_TRUE(page.Tick().empty());
  // Positions are rounded to four decimals, 0.12345 to 0.1235 and 0.99996 to 1.0, and only the
  // counted positions of each of the eight sources are sent.
  plug.PlayheadPositions.Positions[0][0] = 0.12345f;
  plug.PlayheadPositions.Positions[0][1] = 0.99996f;
  plug.PlayheadPositions.Counts[0] = 2;
  plug.PlayheadPositions.Positions[7][0] = 0.5f;
  plug.PlayheadPositions.Counts[7] = 1;
  // While any source plays, the playheads go out on every tick, even when unchanged.
  for (int tick = 0; tick < 2; ++tick) {
    const std::vector<Event> events = page.Tick();
    ASSERT_EQ(Names(events), std::vector<std::string>{"playheads"});
    EXPECT_EQ(events[0].Payload, "[[0.1235,1.0],[],[],[],[],[],[],[0.5]]");
  }
  plug.PlayheadPositions.Counts[0] = 0;
  plug.PlayheadPositions.Counts[7] = 0;
  // When all sources stop, one event of empty lists is sent, then nothing more.
  const std::vector<Event> events = page.Tick();
  ASSERT_EQ(Names(events), std::vector<std::string>{"playheads"});
  EXPECT_EQ(events[0].Payload, "[[],[],[],[],[],[],[],[]]");
  EXPECT_TRUE(page.Tick().empty());
  // A count beyond the positions a source has never reads past them.
  plug.PlayheadPositions.Counts[3] = 1000;
  EXPECT_EQ(Json::parse(page.Tick()[0].Payload)[3].size(), size_t(kPlayheadsPerSource));
}

TEST(StatePush, AReopenedEditorIsToldEverythingAgain) {
  ReadyPage page;
  Corvanthe& plug = *page.plug;
  page.Tick();
  plug.BuildStateSnapshot();
  EXPECT_TRUE(page.Tick().empty());
  plug.CloseWindow();
  page.view = nullptr;
  plug.OnIdle();  // closed: nothing compared, nothing sent

  auto fake = std::make_unique<iplug::FakeWebView>();
  page.view = fake.get();
  plug.AttachWebView(std::move(fake));
  page.LoadPage();
  page.TakeScripts();
  // The new page gets the same full first push as at start.
  EXPECT_EQ(Names(page.Tick()), (std::vector<std::string>{"params", "notes", "preset"}));
}

TEST(StatePush, TheAboutBoxIsAPageEventOnlyWhileAPageIsReady) {
  EditorHarness h;
  // Without a ready page the request is declined and nothing is sent.
  EXPECT_FALSE(h.plug->OnHostRequestingAboutBox());
  EXPECT_TRUE(h.TakeScripts().empty());
  h.LoadPage();
  h.TakeScripts();
  EXPECT_TRUE(h.plug->OnHostRequestingAboutBox());
  EXPECT_EQ(h.TakeScripts(), std::vector<std::string>{"__corvEvent('about',true)"});
}

TEST(StatePush, OutsideNamesAlwaysReachThePageAsValidJson) {
  ReadyPage page;
  Corvanthe& plug = *page.plug;
  page.Tick();
  // Quotes, a backslash, a line feed, invalid bytes and a closing script tag in names must still
  // give payloads that parse.
  plug.PresetName = "Say \"hi\"\n\\ \xff\xfe </script>";
  plug.TableNames[0] = "tab\tle\x01.wav";
  plug.SampleNames[0] = "\xc3";  // a cut-off character
  const std::vector<Event> events = page.Tick();  // Events() checks every payload parses
  ASSERT_EQ(Names(events), (std::vector<std::string>{"tables", "samples", "preset"}));
  // A tab and a control character survive the trip through JSON unchanged.
  EXPECT_EQ(Json::parse(events[0].Payload)[0], "tab\tle\x01.wav");
  EXPECT_FALSE(Json::parse(plug.BuildStateSnapshot()).is_discarded());
}

}  // namespace
}  // namespace corvanthe
