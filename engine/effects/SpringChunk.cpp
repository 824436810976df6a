// The spring over a chunk of up to 16 samples. Its lines are at least ~150 samples long at any
// usable rate, so no read of a chunk reaches a value written in it: the reads come first, then
// the all-pass chains, the damping and the writes. A stage's output depends on its input and
// output two samples back, so samples n and n + 1 pass through the sixty stages side by side, the
// three branches as lanes. Every value is formed by the same operations in the same order as in
// SpringReverb::Process and Reverb::Process, which stay the per-sample reference.

#include <algorithm>
#include <cmath>

#include "engine/dsp/Lanes4.h"
#include "engine/effects/Reverb.h"

namespace corvanthe {
namespace {

// Below this depth a read could reach a sample written in the same chunk.
constexpr float kShortestChunkDepth = 20.0f;

inline void Glide(float& value, float target, float coef) { value += (target - value) * coef; }

}  // namespace

bool SpringReverb::ChunkFits() const {
  for (const Branch& b : Branches) {
    if (b.Length < 0.0f) return false;
    // Lengths glide toward their targets without passing them.
    if (std::min(b.Length, b.Target) + b.LfoValue * ModDepth < kShortestChunkDepth) return false;
  }
  return true;
}

void SpringReverb::SpreadChunk(float (*y)[4], int32_t frames) {
  // Consecutive samples pass through different chains, so two of them run side by side.
  int32_t n = 0;
  for (; n + 2 <= frames; n += 2) {
    AllPass* a = Stages.data() + SpreadPhase * kAllPassStages;
    if (++SpreadPhase == Spread) SpreadPhase = 0;
    AllPass* b = Stages.data() + SpreadPhase * kAllPassStages;
    if (++SpreadPhase == Spread) SpreadPhase = 0;
    for (int k = 0; k < kAllPassStages; ++k) {
      a[k].Step(y[n]);
      b[k].Step(y[n + 1]);
    }
  }
  for (; n < frames; ++n) {
    AllPass* a = Stages.data() + SpreadPhase * kAllPassStages;
    if (++SpreadPhase == Spread) SpreadPhase = 0;
    for (int k = 0; k < kAllPassStages; ++k) a[k].Step(y[n]);
  }
}

void SpringReverb::ProcessChunk(const float* x, const float* freeze, float* outL, float* outR,
                                int32_t frames) {
  constexpr int kMax = Reverb::kChunk;
  // Reads, each at the write position it has in Process (WriteIndex + n).
  alignas(16) float y[kMax][4] = {};
  for (int i = 0; i < kBranches; ++i) {
    Branch& b = Branches[i];
    const uint32_t start = b.Line.WriteIndex;
    for (int32_t n = 0; n < frames; ++n) {
      b.Length += (b.Target - b.Length) * Smoothing;
      const float d = std::max(2.0f, b.Length + b.LfoValue * ModDepth);
      b.Line.WriteIndex = (start + static_cast<uint32_t>(n)) & b.Line.Mask;
      y[n][i] = b.Line.Read(d) + 1e-18f;
    }
    b.Line.WriteIndex = start;
  }

  // Sixty all-pass stages: two samples at a time (two such pairs in flight, the later one a stage
  // behind), then a last single one.
  int32_t n = 0;
  AllPass* const chains = Stages.data();
  if (Spread > 1) {
    SpreadChunk(y, frames);
    n = frames;
  }
#if CORVANTHE_LANES4
  const Float4 k07 = Splat4(0.7f);
  // One stage for samples m, m + 1 (even, odd): sample m sees the stage's values two samples back
  // (In2, Out2), sample m + 1 those one sample back (In1, Out1).
  const auto pairStage = [k07](AllPass& s, Float4& even, Float4& odd) {
    const Float4 in1 = Load4(s.In1), in2 = Load4(s.In2), out1 = Load4(s.Out1), out2 = Load4(s.Out2);
    const Float4 outEven = Add4(Sub4(Mul4(k07, out2), Mul4(k07, even)), in2);
    const Float4 outOdd = Add4(Sub4(Mul4(k07, out1), Mul4(k07, odd)), in1);
    Store4(s.In2, even);
    Store4(s.In1, odd);
    Store4(s.Out2, outEven);
    Store4(s.Out1, outOdd);
    even = outEven;
    odd = outOdd;
  };
  for (; n + 4 <= frames; n += 4) {
    Float4 evenA = Load4(y[n]), oddA = Load4(y[n + 1]), evenB = Load4(y[n + 2]), oddB = Load4(y[n + 3]);
    // Samples n + 2, n + 3 pass stage k - 1 once n, n + 1 have passed it.
    pairStage(chains[0], evenA, oddA);
    for (int k = 1; k < kAllPassStages; ++k) {
      pairStage(chains[k], evenA, oddA);
      pairStage(chains[k - 1], evenB, oddB);
    }
    pairStage(chains[kAllPassStages - 1], evenB, oddB);
    Store4(y[n], evenA);
    Store4(y[n + 1], oddA);
    Store4(y[n + 2], evenB);
    Store4(y[n + 3], oddB);
  }
  for (; n + 2 <= frames; n += 2) {
    Float4 even = Load4(y[n]), odd = Load4(y[n + 1]);
    for (int k = 0; k < kAllPassStages; ++k) pairStage(chains[k], even, odd);
    Store4(y[n], even);
    Store4(y[n + 1], odd);
  }
#endif
  for (; n < frames; ++n) {
    for (int k = 0; k < kAllPassStages; ++k) chains[k].Step(y[n]);
  }

  // Damping and the writes, branch by branch.
  float o[kMax][kBranches];
  for (int i = 0; i < kBranches; ++i) {
    Branch& b = Branches[i];
    for (int32_t m = 0; m < frames; ++m) {
      b.DampState = (1.0f - freeze[m]) * DampCoef * (b.DampState - y[m][i]) + y[m][i];
      o[m][i] = b.DampState;
      b.Line.Write(((0.9999f - b.LineGain) * freeze[m] + b.LineGain) * b.DampState + x[m]);
    }
  }
  for (int32_t m = 0; m < frames; ++m) {
    outL[m] = (o[m][0] + 0.5f * o[m][2]) * 0.42f;
    outR[m] = (o[m][1] - 0.5f * o[m][2]) * 0.42f;
  }
}

bool Reverb::SpringChunkFits() const { return SpringMode && SpringActive && !HallActive && Spring.ChunkFits(); }

// Called by ProcessChunk when SpringChunkFits: Process's front per sample, then the spring.
void Reverb::SpringChunk(const float* inL, const float* inR, float* outL, float* outR, float* freeze,
                         int32_t frames) {
  ClearQuietRuns();
  float xs[kChunk], springOut[kChunk];
  for (int32_t n = 0; n < frames; ++n) {
    float u, v;
    const float gate = StepFront(inL[n], inR[n], u, v);

    Glide(HallIn, 0.0f, ModeCoef);
    Glide(HallOut, 0.0f, ModeCoef);
    Glide(SpringIn, 1.0f, ModeCoef);
    Glide(SpringOut, 1.0f, ModeCoef);
    if (HallIn < 1e-6f) HallIn = HallOut = 0.0f;

    xs[n] = (u + v) * 0.5f * SpringIn * gate;
    freeze[n] = Freeze;
    springOut[n] = SpringOut;
  }
  float sL[kChunk], sR[kChunk];
  Spring.ProcessChunk(xs, freeze, sL, sR, frames);
  for (int32_t n = 0; n < frames; ++n) {
    float left = 0.0f, right = 0.0f;
    left += sL[n] * springOut[n];
    right += sR[n] * springOut[n];
    outL[n] = left;
    outR[n] = right;
  }
  // In Spring mode the spring never counts silence.
  SpringSilence = 0;
}

}  // namespace corvanthe
