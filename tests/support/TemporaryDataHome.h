#pragma once
// A private XDG data home for a test program, so that creating the user folders never touches
// the real one. Create one instance at static initialisation; it is removed at exit.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace corvanthe::test {

struct TemporaryDataHome {
  explicit TemporaryDataHome(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    path = made ? made : std::string("/tmp/") + prefix;
    setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~TemporaryDataHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TemporaryDataHome(const TemporaryDataHome&) = delete;
  TemporaryDataHome& operator=(const TemporaryDataHome&) = delete;
  std::string path;
};

}  // namespace corvanthe::test
