#pragma once
// What an adapter knows about the instance it creates; handed to the plug-in's constructor.

#include "framework/IPlugConstants.h"

namespace iplug {

struct InstanceInfo {
  EAPI API = kAPIUnknown;
  // Format-specific records the adapter keeps with the instance (a descriptor, the host's record).
  const void* FormatDescriptor = nullptr;
  const void* FormatHost = nullptr;
};

}  // namespace iplug
