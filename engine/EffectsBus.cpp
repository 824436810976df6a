// The effects chain after the voices (lo-fi Pre, ensemble and chorus, phaser, lo-fi Post, slicer
// and delay, reverb, lo-fi Out, output gain), over one control interval: the plain per-sample
// form (the reference) and the stage-by-stage chunk form the engine runs.

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/Engine.h"
#include "engine/dsp/Lanes4.h"

namespace corvanthe {

inline void Engine::RenderBusFrontFrame(float& L, float& R, float& post) {
  float* c = BusCurrent;
  const float* t = BusTarget;
  const float a = BusCoefficient;
  for (int k = kBusEnsembleDry; k <= kBusOutputGain; ++k) c[k] += (t[k] - c[k]) * a;

  LoFi.TickModulators();
  LoFi.Process(L, R, LoFiPlaceBits[kLoFiPre]);

  float eL, eR, chL, chR;
  Ensemble.Process(L, R, eL, eR);
  Chorus.Process(L, R, chL, chR);
  L = ((chL - eL) * c[kBusChorusBlend] + eL) * c[kBusEnsembleWet] + c[kBusEnsembleDry] * L;
  R = ((chR - eR) * c[kBusChorusBlend] + eR) * c[kBusEnsembleWet] + c[kBusEnsembleDry] * R;

  L = Phaser.Process(0, L, c[kBusPhaserDepth], c[kBusPhaserFeedback]);
  R = Phaser.Process(1, R, c[kBusPhaserDepth], c[kBusPhaserFeedback]);
  LoFi.Process(L, R, LoFiPlaceBits[kLoFiPost]);

  c[kBusSlicerPlace] += (t[kBusSlicerPlace] - c[kBusSlicerPlace]) * a;
  const float sliceGain = Slicer.NextGain();
  const float pre = (1.0f - c[kBusSlicerPlace]) * (sliceGain - 1.0f) + 1.0f;
  post = c[kBusSlicerPlace] * (sliceGain - 1.0f) + 1.0f;

  for (int k = kBusDelayMix; k <= kBusReverbWidth; ++k) c[k] += (t[k] - c[k]) * a;

  float dL, dR;
  Delay.Process(pre * L, pre * R, dL, dR);
  const MixGains delay = DryWetGains(c[kBusDelayMix]);
  L = pre * L * delay.Dry + delay.Wet * dL;
  R = pre * R * delay.Dry + delay.Wet * dR;
}

void Engine::RenderBusPerSample(const float* voiceL, const float* voiceR, float* outL,
                                float* outR, int32_t frames) {
  const float* c = BusCurrent;
  for (int32_t i = 0; i < frames; ++i) {
    float L = voiceL[i];
    float R = voiceR[i];
    float post;
    RenderBusFrontFrame(L, R, post);

    float rL, rR;
    Reverb.Process(L, R, rL, rR);
    MixGains reverb = DryWetGains(c[kBusReverbMix]);
    reverb.Dry += (1.0f - reverb.Dry) * Reverb.Freeze;
    const float mid = (rL + rR) * 0.5f;
    const float side = (rL - rR) * 0.5f * c[kBusReverbWidth];
    L = ((mid + side) * reverb.Wet + L * reverb.Dry) * post;
    R = ((mid - side) * reverb.Wet + R * reverb.Dry) * post;

    LoFi.Process(L, R, LoFiPlaceBits[kLoFiOut]);

    outL[i] = L * c[kBusOutputGain];
    outR[i] = R * c[kBusOutputGain];
  }
}

#if CORVANTHE_LANES4
namespace {

// Whether every bus value's glide step gives it back (GlideStaysPut) and its row already holds it,
// for all ten at once: most chunks nothing moves.
inline bool AllBusRowsHeld(const float* c, const float* t, float a, const uint32_t* bits, const uint32_t* held) {
  static_assert(kBusValueCount == 10);
  const Float4 step = Splat4(a);
  const auto group = [&](Float4 v, Float4 target, __m128i rowBits, __m128i rowHeld) {
    const __m128i next = _mm_castps_si128(Add4(v, Mul4(Sub4(target, v), step)));
    const __m128i now = _mm_castps_si128(v);
    return _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(next, now), _mm_cmpeq_epi32(now, rowBits)), rowHeld);
  };
  const auto four = [](const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  const auto two = [](const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); };
  const __m128i low = _mm_and_si128(group(Load4(c), Load4(t), four(bits), four(held)),
                                    group(Load4(c + 4), Load4(t + 4), four(bits + 4), four(held + 4)));
  const __m128i high = group(_mm_castsi128_ps(two(c + 8)), _mm_castsi128_ps(two(t + 8)), two(bits + 8), two(held + 8));
  return _mm_movemask_ps(_mm_castsi128_ps(low)) == 0xF && (_mm_movemask_ps(_mm_castsi128_ps(high)) & 3) == 3;
}

