#pragma once
// Level meter sums that the audio thread adds to every block and the UI thread takes and zeroes.
// Relaxed read-modify-write on both sides: each value is consistent on its own, which is all a
// meter needs.

#include <atomic>
#include <cstdint>

namespace corvanthe {

struct MeterReading {
  float PeakLeft = 0.0f;
  float PeakRight = 0.0f;
  float SumSquaresLeft = 0.0f;
  float SumSquaresRight = 0.0f;
  int32_t Frames = 0;
};

class MeterSums {
 public:
  // Audio thread: one block's peaks and sums of squares.
  void Add(float peakLeft, float sumSquaresLeft, float peakRight, float sumSquaresRight,
           int32_t frames) {
    RaiseTo(mPeakLeft, peakLeft);
    Accumulate(mSumLeft, sumSquaresLeft);
    RaiseTo(mPeakRight, peakRight);
    Accumulate(mSumRight, sumSquaresRight);
    mFrames.fetch_add(frames, std::memory_order_relaxed);
  }

  // UI thread: reads and zeroes every value.
  MeterReading Take() {
    MeterReading r;
    r.PeakLeft = mPeakLeft.exchange(0.0f, std::memory_order_relaxed);
    r.PeakRight = mPeakRight.exchange(0.0f, std::memory_order_relaxed);
    r.SumSquaresLeft = mSumLeft.exchange(0.0f, std::memory_order_relaxed);
    r.SumSquaresRight = mSumRight.exchange(0.0f, std::memory_order_relaxed);
    r.Frames = mFrames.exchange(0, std::memory_order_relaxed);
    return r;
  }

  // A look without taking (tests, diagnostics).
  MeterReading Peek() const {
    return {mPeakLeft.load(std::memory_order_relaxed), mPeakRight.load(std::memory_order_relaxed),
            mSumLeft.load(std::memory_order_relaxed), mSumRight.load(std::memory_order_relaxed),
            mFrames.load(std::memory_order_relaxed)};
  }

 private:
  static void RaiseTo(std::atomic<float>& a, float v) {
    float current = a.load(std::memory_order_relaxed);
    while (current < v && !a.compare_exchange_weak(current, v, std::memory_order_relaxed)) {
    }
  }
  static void Accumulate(std::atomic<float>& a, float v) {
    float current = a.load(std::memory_order_relaxed);
    while (!a.compare_exchange_weak(current, current + v, std::memory_order_relaxed)) {
    }
  }

  std::atomic<float> mPeakLeft{0.0f};
  std::atomic<float> mPeakRight{0.0f};
  std::atomic<float> mSumLeft{0.0f};
  std::atomic<float> mSumRight{0.0f};
  std::atomic<int32_t> mFrames{0};
};

}  // namespace corvanthe
