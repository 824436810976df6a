// The delay over a chunk with both channels side by side in the lanes of one register. Every read
// of the chunk lies behind the chunk's first write whenever the delay is longer than the chunk
// (the time never goes below 1 ms, 44 samples at 44.1 kHz), so the chunk runs in stages, each
// with the reference frame's operations in its order: the line's cubic reads (four frames per
// register); the filters frame by frame, left and right in two lanes (the colouring's filter and
// hiss with them: the recurrences from frame to frame); then, four frames per register with left
// and right apart, the outputs, the soft-limited feedback and the writes, which take the feedback
// of the frame before (ping-pong's cross-feed is the other channel's register).

#include <cstring>
#include <type_traits>

#include "engine/dsp/BucketBrigadeColour.h"
#include "engine/dsp/Lanes4.h"
#include "engine/effects/SlicerDelay.h"

namespace corvanthe {

#if CORVANTHE_LANES4

namespace {

constexpr int32_t kMaxFrames = Delay::kLaneChunk;

inline uint32_t BitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// A smoothed value at each frame of the chunk (it steps before the frame reads it); the array is
// padded to kMaxFrames with the last value. Returns false when the first step keeps the value's
// bits: each further step then keeps them too.
template <bool SnapToZero>
inline bool GlideFrames(float& value, float target, float c, float* out, int32_t frames) {
  const auto step = [target, c](float v) {
    v += (target - v) * c;
    if (SnapToZero && target == 0.0f && v < 1e-4f) v = 0.0f;
    return v;
  };
  float v = step(value);
  if (BitsOf(v) == BitsOf(value)) {
    for (int32_t j = 0; j < kMaxFrames; ++j) out[j] = v;
    return false;
  }
  out[0] = v;
  for (int32_t j = 1; j < frames; ++j) out[j] = v = step(v);
  for (int32_t j = frames; j < kMaxFrames; ++j) out[j] = v;
  value = v;
  return true;
}

// Two floats (one frame's left and right) into the low lanes (the others 0), and back.
inline Float4 LoadPair(const float* p) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
inline void StorePair(float* p, Float4 v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v)); }

// Up to four frames of one channel into a register (lanes past the end read 0).
inline Float4 LoadUpTo4(const float* p, int32_t n) {
  if (n >= 4) return Load4(p);
  alignas(16) float v[4] = {};
  for (int32_t k = 0; k < n; ++k) v[k] = p[k];
  return Load4(v);
}

// SoftSaturate in lanes, its branches as selects.
inline Float4 SoftSaturate4(Float4 x, Float4 amount) {
  const Float4 c = Mul4(Splat4(1.5f), x);
  const Float4 c2 = Mul4(c, c);
  Float4 s = Div4(Mul4(c, Add4(c2, Splat4(27.0f))), Add4(Mul4(Splat4(9.0f), c2), Splat4(27.0f)));
  s = Select4(Less4(c, Splat4(-3.0f)), Splat4(-1.0f), s);
  s = Select4(Less4(Splat4(3.0f), c), Splat4(1.0f), s);
  return Add4(x, Mul4(Sub4(Div4(s, Splat4(1.5f)), x), amount));
}

// The left and right lanes hold the same bits in a and b.
inline bool SamePairBits(Float4 a, Float4 b) {
  return (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b))) & 0xFF) == 0xFF;
}

// The length of the run of equal bits that ends the chunk's writes of one channel, folded into
// the count of writes of one value in a row.
inline void CountTrailingSame(const float* written, int32_t frames, uint32_t& last, uint32_t& same, uint32_t size) {
  const uint32_t end = BitsOf(written[frames - 1]);
  int32_t run = 1;
  while (run < frames && BitsOf(written[frames - 1 - run]) == end) ++run;
  if (run == frames && end == last) {
    same = same + uint32_t(frames) < size ? same + uint32_t(frames) : size;
  } else {
    last = end;
    same = uint32_t(run);
  }
}

// Two registers of pairs (l0 r0 l1 r1, l2 r2 l3 r3) as their left and right lanes.
inline Float4 Lefts(Float4 p01, Float4 p23) { return _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)); }
inline Float4 Rights(Float4 p01, Float4 p23) { return _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)); }

