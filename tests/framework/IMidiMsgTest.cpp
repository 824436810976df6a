/*
 * Checks the three-byte MIDI message type. Builders pack the message kind and the channel into the
 * status byte and clamp notes and channels into range. Readers return the stored value only when
 * the status matches their message kind, and -1 otherwise. SysExData copies a system-exclusive
 * record only if it fits in kMaxSysExBytes and has valid data.
 */
#include "framework/IMidiMsg.h"

#include <gtest/gtest.h>

#include <vector>

namespace iplug {
namespace {

struct Bytes {
  uint8_t Status, Data1, Data2;
};

void ExpectBytes(const IMidiMsg& msg, Bytes expected, const char* what) {
  EXPECT_EQ(msg.mStatus, expected.Status) << what;
  EXPECT_EQ(msg.mData1, expected.Data1) << what;
  EXPECT_EQ(msg.mData2, expected.Data2) << what;
}

TEST(IMidiMsg, BuildersWriteTheExpectedBytes) {
  IMidiMsg msg;
  // Arguments are note, velocity, offset and channel; channel 2 combined with the note-on status
  // gives 0x92.
  msg.MakeNoteOnMsg(60, 100, 12, 2);
  ExpectBytes(msg, {0x92, 60, 100}, "note on");
  EXPECT_EQ(msg.mOffset, 12);
  // Note 200 is clamped to 127, and channel 20 to 15, so the status ends in F.
  msg.MakeNoteOffMsg(200, 0, 20);
  ExpectBytes(msg, {0x8F, 127, 0}, "note off, clamped note and channel");
  // A normalized 0.5 on controller 1 gives 0.5 × 127 = 63.5, stored as 63.
  msg.MakeControlChangeMsg(IMidiMsg::kModWheel, 0.5);
  ExpectBytes(msg, {0xB0, 1, 63}, "mod wheel half");
  msg.MakeProgramChange(5, 3);
  ExpectBytes(msg, {0xC3, 5, 0}, "program");
  msg.MakeChannelATMsg(90, 0, 1);
  ExpectBytes(msg, {0xD1, 90, 0}, "channel pressure");
  msg.MakePolyATMsg(64, 33, 0, 0);
  ExpectBytes(msg, {0xA0, 64, 33}, "key pressure");

  const struct {
    double Value;
    Bytes Expected;
  } bends[] = {{1.0, {0xE0, 127, 127}}, {-1.0, {0xE0, 0, 0}}, {0.0, {0xE0, 0, 64}},
               {0.5, {0xE0, 0, 96}},   {7.0, {0xE0, 127, 127}}};
  // Pitch bend spans -1..1 as a 14-bit value split into a low and a high 7-bit byte: 0 gives the
  // centre (0, 64), 0.5 gives 12288 = (0, 96), and 7.0 is clamped to the top like 1.0.
  for (const auto& bend : bends) {
    msg.MakePitchWheelMsg(bend.Value);
    ExpectBytes(msg, bend.Expected, "pitch wheel");
  }
}

TEST(IMidiMsg, ReadersAnswerOnlyForTheirKind) {
  const IMidiMsg noteOn(0, 0x93, 61, 99);
  EXPECT_EQ(noteOn.StatusMsg(), IMidiMsg::kNoteOn);
  EXPECT_EQ(noteOn.Channel(), 3);
  EXPECT_EQ(noteOn.NoteNumber(), 61);
  EXPECT_EQ(noteOn.Velocity(), 99);
  // A note-on carries no controller or program, so those readers return -1.
  EXPECT_EQ(noteOn.ControlChangeIdx(), -1);
  EXPECT_EQ(noteOn.Program(), -1);
  EXPECT_TRUE(noteOn.IsChannelMessage());

  const IMidiMsg controller(0, 0xB0, 64, 127);
  EXPECT_EQ(controller.ControlChangeIdx(), 64);
  // ControlChange takes the controller number wanted and returns the value scaled to 0..1 (127
  // gives 1.0), or -1 when the message is for another controller.
  EXPECT_DOUBLE_EQ(controller.ControlChange(64), 1.0);
  EXPECT_DOUBLE_EQ(controller.ControlChange(1), -1.0);
  EXPECT_EQ(controller.NoteNumber(), -1);

  EXPECT_DOUBLE_EQ(IMidiMsg(0, 0xE0, 0, 0).PitchWheel(), -1.0);
  // The reader divides the distance from the centre by 8192, so the top value 16383 falls one step
  // short of 1.0, while the bottom reaches -1.0 exactly.
  EXPECT_DOUBLE_EQ(IMidiMsg(0, 0xE0, 127, 127).PitchWheel(), 8191.0 / 8192.0);
  EXPECT_EQ(IMidiMsg(0, 0xD0, 5, 0).ChannelAfterTouch(), 5);
  EXPECT_EQ(IMidiMsg(0, 0xA0, 5, 6).PolyAfterTouch(), 6);

  const IMidiMsg clock(0, 0xF8, 0, 0);
  // System bytes such as clock, and bytes below 0x80 that are not statuses, both map to kNone.
  EXPECT_EQ(clock.StatusMsg(), IMidiMsg::kNone);
  EXPECT_FALSE(clock.IsChannelMessage());
  EXPECT_EQ(IMidiMsg(0, 0x40, 0, 0).StatusMsg(), IMidiMsg::kNone);

  IMidiMsg cleared = noteOn;
  cleared.Clear();
  ExpectBytes(cleared, {0, 0, 0}, "cleared");
}

TEST(IMidiMsg, SysExRecordsCopyWhatFits) {
  std::vector<uint8_t> bytes(kMaxSysExBytes, 0x11);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  // A record exactly kMaxSysExBytes long is copied whole, keeping its offset and its closing byte.
  const SysExData full(ISysEx(3, bytes.data(), kMaxSysExBytes));
  ASSERT_TRUE(full.Valid());
  EXPECT_EQ(full.View().mSize, kMaxSysExBytes);
  EXPECT_EQ(full.View().mOffset, 3);
  EXPECT_EQ(full.View().mData[kMaxSysExBytes - 1], 0xF7);

  bytes.push_back(0xF7);
  // A record one byte over the limit, a null pointer or a negative size leaves the record invalid.
  EXPECT_FALSE(SysExData(ISysEx(0, bytes.data(), kMaxSysExBytes + 1)).Valid());
  EXPECT_FALSE(SysExData(ISysEx(0, nullptr, 4)).Valid());
  EXPECT_FALSE(SysExData(ISysEx(0, bytes.data(), -4)).Valid());
}

}  // namespace
}  // namespace iplug
