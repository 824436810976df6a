#pragma once
// A repeating UI-thread timer. The framework does not own a UI loop: whichever adapter owns one (the
// application's main loop, a host's timer or run-loop service) calls Tick() every GetInterval()
// milliseconds while IsRunning(). Tests call Tick() directly.

#include <cstdint>
#include <functional>

namespace iplug {

class Timer {
 public:
  using ITimerFunction = std::function<void(Timer&)>;

  // Starts running.
  Timer(ITimerFunction function, uint32_t intervalMilliseconds);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // One firing: calls the function when running.
  void Tick();
  void Start() { mRunning = true; }
  void Stop() { mRunning = false; }
  bool IsRunning() const { return mRunning; }
  uint32_t GetInterval() const { return mInterval; }
  uint64_t GetTickCount() const { return mTicks; }

 private:
  ITimerFunction mFunction;
  uint32_t mInterval;
  bool mRunning = true;
  uint64_t mTicks = 0;
};

}  // namespace iplug
