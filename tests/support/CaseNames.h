#pragma once
// Readable names for table-driven test cases: a case's `what` text with every character that a
// test name cannot hold turned into '_'.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace corvanthe::test {

struct NameFromWhat {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name = info.param.what;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + "_" + std::to_string(info.index);
  }
};

}  // namespace corvanthe::test
