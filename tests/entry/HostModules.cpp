#include "tests/entry/HostModules.h"

#include <dlfcn.h>

#include "tests/support/TemporaryDataHome.h"

namespace corvanthe::test {

namespace {

TemporaryDataHome& DataHome() {
  static TemporaryDataHome home("corvanthe-entry-tests");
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
