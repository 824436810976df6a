/*
 * Presents one reference-counted object to a VST3 host as component, audio processor, edit
 * controller, MIDI mapping and Linux timer handler, and turns each host call into an operation on
 * the owned plug-in instance. Parameter ids below NPlugParams() are the plug-in's own indices,
 * kBypassParamId carries bypass, and a block of hidden ids from kMidiParamIdBase stands for MIDI
 * controllers per channel, with values kept in atomics. Each process call reads transport,
 * parameter changes and events, renders, then emits the MIDI the plug-in queued through
 * SendMidiMsg. setupProcessing sizes the scratch that setActive and RenderAudio rely on, and state
 * is the plug-in's chunk followed by an int32 bypass field.
 */
#include "framework/vst3/IPlugVST3.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "framework/IByteChunk.h"
#include "framework/vst3/Vst3EditorView.h"
#include "framework/vst3/Vst3Strings.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace iplug {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Each read asks the stream for at most this many bytes.
constexpr int kStateReadBlock = 64 * 1024;

// Interface ids are compared with the SDK's helper rather than by pointer.
bool IidIs(const TUID iid, const TUID other) { return FUnknownPrivate::iidEqual(iid, other); }

// A stream longer than maxBytes is refused: one that never ends must not take all memory.
bool ReadWholeStream(IBStream* stream, IByteChunk& chunk, int maxBytes) {
  // One block is reused for every read; the chunk grows by the bytes each read delivers.
  std::vector<uint8_t> block(kStateReadBlock);
  while (true) {
    int32 got = 0;
    const tresult result = stream->read(block.data(), kStateReadBlock, &got);
    if (got > 0) {
      // A stream claiming more bytes than were asked for is refused, and the sum is taken in 64
      // bits so it cannot overflow. Example: 1,000,000 bytes held, 65,536 more and a limit of
      // 1,048,576 gives 1,065,536, so the read fails.
      if (got > kStateReadBlock || int64{chunk.Size()} + got > maxBytes) return false;
      chunk.PutBytes(block.data(), got);
    }
    // Reading stops at the first call that fails or gives no bytes; what was gathered so far is
    // kept and judged afterwards by the plug-in's state check.
    if (result != kResultOk || got <= 0) return true;  // the end, or a stream that cannot give more
  }
}

// Writes until every byte is accepted, moving past whatever a partial write took.
bool WriteWholeChunk(IBStream* stream, const IByteChunk& chunk) {
  const uint8_t* data = chunk.GetData();
  int remaining = chunk.Size();
  while (remaining > 0) {
    int32 written = 0;
    // The SDK's write takes a non-const buffer, hence the cast.
    const tresult result = stream->write(const_cast<uint8_t*>(data), remaining, &written);
    // A write of zero bytes would loop forever, so it counts as failure.
    if (result != kResultOk || written <= 0) return false;
    data += written;
    remaining -= written;
  }
  return true;
}

// Gives the step count reported to the host, 0 meaning continuous. A bool has 1 step (two states);
// an int or enum has its rounded range, so 0..10 gives 10 steps for 11 values, and a negative
// result becomes 0.
int StepCount(const IParam& param) {
  switch (param.Type()) {
    case IParam::kTypeBool:
      return 1;
    case IParam::kTypeEnum:
    case IParam::kTypeInt:
      return std::max(0, static_cast<int>(std::lround(param.GetRange())));
    default:
      break;
  }
  // A stepped value maps evenly onto the normalised range only under a linear shape.
  const auto* curve = dynamic_cast<const ShapePowCurve*>(&param.GetShape());
  // No power curve counts as linear.
  const bool linear = !curve || curve->GetExponent() == 1.0;
  // Example: range 24 with step 0.5 gives 48 steps.
  if (param.GetStepped() && linear && param.GetStep() > 0.0)
    return std::max(0, static_cast<int>(std::lround(param.GetRange() / param.GetStep())));
  return 0;
}

}  // namespace

// MIDI slots are laid out as channel times kMidiMappedControllers plus controller.
IPlugVST3::IPlugVST3(std::unique_ptr<IPlugInstance> plug)
    : mPlug(std::move(plug)), mMidiParamValues(new std::atomic<double>[kMidiParamCount]) {
  for (int slot = 0; slot < kMidiParamCount; ++slot) {
    // Pitch bend rests at the middle of its range, so its slots start at 0.5 and the rest at 0.
    const bool pitchBend = slot % kMidiMappedControllers == kPitchBend;
    mMidiParamValues[slot].store(pitchBend ? 0.5 : 0.0, std::memory_order_relaxed);
  }
  mPlug->SetHostCallbacks(this);
}

