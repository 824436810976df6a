// The ensemble, chorus and phaser over a chunk of up to 16 samples, with their state in locals.
// Within a chunk no tap reads a value written in the same chunk after its own sample (every
// read reaches back 6 or 8 ms, far more than 16 samples), so each line is written for the whole
// chunk first and then read for four consecutive samples per register: while the whole part of
// the delay stays put over those four (the oscillators move a tap by well under a sample per
// sample), the four neighbours of four samples are four unaligned loads. The oscillators, the
// colouring amount and the colouring filters are recurrences and run sample by sample, the
// colouring with a channel's three taps in one register. Every value is formed by the same
// operations in the same order as in the per-sample Process forms, which stay the reference, so
// the output is the same bit for bit.

#include <cmath>
#include <cstring>

#include "engine/dsp/Lanes4.h"
#include "engine/effects/Ensemble.h"
#include "engine/effects/ModulationLanes.h"
#include "engine/effects/OscillatorLanes.h"

namespace corvanthe {
namespace {

constexpr float kSin120 = 0.8660254f;
constexpr int kChunk = Ensemble::kChunk;

// Left tap j follows phase j of both oscillators; the right taps are the left ones rotated by 240
// degrees and inverted. Each phase value is S x alpha + C x beta, which forms ThreePhase's
// products and sums (a zero's sign aside, which the centre absorbs).
constexpr float kAlpha[Ensemble::kTaps] = {1.0f, -0.5f, -0.5f, 0.5f, -1.0f, 0.5f};
constexpr float kBeta[Ensemble::kTaps] = {0.0f, kSin120, -kSin120, kSin120, 0.0f, -kSin120};

inline uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// As in the per-sample forms.
inline float GlideBbd(float& amount, float target, float coef) {
  amount += (target - amount) * coef;
  if (target == 0.0f && amount < 1e-4f) amount = 0.0f;
  return amount;
}

inline int32_t NextQuietRun(int32_t run, float inL, float inR) {
  return (Bits(inL) | Bits(inR)) == 0 ? std::min(run, 1 << 30) + 1 : 0;
}

inline int32_t NextTameRun(int32_t run, bool tame, int32_t frames) {
  return tame ? std::min(run, 1 << 30) + frames : 0;
}

// Whether a whole chunk rests: no colouring now nor to come, inputs all +0 (silent), and the
// quiet run long enough already at its first sample. Then every sample of the chunk is quiet: the
// output is +0, the filter states 0, and the lines take +0 (or, once the run covers a ring,
// nothing).
inline bool ChunkRests(float amount, float target, int32_t run, float quietAfter, bool silent) {
  return amount == 0.0f && target == 0.0f && float(std::min(run, 1 << 30) + 1) > quietAfter && silent;
}

// The quiet run after frames more quiet samples (NextQuietRun, repeated).
inline int32_t QuietRunAfter(int32_t run, int32_t frames) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t(std::min(run, 1 << 30)) + frames, (1 << 30) + 1));
}

// The quiet writes of a resting chunk whose run before it was run: +0 while the run has not yet
// covered the ring, else only the write index moves.
inline void WriteQuietChunk(DelayLine& line, int32_t run, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    run = std::min(run, 1 << 30) + 1;
    if (static_cast<uint32_t>(run) > line.Mask + 1u) {
      line.WriteIndex = (line.WriteIndex + static_cast<uint32_t>(frames - k)) & line.Mask;
      return;
    }
    line.Write(0.0f);
  }
}

#if CORVANTHE_LANES4
// The ensemble's two oscillators and the chorus's stepped frames times side by side, one per lane
// (lane 3 idle), each lane with QuadratureOscillator::Step's products and sums.
inline void StepThree(QuadratureOscillator& a, QuadratureOscillator& b, QuadratureOscillator& c, int32_t frames) {
  Float4 s = Set4(a.S, b.S, c.S, 0.0f), co = Set4(a.C, b.C, c.C, 1.0f);
  const Float4 rotSin = Set4(a.RotSin, b.RotSin, c.RotSin, 0.0f);
  const Float4 rotCos = Set4(a.RotCos, b.RotCos, c.RotCos, 1.0f);
  for (int32_t k = 0; k < frames; ++k) {
    const Float4 cn = Sub4(Mul4(co, rotCos), Mul4(s, rotSin));
    s = Add4(Mul4(s, rotCos), Mul4(co, rotSin));
    co = cn;
  }
  StoreThree(a, b, c, s, co);
}
#endif

// Whether every read of a chunk stays clear of the values the chunk writes after the read's own
// sample: at least one sample back for the cubic's newest neighbour, and short of the oldest
// cells the chunk overwrites. reach bounds how far the oscillators move a tap off its centre.
inline bool ReadsFit(float centre, float reach, uint32_t size) {
  return centre - reach >= 2.0f && centre + reach + 4.0f + float(kChunk) <= float(size);
}

}  // namespace

void Ensemble::SettleRecords() {
  if (!RecordsPending) return;
  RecordsPending = false;
  const float centre = static_cast<float>(0.006 * double(SampleRate));
  for (int tap = 0; tap < kTaps; ++tap) {
    const float slow = PendingSlowS * kAlpha[tap] + PendingSlowC * kBeta[tap];
    const float fast = PendingFastS * kAlpha[tap] + PendingFastC * kBeta[tap];
    Records[tap].Pole1 = Records[tap].Pole2 =
        Lines[tap / 3].Read(centre + slow * PendingDepthSlow + fast * PendingDepthFast);
  }
}

void Chorus::SettleRecords() {
  if (!RecordsPending) return;
  RecordsPending = false;
  RecordL.Pole1 = RecordL.Pole2 = LineL.Read(PendingDepthL);
  RecordR.Pole1 = RecordR.Pole2 = LineR.Read(PendingDepthR);
}

void Ensemble::HoldRecords() {
  RecordsPending = true;
  PendingSlowS = LfoSlow.S;
  PendingSlowC = LfoSlow.C;
  PendingFastS = LfoFast.S;
  PendingFastC = LfoFast.C;
  PendingDepthSlow = DepthSlow;
  PendingDepthFast = DepthFast;
}

void Chorus::HoldRecords() {
  const float centre = static_cast<float>(0.008 * double(SampleRate));
  const float d = Lfo.S * Depth;
  RecordsPending = true;
  PendingDepthL = centre + d;
  PendingDepthR = centre - d;
}

