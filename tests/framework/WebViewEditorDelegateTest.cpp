/*
 * Checks the web-view editor bridge in both directions. JSON messages from the page are parsed and
 * turned into parameter, MIDI, arbitrary-message and key calls. Plug-in changes go back to the
 * page as scripts calling functions such as SPVFD and SAMFD. The tests cover loading, the
 * parameter list sent as Base64 JSON once the page finishes loading, refusal of malformed
 * messages, closing and reattaching views, and number formatting that ignores the process locale.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <clocale>
#include <cstdio>

#include "framework/Base64.h"
#include "tests/framework/TestPlugin.h"

namespace iplug::test {
namespace {

using Json = nlohmann::json;

// The JSON carried by an "SAMFD(tag, length, 'base64')" script.
Json ArbitraryMessageJson(const std::string& script, int& tag, int& length) {
  // Reads the tag and length after the opening bracket, then takes the Base64 text between the
  // quotes, dropping the closing quote and bracket.
  const size_t open = script.find('(');
  const size_t quote = script.find('\'');
  std::sscanf(script.c_str() + open + 1, "%d, %d", &tag, &length);
  const std::string data = script.substr(quote + 1, script.size() - quote - 3);
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(Base64Decode(data, bytes));
  // The length argument equals the Base64 text length plus one.
  EXPECT_EQ(static_cast<size_t>(length), data.size() + 1);
  return Json::parse(std::string(bytes.begin(), bytes.end()));
}

TEST(WebViewEditor, ReadyLoadsThePageAndLoadingSendsTheParameterList) {
  PluginWithEditor editor;
  TestPlugin& plugin = editor.Plugin;
  // Attaching installs one user script, the bridge that posts keys and messages from the page, and
  // sizes the view to the 800-wide editor.
  ASSERT_EQ(editor.View->UserScripts.size(), 1u);
  EXPECT_NE(editor.View->UserScripts[0].find("SKPFUI"), std::string::npos);
  EXPECT_NE(editor.View->UserScripts[0].find("IPlugSendMsg"), std::string::npos);
  ASSERT_FALSE(editor.View->BoundsHistory.empty());
  EXPECT_EQ(editor.View->BoundsHistory.back().Width, 800.0f);

  // The init function runs when the view reports ready, so the page file loads only then and no
  // script goes out yet.
  plugin.SetEditorInitFunc([&plugin] { plugin.LoadFile("/opt/res/web/index.html"); });
  editor.View->MakeReady();
  EXPECT_EQ(editor.View->LoadedFiles, std::vector<std::string>{"/opt/res/web/index.html"});
  EXPECT_TRUE(editor.View->Scripts.empty());

  plugin.Log.clear();
  // Finishing the load sends the parameter list as an arbitrary message with tag -1, and only then
  // calls OnUIOpen.
  editor.View->FinishLoading();
  const std::vector<std::string> scripts = editor.View->TakeScripts();
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_EQ(scripts[0].rfind("SAMFD(-1, ", 0), 0u) << scripts[0].substr(0, 40);
  EXPECT_EQ(plugin.Log, std::vector<std::string>{"open"});  // after the list went out

  int tag = 0, length = 0;
  const Json list = ArbitraryMessageJson(scripts[0], tag, length);
  EXPECT_EQ(tag, -1);
  EXPECT_EQ(list["id"], "params");
  ASSERT_EQ(list["params"].size(), 4u);
  // The dumped objects list their keys in alphabetical order, so whole entries compare as strings.
  EXPECT_EQ(list["params"][0].dump(),
            R"({"default":0.0,"display_type":0,"id":0,"max":1.0,"min":0.0,"name":"Gate","rate":"control","type":"bool"})");
  EXPECT_EQ(list["params"][1].dump(),
            R"({"default":0.0,"display_type":0,"id":1,"max":2.0,"min":0.0,"name":"Wave","rate":"control","type":"enum"})");
  EXPECT_EQ(list["params"][2].dump(),
            R"({"default":1000.0,"display_type":6,"id":2,"max":20000.0,"min":20.0,"name":"Cutoff","rate":"control","type":"float"})");
  EXPECT_EQ(list["params"][3]["min"], -24.0);
}

TEST(WebViewEditor, ParameterListBoundsReadAsPrintedWithSixDecimals) {
  TestPlugin plugin;
  plugin.GetParam(2)->InitDouble("Tiny \"quoted\" é", 0.0000004, 0.0000001, 0.1234567, 0.0);
  // Bounds are printed with six decimals, so 0.0000001 reads back as 0 and 0.1234567 as 0.123457.
  const Json list = Json::parse(plugin.BuildParameterList());
  const Json& entry = list["params"][2];
  EXPECT_EQ(entry["min"].get<double>(), 0.0);
  EXPECT_EQ(entry["max"].get<double>(), 0.123457);
  EXPECT_EQ(entry["name"], "Tiny \"quoted\" é");  // escaped properly, so the entry still reads back
}

TEST(WebViewEditor, PageMessagesReachParametersHostAndAudio) {
  PluginWithEditor editor;
  TestPlugin& plugin = editor.Plugin;
  RecordingHost& host = editor.Host;
  // Begin, value and end from the page take the same path as the UI calls, so the host hears all
  // three and the cutoff becomes 1268.75.
  editor.View->PostMessageFromPage(R"({"msg":"BPCFUI","paramIdx":2})");
  editor.View->PostMessageFromPage(R"({"msg":"SPVFUI","paramIdx":2,"value":0.5})");
  editor.View->PostMessageFromPage(R"({"msg":"EPCFUI","paramIdx":2})");
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"begin 2", "value 2", "end 2"}));
  EXPECT_DOUBLE_EQ(plugin.GetParam(2)->Value(), 1268.75);
  // A normalized 1 on the 3-item enum is item 2.
  editor.View->PostMessageFromPage(R"({"msg":"SPVFUI","paramIdx":1,"value":1})");  // integers are numbers too
  EXPECT_EQ(plugin.GetParam(1)->Int(), 2);

  // Page MIDI is queued like other editor MIDI and arrives at offset 0 on the next block.
  editor.View->PostMessageFromPage(R"({"msg":"SMMFUI","statusByte":144,"dataByte1":60,"dataByte2":100})");
  EXPECT_TRUE(plugin.MidiIn.empty());
  plugin.ProcessBuffers(nullptr, nullptr, 0);
  ASSERT_EQ(plugin.MidiIn.size(), 1u);
  EXPECT_EQ(plugin.MidiIn[0].mOffset, 0);
  EXPECT_EQ(plugin.MidiIn[0].mStatus, 144);
  EXPECT_EQ(plugin.MidiIn[0].mData2, 100);

  const std::string data = Base64Encode("\x01\x02\x03", 3);
  // The data field is Base64 and is decoded before OnMessage, which receives 3 bytes.
  editor.View->PostMessageFromPage(R"({"msg":"SAMFUI","msgTag":7,"ctrlTag":-1,"data":")" + data + "\"}");
  EXPECT_EQ(plugin.Log.back(), "message 7 -1 3");
  EXPECT_EQ(plugin.LastMessageData, (std::vector<uint8_t>{1, 2, 3}));
  // Without a data field the message still arrives, with size 0.
  editor.View->PostMessageFromPage(R"({"msg":"SAMFUI","msgTag":8,"ctrlTag":2})");
  EXPECT_EQ(plugin.Log.back(), "message 8 2 0");
}

TEST(WebViewEditor, PageKeysAreMappedAndTheSpaceBarGoesToTheWindow) {
  PluginWithEditor editor;
  TestPlugin& plugin = editor.Plugin;
  // A space key-down reaches the plug-in and is also posted back to the window.
  editor.View->PostMessageFromPage(R"({"msg":"SKPFUI","keyCode":32,"utf8":" ","S":false,"C":false,"A":false,"isUp":false})");
  ASSERT_EQ(editor.View->PostedKeys.size(), 1u);
  EXPECT_EQ(editor.View->PostedKeys[0].KeyCode, 32);
  EXPECT_FALSE(editor.View->PostedKeys[0].IsUp);

  // keyCode 97 with text "1" arrives as VK 49 with the shift and alt flags set; Meta maps to VK 0.
  editor.View->PostMessageFromPage(R"({"msg":"SKPFUI","keyCode":97,"utf8":"1","S":true,"C":false,"A":true,"isUp":false})");
  editor.View->PostMessageFromPage(R"({"msg":"SKPFUI","keyCode":91,"utf8":"Meta","isUp":false})");
  editor.View->PostMessageFromPage(R"({"msg":"SKPFUI","keyCode":37,"utf8":"ArrowLeft","isUp":true})");
  editor.View->PostMessageFromPage(R"({"msg":"SKPFUI","keyCode":32,"utf8":" ","isUp":true})");
  ASSERT_EQ(plugin.KeysDown.size(), 3u);
  EXPECT_EQ(plugin.KeysDown[1].VK, 49);
  EXPECT_TRUE(plugin.KeysDown[1].S);
  EXPECT_TRUE(plugin.KeysDown[1].A);
  EXPECT_EQ(plugin.KeysDown[2].VK, 0);
  ASSERT_EQ(plugin.KeysUp.size(), 2u);
  // The utf8 text is cut to four characters, so ArrowLeft arrives as Arro.
  EXPECT_STREQ(plugin.KeysUp[0].utf8, "Arro");
  EXPECT_EQ(editor.View->PostedKeys.size(), 1u);  // key-ups and other keys post nothing
}

TEST(WebViewEditor, MalformedPageMessagesChangeNothing) {
  PluginWithEditor editor;
  TestPlugin& plugin = editor.Plugin;
  // Nesting 100000 deep, left open, closed, or inside an otherwise valid MIDI message, is refused
  // like the other bad inputs.
  const std::string deep(100000, '[');
  const std::string deepClosed = deep + std::string(100000, ']');
  const std::string deepObject = "{\"msg\":\"SMMFUI\",\"statusByte\":" + deepClosed + "}";
  // Each entry breaks one rule: not an object, an unknown or wrong-case name, a missing or wrongly
  // typed field, an index that is out of range or not an integer, a status byte outside 0..255,
  // bad Base64, truncated JSON, or invalid UTF-8.
  const std::string messages[] = {
      "",
      "not json",
      "[1,2,3]",
      "42",
      "{\"msg\":\"corv\",\"id\":1}",
      "{\"msg\":\"CORV\",\"id\":1}",
      "{\"msg\":5}",
      "{\"paramIdx\":2,\"value\":1}",
      "{\"msg\":\"SPVFUI\",\"paramIdx\":2}",
      "{\"msg\":\"SPVFUI\",\"paramIdx\":\"2\",\"value\":1}",
      "{\"msg\":\"SPVFUI\",\"paramIdx\":2.5,\"value\":1}",
      "{\"msg\":\"SPVFUI\",\"paramIdx\":99,\"value\":1}",
      "{\"msg\":\"SPVFUI\",\"paramIdx\":-1,\"value\":1}",
      "{\"msg\":\"SPVFUI\",\"paramIdx\":99999999999999999999,\"value\":1}",
      "{\"msg\":\"SPVFUI\",\"paramIdx\":2,\"value\":true}",
      "{\"msg\":\"BPCFUI\"}",
      "{\"msg\":\"EPCFUI\",\"paramIdx\":null}",
      "{\"msg\":\"SMMFUI\",\"statusByte\":144,\"dataByte1\":60}",
      "{\"msg\":\"SMMFUI\",\"statusByte\":300,\"dataByte1\":60,\"dataByte2\":1}",
      "{\"msg\":\"SMMFUI\",\"statusByte\":-1,\"dataByte1\":60,\"dataByte2\":1}",
      "{\"msg\":\"SAMFUI\",\"msgTag\":1}",
      "{\"msg\":\"SAMFUI\",\"msgTag\":1,\"ctrlTag\":1,\"data\":\"***\"}",
      "{\"msg\":\"SAMFUI\",\"msgTag\":1,\"ctrlTag\":1,\"data\":7}",
      "{\"msg\":\"SKPFUI\",\"utf8\":\" \",\"isUp\":false}",
      "{\"msg\":\"SKPFUI\",\"keyCode\":32,\"isUp\":\"no\"}",
      "{\"msg\":\"SKPFUI\",\"keyCode\":32,\"utf8\":5}",
      "{\"msg\":\"SPVFUI\",\"paramIdx\":2,\"value\":0.5",
      "{\"msg\":\"SPVFUI\xff\",\"paramIdx\":2,\"value\":0.5}",
      deep,
      deepClosed,
      deepObject,
  };
  plugin.Log.clear();
  for (const std::string& message : messages) editor.View->PostMessageFromPage(message);
  // A null message pointer is ignored.
  plugin.OnMessageFromWebView(nullptr);
  // The block drains any queued page MIDI, so an empty MidiIn shows that none was queued, and the
  // log holds only the block.
  plugin.ProcessBuffers(nullptr, nullptr, 0);
  EXPECT_TRUE(editor.Host.Calls.empty());
  EXPECT_TRUE(plugin.MidiIn.empty());
  EXPECT_TRUE(plugin.KeysDown.empty());
  EXPECT_TRUE(editor.View->PostedKeys.empty());
  EXPECT_EQ(plugin.GetParam(2)->Value(), 1000.0);
  EXPECT_EQ(plugin.Log, std::vector<std::string>{"block 0"});
}

TEST(WebViewEditor, PageFunctionsAreFormattedAsThePageExpects) {
  PluginWithEditor editor;
  TestPlugin& plugin = editor.Plugin;
  // With false the value is a real one, converted to normalized 0.5 for the page; with true a
  // normalized value is passed on as it is.
  plugin.SendParameterValueFromDelegate(2, 1268.75, false);
  plugin.SendParameterValueFromDelegate(0, 1.0, true);
  plugin.SendParameterValueFromDelegate(9, 1.0, true);  // no such parameter: nothing
  plugin.SendMidiMsgFromDelegate(IMidiMsg(0, 0xB0, 1, 127));
  plugin.SendControlValueFromDelegate(4, 0.25);
  const uint8_t bytes[] = {'a', 'b'};
  // Byte payloads go as Base64, so "ab" becomes YWI=. The SAMFD length is the Base64 length plus
  // one, or 0 with no data.
  plugin.SendControlMsgFromDelegate(3, 9, 2, bytes);
  plugin.SendArbitraryMsgFromDelegate(5, 0, nullptr);
  plugin.SendArbitraryMsgFromDelegate(6, 2, bytes);
  EXPECT_EQ(editor.View->TakeScripts(),
            (std::vector<std::string>{"SPVFD(2, 0.500000)", "SPVFD(0, 1.000000)", "SMMFD(176, 1, 127)",
                                      "SCVFD(4, 0.250000)", "SCMFD(3, 9, 2, 'YWI=')", "SAMFD(5, 0, '')",
                                      "SAMFD(6, 5, 'YWI=')"}));
  // Restoring state sends every parameter's normalized value in one semicolon-joined script; the
  // cutoff default of 1000 is 0.470606 on its curve.
  plugin.OnRestoreState();
  EXPECT_EQ(editor.View->TakeScripts(),
            (std::vector<std::string>{"SPVFD(0, 0.000000);SPVFD(1, 0.000000);SPVFD(2, 0.470606);SPVFD(3, 0.500000)"}));
}

TEST(WebViewEditor, ClosingDropsTheViewAndTellsThePlugin) {
  PluginWithEditor editor;
  TestPlugin& plugin = editor.Plugin;
  plugin.Log.clear();
  // Closing releases the view and calls OnUIClose once; the later script, load and parameter sends
  // have no view and are dropped.
  plugin.CloseWindow();
  EXPECT_FALSE(plugin.HasWebView());
  EXPECT_EQ(plugin.Log, std::vector<std::string>{"close"});
  plugin.EvaluateJavaScript("x()");
  plugin.LoadFile("/nowhere");
  plugin.SendParameterValueFromDelegate(0, 1.0, true);
  plugin.CloseWindow();  // closing twice does nothing more
  EXPECT_EQ(plugin.Log, std::vector<std::string>{"close"});

  // A new view is listened to; the old one is no longer.
  auto view = std::make_unique<FakeWebView>();
  FakeWebView* second = view.get();
  plugin.AttachWebView(std::move(view));
  second->PostMessageFromPage(R"({"msg":"SPVFUI","paramIdx":0,"value":1})");
  EXPECT_EQ(plugin.GetParam(0)->Value(), 1.0);
  // A parent resize sets both the view's bounds and the stored editor size.
  plugin.OnParentWindowResize(1540, 968);
  EXPECT_EQ(second->BoundsHistory.back().Width, 1540.0f);
  EXPECT_EQ(plugin.GetEditorHeight(), 968);
}

TEST(WebViewEditor, NumbersIgnoreTheProcessLocale) {
  // Saves the current numeric locale's name so it can be restored at the end.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  // Where such a locale is installed, it is the one in force while the numbers are printed.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    // Takes the first of these decimal-comma locales that is installed; if none is, the checks run
    // under the current locale.
    if (std::setlocale(LC_NUMERIC, name)) break;
  }
  PluginWithEditor editor;
  editor.Plugin.SendParameterValueFromDelegate(2, 0.5, true);
  // Scripts and display text still use a point: 0.500000, 0 and 1.50.
  EXPECT_EQ(editor.View->TakeScripts(), std::vector<std::string>{"SPVFD(2, 0.500000)"});
  EXPECT_EQ(editor.Plugin.GetParam(3)->GetDisplay(), "0");
  IParam gain;
  gain.InitDouble("g", 1.5, 0.0, 2.0, 0.01);
  EXPECT_EQ(gain.GetDisplay(), "1.50");
  // Runs even when the checks above fail, since EXPECT failures do not end the test.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace iplug::test