// terminate drops the view, timer and host references first; the callbacks are then cleared so the
// instance holds no pointer back to this object.
IPlugVST3::~IPlugVST3() {
  terminate();
  mPlug->SetHostCallbacks(nullptr);
}

// ---- FUnknown -------------------------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::queryInterface(const TUID iid, void** obj) {
  // FUnknown, IPluginBase and IComponent all resolve to the IComponent base, so each of these
  // queries yields one and the same pointer.
  if (!obj) return kInvalidArgument;
  void* found = nullptr;
  if (IidIs(iid, FUnknown::iid) || IidIs(iid, IPluginBase::iid) || IidIs(iid, IComponent::iid)) {
    found = static_cast<IComponent*>(this);
  } else if (IidIs(iid, IAudioProcessor::iid)) {
    found = static_cast<IAudioProcessor*>(this);
  } else if (IidIs(iid, IProcessContextRequirements::iid)) {
    found = static_cast<IProcessContextRequirements*>(this);
  } else if (IidIs(iid, IEditController::iid)) {
    found = static_cast<IEditController*>(this);
  } else if (IidIs(iid, IMidiMapping::iid)) {
    found = static_cast<IMidiMapping*>(this);
  } else if (IidIs(iid, Linux::ITimerHandler::iid)) {
    found = static_cast<Linux::ITimerHandler*>(this);
  }
  if (!found) {
    *obj = nullptr;
    return kNoInterface;
  }
  // Each interface handed out carries a reference that the caller must release.
  addRef();
  *obj = found;
  return kResultOk;
}

// fetch_add returns the old count, hence the +1.
uint32 PLUGIN_API IPlugVST3::addRef() { return mRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32 PLUGIN_API IPlugVST3::release() {
  // Acquire-release ordering makes every other thread's use of the object happen before the
  // delete.
  const uint32 left = mRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // The object must live on the heap, since the last release deletes it.
  if (left == 0) delete this;
  return left;
}

// ---- IPluginBase ----------------------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::initialize(FUnknown* context) {
  // The component and the controller are this one object; hosts may initialise both faces.
  if (mHostContext) return kResultOk;
  // A first call without a context is refused.
  if (!context) return kInvalidArgument;
  mHostContext = context;
  // Kept until terminate releases it.
  mHostContext->addRef();

  IHostApplication* application = nullptr;
  if (context->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&application)) == kResultOk &&
      application) {
    String128 name = {};
    // The application interface is released once its name has been read.
    if (application->getName(name) == kResultOk) mPlug->SetHost(Utf16ToUtf8(name).c_str(), 0);
    application->release();
  }

  // Some Linux hosts offer their run loop on the host context; the UI timer then runs on it.
  Linux::IRunLoop* runLoop = nullptr;
  // The run loop's reference is kept only when the timer registered on it; otherwise it is
  // released right away and the view gets no run loop.
  if (context->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&runLoop)) == kResultOk && runLoop) {
    if (runLoop->registerTimer(this, mPlug->GetUITimer().GetInterval()) == kResultOk) {
      mRunLoop = runLoop;
    } else {
      runLoop->release();
    }
  }
  return kResultOk;
}

// Every pointer is nulled after release, so the second call made from the destructor does nothing.
// The view is detached before the timer and host references go.
tresult PLUGIN_API IPlugVST3::terminate() {
  // A host that still holds the view after this gets an empty one.
  if (mView) {
    mView->DetachFromPlug();
    mView = nullptr;
  }
  if (mRunLoop) {
    mRunLoop->unregisterTimer(this);
    mRunLoop->release();
    mRunLoop = nullptr;
  }
  if (mComponentHandler) {
    mComponentHandler->release();
    mComponentHandler = nullptr;
  }
  if (mHostContext) {
    mHostContext->release();
    mHostContext = nullptr;
  }
  return kResultOk;
}

// ---- IComponent -----------------------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::getControllerClassId(TUID /*classId*/) {
  return kNotImplemented;  // the controller is this object
}

