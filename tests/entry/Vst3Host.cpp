/*
 * Host-side VST3 objects that tests hand to a plug-in, plus a wrapper that drives one instance
 * through them. Vst3Instance takes the first class from the process-wide module's factory and
 * initializes it with its own HostApplication. It then asks that same component object for its
 * processor and controller faces. The order of use is Start, any number of Process calls, then
 * Stop. State moves through a MemoryStream: SaveState fills one from the component, while
 * LoadState feeds one to the component and then, rewound, to the controller.
 */
#include "tests/entry/Vst3Host.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace corvanthe::test {

// mLibrary is initialized first, so the symbols are looked up in an already loaded library; if any
// of the three is missing, no entry is made and mFactory stays null, which leaves Ready() false.
Vst3Module::Vst3Module() : mLibrary(Vst3ModulePath()) {
  GetPluginFactory = reinterpret_cast<FactoryFunction>(mLibrary.Symbol("GetPluginFactory"));
  ModuleEntry = reinterpret_cast<EntryFunction>(mLibrary.Symbol("ModuleEntry"));
  ModuleExit = reinterpret_cast<ExitFunction>(mLibrary.Symbol("ModuleExit"));
  if (!GetPluginFactory || !ModuleEntry || !ModuleExit) return;
  // ModuleEntry must run before GetPluginFactory, since the factory is only requested from an
  // entered module.
  ModuleEntry(mLibrary.Handle());
  mFactory = GetPluginFactory();
}

// The factory reference is given back before ModuleExit, so the module leaves with no reference of
// ours still held.
Vst3Module::~Vst3Module() {
  if (mFactory) mFactory->release();
  if (ModuleExit) ModuleExit();
}

// As a function-local static it is built on the first call and shared by every test in the
// process; its destructor, and so ModuleExit, runs only at program exit.
Vst3Module& SharedVst3Module() {
  static Vst3Module module;
  return module;
}

// ---- MemoryStream ---------------------------------------------------------------------------

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead) {
  // available turns negative after a seek past the end, and the max with 0 then makes the read
  // move nothing.
  const int64_t available = static_cast<int64_t>(mBytes.size()) - mPosition;
  // Worked example: with 10 bytes, position 8, numBytes 4 and a chunk limit of 3, min(4, 2, 3)
  // gives 2 bytes read; a negative numBytes gives 0.
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>({numBytes, available, mChunkLimit}));
  if (n > 0) std::memcpy(buffer, mBytes.data() + mPosition, static_cast<size_t>(n));
  mPosition += n;
  if (numBytesRead) *numBytesRead = static_cast<int32>(n);
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten) {
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>(numBytes, mChunkLimit));
  // Writing past the end grows the buffer; any gap left by an earlier seek past the end is filled
  // with zero bytes by resize.
  if (mPosition + n > static_cast<int64_t>(mBytes.size())) mBytes.resize(static_cast<size_t>(mPosition + n));
  if (n > 0) std::memcpy(mBytes.data() + mPosition, buffer, static_cast<size_t>(n));
  mPosition += n;
  if (numBytesWritten) *numBytesWritten = static_cast<int32>(n);
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek(int64 pos, int32 mode, int64* result) {
  int64_t target = pos;
  // Any mode other than kIBSeekCur or kIBSeekEnd, kIBSeekSet included, takes pos as an absolute
  // offset.
  if (mode == kIBSeekCur) target += mPosition;
  if (mode == kIBSeekEnd) target += static_cast<int64_t>(mBytes.size());
  // Only a negative target is rejected; a target beyond the end is accepted and later reads return
  // 0 bytes.
  if (target < 0) return kInvalidArgument;
  mPosition = target;
  if (result) *result = mPosition;
  return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* pos) {
  if (!pos) return kInvalidArgument;
  *pos = mPosition;
  return kResultOk;
}

// ---- Parameter changes and events -----------------------------------------------------------

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
  if (index < 0 || index >= getPointCount()) return kInvalidArgument;
  sampleOffset = mPoints[static_cast<size_t>(index)].first;
  value = mPoints[static_cast<size_t>(index)].second;
  return kResultOk;
}

