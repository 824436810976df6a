#include "tests/entry/HostModules.h"

#include <dlfcn.h>

#include <cstdlib>

#include "tests/support/TemporaryDataHome.h"

namespace corvanthe::test {

namespace {

TemporaryDataHome& DataHome() {
  static TemporaryDataHome home("corvanthe-entry-tests");
  return home;
}

// Installed copies (the installation test) run in a throw-away HOME already and must see its data
// home: that is where the installation put their resources.
const bool kDataHomeReady = std::getenv("CORVANTHE_TEST_VST3_MODULE") != nullptr || !DataHome().path.empty();

}  // namespace

namespace {

const char* FromEnvironmentOr(const char* name, const char* built) {
  const char* given = std::getenv(name);
  return given && given[0] ? given : built;
}

}  // namespace

const char* Vst3ModulePath() { return FromEnvironmentOr("CORVANTHE_TEST_VST3_MODULE", CORVANTHE_VST3_MODULE); }
const char* ClapModulePath() { return FromEnvironmentOr("CORVANTHE_TEST_CLAP_MODULE", CORVANTHE_CLAP_MODULE); }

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
