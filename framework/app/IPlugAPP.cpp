#include "framework/app/IPlugAPP.h"

#include <utility>

namespace iplug {

int ShortMessageLength(uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xF0) {
    const uint8_t kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 2 : 3;
  }
  switch (status) {
    case 0xF1:  // time-code quarter frame
    case 0xF3:  // song select
      return 2;
    case 0xF2:  // song position
      return 3;
    case 0xF0:  // a system-exclusive message never travels as a short one
    case 0xF7:
      return 0;
    default:  // tune request, real-time messages and the undefined ones
      return 1;
  }
}

IPlugAPP::IPlugAPP(std::unique_ptr<IPlugInstance> plug) : mPlug(std::move(plug)) { mPlug->SetHostCallbacks(this); }

IPlugAPP::~IPlugAPP() { mPlug->SetHostCallbacks(nullptr); }

bool IPlugAPP::QueueSysExInput(const ISysEx& msg) {
  const SysExData data(msg);
  return data.Valid() && mSysExInput.Push(data);
}

void IPlugAPP::ProcessAppBlock(sample** inputs, sample** outputs, int nFrames) {
  IMidiMsg msg;
  while (mMidiInput.Pop(msg)) mPlug->ProcessMidiFromHost(msg);
  SysExData sysEx;
  while (mSysExInput.Pop(sysEx)) mPlug->ProcessSysExFromHost(sysEx.View());
  // No transport: tempo 0, stopped, no position.
  mPlug->SetTimeInfo(ITimeInfo{});
  mPlug->ProcessBuffers(inputs, outputs, nFrames);
}

bool IPlugAPP::SendMidiMsg(const IMidiMsg& msg) {
  IAppMidiOutput* output = mMidiOutput.load(std::memory_order_acquire);
  // Only the bytes the status calls for: a third byte after a program change would reach the port
  // as a second, running-status message.
  const int length = ShortMessageLength(msg.mStatus);
  if (!output || length == 0) return false;
  const uint8_t bytes[3] = {msg.mStatus, msg.mData1, msg.mData2};
  return output->SendBytes(bytes, static_cast<size_t>(length));
}

bool IPlugAPP::SendSysEx(const ISysEx& msg) {
  IAppMidiOutput* output = mMidiOutput.load(std::memory_order_acquire);
  if (!output || !msg.mData || msg.mSize <= 0) return false;
  return output->SendBytes(msg.mData, static_cast<size_t>(msg.mSize));
}

}  // namespace iplug