// Points are kept in call order, with no sorting or merging by sample offset.
tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
  mPoints.emplace_back(sampleOffset, value);
  index = getPointCount() - 1;
  return kResultOk;
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
  return index >= 0 && index < getParameterCount() ? mQueues[static_cast<size_t>(index)].get() : nullptr;
}

// A repeated id returns its existing queue, so each parameter has at most one queue. For example,
// Add(5, 0, 0.1), Add(7, 0, 1.0), Add(5, 64, 0.2) gives two queues, with id 5 at index 0 holding
// two points.
IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
  for (size_t i = 0; i < mQueues.size(); ++i) {
    if (mQueues[i]->getParameterId() == id) {
      index = static_cast<int32>(i);
      return mQueues[i].get();
    }
  }
  mQueues.push_back(std::make_unique<ParamValueQueue>(id));
  index = getParameterCount() - 1;
  return mQueues.back().get();
}

// The index and point outputs are not needed by tests and are discarded.
void ParameterChanges::Add(ParamID id, int32 offset, double value) {
  int32 index = 0;
  int32 point = 0;
  addParameterData(id, index)->addPoint(offset, value, point);
}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
  if (index < 0 || index >= getEventCount()) return kInvalidArgument;
  e = events[static_cast<size_t>(index)];
  return kResultOk;
}

void EventList::AddNoteOn(int offset, int pitch, float velocity, int channel) {
  Event e = {};
  e.sampleOffset = offset;
  e.type = Event::kNoteOnEvent;
  // The fields are channel, pitch, tuning, velocity, length and noteId; a noteId of -1 means the
  // note carries no id.
  e.noteOn = {static_cast<int16>(channel), static_cast<int16>(pitch), 0.0f, velocity, 0, -1};
  events.push_back(e);
}

void EventList::AddNoteOff(int offset, int pitch, int channel) {
  Event e = {};
  e.sampleOffset = offset;
  e.type = Event::kNoteOffEvent;
  // The fields are channel, pitch, velocity (0), noteId (-1) and tuning.
  e.noteOff = {static_cast<int16>(channel), static_cast<int16>(pitch), 0.0f, -1, 0.0f};
  events.push_back(e);
}

// ---- Host application and component handler ------------------------------------------------