#if CORVANTHE_LANES4
namespace {

// The values of a register kept from the compiler's view: a loop of plain loads and stores would
// otherwise become a call to memcpy, whose start-up costs more than a chunk's copy.
inline Float4 Opaque4(Float4 v) {
#if defined(__GNUC__)
  asm("" : "+x"(v));
#endif
  return v;
}

// The first count (1..3) values at p, zeros after.
inline Float4 LoadPartial4(const float* p, int32_t count) {
  return Set4(p[0], count > 1 ? p[1] : 0.0f, count > 2 ? p[2] : 0.0f, 0.0f);
}

// SoftSaturate(in[k], amount[k]) for frames samples, four per register with its operations and
// branches as selects (the division by 1.5 stays a division). Returns the line's inputs: in
// itself where no amount is above 0 (SoftSaturate returns its input), else scratch (room for
// frames rounded up to four).
const float* SaturateFrames(const float* in, const float* amount, float* scratch, int32_t frames, bool coloured) {
  if (!coloured) return in;
  for (int32_t k = 0; k < frames; k += 4) {
    const bool whole = k + 4 <= frames;
    const Float4 v = whole ? Load4(in + k) : LoadPartial4(in + k, frames - k);
    const Float4 a = whole ? Load4(amount + k) : LoadPartial4(amount + k, frames - k);
    const Float4 c = Mul4(Splat4(1.5f), v);
    const Float4 c2 = Mul4(c, c);
    Float4 s = Div4(Mul4(c, Add4(c2, Splat4(27.0f))), Add4(Mul4(Splat4(9.0f), c2), Splat4(27.0f)));
    s = Select4(_mm_cmpgt_ps(c, Splat4(3.0f)), Splat4(1.0f), Select4(Less4(c, Splat4(-3.0f)), Splat4(-1.0f), s));
    const Float4 blended = Add4(v, Mul4(Sub4(Div4(s, Splat4(1.5f)), v), a));
    Store4(scratch + k, Select4(_mm_cmple_ps(a, Splat4(0.0f)), v, blended));
  }
  return scratch;
}

// Whether a[k] and b[k] hold the same bits for k = 0 .. frames-1.
inline bool SameBitsEach(const float* a, const float* b, int32_t frames) {
  int32_t k = 0;
  int differ = 0;
  for (; k + 4 <= frames; k += 4)
    differ |= _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(Load4(a + k)), _mm_castps_si128(Load4(b + k)))) ^
              0xFFFF;
  for (; k < frames; ++k) differ |= Bits(a[k]) != Bits(b[k]);
  return differ == 0;
}

// One line read at depth[k] for samples k = 0 .. frames-1 (rounded up to four; the depth array
// is padded), sample k's newest value sitting at position newest0 + k.
void ReadFrames(const DelayLine& line, uint32_t newest0, const float* depth, float* out, int32_t frames) {
  const float* buffer = line.Buffer.data();
  const int32_t mask = static_cast<int32_t>(line.Mask);
  for (int32_t k = 0; k < frames; k += 4) {
    const Float4 d = Load4(depth + k);
    const __m128i whole = _mm_cvttps_epi32(d);
    const Float4 t = Sub4(d, _mm_cvtepi32_ps(whole));
    const bool same = _mm_movemask_epi8(_mm_cmpeq_epi32(whole, _mm_shuffle_epi32(whole, 0))) == 0xFFFF;
    const int32_t p0 = static_cast<int32_t>((newest0 + static_cast<uint32_t>(k) -
                                              static_cast<uint32_t>(_mm_cvtsi128_si32(whole))) &
                                             static_cast<uint32_t>(mask));
    Float4 ym1, y0, y1, y2;
    if (same && p0 >= 2 && p0 + 4 <= mask) {
      ym1 = Load4(buffer + p0 + 1);
      y0 = Load4(buffer + p0);
      y1 = Load4(buffer + p0 - 1);
      y2 = Load4(buffer + p0 - 2);
    } else {
      alignas(16) int32_t w[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(w), whole);
      alignas(16) float g[4][4];
      for (int j = 0; j < 4; ++j) {
        const uint32_t p = newest0 + static_cast<uint32_t>(k + j) - static_cast<uint32_t>(w[j]);
        g[0][j] = buffer[(p + 1u) & line.Mask];
        g[1][j] = buffer[p & line.Mask];
        g[2][j] = buffer[(p - 1u) & line.Mask];
        g[3][j] = buffer[(p - 2u) & line.Mask];
      }
      ym1 = Load4(g[0]);
      y0 = Load4(g[1]);
      y1 = Load4(g[2]);
      y2 = Load4(g[3]);
    }
    Store4(out + k, Cubic4(t, ym1, y0, y1, y2));
  }
}

// Writes a chunk's values into a line; a quiet sample whose run already covers the ring leaves
// its cell alone (it holds +0, as the per-sample form's quiet write assumes).
void WriteFrames(DelayLine& line, const float* values, const int32_t* runs, const bool* quiet, int32_t frames,
                 bool anyQuiet) {
  float* buffer = line.Buffer.data();
  const uint32_t w = line.WriteIndex;
  const uint32_t mask = line.Mask;
  if (!anyQuiet && w + static_cast<uint32_t>(frames) <= mask + 1u) {
    int32_t k = 0;
    for (; k + 4 <= frames; k += 4) Store4(buffer + w + k, Load4(values + k));
    for (; k < frames; ++k) buffer[w + static_cast<uint32_t>(k)] = values[k];
    line.WriteIndex = (w + static_cast<uint32_t>(frames)) & mask;
    return;
  }
  for (int32_t k = 0; k < frames; ++k) {
    if (quiet[k] && static_cast<uint32_t>(runs[k]) > mask + 1u) continue;
    buffer[(w + static_cast<uint32_t>(k)) & mask] = values[k];
  }
  line.WriteIndex = (w + static_cast<uint32_t>(frames)) & mask;
}

// NextRandom in lanes: the low 32 bits of state x 1664525 (SSE2 has no 32-bit low multiply, so
// two 32 x 32 -> 64 multiplies of the even and odd lanes) plus 1013904223.
inline __m128i NextRandom4(__m128i state) {
  const __m128i factor = _mm_set1_epi32(1664525);
  const __m128i even = _mm_mul_epu32(state, factor);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(state, 32), factor);
  const __m128i low = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                         _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  return _mm_add_epi32(low, _mm_set1_epi32(1013904223));
}

// Three colouring records (lanes 0..2; lane 3 idle) in registers for a chunk.
struct ColourLanes {
  Float4 Gain, Pole1, Pole2, Noise, Level;
  __m128i State;

  void Load(const BucketBrigade* r) {
    Gain = Set4(r[0].Gain, r[1].Gain, r[2].Gain, 0.0f);
    Level = Set4(r[0].HissLevel, r[1].HissLevel, r[2].HissLevel, 0.0f);
    Pole1 = Set4(r[0].Pole1, r[1].Pole1, r[2].Pole1, 0.0f);
    Pole2 = Set4(r[0].Pole2, r[1].Pole2, r[2].Pole2, 0.0f);
    Noise = Set4(r[0].SmoothedNoise, r[1].SmoothedNoise, r[2].SmoothedNoise, 0.0f);
    State = _mm_setr_epi32(static_cast<int32_t>(r[0].NoiseState), static_cast<int32_t>(r[1].NoiseState),
                           static_cast<int32_t>(r[2].NoiseState), 0);
  }
  void Store(BucketBrigade* r, int taps) const {
    alignas(16) float p1[4], p2[4], no[4];
    alignas(16) uint32_t st[4];
    Store4(p1, Pole1);
    Store4(p2, Pole2);
    Store4(no, Noise);
    _mm_store_si128(reinterpret_cast<__m128i*>(st), State);
    for (int j = 0; j < taps; ++j) {
      r[j].Pole1 = p1[j];
      r[j].Pole2 = p2[j];
      r[j].SmoothedNoise = no[j];
      r[j].NoiseState = st[j];
    }
  }
  // BucketBrigadeFilter(y) + BucketBrigadeNoise for each lane, for one sample with amount b.
  // (The noise runs unless b <= 0 and the filter while b > 0, as in the scalar helpers.)
  Float4 Step(Float4 y, float b) {
    const Float4 bb = Splat4(b);
    Float4 hiss = Splat4(0.0f);
    if (!(b <= 0.0f)) {
      State = NextRandom4(State);
      const Float4 n = Mul4(_mm_cvtepi32_ps(State), Splat4(1.0f / 2147483648.0f));
      Noise = Add4(Noise, Mul4(Sub4(n, Noise), Gain));
      hiss = Mul4(Mul4(Noise, bb), Level);
    }
    if (b > 0.0f) {
      Pole1 = Add4(Pole1, Mul4(Sub4(y, Pole1), Gain));
      Pole2 = Add4(Pole2, Mul4(Sub4(Pole1, Pole2), Gain));
      return Add4(Add4(y, Mul4(Sub4(Pole2, y), bb)), hiss);
    }
    Pole1 = y;
    Pole2 = y;
    return Add4(y, hiss);
  }
};

