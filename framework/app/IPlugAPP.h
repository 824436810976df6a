#pragma once
// The standalone application's face of a plug-in. It owns the plug-in instance and is its
// IHostCallbacks: MIDI the plug-in sends goes at once to the program's MIDI output port. The
// program's device host feeds it: incoming MIDI and system-exclusive messages arrive on the MIDI
// driver's thread into two single-producer queues, and every audio block goes through
// ProcessAppBlock on the audio thread, which hands the queued input to the plug-in first.
//
// There is no host transport in the application: every block runs with tempo 0 and a stopped
// transport.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/IHostCallbacks.h"
#include "framework/IPlugInstance.h"
#include "framework/IPlugQueue.h"

namespace iplug {

// Where outgoing MIDI goes: the program's MIDI output port. Called on the audio thread with one
// whole message (a short message in its proper length, or a system-exclusive message).
class IAppMidiOutput {
 public:
  virtual ~IAppMidiOutput() = default;
  virtual bool SendBytes(const uint8_t* bytes, size_t size) = 0;
};

class IPlugAPP final : public IHostCallbacks {
 public:
  static constexpr int kMidiInputQueueSize = 32;
  static constexpr int kSysExInputQueueSize = 4;

  // Takes the instance (created with API kind kAPIAPP) and becomes its host callbacks.
  explicit IPlugAPP(std::unique_ptr<IPlugInstance> plug);
  IPlugAPP(const IPlugAPP&) = delete;
  IPlugAPP& operator=(const IPlugAPP&) = delete;
  ~IPlugAPP() override;

  IPlugInstance& GetPlug() { return *mPlug; }
  const IPlugInstance& GetPlug() const { return *mPlug; }

  // UI thread.
  void SetHost(const char* hostName, int version) { mPlug->SetHost(hostName, version); }
  // The output port, or nullptr for none; it must outlive the object or be replaced first. Set it
  // while no audio block runs, or accept that a block may still send to the previous one.
  void SetMidiOutput(IAppMidiOutput* output) { mMidiOutput.store(output, std::memory_order_release); }

  // MIDI driver thread (the single producer). False when the queue is full: the message is dropped.
  bool QueueMidiInput(const IMidiMsg& msg) { return mMidiInput.Push(msg); }
  // False also for a message that is empty or longer than kMaxSysExBytes.
  bool QueueSysExInput(const ISysEx& msg);

  // Audio thread (the single consumer): the standalone processing entry. Hands every queued MIDI
  // and system-exclusive message to the plug-in (a copy goes to the editor's queue), sets the
  // application's transport, then lets the plug-in process the block.
  void ProcessAppBlock(sample** inputs, sample** outputs, int nFrames);

  // IHostCallbacks. The application has no host to tell about parameter changes.
  void BeginInformHostOfParamChange(int) override {}
  void InformHostOfParamChange(int, double) override {}
  void EndInformHostOfParamChange(int) override {}
  // Audio thread: sent to the output port at once, whatever the frame offset.
  bool SendMidiMsg(const IMidiMsg& msg) override;
  bool SendSysEx(const ISysEx& msg) override;

 private:
  std::unique_ptr<IPlugInstance> mPlug;
  std::atomic<IAppMidiOutput*> mMidiOutput{nullptr};
  IPlugQueue<IMidiMsg> mMidiInput{kMidiInputQueueSize};
  IPlugQueue<SysExData> mSysExInput{kSysExInputQueueSize};
};

// The number of bytes a short message with this status byte has on the wire: 3 for notes,
// key pressure, controllers and pitch bend, 2 for program change and channel pressure, and the
// system messages' own lengths; 0 for a byte that is no status.
int ShortMessageLength(uint8_t status);

}  // namespace iplug
