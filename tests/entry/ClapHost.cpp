/*
 * Implements a small CLAP host for tests. ClapModule opens the plug-in library, finds its entry
 * and initialises it, and SharedClapModule keeps one such module for the whole run. ClapTestHost
 * publishes a clap_host whose params, timer-support, posix-fd-support and gui tables record what
 * the plug-in asks for. InputEvents, OutputEvents, OutputStream and InputStream fill CLAP's
 * callback tables and reach their C++ object through the table's ctx pointer. ClapInstance creates
 * the factory's first plug-in against its own host and drives it through Start, Process, Save,
 * Load and Value. Each table stores its owner's address, so an owner must not be copied or moved
 * while the plug-in can still call through that table.
 */
#include "tests/entry/ClapHost.h"

#include <algorithm>
#include <cstring>

namespace corvanthe::test {

// The library is opened in the member initialiser, before the body runs, and the same path is
// passed to the entry's init.
ClapModule::ClapModule() : mLibrary(ClapModulePath()) {
  // A missing symbol leaves entry null, so Factory returns null and Ready is false.
  entry = static_cast<const clap_plugin_entry*>(mLibrary.Symbol("clap_entry"));
  // initialised holds init's result, so the destructor calls deinit only after a successful init.
  if (entry) initialised = entry->init(ClapModulePath());
}

ClapModule::~ClapModule() {
  // Members are destroyed after this body, so mLibrary is still loaded while deinit runs.
  if (entry && initialised) entry->deinit();
}

const clap_plugin_factory* ClapModule::Factory() const {
  // Returns null when there is no entry or when the plug-in offers no plugin factory.
  return entry ? static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID)) : nullptr;
}

ClapModule& SharedClapModule() {
  // A function-local static is built on the first call and torn down at program exit, so every
  // ClapInstance shares one library and one init.
  static ClapModule module;
  return module;
}

// ---- Host -----------------------------------------------------------------------------------

namespace {

// Each host callback finds its ClapTestHost through host_data, which the ClapTestHost constructor
// sets to its own address.
ClapTestHost& HostOf(const clap_host* host) { return *static_cast<ClapTestHost*>(host->host_data); }

// In field order: a rescan is counted and its flags kept, clear does nothing, and a flush request
// is counted.
const clap_host_params kHostParams = {
    [](const clap_host* host, clap_param_rescan_flags flags) {
      ++HostOf(host).rescans;
      // The flags are overwritten, not OR-ed, so they describe only the latest rescan.
      HostOf(host).lastRescanFlags = flags;
    },
    [](const clap_host*, clap_id, clap_param_clear_flags) {},
    [](const clap_host* host) { ++HostOf(host).flushRequests; }};

// Registration always succeeds and records the period. Unregistration accepts any id and only
// increments a count.
const clap_host_timer_support kHostTimers = {
    [](const clap_host* host, uint32_t period, clap_id* id) {
      ++HostOf(host).timersRegistered;
      HostOf(host).timerPeriod = period;
      *id = HostOf(host).timerId;
      return true;
    },
    [](const clap_host* host, clap_id) {
      ++HostOf(host).timersUnregistered;
      return true;
    }};

// Registered descriptors are appended to watchedFds. Modify accepts anything, and unregister
// removes one matching entry.
const ClapHostPosixFdSupport kHostFds = {
    [](const clap_host* host, int fd, uint32_t) {
      // Duplicates are kept, so a descriptor registered twice needs two unregisters before it
      // leaves the list.
      HostOf(host).watchedFds.push_back(fd);
      return true;
    },
    [](const clap_host*, int, uint32_t) { return true; },
    [](const clap_host* host, int fd) {
      auto& fds = HostOf(host).watchedFds;
      const auto it = std::find(fds.begin(), fds.end(), fd);
      // An fd that was never registered returns false and leaves fdsUnregistered unchanged.
      if (it == fds.end()) return false;
      fds.erase(it);
      ++HostOf(host).fdsUnregistered;
      return true;
    }};

// Resize-hint changes are ignored, and resize requests are recorded and answered with grantResize.
// Show and hide requests are refused, and closed is counted whatever its argument.
const clap_host_gui kHostGui = {
    [](const clap_host*) {},
    [](const clap_host* host, uint32_t width, uint32_t height) {
      HostOf(host).resizeRequests.emplace_back(width, height);
      // Setting grantResize to false lets a test see how the plug-in handles a refused resize.
      return HostOf(host).grantResize;
    },
    [](const clap_host*) { return false; },
    [](const clap_host*) { return false; },
    [](const clap_host* host, bool) { ++HostOf(host).guiClosed; }};

}  // namespace