inline float Lane(Float4 v, int j) {
  alignas(16) float a[4];
  Store4(a, v);
  return a[j];
}

}  // namespace

ChunkInputs ScanChunkInputs(const float* inL, const float* inR, int32_t frames) {
  const Float4 tameLimit = Splat4(kTame);
  const __m128i zero = _mm_setzero_si128();
  Float4 tame = _mm_castsi128_ps(_mm_set1_epi32(-1));
  __m128i any = zero, quiet = zero;
  int32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const Float4 l = Load4(inL + k), r = Load4(inR + k);
    tame = And4(tame, And4(_mm_cmple_ps(Abs4(l), tameLimit), _mm_cmple_ps(Abs4(r), tameLimit)));
    const __m128i bits = _mm_or_si128(_mm_castps_si128(l), _mm_castps_si128(r));
    any = _mm_or_si128(any, bits);
    quiet = _mm_or_si128(quiet, _mm_cmpeq_epi32(bits, zero));
  }
  ChunkInputs c;
  c.Tame = Mask4(tame) == 0xF;
  c.Silent = _mm_movemask_epi8(_mm_cmpeq_epi32(any, zero)) == 0xFFFF;
  c.Sounding = _mm_movemask_epi8(quiet) == 0;
  for (; k < frames; ++k) {
    c.Tame &= std::fabs(inL[k]) <= kTame && std::fabs(inR[k]) <= kTame;
    const uint32_t bits = Bits(inL[k]) | Bits(inR[k]);
    c.Silent &= bits == 0;
    c.Sounding &= bits != 0;
  }
  return c;
}

namespace {

// Two oscillators stepped frames times in registers (as QuadratureOscillator::Step); with Keep
// each step's pair is kept, padded to kChunk with the last.
template <bool Keep>
inline void StepPair(QuadratureOscillator& a, QuadratureOscillator& b, int32_t frames, float* aS, float* aC,
                     float* bS, float* bC) {
  float as = a.S, ac = a.C, bs = b.S, bc = b.C;
  const float aSin = a.RotSin, aCos = a.RotCos, bSin = b.RotSin, bCos = b.RotCos;
  for (int32_t k = 0; k < frames; ++k) {
    const float ca = ac * aCos - as * aSin;
    const float sa = as * aCos + ac * aSin;
    const float cb = bc * bCos - bs * bSin;
    const float sb = bs * bCos + bc * bSin;
    ac = ca;
    as = sa;
    bc = cb;
    bs = sb;
    if constexpr (Keep) {
      aS[k] = as;
      aC[k] = ac;
      bS[k] = bs;
      bC[k] = bc;
    }
  }
  if constexpr (Keep) {
    for (int32_t k = frames; k < kChunk; ++k) {
      aS[k] = as;
      aC[k] = ac;
      bS[k] = bs;
      bC[k] = bc;
    }
  }
  a.S = as;
  a.C = ac;
  b.S = bs;
  b.C = bc;
}

inline void StepOne(QuadratureOscillator& o, int32_t frames) {
  float s = o.S, c = o.C;
  const float sin = o.RotSin, cos = o.RotCos;
  for (int32_t k = 0; k < frames; ++k) {
    const float cn = c * cos - s * sin;
    s = s * cos + c * sin;
    c = cn;
  }
  o.S = s;
  o.C = c;
}

// A chunk's values written into a line as they are.
inline void WritePlain(DelayLine& line, const float* values, int32_t frames) {
  float* buffer = line.Buffer.data();
  const uint32_t w = line.WriteIndex;
  const uint32_t mask = line.Mask;
  if (w + static_cast<uint32_t>(frames) <= mask + 1u) {
    int32_t k = 0;
    for (; k + 4 <= frames; k += 4) Store4(buffer + w + k, Load4(values + k));
    for (; k < frames; ++k) buffer[w + static_cast<uint32_t>(k)] = values[k];
  } else {
    for (int32_t k = 0; k < frames; ++k) buffer[(w + static_cast<uint32_t>(k)) & mask] = values[k];
  }
  line.WriteIndex = (w + static_cast<uint32_t>(frames)) & mask;
}

// Every tap's reads over a chunk (frames rounded up to four), from the oscillators' pairs.
void ReadTaps(const Ensemble& e, const uint32_t* newest0, float centre, const float* slowS, const float* slowC,
              const float* fastS, const float* fastC, float (*y)[kChunk], int32_t rounded) {
  for (int tap = 0; tap < Ensemble::kTaps; ++tap) {
    alignas(16) float depth[kChunk];
    const Float4 alpha = Splat4(kAlpha[tap]), beta = Splat4(kBeta[tap]);
    for (int32_t k = 0; k < rounded; k += 4) {
      const Float4 slow = Add4(Mul4(Load4(slowS + k), alpha), Mul4(Load4(slowC + k), beta));
      const Float4 fast = Add4(Mul4(Load4(fastS + k), alpha), Mul4(Load4(fastC + k), beta));
      Store4(depth + k, Add4(Add4(Splat4(centre), Mul4(slow, Splat4(e.DepthSlow))), Mul4(fast, Splat4(e.DepthFast))));
    }
    ReadFrames(e.Lines[tap / 3], newest0[tap / 3], depth, y[tap], rounded);
  }
}

// Without colouring each tap adds y + 0 and the filter states follow the last read.
void SumPlainTaps(Ensemble& e, const float (*y)[kChunk], float* outL, float* outR, int32_t frames) {
  const int32_t rounded = (frames + 3) & ~3;
  const Float4 zero = Splat4(0.0f), half = Splat4(0.5f);
  for (int32_t k = 0; k < rounded; k += 4) {
    alignas(16) float l[4], r[4];
    Float4 sum = Add4(zero, Add4(Load4(y[0] + k), zero));
    sum = Add4(sum, Add4(Load4(y[1] + k), zero));
    sum = Add4(sum, Add4(Load4(y[2] + k), zero));
    Store4(l, Mul4(half, sum));
    sum = Add4(zero, Add4(Load4(y[3] + k), zero));
    sum = Add4(sum, Add4(Load4(y[4] + k), zero));
    sum = Add4(sum, Add4(Load4(y[5] + k), zero));
    Store4(r, Mul4(half, sum));
    for (int j = 0; j < 4 && k + j < frames; ++j) {
      outL[k + j] = l[j];
      outR[k + j] = r[j];
    }
  }
  for (int tap = 0; tap < Ensemble::kTaps; ++tap) e.Records[tap].Pole1 = e.Records[tap].Pole2 = y[tap][frames - 1];
  e.RecordsPending = false;
}

// The plain chorus's output: each read plus 0 (as the colouring's path adds its +0 term), and
// both records' poles at the chunk's last read, where an uncoloured colouring would leave them.
void EmitPlainReads(const float* yL, const float* yR, float* outL, float* outR, int32_t frames, int32_t rounded,
                    BucketBrigade& recordL, BucketBrigade& recordR) {
  const Float4 zero = Splat4(0.0f);
  for (int32_t k = 0; k < rounded; k += 4) {
    alignas(16) float l[4], r[4];
    Store4(l, Add4(Load4(yL + k), zero));
    Store4(r, Add4(Load4(yR + k), zero));
    for (int j = 0; j < 4 && k + j < frames; ++j) {
      outL[k + j] = l[j];
      outR[k + j] = r[j];
    }
  }
  recordL.Pole1 = recordL.Pole2 = yL[frames - 1];
  recordR.Pole1 = recordR.Pole2 = yR[frames - 1];
}


// Either unit rests unheard when no colouring is on or coming and its input has stayed tame for
// longer than its lines reach.
bool RestsUnheardWith(float bbd, float bbdTarget, int32_t tameRun, uint32_t size, const ChunkInputs& inputs) {
  return bbd == 0.0f && bbdTarget == 0.0f && tameRun >= 0 && static_cast<uint32_t>(tameRun) >= size && inputs.Tame;
}

// A chunk of 1..kChunk frames scanned and run in one piece; any other length frame by frame.
template <class Unit>
void ChunkOrFrames(Unit& unit, const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  if (frames < 1 || frames > kChunk) {
    float l, r;
    for (int32_t k = 0; k < frames; ++k) unit.Process(inL[k], inR[k], outL ? outL[k] : l, outR ? outR[k] : r);
    return;
  }
  unit.ProcessChunk(inL, inR, outL, outR, frames, ScanChunkInputs(inL, inR, frames));
}

// The chorus's colouring: both sides' records in lanes 0 and 1 (a quiet sample sets their poles
// to 0 and gives +0).
void ColourChorus(BucketBrigade& recordL, BucketBrigade& recordR, const float* yL, const float* yR,
                  const float* amount, const bool* quiet, float* outL, float* outR, int32_t frames) {
  BucketBrigade pair[3] = {recordL, recordR, recordR};
  ColourLanes lanes;
  lanes.Load(pair);
  for (int32_t k = 0; k < frames; ++k) {
    if (quiet[k]) {
      lanes.Pole1 = lanes.Pole2 = Splat4(0.0f);
      outL[k] = outR[k] = 0.0f;
      continue;
    }
    const Float4 v = lanes.Step(Set4(yL[k], yR[k], 0.0f, 0.0f), amount[k]);
    outL[k] = Lane(v, 0);
    outR[k] = Lane(v, 1);
  }
  lanes.Store(pair, 2);
  recordL = pair[0];
  recordR = pair[1];
}

}  // namespace

