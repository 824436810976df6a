#pragma once
// A fixed ring between the audio thread (the one producer) and the UI thread (the one consumer).
// Each side loads the other's index with acquire order and publishes its own with release order
// after the data, so the consumer never reads a slot the producer is still writing. A full ring
// drops the new item: the audio thread never waits.

#include <atomic>
#include <cstdint>

namespace corvanthe {

template <typename T, int32_t Size>
class DisplayRing {
 public:
  static constexpr int32_t kSize = Size;

  // Producer side; false when full (the item is dropped).
  bool Push(const T& item) {
    const int32_t w = mWrite.load(std::memory_order_relaxed);
    const int32_t next = (w + 1) % Size;
    if (next == mRead.load(std::memory_order_acquire)) return false;
    mSlots[w] = item;
    mWrite.store(next, std::memory_order_release);
    return true;
  }

  // Consumer side; false when empty.
  bool Pop(T& item) {
    const int32_t r = mRead.load(std::memory_order_relaxed);
    if (r == mWrite.load(std::memory_order_acquire)) return false;
    item = mSlots[r];
    mRead.store((r + 1) % Size, std::memory_order_release);
    return true;
  }

  // Items waiting; exact for the consumer, a snapshot for anyone else.
  int32_t Available() const {
    const int32_t w = mWrite.load(std::memory_order_acquire);
    const int32_t r = mRead.load(std::memory_order_acquire);
    return (w - r + Size) % Size;
  }

 private:
  T mSlots[Size] = {};
  alignas(64) std::atomic<int32_t> mWrite{0};
  alignas(64) std::atomic<int32_t> mRead{0};
};

struct ScopeFrame {
  float Left = 0.0f;
  float Right = 0.0f;
};

inline constexpr int32_t kScopeRingSize = 8192;
inline constexpr int32_t kSpectrumRingSize = 16384;

using ScopeFrameRing = DisplayRing<ScopeFrame, kScopeRingSize>;
using SpectrumSampleRing = DisplayRing<float, kSpectrumRingSize>;

}  // namespace corvanthe
