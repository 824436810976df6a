/*
 * Turns the scripts the harness collected into (id, answer text) pairs, and posts requests through
 * the harness to get them. Ask drains the harness first, so only scripts caused by its own request
 * are read. AskOne then expects exactly one reply, carrying the request's id.
 */
#include "tests/bridge/PageAsk.h"

#include <gtest/gtest.h>

namespace corvanthe::test {

std::vector<Reply> RepliesIn(const std::vector<std::string>& scripts) {
  std::vector<Reply> replies;
  const std::string head = "__corvReply(";
  for (const std::string& script : scripts) {
    // Only scripts that start with "__corvReply(" and end in ')' count; events and framework
    // scripts are skipped.
    if (script.compare(0, head.size(), head) != 0 || script.back() != ')') continue;
    const size_t comma = script.find(',', head.size());
    Reply reply;
    reply.id = std::stoi(script.substr(head.size(), comma - head.size()));
    // The answer is everything after the first comma up to the final ')': "__corvReply(7,true)"
    // gives id 7 and answer "true".
    reply.answer = script.substr(comma + 1, script.size() - comma - 2);
    replies.push_back(reply);
  }
  return replies;
}

std::vector<Reply> Ask(EditorHarness& h, int id, const std::string& name, const nlohmann::json& args) {
  // Scripts left from earlier steps are thrown away here.
  h.TakeScripts();
  const nlohmann::json message = {{"msg", "CORV"}, {"id", id}, {"name", name}, {"args", args}};
  h.Post(message.dump());
  return RepliesIn(h.TakeScripts());
}

std::string AskOne(EditorHarness& h, int id, const std::string& name, const nlohmann::json& args) {
  const std::vector<Reply> replies = Ask(h, id, name, args);
  EXPECT_EQ(replies.size(), 1u) << name << " " << args.dump();
  if (replies.size() != 1) return "<no single reply>";
  EXPECT_EQ(replies[0].id, id) << name;
  return replies[0].answer;
}

}  // namespace corvanthe::test
