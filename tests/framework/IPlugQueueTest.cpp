/*
 * Checks the fixed-capacity ring queue used between threads. Push fails rather than overwriting
 * when the queue is full, and Pop fails when it is empty. Items come out in push order, including
 * when one producer thread and one consumer thread run at the same time.
 */
#include "framework/IPlugQueue.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/IMidiMsg.h"

namespace iplug {
namespace {

TEST(IPlugQueue, HoldsItsCapacityInOrderAndDropsWhenFull) {
  IPlugQueue<int> queue(3);
  EXPECT_EQ(queue.Capacity(), 3);
  int item = -1;
  EXPECT_FALSE(queue.Pop(item));
  for (int round = 0; round < 4; ++round) {  // wraps around the ring several times
    EXPECT_TRUE(queue.Push(1));
    EXPECT_TRUE(queue.Push(2));
    EXPECT_TRUE(queue.Push(3));
    EXPECT_FALSE(queue.Push(4));  // full: the new item is dropped
    EXPECT_EQ(queue.ElementsAvailable(), 3u);
    for (const int expected : {1, 2, 3}) {
      ASSERT_TRUE(queue.Pop(item));
      EXPECT_EQ(item, expected);
    }
    EXPECT_FALSE(queue.Pop(item));
    EXPECT_EQ(queue.ElementsAvailable(), 0u);
  }
}

TEST(IPlugQueue, CarriesEveryItemAcrossThreadsInOrder) {
  constexpr int kItems = 200000;
  // A capacity of 32 against 200000 items means the producer often meets a full queue. Both sides
  // yield and retry until every item has passed, checked in order by its offset.
  IPlugQueue<IMidiMsg> queue(32);
  std::thread producer([&] {
    for (int i = 0; i < kItems;) {
      if (queue.Push(IMidiMsg(i, 0x90, static_cast<uint8_t>(i & 127), 1))) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  int expected = 0;
  IMidiMsg msg;
  while (expected < kItems) {
    if (queue.Pop(msg)) {
      ASSERT_EQ(msg.mOffset, expected);
      ASSERT_EQ(msg.mData1, expected & 127);
      ++expected;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_FALSE(queue.Pop(msg));
}

TEST(IPlugQueue, ANonPositiveCapacityStillHoldsOneItem) {
  // Capacities below 1 are raised to 1.
  IPlugQueue<int> queue(0);
  EXPECT_EQ(queue.Capacity(), 1);
  EXPECT_TRUE(queue.Push(5));
  EXPECT_FALSE(queue.Push(6));
}

}  // namespace
}  // namespace iplug
