/*
 * Translates between VST3 host events and the framework's three-byte MIDI messages in both
 * directions, and turns a MIDI-mapped parameter value back into the message it stands for. Values
 * in 0..1 become seven-bit data bytes through one rounding helper, and status bytes are built from
 * a message kind and a channel through another.
 */
#include "framework/vst3/Vst3Events.h"

#include <algorithm>
#include <cmath>

namespace iplug {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Scales 0..1 to 0..127 with rounding, then clamps so that out-of-range input saturates: 0.5 gives
// lround(63.5) = 64, and 1.2 gives 127.
int ToSevenBits(double unit) { return std::clamp(static_cast<int>(std::lround(unit * 127.0)), 0, 127); }

// The kind fills the high four bits and the channel the low four; channel bits above 15 are
// dropped rather than spilling into the kind.
uint8_t Status(int kind, int channel) { return static_cast<uint8_t>((kind << 4) | (channel & 0x0F)); }

}  // namespace

bool EventToMidi(const Event& event, IMidiMsg& msg) {
  // Frame offsets below zero become 0, the start of the block.
  const int offset = std::max(0, static_cast<int>(event.sampleOffset));
  switch (event.type) {
    case Event::kNoteOnEvent: {
      const auto& e = event.noteOn;
      // Pitches outside 0..127 have no MIDI data byte, so the event is skipped rather than
      // wrapped.
      if (e.pitch < 0 || e.pitch > 127) return false;
      // The floor of 1 keeps a quiet note-on from reading as a release: velocity 0.002 rounds to 0
      // and is sent as 1.
      const int velocity = std::clamp(ToSevenBits(e.velocity), 1, 127);
      msg = IMidiMsg(offset, Status(IMidiMsg::kNoteOn, e.channel), static_cast<uint8_t>(e.pitch),
                     static_cast<uint8_t>(velocity));
      return true;
    }
    case Event::kNoteOffEvent: {
      const auto& e = event.noteOff;
      if (e.pitch < 0 || e.pitch > 127) return false;
      msg = IMidiMsg(offset, Status(IMidiMsg::kNoteOff, e.channel), static_cast<uint8_t>(e.pitch),
                     static_cast<uint8_t>(ToSevenBits(e.velocity)));
      return true;
    }
    case Event::kPolyPressureEvent: {
      const auto& e = event.polyPressure;
      if (e.pitch < 0 || e.pitch > 127) return false;
      msg = IMidiMsg(offset, Status(IMidiMsg::kPolyAftertouch, e.channel), static_cast<uint8_t>(e.pitch),
                     static_cast<uint8_t>(ToSevenBits(e.pressure)));
      return true;
    }
    // Controller numbers above 127 stand for channel pressure, pitch bend, program change and poly
    // pressure; each is rebuilt as its own status kind, and unknown numbers are refused.
    case Event::kLegacyMIDICCOutEvent: {
      const auto& e = event.midiCCOut;
      const int channel = e.channel & 0x0F;
      const auto value = static_cast<uint8_t>(e.value & 0x7F);
      const auto value2 = static_cast<uint8_t>(e.value2 & 0x7F);
      if (e.controlNumber < 128) {
        msg = IMidiMsg(offset, Status(IMidiMsg::kControlChange, channel), e.controlNumber, value);
      } else if (e.controlNumber == kAfterTouch) {
        msg = IMidiMsg(offset, Status(IMidiMsg::kChannelAftertouch, channel), value, 0);
      } else if (e.controlNumber == kPitchBend) {
        // value and value2 go out as the first and second data bytes, in that order.
        msg = IMidiMsg(offset, Status(IMidiMsg::kPitchWheel, channel), value, value2);
      } else if (e.controlNumber == kCtrlProgramChange) {
        msg = IMidiMsg(offset, Status(IMidiMsg::kProgramChange, channel), value, 0);
      } else if (e.controlNumber == kCtrlPolyPressure) {
        msg = IMidiMsg(offset, Status(IMidiMsg::kPolyAftertouch, channel), value, value2);
      } else {
        return false;
      }
      return true;
    }
    default:
      return false;
  }
}

