#pragma once
// A lock-free queue between exactly one producer thread and one consumer thread. The capacity is fixed
// at construction (the only allocation); a push that finds the queue full drops the new item.

#include <atomic>
#include <cstddef>
#include <vector>

namespace iplug {

template <typename T>
class IPlugQueue {
 public:
  // Holds up to capacity items.
  explicit IPlugQueue(int capacity) : mSlots(static_cast<size_t>(capacity > 0 ? capacity : 1) + 1) {}

  IPlugQueue(const IPlugQueue&) = delete;
  IPlugQueue& operator=(const IPlugQueue&) = delete;

  // Producer side. False when the queue is full: the item is dropped.
  bool Push(const T& item) {
    const size_t write = mWriteIndex.load(std::memory_order_relaxed);
    const size_t next = Advance(write);
    if (next == mReadIndex.load(std::memory_order_acquire)) return false;
    mSlots[write] = item;
    mWriteIndex.store(next, std::memory_order_release);
    return true;
  }

  // Consumer side. False when the queue is empty.
  bool Pop(T& item) {
    const size_t read = mReadIndex.load(std::memory_order_relaxed);
    if (read == mWriteIndex.load(std::memory_order_acquire)) return false;
    item = mSlots[read];
    mReadIndex.store(Advance(read), std::memory_order_release);
    return true;
  }

  // Either side; a snapshot that may already be stale for the other side.
  size_t ElementsAvailable() const {
    const size_t write = mWriteIndex.load(std::memory_order_acquire);
    const size_t read = mReadIndex.load(std::memory_order_acquire);
    return write >= read ? write - read : write + mSlots.size() - read;
  }

  int Capacity() const { return static_cast<int>(mSlots.size() - 1); }

 private:
  size_t Advance(size_t index) const { return index + 1 == mSlots.size() ? 0 : index + 1; }

  std::vector<T> mSlots;
  // Separate cache lines, so the two sides do not fight over one.
  alignas(64) std::atomic<size_t> mWriteIndex{0};
  alignas(64) std::atomic<size_t> mReadIndex{0};
};

}  // namespace iplug
