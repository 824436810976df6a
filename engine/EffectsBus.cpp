// The effects chain after the voices (lo-fi Pre, ensemble and chorus, phaser, lo-fi Post, slicer
// and delay, reverb, lo-fi Out, output gain), over one control interval.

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

void Engine::RenderBusChunk(const float* voiceL, const float* voiceR, float* outL, float* outR,
                            int32_t frames) {
  const float* c = BusCurrent;
  // Everything before the reverb, sample by sample; what the reverb's mix needs per sample is
  // kept for after it. No lo-fi module runs at the Out point here.
  float busL[kControlInterval] = {}, busR[kControlInterval] = {};
  float post[kControlInterval], reverbMix[kControlInterval], width[kControlInterval],
      gain[kControlInterval];
  for (int32_t i = 0; i < frames; ++i) {
    float L = voiceL[i];
    float R = voiceR[i];
    RenderBusFrontFrame(L, R, post[i]);
    busL[i] = L;
    busR[i] = R;
    reverbMix[i] = c[kBusReverbMix];
    width[i] = c[kBusReverbWidth];
    gain[i] = c[kBusOutputGain];
  }

  float wetL[kControlInterval], wetR[kControlInterval], freeze[kControlInterval];
  Reverb.ProcessChunk(busL, busR, wetL, wetR, freeze, frames);

  for (int32_t i = 0; i < frames; ++i) {
    MixGains reverb = DryWetGains(reverbMix[i]);
    reverb.Dry += (1.0f - reverb.Dry) * freeze[i];
    const float mid = (wetL[i] + wetR[i]) * 0.5f;
    const float side = (wetL[i] - wetR[i]) * 0.5f * width[i];
    const float L = ((mid + side) * reverb.Wet + busL[i] * reverb.Dry) * post[i];
    const float R = ((mid - side) * reverb.Wet + busR[i] * reverb.Dry) * post[i];
    outL[i] = L * gain[i];
    outR[i] = R * gain[i];
  }
}

}  // namespace corvanthe
