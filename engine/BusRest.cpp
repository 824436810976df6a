// The effects chain at rest. When its input has been silent and every unit's state lies below
// hearing (1e-12, -240 dBFS), every state becomes exact +0 and the chain puts out +0 without
// running its units; only what runs free of the signal moves on (the bus glides, the slicer, the
// units' oscillators, glides and noise generators), each by the per-sample forms' own steps, so
// that on waking every unit stands where it would have stood. A unit that can sound from silence
// keeps the chain awake. RestForbidden turns all of it off.

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <type_traits>

#include "engine/Engine.h"
#include "engine/dsp/BelowHearing.h"
#include "engine/dsp/Lanes4.h"
#include "engine/effects/LoFiLanes.h"
#include "engine/effects/ModulationLanes.h"

namespace corvanthe {
namespace {

// Silent frames before the chain first asks whether it may rest, and between later asks while a
// tail still rings (each ask reads every line of every unit once).
constexpr int64_t kFirstRestCheck = 1024;
constexpr int64_t kRestCheckInterval = 8192;

#if CORVANTHE_LANES4
namespace sse2 {
#define CORVANTHE_RESTING_WIDTH 4
#include "engine/RestingTogetherKernel.inc"
#undef CORVANTHE_RESTING_WIDTH
}  // namespace sse2

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVANTHE_RESTING_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
#define CORVANTHE_RESTING_WIDTH 8
#include "engine/RestingTogetherKernel.inc"
#undef CORVANTHE_RESTING_WIDTH
}  // namespace avx2
#pragma GCC pop_options
#endif
#endif

}  // namespace

void Engine::RenderBus(float* L, float* R, float* outL, float* outR, int32_t frames) {
  const bool silentIn = !RestForbidden && ChunkIsZero(L, R, frames);
  if (BusResting) {
    if (silentIn && !BusMakesSoundFromNothing()) {
      AdvanceRestingBus(frames);
      ZeroFrames(outL, frames);
      ZeroFrames(outR, frames);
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
  // A glide that a step leaves where it is stays there until its target moves, which only a
  // set-up does (and that clears the plan).
  auto& plan = RestingPlan;
  if (!plan.BusSettled) {
    // The bus values glide as the chain would glide them; a moved one's row is written afresh.
    bool settled = true;
    for (int k = 0; k < kBusValueCount; ++k) {
      float& v = BusCurrent[k];
      const float t = BusTarget[k], a = BusCoefficient;
      if (GlideStaysPut(v, t, a)) continue;
      for (int32_t n = 0; n < frames; ++n) v += (t - v) * a;
      BusRowHeld[k] = 0;
      settled = false;
    }
    plan.BusSettled = settled;
  }
  if (!plan.DelaySettled) plan.DelaySettled = Delay.AdvanceResting(frames);
  if (!plan.TogetherKnown) {
    plan.Together = Reverb.OnlyNetworkLengthsMove() && LoFi.RestsWithoutFades();
    plan.TogetherKnown = true;
  }
  if (plan.Together && !Slicer.Resync && AdvanceRestingTogether(frames)) return;
  // The units' own forms (or a dropout or crackle starting) may change what the checks saw.
  plan.TogetherKnown = false;
  alignas(16) float gains[kControlInterval];
  Slicer.NextGains(gains, frames);
  LoFi.AdvanceResting(LoFiPlaceBits, frames);
  Ensemble.AdvanceResting(frames);
  Chorus.AdvanceResting(frames);
  Reverb.AdvanceResting(frames);
}

void Engine::WakeBus() {
  BusResting = false;
  RestingPlan = {};
  if (Phaser.CoefficientsStale) Phaser.UpdateCoefficients(Phaser.Pending);
  // Its still ticks left the bound of the network lengths to now.
  Reverb.FindNetworkShortest();
  // The tape's and vinyl's noise filters stood still while their generators jumped.
  LoFi.CatchUpNoiseFilters();
  BusQuietFrames = 0;
  BusRestCheckAt = kFirstRestCheck;
}

bool Engine::AdvanceRestingTogether(int32_t frames) {
  // The commonest rest in one pass over the frames: the hall's eight network lengths gliding
  // toward their wobbling targets; the ensemble's two oscillators and the chorus's; the lo-fi's
  // wow and flutter delays, crush clock, crackle decay and the noise generators of its placed
  // tape and vinyl (by jumps: their filters catch up on waking); the slicer's position and gain,
  // each by the step its own resting form takes. The
  // chains are independent, so they run side by side. The caller has found nothing else moving
  // (RestingPlan.Together) and no slicer restart pending; a dropout or crackle starting takes the
  // units' own forms.
  if (frames < 1 || frames > kControlInterval) return false;
#if CORVANTHE_LANES4
#if CORVANTHE_RESTING_AVX2
  if (ModulationLanesUseAvx2()) return avx2::RestingTogether(*this, frames);
#endif
  return sse2::RestingTogether(*this, frames);
#else
  return false;
#endif
}

}  // namespace corvanthe
