#pragma once
// The base a plug-in class derives from: one object that is both the plug-in the host and editor see
// (IPlugAPIBase) and the audio processor (IPlugProcessor). Format adapters create it, give it their
// IHostCallbacks and drive it through the operations below; the plug-in overrides the virtual
// operations of both bases.

#include "framework/IPlugAPIBase.h"
#include "framework/IPlugProcessor.h"

namespace iplug {

class IPlugInstance : public IPlugAPIBase, public IPlugProcessor {
 public:
  IPlugInstance(const InstanceInfo& info, const Config& config);
  ~IPlugInstance() override;

  // MIDI out goes to the adapter's callbacks; false without them.
  bool SendMidiMsg(const IMidiMsg& msg) override;
  bool SendSysEx(const ISysEx& msg) override;

  // Adapters, host main thread with audio stopped: new rate and block size, then OnReset.
  void ResetProcessor(double sampleRate, int blockSize);

  // Adapters, audio thread, for each block in this order:
  // every incoming message (handed to the plug-in, a copy queued for the editor) ...
  void ProcessMidiFromHost(const IMidiMsg& msg);
  void ProcessSysExFromHost(const ISysEx& msg);
  // ... then the editor's queued MIDI and system-exclusive messages and ProcessBlock.
  void ProcessBuffers(sample** inputs, sample** outputs, int nFrames);
};

}  // namespace iplug
