#pragma once
// Our own minimal hosts: each test program here loads the built plug-in modules with dlopen, the
// way a real host does, and reaches the plug-in only through the format's ABI.
//
// Every instance keeps its user folders in a private temporary data home.

#include <string>

namespace corvanthe::test {

// The module files as built (set by the build system), or the installed copies named by
// CORVANTHE_TEST_VST3_MODULE and CORVANTHE_TEST_CLAP_MODULE (the installation test).
const char* Vst3ModulePath();
const char* ClapModulePath();

// A loaded shared library; unloaded when the object goes.
class LoadedModule {
 public:
  explicit LoadedModule(const char* path);
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool Loaded() const { return mHandle != nullptr; }
  void* Handle() const { return mHandle; }
  const std::string& Error() const { return mError; }
  void* Symbol(const char* name) const;

 private:
  void* mHandle = nullptr;
  std::string mError;
};

// The temporary data home of this test program.
const std::string& TestDataHome();

}  // namespace corvanthe::test
