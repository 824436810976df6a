// Runs one of our built programs as a user would from a terminal and keeps what it printed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvanthe::test {

struct ProgramOutcome {
  int Status = -1;  // the exit status; -1 when the program did not end by exiting
  std::string Out, Err;
};

struct ProgramEnvironment {
  std::vector<std::pair<std::string, std::string>> Set;
  std::vector<std::string> Unset;
};

// Both streams are read together, so a program that writes much to either never stalls on a full pipe.
ProgramOutcome RunProgram(const std::string& program, const std::vector<std::string>& words,
                          const ProgramEnvironment& environment = {});

}  // namespace corvanthe::test