// DryWetGains for four mixes, the same selects.
inline void DryWetGains4(Float4 mix, Float4& dry, Float4& wet) {
  const Float4 half = Splat4(0.5f), one = Splat4(1.0f), two = Splat4(2.0f);
  dry = Select4(_mm_cmpgt_ps(mix, half), Sub4(two, Mul4(two, mix)), one);
  wet = Select4(Less4(mix, half), Mul4(two, mix), one);
}

}  // namespace
#endif

namespace {

// Whether the slicer leaves the chunk as it is: every gain exactly 1 and every place finite (a
// finite x gives x x 0 == 0; an infinite or NaN one does not).
inline bool Unsliced(const float* gain, const float* place, int32_t frames) {
  int32_t i = 0;
#if CORVANTHE_LANES4
  const Float4 one = Splat4(1.0f), zero = _mm_setzero_ps();
  for (; i + 4 <= frames; i += 4) {
    const Float4 ok = And4(Equal4(Load4(gain + i), one), Equal4(Mul4(Load4(place + i), zero), zero));
    if (Mask4(ok) != 0xF) return false;
  }
#endif
  for (; i < frames; ++i) {
    if (!(gain[i] == 1.0f && place[i] * 0.0f == 0.0f)) return false;
  }
  return true;
}

}  // namespace

// The chain stage by stage over the chunk: each stage runs over every frame before the next
// starts. The chain is feed-forward (a stage's frame depends only on the stages before it and
// on its own state), so every frame sees the same arithmetic as in the per-sample form. The
// bus's own steps between the units run four frames per register where they can, each lane with
// the per-sample form's operations in its order.
void Engine::RenderBusChunk(const float* voiceL, const float* voiceR, float* outL, float* outR,
                            int32_t frames) {
  alignas(16) float L[kControlInterval], R[kControlInterval];
  if (frames == kControlInterval) {
    // A whole chunk is copied in registers; a copy of run-time length becomes a library call.
    for (int32_t i = 0; i < kControlInterval; ++i) {
      L[i] = voiceL[i];
      R[i] = voiceR[i];
    }
  } else {
    for (int32_t i = 0; i < frames; ++i) {
      L[i] = voiceL[i];
      R[i] = voiceR[i];
    }
  }
  RenderBusChunkInPlace(L, R, outL, outR, frames);
}

