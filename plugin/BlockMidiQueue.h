#pragma once
// The MIDI messages of one host block, filled before the block and played in frame order during it.
// Audio thread only. Fixed storage: a full queue drops the new message.

#include <cstdint>

#include "framework/IMidiMsg.h"

namespace corvanthe {

class BlockMidiQueue {
 public:
  static constexpr int32_t kCapacity = 512;

  // False when full: the message is dropped.
  bool Push(const iplug::IMidiMsg& msg) {
    if (mCount >= kCapacity) return false;
    mMessages[mCount++] = msg;
    return true;
  }

  // Ascending frame offsets; equal offsets keep their arrival order. No allocation: merges
  // through a fixed buffer, bottom up.
  void SortByOffset();

  void Clear() { mCount = 0; }
  int32_t Count() const { return mCount; }
  iplug::IMidiMsg& operator[](int32_t i) { return mMessages[i]; }
  const iplug::IMidiMsg& operator[](int32_t i) const { return mMessages[i]; }

 private:
  iplug::IMidiMsg mMessages[kCapacity];
  iplug::IMidiMsg mScratch[kCapacity];
  int32_t mCount = 0;
};

}  // namespace corvanthe