tresult PLUGIN_API IPlugVST3::setIoMode(IoMode /*mode*/) { return kResultOk; }

// One output audio bus and no audio input; an event bus exists in a direction only when the
// plug-in handles MIDI that way.
int32 PLUGIN_API IPlugVST3::getBusCount(MediaType type, BusDirection dir) {
  if (type == kAudio) return dir == kOutput ? 1 : 0;
  if (type == kEvent) return (dir == kInput && mPlug->DoesMIDIIn()) || (dir == kOutput && mPlug->DoesMIDIOut()) ? 1 : 0;
  return 0;
}

tresult PLUGIN_API IPlugVST3::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
  // Only index 0 of an existing bus is described.
  if (index != 0 || getBusCount(type, dir) < 1) return kInvalidArgument;
  bus = {};
  bus.mediaType = type;
  bus.direction = dir;
  bus.busType = kMain;
  bus.flags = BusInfo::kDefaultActive;
  if (type == kAudio) {
    bus.channelCount = 2;
    Utf8ToUtf16Field("Output", bus.name, 128);
  } else {
    // An event bus reports one channel per mapped MIDI channel.
    bus.channelCount = kMidiMappedChannels;
    Utf8ToUtf16Field(dir == kInput ? "MIDI Input" : "MIDI Output", bus.name, 128);
  }
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getRoutingInfo(RoutingInfo& /*inInfo*/, RoutingInfo& /*outInfo*/) {
  return kNotImplemented;
}

// The requested state is ignored; any bus that exists is accepted.
tresult PLUGIN_API IPlugVST3::activateBus(MediaType type, BusDirection dir, int32 index, TBool /*state*/) {
  return index == 0 && getBusCount(type, dir) > 0 ? kResultOk : kInvalidArgument;
}

// mActive is set only after the reset, and cleared before OnActivate(false), so process never
// reaches a plug-in that has not been reset.
tresult PLUGIN_API IPlugVST3::setActive(TBool state) {
  if (state) {
    // A host that activates without setting up first still gets a usable scratch.
    for (auto& channel : mScratch)
      if (channel.size() < static_cast<size_t>(mMaxBlockSize)) channel.assign(static_cast<size_t>(mMaxBlockSize), 0.0);
    mPlug->ResetProcessor(mSampleRate, mMaxBlockSize);
    mPlug->OnActivate(true);
    mActive = true;
  } else {
    mActive = false;
    mPlug->OnActivate(false);
  }
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setState(IBStream* state) {
  if (!state) return kInvalidArgument;
  int64 start = -1;
  // The start position lets the stream be left just past what this state used; -1 when the stream
  // cannot tell.
  if (state->tell(&start) != kResultOk) start = -1;

  IByteChunk chunk;
  // Streams longer than the plug-in's configured limit are refused.
  if (!ReadWholeStream(state, chunk, mPlug->GetConfig().MaxStateBytes)) return kResultFalse;
  // A stream that does not begin with a state chunk is not ours (0), and a damaged one is refused (-1).
  // The whole stream, the bypass field after the chunk included, is checked before anything is
  // applied: a refused state changes nothing.
  const int pos = mPlug->CheckState(chunk, 0);
  if (pos <= 0) return kResultFalse;
  int32_t bypass = 0;
  // end is the offset after the bypass field.
  const int end = chunk.Get(&bypass, pos);
  if (end < 0) return kResultFalse;
  // Applying the state must consume exactly the length the check found.
  if (mPlug->UnserializeState(chunk, 0) != pos) return kResultFalse;

  mPlug->SetBypassed(bypass != 0);
  // Leaves the stream just after the bypass field rather than at the end of everything read.
  if (start >= 0) state->seek(start + end, IBStream::kIBSeekSet, nullptr);
  mPlug->OnRestoreState();
  // Asks the host to re-read every parameter value after the load.
  if (mComponentHandler) mComponentHandler->restartComponent(kParamValuesChanged);
  return kResultOk;
}

// The layout mirrors setState: the plug-in's chunk, then an int32 bypass flag.
tresult PLUGIN_API IPlugVST3::getState(IBStream* state) {
  if (!state) return kInvalidArgument;
  IByteChunk chunk;
  if (!mPlug->SerializeState(chunk)) return kResultFalse;
  const int32_t bypass = mPlug->GetBypassed() ? 1 : 0;
  if (chunk.Put(&bypass) < 0) return kResultFalse;
  return WriteWholeChunk(state, chunk) ? kResultOk : kResultFalse;
}

// ---- IAudioProcessor ------------------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::setBusArrangements(SpeakerArrangement* /*inputs*/, int32 numIns,
                                                 SpeakerArrangement* outputs, int32 numOuts) {
  // The only arrangement accepted is no inputs and one stereo output.
  const bool stereoOut = numIns == 0 && numOuts == 1 && outputs && outputs[0] == SpeakerArr::kStereo;
  return stereoOut ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API IPlugVST3::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
  if (dir != kOutput || index != 0) return kInvalidArgument;
  arr = SpeakerArr::kStereo;
  return kResultOk;
}