ClapTestHost::ClapTestHost() {
  // Zeroing the struct first leaves every callback that is not assigned below null.
  mHost = {};
  mHost.clap_version = CLAP_VERSION;
  mHost.host_data = this;
  mHost.name = "Corvanthe Test Host";
  mHost.vendor = "Quendal";
  mHost.url = "https://quendal.audio";
  mHost.version = "1.0";
  // Compares the requested id with the four ids handled here and returns the matching static
  // table. Any other id gets null.
  mHost.get_extension = [](const clap_host*, const char* id) -> const void* {
    if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &kHostParams;
    if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &kHostTimers;
    if (!std::strcmp(id, kClapExtPosixFdSupport)) return &kHostFds;
    if (!std::strcmp(id, CLAP_EXT_GUI)) return &kHostGui;
    return nullptr;
  };
  // Restart, process and callback requests are accepted and ignored, so this host never calls the
  // plug-in back on its main thread.
  mHost.request_restart = [](const clap_host*) {};
  mHost.request_process = [](const clap_host*) {};
  mHost.request_callback = [](const clap_host*) {};
}

// ---- Events ---------------------------------------------------------------------------------

InputEvents::InputEvents() {
  // ctx points at this object, so the static size and get callbacks can find mEvents.
  mList.ctx = this;
  mList.size = [](const clap_input_events* list) {
    return static_cast<uint32_t>(static_cast<InputEvents*>(list->ctx)->mEvents.size());
  };
  // An index past the end gets null instead of a read beyond the vector.
  mList.get = [](const clap_input_events* list, uint32_t index) -> const clap_event_header* {
    auto& events = static_cast<InputEvents*>(list->ctx)->mEvents;
    // Each stored byte vector begins with the event header, because every CLAP event struct begins
    // with one.
    return index < events.size() ? reinterpret_cast<const clap_event_header*>(events[index].data()) : nullptr;
  };
}

// Each event is copied whole into its own byte vector, so events of different sizes share one
// list. Events keep the order of the calls, not the order of their times.
template <typename T>
void InputEvents::Add(const T& event) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &event, sizeof(T));
  mEvents.push_back(std::move(bytes));
}

void InputEvents::NoteOn(uint32_t time, int key, double velocity, int channel) {
  clap_event_note e = {};
  // The header fields are size, time, space id, type and flags, with flags at 0.
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
  // A note_id of -1 means the note is identified only by port, channel and key.
  e.note_id = -1;
  e.port_index = 0;
  // channel and key are narrowed to int16_t without range checks.
  e.channel = static_cast<int16_t>(channel);
  e.key = static_cast<int16_t>(key);
  e.velocity = velocity;
  Add(e);
}

// port_index and velocity keep the zero from value-initialisation.
void InputEvents::NoteOff(uint32_t time, int key, int channel) {
  clap_event_note e = {};
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_OFF, 0};
  e.note_id = -1;
  e.channel = static_cast<int16_t>(channel);
  e.key = static_cast<int16_t>(key);
  Add(e);
}

// The status byte is stored as given, channel nibble included.
void InputEvents::Midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2) {
  clap_event_midi e = {};
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
  e.port_index = 0;
  e.data[0] = status;
  e.data[1] = data1;
  e.data[2] = data2;
  Add(e);
}

void InputEvents::ParamValue(uint32_t time, clap_id id, double value) {
  clap_event_param_value e = {};
  e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  e.param_id = id;
  e.note_id = -1;
  // The -1 wildcards make the change apply to the whole parameter, not to one note, port, channel
  // or key.
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  Add(e);
}

OutputEvents::OutputEvents() {
  mList.ctx = this;
  // try_push copies each recognised event into its typed vector and never refuses an event.
  mList.try_push = [](const clap_output_events* list, const clap_event_header* event) {
    auto& self = *static_cast<OutputEvents*>(list->ctx);
    // The time is recorded before the type check, so times also covers event types that are not
    // kept.
    self.times.push_back(event->time);
    // The header can be read as the struct its type names because CLAP event structs begin with
    // the header.
    if (event->type == CLAP_EVENT_MIDI)
      self.midi.push_back(*reinterpret_cast<const clap_event_midi*>(event));
    else if (event->type == CLAP_EVENT_PARAM_VALUE)
      self.values.push_back(*reinterpret_cast<const clap_event_param_value*>(event));
    else if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END)
      self.gestures.emplace_back(event->type, reinterpret_cast<const clap_event_param_gesture*>(event)->param_id);
    // Growing the vectors allocates unless the caller reserved room first.
    return true;
  };
}

// ---- Streams --------------------------------------------------------------------------------

OutputStream::OutputStream(uint64_t chunkLimit) : mChunkLimit(chunkLimit) {
  mStream.ctx = this;
  // Takes at most mChunkLimit bytes per call and returns the count, so a limit of 1 makes the
  // plug-in loop over one-byte writes.
  mStream.write = [](const clap_ostream* stream, const void* buffer, uint64_t size) -> int64_t {
    auto& self = *static_cast<OutputStream*>(stream->ctx);
    const uint64_t n = std::min(size, self.mChunkLimit);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    self.bytes.insert(self.bytes.end(), bytes, bytes + n);
    return static_cast<int64_t>(n);
  };
}

