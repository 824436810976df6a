/*
 * Timer keeps a zero interval from reaching hosts by raising it to 1 ms; Tick counts and fires
 * only while running with a function.
 */
#include "framework/Timer.h"

#include <utility>

namespace iplug {

Timer::Timer(ITimerFunction function, uint32_t intervalMilliseconds)
    : mFunction(std::move(function)), mInterval(intervalMilliseconds > 0 ? intervalMilliseconds : 1) {}

void Timer::Tick() {
  if (!mRunning || !mFunction) return;
  ++mTicks;
  mFunction(*this);
}

}  // namespace iplug
