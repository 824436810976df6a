#pragma once
// The MIDI a plug-in sends during one block, held by a format adapter until the block has been
// rendered and then handed to the host in frame order (hosts expect output events sorted by time).
// Fixed capacity, no allocation after construction; a full list drops the new message.

#include <array>

#include "framework/IMidiMsg.h"

namespace iplug {

class MidiOutList {
 public:
  static constexpr int kCapacity = 1024;

  // Audio thread.
  bool Add(const IMidiMsg& msg) {
    if (mCount >= kCapacity) return false;
    mMessages[mCount++] = msg;
    return true;
  }

  // Stable: messages with the same offset keep the order they were sent in.
  void SortByOffset() {
    for (int i = 1; i < mCount; ++i) {
      const IMidiMsg msg = mMessages[i];
      int j = i;
      while (j > 0 && mMessages[j - 1].mOffset > msg.mOffset) {
        mMessages[j] = mMessages[j - 1];
        --j;
      }
      mMessages[j] = msg;
    }
  }

  int Count() const { return mCount; }
  const IMidiMsg& operator[](int i) const { return mMessages[i]; }
  void Clear() { mCount = 0; }

 private:
  std::array<IMidiMsg, kCapacity> mMessages{};
  int mCount = 0;
};

}  // namespace iplug