// 32-bit blocks are accepted too; RenderAudio renders them into the double scratch and converts.
tresult PLUGIN_API IPlugVST3::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

// A negative latency is reported as 0.
uint32 PLUGIN_API IPlugVST3::getLatencySamples() { return static_cast<uint32>(std::max(0, mPlug->GetLatency())); }

// The !(rate > 0) form also refuses a NaN sample rate.
tresult PLUGIN_API IPlugVST3::setupProcessing(ProcessSetup& setup) {
  if (!(setup.sampleRate > 0.0) || setup.maxSamplesPerBlock <= 0 ||
      canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
    return kResultFalse;
  mSampleRate = setup.sampleRate;
  mMaxBlockSize = setup.maxSamplesPerBlock;
  mSampleSize = setup.symbolicSampleSize;
  // Blocks longer than this scratch are cut short in RenderAudio.
  for (auto& channel : mScratch) channel.assign(static_cast<size_t>(mMaxBlockSize), 0.0);
  return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setProcessing(TBool /*state*/) { return kResultOk; }

// A negative tail means an endless tail; a finite one is capped just below kInfiniteTail so it is
// never read as endless.
uint32 PLUGIN_API IPlugVST3::getTailSamples() {
  const int64_t tail = mPlug->GetTailFrames();
  if (tail < 0) return kInfiniteTail;
  return static_cast<uint32>(std::min<int64_t>(tail, kInfiniteTail - 1));
}

// These are the context fields ReadTransport uses.
uint32 PLUGIN_API IPlugVST3::getProcessContextRequirements() {
  using R = IProcessContextRequirements::Flags;
  return R::kNeedProjectTimeMusic | R::kNeedBarPositionMusic | R::kNeedCycleMusic | R::kNeedTempo |
         R::kNeedTimeSignature | R::kNeedTransportState;
}

tresult PLUGIN_API IPlugVST3::process(ProcessData& data) {
  // Clearing first drops any MIDI queued since the last block; only messages sent during this
  // block are emitted.
  mMidiOut.Clear();
  if (!mActive) {
    // Not reset yet: nothing may reach the plug-in; the host still gets silence.
    for (int32 b = 0; b < data.numOutputs && data.outputs; ++b) {
      AudioBusBuffers& bus = data.outputs[b];
      for (int32 c = 0; c < bus.numChannels; ++c) {
        if (data.symbolicSampleSize == kSample64 && bus.channelBuffers64 && bus.channelBuffers64[c])
          std::fill_n(bus.channelBuffers64[c], std::max(0, data.numSamples), 0.0);
        else if (data.symbolicSampleSize == kSample32 && bus.channelBuffers32 && bus.channelBuffers32[c])
          std::fill_n(bus.channelBuffers32[c], std::max(0, data.numSamples), 0.0f);
      }
    }
    return kResultOk;
  }
  ReadTransport(data.processContext);
  ReadParameterChanges(data.inputParameterChanges);
  ReadEvents(data.inputEvents);
  RenderAudio(data);
  WriteOutputEvents(data.outputEvents);
  return kResultOk;
}

// Fields whose valid flag is clear keep ITimeInfo's defaults, and with no context every field
// does; sample position and the play and cycle flags are taken whenever a context exists.
void IPlugVST3::ReadTransport(const ProcessContext* context) {
  ITimeInfo time;
  if (context) {
    const uint32 state = context->state;
    if (state & ProcessContext::kTempoValid) time.mTempo = context->tempo;
    if (state & ProcessContext::kTimeSigValid) {
      time.mNumerator = context->timeSigNumerator;
      time.mDenominator = context->timeSigDenominator;
    }
    if (state & ProcessContext::kProjectTimeMusicValid) time.mPPQPos = context->projectTimeMusic;
    if (state & ProcessContext::kBarPositionValid) time.mLastBar = context->barPositionMusic;
    if (state & ProcessContext::kCycleValid) {
      time.mCycleStart = context->cycleStartMusic;
      time.mCycleEnd = context->cycleEndMusic;
    }
    time.mSamplePos = static_cast<double>(context->projectTimeSamples);
    time.mTransportIsRunning = (state & ProcessContext::kPlaying) != 0;
    time.mTransportLoopEnabled = (state & ProcessContext::kCycleActive) != 0;
  }
  mPlug->SetTimeInfo(time);
}

// Plug-in parameters and bypass take the last point of their queue; MIDI slots turn every point
// into a message.
void IPlugVST3::ReadParameterChanges(IParameterChanges* changes) {
  if (!changes) return;
  const int32 queues = changes->getParameterCount();
  for (int32 q = 0; q < queues; ++q) {
    IParamValueQueue* queue = changes->getParameterData(q);
    if (!queue) continue;
    const ParamID id = queue->getParameterId();
    const int32 points = queue->getPointCount();
    if (points <= 0) continue;
    int32 offset = 0;
    ParamValue value = 0.0;
    if (id < static_cast<ParamID>(NPlugParams())) {
      // The plug-in reads its parameters once per block: the block's last value is the one that counts.
      if (queue->getPoint(points - 1, offset, value) == kResultOk)
        mPlug->SendParameterValueFromAPI(static_cast<int>(id), value, true);
    } else if (id == kBypassParamId) {
      // Bypass is on from 0.5 upward.
      if (queue->getPoint(points - 1, offset, value) == kResultOk) mPlug->SetBypassed(value >= 0.5);
    } else if (const int slot = MidiParamSlot(id); slot >= 0) {
      // Every point is a MIDI message of its own, at its own frame.
      for (int32 p = 0; p < points; ++p) {
        if (queue->getPoint(p, offset, value) != kResultOk) continue;
        mMidiParamValues[slot].store(value, std::memory_order_relaxed);
        // The point's offset becomes the message's frame within the block.
        mPlug->ProcessMidiFromHost(MidiMappedValueToMidi(slot / kMidiMappedControllers,
                                                         slot % kMidiMappedControllers, value, offset));
      }
    }
  }
}

// Only events on bus 0 are read. SysEx data events go to the plug-in with their offset clamped to
// 0 or more, other data events are dropped, and events EventToMidi cannot convert are skipped.
void IPlugVST3::ReadEvents(IEventList* events) {
  if (!events) return;
  const int32 count = events->getEventCount();
  for (int32 i = 0; i < count; ++i) {
    Event event = {};
    if (events->getEvent(i, event) != kResultOk || event.busIndex != 0) continue;
    if (event.type == Event::kDataEvent) {
      if (event.data.type == DataEvent::kMidiSysEx && event.data.bytes && event.data.size > 0)
        mPlug->ProcessSysExFromHost(ISysEx(std::max(0, static_cast<int>(event.sampleOffset)), event.data.bytes,
                                           static_cast<int>(event.data.size)));
      continue;
    }
    IMidiMsg msg;
    if (EventToMidi(event, msg)) mPlug->ProcessMidiFromHost(msg);
  }
}

// 64-bit output with both channel buffers present is rendered in place; anything else is rendered
// into the double scratch and copied or converted.
void IPlugVST3::RenderAudio(ProcessData& data) {
  const int frames = std::max(0, static_cast<int>(data.numSamples));
  AudioBusBuffers* bus = data.numOutputs > 0 ? data.outputs : nullptr;
  const bool is64 = data.symbolicSampleSize == kSample64;

  const bool direct = bus && is64 && bus->numChannels >= 2 && bus->channelBuffers64 && bus->channelBuffers64[0] &&
                      bus->channelBuffers64[1];
  int rendered = frames;
  if (direct) {
    sample* outputs[2] = {bus->channelBuffers64[0], bus->channelBuffers64[1]};
    // The plug-in gets no audio inputs.
    mPlug->ProcessBuffers(nullptr, outputs, frames);
  } else {
    // A block longer than the host promised is cut to the scratch; the rest stays silent.
    rendered = std::min(frames, static_cast<int>(mScratch[0].size()));
    sample* outputs[2] = {mScratch[0].data(), mScratch[1].data()};
    mPlug->ProcessBuffers(nullptr, outputs, rendered);
  }
  // With no output bus the rendered audio stays in the scratch and is discarded.
  if (!bus) return;

  // Channels the plug-in rendered straight into need nothing more; everything else is copied from
  // the scratch or silenced.
  const bool bypassed = mPlug->GetBypassed();
  const auto fill = [&](auto* out, int32 channel) {
    using Out = std::remove_pointer_t<decltype(out)>;
    if (!out) return;
    // Bypass silences every channel, even ones rendered in place; channels past the second are
    // always silenced.
    if (bypassed || channel >= 2) {
      std::fill_n(out, frames, Out{0});
    } else if (!direct) {
      const double* in = mScratch[channel].data();
      for (int i = 0; i < rendered; ++i) out[i] = static_cast<Out>(in[i]);
      std::fill(out + rendered, out + frames, Out{0});
    }
  };
  for (int32 c = 0; c < bus->numChannels; ++c) {
    if (is64)
      fill(bus->channelBuffers64 ? bus->channelBuffers64[c] : nullptr, c);
    else
      fill(bus->channelBuffers32 ? bus->channelBuffers32[c] : nullptr, c);
  }
  // Each channel whose block is exactly zero is flagged silent.
  uint64 silent = 0;
  // silenceFlags holds 64 bits, so only the first 64 channels can be flagged.
  for (int32 c = 0; c < bus->numChannels && c < 64; ++c) {
    bool zero = true;
    if (is64) {
      const double* data = bus->channelBuffers64 ? bus->channelBuffers64[c] : nullptr;
      // A missing buffer counts as silent.
      for (int32 i = 0; data && zero && i < frames; ++i) zero = data[i] == 0.0;
    } else {
      const float* data = bus->channelBuffers32 ? bus->channelBuffers32[c] : nullptr;
      for (int32 i = 0; data && zero && i < frames; ++i) zero = data[i] == 0.0f;
    }
    if (zero) silent |= uint64{1} << c;
  }
  // Under bypass every flag bit is set.
  bus->silenceFlags = bypassed ? ~uint64{0} : silent;
}

// Without an event list the queued MIDI is dropped.
void IPlugVST3::WriteOutputEvents(IEventList* events) {
  if (!events) {
    mMidiOut.Clear();
    return;
  }
  // Sorted so events are added in frame order.
  mMidiOut.SortByOffset();
  for (int i = 0; i < mMidiOut.Count(); ++i) {
    Event event = {};
    // Messages MidiToEvent cannot convert are skipped.
    if (MidiToEvent(mMidiOut[i], event)) events->addEvent(event);
  }
  mMidiOut.Clear();
}

// ---- IEditController ------------------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::setComponentState(IBStream* /*state*/) {
  return kResultOk;  // the component's setState already set every value of this same object
}

// Indices run through plug-in parameters, then bypass, then every MIDI slot; getParameterInfo
// follows the same order.
int32 PLUGIN_API IPlugVST3::getParameterCount() { return NPlugParams() + 1 + kMidiParamCount; }

tresult PLUGIN_API IPlugVST3::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
  if (paramIndex < 0 || paramIndex >= getParameterCount()) return kInvalidArgument;
  info = {};
  info.unitId = kRootUnitId;
  if (paramIndex < NPlugParams()) {
    // A plug-in parameter's id is its index.
    const IParam& param = *mPlug->GetParam(paramIndex);
    info.id = static_cast<ParamID>(paramIndex);
    Utf8ToUtf16Field(param.GetName(), info.title, 128);
    Utf8ToUtf16Field(param.GetName(), info.shortTitle, 128);
    Utf8ToUtf16Field(param.GetLabel(), info.units, 128);
    info.stepCount = StepCount(param);
    info.defaultNormalizedValue = param.GetDefault(true);
    info.flags = param.GetCanAutomate() ? ParameterInfo::kCanAutomate : 0;
    if (param.Type() == IParam::kTypeEnum) info.flags |= ParameterInfo::kIsList;
    return kResultOk;
  }
  if (paramIndex == NPlugParams()) {
    info.id = kBypassParamId;
    Utf8ToUtf16Field("Bypass", info.title, 128);
    Utf8ToUtf16Field("Bypass", info.shortTitle, 128);
    info.stepCount = 1;
    info.defaultNormalizedValue = 0.0;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass | ParameterInfo::kIsList;
    return kResultOk;
  }
  // Example: index NPlugParams() + 1 + 2 * kMidiMappedControllers + 7 is channel 2 and controller
  // 7, titled "MIDI CC 7 Ch 3" unless 7 is one of the pitch bend or pressure constants.
  const int slot = paramIndex - NPlugParams() - 1;
  const int channel = slot / kMidiMappedControllers;
  const int controller = slot % kMidiMappedControllers;
  info.id = kMidiParamIdBase + static_cast<ParamID>(slot);
  std::string title = "MIDI ";
  title += controller == kPitchBend    ? "Pitch Bend"
           : controller == kAfterTouch ? "Channel Pressure"
                                       : "CC " + std::to_string(controller);
  title += " Ch " + std::to_string(channel + 1);
  Utf8ToUtf16Field(title, info.title, 128);
  Utf8ToUtf16Field(title, info.shortTitle, 128);
  // Pitch bend's 14 bits give 16384 values, so 16383 steps; other controllers have 128 values and
  // 127 steps.
  info.stepCount = controller == kPitchBend ? 16383 : 127;
  info.defaultNormalizedValue = controller == kPitchBend ? 0.5 : 0.0;
  // The slots are hidden; they exist for the host's MIDI mapping.
  info.flags = ParameterInfo::kIsHidden;
  return kResultOk;
}

