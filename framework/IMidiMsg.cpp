/*
 * Builds and reads short channel messages packed as a status byte, with the kind in the high four
 * bits and the channel in the low four, plus two data bytes. Builders clamp every number except
 * the offset into its byte range, so the bytes they produce are always well formed. Readers check
 * the kind first and answer -1, or 0 for pitch, for a message of another kind. System-exclusive
 * messages are copied into fixed storage.
 */
#include "framework/IMidiMsg.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace iplug {

namespace {

uint8_t DataByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 127)); }
uint8_t StatusByte(int kind, int channel) {
  // Example: kNoteOn on channel 2 gives (9 << 4) | 2 = 0x92.
  return static_cast<uint8_t>((kind << 4) | std::clamp(channel, 0, 15));
}

}  // namespace

void IMidiMsg::MakeNoteOnMsg(int noteNumber, int velocity, int offset, int channel) {
  *this = IMidiMsg(offset, StatusByte(kNoteOn, channel), DataByte(noteNumber), DataByte(velocity));
}

void IMidiMsg::MakeNoteOffMsg(int noteNumber, int offset, int channel) {
  *this = IMidiMsg(offset, StatusByte(kNoteOff, channel), DataByte(noteNumber), 0);
}

void IMidiMsg::MakePitchWheelMsg(double value, int channel, int offset) {
  if (std::isnan(value)) value = 0.0;
  value = std::clamp(value, -1.0, 1.0);
  // Example: value 0.5 gives 8192 + 4096 = 12288, sent as low seven bits 0 and high seven bits 96;
  // value 1.0 would give 16384, so the clamp keeps it at 16383.
  const int position = std::clamp(8192 + static_cast<int>(value * 8192.0), 0, 16383);
  *this = IMidiMsg(offset, StatusByte(kPitchWheel, channel), static_cast<uint8_t>(position & 127),
                   static_cast<uint8_t>(position >> 7));
}

void IMidiMsg::MakeControlChangeMsg(int controller, double value, int channel, int offset) {
  if (std::isnan(value)) value = 0.0;
  // The product with 127 is truncated, not rounded: 0.5 becomes 63 and only exactly 1.0 reaches
  // 127.
  value = std::clamp(value, 0.0, 1.0);
  *this = IMidiMsg(offset, StatusByte(kControlChange, channel), DataByte(controller),
                   DataByte(static_cast<int>(value * 127.0)));
}

void IMidiMsg::MakeProgramChange(int program, int channel, int offset) {
  *this = IMidiMsg(offset, StatusByte(kProgramChange, channel), DataByte(program), 0);
}

void IMidiMsg::MakeChannelATMsg(int pressure, int offset, int channel) {
  *this = IMidiMsg(offset, StatusByte(kChannelAftertouch, channel), DataByte(pressure), 0);
}

void IMidiMsg::MakePolyATMsg(int noteNumber, int pressure, int offset, int channel) {
  *this = IMidiMsg(offset, StatusByte(kPolyAftertouch, channel), DataByte(noteNumber), DataByte(pressure));
}

IMidiMsg::EStatusMsg IMidiMsg::StatusMsg() const {
  const int kind = mStatus >> 4;
  // Status bytes below 0x80 or from 0xF0 up give kinds outside 8..14 and read as kNone.
  return (kind >= kNoteOff && kind <= kPitchWheel) ? static_cast<EStatusMsg>(kind) : kNone;
}

int IMidiMsg::NoteNumber() const {
  const EStatusMsg kind = StatusMsg();
  return (kind == kNoteOn || kind == kNoteOff || kind == kPolyAftertouch) ? mData1 : -1;
}

int IMidiMsg::Velocity() const {
  const EStatusMsg kind = StatusMsg();
  return (kind == kNoteOn || kind == kNoteOff) ? mData2 : -1;
}

int IMidiMsg::PolyAfterTouch() const { return StatusMsg() == kPolyAftertouch ? mData2 : -1; }

int IMidiMsg::ChannelAfterTouch() const { return StatusMsg() == kChannelAftertouch ? mData1 : -1; }

int IMidiMsg::Program() const { return StatusMsg() == kProgramChange ? mData1 : -1; }

double IMidiMsg::PitchWheel() const {
  if (StatusMsg() != kPitchWheel) return 0.0;
  const int position = (mData2 << 7) | mData1;
  // The top is not exact on the way back: 16383 gives 8191 / 8192, just under 1.
  return (position - 8192) / 8192.0;
}

int IMidiMsg::ControlChangeIdx() const { return StatusMsg() == kControlChange ? mData1 : -1; }

double IMidiMsg::ControlChange(int controller) const {
  if (ControlChangeIdx() != controller) return -1.0;
  return mData2 / 127.0;
}

SysExData::SysExData(const ISysEx& message) : mOffset(message.mOffset) {
  // A null, empty or oversized message leaves mSize at 0, which Valid reports as false.
  if (message.mData && message.mSize > 0 && message.mSize <= kMaxSysExBytes) {
    mSize = message.mSize;
    std::memcpy(mData.data(), message.mData, static_cast<size_t>(mSize));
  }
}

}  // namespace iplug