bool Ensemble::RestsUnheard(const ChunkInputs& inputs) const {
  return RestsUnheardWith(Bbd, BbdTarget, TameRun, std::min(Lines[0].Mask, Lines[1].Mask) + 1u, inputs);
}

bool Ensemble::RestsUnheard(const float* inL, const float* inR, int32_t frames) const {
  return RestsUnheard(ScanChunkInputs(inL, inR, frames));
}

void Ensemble::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  ChunkOrFrames(*this, inL, inR, outL, outR, frames);
}

void Ensemble::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                            const ChunkInputs& inputs, DeferredColour* defer) {
  // Unheard: the output goes to scratch, and only what the state needs of it is formed.
  alignas(16) float scratchL[kChunk], scratchR[kChunk];
  const bool heard = outL != nullptr;
  if (!heard) {
    outL = scratchL;
    outR = scratchR;
  }
  if (!heard && WritePlainUnheard(inL, inR, frames, inputs)) {
    StepPair<false>(LfoSlow, LfoFast, frames, nullptr, nullptr, nullptr, nullptr);
    HoldRecords();
    return;
  }
  const float centre = static_cast<float>(0.006 * double(SampleRate));
  const uint32_t size = std::min(Lines[0].Mask, Lines[1].Mask) + 1u;
  const float reach = std::fabs(DepthSlow) + std::fabs(DepthFast) + 2.0f;
  if (!ReadsFit(centre, reach, size)) {
    for (int32_t k = 0; k < frames; ++k) Process(inL[k], inR[k], outL[k], outR[k]);
    return;
  }
  const float quietAfter = centre + DepthSlow + DepthFast + 4.0f;
  if (ChunkRests(Bbd, BbdTarget, QuietRun, quietAfter, inputs.Silent)) {
    // Only the oscillators move; the colouring amount's glide ends at exactly 0 again.
    Bbd = 0.0f;
    StepPair<false>(LfoSlow, LfoFast, frames, nullptr, nullptr, nullptr, nullptr);
    for (DelayLine& line : Lines) WriteQuietChunk(line, QuietRun, frames);
    QuietRun = QuietRunAfter(QuietRun, frames);
    TameRun = NextTameRun(TameRun, true, frames);
    for (BucketBrigade& r : Records) r.Pole1 = r.Pole2 = 0.0f;
    RecordsPending = false;
    for (int32_t k = 0; k < frames; ++k) outL[k] = outR[k] = 0.0f;
    return;
  }
  TameRun = NextTameRun(TameRun, inputs.Tame, frames);
  alignas(16) float slowS[kChunk], slowC[kChunk], fastS[kChunk], fastC[kChunk];
  const int32_t rounded = (frames + 3) & ~3;
  alignas(16) float ownReads[kTaps][kChunk];
  float (*y)[kChunk] = defer != nullptr ? defer->Reads : ownReads;

  if (Bbd == 0.0f && BbdTarget == 0.0f && inputs.Sounding && !(0.0f > quietAfter)) {
    // No colouring (the amount glides to exactly +0 at once and stays) and no quiet sample: the
    // lines take the inputs as they are. (Unheard, this chunk went through WritePlainUnheard.)
    Bbd = 0.0f;
    QuietRun = 0;
    const uint32_t newest0[2] = {Lines[0].WriteIndex, Lines[1].WriteIndex};
    WritePlain(Lines[0], inL, frames);
    WritePlain(Lines[1], inR, frames);
    StepPair<true>(LfoSlow, LfoFast, frames, slowS, slowC, fastS, fastC);
    ReadTaps(*this, newest0, centre, slowS, slowC, fastS, fastC, y, rounded);
    SumPlainTaps(*this, y, outL, outR, frames);
    return;
  }
  if (RecordsPending) SettleRecords();

  // The recurrences sample by sample: oscillators, colouring amount, quiet run, line inputs.
  alignas(16) float ownAmount[kChunk], ownInput[2][kChunk];
  float* amount = defer != nullptr ? defer->Amount : ownAmount;
  float (*input)[kChunk] = defer != nullptr ? defer->Input : ownInput;
  int32_t runs[kChunk];
  bool quiet[kChunk];
  int32_t quietCount = 0;
  bool coloured = false, filtered = true;
  StepPair<true>(LfoSlow, LfoFast, frames, slowS, slowC, fastS, fastC);
  // The recurrences in locals: the stores to the flags (a bool may alias anything) would otherwise
  // send each step through memory.
  float bbd = Bbd;
  int32_t run = QuietRun;
  for (int32_t k = 0; k < frames; ++k) {
    const float b = GlideBbd(bbd, BbdTarget, BbdCoef);
    amount[k] = b;
    coloured |= !(b <= 0.0f);
    filtered &= b > 0.0f;
    run = NextQuietRun(run, inL[k], inR[k]);
    runs[k] = run;
    quiet[k] = b == 0.0f && float(run) > quietAfter;
    quietCount += quiet[k];
  }
  Bbd = bbd;
  QuietRun = run;
  const float* lineIn[2] = {SaturateFrames(inL, amount, input[0], frames, coloured),
                             SaturateFrames(inR, amount, input[1], frames, coloured)};
  if (defer != nullptr) defer->Saturated = coloured;

  const uint32_t newest0[2] = {Lines[0].WriteIndex, Lines[1].WriteIndex};
  WriteFrames(Lines[0], lineIn[0], runs, quiet, frames, quietCount > 0);
  WriteFrames(Lines[1], lineIn[1], runs, quiet, frames, quietCount > 0);
  if (quietCount == frames) {
    for (BucketBrigade& r : Records) r.Pole1 = r.Pole2 = 0.0f;
    for (int32_t k = 0; k < frames; ++k) outL[k] = outR[k] = 0.0f;
    return;
  }

  if (!heard && !coloured) {
    // Without colouring the filter states follow the last sample's read (or 0 when it was quiet).
    const int32_t last = frames - 1;
    for (int tap = 0; tap < kTaps; ++tap) {
      float v = 0.0f;
      if (!quiet[last]) {
        const float slow = slowS[last] * kAlpha[tap] + slowC[last] * kBeta[tap];
        const float fast = fastS[last] * kAlpha[tap] + fastC[last] * kBeta[tap];
        v = Lines[tap / 3].Read(centre + slow * DepthSlow + fast * DepthFast);
      }
      Records[tap].Pole1 = Records[tap].Pole2 = v;
    }
    return;
  }
  ReadTaps(*this, newest0, centre, slowS, slowC, fastS, fastC, y, rounded);

  if (!coloured && quietCount == 0) {
    SumPlainTaps(*this, y, outL, outR, frames);
    return;
  }
  if (defer != nullptr && heard && filtered && quietCount == 0) {
    defer->Deferred = true;
    defer->OutL = outL;
    defer->OutR = outR;
    return;
  }

#if defined(__x86_64__)
  if (ModulationLanesUseAvx2()) {
    EnsembleColourAvx2(Records, y, amount, quiet, outL, outR, frames);
    return;
  }
#endif
  EnsembleColourBaseline(Records, y, amount, quiet, outL, outR, frames);
}

