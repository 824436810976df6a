#pragma once
// The host side of the VST3 ABI for our test host: the module with its factory, streams, parameter
// change lists, event lists, a component handler and a host application object. Host objects live
// on the test's stack; their reference counts are kept but never delete them.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "tests/entry/HostModules.h"

namespace corvanthe::test {

// Reference counting for objects the test owns.
#define CORVANTHE_TEST_REFCOUNT                                                    \
  Steinberg::uint32 PLUGIN_API addRef() override { return ++mRefs; }              \
  Steinberg::uint32 PLUGIN_API release() override { return --mRefs; }             \
  Steinberg::uint32 mRefs = 1;

class Vst3Module {
 public:
  Vst3Module();
  ~Vst3Module();
  bool Ready() const { return mFactory != nullptr; }
  const LoadedModule& Library() const { return mLibrary; }
  Steinberg::IPluginFactory* Factory() const { return mFactory; }
  // After the test released the factory completely: ask the module for a new one.
  void ReacquireFactory() { mFactory = GetPluginFactory ? GetPluginFactory() : nullptr; }

  using FactoryFunction = Steinberg::IPluginFactory* (*)();
  using EntryFunction = bool (*)(void*);
  using ExitFunction = bool (*)();
  FactoryFunction GetPluginFactory = nullptr;
  EntryFunction ModuleEntry = nullptr;
  ExitFunction ModuleExit = nullptr;

 private:
  LoadedModule mLibrary;
  Steinberg::IPluginFactory* mFactory = nullptr;
};

// One module loaded for the whole program: loading builds the process-wide tables only once.
Vst3Module& SharedVst3Module();

// A byte stream in memory. Reads and writes move at most `chunkLimit` bytes per call, the way some
// host streams hand over less than asked.
class MemoryStream : public Steinberg::IBStream {
 public:
  explicit MemoryStream(std::vector<uint8_t> bytes = {}, int chunkLimit = 1 << 30)
      : mBytes(std::move(bytes)), mChunkLimit(chunkLimit) {}
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  CORVANTHE_TEST_REFCOUNT
  Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override;
  Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 numBytes,
                                      Steinberg::int32* numBytesWritten) override;
  Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override;
  Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override;

  const std::vector<uint8_t>& Bytes() const { return mBytes; }
  int64_t Position() const { return mPosition; }
  void Rewind() { mPosition = 0; }

 private:
  std::vector<uint8_t> mBytes;
  int64_t mPosition = 0;
  int mChunkLimit;
};

class ParamValueQueue : public Steinberg::Vst::IParamValueQueue {
 public:
  explicit ParamValueQueue(Steinberg::Vst::ParamID id) : mId(id) {}
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  CORVANTHE_TEST_REFCOUNT
  Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return mId; }
  Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32>(mPoints.size()); }
  Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                         Steinberg::Vst::ParamValue& value) override;
  Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                         Steinberg::int32& index) override;

 private:
  Steinberg::Vst::ParamID mId;
  std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> mPoints;
};

class ParameterChanges : public Steinberg::Vst::IParameterChanges {
 public:
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  CORVANTHE_TEST_REFCOUNT
  Steinberg::int32 PLUGIN_API getParameterCount() override { return static_cast<Steinberg::int32>(mQueues.size()); }
  Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
  Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                Steinberg::int32& index) override;
  // Shorthand for tests.
  void Add(Steinberg::Vst::ParamID id, Steinberg::int32 offset, double value);
  void Clear() { mQueues.clear(); }

 private:
  std::vector<std::unique_ptr<ParamValueQueue>> mQueues;
};

class EventList : public Steinberg::Vst::IEventList {
 public:
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  CORVANTHE_TEST_REFCOUNT
  Steinberg::int32 PLUGIN_API getEventCount() override { return static_cast<Steinberg::int32>(events.size()); }
  Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
  Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override {
    events.push_back(e);
    return Steinberg::kResultOk;
  }
  void AddNoteOn(int offset, int pitch, float velocity, int channel = 0);
  void AddNoteOff(int offset, int pitch, int channel = 0);
  std::vector<Steinberg::Vst::Event> events;
};

class HostApplication : public Steinberg::Vst::IHostApplication {
 public:
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  CORVANTHE_TEST_REFCOUNT
  Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
  Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID, Steinberg::TUID, void** obj) override {
    *obj = nullptr;
    return Steinberg::kNotImplemented;
  }
};

class ComponentHandler : public Steinberg::Vst::IComponentHandler {
 public:
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override {
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  CORVANTHE_TEST_REFCOUNT
  Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
  Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override {
    restartFlags.push_back(flags);
    return Steinberg::kResultOk;
  }
  std::vector<std::string> edits;  // "begin 5", "perform 5 0.25", "end 5"
  std::vector<Steinberg::int32> restartFlags;
};

// One plug-in instance driven through IComponent, IAudioProcessor and IEditController.
class Vst3Instance {
 public:
  Vst3Instance();
  ~Vst3Instance();
  bool Ready() const { return component && processor && controller; }

  // setupProcessing and setActive(true).
  bool Start(double sampleRate, int maxBlock, Steinberg::int32 sampleSize);
  void Stop();
  // One block into left and right (as doubles whatever the sample size); the output events land in `out`.
  void Process(int frames, EventList* in, ParameterChanges* changes, EventList* out,
               const Steinberg::Vst::ProcessContext* context = nullptr);
  std::vector<uint8_t> SaveState();
  Steinberg::tresult LoadState(std::vector<uint8_t> bytes, int chunkLimit = 1 << 30);

  Steinberg::Vst::IComponent* component = nullptr;
  Steinberg::Vst::IAudioProcessor* processor = nullptr;
  Steinberg::Vst::IEditController* controller = nullptr;
  HostApplication host;
  ComponentHandler handler;
  Steinberg::int32 sampleSize = Steinberg::Vst::kSample32;
  std::vector<float> left32, right32;
  std::vector<double> left64, right64;
  std::vector<float> left, right;  // the last block, as floats for measuring
  Steinberg::uint64 silenceFlags = 0;  // of the output bus after the last block
};

}  // namespace corvanthe::test