InputStream::InputStream(std::vector<uint8_t> bytes, uint64_t chunkLimit)
    : mBytes(std::move(bytes)), mChunkLimit(chunkLimit) {
  mStream.ctx = this;
  mStream.read = [](const clap_istream* stream, void* buffer, uint64_t size) -> int64_t {
    auto& self = *static_cast<InputStream*>(stream->ctx);
    // n is the smallest of the request, the limit and the bytes left. For example, 10 bytes, limit
    // 3 and position 9 give 1, and at the end n is 0, which CLAP reads as end of stream.
    const uint64_t n = std::min<uint64_t>({size, self.mChunkLimit, self.mBytes.size() - self.mPosition});
    // The copy is skipped when n is 0, so the buffer is not touched at the end of the stream.
    if (n > 0) std::memcpy(buffer, self.mBytes.data() + self.mPosition, n);
    self.mPosition += n;
    // The result is never negative, so this stream never reports a read error.
    return static_cast<int64_t>(n);
  };
}

// ---- Instance -------------------------------------------------------------------------------

ClapInstance::ClapInstance() {
  ClapModule& module = SharedClapModule();
  const clap_plugin_factory* factory = module.Factory();
  if (!factory) return;
  // Only the factory's first descriptor is used.
  const clap_plugin_descriptor* descriptor = factory->get_plugin_descriptor(factory, 0);
  if (!descriptor) return;
  // The plug-in gets this instance's own host, so the recorded counts belong to this plug-in
  // alone.
  plugin = factory->create_plugin(factory, host.Host(), descriptor->id);
  if (!plugin) return;
  // A plug-in whose init fails is destroyed here and plugin is reset, so Ready reports false and
  // the destructor does nothing.
  if (!plugin->init(plugin)) {
    plugin->destroy(plugin);
    plugin = nullptr;
    return;
  }
  // Extensions are queried only after init. Either pointer is null if the plug-in does not offer
  // that extension.
  params = Extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  state = Extension<clap_plugin_state>(CLAP_EXT_STATE);
}

ClapInstance::~ClapInstance() {
  if (!plugin) return;
  // Stops processing and then deactivates, the reverse of Start, before destroy.
  if (active) {
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
  }
  plugin->destroy(plugin);
}

bool ClapInstance::Start(double sampleRate, uint32_t maxFrames) {
  // The minimum block is 1 frame and the maximum is maxFrames.
  if (!plugin->activate(plugin, sampleRate, 1, maxFrames)) return false;
  // active is set before start_processing, so the destructor deactivates even if starting fails.
  active = true;
  return plugin->start_processing(plugin);
}

clap_process_status ClapInstance::Process(uint32_t frames, const InputEvents* in, OutputEvents* out, bool use64,
                                          const clap_event_transport* transport) {
  // All four buffers are filled with 123, so a frame the plug-in never writes shows as 123 rather
  // than silence.
  left32.assign(frames, 123.0f);
  right32.assign(frames, 123.0f);
  left64.assign(frames, 123.0);
  right64.assign(frames, 123.0);
  float* channels32[2] = {left32.data(), right32.data()};
  double* channels64[2] = {left64.data(), right64.data()};
  clap_audio_buffer output = {};
  output.channel_count = 2;
  // Only one of data64 or data32 is set, so the plug-in sees one sample width per call.
  if (use64)
    output.data64 = channels64;
  else
    output.data32 = channels32;
  // Empty local lists are passed when the caller gives null; they live until process returns.
  InputEvents none;
  OutputEvents sink;
  clap_process process = {};
  process.steady_time = steadyTime;
  // A steadyTime of -1 is passed through unchanged. Otherwise it advances by each block, so 0
  // becomes 512 after a 512-frame block.
  if (steadyTime >= 0) steadyTime += frames;
  process.frames_count = frames;
  process.transport = transport;
  // There are no audio inputs, only one two-channel output.
  process.audio_outputs = &output;
  process.audio_outputs_count = 1;
  process.in_events = (in ? in : &none)->List();
  process.out_events = (out ? out : &sink)->List();
  const clap_process_status status = plugin->process(plugin, &process);
  // left and right always receive the block as floats, with 64-bit samples narrowed, so
  // measurements read one format.
  left.resize(frames);
  right.resize(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    left[i] = use64 ? static_cast<float>(left64[i]) : left32[i];
    right[i] = use64 ? static_cast<float>(right64[i]) : right32[i];
  }
  return status;
}

std::vector<uint8_t> ClapInstance::Save(uint64_t chunkLimit) {
  OutputStream stream(chunkLimit);
  // A failed save gives an empty vector. Otherwise the result is every byte gathered across the
  // partial writes the limit forced.
  if (!state->save(plugin, stream.Stream())) return {};
  return stream.bytes;
}

bool ClapInstance::Load(std::vector<uint8_t> bytes, uint64_t chunkLimit) {
  // The bytes are moved into the stream, which hands out at most chunkLimit per read.
  InputStream stream(std::move(bytes), chunkLimit);
  return state->load(plugin, stream.Stream());
}

double ClapInstance::Value(clap_id id) const {
  // The result stays -1 whenever get_value does not write the value.
  double value = -1.0;
  params->get_value(plugin, id, &value);
  return value;
}

}  // namespace corvanthe::test