// Four frames' values (f0 f1 f2 f3) one frame later: carry (lane 0: the frame before f0) f0 f1 f2;
// carry becomes f3 f0 f1 f2, whose lane 0 the next four frames take.
inline Float4 FrameBefore(Float4 f, Float4& carry) {
  const Float4 turned = _mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 1, 0, 3));
  const Float4 before = _mm_move_ss(turned, carry);
  carry = turned;
  return before;
}

// Up to four values into p (all four where n is 4).
inline void StoreUpTo4(float* p, Float4 v, int32_t n) {
  if (n >= 4) {
    Store4(p, v);
    return;
  }
  alignas(16) float t[4];
  Store4(t, v);
  for (int32_t k = 0; k < n; ++k) p[k] = t[k];
}

// A line's cells from index `from` on (wrapping): in place where they do not wrap, else copied.
constexpr int32_t kSpan = kMaxFrames + 4;
inline const float* Span(const DelayLine& line, uint32_t from, float* copy) {
  const uint32_t start = from & line.Mask;
  if (start + uint32_t(kSpan) <= line.Mask + 1u) return line.Buffer.data() + start;
  for (int32_t m = 0; m < kSpan; ++m) copy[m] = line.Buffer[(from + uint32_t(m)) & line.Mask];
  return copy;
}

// Both lines' cubic reads at one time for every frame, four frames per register, into rd
// interleaved. Frame j reads At(i - 1 .. i + 2) with the write index at w + j + 1: the cells
// w + j - i - 2 .. w + j - i + 1, one run of frames + 3 cells for the chunk.
inline void ReadsAtOneTime(const DelayLine& lineL, const DelayLine& lineR, uint32_t w, int32_t i, float t,
                           int32_t frames, float* rd) {
  alignas(16) float copyL[kSpan], copyR[kSpan];
  const uint32_t from = w - uint32_t(i) - 2u;
  // The reads move on a chunk each chunk over values written a delay time ago, long pushed out of
  // the nearer caches by the chain's other lines: fetch four chunks ahead.
  _mm_prefetch(reinterpret_cast<const char*>(lineL.Buffer.data() + ((from + 4u * kMaxFrames) & lineL.Mask)), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(lineR.Buffer.data() + ((from + 4u * kMaxFrames) & lineR.Mask)), _MM_HINT_T0);
  const float* l = Span(lineL, from, copyL);
  const float* r = Span(lineR, from, copyR);
  const Float4 tt = Splat4(t);
  for (int32_t j = 0; j < frames; j += 4) {
    const Float4 left = Cubic4(tt, Load4(l + j + 3), Load4(l + j + 2), Load4(l + j + 1), Load4(l + j));
    const Float4 right = Cubic4(tt, Load4(r + j + 3), Load4(r + j + 2), Load4(r + j + 1), Load4(r + j));
    Store4(rd + 2 * j, _mm_unpacklo_ps(left, right));
    Store4(rd + 2 * j + 4, _mm_unpackhi_ps(left, right));
  }
}

// The same with a time of its own per frame (a glide), gathered.
inline void ReadsAtFrameTimes(const DelayLine& lineL, const DelayLine& lineR, uint32_t w, const float* time,
                              int32_t frames, float* rd) {
  const uint32_t mask = lineL.Mask;
  const float* bl = lineL.Buffer.data();
  const float* br = lineR.Buffer.data();
  for (int32_t j = 0; j < frames; j += 4) {
    alignas(16) float t[4], l[4][4], r[4][4];  // [tap ym1 y0 y1 y2][lane]
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t i = static_cast<int32_t>(time[j + k]);
      t[k] = time[j + k] - static_cast<float>(i);
      const uint32_t newest = w + uint32_t(j + k) - uint32_t(i) + 1u;  // At(i - 1)
      for (int32_t tap = 0; tap < 4; ++tap) {
        l[tap][k] = bl[(newest - uint32_t(tap)) & mask];
        r[tap][k] = br[(newest - uint32_t(tap)) & mask];
      }
    }
    const Float4 tt = Load4(t);
    const Float4 left = Cubic4(tt, Load4(l[0]), Load4(l[1]), Load4(l[2]), Load4(l[3]));
    const Float4 right = Cubic4(tt, Load4(r[0]), Load4(r[1]), Load4(r[2]), Load4(r[3]));
    Store4(rd + 2 * j, _mm_unpacklo_ps(left, right));
    Store4(rd + 2 * j + 4, _mm_unpackhi_ps(left, right));
  }
}

}  // namespace

