#pragma once
// The CLAP extension through which a plug-in has the host's main loop watch its descriptors
// ("clap.posix-fd-support"); the packaged CLAP headers predate it.

#include <cstdint>

#include "clap/host.h"
#include "clap/plugin.h"

extern "C" {

inline constexpr char kClapExtPosixFdSupport[] = "clap.posix-fd-support";

enum : uint32_t { kClapPosixFdRead = 1u << 0, kClapPosixFdWrite = 1u << 1, kClapPosixFdError = 1u << 2 };

struct ClapPluginPosixFdSupport {
  // [main-thread]
  void (*on_fd)(const clap_plugin_t* plugin, int fd, uint32_t flags);
};

struct ClapHostPosixFdSupport {
  // [main-thread]
  bool (*register_fd)(const clap_host_t* host, int fd, uint32_t flags);
  bool (*modify_fd)(const clap_host_t* host, int fd, uint32_t flags);
  bool (*unregister_fd)(const clap_host_t* host, int fd);
};

}  // extern "C"