// MIDI slots show their 0..127 value: 0.5 gives 63.5, which rounds to 64.
tresult PLUGIN_API IPlugVST3::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
  if (!string) return kInvalidArgument;
  std::string text;
  if (id < static_cast<ParamID>(NPlugParams())) {
    const IParam& param = *mPlug->GetParam(static_cast<int>(id));
    text = param.GetDisplay(param.FromNormalized(valueNormalized));
  } else if (id == kBypassParamId) {
    text = valueNormalized >= 0.5 ? "on" : "off";
  } else if (MidiParamSlot(id) >= 0) {
    text = std::to_string(static_cast<int>(std::lround(std::clamp(valueNormalized, 0.0, 1.0) * 127.0)));
  } else {
    return kInvalidArgument;
  }
  Utf8ToUtf16Field(text, string, 128);
  return kResultOk;
}

// Bypass accepts the words getParamStringByValue writes plus 1 and 0; MIDI slots and unknown ids
// cannot be parsed.
tresult PLUGIN_API IPlugVST3::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
  if (!string) return kInvalidArgument;
  const std::string text = Utf16ToUtf8(string);
  if (id < static_cast<ParamID>(NPlugParams())) {
    const IParam& param = *mPlug->GetParam(static_cast<int>(id));
    double value = 0.0;
    if (!param.StringToValue(text, value)) return kResultFalse;
    valueNormalized = param.ToNormalized(value);
    return kResultOk;
  }
  if (id == kBypassParamId) {
    if (text == "on" || text == "1") valueNormalized = 1.0;
    else if (text == "off" || text == "0") valueNormalized = 0.0;
    else return kResultFalse;
    return kResultOk;
  }
  return kResultFalse;
}

