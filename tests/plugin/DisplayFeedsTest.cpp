/*
 * Tests the audio-side feeds for the display: the scope spacing chosen for each sample rate,
 * FeedScope and FeedSpectrum filling their rings, how a full ring behaves and whether order holds
 * between two threads, MeasureLevels against a plain float loop bit for bit, MeterSums adding
 * blocks and resetting on Take, and BlockMidiQueue's sort by offset. FeedScope returns a phase
 * that the caller passes to the next block, which keeps the spacing of taken frames even across
 * block boundaries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "plugin/BlockMidiQueue.h"
#include "plugin/DisplayFeeds.h"
#include "plugin/MeterSums.h"

namespace corvanthe {
namespace {

// Each sample equals start plus its frame index, so a taken sample shows which frame it came from.
std::vector<double> Ramp(int n, double start) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = start + i;
  return x;
}

TEST(DisplayFeeds, ScopeDecimationForRates) {
  const std::pair<double, int> cases[] = {{44100, 4}, {48000, 4}, {96000, 8}, {22050, 2},
                                          {8000, 1},  {18000, 2}, {1, 1},     {0, 1}};
  // Rates of 8000 and below, down to 1 and 0, never give a spacing below one.
  for (const auto& [rate, decimation] : cases) EXPECT_EQ(ScopeDecimationFor(rate), decimation) << rate;
}

TEST(DisplayFeeds, ScopeTakesEveryNthFrameAcrossBlocks) {
  ScopeFrameRing ring;
  const std::vector<double> left = Ramp(30, 0.0), right = Ramp(30, 100.0);
  // Phase 0 and spacing 4 over 30 frames take frames 0, 4 … 28; the next would be frame 32, which
  // is 2 frames into the next block, hence phase 2.
  int phase = FeedScope(ring, left.data(), right.data(), 30, 0, 4);
  EXPECT_EQ(phase, 2);
  std::vector<float> taken;
  ScopeFrame f;
  while (ring.Pop(f)) {
    EXPECT_EQ(f.Right, f.Left + 100.0f);
    taken.push_back(f.Left);
  }
  EXPECT_EQ(taken, (std::vector<float>{0, 4, 8, 12, 16, 20, 24, 28}));
  // The next block continues the spacing: global frame 32 is its frame 2.
  phase = FeedScope(ring, left.data(), right.data(), 30, phase, 4);
  EXPECT_EQ(phase, 0);
  ASSERT_TRUE(ring.Pop(f));
  EXPECT_EQ(f.Left, 2.0f);
  EXPECT_EQ(ring.Available(), 6);
  // Blocks shorter than the spacing.
  EXPECT_EQ(NextScopePhase(3, 2, 4), 1);
  EXPECT_EQ(NextScopePhase(0, 0, 4), 0);
}

TEST(DisplayFeeds, SpectrumTakesTheMonoSumOfEveryFrame) {
  SpectrumSampleRing ring;
  const std::vector<double> left = {1.0, -1.0, 0.25}, right = {0.0, -1.0, 0.5};
  FeedSpectrum(ring, left.data(), right.data(), 3);
  float x;
  std::vector<float> got;
  while (ring.Pop(x)) got.push_back(x);
  // Each value is the mean of the two channels: (1 + 0) / 2, (-1 - 1) / 2 and (0.25 + 0.5) / 2.
  EXPECT_EQ(got, (std::vector<float>{0.5f, -1.0f, 0.375f}));
}

TEST(DisplayFeeds, FullRingsDropTheNewItem) {
  SpectrumSampleRing ring;
  for (int i = 0; i < kSpectrumRingSize + 10; ++i) ring.Push(static_cast<float>(i));
  // One slot always stays empty, so the ring holds one item fewer than its size, and the oldest
  // item 0 survives the overflow.
  EXPECT_EQ(ring.Available(), kSpectrumRingSize - 1);
  float x;
  ASSERT_TRUE(ring.Pop(x));
  EXPECT_EQ(x, 0.0f);
  EXPECT_TRUE(ring.Push(-1.0f));
  EXPECT_FALSE(ring.Push(-2.0f));
}

TEST(DisplayFeeds, RingCarriesEveryItemInOrderBetweenTwoThreads) {
  // Static storage lets the capture-less producer lambda use the ring.
  static SpectrumSampleRing ring;
  constexpr int kItems = 200000;
  std::thread producer([] {
    for (int i = 0; i < kItems; ++i) {
      while (!ring.Push(static_cast<float>(i))) std::this_thread::yield();
    }
  });
  int expected = 0;
  float x;
  while (expected < kItems) {
    if (ring.Pop(x)) {
      ASSERT_EQ(x, static_cast<float>(expected));
      ++expected;
    }
  }
  producer.join();
}

TEST(DisplayFeeds, LevelsArePeaksAndSumsOfSquaresPerChannel) {
  const std::vector<double> left = {0.5, -0.75, 0.25}, right = {0.0, 0.0, -2.0};
  const BlockLevels levels = MeasureLevels(left.data(), right.data(), 3);
  EXPECT_EQ(levels.Peak[0], 0.75f);
  EXPECT_EQ(levels.Peak[1], 2.0f);
  EXPECT_EQ(levels.SumSquares[0], 0.25f + 0.5625f + 0.0625f);
  EXPECT_EQ(levels.SumSquares[1], 4.0f);
}

// The plain form: each channel's samples as floats, one at a time in frame order.
BlockLevels PlainLevels(const double* left, const double* right, int32_t frames) {
  BlockLevels levels;
  const double* channels[2] = {left, right};
  for (int c = 0; c < 2; ++c) {
    for (int32_t i = 0; i < frames; ++i) {
      // Converting each sample to float before the absolute value and the square makes 1e-300 a
      // zero and 1e300 an infinity.
      const float x = static_cast<float>(channels[c][i]);
      // std::max returns its first argument when the comparison is false, so a NaN sample never
      // replaces the peak.
      levels.Peak[c] = std::max(levels.Peak[c], std::fabs(x));
      // The squares are added one at a time in frame order; the bitwise check below relies on this
      // exact rounding order.
      levels.SumSquares[c] += x * x;
    }
  }
  return levels;
}

// Comparing bit patterns lets NaN match NaN and tells -0 apart from +0.
uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST(DisplayFeeds, LevelsMatchThePlainFormBitForBit) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> sample(-1.5, 1.5);
  // Per channel: silence, -0, tiny, NaN or infinity at some frame, or noise (with a NaN); at lengths around
  // the four-frame steps.
  enum Fill { kZeros, kNegativeZeros, kNoise, kNanAt, kInfAt, kTinyAt, kHugeAt, kNoiseNanAt };
  const Fill fills[] = {kZeros, kNegativeZeros, kNoise, kNanAt, kInfAt, kTinyAt, kHugeAt, kNoiseNanAt};
  int checked = 0;
  for (const int frames : {0, 1, 3, 4, 5, 7, 8, 64, 255, 256}) {
    for (const Fill fillL : fills) {
      for (const Fill fillR : fills) {
        for (const int at : {0, frames / 2, frames - 1}) {
          std::vector<double> channel[2];
          const Fill fill[2] = {fillL, fillR};
          for (int c = 0; c < 2; ++c) {
            // One element beyond the frames, so that even at zero frames data() points at real
            // storage.
            channel[c].assign(static_cast<size_t>(frames) + 1, 0.0);
            for (int i = 0; i < frames; ++i) {
              double& x = channel[c][static_cast<size_t>(i)];
              const bool noise = fill[c] == kNoise || fill[c] == kNoiseNanAt;
              x = noise ? sample(random) : (fill[c] == kNegativeZeros ? -0.0 : 0.0);
              if (i != at) continue;
              if (fill[c] == kNanAt || fill[c] == kNoiseNanAt) x = nan;
              if (fill[c] == kInfAt) x = -inf;
              if (fill[c] == kTinyAt) x = 1e-300;  // a float 0 after the conversion
              if (fill[c] == kHugeAt) x = 1e300;   // a float infinity
            }
          }
          const BlockLevels want = PlainLevels(channel[0].data(), channel[1].data(), frames);
          const BlockLevels got = MeasureLevels(channel[0].data(), channel[1].data(), frames);
          for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(Bits(got.Peak[c]), Bits(want.Peak[c])) << frames << " " << fillL << " " << fillR << " " << at;
            ASSERT_EQ(Bits(got.SumSquares[c]), Bits(want.SumSquares[c]))
                << frames << " " << fillL << " " << fillR << " " << at;
          }
          ++checked;
        }
      }
    }
  }
  // 10 lengths × 8 × 8 fills × 3 positions give 1920 checks.
  EXPECT_GT(checked, 400);
}

TEST(DisplayFeeds, MeterSumsKeepTheLargestPeakAndAddTheRest) {
  MeterSums meter;
  // Arguments run left peak, left sum, right peak, right sum, frames: peaks keep the larger of 0.5
  // and 0.25 and of 0.25 and 0.75, sums add 1.0 + 1.5 and 2.0 + 0.5, and frames add to 96.
  meter.Add(0.5f, 1.0f, 0.25f, 2.0f, 64);
  meter.Add(0.25f, 1.5f, 0.75f, 0.5f, 32);
  meter.Add(std::nanf(""), 0.0f, 0.0f, 0.0f, 0);  // a NaN peak never replaces a number
  const MeterReading r = meter.Take();
  EXPECT_EQ(r.PeakLeft, 0.5f);
  EXPECT_EQ(r.PeakRight, 0.75f);
  EXPECT_EQ(r.SumSquaresLeft, 2.5f);
  EXPECT_EQ(r.SumSquaresRight, 2.5f);
  EXPECT_EQ(r.Frames, 96);
  // Take resets the sums, so a second reading is all zero.
  const MeterReading zero = meter.Take();
  EXPECT_EQ(zero.PeakLeft, 0.0f);
  EXPECT_EQ(zero.Frames, 0);
}

TEST(BlockMidiQueue, SortIsStableAndMatchesTheLibrarySort) {
  std::mt19937 random(7);
  static BlockMidiQueue queue;
  for (int round = 0; round < 200; ++round) {
    // Up to 39 more messages than the capacity; pushes that do not fit are refused and left out of
    // the expected list.
    const int count = static_cast<int>(random() % (BlockMidiQueue::kCapacity + 40));
    const int spread = 1 + static_cast<int>(random() % 70);
    queue.Clear();
    std::vector<iplug::IMidiMsg> expected;
    for (int k = 0; k < count; ++k) {
      // The arrival number rides in the data bytes, so stability is visible.
      const iplug::IMidiMsg m(static_cast<int>(random() % spread) - 5, 0xB0, static_cast<uint8_t>(k & 0x7F),
                              static_cast<uint8_t>(k >> 7));
      if (queue.Push(m)) expected.push_back(m);
    }
    ASSERT_EQ(queue.Count(), std::min(count, BlockMidiQueue::kCapacity));
    std::stable_sort(expected.begin(), expected.end(),
                     [](const iplug::IMidiMsg& a, const iplug::IMidiMsg& b) { return a.mOffset < b.mOffset; });
    queue.SortByOffset();
    for (int k = 0; k < queue.Count(); ++k) {
      ASSERT_EQ(queue[k].mOffset, expected[k].mOffset) << round << " " << k;
      ASSERT_EQ(queue[k].mData1, expected[k].mData1) << round << " " << k;
      ASSERT_EQ(queue[k].mData2, expected[k].mData2) << round << " " << k;
    }
  }
}

}  // namespace
}  // namespace corvanthe
