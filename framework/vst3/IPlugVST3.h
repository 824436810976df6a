#pragma once
// The VST3 face of a plug-in. One object is the component, the audio processor and the edit
// controller at once (single-component mode): it owns the plug-in instance, translates the host's
// calls into the framework's operations, and is the instance's IHostCallbacks, so MIDI out and
// changes made in the editor find their way back to the host.
//
// Parameter ids: the plug-in's parameters keep their indices (0 .. NParams-1); then the bypass
// parameter; then hidden parameters that stand for MIDI controllers, channel pressure and pitch
// bend on each of the 16 channels, which hosts turn MIDI into (VST3 carries no raw MIDI in).

#include <atomic>
#include <memory>
#include <vector>

#include "framework/IHostCallbacks.h"
#include "framework/IPlugInstance.h"
#include "framework/MidiOutList.h"
#include "framework/vst3/Vst3Events.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace iplug {

class IPlugVST3 final : public Steinberg::Vst::IComponent,
                        public Steinberg::Vst::IAudioProcessor,
                        public Steinberg::Vst::IProcessContextRequirements,
                        public Steinberg::Vst::IEditController,
                        public Steinberg::Vst::IMidiMapping,
                        public Steinberg::Linux::ITimerHandler,
                        public IHostCallbacks {
 public:
  static constexpr Steinberg::Vst::ParamID kBypassParamId = 0x62706173;  // 'bpas'
  static constexpr Steinberg::Vst::ParamID kMidiParamIdBase = 0x4D494400;  // 'MID\0'
  static constexpr int kMidiParamCount = kMidiMappedChannels * kMidiMappedControllers;

  // Takes the instance; the object starts with one reference, which the creator owns.
  explicit IPlugVST3(std::unique_ptr<IPlugInstance> plug);
  IPlugVST3(const IPlugVST3&) = delete;
  IPlugVST3& operator=(const IPlugVST3&) = delete;

  IPlugInstance& GetPlug() { return *mPlug; }

  // FUnknown
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;

  // IPluginBase (shared by the component and the controller faces)
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  Steinberg::tresult PLUGIN_API terminate() override;

  // IComponent
  Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
  Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
  Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
  Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                           Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
  Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                               Steinberg::Vst::RoutingInfo& outInfo) override;
  Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                            Steinberg::int32 index, Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
  // The component state: the plug-in's state chunk, then the bypass flag as an int32.
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

  // IAudioProcessor
  Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                   Steinberg::Vst::SpeakerArrangement* outputs,
                                                   Steinberg::int32 numOuts) override;
  Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                  Steinberg::Vst::SpeakerArrangement& arr) override;
  Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
  Steinberg::uint32 PLUGIN_API getLatencySamples() override;
  Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
  Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
  Steinberg::uint32 PLUGIN_API getTailSamples() override;

  // IProcessContextRequirements
  Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

  // IEditController
  Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
  // IEditController::setState/getState (the controller's own state) share their signatures with the
  // component's; single-component hosts read and write the component state only, which is all we have.
  Steinberg::int32 PLUGIN_API getParameterCount() override;
  Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                 Steinberg::Vst::ParameterInfo& info) override;
  Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                      Steinberg::Vst::ParamValue valueNormalized,
                                                      Steinberg::Vst::String128 string) override;
  Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                      Steinberg::Vst::ParamValue& valueNormalized) override;
  Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                               Steinberg::Vst::ParamValue valueNormalized) override;
  Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                               Steinberg::Vst::ParamValue plainValue) override;
  Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
  Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
  // "editor": the page in the editor process, embedded into the host's X11 window; one at a time.
  Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

  // IMidiMapping
  Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                            Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                            Steinberg::Vst::ParamID& id) override;

  // ITimerHandler: the UI timer, when the host's run loop drives it.
  void PLUGIN_API onTimer() override;

  // IHostCallbacks
  void BeginInformHostOfParamChange(int paramIdx) override;
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
  void EndInformHostOfParamChange(int paramIdx) override;
  // The page asked for a new size: the open view asks the host's frame to resize.
  bool EditorResize(int width, int height) override;
  bool SendMidiMsg(const IMidiMsg& msg) override;

 private:
  ~IPlugVST3() override;

  int NPlugParams() const { return mPlug->NParams(); }
  // The hidden MIDI parameter an id names: its slot 0 .. kMidiParamCount-1, or -1.
  static int MidiParamSlot(Steinberg::Vst::ParamID id);

  void ReadTransport(const Steinberg::Vst::ProcessContext* context);
  void ReadParameterChanges(Steinberg::Vst::IParameterChanges* changes);
  void ReadEvents(Steinberg::Vst::IEventList* events);
  void RenderAudio(Steinberg::Vst::ProcessData& data);
  void WriteOutputEvents(Steinberg::Vst::IEventList* events);

  std::unique_ptr<IPlugInstance> mPlug;
  std::atomic<Steinberg::uint32> mRefCount{1};

  Steinberg::FUnknown* mHostContext = nullptr;
  Steinberg::Vst::IComponentHandler* mComponentHandler = nullptr;
  Steinberg::Linux::IRunLoop* mRunLoop = nullptr;
  // The open editor view, while the host holds it.
  class Vst3EditorView* mView = nullptr;

  // Set up by setupProcessing, used from setActive(true) on.
  double mSampleRate = 44100.0;
  int mMaxBlockSize = 1024;
  Steinberg::int32 mSampleSize = Steinberg::Vst::kSample32;
  bool mActive = false;
  // Scratch for 32-bit hosts and odd output layouts: the plug-in renders doubles.
  std::vector<double> mScratch[2];

  // The last value the host sent each hidden MIDI parameter.
  std::unique_ptr<std::atomic<double>[]> mMidiParamValues;
  MidiOutList mMidiOut;
};

}  // namespace iplug
