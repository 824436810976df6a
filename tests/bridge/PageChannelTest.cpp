/*
 * Tests the page channel at two levels: ReadPageMessage, WholeInt32 and the script builders on
 * their own, then whole instances through EditorHarness, where Post delivers page text and
 * TakeScripts drains the scripts sent back. Text tagged exactly "CORV" is a request and gets one
 * __corvReply; other JSON goes to the framework's handlers; unparsable, too deep or too large text
 * is refused. Scripts go out only once the page is ready, which a request or a finished load makes
 * it. CloseWindow clears readiness along with the copies of what was last sent.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/PageMessage.h"
#include "engine/params/ParamTable.h"
#include "framework/Base64.h"
#include "framework/IPlugStructs.h"
#include "tests/bridge/BridgeHarness.h"

namespace corvanthe {
namespace {

using test::EditorHarness;
using Strings = std::vector<std::string>;

// One parse expectation: the text, the kind it must read as, and the id, name and argument text it
// must give.
struct ReadCase {
  const char* text;
  PageMessageKind kind;
  int32_t id;
  const char* name;
  const char* args;
};

TEST(PageMessage, ReadsIdsNamesAndArgumentsAsTheChannelDefines) {
  // In these cases a missing name or args reads as "" and "[]", the args come back as compact
  // JSON, ids are cut towards zero, true reads as 1, and strings and arrays read as 0. Only an
  // exact "msg":"CORV" gives a Request.
  const ReadCase cases[] = {
      {R"({"msg":"CORV","id":3,"name":"setLite"})", PageMessageKind::Request, 3, "setLite", "[]"},
      {R"({"msg":"CORV","id":3,"name":"x","args":null})", PageMessageKind::Request, 3, "x", "null"},
      {R"({"msg":"CORV","id":2.9,"name":"x","args":[1, "a" ,{"b":2}]})", PageMessageKind::Request, 2, "x",
       R"([1,"a",{"b":2}])"},
      {R"({"msg":"CORV","id":-5,"name":"x"})", PageMessageKind::Request, -5, "x", "[]"},
      {R"({"msg":"CORV","id":-5.9})", PageMessageKind::Request, -5, "", "[]"},
      {R"({"msg":"CORV","name":"x"})", PageMessageKind::Request, 0, "x", "[]"},
      {R"({"msg":"CORV","id":true,"name":7})", PageMessageKind::Request, 1, "", "[]"},
      {R"({"msg":"CORV","id":false})", PageMessageKind::Request, 0, "", "[]"},
      {R"({"msg":"CORV","id":"12"})", PageMessageKind::Request, 0, "", "[]"},
      {R"({"msg":"CORV","id":[12]})", PageMessageKind::Request, 0, "", "[]"},
      // Beyond the 32-bit range the id stops at its ends instead of wrapping or trapping.
      {R"({"msg":"CORV","id":1e12})", PageMessageKind::Request, INT32_MAX, "", "[]"},
      {R"({"msg":"CORV","id":-1e300})", PageMessageKind::Request, INT32_MIN, "", "[]"},
      {R"({"msg":"CORV","id":18446744073709551615})", PageMessageKind::Request, INT32_MAX, "", "[]"},
      {R"({"msg":"CORV","id":2147483647})", PageMessageKind::Request, INT32_MAX, "", "[]"},
      {R"({"msg":"CORV","id":-2147483648})", PageMessageKind::Request, INT32_MIN, "", "[]"},
      {R"({"msg":"CORV","name":"sé\u00e9","args":["ü"]})", PageMessageKind::Request, 0, "séé", R"(["ü"])"},
      {R"({"msg":"corv","id":1})", PageMessageKind::Framework, 0, "", "[]"},
      {R"({"msg":"CORV ","id":1})", PageMessageKind::Framework, 0, "", "[]"},
      {R"({"id":1,"name":"setLite"})", PageMessageKind::Framework, 0, "", "[]"},
      {R"({"msg":"SPVFUI","paramIdx":1,"value":0.5})", PageMessageKind::Framework, 0, "", "[]"},
      {R"(["CORV"])", PageMessageKind::Framework, 0, "", "[]"},
      {R"("CORV")", PageMessageKind::Framework, 0, "", "[]"},
      {"", PageMessageKind::Refused, 0, "", "[]"},
      {"{\"msg\":\"CORV\"", PageMessageKind::Refused, 0, "", "[]"},
      {"not json", PageMessageKind::Refused, 0, "", "[]"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    const PageMessageReading reading = ReadPageMessage(c.text);
    EXPECT_EQ(reading.Kind, c.kind);
    EXPECT_EQ(reading.Message.Id, c.id);
    EXPECT_EQ(reading.Message.Name, c.name);
    EXPECT_EQ(reading.Message.ArgsText, c.args);
  }
}

TEST(PageMessage, DeepOrHugeMessagesAreRefusedWhole) {
  // With 100000 nested brackets the whole message is refused, not just its arguments.
  std::string deep = R"({"msg":"CORV","id":1,"name":"x","args":)";
  deep += std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_EQ(ReadPageMessage(deep).Kind, PageMessageKind::Refused);

  std::string nested = R"({"msg":"CORV","id":1,"args":)";
  nested += std::string(200, '[') + std::string(200, ']') + "}";
  // 200 levels still read as a request, so the depth limit lies somewhere between 200 and 100000.
  EXPECT_EQ(ReadPageMessage(nested).Kind, PageMessageKind::Request);  // deep, but within reach

  std::string huge = R"({"msg":"CORV","id":1,"name":"x","args":[")";
  // The string alone is kMaxPageMessageBytes long, so with the rest of the message around it the
  // text is over the limit.
  huge += std::string(kMaxPageMessageBytes, 'a') + "\"]}";
  EXPECT_EQ(ReadPageMessage(huge).Kind, PageMessageKind::Refused);
}

TEST(PageMessage, WholeNumbersCutTowardsZeroAndStopAtTheRangeEnds) {
  EXPECT_EQ(WholeInt32(2.9), 2);
  EXPECT_EQ(WholeInt32(-2.9), -2);
  // Cutting towards zero takes -0.5 to 0, not to -1.
  EXPECT_EQ(WholeInt32(-0.5), 0);
  EXPECT_EQ(WholeInt32(2147483647.9), INT32_MAX);
  // One past INT32_MAX stops at INT32_MAX instead of wrapping round to INT32_MIN.
  EXPECT_EQ(WholeInt32(2147483648.0), INT32_MAX);
  EXPECT_EQ(WholeInt32(-2147483648.9), INT32_MIN);
  EXPECT_EQ(WholeInt32(1e300), INT32_MAX);
  EXPECT_EQ(WholeInt32(-1e300), INT32_MIN);
  EXPECT_EQ(WholeInt32(std::numeric_limits<double>::infinity()), INT32_MAX);
  // NaN has no whole value and reads as 0.
  EXPECT_EQ(WholeInt32(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(PageMessage, ScriptsHaveNoBlanks) {
  EXPECT_EQ(AnswerScript(7, "true"), "__corvReply(7,true)");
  EXPECT_EQ(AnswerScript(-5, R"({"a":[1,2]})"), R"(__corvReply(-5,{"a":[1,2]}))");
  // INT32_MIN is written in full, and no blank follows the comma.
  EXPECT_EQ(AnswerScript(INT32_MIN, "null"), "__corvReply(-2147483648,null)");
  EXPECT_EQ(EventScript("notes", "[60,64]"), "__corvEvent('notes',[60,64])");
  // The event name goes in single quotes and the payload JSON is copied unchanged.
  EXPECT_EQ(EventScript("preset", R"("a\"b")"), R"(__corvEvent('preset',"a\"b"))");
}

TEST(PageChannel, ARequestBeforeTheLoadIsAnsweredAndMakesThePageReady) {
  EditorHarness h;
  EXPECT_FALSE(h.plug->PageReady);
  // A request posted before any load makes the page ready, and even an unknown name is answered,
  // with null.
  h.Post(R"({"msg":"CORV","id":4,"name":"noSuchRequest","args":[1]})");
  EXPECT_TRUE(h.plug->PageReady);
  EXPECT_EQ(h.TakeScripts(), Strings{"__corvReply(4,null)"});
  // The id 2.9 is answered as 2, and "SETPARAM" is not a request name it knows, so it gets null.
  h.Post(R"({"msg":"CORV","id":2.9})");
  h.Post(R"({"msg":"CORV","id":5,"name":"SETPARAM"})");
  EXPECT_EQ(h.TakeScripts(), (Strings{"__corvReply(2,null)", "__corvReply(5,null)"}));
  EXPECT_TRUE(h.plug->PageReady);
}

TEST(PageChannel, EventsAndAnswersAreDroppedUntilThePageIsReady) {
  EditorHarness h;
  // Neither of these is sent: the page is not ready yet.
  h.plug->SendEvent("about", "true");
  h.plug->SendReply(1, "true");
  EXPECT_TRUE(h.TakeScripts().empty());
  h.LoadPage();
  EXPECT_TRUE(h.plug->PageReady);
  h.TakeScripts();
  h.plug->SendEvent("about", "true");
  h.plug->SendReply(1, "true");
  EXPECT_EQ(h.TakeScripts(), (Strings{"__corvEvent('about',true)", "__corvReply(1,true)"}));
}

TEST(PageChannel, ClosingTheEditorClearsReadinessAndTheSentCopies) {
  EditorHarness h;
  h.LoadPage();
  Corvanthe& plug = *h.plug;
  // Every sent copy gets a non-reset value first, so each check below shows that CloseWindow reset
  // that copy.
  plug.SentParamValues.fill(0.25);
  plug.SentMoves = "{}";
  plug.SentNoteMask[0] = plug.SentNoteMask[1] = 0;
  plug.SentTableNames[2] = "a.wav";
  plug.SentSampleNames[3] = "b.wav";
  plug.SentModTargets[4] = "volume";
  plug.SentMacrosText = R"({"m":1})";
  plug.SentPresetName = "Pad";
  plug.PlayheadsSent = true;
  plug.MeterSilent = plug.ScopeSilent = plug.SpectrumQuiet = true;

  plug.CloseWindow();
  // The harness's view pointer is cleared once the window is closed, so nothing below reaches it.
  h.view = nullptr;
  EXPECT_FALSE(plug.PageReady);
  for (double v : plug.SentParamValues) ASSERT_EQ(v, 0.0);
  EXPECT_EQ(plug.SentMoves, "");
  // After closing, the note masks are all ones and the preset name is the single byte 0x01; these
  // are the reset values the test expects.
  EXPECT_EQ(plug.SentNoteMask[0], ~uint64_t{0});
  EXPECT_EQ(plug.SentNoteMask[1], ~uint64_t{0});
  EXPECT_EQ(plug.SentTableNames, SlotNameList{});
  EXPECT_EQ(plug.SentSampleNames, SlotNameList{});
  EXPECT_EQ(plug.SentModTargets, ModTargetList{});
  EXPECT_EQ(plug.SentMacrosText, "{}");
  EXPECT_EQ(plug.SentPresetName, std::string(1, '\x01'));
  EXPECT_FALSE(plug.PlayheadsSent);
  EXPECT_FALSE(plug.MeterSilent || plug.ScopeSilent || plug.SpectrumQuiet);

  plug.SendEvent("about", "true");  // no view, not ready: nothing happens
  EXPECT_FALSE(plug.PageReady);
}

// The JSON carried by an "SAMFD(tag, length, 'base64')" script.
nlohmann::json ArbitraryMessageJson(const std::string& script, int& tag) {
  int length = 0;
  // Tag and length are read after the first '('. The base64 text runs from the first quote up to
  // two characters before the end, so the closing "')" is dropped.
  const size_t open = script.find('(');
  const size_t quote = script.find('\'');
  EXPECT_EQ(std::sscanf(script.c_str() + open + 1, "%d, %d", &tag, &length), 2);
  const std::string data = script.substr(quote + 1, script.size() - quote - 3);
  // The length is one more than the base64 text, the same rule the Node stub for SAMFD checks.
  EXPECT_EQ(static_cast<size_t>(length), data.size() + 1);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(iplug::Base64Decode(data, bytes));
  return nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
}

TEST(PageChannel, TheLoadedPageGetsTheParameterListOnceAndIsReady) {
  EditorHarness h;
  h.view->MakeReady();
  ASSERT_EQ(h.view->LoadedFiles.size(), 1u);
  // Exactly one file is loaded: the page's web/index.html.
  EXPECT_NE(h.view->LoadedFiles[0].find("/web/index.html"), std::string::npos);
  h.view->FinishLoading();
  EXPECT_TRUE(h.plug->PageReady);
  const Strings scripts = h.TakeScripts();
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_EQ(scripts[0].rfind("SAMFD(-1, ", 0), 0u);
  // The parameter list runs past 100000 characters, all of it in one SAMFD call.
  EXPECT_GT(scripts[0].size(), 100000u);
  EXPECT_EQ(scripts[0].substr(scripts[0].size() - 2), "')");

  int tag = 0;
  const nlohmann::json list = ArbitraryMessageJson(scripts[0], tag);
  EXPECT_EQ(tag, -1);
  EXPECT_EQ(list["id"], "params");
  ASSERT_EQ(list["params"].size(), size_t(kParamCount));
  // nlohmann's default object sorts its keys, and whole bounds keep their ".0", so this text is
  // exact.
  EXPECT_EQ(list["params"][0].dump(),
            R"({"default":0.0,"display_type":0,"id":0,"max":7.0,"min":0.0,"name":"Osc Sources","rate":"control","type":"enum"})");
  const int toggle = FindParam("reverbOn");
  ASSERT_GE(toggle, 0);
  const nlohmann::json& entry = list["params"][toggle];
  EXPECT_EQ(entry["type"], "bool");
  EXPECT_EQ(entry["min"].dump(), "0.0");
  EXPECT_EQ(entry["max"].dump(), "1.0");
  EXPECT_EQ(entry["display_type"], 0);
  const nlohmann::json& cutoff = list["params"][FindParam("filter1Cutoff")];
  EXPECT_EQ(cutoff["type"], "float");
  // A continuous parameter's bounds are written as JSON floats.
  EXPECT_TRUE(cutoff["min"].is_number_float());
}

TEST(PageChannel, FrameworkMessagesShareTheChannel) {
  EditorHarness h;
  h.LoadPage();
  h.TakeScripts();
  const int index = FindParam("volume");
  // SPVFUI sets the normalized value directly: 0.25 is read back unchanged.
  h.Post(R"({"msg":"SPVFUI","paramIdx":)" + std::to_string(index) + R"(,"value":0.25})");
  EXPECT_DOUBLE_EQ(h.plug->GetParam(index)->GetNormalized(), 0.25);

  // An arbitrary message changes nothing and answers nothing.
  const double before = h.plug->GetParam(0)->Value();
  // The base64 "AAEC" is posted as the data of an arbitrary message.
  h.Post(R"({"msg":"SAMFUI","msgTag":1,"ctrlTag":2,"data":"AAEC"})");
  EXPECT_EQ(h.plug->GetParam(0)->Value(), before);
  EXPECT_TRUE(h.TakeScripts().empty());

  // Of the three key messages below, only the space key-down reaches the view; the 'a' press and
  // the space release do not.
  h.Post(R"({"msg":"SKPFUI","keyCode":32,"utf8":" ","S":false,"C":false,"A":false,"isUp":false})");
  h.Post(R"({"msg":"SKPFUI","keyCode":65,"utf8":"a","isUp":false})");
  h.Post(R"({"msg":"SKPFUI","keyCode":32,"utf8":" ","isUp":true})");
  ASSERT_EQ(h.view->PostedKeys.size(), 1u);
  EXPECT_EQ(h.view->PostedKeys[0].KeyCode, 32);
  EXPECT_FALSE(h.view->PostedKeys[0].IsUp);

  // Lower-case "corv" is the framework's, which ignores it: no answer, readiness unchanged.
  h.plug->CloseWindow();
  h.view = nullptr;
  // This runs with no view and the page not ready.
  h.plug->OnMessageFromWebView(R"({"msg":"corv","id":1,"name":"setLite"})");
  EXPECT_FALSE(h.plug->PageReady);
}

TEST(PageChannel, PageKeyCodesMapToTheFrameworksKeys) {
  // Each pair is a page key code and the framework code it must map to. Space, backspace, enter, A
  // to Z and F1 to F12 keep their codes. The numpad digits 96 to 105 become 48 to 57, so 97 gives
  // 49. The codes 91, 124, 44, 47, 58 and -1 map to 0.
  const std::pair<int, int> cases[] = {{32, 32}, {97, 49}, {96, 48}, {105, 57}, {91, 0},  {8, 8},
                                       {13, 13}, {65, 65}, {90, 90}, {112, 112}, {123, 123}, {124, 0},
                                       {44, 0},  {-1, 0},  {47, 0}, {58, 0}};
  for (const auto& [browser, mapped] : cases) EXPECT_EQ(iplug::MapPageKeyCode(browser), mapped) << browser;
}

TEST(PageChannel, BrokenPageTextNeverEndsTheProgram) {
  EditorHarness h;
  h.LoadPage();
  h.TakeScripts();
  // Empty and cut-off text, JSON that is no object, wrong types, numbers out of range, and bytes
  // that are not UTF-8.
  const char* texts[] = {"", "{", "[1,2", "null", "3", R"({"msg":null})", R"({"msg":"SPVFUI","paramIdx":1e40,"value":"x"})",
                         R"({"msg":"SMMFUI","statusByte":-1})", R"({"msg":"SKPFUI","keyCode":1e30})",
                         "\xff\xfe"};
  for (const char* text : texts) h.Post(text);
  // A null pointer is handed in directly, bypassing the harness.
  h.plug->OnMessageFromWebView(nullptr);
  // None of these texts brings an answer or any other script.
  EXPECT_TRUE(h.TakeScripts().empty());
}

}  // namespace
}  // namespace corvanthe

namespace corvanthe {
namespace {

// Framework functions keep their own formats: SPVFD writes its value with six decimals and ", "
// between arguments, and SMMFD writes the three MIDI bytes in decimal, so status 0x91 appears as
// 145.
TEST(PageChannel, FrameworkPageFunctionsAreCalledWithTheirOwnFormats) {
  test::EditorHarness h;
  h.LoadPage();
  h.TakeScripts();
  const int cutoff = FindParam("filter1Cutoff");
  h.plug->SetParameterValueFromMainThread(cutoff, 0.5, true);
  h.plug->ProcessMidiFromHost(iplug::IMidiMsg{0, 0x91, 64, 127});
  h.Process(64);
  h.plug->GetUITimer().Tick();
  const std::vector<std::string> scripts = h.TakeScripts();
  ASSERT_GE(scripts.size(), 2u);
  // The parameter change comes before the MIDI message, in the order both were made.
  EXPECT_EQ(scripts[0], "SPVFD(" + std::to_string(cutoff) + ", 0.500000)");
  EXPECT_EQ(scripts[1], "SMMFD(145, 64, 127)");
}

}  // namespace
}  // namespace corvanthe

namespace corvanthe {
namespace {

// Mangled page texts: every one that still reads as a request is answered exactly once, nothing
// else is answered, and nothing ends the program.
TEST(PageChannel, MangledMessagesAreAnsweredOnceOrIgnored) {
  test::EditorHarness h;
  h.LoadPage();
  h.TakeScripts();
  // Each round starts from one of three seeds: a request with nested arguments, a framework
  // message, and a request with a fractional id and null args.
  const std::string seeds[] = {R"({"msg":"CORV","id":12,"name":"noSuchRequest","args":[1,"two",{"3":[4.5e300]}]})",
                               R"({"msg":"SPVFUI","paramIdx":3,"value":0.25})",
                               R"({"msg":"CORV","id":-1.5,"args":null})"};
  const char alphabet[] = "{}[]\",:0123456789.-eE\\ntrufalsCORV \x01\xff";
  uint32_t x = 12345;
  const auto next = [&x] {
    // A linear congruential generator with seed 12345, so every run makes the same 3000 texts. The
    // shift drops the low bits, whose cycles are short in such a generator.
    x = 1664525u * x + 1013904223u;
    return x >> 8;
  };
  int requests = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[size_t(round) % 3];
    // One to four edits per text, each an insert, delete or replace at a spot from 0 to the text's
    // length. Delete and replace do nothing at the end position.
    for (int edits = 1 + int(next() % 4); edits > 0; --edits) {
      const size_t at = next() % (text.size() + 1);
      switch (next() % 3) {
        // sizeof alphabet - 1 leaves out the string's closing NUL, so only the listed characters
        // are used.
        case 0: text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
      }
    }
    // The reading decides how many replies to expect, so the channel must treat the text exactly
    // as ReadPageMessage does.
    const PageMessageReading reading = ReadPageMessage(text);
    if (reading.Kind == PageMessageKind::Request) ++requests;
    h.Post(text);
    const std::vector<std::string> scripts = h.TakeScripts();
    size_t replies = 0;
    for (const std::string& s : scripts) replies += s.rfind("__corvReply(", 0) == 0 ? 1 : 0;
    // One reply for a request, none for anything else; a second reply or a missing one both fail
    // here.
    ASSERT_EQ(replies, reading.Kind == PageMessageKind::Request ? 1u : 0u) << text;
  }
  // At least 100 of the 3000 texts must still be requests, so the reply check above gets
  // exercised.
  EXPECT_GT(requests, 100);
}

}  // namespace
}  // namespace corvanthe