void Engine::RenderBusChunkInPlace(float* __restrict L, float* __restrict R, float* outL, float* outR,
                                   int32_t frames) {
  if (!LoFi.BeginChunk(LoFiPlaceBits, frames)) {
    RenderBusPerSample(L, R, outL, outR, frames);
    return;
  }
  constexpr int32_t n = kControlInterval;
  float* c = BusCurrent;
  const float* t = BusTarget;
  const float a = BusCoefficient;
  float (*value)[kControlInterval] = BusRows;
#if CORVANTHE_LANES4
  const bool held = AllBusRowsHeld(c, t, a, BusRowBits, BusRowHeld);
#else
  const bool held = false;
#endif
  for (int k = 0; k < kBusValueCount && !held; ++k) {
    const float v = c[k];
    if (GlideStaysPut(v, t[k], a)) {
      // Every frame of the chunk holds v; the row may hold it already.
      const uint32_t bits = std::bit_cast<uint32_t>(v);
      if (BusRowHeld[k] && BusRowBits[k] == bits) continue;
      std::fill(value[k], value[k] + kControlInterval, v);
      BusRowBits[k] = bits;
      BusRowHeld[k] = ~0u;
    } else {
      GlideInto(c[k], t[k], a, value[k], frames);
      BusRowHeld[k] = 0;
    }
  }
  const float* gain = value[kBusOutputGain];
  const float* slicerPlace = value[kBusSlicerPlace];
  const float* delayMix = value[kBusDelayMix];
  const float* reverbMix = value[kBusReverbMix];
  const float* width = value[kBusReverbWidth];

  LoFi.ProcessChunk(L, R, frames, kLoFiPre, LoFiPlaceBits[kLoFiPre]);

  MixEnsembleAndChorus(Ensemble, Chorus, L, R, value[kBusChorusBlend], value[kBusEnsembleWet],
                       value[kBusEnsembleDry], frames);
  Phaser.ProcessChunk(L, R, value[kBusPhaserDepth], value[kBusPhaserFeedback], frames);
  LoFi.ProcessChunk(L, R, frames, kLoFiPost, LoFiPlaceBits[kLoFiPost]);

  alignas(16) float post[n], sliceGain[n];
  alignas(16) float delayInL[n], delayInR[n], dL[n], dR[n];
  Slicer.NextGains(sliceGain, frames);
  // Every gain exactly 1 (the slicer off, or every level at 1) and a finite place make both gains
  // exactly 1 (a zero added to 1): the delay then takes the signal as it is and nothing is scaled
  // after the reverb. A multiply by 1 would give the same bits: the signal is the chain's own
  // arithmetic in the block's float mode, never a denormal the mode would flush.
  const bool unsliced = Unsliced(sliceGain, slicerPlace, frames);
  const float* inL = unsliced ? L : delayInL;
  const float* inR = unsliced ? R : delayInR;
  int32_t i = unsliced ? frames : 0;
#if CORVANTHE_LANES4
  for (; i + 4 <= frames; i += 4) {
    const Float4 place = Load4(slicerPlace + i), g = Sub4(Load4(sliceGain + i), Splat4(1.0f));
    const Float4 pre = Add4(Mul4(Sub4(Splat4(1.0f), place), g), Splat4(1.0f));
    Store4(post + i, Add4(Mul4(place, g), Splat4(1.0f)));
    Store4(delayInL + i, Mul4(pre, Load4(L + i)));
    Store4(delayInR + i, Mul4(pre, Load4(R + i)));
  }
#endif
  for (; i < frames; ++i) {
    const float pre = (1.0f - slicerPlace[i]) * (sliceGain[i] - 1.0f) + 1.0f;
    post[i] = slicerPlace[i] * (sliceGain[i] - 1.0f) + 1.0f;
    delayInL[i] = pre * L[i];
    delayInR[i] = pre * R[i];
  }
  Delay.ProcessChunk(inL, inR, dL, dR, frames);
  i = 0;
#if CORVANTHE_LANES4
  for (; i + 4 <= frames; i += 4) {
    Float4 dry, wet;
    DryWetGains4(Load4(delayMix + i), dry, wet);
    Store4(L + i, Add4(Mul4(Load4(inL + i), dry), Mul4(wet, Load4(dL + i))));
    Store4(R + i, Add4(Mul4(Load4(inR + i), dry), Mul4(wet, Load4(dR + i))));
  }
#endif
  for (; i < frames; ++i) {
    const MixGains delay = DryWetGains(delayMix[i]);
    L[i] = inL[i] * delay.Dry + delay.Wet * dL[i];
    R[i] = inR[i] * delay.Dry + delay.Wet * dR[i];
  }

  alignas(16) float wetL[n], wetR[n], freeze[n];
  Reverb.ProcessChunk(L, R, wetL, wetR, freeze, frames);
  // Without lo-fi modules at Out the output gain follows at once.
  const bool outLoFi = LoFiPlaceBits[kLoFiOut] != 0;
  float* mixedL = outLoFi ? L : outL;
  float* mixedR = outLoFi ? R : outR;
  i = 0;
#if CORVANTHE_LANES4
  for (; i + 4 <= frames; i += 4) {
    Float4 dry, wet;
    DryWetGains4(Load4(reverbMix + i), dry, wet);
    dry = Add4(dry, Mul4(Sub4(Splat4(1.0f), dry), Load4(freeze + i)));
    const Float4 rL = Load4(wetL + i), rR = Load4(wetR + i), half = Splat4(0.5f);
    const Float4 mid = Mul4(Add4(rL, rR), half);
    const Float4 side = Mul4(Mul4(Sub4(rL, rR), half), Load4(width + i));
    Float4 l = Add4(Mul4(Add4(mid, side), wet), Mul4(Load4(L + i), dry));
    Float4 r = Add4(Mul4(Sub4(mid, side), wet), Mul4(Load4(R + i), dry));
    if (!unsliced) {
      l = Mul4(l, Load4(post + i));
      r = Mul4(r, Load4(post + i));
    }
    if (!outLoFi) {
      l = Mul4(l, Load4(gain + i));
      r = Mul4(r, Load4(gain + i));
    }
    Store4(mixedL + i, l);
    Store4(mixedR + i, r);
  }
#endif
  for (; i < frames; ++i) {
    MixGains reverb = DryWetGains(reverbMix[i]);
    reverb.Dry += (1.0f - reverb.Dry) * freeze[i];
    const float mid = (wetL[i] + wetR[i]) * 0.5f;
    const float side = (wetL[i] - wetR[i]) * 0.5f * width[i];
    float l = (mid + side) * reverb.Wet + L[i] * reverb.Dry;
    float r = (mid - side) * reverb.Wet + R[i] * reverb.Dry;
    if (!unsliced) {
      l *= post[i];
      r *= post[i];
    }
    mixedL[i] = outLoFi ? l : l * gain[i];
    mixedR[i] = outLoFi ? r : r * gain[i];
  }
  if (!outLoFi) return;
  LoFi.ProcessChunk(L, R, frames, kLoFiOut, LoFiPlaceBits[kLoFiOut]);
  for (i = 0; i < frames; ++i) {
    outL[i] = L[i] * gain[i];
    outR[i] = R[i] * gain[i];
  }
}

}  // namespace corvanthe
