// The effects chain after the voices (lo-fi Pre, ensemble and chorus, phaser, lo-fi Post, slicer
// and delay, reverb, lo-fi Out, output gain), over one control interval: the plain per-sample
// form (the reference) and the stage-by-stage chunk form the engine runs.

#include <cmath>

#include "engine/Engine.h"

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

// The chain stage by stage over the chunk: each stage runs over every frame before the next
// starts. The chain is feed-forward (a stage's frame depends only on the stages before it and
// on its own state), so every frame sees the same arithmetic as in the per-sample form.
void Engine::RenderBusChunk(const float* voiceL, const float* voiceR, float* outL, float* outR,
                            int32_t frames) {
  if (!LoFi.BeginChunk(LoFiPlaceBits, frames)) {
    RenderBusPerSample(voiceL, voiceR, outL, outR, frames);
    return;
  }
  constexpr int32_t n = kControlInterval;
  float* c = BusCurrent;
  const float* t = BusTarget;
  const float a = BusCoefficient;
  float ensembleDry[n], ensembleWet[n], chorusBlend[n], phaserDepth[n], phaserFeedback[n], gain[n];
  float slicerPlace[n], delayMix[n], reverbMix[n], width[n];
  GlideInto(c[kBusEnsembleDry], t[kBusEnsembleDry], a, ensembleDry, frames);
  GlideInto(c[kBusEnsembleWet], t[kBusEnsembleWet], a, ensembleWet, frames);
  GlideInto(c[kBusChorusBlend], t[kBusChorusBlend], a, chorusBlend, frames);
  GlideInto(c[kBusPhaserDepth], t[kBusPhaserDepth], a, phaserDepth, frames);
  GlideInto(c[kBusPhaserFeedback], t[kBusPhaserFeedback], a, phaserFeedback, frames);
  GlideInto(c[kBusOutputGain], t[kBusOutputGain], a, gain, frames);
  GlideInto(c[kBusSlicerPlace], t[kBusSlicerPlace], a, slicerPlace, frames);
  GlideInto(c[kBusDelayMix], t[kBusDelayMix], a, delayMix, frames);
  GlideInto(c[kBusReverbMix], t[kBusReverbMix], a, reverbMix, frames);
  GlideInto(c[kBusReverbWidth], t[kBusReverbWidth], a, width, frames);

  float L[n] = {}, R[n] = {};
  for (int32_t i = 0; i < frames; ++i) {
    L[i] = voiceL[i];
    R[i] = voiceR[i];
  }
  LoFi.ProcessChunk(L, R, frames, kLoFiPre, LoFiPlaceBits[kLoFiPre]);

  MixEnsembleAndChorus(Ensemble, Chorus, L, R, chorusBlend, ensembleWet, ensembleDry, frames);
  Phaser.ProcessChunk(L, R, phaserDepth, phaserFeedback, frames);
  LoFi.ProcessChunk(L, R, frames, kLoFiPost, LoFiPlaceBits[kLoFiPost]);

  float pre[n], post[n], sliceGain[n];
  Slicer.NextGains(sliceGain, frames);
  for (int32_t i = 0; i < frames; ++i) {
    pre[i] = (1.0f - slicerPlace[i]) * (sliceGain[i] - 1.0f) + 1.0f;
    post[i] = slicerPlace[i] * (sliceGain[i] - 1.0f) + 1.0f;
  }
  float delayInL[n], delayInR[n], dL[n], dR[n];
  for (int32_t i = 0; i < frames; ++i) {
    delayInL[i] = pre[i] * L[i];
    delayInR[i] = pre[i] * R[i];
  }
  Delay.ProcessChunk(delayInL, delayInR, dL, dR, frames);
  for (int32_t i = 0; i < frames; ++i) {
    const MixGains delay = DryWetGains(delayMix[i]);
    L[i] = delayInL[i] * delay.Dry + delay.Wet * dL[i];
    R[i] = delayInR[i] * delay.Dry + delay.Wet * dR[i];
  }

  float wetL[n], wetR[n], freeze[n];
  Reverb.ProcessChunk(L, R, wetL, wetR, freeze, frames);
  for (int32_t i = 0; i < frames; ++i) {
    MixGains reverb = DryWetGains(reverbMix[i]);
    reverb.Dry += (1.0f - reverb.Dry) * freeze[i];
    const float mid = (wetL[i] + wetR[i]) * 0.5f;
    const float side = (wetL[i] - wetR[i]) * 0.5f * width[i];
    L[i] = ((mid + side) * reverb.Wet + L[i] * reverb.Dry) * post[i];
    R[i] = ((mid - side) * reverb.Wet + R[i] * reverb.Dry) * post[i];
  }
  LoFi.ProcessChunk(L, R, frames, kLoFiOut, LoFiPlaceBits[kLoFiOut]);

  for (int32_t i = 0; i < frames; ++i) {
    outL[i] = L[i] * gain[i];
    outR[i] = R[i] * gain[i];
  }
}

}  // namespace corvanthe
