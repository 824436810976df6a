#pragma once
// The plug-in as the host sees it: editor changes go to the host, host and processor changes reach the
// editor through queues, and the 20 ms UI timer delivers those queues before calling OnIdle.
// Values for the editor are gathered until the next tick and sent as one batch, the latest value of
// each parameter only: a host automating at full rate costs the editor one message per tick.
//
// Threads: parameter values are atomic in IParam. Every queue has one producer and one consumer:
//   processor -> editor: parameter changes, MIDI and system-exclusive input (audio thread to UI thread);
//   editor -> processor: MIDI and system-exclusive messages from the page (UI thread to audio thread).

#include <vector>

#include "framework/IHostCallbacks.h"
#include "framework/IPlugQueue.h"
#include "framework/IPluginBase.h"
#include "framework/Timer.h"

namespace iplug {

class IPlugAPIBase : public IPluginBase {
 public:
  IPlugAPIBase(const InstanceInfo& info, const Config& config);
  ~IPlugAPIBase() override;

  // The adapter's callbacks; set before processing or editing starts. nullptr tells nobody.
  void SetHostCallbacks(IHostCallbacks* callbacks) { mHostCallbacks = callbacks; }
  IHostCallbacks* GetHostCallbacks() const { return mHostCallbacks; }

  // Called by the UI timer after the queued notifications went to the editor.
  virtual void OnIdle() {}
  // A host asks for an about box; true when the plug-in showed one.
  virtual bool OnHostRequestingAboutBox() { return false; }

  // The UI timer; it runs from construction and is driven by the adapter that owns the UI loop.
  Timer& GetUITimer() { return mTimer; }
  // One timer tick: the gathered parameter values as one batch, then MIDI and system-exclusive
  // messages to the editor, then OnIdle.
  void OnTimer(Timer& timer);

  // Editor to host and processor (UI thread).
  void BeginInformHostOfParamChangeFromUI(int paramIdx) override;
  void EndInformHostOfParamChangeFromUI(int paramIdx) override;
  // Sets the value, tells the host the value now held and raises OnParamChange(kUI).
  void SendParameterValueFromUI(int paramIdx, double normalizedValue) override;
  // Queued for the audio thread; dropped when the queue is full.
  void SendMidiMsgFromUI(const IMidiMsg& msg) override;
  void SendSysexMsgFromUI(const ISysEx& msg) override;
  // Takes the size, kept within the configured limits, and asks the host for it when the platform
  // window must follow (answers whether the host took it).
  bool EditorResizeFromUI(int width, int height, bool needsPlatformResize) override;

  // Host to plug-in.
  // Audio thread: sets the value, raises OnParamChange(kHost) and queues the change for the editor.
  void SendParameterValueFromAPI(int paramIdx, double value, bool normalized);
  // Host main (UI) thread: sets the value, raises OnParamChange(kHost) and tells the editor on the
  // next tick.
  void SetParameterValueFromMainThread(int paramIdx, double value, bool normalized);

 protected:
  // Audio thread: a copy of incoming MIDI for the editor, shown on the next timer tick.
  void QueueMidiForEditor(const IMidiMsg& msg) { mMidiToEditor.Push(msg); }
  void QueueSysExForEditor(const ISysEx& msg);
  // Audio thread: hands the editor's queued MIDI and system-exclusive messages to the consumer.
  template <typename MidiFn, typename SysExFn>
  void DrainEditorMessages(MidiFn&& onMidi, SysExFn&& onSysEx) {
    IMidiMsg msg;
    while (mMidiFromEditor.Pop(msg)) onMidi(msg);
    SysExData sysEx;
    while (mSysExFromEditor.Pop(sysEx)) onSysEx(sysEx.View());
  }

 private:
  // Sets a parameter from the host and raises OnParamChange(kHost); null for a bad index.
  IParam* SetParameterFromHost(int paramIdx, double value, bool normalized);
  // UI thread: keeps the value for the next batch to the editor; a later one replaces it.
  void GatherForEditor(int paramIdx, double normalizedValue);
  // UI thread: sends the gathered values, in the order their parameters first changed.
  void SendGatheredToEditor();
  IHostCallbacks* mHostCallbacks = nullptr;
  IPlugQueue<ParamTuple> mParamChangesToEditor{kParamChangeToEditorQueueSize};
  IPlugQueue<IMidiMsg> mMidiToEditor{kMidiToEditorQueueSize};
  IPlugQueue<SysExData> mSysExToEditor{kSysExQueueSize};
  IPlugQueue<IMidiMsg> mMidiFromEditor{kMidiFromEditorQueueSize};
  IPlugQueue<SysExData> mSysExFromEditor{kSysExQueueSize};
  // The batch being gathered: each parameter's place in it, or -1.
  std::vector<int> mGatheredSlot;
  std::vector<ParamTuple> mGathered;
  std::vector<ParamTuple> mSending;  // the batch on its way, so that the editor's hooks may gather anew
  Timer mTimer;
};

}  // namespace iplug
