// The hall over a chunk of up to 16 samples. Within a chunk no diffuser or network read reaches
// a value written in the same chunk (every length is well above 16 samples), so each line is
// read for the whole chunk at once, four samples per register: one line's four neighbours for
// four consecutive samples are four unaligned loads instead of sixteen scattered ones. Only the
// recurrences (length glides, damping) run sample by sample, with the eight lines in two
// registers. Every value is formed by the same operations in the same order as in
// Reverb::Process, which stays the per-sample reference, so the output is the same bit for bit.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/Lanes4.h"
#include "engine/effects/Reverb.h"

namespace corvanthe {

#if CORVANTHE_LANES4
namespace {

constexpr int kChunk = Reverb::kChunk;
constexpr int kLines = Reverb::kChannels;
// Below this length a read could reach a sample written in the same chunk.
constexpr float kShortestChunkLength = 20.0f;

inline void Glide(float& value, float target, float coef) { value += (target - value) * coef; }

// The cubic of DelayLine::Read in lanes, with its order of operations.
inline Float4 Cubic4(Float4 t, Float4 a, Float4 b, Float4 c, Float4 d) {
  const Float4 tt = Mul4(t, t);
  const Float4 first = Mul4(t, Mul4(Splat4(0.5f), Sub4(c, a)));
  const Float4 second =
      Mul4(tt, Sub4(Add4(Sub4(a, Mul4(Splat4(2.5f), b)), Mul4(Splat4(2.0f), c)), Mul4(Splat4(0.5f), d)));
  const Float4 third = Mul4(Mul4(tt, t), Add4(Mul4(Splat4(1.5f), Sub4(b, c)), Mul4(Splat4(0.5f), Sub4(d, a))));
  return Add4(Add4(Add4(b, first), second), third);
}

// Reads of one line for the chunk's samples, four at a time: sample n reads at depth[n] from the
// newest value at position newest0 + n (DelayLine::At(k) is position newest - k).
void ReadChunk(const DelayLine& line, int32_t newest0, const float* depth, float* out) {
  const float* buffer = line.Buffer.data();
  const int32_t mask = static_cast<int32_t>(line.Mask);
  for (int n = 0; n < kChunk; n += 4) {
    const Float4 d = Load4(depth + n);
    const __m128i whole = _mm_cvttps_epi32(d);
    const Float4 t = Sub4(d, _mm_cvtepi32_ps(whole));
    // One whole part across the four samples (the usual case: lengths glide slowly) makes the
    // four positions consecutive.
    const __m128i first = _mm_shuffle_epi32(whole, 0);
    const bool same = _mm_movemask_epi8(_mm_cmpeq_epi32(whole, first)) == 0xFFFF;
    const int32_t p0 = newest0 + n - _mm_cvtsi128_si32(whole);
    Float4 a, b, c, e;
    if (same && p0 >= 2 && p0 + 4 <= mask) {
      a = Load4(buffer + p0 + 1);
      b = Load4(buffer + p0);
      c = Load4(buffer + p0 - 1);
      e = Load4(buffer + p0 - 2);
    } else {
      alignas(16) int32_t w[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(w), whole);
      alignas(16) float g[4][4];
      for (int k = 0; k < 4; ++k) {
        const int32_t p = newest0 + n + k - w[k];
        g[0][k] = buffer[(p + 1) & mask];
        g[1][k] = buffer[p & mask];
        g[2][k] = buffer[(p - 1) & mask];
        g[3][k] = buffer[(p - 2) & mask];
      }
      a = Load4(g[0]);
      b = Load4(g[1]);
      c = Load4(g[2]);
      e = Load4(g[3]);
    }
    Store4(out + n, Cubic4(t, a, b, c, e));
  }
}

// Appends frames values to a line and advances its write index.
void WriteChunk(DelayLine& line, const float* values, int32_t frames) {
  float* buffer = line.Buffer.data();
  const uint32_t w = line.WriteIndex;
  if (frames == kChunk && w + kChunk <= line.Mask + 1u) {
    for (int n = 0; n < kChunk; n += 4) Store4(buffer + w + n, Load4(values + n));
  } else {
    for (int32_t n = 0; n < frames; ++n) buffer[(w + static_cast<uint32_t>(n)) & line.Mask] = values[n];
  }
  line.WriteIndex = (w + static_cast<uint32_t>(frames)) & line.Mask;
}

// rows[line][sample] <-> cols[sample][line] for eight lines and sixteen samples.
void RowsToColumns(const float (*rows)[kChunk], float (*cols)[kLines]) {
  for (int n = 0; n < kChunk; n += 4) {
    for (int h = 0; h < kLines; h += 4) {
      Float4 r0 = Load4(rows[h] + n), r1 = Load4(rows[h + 1] + n), r2 = Load4(rows[h + 2] + n),
             r3 = Load4(rows[h + 3] + n);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      Store4(cols[n] + h, r0);
      Store4(cols[n + 1] + h, r1);
      Store4(cols[n + 2] + h, r2);
      Store4(cols[n + 3] + h, r3);
    }
  }
}

void ColumnsToRows(const float (*cols)[kLines], float (*rows)[kChunk]) {
  for (int n = 0; n < kChunk; n += 4) {
    for (int h = 0; h < kLines; h += 4) {
      Float4 c0 = Load4(cols[n] + h), c1 = Load4(cols[n + 1] + h), c2 = Load4(cols[n + 2] + h),
             c3 = Load4(cols[n + 3] + h);
      _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
      Store4(rows[h] + n, c0);
      Store4(rows[h + 1] + n, c1);
      Store4(rows[h + 2] + n, c2);
      Store4(rows[h + 3] + n, c3);
    }
  }
}

// The length glides of eight lines for every sample of the chunk (padding samples glide on in
// the scratch only), returned per line; the state keeps the value after the chunk's last sample.
void GlideLengths(float* length, const float* target, float smoothing, int32_t frames,
                  float (*perLine)[kChunk]) {
  alignas(16) float perSample[kChunk][kLines];
  const Float4 s = Splat4(smoothing);
  Float4 lo = Load4(length), hi = Load4(length + 4);
  const Float4 tLo = Load4(target), tHi = Load4(target + 4);
  for (int n = 0; n < kChunk; ++n) {
    lo = Add4(lo, Mul4(Sub4(tLo, lo), s));
    hi = Add4(hi, Mul4(Sub4(tHi, hi), s));
    Store4(perSample[n], lo);
    Store4(perSample[n] + 4, hi);
    if (n == frames - 1) {
      Store4(length, lo);
      Store4(length + 4, hi);
    }
  }
  ColumnsToRows(perSample, perLine);
}

// One glide step of eight lengths changes nothing once they have settled: then the chunk's steps
// change nothing either.
void GlideLengthsOnly(float* length, const float* target, float smoothing, int32_t frames) {
  const Float4 s = Splat4(smoothing);
  Float4 lo = Load4(length), hi = Load4(length + 4);
  const Float4 tLo = Load4(target), tHi = Load4(target + 4);
  for (int32_t n = 0; n < frames; ++n) {
    const Float4 nextLo = Add4(lo, Mul4(Sub4(tLo, lo), s));
    const Float4 nextHi = Add4(hi, Mul4(Sub4(tHi, hi), s));
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi32(_mm_castps_si128(nextLo), _mm_castps_si128(lo)),
                                       _mm_cmpeq_epi32(_mm_castps_si128(nextHi), _mm_castps_si128(hi)));
    if (_mm_movemask_epi8(same) == 0xFFFF) break;
    lo = nextLo;
    hi = nextHi;
  }
  Store4(length, lo);
  Store4(length + 4, hi);
}

inline uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Whether every sample of each row holds exactly (bit for bit) its line's value.
bool RowsHold(const float (*rows)[kChunk], const float* values, int32_t frames) {
  for (int i = 0; i < kLines; ++i) {
    const __m128i v = _mm_castps_si128(Splat4(values[i]));
    int32_t n = 0;
    for (; n + 4 <= frames; n += 4) {
      const __m128i r = _mm_castps_si128(Load4(rows[i] + n));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(r, v)) != 0xFFFF) return false;
    }
    for (; n < frames; ++n)
      if (Bits(rows[i][n]) != Bits(values[i])) return false;
  }
  return true;
}

