// The effects chain at rest. When its input has been silent and every unit's state lies below
// hearing (1e-12, -240 dBFS), every state becomes exact +0 and the chain puts out +0 without
// running its units; only what runs free of the signal moves on (the bus glides, the slicer, the
// units' oscillators, glides and noise generators), each by the per-sample forms' own steps, so
// that on waking every unit stands where it would have stood. A unit that can sound from silence
// keeps the chain awake. RestForbidden turns all of it off.

#include <algorithm>

#include "engine/Engine.h"
#include "engine/dsp/BelowHearing.h"

namespace corvanthe {
namespace {

// Silent frames before the chain first asks whether it may rest, and between later asks while a
// tail still rings (each ask reads every line of every unit once).
constexpr int64_t kFirstRestCheck = 1024;
constexpr int64_t kRestCheckInterval = 8192;

}  // namespace

void Engine::RenderBus(float* L, float* R, float* outL, float* outR, int32_t frames) {
  const bool silentIn = !RestForbidden && ChunkIsZero(L, R, frames);
  if (BusResting) {
    if (silentIn && !BusMakesSoundFromNothing()) {
      AdvanceRestingBus(frames);
      std::fill(outL, outL + frames, 0.0f);
      std::fill(outR, outR + frames, 0.0f);
      return;
    }
    WakeBus();
  }
  if (RenderBusFramewise) {
    RenderBusPerSample(L, R, outL, outR, frames);
  } else {
    RenderBusChunkInPlace(L, R, outL, outR, frames);
  }
  if (!silentIn) {
    BusQuietFrames = 0;
    BusRestCheckAt = kFirstRestCheck;
    return;
  }
  BusQuietFrames += frames;
  if (BusQuietFrames < std::max(BusRestCheckAt, kFirstRestCheck)) return;
  if (!BusMakesSoundFromNothing() && BusBelowHearing()) {
    SilenceBus();
    BusResting = true;
    ++BusRestCount;
  } else {
    BusRestCheckAt = BusQuietFrames + kRestCheckInterval;
  }
}

bool Engine::BusMakesSoundFromNothing() const {
  return LoFi.MakesSoundFromNothing() || Ensemble.MakesSoundFromNothing() || Chorus.MakesSoundFromNothing() ||
         Delay.MakesSoundFromNothing();
}

bool Engine::BusBelowHearing() const {
  return Phaser.BelowHearing() && Ensemble.BelowHearing() && Chorus.BelowHearing() && LoFi.BelowHearing() &&
         Delay.BelowHearing() && Reverb.BelowHearing();
}

void Engine::SilenceBus() {
  LoFi.Silence();
  Ensemble.Silence();
  Chorus.Silence();
  Phaser.Silence();
  Delay.Silence();
  Reverb.Silence();
}

void Engine::AdvanceRestingBus(int32_t frames) {
  // The bus values glide as the chain would glide them; a moved one's row is written afresh.
  for (int k = 0; k < kBusValueCount; ++k) {
    float& v = BusCurrent[k];
    const float t = BusTarget[k], a = BusCoefficient;
    if (GlideStaysPut(v, t, a)) continue;
    for (int32_t n = 0; n < frames; ++n) v += (t - v) * a;
    BusRowHeld[k] = 0;
  }
  LoFi.AdvanceResting(LoFiPlaceBits, frames);
  Ensemble.AdvanceResting(frames);
  Chorus.AdvanceResting(frames);
  alignas(16) float gains[kControlInterval];
  Slicer.NextGains(gains, frames);
  Delay.AdvanceResting(frames);
  Reverb.AdvanceResting(frames);
}

void Engine::WakeBus() {
  BusResting = false;
  if (Phaser.CoefficientsStale) Phaser.UpdateCoefficients(Phaser.Pending);
  BusQuietFrames = 0;
  BusRestCheckAt = kFirstRestCheck;
}

}  // namespace corvanthe