bool Delay::ProcessChunkInLanes(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  // Glides first (they run free of the signal); nothing is stored until the reads are known to
  // lie behind the chunk's writes.
  alignas(16) float time[kMaxFrames], pingPong[kMaxFrames], bbd[kMaxFrames];
  float timeEnd = Time, pingPongEnd = PingPong, bbdEnd = Bbd;
  const bool timeMoves = GlideFrames<false>(timeEnd, TimeTarget, Smoothing, time, frames);
  GlideFrames<false>(pingPongEnd, PingPongTarget, Smoothing, pingPong, frames);
  GlideFrames<true>(bbdEnd, BbdTarget, Smoothing, bbd, frames);

  // Reads behind every write of the chunk: frame j's newest tap At(i - 1) must be older than its
  // own write (i >= j + 2), and the oldest must not wrap round onto the chunk's writes.
  const int32_t limit = static_cast<int32_t>(LineL.Mask) - kMaxFrames - 4;
  if (LineR.Mask != LineL.Mask) return false;
  alignas(16) float rd[2 * kMaxFrames];
  const uint32_t w = LineL.WriteIndex;
  if (LineR.WriteIndex != w) return false;
  if (!timeMoves) {
    const int32_t i = static_cast<int32_t>(time[0]);
    if (i < frames + 1 || i > limit) return false;
    ReadsAtOneTime(LineL, LineR, w, i, time[0] - static_cast<float>(i), frames, rd);
  } else {
    for (int32_t j = 0; j < frames; ++j) {
      const int32_t i = static_cast<int32_t>(time[j]);
      if (i < j + 2 || i > limit) return false;
    }
    ReadsAtFrameTimes(LineL, LineR, w, time, frames, rd);
  }

  // The colouring on (or fading) in any frame (the amounts past the chunk repeat its last one):
  // its hiss draws, each generator stepping only where the amount is above 0.
  const Float4 zero = Splat4(0.0f);
  const bool colour = Mask4(_mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(Load4(bbd), zero), _mm_cmpgt_ps(Load4(bbd + 4), zero)),
                                      _mm_or_ps(_mm_cmpgt_ps(Load4(bbd + 8), zero), _mm_cmpgt_ps(Load4(bbd + 12), zero)))) != 0;
  alignas(16) float noise[2 * kMaxFrames];
  if (colour) {
    // The generators in locals: stepped in the records, each draw would wait for the last one's
    // store to come back from memory.
    uint32_t stateL = BbdL.NoiseState, stateR = BbdR.NoiseState;
    for (int32_t j = 0; j < frames; ++j) {
      if (bbd[j] <= 0.0f) continue;
      noise[2 * j] = NextNoise(stateL);
      noise[2 * j + 1] = NextNoise(stateR);
    }
    BbdL.NoiseState = stateL;
    BbdR.NoiseState = stateR;
  }

  const uint32_t lastInL = BitsOf(inL[frames - 1]), lastInR = BitsOf(inR[frames - 1]);  // the outputs may overwrite them
  const uint32_t size = LineL.Mask + 1u;
  float* cellsL = w + uint32_t(frames) <= size ? LineL.Buffer.data() + w : nullptr;
  float* cellsR = cellsL ? LineR.Buffer.data() + w : nullptr;
  alignas(16) float writtenL[kMaxFrames], writtenR[kMaxFrames], feedbackL[kMaxFrames], feedbackR[kMaxFrames];
  // The states the last frame started from and ended with (a rest leaves them alike).
  Float4 hiCutBefore, loCutBefore, pole1Before, pole2Before, hiCut, loCut, pole1, pole2;
  const auto run = [&](auto colourTag) {
    constexpr bool Colour = decltype(colourTag)::value;
    // The filters frame by frame: y, the wet signal before its hiss, into ys (and the smoothed
    // hiss into hiss), both interleaved.
    alignas(16) float ys[2 * kMaxFrames], hiss[2 * kMaxFrames];
    Float4 hc = Set4(HiCutState[0], HiCutState[1], 0.0f, 0.0f), lc = Set4(LoCutState[0], LoCutState[1], 0.0f, 0.0f);
    Float4 p1 = Set4(BbdL.Pole1, BbdR.Pole1, 0.0f, 0.0f), p2 = Set4(BbdL.Pole2, BbdR.Pole2, 0.0f, 0.0f);
    Float4 smoothed = Set4(BbdL.SmoothedNoise, BbdR.SmoothedNoise, 0.0f, 0.0f);
    const Float4 hcCoef = Splat4(HiCutCoef), lcCoef = Splat4(LoCutCoef), gain = Set4(BbdL.Gain, BbdR.Gain, 0.0f, 0.0f);
    const auto frame = [&](int32_t j) {
      Float4 y = LoadPair(rd + 2 * j);
      const float b = bbd[j];
      if (Colour && b > 0.0f) {
        p1 = Add4(p1, Mul4(Sub4(y, p1), gain));
        p2 = Add4(p2, Mul4(Sub4(p1, p2), gain));
        y = Add4(y, Mul4(Sub4(p2, y), Splat4(b)));
      } else {
        p1 = p2 = y;
      }
      // Lanes 2 and 3 stay exactly 0 throughout (no denormals there).
      y = Add4(y, Set4(1e-18f, 1e-18f, 0.0f, 0.0f));
      y = Add4(y, Mul4(Sub4(hc, y), hcCoef));
      hc = y;
      lc = Add4(Mul4(Sub4(lc, y), lcCoef), y);
      StorePair(ys + 2 * j, Sub4(y, lc));
      if (Colour) {
        if (!(b <= 0.0f)) smoothed = Add4(smoothed, Mul4(Sub4(LoadPair(noise + 2 * j), smoothed), gain));
        StorePair(hiss + 2 * j, smoothed);
      }
    };
    const int32_t last = frames - 1;
    for (int32_t j = 0; j < last; ++j) frame(j);
    hiCutBefore = hc, loCutBefore = lc, pole1Before = p1, pole2Before = p2;
    frame(last);
    hiCut = hc, loCut = lc, pole1 = p1, pole2 = p2;
    // The frames past the chunk in its last four are worked out and dropped: zeros, not stale
    // stack bits (which could be denormals where the float mode does not flush them).
    for (int32_t j = 2 * frames; j < 2 * ((frames + 3) & ~3); ++j) ys[j] = hiss[j] = 0.0f;
    if (Colour) {
      alignas(16) float lanes[4];
      Store4(lanes, smoothed);
      BbdL.SmoothedNoise = lanes[0];
      BbdR.SmoothedNoise = lanes[1];
    }

    // Four frames per register, left and right apart: the outputs (the hiss where the colouring
    // is on), the soft-limited feedback, and the writes with the feedback of the frame before.
    const Float4 feedback = Splat4(Feedback), quarter = Splat4(0.25f), one = Splat4(1.0f), half = Splat4(0.5f);
    Float4 carryL = Splat4(FeedbackValue[0]), carryR = Splat4(FeedbackValue[1]);
    for (int32_t j = 0; j < frames; j += 4) {
      const int32_t n = frames - j < 4 ? frames - j : 4;
      const Float4 y01 = Load4(ys + 2 * j), y23 = Load4(ys + 2 * j + 4);
      const Float4 yL = Lefts(y01, y23), yR = Rights(y01, y23);
      Float4 oL, oR;
      const Float4 amount = Load4(bbd + j);
      if (Colour) {
        // y + smoothed x b x the hiss level where the amount is above 0, else y + 0.
        const Float4 on = _mm_cmpgt_ps(amount, zero), scale = Splat4(BbdL.HissLevel);
        const Float4 h01 = Load4(hiss + 2 * j), h23 = Load4(hiss + 2 * j + 4);
        oL = Add4(yL, And4(on, Mul4(Mul4(Lefts(h01, h23), amount), scale)));
        oR = Add4(yR, And4(on, Mul4(Mul4(Rights(h01, h23), amount), scale)));
      } else {
        oL = Add4(yL, zero);
        oR = Add4(yR, zero);
      }
      // Soft limit: the fed-back value peaks at 1 (at v = 2), so any feedback stays bounded.
      const Float4 vL = Mul4(yL, feedback), vR = Mul4(yR, feedback);
      const Float4 fL = Div4(vL, Add4(Mul4(Mul4(quarter, vL), vL), one));
      const Float4 fR = Div4(vR, Add4(Mul4(Mul4(quarter, vR), vR), one));
      Store4(feedbackL + j, fL);
      Store4(feedbackR + j, fR);
      const Float4 beforeL = FrameBefore(fL, carryL), beforeR = FrameBefore(fR, carryR);
      // Stereo: each line its own input and feedback. Ping-pong: the left line takes the mono
      // sum and the right line's feedback, the right line only the left line's feedback.
      const Float4 l = LoadUpTo4(inL + j, n), r = LoadUpTo4(inR + j, n), p = Load4(pingPong + j);
      const Float4 a = Add4(l, Mul4(Sub4(Mul4(Add4(l, r), half), l), p));
      const Float4 b = Sub4(r, Mul4(p, r));
      Float4 wL = Add4(Add4(a, beforeL), Mul4(Sub4(beforeR, beforeL), p));
      Float4 wR = Add4(Add4(b, beforeR), Mul4(Sub4(beforeL, beforeR), p));
      if (Colour) {
        const Float4 off = _mm_cmple_ps(amount, zero);
        wL = Select4(off, wL, SoftSaturate4(wL, amount));
        wR = Select4(off, wR, SoftSaturate4(wR, amount));
      }
      Store4(writtenL + j, wL);
      Store4(writtenR + j, wR);
      StoreUpTo4(outL + j, oL, n);
      StoreUpTo4(outR + j, oR, n);
      if (cellsL) {
        StoreUpTo4(cellsL + j, wL, n);
        StoreUpTo4(cellsR + j, wR, n);
      }
    }
  };
  if (colour) {
    run(std::true_type{});
  } else {
    run(std::false_type{});
  }

  const int32_t last = frames - 1;
  if (cellsL) {
    LineL.WriteIndex = LineR.WriteIndex = (w + uint32_t(frames)) & LineL.Mask;
  } else {
    for (int32_t j = 0; j < frames; ++j) {
      LineL.Write(writtenL[j]);
      LineR.Write(writtenR[j]);
    }
  }
  alignas(16) float lanes[4];
  const auto keep = [&lanes](Float4 v, float& left, float& right) {
    Store4(lanes, v);
    left = lanes[0];
    right = lanes[1];
  };
  keep(hiCut, HiCutState[0], HiCutState[1]);
  keep(loCut, LoCutState[0], LoCutState[1]);
  keep(pole1, BbdL.Pole1, BbdR.Pole1);
  keep(pole2, BbdL.Pole2, BbdR.Pole2);
  const float feedbackBeforeL = last > 0 ? feedbackL[last - 1] : FeedbackValue[0];
  const float feedbackBeforeR = last > 0 ? feedbackR[last - 1] : FeedbackValue[1];
  FeedbackValue[0] = feedbackL[last];
  FeedbackValue[1] = feedbackR[last];
  const float timeBefore = last > 0 ? time[last - 1] : Time;
  const float pingPongBefore = last > 0 ? pingPong[last - 1] : PingPong;
  const float bbdBefore = last > 0 ? bbd[last - 1] : Bbd;
  Time = time[last];
  PingPong = pingPong[last];
  Bbd = bbd[last];

  CountTrailingSame(writtenL, frames, Rest.WrittenL, Rest.SameL, size);
  CountTrailingSame(writtenR, frames, Rest.WrittenR, Rest.SameR, size);
  // A rest: the last frame left every state bit as it was and each line holds one value.
  if (Rest.SameL >= size && Rest.SameR >= size && Bbd == 0.0f && BbdTarget == 0.0f &&
      BitsOf(timeBefore) == BitsOf(Time) && BitsOf(pingPongBefore) == BitsOf(PingPong) &&
      BitsOf(bbdBefore) == BitsOf(Bbd) && BitsOf(feedbackBeforeL) == BitsOf(FeedbackValue[0]) &&
      BitsOf(feedbackBeforeR) == BitsOf(FeedbackValue[1]) && SamePairBits(hiCutBefore, hiCut) &&
      SamePairBits(loCutBefore, loCut) && SamePairBits(pole1Before, pole1) && SamePairBits(pole2Before, pole2)) {
    Rest.Active = true;
    Rest.InL = lastInL;
    Rest.InR = lastInR;
    Rest.OutL = outL[last];
    Rest.OutR = outR[last];
  }
  return true;
}

#else

bool Delay::ProcessChunkInLanes(const float*, const float*, float*, float*, int32_t) { return false; }

#endif

}  // namespace corvanthe