void EnsembleColourBaseline(BucketBrigade* records, const float (*reads)[16], const float* amount,
                            const bool* quiet, float* outL, float* outR, int32_t frames) {
  ColourLanes left, right;
  left.Load(records);
  right.Load(records + 3);
  for (int32_t k = 0; k < frames; ++k) {
    if (quiet[k]) {
      left.Pole1 = left.Pole2 = right.Pole1 = right.Pole2 = Splat4(0.0f);
      outL[k] = outR[k] = 0.0f;
      continue;
    }
    const Float4 vl = left.Step(Set4(reads[0][k], reads[1][k], reads[2][k], 0.0f), amount[k]);
    const Float4 vr = right.Step(Set4(reads[3][k], reads[4][k], reads[5][k], 0.0f), amount[k]);
    alignas(16) float l[4], r[4];
    Store4(l, vl);
    Store4(r, vr);
    outL[k] = 0.5f * (((0.0f + l[0]) + l[1]) + l[2]);
    outR[k] = 0.5f * (((0.0f + r[0]) + r[1]) + r[2]);
  }
  left.Store(records, 3);
  right.Store(records + 3, 3);
}

bool Ensemble::WritePlainUnheard(const float* inL, const float* inR, int32_t frames, const ChunkInputs& inputs) {
  const float centre = static_cast<float>(0.006 * double(SampleRate));
  const uint32_t size = std::min(Lines[0].Mask, Lines[1].Mask) + 1u;
  const float reach = std::fabs(DepthSlow) + std::fabs(DepthFast) + 2.0f;
  const float quietAfter = centre + DepthSlow + DepthFast + 4.0f;
  if (!ReadsFit(centre, reach, size) || Bbd != 0.0f || BbdTarget != 0.0f || !inputs.Sounding || 0.0f > quietAfter)
    return false;
  TameRun = NextTameRun(TameRun, inputs.Tame, frames);
  Bbd = 0.0f;
  QuietRun = 0;
  WritePlain(Lines[0], inL, frames);
  WritePlain(Lines[1], inR, frames);
  return true;
}

bool Chorus::WritePlainUnheard(const float* inL, const float* inR, int32_t frames, const ChunkInputs& inputs) {
  const float centre = static_cast<float>(0.008 * double(SampleRate));
  const uint32_t size = std::min(LineL.Mask, LineR.Mask) + 1u;
  const float quietAfter = centre + Depth + 4.0f;
  if (!ReadsFit(centre, std::fabs(Depth) + 2.0f, size) || Bbd != 0.0f || BbdTarget != 0.0f || !inputs.Sounding ||
      0.0f > quietAfter)
    return false;
  TameRun = NextTameRun(TameRun, inputs.Tame, frames);
  Bbd = 0.0f;
  QuietRun = 0;
  WritePlain(LineL, inL, frames);
  WritePlain(LineR, inR, frames);
  return true;
}

bool Chorus::RestsUnheard(const ChunkInputs& inputs) const {
  return RestsUnheardWith(Bbd, BbdTarget, TameRun, std::min(LineL.Mask, LineR.Mask) + 1u, inputs);
}

bool Chorus::RestsUnheard(const float* inL, const float* inR, int32_t frames) const {
  return RestsUnheard(ScanChunkInputs(inL, inR, frames));
}

void Chorus::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  ChunkOrFrames(*this, inL, inR, outL, outR, frames);
}

