#pragma once
// The CLAP extension through which a plug-in reports how long its output rings on after its input
// stops ("clap.tail"); the packaged CLAP headers predate it.

#include <cstdint>

#include "clap/plugin.h"

extern "C" {

inline constexpr char kClapExtTail[] = "clap.tail";

struct ClapPluginTail {
  // Frames; INT32_MAX or more means no end. [main-thread, audio-thread]
  uint32_t (*get)(const clap_plugin_t* plugin);
};

}  // extern "C"
