// Hostile page messages through the whole channel: random requests with arguments of the costly
// shapes (many empty objects, arrays nested near the limit, long strings), whole and damaged. Every
// message that is a request within the limits is answered exactly once with JSON; anything else is
// answered never.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/PageMessage.h"
#include "plugin/JsonText.h"
#include "tests/bridge/BridgeHarness.h"

namespace corvanthe {
namespace {

using nlohmann::json;
using test::EditorHarness;

// Requests that touch neither the desktop (shell, dialogs) nor the slow sample listings.
const std::vector<std::string> kNames = {
    "setParam",     "gestureBegin", "gestureEnd",    "noteOn",        "noteOff",      "pitchBend",
    "modWheel",     "setMidiChannel", "setShowMoves", "setScope",     "setMeter",     "setAudioBuffer",
    "setLite",      "setPresetName", "setScale",     "listPresets",   "savePreset",   "deletePreset",
    "loadSettings", "saveSettings", "setOscTable",   "setOscSample",  "setModTargets", "setMacros",
    "requestState", "noSuchRequest", ""};

std::string Repeat(const std::string& piece, size_t count, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i ? separator : "") + piece;
  return out;
}

std::string RandomArgs(std::mt19937& random) {
  switch (random() % 9) {
    case 0: return "[" + Repeat("{}", 1 + random() % 4000, ",") + "]";
    case 1: {
      const size_t depth = kMaxJsonDepth - 3 + random() % 6;
      return std::string(depth, '[') + std::string(depth, ']');
    }
    case 2: return "[\"" + Repeat("a\\\"[{\\u00e9", 1 + random() % 500, "") + "\"," + std::to_string(random() % 9) + "]";
    case 3: return R"([{"name":"Fuzz )" + std::to_string(random() % 5) + R"(","pack":"P","values":{"volume":-3,"x":"y"},)"
                   R"("macros":{"links":[)" + Repeat(R"({"macro":1,"id":"volume","amount":0.5})", random() % 40, ",") +
                   R"(],"names":["a"]}}])";
    case 4: return R"(["filter1Cutoff",)" + std::to_string(static_cast<int>(random() % 300) - 100) + "e-2]";
    case 5: return "[" + std::to_string(static_cast<int>(random() % 20) - 5) + ",\"Missing.wav\"]";
    case 6: return R"([{"links":[)" + Repeat("{}", random() % 3000, ",") + R"(],"names":[1,"x"]}])";
    case 7: return random() % 2 ? "null" : "{\"a\":[]}";
    default: return "[]";
  }
}

// The id the channel answers with, from the library's own reading of the message.
int32_t ExpectedId(const json& message) {
  const auto id = message.find("id");
  if (id == message.end()) return 0;
  if (id->is_boolean()) return id->get<bool>() ? 1 : 0;
  return id->is_number() ? WholeInt32(id->get<double>()) : 0;
}

TEST(PageMessageFuzz, RequestsAreAnsweredOnceWithJsonAndEverythingElseNever) {
  EditorHarness h;
  h.LoadPage();
  h.TakeScripts();
  int answered = 0, silent = 0;
  for (const uint32_t seed : {31u, 32u, 20261213u}) {
    std::mt19937 random(seed);
    for (int round = 0; round < 400; ++round) {
      std::string text = R"({"msg":"CORV","id":)" + std::to_string(static_cast<int>(random() % 2000) - 1000) +
                         R"(,"name":")" + kNames[random() % kNames.size()] + R"(","args":)" + RandomArgs(random) + "}";
      if (random() % 3 == 0) {
        for (int e = 1 + static_cast<int>(random() % 3); e > 0 && !text.empty(); --e) {
          const size_t at = random() % text.size();
          switch (random() % 3) {
            case 0: text.resize(at); break;
            case 1: text.insert(at, 1, "[]{}\",:\\"[random() % 8]); break;
            default: text[at] = static_cast<char>(random()); break;
          }
        }
      }
      SCOPED_TRACE(text.substr(0, 160));
      h.Post(text);
      const std::vector<std::string> scripts = h.TakeScripts();

      const json reference = ParseQuietly(text);
      const bool request = reference.is_object() && reference.contains("msg") && reference["msg"] == "CORV";
      if (!request) {
        ASSERT_TRUE(scripts.empty());
        ++silent;
        continue;
      }
      ASSERT_EQ(scripts.size(), 1u);
      const std::string head = "__corvReply(" + std::to_string(ExpectedId(reference)) + ",";
      ASSERT_EQ(scripts[0].rfind(head, 0), 0u) << scripts[0].substr(0, 80);
      ASSERT_EQ(scripts[0].back(), ')');
      const std::string answer = scripts[0].substr(head.size(), scripts[0].size() - head.size() - 1);
      ASSERT_FALSE(json::parse(answer, nullptr, false).is_discarded()) << answer.substr(0, 80);
      ++answered;
    }
  }
  EXPECT_GT(answered, 600);
  EXPECT_GT(silent, 100);
}

// What once took ten seconds: a message whose arguments are 600 KB of empty objects. Over the limit,
// a message is refused unread and never answered.
TEST(PageMessageFuzz, ManyEmptyObjectsAreAnsweredAndOverlongMessagesRefused) {
  EditorHarness h;
  h.LoadPage();
  h.TakeScripts();
  std::string message = R"({"msg":"CORV","id":9,"name":"setModTargets","args":[)";
  message += Repeat("{}", 200000, ",");
  message += "]}";
  h.Post(message);
  EXPECT_EQ(h.TakeScripts(), std::vector<std::string>{"__corvReply(9,true)"});
  std::string huge = R"({"msg":"CORV","id":10,"name":"setLite","args":[")";
  huge.append(kMaxPageMessageBytes, 'a');
  huge += "\"]}";
  h.Post(huge);
  EXPECT_TRUE(h.TakeScripts().empty());
}

}  // namespace
}  // namespace corvanthe
