#pragma once
// The device host the application's window works with.

#include "app/StandaloneHost.h"

namespace corvanthe::app {

using AppHost = StandaloneHost;

}  // namespace corvanthe::app
