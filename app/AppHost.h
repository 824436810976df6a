#pragma once
// The device host the application's window works with.

#include "app/StandInHost.h"

namespace corvanthe::app {

using AppHost = StandInHost;

}  // namespace corvanthe::app
