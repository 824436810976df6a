#pragma once
// The host side of the CLAP ABI for our test host: the module's entry, a host record with the
// params, state, timer-support, posix-fd-support and gui extensions, event lists and byte streams.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/clap/ClapApi.h"
#include "framework/clap/ClapPosixFd.h"
#include "tests/entry/HostModules.h"

namespace corvanthe::test {

class ClapModule {
 public:
  ClapModule();
  ~ClapModule();
  bool Ready() const { return entry != nullptr && initialised; }
  const LoadedModule& Library() const { return mLibrary; }
  const clap_plugin_factory* Factory() const;

  const clap_plugin_entry* entry = nullptr;
  bool initialised = false;

 private:
  LoadedModule mLibrary;
};

// One module for the whole program, initialised once.
ClapModule& SharedClapModule();

// A host record that remembers what the plug-in asked of it.
class ClapTestHost {
 public:
  ClapTestHost();
  const clap_host* Host() const { return &mHost; }

  int rescans = 0;
  uint32_t lastRescanFlags = 0;
  int flushRequests = 0;
  int timersRegistered = 0;
  int timersUnregistered = 0;
  uint32_t timerPeriod = 0;
  clap_id timerId = 7;
  // Descriptors the plug-in asked the host's loop to watch, and how often it let one go.
  std::vector<int> watchedFds;
  int fdsUnregistered = 0;
  // Sizes the plug-in asked for its editor's window (gui extension), whether they are granted, and
  // how often it said its editor had gone.
  std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
  bool grantResize = true;
  int guiClosed = 0;

 private:
  clap_host mHost;
};

// Events in time order, as a host hands them over.
class InputEvents {
 public:
  InputEvents();
  const clap_input_events* List() const { return &mList; }
  void NoteOn(uint32_t time, int key, double velocity, int channel = 0);
  void NoteOff(uint32_t time, int key, int channel = 0);
  void Midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2);
  void ParamValue(uint32_t time, clap_id id, double value);
  void Clear() { mEvents.clear(); }

 private:
  template <typename T>
  void Add(const T& event);
  std::vector<std::vector<uint8_t>> mEvents;
  clap_input_events mList;
};

class OutputEvents {
 public:
  OutputEvents();
  const clap_output_events* List() const { return &mList; }
  std::vector<clap_event_midi> midi;
  std::vector<clap_event_param_value> values;
  std::vector<std::pair<uint16_t, clap_id>> gestures;  // type, parameter
  std::vector<uint32_t> times;                          // of every event, in push order

 private:
  clap_output_events mList;
};

// Byte streams that move at most `chunkLimit` bytes per call.
class OutputStream {
 public:
  explicit OutputStream(uint64_t chunkLimit = UINT64_MAX);
  const clap_ostream* Stream() const { return &mStream; }
  std::vector<uint8_t> bytes;

 private:
  uint64_t mChunkLimit;
  clap_ostream mStream;
};

class InputStream {
 public:
  explicit InputStream(std::vector<uint8_t> bytes, uint64_t chunkLimit = UINT64_MAX);
  const clap_istream* Stream() const { return &mStream; }

 private:
  std::vector<uint8_t> mBytes;
  size_t mPosition = 0;
  uint64_t mChunkLimit;
  clap_istream mStream;
};

// One plug-in created through the factory and initialised.
class ClapInstance {
 public:
  ClapInstance();
  ~ClapInstance();
  bool Ready() const { return plugin != nullptr; }
  template <typename T>
  const T* Extension(const char* id) const {
    return static_cast<const T*>(plugin->get_extension(plugin, id));
  }

  bool Start(double sampleRate, uint32_t maxFrames);
  // One block; the output lands in left and right (floats for measuring).
  clap_process_status Process(uint32_t frames, const InputEvents* in, OutputEvents* out, bool use64 = false,
                              const clap_event_transport* transport = nullptr);
  std::vector<uint8_t> Save(uint64_t chunkLimit = UINT64_MAX);
  bool Load(std::vector<uint8_t> bytes, uint64_t chunkLimit = UINT64_MAX);
  double Value(clap_id id) const;

  ClapTestHost host;
  const clap_plugin* plugin = nullptr;
  const clap_plugin_params* params = nullptr;
  const clap_plugin_state* state = nullptr;
  bool active = false;
  std::vector<float> left, right;
  std::vector<float> left32, right32;
  std::vector<double> left64, right64;
  // The steady time handed with the next block (-1: none); moves on by each block's frames.
  int64_t steadyTime = -1;
};

}  // namespace corvanthe::test
