#pragma once
// The host's side of one plug-in instance, implemented by each format adapter (VST3, CLAP, the
// application). The framework calls these; without callbacks nothing is told to anybody.

#include "framework/IMidiMsg.h"

namespace iplug {

class IHostCallbacks {
 public:
  virtual ~IHostCallbacks() = default;

  // UI thread: a change made in the editor. Gestures frame a run of value changes.
  virtual void BeginInformHostOfParamChange(int paramIdx) = 0;
  virtual void InformHostOfParamChange(int paramIdx, double normalizedValue) = 0;
  virtual void EndInformHostOfParamChange(int paramIdx) = 0;
  // UI thread: the editor asks for a new size; answers whether the host took it.
  virtual bool EditorResize(int /*width*/, int /*height*/) { return false; }

  // Audio thread: outgoing MIDI at the message's frame offset within the current block.
  virtual bool SendMidiMsg(const IMidiMsg& msg) = 0;
  virtual bool SendSysEx(const ISysEx& /*msg*/) { return false; }
};

}  // namespace iplug