void Chorus::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                          const ChunkInputs& inputs, DeferredColour* defer, const DeferredColour* shared) {
  alignas(16) float scratchL[kChunk], scratchR[kChunk];
  const bool heard = outL != nullptr;
  if (!heard) {
    outL = scratchL;
    outR = scratchR;
  }
  if (!heard && WritePlainUnheard(inL, inR, frames, inputs)) {
    StepOne(Lfo, frames);
    HoldRecords();
    return;
  }
  const float centre = static_cast<float>(0.008 * double(SampleRate));
  const uint32_t size = std::min(LineL.Mask, LineR.Mask) + 1u;
  if (!ReadsFit(centre, std::fabs(Depth) + 2.0f, size)) {
    for (int32_t k = 0; k < frames; ++k) Process(inL[k], inR[k], outL[k], outR[k]);
    return;
  }
  const float quietAfter = centre + Depth + 4.0f;
  if (ChunkRests(Bbd, BbdTarget, QuietRun, quietAfter, inputs.Silent)) {
    Bbd = 0.0f;
    StepOne(Lfo, frames);
    WriteQuietChunk(LineL, QuietRun, frames);
    WriteQuietChunk(LineR, QuietRun, frames);
    QuietRun = QuietRunAfter(QuietRun, frames);
    TameRun = NextTameRun(TameRun, true, frames);
    RecordL.Pole1 = RecordL.Pole2 = RecordR.Pole1 = RecordR.Pole2 = 0.0f;
    RecordsPending = false;
    for (int32_t k = 0; k < frames; ++k) outL[k] = outR[k] = 0.0f;
    return;
  }
  TameRun = NextTameRun(TameRun, inputs.Tame, frames);
  alignas(16) float depthL[kChunk], depthR[kChunk];
  const int32_t rounded = (frames + 3) & ~3;
  alignas(16) float ownReads[2][kChunk];
  float* yL = defer != nullptr ? defer->Reads[0] : ownReads[0];
  float* yR = defer != nullptr ? defer->Reads[1] : ownReads[1];

  if (Bbd == 0.0f && BbdTarget == 0.0f && inputs.Sounding && !(0.0f > quietAfter)) {
    // As the ensemble's: the lines take the inputs as they are.
    Bbd = 0.0f;
    QuietRun = 0;
    const uint32_t newestL = LineL.WriteIndex, newestR = LineR.WriteIndex;
    WritePlain(LineL, inL, frames);
    WritePlain(LineR, inR, frames);
    float s = Lfo.S, c = Lfo.C;
    const float sin = Lfo.RotSin, cos = Lfo.RotCos, depth = Depth;
    for (int32_t k = 0; k < frames; ++k) {
      const float cn = c * cos - s * sin;
      s = s * cos + c * sin;
      c = cn;
      const float d = s * depth;
      depthL[k] = centre + d;
      depthR[k] = centre - d;
    }
    Lfo.S = s;
    Lfo.C = c;
    for (int32_t k = frames; k < kChunk; ++k) {
      depthL[k] = depthL[frames - 1];
      depthR[k] = depthR[frames - 1];
    }
    ReadFrames(LineL, newestL, depthL, yL, rounded);
    ReadFrames(LineR, newestR, depthR, yR, rounded);
    EmitPlainReads(yL, yR, outL, outR, frames, rounded, RecordL, RecordR);
    RecordsPending = false;
    return;
  }
  if (RecordsPending) SettleRecords();

  alignas(16) float ownAmount[kChunk], input[2][kChunk];
  float* amount = defer != nullptr ? defer->Amount : ownAmount;
  int32_t runs[kChunk];
  bool quiet[kChunk];
  int32_t quietCount = 0;
  bool coloured = false, filtered = true;
  // The recurrences in locals, as the ensemble's.
  float bbd = Bbd, s = Lfo.S, c = Lfo.C;
  const float sin = Lfo.RotSin, cos = Lfo.RotCos, depth = Depth, target = BbdTarget, coef = BbdCoef;
  int32_t run = QuietRun;
  for (int32_t k = 0; k < frames; ++k) {
    const float cn = c * cos - s * sin;
    s = s * cos + c * sin;
    c = cn;
    const float b = GlideBbd(bbd, target, coef);
    amount[k] = b;
    coloured |= !(b <= 0.0f);
    filtered &= b > 0.0f;
    run = NextQuietRun(run, inL[k], inR[k]);
    runs[k] = run;
    quiet[k] = b == 0.0f && float(run) > quietAfter;
    quietCount += quiet[k];
    // The two sides move in opposite directions.
    const float d = s * depth;
    depthL[k] = centre + d;
    depthR[k] = centre - d;
  }
  Lfo.S = s;
  Lfo.C = c;
  Bbd = bbd;
  QuietRun = run;
  const float* lineIn[2];
  if (coloured && shared != nullptr && shared->Saturated && SameBitsEach(shared->Amount, amount, frames)) {
    lineIn[0] = shared->Input[0];
    lineIn[1] = shared->Input[1];
  } else {
    lineIn[0] = SaturateFrames(inL, amount, input[0], frames, coloured);
    lineIn[1] = SaturateFrames(inR, amount, input[1], frames, coloured);
  }
  for (int32_t k = frames; k < kChunk; ++k) {
    depthL[k] = depthL[frames - 1];
    depthR[k] = depthR[frames - 1];
  }
  const uint32_t newestL = LineL.WriteIndex, newestR = LineR.WriteIndex;
  WriteFrames(LineL, lineIn[0], runs, quiet, frames, quietCount > 0);
  WriteFrames(LineR, lineIn[1], runs, quiet, frames, quietCount > 0);
  if (quietCount == frames) {
    RecordL.Pole1 = RecordL.Pole2 = RecordR.Pole1 = RecordR.Pole2 = 0.0f;
    for (int32_t k = 0; k < frames; ++k) outL[k] = outR[k] = 0.0f;
    return;
  }

  if (!heard && !coloured) {
    const int32_t last = frames - 1;
    const bool still = quiet[last];
    RecordL.Pole1 = RecordL.Pole2 = still ? 0.0f : LineL.Read(depthL[last]);
    RecordR.Pole1 = RecordR.Pole2 = still ? 0.0f : LineR.Read(depthR[last]);
    return;
  }
  ReadFrames(LineL, newestL, depthL, yL, rounded);
  ReadFrames(LineR, newestR, depthR, yR, rounded);

  if (!coloured && quietCount == 0) {
    EmitPlainReads(yL, yR, outL, outR, frames, rounded, RecordL, RecordR);
    return;
  }
  if (defer != nullptr && heard && filtered && quietCount == 0) {
    defer->Deferred = true;
    defer->OutL = outL;
    defer->OutR = outR;
    return;
  }
  ColourChorus(RecordL, RecordR, yL, yR, amount, quiet, outL, outR, frames);
}

namespace {

// The bus values' conditions over a chunk and the dry parts dry x input.
struct StageValues {
  bool WetZero = true, DryHeard = true, BlendZero = true, BlendTame = true;
};

StageValues ScanStageValues(const float* left, const float* right, const float* blend, const float* wet,
                            const float* dry, float* dryL, float* dryR, int32_t frames) {
  const Float4 zero = Splat4(0.0f), blendLimit = Splat4(1e6f);
  Float4 wetZero = Equal4(zero, zero), dryHeard = wetZero, blendZero = wetZero, blendTame = wetZero;
  int32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const Float4 d = Load4(dry + k), b = Load4(blend + k);
    const Float4 l = Mul4(d, Load4(left + k)), r = Mul4(d, Load4(right + k));
    Store4(dryL + k, l);
    Store4(dryR + k, r);
    wetZero = And4(wetZero, Equal4(Load4(wet + k), zero));
    dryHeard = And4(dryHeard, And4(_mm_cmpneq_ps(l, zero), _mm_cmpneq_ps(r, zero)));
    blendZero = And4(blendZero, Equal4(b, zero));
    blendTame = And4(blendTame, _mm_cmple_ps(Abs4(b), blendLimit));
  }
  StageValues v;
  v.WetZero = Mask4(wetZero) == 0xF;
  v.DryHeard = Mask4(dryHeard) == 0xF;
  v.BlendZero = Mask4(blendZero) == 0xF;
  v.BlendTame = Mask4(blendTame) == 0xF;
  for (; k < frames; ++k) {
    dryL[k] = dry[k] * left[k];
    dryR[k] = dry[k] * right[k];
    v.WetZero &= wet[k] == 0.0f;
    v.DryHeard &= dryL[k] != 0.0f && dryR[k] != 0.0f;
    v.BlendZero &= blend[k] == 0.0f;
    v.BlendTame &= std::fabs(blend[k]) <= 1e6f;
  }
  return v;
}

// dst[k] = src[k] for frames values, four per register (as a plain loop, GCC calls memcpy).
inline void CopyFrames(float* dst, const float* src, int32_t frames) {
  int32_t k = 0;
  for (; k + 4 <= frames; k += 4) Store4(dst + k, Opaque4(Load4(src + k)));
  if (k < frames) dst[k] = src[k];
  if (k + 1 < frames) dst[k + 1] = src[k + 1];
  if (k + 2 < frames) dst[k + 2] = src[k + 2];
}

