/*
 * Joins the host-facing base with the processor. MIDI out goes to the host callbacks, and each
 * incoming host message reaches the plug-in and is copied to the editor queues. Each buffer call
 * first empties the editor's messages, so the plug-in handles them before that block.
 */
#include "framework/IPlugInstance.h"

namespace iplug {

IPlugInstance::IPlugInstance(const InstanceInfo& info, const Config& config)
    : IPlugAPIBase(info, config), IPlugProcessor(config) {}

IPlugInstance::~IPlugInstance() = default;

bool IPlugInstance::SendMidiMsg(const IMidiMsg& msg) {
  IHostCallbacks* host = GetHostCallbacks();
  return host && host->SendMidiMsg(msg);
}

bool IPlugInstance::SendSysEx(const ISysEx& msg) {
  IHostCallbacks* host = GetHostCallbacks();
  return host && host->SendSysEx(msg);
}

void IPlugInstance::ResetProcessor(double sampleRate, int blockSize) {
  SetSampleRate(sampleRate);
  SetBlockSize(blockSize);
  OnReset();
}

void IPlugInstance::ProcessMidiFromHost(const IMidiMsg& msg) {
  ProcessMidiMsg(msg);
  QueueMidiForEditor(msg);
}

void IPlugInstance::ProcessSysExFromHost(const ISysEx& msg) {
  ProcessSysEx(msg);
  QueueSysExForEditor(msg);
}

void IPlugInstance::ProcessBuffers(sample** inputs, sample** outputs, int nFrames) {
  DrainEditorMessages([this](const IMidiMsg& msg) { ProcessMidiMsg(msg); },
                      [this](const ISysEx& msg) { ProcessSysEx(msg); });
  // A negative frame count is passed as 0, which makes the default ProcessBlock return at once.
  ProcessBlock(inputs, outputs, nFrames < 0 ? 0 : nFrames);
}

}  // namespace iplug
