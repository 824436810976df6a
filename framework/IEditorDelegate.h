#pragma once
// The plug-in as its editor sees it: the parameters, the hooks the editor side calls on the plug-in,
// and the senders through which the framework tells the editor about values and MIDI.
// Everything here runs on the UI thread unless a comment says otherwise.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/IMidiMsg.h"
#include "framework/IParam.h"
#include "framework/IPlugConstants.h"
#include "framework/IPlugStructs.h"

namespace iplug {

class IEditorDelegate {
 public:
  explicit IEditorDelegate(int nParams);
  IEditorDelegate(const IEditorDelegate&) = delete;
  IEditorDelegate& operator=(const IEditorDelegate&) = delete;
  virtual ~IEditorDelegate();

  // Parameters: nullptr for an index out of range. The objects live as long as the plug-in.
  IParam* GetParam(int paramIdx);
  const IParam* GetParam(int paramIdx) const;
  int NParams() const { return static_cast<int>(mParams.size()); }
  // Stores made to this plug-in's parameters so far. A reader that loads the same count as at its
  // last full read of the values may skip reading them: none has been stored since. (Acquire: the
  // values stored before a count are seen by whoever loads that count.)
  uint64_t ParamStoreCount() const { return mParamStores.load(std::memory_order_acquire); }

  // Hooks a plug-in overrides.
  virtual void OnUIOpen() {}
  virtual void OnUIClose() {}
  virtual void OnParamChangeUI(int /*paramIdx*/, EParamSource /*source*/) {}
  virtual void OnMidiMsgUI(const IMidiMsg& /*msg*/) {}
  virtual void OnSysexMsgUI(const ISysEx& /*msg*/) {}
  // An arbitrary message from the editor; answers whether it was handled.
  virtual bool OnMessage(int /*msgTag*/, int /*ctrlTag*/, int /*dataSize*/, const void* /*pData*/) { return false; }
  virtual bool OnKeyDown(const IKeyPress& /*key*/) { return false; }
  virtual bool OnKeyUp(const IKeyPress& /*key*/) { return false; }

  // Framework to editor.
  virtual void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized);
  // Several normalised values at once, in the given order; an editor that can tell them in one
  // message overrides it.
  virtual void SendParameterValuesFromDelegate(const std::vector<ParamTuple>& changes);
  virtual void SendControlValueFromDelegate(int /*ctrlTag*/, double /*normalizedValue*/) {}
  virtual void SendControlMsgFromDelegate(int /*ctrlTag*/, int /*msgTag*/, int /*dataSize*/, const void* /*pData*/) {}
  virtual void SendArbitraryMsgFromDelegate(int /*msgTag*/, int /*dataSize*/, const void* /*pData*/) {}
  virtual void SendMidiMsgFromDelegate(const IMidiMsg& msg) { OnMidiMsgUI(msg); }
  virtual void SendSysexMsgFromDelegate(const ISysEx& msg) { OnSysexMsgUI(msg); }
  // Every parameter's normalised value, in index order, as one batch.
  void SendCurrentParamValuesFromDelegate();

  // Editor to plug-in. The plug-in base routes these to the host and the audio thread.
  virtual void BeginInformHostOfParamChangeFromUI(int /*paramIdx*/) {}
  virtual void EndInformHostOfParamChangeFromUI(int /*paramIdx*/) {}
  virtual void SendParameterValueFromUI(int paramIdx, double normalizedValue);
  virtual void SendMidiMsgFromUI(const IMidiMsg& /*msg*/) {}
  virtual void SendSysexMsgFromUI(const ISysEx& /*msg*/) {}
  virtual void SendArbitraryMsgFromUI(int msgTag, int ctrlTag, int dataSize, const void* pData) {
    OnMessage(msgTag, ctrlTag, dataSize, pData);
  }
  // Asks for a new editor size; answers whether the size was taken.
  virtual bool EditorResizeFromUI(int width, int height, bool needsPlatformResize);

  int GetEditorWidth() const { return mEditorWidth; }
  int GetEditorHeight() const { return mEditorHeight; }
  void SetEditorSize(int width, int height);

 private:
  std::vector<std::unique_ptr<IParam>> mParams;
  std::atomic<uint64_t> mParamStores{0};
  int mEditorWidth = 0;
  int mEditorHeight = 0;
};

}  // namespace iplug
