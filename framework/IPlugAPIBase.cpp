/*
 * Routes parameter, MIDI and system-exclusive traffic between the editor page, the host callbacks
 * and the audio thread. Changes made on the audio thread go into lock-free queues. On the UI
 * thread, OnTimer empties those queues and folds parameter changes into mGathered through
 * GatherForEditor, so each parameter appears once per batch with its latest value.
 * SendGatheredToEditor hands that batch over before the queued MIDI, system-exclusive messages and
 * OnIdle. Editor actions go straight to the host callbacks when they are set, or into the
 * from-editor queues that the processor empties.
 */
#include "framework/IPlugAPIBase.h"

#include <algorithm>

namespace iplug {

IPlugAPIBase::IPlugAPIBase(const InstanceInfo& info, const Config& config)
    : IPluginBase(info, config),
      mGatheredSlot(static_cast<size_t>(NParams()), -1),
      mTimer([this](Timer& timer) { OnTimer(timer); }, kUITimerIntervalMilliseconds) {
  // Each parameter takes at most one entry in a batch, so reserving NParams() means push_back in
  // GatherForEditor never reallocates.
  mGathered.reserve(static_cast<size_t>(NParams()));
  mSending.reserve(static_cast<size_t>(NParams()));
}

IPlugAPIBase::~IPlugAPIBase() { mTimer.Stop(); }

void IPlugAPIBase::OnTimer(Timer& /*timer*/) {
  ParamTuple change;
  while (mParamChangesToEditor.Pop(change)) GatherForEditor(change.idx, change.value);
  SendGatheredToEditor();
  IMidiMsg msg;
  while (mMidiToEditor.Pop(msg)) SendMidiMsgFromDelegate(msg);
  SysExData sysEx;
  while (mSysExToEditor.Pop(sysEx)) SendSysexMsgFromDelegate(sysEx.View());
  OnIdle();
}

void IPlugAPIBase::BeginInformHostOfParamChangeFromUI(int paramIdx) {
  if (GetParam(paramIdx) && mHostCallbacks) mHostCallbacks->BeginInformHostOfParamChange(paramIdx);
}

void IPlugAPIBase::EndInformHostOfParamChangeFromUI(int paramIdx) {
  if (GetParam(paramIdx) && mHostCallbacks) mHostCallbacks->EndInformHostOfParamChange(paramIdx);
}

void IPlugAPIBase::SendParameterValueFromUI(int paramIdx, double normalizedValue) {
  IParam* param = GetParam(paramIdx);
  if (!param) return;
  param->SetNormalized(normalizedValue);
  // The value read back after SetNormalized is sent, not the requested one, so host and parameter
  // agree if the parameter adjusted it.
  if (mHostCallbacks) mHostCallbacks->InformHostOfParamChange(paramIdx, param->GetNormalized());
  OnParamChange(paramIdx, kUI, -1);
}

void IPlugAPIBase::SendMidiMsgFromUI(const IMidiMsg& msg) { mMidiFromEditor.Push(msg); }

void IPlugAPIBase::SendSysexMsgFromUI(const ISysEx& msg) {
  const SysExData data(msg);
  // A record that is not Valid() is dropped and never queued.
  if (data.Valid()) mSysExFromEditor.Push(data);
}

bool IPlugAPIBase::EditorResizeFromUI(int width, int height, bool needsPlatformResize) {
  // The editor never leaves the configured limits, whoever asks.
  const Config& config = GetConfig();
  // An axis is clamped only when its maximum is positive and min <= max, since std::clamp needs lo
  // <= hi. For example, with MinWidth 400 and MaxWidth 1200, a width of 2000 becomes 1200.
  if (config.MaxWidth > 0 && config.MinWidth <= config.MaxWidth)
    width = std::clamp(width, config.MinWidth, config.MaxWidth);
  if (config.MaxHeight > 0 && config.MinHeight <= config.MaxHeight)
    height = std::clamp(height, config.MinHeight, config.MaxHeight);
  WebViewEditorDelegate::EditorResizeFromUI(width, height, needsPlatformResize);
  // Without host callbacks, the resize counts as accepted.
  if (needsPlatformResize && mHostCallbacks) return mHostCallbacks->EditorResize(width, height);
  return true;
}

IParam* IPlugAPIBase::SetParameterFromHost(int paramIdx, double value, bool normalized) {
  IParam* param = GetParam(paramIdx);
  if (!param) return nullptr;
  if (normalized) {
    param->SetNormalized(value);
  } else {
    param->Set(value);
  }
  OnParamChange(paramIdx, kHost, -1);
  return param;
}

// The normalized value read back from the parameter is queued, so the editor gets normalized
// values either way; if the queue is full, the editor misses this change.
void IPlugAPIBase::SendParameterValueFromAPI(int paramIdx, double value, bool normalized) {
  // Audio thread: the page hears of it through the queue.
  if (IParam* param = SetParameterFromHost(paramIdx, value, normalized))
    mParamChangesToEditor.Push({paramIdx, param->GetNormalized()});
}

void IPlugAPIBase::SetParameterValueFromMainThread(int paramIdx, double value, bool normalized) {
  // Already on the UI thread, so the change skips the queue and goes straight into the batch.
  if (IParam* param = SetParameterFromHost(paramIdx, value, normalized)) GatherForEditor(paramIdx, param->GetNormalized());
}

void IPlugAPIBase::GatherForEditor(int paramIdx, double normalizedValue) {
  // Also guards the slot indexing in SendGatheredToEditor.
  if (paramIdx < 0 || paramIdx >= static_cast<int>(mGatheredSlot.size())) return;
  int& slot = mGatheredSlot[static_cast<size_t>(paramIdx)];
  // A parameter already in the batch keeps its first place and takes the newer value: changes to
  // 3, 5, 3 give the batch [3, 5] with the latest value of 3.
  if (slot >= 0) {
    mGathered[static_cast<size_t>(slot)].value = normalizedValue;
    return;
  }
  slot = static_cast<int>(mGathered.size());
  mGathered.push_back({paramIdx, normalizedValue});
}

void IPlugAPIBase::SendGatheredToEditor() {
  if (mGathered.empty()) return;
  // Slots are reset before sending so that hooks run by SendParameterValuesFromDelegate can gather
  // again into the emptied mGathered.
  for (const ParamTuple& change : mGathered) mGatheredSlot[static_cast<size_t>(change.idx)] = -1;
  mSending.swap(mGathered);
  SendParameterValuesFromDelegate(mSending);
  // Clearing keeps the capacity, so the next swap hands mGathered its reserved storage back.
  mSending.clear();
}

void IPlugAPIBase::QueueSysExForEditor(const ISysEx& msg) {
  const SysExData data(msg);
  if (data.Valid()) mSysExToEditor.Push(data);
}

}  // namespace iplug