bool AllPlusZero(const float* v, int32_t frames) {
  uint32_t any = 0;
  for (int32_t n = 0; n < frames; ++n) any |= Bits(v[n]);
  return any == 0;
}

// Appends frames copies of value; a ring that already holds nothing else (its quiet run covers
// it) only moves on.
void WriteSteady(DelayLine& line, float value, int32_t frames, int32_t quietRun) {
  if (static_cast<uint32_t>(quietRun) < line.Mask + 1u) {
    float* buffer = line.Buffer.data();
    for (int32_t n = 0; n < frames; ++n) buffer[(line.WriteIndex + static_cast<uint32_t>(n)) & line.Mask] = value;
  }
  line.WriteIndex = (line.WriteIndex + static_cast<uint32_t>(frames)) & line.Mask;
}

inline int32_t Longer(int32_t run, int32_t frames) { return std::min(run, (1 << 30)) + frames; }

float Longest(const float* a, const float* b, int count) {
  float m = a[0];
  for (int i = 0; i < count; ++i) m = std::max(m, std::max(a[i], b[i]));
  return m;
}

float Shortest(const float* a, const float* b, int count) {
  float m = a[0];
  for (int i = 0; i < count; ++i) m = std::min(m, std::min(a[i], b[i]));
  return m;
}

}  // namespace