tresult PLUGIN_API HostApplication::queryInterface(const TUID iid, void** obj) {
  // Only FUnknown and IHostApplication are answered. A match adds a reference, as queryInterface
  // requires, though the count never frees this stack object.
  if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IHostApplication::iid)) {
    addRef();
    *obj = static_cast<IHostApplication*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

tresult PLUGIN_API HostApplication::getName(String128 name) {
  const char text[] = "Corvanthe Test Host";
  // sizeof text includes the terminating zero, so the name is copied with its terminator as UTF-16
  // units.
  for (size_t i = 0; i < sizeof text; ++i) name[i] = static_cast<char16>(text[i]);
  return kResultOk;
}

tresult PLUGIN_API ComponentHandler::beginEdit(ParamID id) {
  edits.push_back("begin " + std::to_string(id));
  return kResultOk;
}

tresult PLUGIN_API ComponentHandler::performEdit(ParamID id, ParamValue value) {
  // std::to_string prints six decimals, so performEdit(5, 0.25) records "perform 5 0.250000".
  edits.push_back("perform " + std::to_string(id) + " " + std::to_string(value));
  return kResultOk;
}

tresult PLUGIN_API ComponentHandler::endEdit(ParamID id) {
  edits.push_back("end " + std::to_string(id));
  return kResultOk;
}

// ---- Vst3Instance ---------------------------------------------------------------------------

Vst3Instance::Vst3Instance() {
  Vst3Module& module = SharedVst3Module();
  if (!module.Ready()) return;
  PClassInfo info;
  // Only class index 0 is instantiated.
  if (module.Factory()->getClassInfo(0, &info) != kResultOk) return;
  void* object = nullptr;
  if (module.Factory()->createInstance(info.cid, IComponent::iid, &object) != kResultOk || !object) return;
  component = static_cast<IComponent*>(object);
  // If initialize fails, component stays set but processor and controller stay null, so Ready()
  // reports false.
  if (component->initialize(&host) != kResultOk) return;
  // Both faces come from the same component object, and each successful query holds a reference
  // that the destructor releases.
  component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
  component->queryInterface(IEditController::iid, reinterpret_cast<void**>(&controller));
  if (controller) controller->setComponentHandler(&handler);
}

// The handler is detached before the controller reference is released. The component is
// deactivated and terminated last, even if Stop already ran, so an instance destroyed while active
// is still shut down.
Vst3Instance::~Vst3Instance() {
  if (controller) {
    controller->setComponentHandler(nullptr);
    controller->release();
  }
  if (processor) processor->release();
  if (component) {
    component->setActive(false);
    component->terminate();
    component->release();
  }
}

// Ready() is required, since processor and component are used unchecked. setupProcessing precedes
// setActive(true), which precedes setProcessing(true); any failing step returns false and skips
// the rest.
bool Vst3Instance::Start(double sampleRate, int maxBlock, int32 size) {
  sampleSize = size;
  ProcessSetup setup = {kRealtime, size, maxBlock, sampleRate};
  if (processor->setupProcessing(setup) != kResultOk) return false;
  if (component->setActive(true) != kResultOk) return false;
  return processor->setProcessing(true) == kResultOk;
}

void Vst3Instance::Stop() {
  processor->setProcessing(false);
  component->setActive(false);
}

void Vst3Instance::Process(int frames, EventList* in, ParameterChanges* changes, EventList* out,
                           const ProcessContext* context) {
  // Both the 32-bit and 64-bit buffers are refilled each block, but only the pair matching
  // sampleSize is bound to the bus.
  left32.assign(static_cast<size_t>(frames), 123.0f);  // garbage the plug-in must overwrite
  right32.assign(static_cast<size_t>(frames), 123.0f);
  left64.assign(static_cast<size_t>(frames), 123.0);
  right64.assign(static_cast<size_t>(frames), 123.0);
  float* channels32[2] = {left32.data(), right32.data()};
  double* channels64[2] = {left64.data(), right64.data()};
  AudioBusBuffers bus = {};
  bus.numChannels = 2;
  if (sampleSize == kSample64)
    bus.channelBuffers64 = channels64;
  else
    bus.channelBuffers32 = channels32;

  ProcessData data;
  data.processMode = kRealtime;
  data.symbolicSampleSize = sampleSize;
  data.numSamples = frames;
  data.numInputs = 0;
  data.numOutputs = 1;
  data.inputs = nullptr;
  data.outputs = &bus;
  data.inputParameterChanges = changes;
  data.outputParameterChanges = nullptr;
  data.inputEvents = in;
  data.outputEvents = out;
  // A null context is passed through as null.
  data.processContext = const_cast<ProcessContext*>(context);
  // The return value of process is ignored; results are read from the buffers and silenceFlags.
  processor->process(data);
  silenceFlags = bus.silenceFlags;

  left.resize(static_cast<size_t>(frames));
  right.resize(static_cast<size_t>(frames));
  for (size_t i = 0; i < left.size(); ++i) {
    // The 64-bit output is narrowed to float so that left and right hold the block the same way
    // for either sample size.
    left[i] = sampleSize == kSample64 ? static_cast<float>(left64[i]) : left32[i];
    right[i] = sampleSize == kSample64 ? static_cast<float>(right64[i]) : right32[i];
  }
}

std::vector<uint8_t> Vst3Instance::SaveState() {
  MemoryStream stream;
  // A failed getState yields an empty vector rather than partial bytes.
  if (component->getState(&stream) != kResultOk) return {};
  return stream.Bytes();
}

tresult Vst3Instance::LoadState(std::vector<uint8_t> bytes, int chunkLimit) {
  MemoryStream stream(std::move(bytes), chunkLimit);
  const tresult result = component->setState(&stream);
  if (result == kResultOk) {
    // The component has read the stream to some position, so it is rewound and the controller
    // reads the same bytes from the start. The controller gets them only if the component accepted
    // them, and the returned result is the component's.
    stream.Rewind();
    controller->setComponentState(&stream);
  }
  return result;
}

}  // namespace corvanthe::test
