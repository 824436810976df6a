#pragma once
// Asking the main object what the page would ask, and reading the answers it gives.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/bridge/BridgeHarness.h"

namespace corvanthe::test {

// Every answer script ("__corvReply(id,answer)") among the scripts, as (id, answer text).
struct Reply {
  int id = 0;
  std::string answer;
  bool operator==(const Reply&) const = default;
};
std::vector<Reply> RepliesIn(const std::vector<std::string>& scripts);

// Posts one request and answers the replies it caused (normally exactly one).
std::vector<Reply> Ask(EditorHarness& h, int id, const std::string& name, const nlohmann::json& args);
// Posts one request and answers the text of its one reply, failing the test when there is not
// exactly one reply with that id.
std::string AskOne(EditorHarness& h, int id, const std::string& name, const nlohmann::json& args = nlohmann::json::array());

}  // namespace corvanthe::test