// The stage's output from both units' and the dry parts.
void MixUnits(const float* eL, const float* eR, const float* cL, const float* cR, const float* blend,
              const float* wet, const float* dryL, const float* dryR, float* left, float* right, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    left[k] = ((cL[k] - eL[k]) * blend[k] + eL[k]) * wet[k] + dryL[k];
    right[k] = ((cR[k] - eR[k]) * blend[k] + eR[k]) * wet[k] + dryR[k];
  }
}

// Whether every ensemble output is non-zero and within +-kTame (none NaN).
bool EnsembleAudible(const float* eL, const float* eR, int32_t frames) {
  const Float4 zero = Splat4(0.0f), limit = Splat4(kTame);
  Float4 ok = Equal4(zero, zero);
  int32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const Float4 l = Load4(eL + k), r = Load4(eR + k);
    ok = And4(ok, And4(And4(_mm_cmpneq_ps(l, zero), _mm_cmpneq_ps(r, zero)),
                       And4(_mm_cmple_ps(Abs4(l), limit), _mm_cmple_ps(Abs4(r), limit))));
  }
  bool all = Mask4(ok) == 0xF;
  for (; k < frames; ++k)
    all &= eL[k] != 0.0f && eR[k] != 0.0f && std::fabs(eL[k]) <= kTame && std::fabs(eR[k]) <= kTame;
  return all;
}

}  // namespace

int MixEnsembleAndChorus(Ensemble& ensemble, Chorus& chorus, float* left, float* right, const float* blend,
                         const float* wet, const float* dry, int32_t frames) {
  alignas(16) float eL[kChunk], eR[kChunk], cL[kChunk], cR[kChunk];
  if (frames < 1 || frames > kChunk) {
    for (int32_t k = 0; k < frames; ++k) {
      ensemble.Process(left[k], right[k], eL[0], eR[0]);
      chorus.Process(left[k], right[k], cL[0], cR[0]);
      left[k] = ((cL[0] - eL[0]) * blend[k] + eL[0]) * wet[k] + dry[k] * left[k];
      right[k] = ((cR[0] - eR[0]) * blend[k] + eR[0]) * wet[k] + dry[k] * right[k];
    }
    return 0;
  }
  const ChunkInputs inputs = ScanChunkInputs(left, right, frames);
  alignas(16) float dryL[kChunk], dryR[kChunk];
  const StageValues v = ScanStageValues(left, right, blend, wet, dry, dryL, dryR, frames);
  // Both outputs finite (tame lines, no colouring) and multiplied by a wet of 0: the zero they
  // become vanishes beside a non-zero dry part.
  if (v.WetZero && v.DryHeard && v.BlendTame && ensemble.RestsUnheard(inputs) && chorus.RestsUnheard(inputs)) {
    if (ensemble.WritePlainUnheard(left, right, frames, inputs)) {
      if (chorus.WritePlainUnheard(left, right, frames, inputs)) {
        StepThree(ensemble.LfoSlow, ensemble.LfoFast, chorus.Lfo, frames);
        chorus.HoldRecords();
      } else {
        StepPair<false>(ensemble.LfoSlow, ensemble.LfoFast, frames, nullptr, nullptr, nullptr, nullptr);
        chorus.ProcessChunk(left, right, nullptr, nullptr, frames, inputs);
      }
      ensemble.HoldRecords();
    } else {
      ensemble.ProcessChunk(left, right, nullptr, nullptr, frames, inputs);
      chorus.ProcessChunk(left, right, nullptr, nullptr, frames, inputs);
    }
    CopyFrames(left, dryL, frames);
    CopyFrames(right, dryR, frames);
    return kEnsembleRested | kChorusRested;
  }
#if defined(__x86_64__)
  // Where the chorus is heard in any case, both units' colourings run together.
  if (!(v.BlendZero && chorus.RestsUnheard(inputs)) && ModulationLanesUseAvx2()) {
    DeferredColour ensembleColour, chorusColour;
    ensemble.ProcessChunk(left, right, eL, eR, frames, inputs, &ensembleColour);
    chorus.ProcessChunk(left, right, cL, cR, frames, inputs, &chorusColour, &ensembleColour);
    const bool none[kChunk] = {};
    if (ensembleColour.Deferred && chorusColour.Deferred) {
      EnsembleAndChorusColourAvx2(ensemble.Records, ensembleColour.Reads, ensembleColour.Amount, chorus.RecordL,
                                  chorus.RecordR, chorusColour.Reads, chorusColour.Amount, eL, eR, cL, cR, frames);
    } else if (ensembleColour.Deferred) {
      EnsembleColourAvx2(ensemble.Records, ensembleColour.Reads, ensembleColour.Amount, none, eL, eR, frames);
    } else if (chorusColour.Deferred) {
      ColourChorus(chorus.RecordL, chorus.RecordR, chorusColour.Reads[0], chorusColour.Reads[1], chorusColour.Amount,
                   none, cL, cR, frames);
    }
    MixUnits(eL, eR, cL, cR, blend, wet, dryL, dryR, left, right, frames);
    return 0;
  }
#endif
  ensemble.ProcessChunk(left, right, eL, eR, frames, inputs);
  // At blend 0 a finite chorus output becomes a zero beside each non-zero, tame ensemble value.
  if (v.BlendZero && chorus.RestsUnheard(inputs) && EnsembleAudible(eL, eR, frames)) {
    chorus.ProcessChunk(left, right, nullptr, nullptr, frames, inputs);
    for (int32_t k = 0; k < frames; ++k) {
      left[k] = eL[k] * wet[k] + dryL[k];
      right[k] = eR[k] * wet[k] + dryR[k];
    }
    return kChorusRested;
  }
  chorus.ProcessChunk(left, right, cL, cR, frames, inputs);
  MixUnits(eL, eR, cL, cR, blend, wet, dryL, dryR, left, right, frames);
  return 0;
}

