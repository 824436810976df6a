#pragma once
// Small records passed between the framework, the adapters and the plug-in.

#include <string_view>

namespace iplug {

// The host's transport, given by the adapter before each block.
struct ITimeInfo {
  // 0 while the host gives no tempo, so that the synth falls back on its own tempo parameter.
  double mTempo = 0.0;
  double mSamplePos = -1.0;
  double mPPQPos = -1.0;
  double mLastBar = -1.0;
  double mCycleStart = -1.0;
  double mCycleEnd = -1.0;
  int mNumerator = 4;
  int mDenominator = 4;
  bool mTransportIsRunning = false;
  bool mTransportLoopEnabled = false;
};

// A parameter index with a value, as queued between threads.
struct ParamTuple {
  int idx = -1;
  double value = 0.0;
};

// A key press from the editor page, after its browser key code was mapped.
struct IKeyPress {
  int VK = 0;          // the framework's key code; 0 when none
  char utf8[5] = {};   // at most four bytes of the key text, zero-terminated
  bool S = false;      // shift
  bool C = false;      // control
  bool A = false;      // alt

  IKeyPress() = default;
  // Key texts longer than four bytes are cut at the last whole character that fits.
  IKeyPress(std::string_view text, int virtualKey, bool shift = false, bool control = false, bool alt = false);
};

// Browser key code to the framework's key code: navigation, editing, digits, letters and function keys
// keep their codes, keypad digits become digits, everything else is 0.
int MapPageKeyCode(int browserKeyCode);

inline constexpr int kVK_SPACE = 32;

}  // namespace iplug