// Only plug-in parameters have plain units; bypass and MIDI slots pass through unchanged.
ParamValue PLUGIN_API IPlugVST3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
  if (id < static_cast<ParamID>(NPlugParams())) return mPlug->GetParam(static_cast<int>(id))->FromNormalized(valueNormalized);
  return valueNormalized;
}

ParamValue PLUGIN_API IPlugVST3::plainParamToNormalized(ParamID id, ParamValue plainValue) {
  if (id < static_cast<ParamID>(NPlugParams())) return mPlug->GetParam(static_cast<int>(id))->ToNormalized(plainValue);
  return plainValue;
}

ParamValue PLUGIN_API IPlugVST3::getParamNormalized(ParamID id) {
  if (id < static_cast<ParamID>(NPlugParams())) return mPlug->GetParam(static_cast<int>(id))->GetNormalized();
  if (id == kBypassParamId) return mPlug->GetBypassed() ? 1.0 : 0.0;
  // MIDI slot values come from the atomics written by setParamNormalized and ReadParameterChanges.
  if (const int slot = MidiParamSlot(id); slot >= 0) return mMidiParamValues[slot].load(std::memory_order_relaxed);
  return 0.0;
}

tresult PLUGIN_API IPlugVST3::setParamNormalized(ParamID id, ParamValue value) {
  // NaN and infinite values are refused before reaching the plug-in.
  if (!std::isfinite(value)) return kInvalidArgument;
  if (id < static_cast<ParamID>(NPlugParams())) {
    mPlug->SetParameterValueFromMainThread(static_cast<int>(id), value, true);
    return kResultOk;
  }
  if (id == kBypassParamId) {
    mPlug->SetBypassed(value >= 0.5);
    return kResultOk;
  }
  if (const int slot = MidiParamSlot(id); slot >= 0) {
    // Only stored: no MIDI message is sent from here, unlike a change arriving in process.
    mMidiParamValues[slot].store(value, std::memory_order_relaxed);
    return kResultOk;
  }
  return kInvalidArgument;
}

