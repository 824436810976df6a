/*
 * Exposes an IPlugInstance to a CLAP host. The adapter fills a clap_plugin whose plugin_data
 * points back at it, and static extension tables of captureless lambdas route host calls through
 * From(plugin) to members. Process passes the transport and input events to the plug-in and
 * renders into the host's buffers or a scratch copy. It then writes the queued editor parameter
 * events, followed by the block's MIDI sorted by frame. The editor opens in GuiSetParent as an
 * EditorSession, pumped from the host timer and descriptor callbacks. State moves through an
 * IByteChunk, with partial stream reads and writes handled.
 */
#include "framework/clap/IPlugCLAP.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "framework/IByteChunk.h"
#include "platform/EditorSession.h"

namespace iplug {

namespace {

// State is read in 64 KiB pieces; LoadState bounds the total separately by MaxStateBytes.
constexpr size_t kStateReadBlock = 64u * 1024u;

void CopyText(const char* text, char* field, size_t size) {
  if (!field || size == 0) return;
  // snprintf truncates to the field and always terminates it; a null text becomes an empty field.
  std::snprintf(field, size, "%s", text ? text : "");
}

// True when every value the parameter can take is a whole number.
bool HasWholeValues(const IParam& param) {
  switch (param.Type()) {
    case IParam::kTypeBool:
    case IParam::kTypeEnum:
    case IParam::kTypeInt:
      return true;
    default:
      // A float parameter counts as whole only when it is stepped by a whole step from a whole
      // minimum. Step 1 from 0 gives 0, 1, 2 and so on, whereas step 1 from 0.5, or step 0.5, does
      // not.
      return param.GetStepped() && param.GetStep() >= 1.0 && std::floor(param.GetStep()) == param.GetStep() &&
             std::floor(param.GetMin()) == param.GetMin();
  }
}

int ToSevenBits(double unit) {
  // Maps 0..1 to 0..127: 0.5 × 127 = 63.5 rounds to 64; NaN or infinity gives 0, and values out of
  // range are clamped.
  return std::clamp(static_cast<int>(std::lround(std::isfinite(unit) ? unit * 127.0 : 0.0)), 0, 127);
}

bool IsCoreEvent(const clap_event_header* header) {
  // Event types only have their core meaning within the core space, so events from any other space
  // are skipped.
  return header && header->space_id == CLAP_CORE_EVENT_SPACE_ID;
}

}  // namespace

// ---- Function tables ------------------------------------------------------------------------

const clap_plugin_audio_ports IPlugCLAP::kAudioPorts = {
    [](const clap_plugin*, bool isInput) -> uint32_t { return isInput ? 0 : 1; },
    [](const clap_plugin*, uint32_t index, bool isInput, clap_audio_port_info* info) -> bool {
      // There is a single stereo output at index 0 and no input port. It declares 64-bit support,
      // which RenderAudio writes into directly.
      if (isInput || index != 0 || !info) return false;
      *info = {};
      info->id = 0;
      CopyText("Output", info->name, sizeof info->name);
      info->flags = CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS;
      info->channel_count = 2;
      info->port_type = CLAP_PORT_STEREO;
      // There is no in-place pairing, so the output is never declared as sharing a buffer with an
      // input.
      info->in_place_pair = CLAP_INVALID_ID;
      return true;
    }};

const clap_plugin_note_ports IPlugCLAP::kNotePorts = {
    [](const clap_plugin* plugin, bool isInput) -> uint32_t {
      const IPlugInstance& plug = From(plugin).GetPlug();
      // One note port per direction, present only when the plug-in does MIDI that way.
      return (isInput ? plug.DoesMIDIIn() : plug.DoesMIDIOut()) ? 1 : 0;
    },
    [](const clap_plugin* plugin, uint32_t index, bool isInput, clap_note_port_info* info) -> bool {
      const IPlugInstance& plug = From(plugin).GetPlug();
      if (index != 0 || !info || !(isInput ? plug.DoesMIDIIn() : plug.DoesMIDIOut())) return false;
      *info = {};
      info->id = 0;
      // Notes come in either dialect; what goes out is what the plug-in sends, raw MIDI.
      info->supported_dialects = isInput ? (CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI) : CLAP_NOTE_DIALECT_MIDI;
      info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
      CopyText(isInput ? "MIDI Input" : "MIDI Output", info->name, sizeof info->name);
      return true;
    }};

const clap_plugin_params IPlugCLAP::kParams = {
    [](const clap_plugin* plugin) -> uint32_t { return static_cast<uint32_t>(From(plugin).GetPlug().NParams()); },
    [](const clap_plugin* plugin, uint32_t index, clap_param_info* info) -> bool {
      return From(plugin).GetParamInfo(index, info);
    },
    [](const clap_plugin* plugin, clap_id id, double* value) -> bool {
      IPlugCLAP& self = From(plugin);
      // The value given is plain, not normalised, matching the min and max that GetParamInfo
      // reports.
      if (!value || !self.IsParam(id)) return false;
      *value = self.mPlug->GetParam(static_cast<int>(id))->Value();
      return true;
    },
    [](const clap_plugin* plugin, clap_id id, double value, char* display, uint32_t size) -> bool {
      return From(plugin).ValueToText(id, value, display, size);
    },
    [](const clap_plugin* plugin, clap_id id, const char* display, double* value) -> bool {
      return From(plugin).TextToValue(id, display, value);
    },
    [](const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out) {
      From(plugin).Flush(in, out);
    }};

const clap_plugin_state IPlugCLAP::kState = {
    [](const clap_plugin* plugin, const clap_ostream* stream) -> bool { return From(plugin).SaveState(stream); },
    [](const clap_plugin* plugin, const clap_istream* stream) -> bool { return From(plugin).LoadState(stream); }};

const clap_plugin_latency IPlugCLAP::kLatency = {[](const clap_plugin* plugin) -> uint32_t {
  // A negative latency from the plug-in is reported as 0.
  return static_cast<uint32_t>(std::max(0, From(plugin).GetPlug().GetLatency()));
}};

const ClapPluginTail IPlugCLAP::kTail = {[](const clap_plugin* plugin) -> uint32_t {
  const int64_t tail = From(plugin).GetPlug().GetTailFrames();
  constexpr int64_t kEndless = INT32_MAX;
  // Example: -1 becomes INT32_MAX (no end), while 5000000000 becomes INT32_MAX - 1, so a finite
  // tail never reads as endless.
  return static_cast<uint32_t>(tail < 0 ? kEndless : std::min(tail, kEndless - 1));
}};

const clap_plugin_timer_support IPlugCLAP::kTimerSupport = {[](const clap_plugin* plugin, clap_id timerId) {
  IPlugCLAP& self = From(plugin);
  // Only the timer registered in Init is served; any other id is ignored.
  if (timerId != self.mTimerId) return;
  self.PumpEditor();
  // Each firing of that timer, at the UI timer's own interval, pumps the editor first and then
  // ticks the plug-in's UI timer.
  self.mPlug->GetUITimer().Tick();
}};

const clap_plugin_gui IPlugCLAP::kGui = {
    [](const clap_plugin*, const char* api, bool floating) -> bool {
      // Only an embedded X11 window is supported; floating windows and other APIs are refused.
      return api && !std::strcmp(api, CLAP_WINDOW_API_X11) && !floating;
    },
    [](const clap_plugin*, const char** api, bool* floating) -> bool {
      if (api) *api = CLAP_WINDOW_API_X11;
      if (floating) *floating = false;
      return true;
    },
    [](const clap_plugin* plugin, const char* api, bool floating) { return From(plugin).GuiCreate(api, floating); },
    [](const clap_plugin* plugin) { From(plugin).GuiDestroy(); },
    [](const clap_plugin* plugin, double scale) { return From(plugin).GuiSetScale(scale); },
    [](const clap_plugin* plugin, uint32_t* width, uint32_t* height) {
      return From(plugin).GuiGetSize(width, height);
    },
    [](const clap_plugin*) { return true; },
    [](const clap_plugin*, clap_gui_resize_hints_t* hints) -> bool {
      // Free resizing in both directions; every other hint stays zero from the reset.
      if (!hints) return false;
      *hints = {};
      hints->can_resize_horizontally = true;
      hints->can_resize_vertically = true;
      return true;
    },
    [](const clap_plugin* plugin, uint32_t* width, uint32_t* height) {
      return From(plugin).GuiAdjustSize(width, height);
    },
    [](const clap_plugin* plugin, uint32_t width, uint32_t height) { return From(plugin).GuiSetSize(width, height); },
    [](const clap_plugin* plugin, const clap_window_t* window) { return From(plugin).GuiSetParent(window); },
    [](const clap_plugin*, const clap_window_t*) { return false; },  // no floating window
    [](const clap_plugin*, const char*) {},
    [](const clap_plugin*) { return true; },
    [](const clap_plugin*) { return true; },
};

const ClapPluginPosixFdSupport IPlugCLAP::kPosixFd = {[](const clap_plugin* plugin, int fd, uint32_t) {
  IPlugCLAP& self = From(plugin);
  // The flags are not inspected: readable and error both lead to a pump, which notices an editor
  // that has gone.
  if (fd == self.mWatchedFd) self.PumpEditor();
}};

// ---- Life cycle -----------------------------------------------------------------------------

IPlugCLAP::IPlugCLAP(std::unique_ptr<IPlugInstance> plug, const clap_plugin_descriptor* descriptor,
                     const clap_host* host)
    : mPlug(std::move(plug)), mHost(host) {
  mPlugin = {};
  mPlugin.desc = descriptor;
  // plugin_data points back at this adapter, and each callback is a captureless lambda, so it
  // converts to the C function pointer CLAP expects.
  mPlugin.plugin_data = this;
  mPlugin.init = [](const clap_plugin* plugin) { return From(plugin).Init(); };
  // The host's destroy call deletes the adapter, running the destructor below.
  mPlugin.destroy = [](const clap_plugin* plugin) { delete &From(plugin); };
  mPlugin.activate = [](const clap_plugin* plugin, double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
    return From(plugin).Activate(sampleRate, minFrames, maxFrames);
  };
  mPlugin.deactivate = [](const clap_plugin* plugin) { From(plugin).Deactivate(); };
  // Starting and stopping processing need no work; Process checks only activation.
  mPlugin.start_processing = [](const clap_plugin*) { return true; };
  mPlugin.stop_processing = [](const clap_plugin*) {};
  mPlugin.reset = [](const clap_plugin* plugin) { From(plugin).Reset(); };
  mPlugin.process = [](const clap_plugin* plugin, const clap_process* process) {
    return From(plugin).Process(process);
  };
  mPlugin.get_extension = [](const clap_plugin* plugin, const char* id) { return From(plugin).GetExtension(id); };
  mPlugin.on_main_thread = [](const clap_plugin*) {};
  // From here on, the plug-in's parameter, MIDI and resize reports reach this adapter.
  mPlug->SetHostCallbacks(this);
}

IPlugCLAP::~IPlugCLAP() {
  // A host may destroy the instance with its editor open.
  GuiDestroy();
  // The host timer is unregistered only if the host offers the call and a timer id is held.
  if (mHostTimer && mTimerId != CLAP_INVALID_ID && mHostTimer->unregister_timer)
    mHostTimer->unregister_timer(mHost, mTimerId);
  // mPlug is destroyed after this body, so the plug-in is told to stop reporting to the adapter
  // first.
  mPlug->SetHostCallbacks(nullptr);
}

bool IPlugCLAP::Init() {
  // A host without get_extension still gets a working instance, just without host extensions.
  if (!mHost || !mHost->get_extension) return true;
  mPlug->SetHost(mHost->name ? mHost->name : "", 0);
  mHostParams = static_cast<const clap_host_params*>(mHost->get_extension(mHost, CLAP_EXT_PARAMS));
  mHostTimer = static_cast<const clap_host_timer_support*>(mHost->get_extension(mHost, CLAP_EXT_TIMER_SUPPORT));
  mHostFd = static_cast<const ClapHostPosixFdSupport*>(mHost->get_extension(mHost, kClapExtPosixFdSupport));
  mHostGui = static_cast<const clap_host_gui*>(mHost->get_extension(mHost, CLAP_EXT_GUI));
  if (mHostTimer && mHostTimer->register_timer) {
    clap_id id = CLAP_INVALID_ID;
    // The host timer runs at the UI timer's interval; if registration fails, no id is stored.
    if (mHostTimer->register_timer(mHost, mPlug->GetUITimer().GetInterval(), &id)) mTimerId = id;
  }
  return true;
}

bool IPlugCLAP::Activate(double sampleRate, uint32_t /*minFrames*/, uint32_t maxFrames) {
  // Zero, negative or NaN rates and a zero maximum block size fail activation.
  if (!(sampleRate > 0.0) || maxFrames == 0) return false;
  mSampleRate = sampleRate;
  // Scratch channels are sized to the largest promised block and zeroed, so processing allocates
  // nothing.
  for (auto& channel : mScratch) channel.assign(maxFrames, 0.0);
  // The block size is capped at 2^24 frames to fit an int.
  mPlug->ResetProcessor(sampleRate, static_cast<int>(std::min<uint32_t>(maxFrames, 1u << 24)));
  mPlug->OnActivate(true);
  mActive = true;
  mSleeping = false;
  // -1 marks no previous block, so the first Process after activation skips no frames.
  mNextSteadyTime = -1;
  return true;
}

void IPlugCLAP::Deactivate() {
  mActive = false;
  mPlug->OnActivate(false);
}

void IPlugCLAP::Reset() {
  // A reset that reaches an inactive instance is ignored.
  if (mActive) mPlug->OnReset();
}

const void* IPlugCLAP::GetExtension(const char* id) const {
  if (!id) return nullptr;
  if (!std::strcmp(id, CLAP_EXT_AUDIO_PORTS)) return &kAudioPorts;
  if (!std::strcmp(id, CLAP_EXT_NOTE_PORTS)) return &kNotePorts;
  if (!std::strcmp(id, CLAP_EXT_PARAMS)) return &kParams;
  if (!std::strcmp(id, CLAP_EXT_STATE)) return &kState;
  if (!std::strcmp(id, CLAP_EXT_LATENCY)) return &kLatency;
  if (!std::strcmp(id, kClapExtTail)) return &kTail;
  if (!std::strcmp(id, CLAP_EXT_TIMER_SUPPORT)) return &kTimerSupport;
  if (!std::strcmp(id, CLAP_EXT_GUI)) return &kGui;
  if (!std::strcmp(id, kClapExtPosixFdSupport)) return &kPosixFd;
  // An unknown id gives nullptr, which tells the host the extension is absent.
  return nullptr;
}

// ---- Editor -------------------------------------------------------------------------------

bool IPlugCLAP::GuiCreate(const char* api, bool floating) {
  if (!api || std::strcmp(api, CLAP_WINDOW_API_X11) != 0 || floating) return false;
  // A second create replaces any open editor. The editor itself opens only when GuiSetParent
  // receives the parent window.
  GuiDestroy();
  mGuiCreated = true;
  return true;
}

void IPlugCLAP::ForgetEditorFd() {
  // The descriptor is unregistered only when one is held and the host can do it; -1 then marks
  // none.
  if (mWatchedFd >= 0 && mHostFd && mHostFd->unregister_fd) mHostFd->unregister_fd(mHost, mWatchedFd);
  mWatchedFd = -1;
}

void IPlugCLAP::GuiDestroy() {
  ForgetEditorFd();
  mEditor.reset();
  mGuiCreated = false;
}

bool IPlugCLAP::GuiSetScale(double scale) {
  if (!(scale > 0.0) || !std::isfinite(scale)) return false;
  // The scale is compared before it is stored, so repeating the same scale causes no resize
  // request.
  const bool changed = scale != mGuiScale;
  mGuiScale = scale;
  // The plug-in is told the scale even with no editor open.
  mPlug->SetEditorScale(static_cast<float>(scale));
  // An open editor keeps its size in editor pixels: the host's window grows or shrinks with the scale.
  if (changed && mEditor) RequestHostResize();
  return true;
}

bool IPlugCLAP::RequestHostResize() {
  // A request is sent only after create, and only if the host offers request_resize.
  if (!mGuiCreated || !mHostGui || !mHostGui->request_resize) return false;
  uint32_t width = 0, height = 0;
  GuiGetSize(&width, &height);
  // It asks for the editor's current size in host pixels, clamped to the configured limits.
  GuiAdjustSize(&width, &height);
  return mHostGui->request_resize(mHost, width, height);
}

bool IPlugCLAP::GuiGetSize(uint32_t* width, uint32_t* height) const {
  // Example: an 800 × 600 editor at scale 1.5 is reported as 1200 × 900 host pixels.
  if (!width || !height) return false;
  *width = static_cast<uint32_t>(std::lround(mPlug->GetEditorWidth() * mGuiScale));
  *height = static_cast<uint32_t>(std::lround(mPlug->GetEditorHeight() * mGuiScale));
  return true;
}

bool IPlugCLAP::GuiAdjustSize(uint32_t* width, uint32_t* height) const {
  if (!width || !height) return false;
  const Config& config = mPlug->GetConfig();
  const auto clampScaled = [this](uint32_t value, int low, int high) {
    // Limits are scaled too and rounded inward. At scale 1.5, a minimum of 401 gives ceil(601.5) =
    // 602 and a maximum of 1001 gives floor(1501.5) = 1501.
    const double lo = std::ceil(low * mGuiScale), hi = std::floor(high * mGuiScale);
    return static_cast<uint32_t>(std::clamp(static_cast<double>(value), lo, hi));
  };
  *width = clampScaled(*width, config.MinWidth, config.MaxWidth);
  *height = clampScaled(*height, config.MinHeight, config.MaxHeight);
  return true;
}

bool IPlugCLAP::GuiSetSize(uint32_t width, uint32_t height) {
  uint32_t w = width, h = height;
  GuiAdjustSize(&w, &h);
  // A size outside the limits is refused rather than adjusted.
  if (w != width || h != height) return false;
  // Host pixels become editor pixels: 1200 × 900 at scale 1.5 gives 800 × 600.
  mPlug->OnParentWindowResize(static_cast<int>(std::lround(w / mGuiScale)),
                              static_cast<int>(std::lround(h / mGuiScale)));
  return true;
}

bool IPlugCLAP::GuiSetParent(const clap_window_t* window) {
  if (!mGuiCreated || !window || !window->api || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0) return false;
  // Any previous editor and its watched descriptor are dropped before the new one opens.
  ForgetEditorFd();
  mEditor.reset();
  std::string error;
  mEditor = corvanthe::platform::EditorSession::Open(*mPlug, window->x11, mGuiScale, error);
  if (!mEditor) {
    std::fprintf(stderr, "Corvanthe: the editor cannot open: %s\n", error.c_str());
    return false;
  }
  const int fd = mEditor->GetFd();
  // The descriptor is watched for reading and errors, so the host's main loop calls on_fd. Without
  // descriptor support, mWatchedFd stays -1 and only the timer pumps.
  if (mHostFd && mHostFd->register_fd && mHostFd->register_fd(mHost, fd, kClapPosixFdRead | kClapPosixFdError))
    mWatchedFd = fd;
  return true;
}

void IPlugCLAP::PumpEditor() {
  // Pump returning true means the editor is still alive; false ends it below.
  if (!mEditor || mEditor->Pump()) return;
  // The editor process has gone: the editor counts as closed, the host carries on and hears that
  // the editor's window has lost its content (it then destroys the gui).
  ForgetEditorFd();
  mEditor.reset();
  if (mHostGui && mHostGui->closed) mHostGui->closed(mHost, true);
}

// ---- Processing -----------------------------------------------------------------------------

clap_process_status IPlugCLAP::Process(const clap_process* process) {
  // A call before activation, or with no process struct, is an error.
  if (!process || !mActive) return CLAP_PROCESS_ERROR;
  // Waking: the free-running parts catch up with the frames the host skipped while asleep.
  const int64_t steady = process->steady_time;
  // Example: a block ended at steady time 1512 and the plug-in then slept; a block starting at
  // 5000 makes it skip 3488 frames. An unknown steady time (-1) disables this catch-up.
  if (mSleeping && steady >= 0 && mNextSteadyTime >= 0 && steady > mNextSteadyTime)
    mPlug->SkipFrames(steady - mNextSteadyTime);
  mNextSteadyTime = steady >= 0 ? steady + static_cast<int64_t>(process->frames_count) : -1;
  // MIDI the plug-in sent outside Process is discarded here, so only this block's messages are
  // written.
  mMidiOut.Clear();
  // Transport and input events reach the plug-in before it renders this block, and outputs are
  // written only after rendering has collected them.
  ReadTransport(process->transport);
  ReadInputEvents(process->in_events, true);
  RenderAudio(process);
  WriteOutputEvents(process->out_events);
  // The plug-in's quiet state picks the return value. Only silence marks the adapter as sleeping,
  // which enables the steady-time catch-up on the next block.
  switch (mPlug->GetQuietState()) {
    case IPlugProcessor::QuietState::kSilent:
      mSleeping = true;
      return CLAP_PROCESS_SLEEP;
    case IPlugProcessor::QuietState::kTail:
      mSleeping = false;
      return CLAP_PROCESS_TAIL;
    default:
      mSleeping = false;
      return CLAP_PROCESS_CONTINUE;
  }
}

void IPlugCLAP::ReadTransport(const clap_event_transport* transport) {
  ITimeInfo time;
  if (transport) {
    const uint32_t flags = transport->flags;
    // Beat positions arrive as fixed-point numbers; dividing by CLAP_BEATTIME_FACTOR gives beats.
    const double beat = static_cast<double>(CLAP_BEATTIME_FACTOR);
    if (flags & CLAP_TRANSPORT_HAS_TEMPO) time.mTempo = transport->tempo;
    if (flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) {
      time.mPPQPos = static_cast<double>(transport->song_pos_beats) / beat;
      time.mLastBar = static_cast<double>(transport->bar_start) / beat;
      time.mCycleStart = static_cast<double>(transport->loop_start_beats) / beat;
      time.mCycleEnd = static_cast<double>(transport->loop_end_beats) / beat;
    }
    // Seconds are fixed-point too: 2 seconds at 48000 Hz give sample position 96000.
    if (flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE)
      time.mSamplePos = static_cast<double>(transport->song_pos_seconds) / static_cast<double>(CLAP_SECTIME_FACTOR) *
                        mSampleRate;
    if (flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) {
      time.mNumerator = transport->tsig_num;
      time.mDenominator = transport->tsig_denom;
    }
    // Fields absent from the flags keep ITimeInfo's defaults, and a null transport sends defaults
    // only.
    time.mTransportIsRunning = (flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    time.mTransportLoopEnabled = (flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0;
  }
  mPlug->SetTimeInfo(time);
}

void IPlugCLAP::ReadInputEvents(const clap_input_events* in, bool withNotes) {
  // A host that gives no event list, or one without its callbacks, simply delivers no events.
  if (!in || !in->size || !in->get) return;
  const uint32_t count = in->size(in);
  for (uint32_t i = 0; i < count; ++i) {
    const clap_event_header* header = in->get(in, i);
    if (!IsCoreEvent(header)) continue;
    // Frame offsets are clamped to 2^30 so the cast to int cannot overflow.
    const int offset = static_cast<int>(std::min<uint32_t>(header->time, 1u << 30));
    switch (header->type) {
      case CLAP_EVENT_PARAM_VALUE: {
        const auto* event = reinterpret_cast<const clap_event_param_value*>(header);
        // The plug-in reads its parameters once per block: the last value of the block counts.
        if (IsParam(event->param_id)) mPlug->SendParameterValueFromAPI(static_cast<int>(event->param_id), event->value, false);
        break;
      }
      case CLAP_EVENT_NOTE_ON:
      case CLAP_EVENT_NOTE_OFF:
      case CLAP_EVENT_NOTE_CHOKE: {
        // Flush passes false, so outside a block only parameter values are taken.
        if (!withNotes) break;
        const auto* event = reinterpret_cast<const clap_event_note*>(header);
        // Wildcard keys (-1) address every note; MIDI has no spelling for that here.
        if (event->key < 0 || event->key > 127) break;
        // A wildcard channel (-1) goes to channel 0; any other channel keeps its low four bits,
        // 0..15.
        const int channel = event->channel < 0 ? 0 : event->channel & 0x0F;
        IMidiMsg msg;
        if (header->type == CLAP_EVENT_NOTE_ON) {
          // A note-on never becomes velocity 0, which MIDI would read as a release.
          msg = IMidiMsg(offset, static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(event->key),
                         static_cast<uint8_t>(std::max(1, ToSevenBits(event->velocity))));
        } else {
          // Note-off and choke both become MIDI note-off (0x80) carrying the release velocity.
          msg = IMidiMsg(offset, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(event->key),
                         static_cast<uint8_t>(ToSevenBits(event->velocity)));
        }
        mPlug->ProcessMidiFromHost(msg);
        break;
      }
      case CLAP_EVENT_NOTE_EXPRESSION: {
        if (!withNotes) break;
        const auto* event = reinterpret_cast<const clap_event_note_expression*>(header);
        // Only pressure expressions are converted, as polyphonic key pressure (0xA0) scaled to
        // 0..127.
        if (event->expression_id != CLAP_NOTE_EXPRESSION_PRESSURE || event->key < 0 || event->key > 127) break;
        const int channel = event->channel < 0 ? 0 : event->channel & 0x0F;
        mPlug->ProcessMidiFromHost(IMidiMsg(offset, static_cast<uint8_t>(0xA0 | channel),
                                            static_cast<uint8_t>(event->key),
                                            static_cast<uint8_t>(ToSevenBits(event->value))));
        break;
      }
      case CLAP_EVENT_MIDI: {
        if (!withNotes) break;
        const auto* event = reinterpret_cast<const clap_event_midi*>(header);
        if (event->data[0] < 0x80) break;  // not a status byte
        // Data bytes are masked to seven bits, while the status byte passes through unchanged.
        mPlug->ProcessMidiFromHost(IMidiMsg(offset, event->data[0], event->data[1] & 0x7F, event->data[2] & 0x7F));
        break;
      }
      case CLAP_EVENT_MIDI_SYSEX: {
        if (!withNotes) break;
        const auto* event = reinterpret_cast<const clap_event_midi_sysex*>(header);
        // Empty buffers and sizes that would not fit an int are skipped.
        if (event->buffer && event->size > 0 && event->size < (1u << 30))
          mPlug->ProcessSysExFromHost(ISysEx(offset, event->buffer, static_cast<int>(event->size)));
        break;
      }
      default:
        break;
    }
  }
}

void IPlugCLAP::RenderAudio(const clap_process* process) {
  const int frames = static_cast<int>(std::min<uint32_t>(process->frames_count, 1u << 30));
  clap_audio_buffer* out = process->audio_outputs_count > 0 ? process->audio_outputs : nullptr;
  // Rendering is direct only when the first two 64-bit channels exist; the plug-in then writes
  // straight into the host's buffers.
  const bool direct = out && out->channel_count >= 2 && out->data64 && out->data64[0] && out->data64[1];
  int rendered = frames;
  if (direct) {
    sample* outputs[2] = {out->data64[0], out->data64[1]};
    // No input buffers are passed, since the plug-in declares no audio input port.
    mPlug->ProcessBuffers(nullptr, outputs, frames);
  } else {
    // A block longer than activate promised is cut to the scratch; the rest stays silent.
    rendered = std::min(frames, static_cast<int>(mScratch[0].size()));
    sample* outputs[2] = {mScratch[0].data(), mScratch[1].data()};
    mPlug->ProcessBuffers(nullptr, outputs, rendered);
  }
  if (!out) return;

  const auto fill = [&](auto* channelData, uint32_t channel) {
    using Out = std::remove_pointer_t<decltype(channelData)>;
    if (!channelData) return;
    // Channels beyond stereo are zeroed. In direct mode, channels 0 and 1 already hold the audio
    // and are left alone.
    if (channel >= 2) {
      std::fill_n(channelData, frames, Out{0});
    } else if (!direct) {
      const double* in = mScratch[channel].data();
      for (int i = 0; i < rendered; ++i) channelData[i] = static_cast<Out>(in[i]);
      std::fill(channelData + rendered, channelData + frames, Out{0});
    }
  };
  for (uint32_t c = 0; c < out->channel_count; ++c) {
    // 64-bit buffers win when the host offers both widths; 32-bit ones receive the scratch
    // converted by a cast.
    if (out->data64)
      fill(out->data64[c], c);
    else if (out->data32)
      fill(out->data32[c], c);
  }
  // No channel is marked constant, so the host reads every sample.
  out->constant_mask = 0;
}

void IPlugCLAP::WriteOutputEvents(const clap_output_events* out) {
  const bool canPush = out && out->try_push;
  // Editor changes first: they all sit at frame 0, and the host wants the list in time order.
  EditorParamEvent change;
  while (mEditorParamEvents.Pop(change)) {
    // Editor events are still popped when the host gives no output list, so the queue empties and
    // those changes are lost.
    if (!canPush) continue;
    if (change.Type == CLAP_EVENT_PARAM_VALUE) {
      clap_event_param_value event = {};
      event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
      event.param_id = static_cast<clap_id>(change.ParamIdx);
      // -1 in note, port, channel and key makes the change apply to the whole parameter, not to
      // one note.
      event.note_id = -1;
      event.port_index = -1;
      event.channel = -1;
      event.key = -1;
      // change.Value is the plain value taken in InformHostOfParamChange, within the range that
      // GetParamInfo reports.
      event.value = change.Value;
      out->try_push(out, &event.header);
    } else {
      clap_event_param_gesture event = {};
      event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, change.Type, 0};
      event.param_id = static_cast<clap_id>(change.ParamIdx);
      out->try_push(out, &event.header);
    }
  }
  mMidiOut.SortByOffset();
  for (int i = 0; canPush && i < mMidiOut.Count(); ++i) {
    const IMidiMsg& msg = mMidiOut[i];
    clap_event_midi event = {};
    // A negative offset goes out at frame 0; the sort above keeps the list in time order after the
    // editor events at frame 0.
    event.header = {sizeof event, static_cast<uint32_t>(std::max(0, msg.mOffset)), CLAP_CORE_EVENT_SPACE_ID,
                    CLAP_EVENT_MIDI, 0};
    event.port_index = 0;
    event.data[0] = msg.mStatus;
    event.data[1] = msg.mData1;
    event.data[2] = msg.mData2;
    out->try_push(out, &event.header);
  }
  // Emptied so the next flush or block does not send these messages again.
  mMidiOut.Clear();
}

// ---- Parameters -----------------------------------------------------------------------------

bool IPlugCLAP::GetParamInfo(uint32_t index, clap_param_info* info) const {
  if (!info || index >= static_cast<uint32_t>(mPlug->NParams())) return false;
  const IParam& param = *mPlug->GetParam(static_cast<int>(index));
  *info = {};
  // The id is the parameter index, which the other callbacks turn straight back into an index.
  info->id = index;
  info->flags = param.GetCanAutomate() ? CLAP_PARAM_IS_AUTOMATABLE : 0;
  if (HasWholeValues(param)) info->flags |= CLAP_PARAM_IS_STEPPED;
  if (param.Type() == IParam::kTypeEnum || param.Type() == IParam::kTypeBool) info->flags |= kParamIsEnum;
  info->cookie = nullptr;
  CopyText(param.GetName(), info->name, sizeof info->name);
  CopyText(param.GetGroup(), info->module, sizeof info->module);
  info->min_value = param.GetMin();
  info->max_value = param.GetMax();
  // Range and default are plain values, not normalised.
  info->default_value = param.GetDefault();
  return true;
}

bool IPlugCLAP::ValueToText(clap_id id, double value, char* display, uint32_t size) const {
  if (!display || size == 0 || !IsParam(id)) return false;
  const IParam& param = *mPlug->GetParam(static_cast<int>(id));
  std::string text = param.GetDisplay(value);
  // A label is appended only when GetDisplayText gives nothing for the value and the label is not
  // empty, joined by one space.
  if (!param.GetDisplayText(value) && param.GetLabel()[0] != '\0') {
    text += ' ';
    text += param.GetLabel();
  }
  CopyText(text.c_str(), display, size);
  return true;
}

bool IPlugCLAP::TextToValue(clap_id id, const char* display, double* value) const {
  if (!display || !value || !IsParam(id)) return false;
  // The parameter's own StringToValue parses the text and decides whether it succeeds.
  return mPlug->GetParam(static_cast<int>(id))->StringToValue(display, *value);
}

void IPlugCLAP::Flush(const clap_input_events* in, const clap_output_events* out) {
  // Called instead of process while the plug-in is not processing, or beside it on the audio thread.
  ReadInputEvents(in, false);
  // Pending editor changes and MIDI go out through the flush's output list.
  WriteOutputEvents(out);
}

void IPlugCLAP::BeginInformHostOfParamChange(int paramIdx) {
  // The gesture is queued for the next process or flush. The host is then asked to flush, so the
  // gesture reaches it even while no block runs.
  mEditorParamEvents.Push({CLAP_EVENT_PARAM_GESTURE_BEGIN, paramIdx, 0.0});
  if (mHostParams && mHostParams->request_flush) mHostParams->request_flush(mHost);
}

void IPlugCLAP::InformHostOfParamChange(int paramIdx, double /*normalizedValue*/) {
  const IParam* param = mPlug->GetParam(paramIdx);
  if (!param) return;
  // The plain current value is sent, not the normalised one passed in, to match the range reported
  // to the host.
  mEditorParamEvents.Push({CLAP_EVENT_PARAM_VALUE, paramIdx, param->Value()});
  if (mHostParams && mHostParams->request_flush) mHostParams->request_flush(mHost);
}

void IPlugCLAP::EndInformHostOfParamChange(int paramIdx) {
  mEditorParamEvents.Push({CLAP_EVENT_PARAM_GESTURE_END, paramIdx, 0.0});
  if (mHostParams && mHostParams->request_flush) mHostParams->request_flush(mHost);
}

// The requested size is ignored: RequestHostResize reads the editor's current size from the
// plug-in.
bool IPlugCLAP::EditorResize(int /*width*/, int /*height*/) { return RequestHostResize(); }

// The message is buffered until WriteOutputEvents, and false means the block's list is full and it
// is dropped.
bool IPlugCLAP::SendMidiMsg(const IMidiMsg& msg) { return mMidiOut.Add(msg); }

// ---- State ----------------------------------------------------------------------------------

bool IPlugCLAP::SaveState(const clap_ostream* stream) const {
  if (!stream || !stream->write) return false;
  IByteChunk chunk;
  if (!mPlug->SerializeState(chunk)) return false;
  // A host's stream may take less than offered; keep writing until all of it went.
  const uint8_t* data = chunk.GetData();
  uint64_t remaining = static_cast<uint64_t>(chunk.Size());
  while (remaining > 0) {
    const int64_t written = stream->write(stream, data, remaining);
    // A write that reports zero, an error or more than offered ends the save as a failure.
    if (written <= 0 || static_cast<uint64_t>(written) > remaining) return false;
    data += written;
    remaining -= static_cast<uint64_t>(written);
  }
  return true;
}

bool IPlugCLAP::LoadState(const clap_istream* stream) {
  if (!stream || !stream->read) return false;
  IByteChunk chunk;
  std::vector<uint8_t> block(kStateReadBlock);
  // A host's stream may hand over less than asked; read until it reports the end (0) or an error.
  while (true) {
    const int64_t got = stream->read(stream, block.data(), block.size());
    if (got < 0) return false;
    if (got == 0) break;
    // The load fails when a read claims more than the buffer or the total would pass
    // MaxStateBytes, so the chunk cannot grow without bound.
    if (static_cast<uint64_t>(got) > block.size() || static_cast<uint64_t>(chunk.Size()) + got > static_cast<uint64_t>(mPlug->GetConfig().MaxStateBytes))
      return false;
    chunk.PutBytes(block.data(), static_cast<int>(got));
  }
  // A stream without a state chunk at its start is not ours (0); a damaged one is refused (-1).
  if (mPlug->UnserializeState(chunk, 0) <= 0) return false;
  // Only after a successful restore does the plug-in get OnRestoreState and the host a value
  // rescan, so the values the host shows follow the loaded state.
  mPlug->OnRestoreState();
  if (mHostParams && mHostParams->rescan) mHostParams->rescan(mHost, CLAP_PARAM_RESCAN_VALUES);
  return true;
}

}  // namespace iplug
