// The CLAP module's front door: the entry record, the plug-in factory and the one descriptor of
// the synthesizer.

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "framework/clap/IPlugCLAP.h"
#include "plugin/Corvanthe.h"

#define CORVANTHE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr clap_version kClapVersion = {1, 2, 10};
constexpr char kFactoryId[] = "clap.plugin-factory";
constexpr char kPluginId[] = "audio.quendal.Corvanthe";
constexpr char kName[] = "Corvanthe";
constexpr char kVendor[] = "Quendal";
constexpr char kUrl[] = "https://quendal.audio";
constexpr char kManualUrl[] = "https://quendal.audio/corvanthe/manual";
constexpr char kVersion[] = "1.0.0";
constexpr char kDescription[] = "A hybrid texture synthesizer";
const char* kFeatures[] = {"instrument", "synthesizer", "stereo", nullptr};

// Owned by the module; live plug-ins point at it, so it stays until the last deinit.
std::unique_ptr<clap_plugin_descriptor> gDescriptor;
// Hosts may call init more than once (several scanners or instances of a host in one process):
// only the first builds the descriptor and only the matching last deinit frees it.
int gInitCount = 0;

std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

bool ClapEntryInit(const char* /*pluginPath*/) {
  if (gInitCount++ > 0) return true;
  auto descriptor = std::make_unique<clap_plugin_descriptor>();
  *descriptor = {};
  descriptor->clap_version = kClapVersion;
  descriptor->id = kPluginId;
  descriptor->name = kName;
  descriptor->vendor = kVendor;
  descriptor->url = kUrl;
  descriptor->manual_url = kManualUrl;
  descriptor->support_url = kUrl;
  descriptor->version = kVersion;
  descriptor->description = kDescription;
  descriptor->features = kFeatures;
  gDescriptor = std::move(descriptor);
  return true;
}

void ClapEntryDeinit() {
  if (gInitCount == 0) return;
  if (--gInitCount == 0) gDescriptor.reset();
}

uint32_t ClapGetPluginCount(const clap_plugin_factory* /*factory*/) { return 1; }

const clap_plugin_descriptor* ClapGetPluginDescriptor(const clap_plugin_factory* /*factory*/, uint32_t index) {
  return index == 0 ? gDescriptor.get() : nullptr;
}

const clap_plugin* ClapCreatePlugin(const clap_plugin_factory* /*factory*/, const clap_host* host,
                                    const char* pluginId) {
  if (!gDescriptor || !pluginId || std::strcmp(pluginId, gDescriptor->id) != 0) return nullptr;
  std::unique_ptr<corvanthe::Corvanthe> plug;
  {
    std::lock_guard<std::mutex> guard(CreationLock());
    iplug::InstanceInfo info;
    info.API = iplug::kAPICLAP;
    info.FormatDescriptor = gDescriptor.get();
    info.FormatHost = host;
    try {
      plug = std::make_unique<corvanthe::Corvanthe>(info);
    } catch (const std::filesystem::filesystem_error&) {
      return nullptr;  // a user folder could not be created: the host gets no plug-in, not a crash
    }
  }
  auto* adapter = new iplug::IPlugCLAP(std::move(plug), gDescriptor.get(), host);
  return adapter->GetClapPlugin();
}

const void* ClapGetFactory(const char* factoryId);

}  // namespace

CORVANTHE_EXPORT const clap_plugin_factory clap_factory = {ClapGetPluginCount, ClapGetPluginDescriptor,
                                                           ClapCreatePlugin};

CORVANTHE_EXPORT const clap_plugin_entry clap_entry = {kClapVersion, ClapEntryInit, ClapEntryDeinit, ClapGetFactory};

namespace {

const void* ClapGetFactory(const char* factoryId) {
  return factoryId && std::strcmp(factoryId, kFactoryId) == 0 ? &clap_factory : nullptr;
}

}  // namespace