bool Reverb::HallChunkFits() const {
  return !SpringMode && HallActive && LengthsSet && Shimmer == 0.0f && ShimmerTarget == 0.0f &&
         Shortest(&DiffuserLength[0][0], &DiffuserTarget[0][0], kDiffuserStages * kChannels) >=
             kShortestChunkLength &&
         Shortest(NetworkLength, NetworkTarget, kChannels) >= kShortestChunkLength;
}

void Reverb::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR,
                          float* freeze, int32_t frames) {
  if (frames > kChunk || !HallChunkFits()) {
    for (int32_t n = 0; n < frames; ++n) {
      Process(inL[n], inR[n], outL[n], outR[n]);
      freeze[n] = Freeze;
    }
    return;
  }

  // Per sample, as Process does before the hall: input, freeze, crossfade and the spring (which
  // may still be fading out after a switch from it).
  alignas(16) float ch[kLines][kChunk];
  // Padding samples of a short chunk are computed and dropped; keep them plain numbers.
  if (frames < kChunk)
    for (auto& row : ch) std::fill(row + frames, row + kChunk, 0.0f);
  alignas(16) float gates[kChunk];
  alignas(16) float freezes[kChunk];
  alignas(16) float hallOut[kChunk];
  const int32_t silenceLimit = static_cast<int32_t>(0.1f * SampleRate);
  // +0 in with +0 low-cut states writes +0 into the pre-delay lines; once they hold +0 over the
  // whole reach of the reads, the reads are +0.
  const bool inputZero = AllPlusZero(inL, frames) && AllPlusZero(inR, frames) &&
                         (Bits(InputHighpass[0]) | Bits(InputHighpass[1])) == 0;
  const bool preQuiet =
      inputZero && float(PreDelayQuiet) >= std::max(PreDelay, PreDelayTarget) + 3.0f;
  // A pre-delay this long is read for the whole chunk at once, as the diffuser is (the spring,
  // when it runs, takes the reads sample by sample).
  const bool preChunk = !preQuiet && !SpringActive &&
                        std::min(PreDelay, PreDelayTarget) >= kShortestChunkLength;
  alignas(16) float preReadL[kChunk], preReadR[kChunk];
  if (preChunk) {
    alignas(16) float depth[kChunk];
    for (int32_t n = 0; n < frames; ++n) {
      PreDelay += (PreDelayTarget - PreDelay) * Smoothing;
      depth[n] = PreDelay;
    }
    std::fill(depth + frames, depth + kChunk, PreDelay);
    // Written before read: sample n's newest value is its own, never reached by these depths.
    ReadChunk(PreDelayL, static_cast<int32_t>(PreDelayL.WriteIndex), depth, preReadL);
    ReadChunk(PreDelayR, static_cast<int32_t>(PreDelayR.WriteIndex), depth, preReadR);
  }
  for (int32_t n = 0; n < frames; ++n) {
    float u = 0.0f, v = 0.0f;
    if (preQuiet) {
      PreDelay += (PreDelayTarget - PreDelay) * Smoothing;
    } else if (preChunk) {
      InputHighpass[0] = (InputHighpass[0] - inL[n]) * LoCutCoef + inL[n];
      InputHighpass[1] = (InputHighpass[1] - inR[n]) * LoCutCoef + inR[n];
      PreDelayL.Write(inL[n] - InputHighpass[0]);
      PreDelayR.Write(inR[n] - InputHighpass[1]);
      u = preReadL[n];
      v = preReadR[n];
    } else {
      InputHighpass[0] = (InputHighpass[0] - inL[n]) * LoCutCoef + inL[n];
      InputHighpass[1] = (InputHighpass[1] - inR[n]) * LoCutCoef + inR[n];
      PreDelayL.Write(inL[n] - InputHighpass[0]);
      PreDelayR.Write(inR[n] - InputHighpass[1]);
      PreDelay += (PreDelayTarget - PreDelay) * Smoothing;
      u = PreDelayL.Read(PreDelay);
      v = PreDelayR.Read(PreDelay);
    }

    Freeze += (FreezeTarget - Freeze) * FreezeCoef;
    if (FreezeTarget == 0.0f && Freeze < 1e-6f) Freeze = 0.0f;
    const float gate = 1.0f - Freeze;

    Glide(HallIn, 1.0f, ModeCoef);
    Glide(HallOut, 1.0f, ModeCoef);
    Glide(SpringIn, 0.0f, ModeCoef);
    Glide(SpringOut, 0.0f, ModeCoef);
    if (SpringIn < 1e-6f) SpringIn = SpringOut = 0.0f;

    float left = 0.0f, right = 0.0f;
    if (SpringActive) {
      float sL, sR;
      Spring.Process((u + v) * 0.5f * SpringIn * gate, Freeze, sL, sR);
      left += sL * SpringOut;
      right += sR * SpringOut;
      if (std::fabs(sL) + std::fabs(sR) < 1e-6f) {
        if (++SpringSilence > silenceLimit) {
          SpringActive = false;
          Spring.Clear();
        }
      } else {
        SpringSilence = 0;
      }
    }
    outL[n] = left;
    outR[n] = right;

    // Shimmer is and stays 0 here, so its feedback is 0 after the first sample.
    Shimmer += (ShimmerTarget - Shimmer) * ModeCoef;
    if (ShimmerTarget == 0.0f && Shimmer < 1e-6f) Shimmer = 0.0f;
    const float x = u * 0.5f * HallIn * gate + ShimmerFeedback[0];
    const float y = v * 0.5f * HallIn * gate + ShimmerFeedback[1];
    ShimmerFeedback[0] = ShimmerFeedback[1] = 0.0f;
    for (int i = 0; i < kLines; i += 2) {
      ch[i][n] = x;
      ch[i + 1][n] = y;
    }
    gates[n] = gate;
    freezes[n] = Freeze;
    hallOut[n] = HallOut;
    freeze[n] = Freeze;
  }
  HallSilence = 0;
  if (preQuiet) {
    WriteSteady(PreDelayL, 0.0f, frames, PreDelayQuiet);
    WriteSteady(PreDelayR, 0.0f, frames, PreDelayQuiet);
  }
  PreDelayQuiet = inputZero ? Longer(PreDelayQuiet, frames) : 0;

  // Diffuser, stage by stage over the chunk.
  alignas(16) float lengths[kLines][kChunk];
  alignas(16) float reads[kLines][kChunk];
  static constexpr float kZeros[kLines] = {};
  bool previousSteady = false;  // ch holds the previous stage's pattern
  for (int g = 0; g < kDiffuserStages; ++g) {
    const float* steadyIn = g == 0 ? kZeros : StagePattern[g - 1];
    const bool quietIn = previousSteady || RowsHold(ch, steadyIn, frames);
    const float reach =
        Longest(DiffuserLength[g], DiffuserTarget[g], kChannels) + 3.0f;
    const bool steady = quietIn && float(DiffuserQuiet[g]) >= reach;
    if (steady) {
      GlideLengthsOnly(DiffuserLength[g], DiffuserTarget[g], Smoothing, frames);
      for (int i = 0; i < kLines; ++i) WriteSteady(Diffuser[g][i], steadyIn[i], frames, DiffuserQuiet[g]);
      for (int lane = 0; lane < kLines; ++lane) std::fill(ch[lane], ch[lane] + kChunk, StagePattern[g][lane]);
    } else {
      GlideLengths(DiffuserLength[g], DiffuserTarget[g], Smoothing, frames, lengths);
      for (int i = 0; i < kLines; ++i) {
        DelayLine& line = Diffuser[g][i];
        // Written before read: sample n's newest value is its own.
        const int32_t newest0 = static_cast<int32_t>(line.WriteIndex);
        ReadChunk(line, newest0, lengths[i], reads[i]);
        WriteChunk(line, ch[i], frames);
      }
      for (int n = 0; n < kChunk; n += 4) {
        Float4 r[kLines];
        for (int lane = 0; lane < kLines; ++lane) {
          const int i = TapSource[g][lane];
          r[lane] = Mul4(Splat4(TapSign[g][i]), Load4(reads[i] + n));
        }
        // The butterflies of Hadamard8 with the same operands, then the scale.
        for (int span = 1; span < kLines; span <<= 1) {
          for (int i = 0; i < kLines; i += 2 * span) {
            for (int j = i; j < i + span; ++j) {
              const Float4 a = r[j], b = r[j + span];
              r[j] = Add4(a, b);
              r[j + span] = Sub4(a, b);
            }
          }
        }
        for (int lane = 0; lane < kLines; ++lane) Store4(ch[lane] + n, Mul4(r[lane], Splat4(0.35355338f)));
      }
    }
    DiffuserQuiet[g] = quietIn ? Longer(DiffuserQuiet[g], frames) : 0;
    previousSteady = steady;
  }

  // Network: every read of the chunk comes before any of its writes reach a read position.
  GlideLengths(NetworkLength, NetworkTarget, Smoothing, frames, lengths);
  for (int i = 0; i < kLines; ++i) {
    const DelayLine& line = Network[i];
    // Read before written: sample n's newest value is the one before it.
    ReadChunk(line, static_cast<int32_t>(line.WriteIndex) - 1, lengths[i], reads[i]);
    for (int n = 0; n < kChunk; n += 4) Store4(reads[i] + n, Add4(Load4(reads[i] + n), Splat4(1e-18f)));
  }
  alignas(16) float readCols[kChunk][kLines];
  alignas(16) float fCols[kChunk][kLines];
  RowsToColumns(reads, readCols);
  {
    const Float4 damp4 = Splat4(DampCoef);
    const Float4 gainLo = Load4(LineGain), gainHi = Load4(LineGain + 4);
    const Float4 holdLo = Sub4(Splat4(0.9999f), gainLo), holdHi = Sub4(Splat4(0.9999f), gainHi);
    Float4 sLo = Load4(DampState), sHi = Load4(DampState + 4);
    for (int32_t n = 0; n < frames; ++n) {
      const Float4 gate4 = Splat4(gates[n]), freeze4 = Splat4(freezes[n]);
      const Float4 yLo = Load4(readCols[n]), yHi = Load4(readCols[n] + 4);
      sLo = Add4(Mul4(Mul4(Sub4(sLo, yLo), damp4), gate4), yLo);
      sHi = Add4(Mul4(Mul4(Sub4(sHi, yHi), damp4), gate4), yHi);
      Store4(fCols[n], Mul4(Add4(Mul4(holdLo, freeze4), gainLo), sLo));
      Store4(fCols[n] + 4, Mul4(Add4(Mul4(holdHi, freeze4), gainHi), sHi));
    }
    Store4(DampState, sLo);
    Store4(DampState + 4, sHi);
  }
  alignas(16) float f[kLines][kChunk];
  ColumnsToRows(fCols, f);
  alignas(16) float written[kLines][kChunk];
  for (int n = 0; n < kChunk; n += 4) {
    Float4 sum = Splat4(0.0f);
    for (int i = 0; i < kLines; ++i) sum = Add4(sum, Load4(f[i] + n));
    const Float4 reflect = Div4(sum, Splat4(4.0f));
    for (int i = 0; i < kLines; ++i) Store4(written[i] + n, Sub4(Add4(Load4(f[i] + n), Load4(ch[i] + n)), reflect));
    const Float4 b = Add4(Add4(Add4(Load4(f[0] + n), Load4(f[2] + n)), Load4(f[4] + n)), Load4(f[6] + n));
    const Float4 c = Add4(Add4(Add4(Load4(f[1] + n), Load4(f[3] + n)), Load4(f[5] + n)), Load4(f[7] + n));
    const Float4 out = Load4(hallOut + n);
    alignas(16) float l[4], r[4];
    Store4(l, Mul4(Mul4(Splat4(0.6f), b), out));
    Store4(r, Mul4(Mul4(Splat4(0.6f), c), out));
    for (int k = 0; k < 4 && n + k < frames; ++k) {
      outL[n + k] += l[k];
      outR[n + k] += r[k];
    }
  }
  for (int i = 0; i < kLines; ++i) WriteChunk(Network[i], written[i], frames);
}

#else

bool Reverb::HallChunkFits() const { return false; }

void Reverb::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR,
                          float* freeze, int32_t frames) {
  for (int32_t n = 0; n < frames; ++n) {
    Process(inL[n], inR[n], outL[n], outR[n]);
    freeze[n] = Freeze;
  }
}

#endif

}  // namespace corvanthe