namespace {

// Both channels' all-pass chains in lanes 0 and 1, Stages stages.
template <int Stages>
void PhaserFrames(Phaser& p, float* left, float* right, const float* mix, const float* feedback, int32_t frames) {
  const Float4 a = Set4(p.CoefL, p.CoefR, 0.0f, 0.0f);
  Float4 state[Stages];
  for (int i = 0; i < Stages; ++i) state[i] = Set4(p.State[0][i], p.State[1][i], 0.0f, 0.0f);
  Float4 last = Set4(p.Last[0], p.Last[1], 0.0f, 0.0f);
  for (int32_t k = 0; k < frames; ++k) {
    const Float4 x = Set4(left[k], right[k], 0.0f, 0.0f);
    Float4 v = Add4(Add4(Mul4(Splat4(feedback[k]), last), x), Splat4(1e-20f));
    for (int i = 0; i < Stages; ++i) {
      const Float4 y = Add4(Mul4(v, a), state[i]);
      state[i] = Sub4(v, Mul4(y, a));
      v = y;
    }
    last = v;
    const Float4 half = Splat4(0.5f * mix[k]);
    alignas(16) float out[4];
    Store4(out, Add4(Mul4(Sub4(Splat4(1.0f), half), x), Mul4(half, v)));
    left[k] = out[0];
    right[k] = out[1];
  }
  alignas(16) float s[4];
  for (int i = 0; i < Stages; ++i) {
    Store4(s, state[i]);
    p.State[0][i] = s[0];
    p.State[1][i] = s[1];
  }
  Store4(s, last);
  p.Last[0] = s[0];
  p.Last[1] = s[1];
}

inline bool AllFinite4(Float4 v) {
  // x - x is 0 for finite x and NaN for infinities and NaN.
  return Mask4(Equal4(Sub4(v, v), Splat4(0.0f))) == 0xF;
}

// The same chains without feedback, the samples overlapped (ModulationLanes.h). With the feedback 0
// and the last output finite, feedback x last is a zero, and a zero added to x before 1e-20
// changes nothing: a sample's chain input is x + 1e-20 whatever came before, which is what lets
// the samples overlap. Returns false (the state untouched) where an output is not finite, so the
// plain chain runs instead.
//
// With every mix exactly 0 the mix is (1 - 0) x + 0 x chain: x itself wherever x is neither a zero
// (a zero's sign may flip) nor NaN and the chain is finite, so then the chunk's samples are left
// as they are and only the chains' states move.
template <int Stages>
bool PhaserFramesWithoutFeedback(Phaser& p, float* left, float* right, const float* mix, int32_t frames,
                                 bool mixZero) {
  PhaserChainChunk c;
  float* x[2] = {left, right};
  bool plainOut = mixZero;
  for (int ch = 0; ch < 2; ++ch) {
    float* feed = c.Feed[ch];
    int32_t k = 0;
    for (; k + 4 <= frames; k += 4) {
      const Float4 v = Load4(x[ch] + k);
      Store4(feed + k, Add4(v, Splat4(1e-20f)));
      plainOut &= Mask4(_mm_cmpgt_ps(Abs4(v), Splat4(0.0f))) == 0xF;
    }
    for (; k < frames; ++k) {
      feed[k] = x[ch][k] + 1e-20f;
      plainOut &= std::fabs(x[ch][k]) > 0.0f;
    }
    Store4(feed + frames, Splat4(0.0f));
    Store4(feed + frames + 4, Splat4(0.0f));
    for (int i = 0; i < Stages; i += 4) Store4(c.State[ch] + i, Load4(p.State[ch] + i));
  }
#if defined(__x86_64__)
  if (ModulationLanesUseAvx2()) {
    PhaserChainsAvx2(c, p.CoefL, p.CoefR, Stages, frames);
  } else {
    PhaserChainsBaseline(c, p.CoefL, p.CoefR, Stages, frames);
  }
#else
  PhaserChainsBaseline(c, p.CoefL, p.CoefR, Stages, frames);
#endif
  // Every output but the chunk's last fed the next sample's (zero) feedback: all must be finite.
  bool finite = true;
  for (int ch = 0; ch < 2; ++ch) {
    for (int32_t k = 0; k + 4 <= frames - 1; k += 4) finite &= AllFinite4(Load4(c.Chain[ch] + k));
    for (int32_t k = (frames - 1) & ~3; k < frames - 1; ++k) finite &= std::isfinite(c.Chain[ch][k]);
  }
  if (!finite) return false;
  plainOut &= std::isfinite(c.Chain[0][frames - 1]) && std::isfinite(c.Chain[1][frames - 1]);
  for (int ch = 0; ch < 2; ++ch) {
    for (int i = 0; i < Stages; i += 4) Store4(p.State[ch] + i, Load4(c.State[ch] + i));
    p.Last[ch] = c.Chain[ch][frames - 1];
    if (plainOut) continue;
    for (int32_t k = 0; k < frames; ++k) {
      const float half = 0.5f * mix[k];
      x[ch][k] = (1.0f - half) * x[ch][k] + half * c.Chain[ch][k];
    }
  }
  return true;
}

}  // namespace

void Phaser::ProcessChunk(float* left, float* right, const float* mix, const float* feedback, int32_t frames) {
  if (FeedbackLag > 1) {
    // The lanes below feed back the last sample: a longer lag runs sample by sample.
    for (int32_t k = 0; k < frames; ++k) {
      left[k] = Process(0, left[k], mix[k], feedback[k]);
      right[k] = Process(1, right[k], mix[k], feedback[k]);
    }
    return;
  }
  bool noFeedback = frames >= 1 && frames <= Ensemble::kChunk && std::isfinite(Last[0]) && std::isfinite(Last[1]);
  const Float4 zero = Splat4(0.0f);
  Float4 feedbackZero = Equal4(zero, zero), mixZero4 = feedbackZero;
  int32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    feedbackZero = And4(feedbackZero, Equal4(Load4(feedback + k), zero));
    mixZero4 = And4(mixZero4, Equal4(Load4(mix + k), zero));
  }
  noFeedback &= Mask4(feedbackZero) == 0xF;
  bool mixZero = Mask4(mixZero4) == 0xF;
  for (; k < frames; ++k) {
    noFeedback &= feedback[k] == 0.0f;
    mixZero &= mix[k] == 0.0f;
  }
  if (Stages == 4) {
    if (noFeedback && PhaserFramesWithoutFeedback<4>(*this, left, right, mix, frames, mixZero)) return;
    PhaserFrames<4>(*this, left, right, mix, feedback, frames);
  } else if (Stages == 8) {
    if (noFeedback && PhaserFramesWithoutFeedback<8>(*this, left, right, mix, frames, mixZero)) return;
    PhaserFrames<8>(*this, left, right, mix, feedback, frames);
  } else {
    for (int32_t k = 0; k < frames; ++k) {
      left[k] = Process(0, left[k], mix[k], feedback[k]);
      right[k] = Process(1, right[k], mix[k], feedback[k]);
    }
  }
}

#else

ChunkInputs ScanChunkInputs(const float*, const float*, int32_t) { return {}; }
bool Ensemble::RestsUnheard(const float*, const float*, int32_t) const { return false; }
bool Chorus::RestsUnheard(const float*, const float*, int32_t) const { return false; }
bool Ensemble::RestsUnheard(const ChunkInputs&) const { return false; }
bool Chorus::RestsUnheard(const ChunkInputs&) const { return false; }
bool Ensemble::WritePlainUnheard(const float*, const float*, int32_t, const ChunkInputs&) { return false; }
bool Chorus::WritePlainUnheard(const float*, const float*, int32_t, const ChunkInputs&) { return false; }

void Ensemble::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                            const ChunkInputs&, DeferredColour*) {
  ProcessChunk(inL, inR, outL, outR, frames);
}

void Chorus::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                          const ChunkInputs&, DeferredColour*, const DeferredColour*) {
  ProcessChunk(inL, inR, outL, outR, frames);
}

void Ensemble::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  float l, r;
  for (int32_t k = 0; k < frames; ++k) Process(inL[k], inR[k], outL ? outL[k] : l, outR ? outR[k] : r);
}

void Chorus::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  float l, r;
  for (int32_t k = 0; k < frames; ++k) Process(inL[k], inR[k], outL ? outL[k] : l, outR ? outR[k] : r);
}

int MixEnsembleAndChorus(Ensemble& ensemble, Chorus& chorus, float* left, float* right, const float* blend,
                         const float* wet, const float* dry, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    float eL, eR, cL, cR;
    ensemble.Process(left[k], right[k], eL, eR);
    chorus.Process(left[k], right[k], cL, cR);
    left[k] = ((cL - eL) * blend[k] + eL) * wet[k] + dry[k] * left[k];
    right[k] = ((cR - eR) * blend[k] + eR) * wet[k] + dry[k] * right[k];
  }
  return 0;
}

void Phaser::ProcessChunk(float* left, float* right, const float* mix, const float* feedback, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    left[k] = Process(0, left[k], mix[k], feedback[k]);
    right[k] = Process(1, right[k], mix[k], feedback[k]);
  }
}

#endif

}  // namespace corvanthe
