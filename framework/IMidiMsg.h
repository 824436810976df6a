#pragma once
// A short MIDI message with its frame offset in the block, and system-exclusive messages.

#include <array>
#include <cstdint>

#include "framework/IPlugConstants.h"

namespace iplug {

struct IMidiMsg {
  enum EStatusMsg {
    kNone = 0,
    kNoteOff = 8,
    kNoteOn = 9,
    kPolyAftertouch = 10,
    kControlChange = 11,
    kProgramChange = 12,
    kChannelAftertouch = 13,
    kPitchWheel = 14
  };

  enum EControlChangeMsg {
    kModWheel = 1,
    kBreathController = 2,
    kVolume = 7,
    kPan = 10,
    kExpression = 11,
    kSustainOnOff = 64,
    kAllSoundOff = 120,
    kResetAllControllers = 121,
    kAllNotesOff = 123
  };

  int mOffset = 0;
  uint8_t mStatus = 0;
  uint8_t mData1 = 0;
  uint8_t mData2 = 0;

  IMidiMsg() = default;
  IMidiMsg(int offset, uint8_t status, uint8_t data1, uint8_t data2)
      : mOffset(offset), mStatus(status), mData1(data1), mData2(data2) {}

  // Builders; out-of-range numbers are clamped into their byte ranges, channels to 0..15.
  void MakeNoteOnMsg(int noteNumber, int velocity, int offset, int channel = 0);
  void MakeNoteOffMsg(int noteNumber, int offset, int channel = 0);
  // value -1..1 maps to 0..16383 with 8192 at the centre.
  void MakePitchWheelMsg(double value, int channel = 0, int offset = 0);
  // value 0..1 maps to 0..127.
  void MakeControlChangeMsg(int controller, double value, int channel = 0, int offset = 0);
  void MakeProgramChange(int program, int channel = 0, int offset = 0);
  void MakeChannelATMsg(int pressure, int offset, int channel = 0);
  void MakePolyATMsg(int noteNumber, int pressure, int offset, int channel = 0);

  // Readers.
  int Channel() const { return mStatus & 0x0F; }
  EStatusMsg StatusMsg() const;
  bool IsChannelMessage() const { return mStatus >= 0x80 && mStatus < 0xF0; }
  int NoteNumber() const;                 // -1 unless a note on, note off or key pressure
  int Velocity() const;                   // -1 unless a note on or note off
  int PolyAfterTouch() const;             // -1 unless key pressure
  int ChannelAfterTouch() const;          // -1 unless channel pressure
  int Program() const;                    // -1 unless a program change
  double PitchWheel() const;              // -1..1, 0 unless a pitch wheel message
  int ControlChangeIdx() const;           // -1 unless a controller
  double ControlChange(int controller) const;  // 0..1, -1 unless that controller

  void Clear() { *this = IMidiMsg(); }
};

// A view of one system-exclusive message; the bytes belong to the sender.
struct ISysEx {
  int mOffset = 0;
  int mSize = 0;
  const uint8_t* mData = nullptr;

  ISysEx() = default;
  ISysEx(int offset, const uint8_t* data, int size) : mOffset(offset), mSize(size), mData(data) {}
};

// A system-exclusive message copied into fixed storage, so it can wait in a queue.
struct SysExData {
  int mOffset = 0;
  int mSize = 0;
  std::array<uint8_t, kMaxSysExBytes> mData{};

  SysExData() = default;
  // Messages longer than kMaxSysExBytes are not copied: Valid() is then false.
  explicit SysExData(const ISysEx& message);
  bool Valid() const { return mSize > 0; }
  ISysEx View() const { return ISysEx(mOffset, mData.data(), mSize); }
};

}  // namespace iplug
