// The page's on-screen keyboard, pitch bend and mod wheel become MIDI for the audio thread, on the
// channel the page listens to (channel 1 while every channel is listened to).

#include <algorithm>
#include <cstdint>

#include "bridge/PageArgs.h"
#include "bridge/PageRequestHandlers.h"
#include "framework/IMidiMsg.h"
#include "plugin/Corvanthe.h"

namespace corvanthe {

namespace {

uint8_t ChannelNibble(const Corvanthe& plug) {
  const int32_t channel = plug.MidiInputChannel.load();
  return static_cast<uint8_t>(channel >= 1 && channel <= 16 ? channel - 1 : 0);
}

PageAnswer SendMidi(Corvanthe& plug, uint8_t status, int data1, int data2) {
  iplug::IMidiMsg msg;
  msg.mOffset = 0;
  msg.mStatus = static_cast<uint8_t>(status | ChannelNibble(plug));
  msg.mData1 = static_cast<uint8_t>(data1);
  msg.mData2 = static_cast<uint8_t>(data2);
  plug.SendMidiMsgFromUI(msg);
  return "true";
}

int NoteArg(const PageArgs& args) { return std::clamp(args.ArgWhole(0, 0.0), 0, 127); }

}  // namespace

PageAnswer HandleNoteOn(Corvanthe& plug, const PageRequest& request) {
  return SendMidi(plug, 0x90, NoteArg(PageArgs(request.ArgsText)), 100);
}

PageAnswer HandleNoteOff(Corvanthe& plug, const PageRequest& request) {
  return SendMidi(plug, 0x80, NoteArg(PageArgs(request.ArgsText)), 0);
}

PageAnswer HandlePitchBend(Corvanthe& plug, const PageRequest& request) {
  const double x = std::clamp(PageArgs(request.ArgsText).ArgNumber(0, 0.0), -1.0, 1.0);
  const int value = std::clamp(8192 + static_cast<int>(8192.0 * x), 0, 16383);
  return SendMidi(plug, 0xE0, value & 127, value >> 7);
}

PageAnswer HandleModWheel(Corvanthe& plug, const PageRequest& request) {
  const double x = std::clamp(PageArgs(request.ArgsText).ArgNumber(0, 0.0), 0.0, 1.0);
  return SendMidi(plug, 0xB0, 1, static_cast<int>(127.0 * x));
}

PageAnswer HandleSetMidiChannel(Corvanthe& plug, const PageRequest& request) {
  // Only the application listens to one channel; in a host the track decides.
  const int32_t channel =
      plug.GetAPI() == iplug::kAPIAPP ? std::clamp(PageArgs(request.ArgsText).ArgWhole(0, 0.0), 0, 16) : 0;
  if (plug.MidiInputChannel.exchange(channel) != channel) plug.MidiChannelChanged.store(true);
  return "true";
}

}  // namespace corvanthe
