// The VST3 module's front door: the plug-in factory that describes the one class this module offers,
// the function that creates its instances, and the Linux module entry and exit.

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/vst3/IPlugVST3.h"
#include "framework/vst3/Vst3Strings.h"
#include "plugin/Corvanthe.h"
#include "pluginterfaces/base/ipluginbase.h"

#define CORVANTHE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace Steinberg;

namespace {

constexpr char kVendor[] = "Quendal";
constexpr char kVendorUrl[] = "https://quendal.audio";
constexpr char kVendorEmail[] = "support@quendal.audio";
constexpr char kCategory[] = "Audio Module Class";
constexpr char kSubCategories[] = "Instrument|Synth";
constexpr char kSdkVersion[] = "VST 3.8.1";
constexpr int32 kManyInstances = 0x7FFFFFFF;
constexpr uint32 kSimpleModeSupported = 1u << 1;

using CreateFunction = FUnknown* (*)(void* context);

void PutBigEndian(uint32_t word, char8* bytes) {
  for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char8>((word >> (24 - 8 * k)) & 0xFF);
}

void PutLittleEndian(uint32_t word, int byteCount, char8* bytes) {
  for (int k = 0; k < byteCount; ++k) bytes[k] = static_cast<char8>((word >> (8 * k)) & 0xFF);
}

// The class id in the COM-compatible byte order that hosts on every platform know the plug-in by:
// two words of our own, then the maker code and the plug-in code.
void MakeClassId(TUID cid, uint32_t makerCode, uint32_t pluginCode) {
  constexpr uint32_t kFirst = 0xf2aee70d;
  constexpr uint32_t kSecond = 0x00de4f4e;
  PutLittleEndian(kFirst, 4, cid);
  PutLittleEndian(kSecond >> 16, 2, cid + 4);
  PutLittleEndian(kSecond & 0xFFFF, 2, cid + 6);
  PutBigEndian(makerCode, cid + 8);
  PutBigEndian(pluginCode, cid + 12);
}

PFactoryInfo MakeFactoryInfo() {
  PFactoryInfo info;  // zero-filled by its constructor
  iplug::CopyToCharField(kVendor, info.vendor, PFactoryInfo::kNameSize);
  iplug::CopyToCharField(kVendorUrl, info.url, PFactoryInfo::kURLSize);
  iplug::CopyToCharField(kVendorEmail, info.email, PFactoryInfo::kEmailSize);
  info.flags = PFactoryInfo::kUnicode;
  return info;
}

// Filled once per process, the first time a factory is built.
const PClassInfo2& ClassInfo() {
  static const PClassInfo2 info = [] {
    const iplug::Config config = corvanthe::MakeConfig();
    PClassInfo2 result;  // zero-filled by its constructor
    MakeClassId(result.cid, static_cast<uint32_t>(config.MfrID), static_cast<uint32_t>(config.UniqueID));
    result.cardinality = kManyInstances;
    iplug::CopyToCharField(kCategory, result.category, PClassInfo::kCategorySize);
    iplug::CopyToCharField(config.ProductName, result.name, PClassInfo::kNameSize);
    result.classFlags = kSimpleModeSupported;
    iplug::CopyToCharField(kSubCategories, result.subCategories, PClassInfo2::kSubCategoriesSize);
    // vendor stays empty: hosts take it from the factory information
    iplug::CopyToCharField(iplug::VersionToString(config.VendorVersion), result.version, PClassInfo2::kVersionSize);
    iplug::CopyToCharField(kSdkVersion, result.sdkVersion, PClassInfo2::kVersionSize);
    return result;
  }();
  return info;
}

// A fixed char field as text, stopping at its first zero or its end.
std::string FieldText(const char8* field, size_t width) { return std::string(field, strnlen(field, width)); }

class Vst3Factory;
Vst3Factory* gFactory = nullptr;

// The plug-in factory: reference counted, holding the factory information and the registered classes.
class Vst3Factory final : public IPluginFactory3 {
 public:
  explicit Vst3Factory(const PFactoryInfo& info) : mInfo(info) {}