tresult PLUGIN_API IPlugVST3::setComponentHandler(IComponentHandler* handler) {
  // The new handler's reference is taken before the old one is released.
  if (handler == mComponentHandler) return kResultOk;
  if (handler) handler->addRef();
  if (mComponentHandler) mComponentHandler->release();
  mComponentHandler = handler;
  return kResultOk;
}

IPlugView* PLUGIN_API IPlugVST3::createView(FIDString name) {
  // Only the editor view type is served, and only one view at a time.
  if (!name || std::strcmp(name, Vst::ViewType::kEditor) != 0 || mView) return nullptr;
  // The third argument is true when no run loop was obtained; the callback clears mView when the
  // view goes away.
  mView = new Vst3EditorView(*mPlug, mRunLoop, mRunLoop == nullptr, [this] { mView = nullptr; });
  return mView;
}

// ---- IMidiMapping ---------------------------------------------------------------------------

tresult PLUGIN_API IPlugVST3::getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber midiControllerNumber,
                                                          ParamID& id) {
  // Only bus 0 and mapped channels and controllers are assigned, and only when the plug-in takes
  // MIDI in.
  if (busIndex != 0 || channel < 0 || channel >= kMidiMappedChannels || midiControllerNumber < 0 ||
      midiControllerNumber >= kMidiMappedControllers || !mPlug->DoesMIDIIn())
    return kResultFalse;
  // The inverse of MidiParamSlot: the id is the base plus channel times kMidiMappedControllers
  // plus controller.
  id = kMidiParamIdBase + static_cast<ParamID>(channel * kMidiMappedControllers + midiControllerNumber);
  return kResultTrue;
}

