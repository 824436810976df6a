#include "plugin/BlockMidiQueue.h"

#include <algorithm>

namespace corvanthe {

namespace {

using iplug::IMidiMsg;

// Merges the sorted runs a[lo, mid) and a[mid, hi) into out[lo, hi); ties take the left run first,
// which keeps the sort stable.
void Merge(const IMidiMsg* a, IMidiMsg* out, int32_t lo, int32_t mid, int32_t hi) {
  int32_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) out[k++] = a[j].mOffset < a[i].mOffset ? a[j++] : a[i++];
  while (i < mid) out[k++] = a[i++];
  while (j < hi) out[k++] = a[j++];
}

}  // namespace

void BlockMidiQueue::SortByOffset() {
  // Hosts nearly always deliver in order: skip the work then.
  bool sorted = true;
  for (int32_t i = 1; i < mCount && sorted; ++i) sorted = mMessages[i - 1].mOffset <= mMessages[i].mOffset;
  if (sorted) return;

  IMidiMsg* from = mMessages;
  IMidiMsg* to = mScratch;
  for (int32_t width = 1; width < mCount; width *= 2) {
    for (int32_t lo = 0; lo < mCount; lo += 2 * width) {
      const int32_t mid = std::min(lo + width, mCount);
      const int32_t hi = std::min(lo + 2 * width, mCount);
      Merge(from, to, lo, mid, hi);
    }
    std::swap(from, to);
  }
  if (from != mMessages) std::copy(from, from + mCount, mMessages);
}

}  // namespace corvanthe
