#pragma once
// Test helpers: a temporary folder removed afterwards, files written into it, and environment
// variables set for one test and restored after it.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace corvanthe::platform::test {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvanthe-test-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    mPath = made ? made : "";
  }
  ~TempFolder() {
    std::error_code error;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return mPath; }
  std::string operator/(const std::string& relative) const { return mPath + "/" + relative; }

  // Writes bytes to a file below the folder, creating its parents.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    const std::string path = *this / relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

 private:
  std::string mPath;
};

class ScopedEnv {
 public:
  // value nullopt unsets the variable for the scope.
  ScopedEnv(const char* name, std::optional<std::string> value) : mName(name) {
    if (const char* old = getenv(name)) mOld = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (mOld) {
      setenv(mName.c_str(), mOld->c_str(), 1);
    } else {
      unsetenv(mName.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string mName;
  std::optional<std::string> mOld;
};

}  // namespace corvanthe::platform::test