bool MidiToEvent(const IMidiMsg& msg, Event& event) {
  // Zeroing first leaves every field the cases below do not set, such as flags and ppqPosition, at
  // zero.
  event = {};
  event.busIndex = 0;
  event.sampleOffset = msg.mOffset;
  const int16 channel = static_cast<int16>(msg.Channel());
  switch (msg.StatusMsg()) {
    case IMidiMsg::kNoteOn:
      if (msg.mData2 == 0) {  // MIDI's release spelling
        event.type = Event::kNoteOffEvent;
        // A note-off made from a zero-velocity note-on carries release velocity 0; a note id of -1
        // means no id.
        event.noteOff = {channel, static_cast<int16>(msg.mData1), 0.0f, -1, 0.0f};
      } else {
        event.type = Event::kNoteOnEvent;
        // Velocity goes back to 0..1, so data byte 64 gives about 0.504; tuning and length stay 0.
        event.noteOn = {channel, static_cast<int16>(msg.mData1), 0.0f, msg.mData2 / 127.0f, 0, -1};
      }
      return true;
    case IMidiMsg::kNoteOff:
      event.type = Event::kNoteOffEvent;
      event.noteOff = {channel, static_cast<int16>(msg.mData1), msg.mData2 / 127.0f, -1, 0.0f};
      return true;
    case IMidiMsg::kPolyAftertouch:
      event.type = Event::kPolyPressureEvent;
      event.polyPressure = {channel, static_cast<int16>(msg.mData1), msg.mData2 / 127.0f, -1};
      return true;
    default:
      break;
  }
  // Every remaining kind goes out as a legacy controller event, and the second switch picks its
  // controller number.
  event.type = Event::kLegacyMIDICCOutEvent;
  event.midiCCOut.channel = static_cast<int8>(channel);
  switch (msg.StatusMsg()) {
    case IMidiMsg::kControlChange:
      event.midiCCOut.controlNumber = static_cast<uint8>(msg.mData1 & 0x7F);
      event.midiCCOut.value = static_cast<int8>(msg.mData2 & 0x7F);
      return true;
    case IMidiMsg::kChannelAftertouch:
      event.midiCCOut.controlNumber = kAfterTouch;
      event.midiCCOut.value = static_cast<int8>(msg.mData1 & 0x7F);
      return true;
    case IMidiMsg::kPitchWheel:
      // Pitch wheel keeps both data bytes, the first in value and the second in value2.
      event.midiCCOut.controlNumber = kPitchBend;
      event.midiCCOut.value = static_cast<int8>(msg.mData1 & 0x7F);
      event.midiCCOut.value2 = static_cast<int8>(msg.mData2 & 0x7F);
      return true;
    case IMidiMsg::kProgramChange:
      event.midiCCOut.controlNumber = kCtrlProgramChange;
      event.midiCCOut.value = static_cast<int8>(msg.mData1 & 0x7F);
      return true;
    default:
      return false;
  }
}

IMidiMsg MidiMappedValueToMidi(int channel, int controller, double normalized, int offset) {
  // NaN and infinite values count as 0, and everything is clamped to 0..1 before scaling.
  const double unit = std::clamp(std::isfinite(normalized) ? normalized : 0.0, 0.0, 1.0);
  offset = std::max(0, offset);
  channel &= 0x0F;
  if (controller == kPitchBend) {
    // Pitch bend uses all 14 bits: 0.5 gives lround(8191.5) = 8192, sent as first byte 8192 & 0x7F
    // = 0 and second byte 8192 >> 7 = 64.
    const int value = static_cast<int>(std::lround(unit * 16383.0));
    return IMidiMsg(offset, Status(IMidiMsg::kPitchWheel, channel), static_cast<uint8_t>(value & 0x7F),
                    static_cast<uint8_t>(value >> 7));
  }
  if (controller == kAfterTouch)
    return IMidiMsg(offset, Status(IMidiMsg::kChannelAftertouch, channel), static_cast<uint8_t>(ToSevenBits(unit)), 0);
  // Any other controller becomes a control change, its number masked to seven bits.
  return IMidiMsg(offset, Status(IMidiMsg::kControlChange, channel), static_cast<uint8_t>(controller & 0x7F),
                  static_cast<uint8_t>(ToSevenBits(unit)));
}

}  // namespace iplug
