// The delay over a chunk with both channels side by side in the lanes of one register. Every read
// of the chunk lies behind the chunk's first write whenever the delay is longer than the chunk
// (the time never goes below 1 ms, 44 samples at 44.1 kHz), so the line's cubic reads run first,
// four frames per register; then the frames' filters, feedback and writes run one by one in lanes
// (ping-pong's cross-feed is a lane swap), with the reference frame's operations in its order.

#include <cstring>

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

// Two floats (one frame's left and right) into the low lanes, and back.
inline Float4 LoadPair(const float* p) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
inline void StorePair(float* p, Float4 v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v)); }
inline Float4 SwapPair(Float4 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 0, 1)); }

// Up to four frames of one channel into a register (lanes past the end read 0).
inline Float4 LoadUpTo4(const float* p, int32_t n) {
  if (n >= 4) return Load4(p);
  alignas(16) float v[4] = {};
  for (int32_t k = 0; k < n; ++k) v[k] = p[k];
  return Load4(v);
}

// Interleaved left/right frames out to two channel arrays (positions 0..frames-1 of each).
inline void Deinterleave(const float* lr, float* left, float* right, int32_t frames) {
  int32_t j = 0;
  for (; j + 4 <= frames; j += 4) {
    const Float4 a = Load4(lr + 2 * j), b = Load4(lr + 2 * j + 4);
    Store4(left + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    Store4(right + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  for (; j < frames; ++j) {
    left[j] = lr[2 * j];
    right[j] = lr[2 * j + 1];
  }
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

// The states one frame carries to the next, left in lane 0 and right in lane 1.
struct LaneState {
  Float4 HiCut, LoCut, Feedback, Pole1, Pole2, Noise;
};

struct LaneConstants {
  Float4 HiCutCoef, LoCutCoef, Feedback, BbdGain;
};

// One frame's read through the colouring, the filters and the soft-limited feedback to the wet
// output; the feedback it starts from is kept for the frame's write (worked out after the loop,
// off the filters' chain). read: the line read, noise: the colouring's draws.
template <bool Colour>
inline void FrameInLanes(LaneState& s, const LaneConstants& k, const float* read, float b, const float* noise,
                         float* feedbackBefore, float* out) {
  StorePair(feedbackBefore, s.Feedback);
  Float4 y = LoadPair(read);
  if (Colour && b > 0.0f) {
    s.Pole1 = Add4(s.Pole1, Mul4(Sub4(y, s.Pole1), k.BbdGain));
    s.Pole2 = Add4(s.Pole2, Mul4(Sub4(s.Pole1, s.Pole2), k.BbdGain));
    y = Add4(y, Mul4(Sub4(s.Pole2, y), Splat4(b)));
  } else {
    s.Pole1 = s.Pole2 = y;
  }
  // Lanes 2 and 3 stay exactly 0 throughout (no denormals there).
  y = Add4(y, Set4(1e-18f, 1e-18f, 0.0f, 0.0f));
  y = Add4(y, Mul4(Sub4(s.HiCut, y), k.HiCutCoef));
  s.HiCut = y;
  s.LoCut = Add4(Mul4(Sub4(s.LoCut, y), k.LoCutCoef), y);
  y = Sub4(y, s.LoCut);
  // Soft limit: the fed-back value peaks at 1 (at v = 2), so any feedback stays bounded.
  const Float4 v = Mul4(y, k.Feedback);
  s.Feedback = Div4(v, Add4(Mul4(Mul4(Splat4(0.25f), v), v), Splat4(1.0f)));
  if (Colour && !(b <= 0.0f)) {
    s.Noise = Add4(s.Noise, Mul4(Sub4(LoadPair(noise), s.Noise), k.BbdGain));
    StorePair(out, Add4(y, Mul4(Mul4(s.Noise, Splat4(b)), Splat4(0.0004f))));
  } else {
    StorePair(out, Add4(y, Splat4(0.0f)));
  }
}

// The frames' writes, two frames per register (left, right, left, right): the input part, the
// feedback each frame started from and its ping-pong cross-feed (a swap within each pair), then
// the colouring's saturation where its amount is above 0. in, feedback, pingPong and amount are
// interleaved per frame (the amounts twice).
template <bool Colour>
inline void WritesInLanes(const float* in, const float* feedback, const float* pingPong, const float* amount,
                          int32_t frames, float* written) {
  for (int32_t j = 0; j < frames; j += 2) {
    const Float4 f = Load4(feedback + 2 * j);
    const Float4 other = _mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 3, 0, 1));
    Float4 w = Add4(Add4(Load4(in + 2 * j), f), Mul4(Sub4(other, f), Load4(pingPong + 2 * j)));
    if (Colour) {
      const Float4 b = Load4(amount + 2 * j);
      w = Select4(_mm_cmple_ps(b, Splat4(0.0f)), w, SoftSaturate4(w, b));
    }
    Store4(written + 2 * j, w);
  }
}

// The left and right lanes hold the same bits in a and b.
inline bool SamePairBits(Float4 a, Float4 b) {
  return (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b))) & 0xFF) == 0xFF;
}