int IPlugVST3::MidiParamSlot(ParamID id) {
  // Ids outside the MIDI block give -1.
  if (id < kMidiParamIdBase || id >= kMidiParamIdBase + static_cast<ParamID>(kMidiParamCount)) return -1;
  return static_cast<int>(id - kMidiParamIdBase);
}

// ---- Timer and host callbacks ---------------------------------------------------------------

void PLUGIN_API IPlugVST3::onTimer() { mPlug->GetUITimer().Tick(); }

// Editor changes reach the host only while a component handler is set; otherwise they are dropped.
// The index is used directly as the id.
void IPlugVST3::BeginInformHostOfParamChange(int paramIdx) {
  if (mComponentHandler) mComponentHandler->beginEdit(static_cast<ParamID>(paramIdx));
}

void IPlugVST3::InformHostOfParamChange(int paramIdx, double normalizedValue) {
  if (mComponentHandler) mComponentHandler->performEdit(static_cast<ParamID>(paramIdx), normalizedValue);
}

void IPlugVST3::EndInformHostOfParamChange(int paramIdx) {
  if (mComponentHandler) mComponentHandler->endEdit(static_cast<ParamID>(paramIdx));
}

// Fails when no view exists.
bool IPlugVST3::EditorResize(int /*width*/, int /*height*/) { return mView && mView->RequestHostResize(); }

// Queued until the end of the current process block, where WriteOutputEvents emits it.
bool IPlugVST3::SendMidiMsg(const IMidiMsg& msg) { return mMidiOut.Add(msg); }

}  // namespace iplug
