// The parameter table against the checked-in list of ids by index. Hosts automate and projects
// store parameters by index, so a row inserted, removed or swapped (even inside one family)
// would silently remap every saved project: this list must never change, only the table follow it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/params/ParamTable.h"

namespace corvanthe {
namespace {

std::vector<std::string> GoldenIds() {
  std::ifstream in(CORVANTHE_SOURCE_DIR "/tests/engine/params/ParamIds.golden");
  EXPECT_TRUE(in.good()) << "ParamIds.golden not found";
  std::vector<std::string> ids;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int index = -1;
    std::string id;
    fields >> index >> id;
    EXPECT_EQ(index, static_cast<int>(ids.size())) << "golden list out of order at: " << line;
    ids.push_back(id);
  }
  return ids;
}

TEST(ParamIdsGolden, EveryIndexKeepsItsId) {
  const std::vector<std::string> golden = GoldenIds();
  ASSERT_EQ(golden.size(), 1165u);
  ASSERT_EQ(kParamCount, 1165);
  int mismatches = 0;
  for (int i = 0; i < kParamCount; ++i) {
    if (golden[i] != kParamSpecs[i].id && ++mismatches <= 10)
      ADD_FAILURE() << "index " << i << ": table has \"" << kParamSpecs[i].id << "\", hosts and projects expect \""
                    << golden[i] << "\"";
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ParamIdsGolden, LookupByIdGivesTheGoldenIndex) {
  const std::vector<std::string> golden = GoldenIds();
  ASSERT_EQ(golden.size(), 1165u);
  for (int i = 0; i < static_cast<int>(golden.size()); ++i) EXPECT_EQ(FindParam(golden[i].c_str()), i) << golden[i];
}

}  // namespace
}  // namespace corvanthe