// The length of the run of equal bits that ends the chunk's writes of one channel (interleaved),
// folded into the count of writes of one value in a row.
inline void CountTrailingSame(const float* written, int32_t frames, uint32_t& last, uint32_t& same, uint32_t size) {
  const uint32_t end = BitsOf(written[2 * (frames - 1)]);
  int32_t run = 1;
  while (run < frames && BitsOf(written[2 * (frames - 1 - run)]) == end) ++run;
  if (run == frames && end == last) {
    same = same + uint32_t(frames) < size ? same + uint32_t(frames) : size;
  } else {
    last = end;
    same = uint32_t(run);
  }
}

// The chunk's written values (interleaved) into the lines at the write indices, which then move on.
inline void WriteLines(DelayLine& lineL, DelayLine& lineR, const float* written, int32_t frames) {
  const uint32_t at = lineL.WriteIndex;
  if (at + uint32_t(frames) <= lineL.Mask + 1u && lineR.WriteIndex == at) {
    Deinterleave(written, lineL.Buffer.data() + at, lineR.Buffer.data() + at, frames);
    lineL.WriteIndex = lineR.WriteIndex = (at + uint32_t(frames)) & lineL.Mask;
    return;
  }
  for (int32_t j = 0; j < frames; ++j) {
    lineL.Write(written[2 * j]);
    lineR.Write(written[2 * j + 1]);
  }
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

  // The input part of each write: left takes the mono sum by the ping-pong amount, right loses
  // its own input by it; four frames per register, then interleaved (with the amounts, twice).
  alignas(16) float in[2 * kMaxFrames], pingPongs[2 * kMaxFrames], amounts[2 * kMaxFrames];
  for (int32_t j = 0; j < frames; j += 4) {
    const Float4 l = LoadUpTo4(inL + j, frames - j), r = LoadUpTo4(inR + j, frames - j);
    const Float4 p = Load4(pingPong + j);
    const Float4 a = Add4(l, Mul4(Sub4(Mul4(Add4(l, r), Splat4(0.5f)), l), p));
    const Float4 b = Sub4(r, Mul4(p, r));
    Store4(in + 2 * j, _mm_unpacklo_ps(a, b));
    Store4(in + 2 * j + 4, _mm_unpackhi_ps(a, b));
    Store4(pingPongs + 2 * j, _mm_unpacklo_ps(p, p));
    Store4(pingPongs + 2 * j + 4, _mm_unpackhi_ps(p, p));
    const Float4 c = Load4(bbd + j);
    Store4(amounts + 2 * j, _mm_unpacklo_ps(c, c));
    Store4(amounts + 2 * j + 4, _mm_unpackhi_ps(c, c));
  }

  // The colouring on (or fading) in any frame: its hiss draws, each generator stepping only
  // where the amount is above 0.
  bool colour = false;
  for (int32_t j = 0; j < frames; ++j) colour |= !(bbd[j] <= 0.0f);
  alignas(16) float noise[2 * kMaxFrames];
  if (colour) {
    for (int32_t j = 0; j < frames; ++j) {
      if (bbd[j] <= 0.0f) continue;
      noise[2 * j] = NextNoise(BbdL.NoiseState);
      noise[2 * j + 1] = NextNoise(BbdR.NoiseState);
    }
  }

  LaneState s{Set4(HiCutState[0], HiCutState[1], 0.0f, 0.0f), Set4(LoCutState[0], LoCutState[1], 0.0f, 0.0f),
              Set4(FeedbackValue[0], FeedbackValue[1], 0.0f, 0.0f), Set4(BbdL.Pole1, BbdR.Pole1, 0.0f, 0.0f),
              Set4(BbdL.Pole2, BbdR.Pole2, 0.0f, 0.0f), Set4(BbdL.SmoothedNoise, BbdR.SmoothedNoise, 0.0f, 0.0f)};
  const LaneConstants k{Splat4(HiCutCoef), Splat4(LoCutCoef), Splat4(Feedback), Set4(BbdL.Gain, BbdR.Gain, 0.0f, 0.0f)};
  // Each frame's feedback to start from (one more frame: the pairs of the writes' last register).
  alignas(16) float feedback[2 * kMaxFrames + 4], out[2 * kMaxFrames], written[2 * kMaxFrames];
  const int32_t last = frames - 1;
  if (colour) {
    for (int32_t j = 0; j < last; ++j)
      FrameInLanes<true>(s, k, rd + 2 * j, bbd[j], noise + 2 * j, feedback + 2 * j, out + 2 * j);
  } else {
    for (int32_t j = 0; j < last; ++j)
      FrameInLanes<false>(s, k, rd + 2 * j, 0.0f, nullptr, feedback + 2 * j, out + 2 * j);
  }
  // The last frame is watched for a rest: the states it starts from are kept.
  const LaneState before = s;
  if (colour) {
    FrameInLanes<true>(s, k, rd + 2 * last, bbd[last], noise + 2 * last, feedback + 2 * last, out + 2 * last);
    StorePair(feedback + 2 * frames, s.Feedback);
    WritesInLanes<true>(in, feedback, pingPongs, amounts, frames, written);
  } else {
    FrameInLanes<false>(s, k, rd + 2 * last, 0.0f, nullptr, feedback + 2 * last, out + 2 * last);
    StorePair(feedback + 2 * frames, s.Feedback);
    WritesInLanes<false>(in, feedback, pingPongs, amounts, frames, written);
  }

  const uint32_t lastInL = BitsOf(inL[last]), lastInR = BitsOf(inR[last]);  // the outputs may overwrite them
  WriteLines(LineL, LineR, written, frames);
  Deinterleave(out, outL, outR, frames);
  alignas(16) float lanes[4];
  const auto keep = [&lanes](Float4 v, float& left, float& right) {
    Store4(lanes, v);
    left = lanes[0];
    right = lanes[1];
  };
  keep(s.HiCut, HiCutState[0], HiCutState[1]);
  keep(s.LoCut, LoCutState[0], LoCutState[1]);
  keep(s.Feedback, FeedbackValue[0], FeedbackValue[1]);
  keep(s.Pole1, BbdL.Pole1, BbdR.Pole1);
  keep(s.Pole2, BbdL.Pole2, BbdR.Pole2);
  keep(s.Noise, BbdL.SmoothedNoise, BbdR.SmoothedNoise);
  const float timeBefore = last > 0 ? time[last - 1] : Time;
  const float pingPongBefore = last > 0 ? pingPong[last - 1] : PingPong;
  const float bbdBefore = last > 0 ? bbd[last - 1] : Bbd;
  Time = time[last];
  PingPong = pingPong[last];
  Bbd = bbd[last];

  CountTrailingSame(written, frames, Rest.WrittenL, Rest.SameL, LineL.Mask + 1u);
  CountTrailingSame(written + 1, frames, Rest.WrittenR, Rest.SameR, LineR.Mask + 1u);
  // A rest: the last frame left every state bit as it was and each line holds one value.
  if (Rest.SameL >= LineL.Mask + 1u && Rest.SameR >= LineR.Mask + 1u && Bbd == 0.0f && BbdTarget == 0.0f &&
      BitsOf(timeBefore) == BitsOf(Time) && BitsOf(pingPongBefore) == BitsOf(PingPong) &&
      BitsOf(bbdBefore) == BitsOf(Bbd) && SamePairBits(before.HiCut, s.HiCut) && SamePairBits(before.LoCut, s.LoCut) &&
      SamePairBits(before.Feedback, s.Feedback) && SamePairBits(before.Pole1, s.Pole1) && SamePairBits(before.Pole2, s.Pole2)) {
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
