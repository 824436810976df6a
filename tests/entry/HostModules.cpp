#include "tests/entry/HostModules.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace corvanthe::test {

namespace {

// Created before any test runs (static initialisation) and removed at exit.
struct TemporaryDataHome {
  TemporaryDataHome() {
    char pattern[] = "/tmp/corvanthe-entry-tests-XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "/tmp/corvanthe-entry-tests";
    setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~TemporaryDataHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

TemporaryDataHome& DataHome() {
  static TemporaryDataHome home;
  return home;
}

const bool kDataHomeReady = !DataHome().path.empty();

}  // namespace

const char* Vst3ModulePath() { return CORVANTHE_VST3_MODULE; }
const char* ClapModulePath() { return CORVANTHE_CLAP_MODULE; }

const std::string& TestDataHome() { return DataHome().path; }

LoadedModule::LoadedModule(const char* path) {
  (void)kDataHomeReady;
  mHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!mHandle) {
    const char* error = dlerror();
    mError = error ? error : "dlopen failed";
  }
}

LoadedModule::~LoadedModule() {
  if (mHandle) dlclose(mHandle);
}

void* LoadedModule::Symbol(const char* name) const { return mHandle ? dlsym(mHandle, name) : nullptr; }

}  // namespace corvanthe::test