  void RegisterClass(const PClassInfo2& info, CreateFunction create, void* context) {
    mClasses.push_back({info, create, context});
  }

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (!obj) return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) ||
        FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid)) {
      addRef();
      *obj = static_cast<IPluginFactory3*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32 PLUGIN_API release() override {
    const uint32 left = mRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
    if (!info) return kInvalidArgument;
    *info = mInfo;
    return kResultOk;
  }
  int32 PLUGIN_API countClasses() override { return static_cast<int32>(mClasses.size()); }
  tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
    const Entry* entry = At(index);
    if (!entry || !info) return kInvalidArgument;
    *info = PClassInfo();
    std::memcpy(info->cid, entry->Info.cid, sizeof(TUID));
    info->cardinality = entry->Info.cardinality;
    std::memcpy(info->category, entry->Info.category, sizeof info->category);
    std::memcpy(info->name, entry->Info.name, sizeof info->name);
    return kResultOk;
  }
  tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
    if (!cid || !iid || !obj) return kInvalidArgument;
    *obj = nullptr;
    for (const Entry& entry : mClasses) {
      if (std::memcmp(entry.Info.cid, cid, sizeof(TUID)) != 0) continue;
      FUnknown* instance = entry.Create(entry.Context);
      if (!instance) return kOutOfMemory;
      const tresult result = instance->queryInterface(iid, obj) == kResultOk ? kResultOk : kNoInterface;
      instance->release();  // the creation reference; a found interface holds its own
      return result;
    }
    return kNoInterface;
  }
  tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
    const Entry* entry = At(index);
    if (!entry || !info) return kInvalidArgument;
    *info = entry->Info;
    return kResultOk;
  }
  tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override {
    const Entry* entry = At(index);
    if (!entry || !info) return kInvalidArgument;
    const PClassInfo2& from = entry->Info;
    *info = PClassInfoW();
    std::memcpy(info->cid, from.cid, sizeof(TUID));
    info->cardinality = from.cardinality;
    std::memcpy(info->category, from.category, sizeof info->category);
    iplug::Utf8ToUtf16Field(FieldText(from.name, sizeof from.name), info->name, PClassInfo::kNameSize);
    info->classFlags = from.classFlags;
    std::memcpy(info->subCategories, from.subCategories, sizeof info->subCategories);
    iplug::Utf8ToUtf16Field(FieldText(from.vendor, sizeof from.vendor), info->vendor, PClassInfo2::kVendorSize);
    iplug::Utf8ToUtf16Field(FieldText(from.version, sizeof from.version), info->version, PClassInfo2::kVersionSize);
    iplug::Utf8ToUtf16Field(FieldText(from.sdkVersion, sizeof from.sdkVersion), info->sdkVersion,
                            PClassInfo2::kVersionSize);
    return kResultOk;
  }
  tresult PLUGIN_API setHostContext(FUnknown* /*context*/) override { return kResultOk; }

 private:
  struct Entry {
    PClassInfo2 Info;
    CreateFunction Create;
    void* Context;
  };

  ~Vst3Factory() {
    if (gFactory == this) gFactory = nullptr;
  }

  const Entry* At(int32 index) const {
    return index >= 0 && index < static_cast<int32>(mClasses.size()) ? &mClasses[static_cast<size_t>(index)] : nullptr;
  }

  std::atomic<uint32> mRefCount{1};
  PFactoryInfo mInfo;
  std::vector<Entry> mClasses;
};

// Serialises constructors within this module: the first one builds the process-wide tables.
std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

FUnknown* CreateVst3Instance(void* /*context*/) {
  std::unique_ptr<corvanthe::Corvanthe> plug;
  {
    std::lock_guard<std::mutex> guard(CreationLock());
    iplug::InstanceInfo info;
    info.API = iplug::kAPIVST3;
    try {
      plug = std::make_unique<corvanthe::Corvanthe>(info);
    } catch (const std::filesystem::filesystem_error&) {
      return nullptr;  // a user folder could not be created: the host gets no instance, not a crash
    }
  }
  auto* effect = new iplug::IPlugVST3(std::move(plug));
  return static_cast<Vst::IAudioProcessor*>(effect);
}

// Module reference count of the entry and exit pair.
int gModuleCount = 0;
void* gModuleHandle = nullptr;

bool InitDll() {
  if (++gModuleCount == 1) {
    // The framework finds the module's resources from its code address, so the handle is only kept.
  }
  return true;
}

bool ExitDll() {
  --gModuleCount;
  if (gModuleCount == 0) return true;  // the module's de-initialisation has nothing further to do
  if (gModuleCount < 0) {
    gModuleCount = 0;  // a stray exit must not swallow the next entry
    return false;
  }
  return true;
}

}  // namespace

CORVANTHE_EXPORT IPluginFactory* PLUGIN_API GetPluginFactory() {
  if (gFactory) {
    gFactory->addRef();
    return gFactory;
  }
  gFactory = new Vst3Factory(MakeFactoryInfo());
  gFactory->RegisterClass(ClassInfo(), &CreateVst3Instance, nullptr);
  return gFactory;
}

CORVANTHE_EXPORT bool ModuleEntry(void* sharedLibraryHandle) {
  if (gModuleCount == 0) gModuleHandle = sharedLibraryHandle;
  return InitDll();
}

CORVANTHE_EXPORT bool ModuleExit() { return ExitDll(); }
