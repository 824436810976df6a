#pragma once
// A real script engine as the page: scripts the bridge sends are evaluated by Node.js one by one,
// with stub page functions that check and parse their arguments the way the page must.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvanthe::test {

struct PageCall {
  std::string Function;  // "__corvReply", "__corvEvent", "SAMFD", "SPVFD", "SMMFD"
  nlohmann::json Args;   // the arguments as the page received them; SAMFD's data decoded and parsed
};

struct ScriptRun {
  bool Ok = false;
  std::string Error;  // the exception the script raised
  std::vector<PageCall> Calls;
};

// One run per script, in order. Fails the calling test when Node.js cannot be run.
std::vector<ScriptRun> RunScriptsInNode(const std::vector<std::string>& scripts);

}  // namespace corvanthe::test
