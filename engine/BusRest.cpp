// The effects chain at rest. When its input has been silent and every unit's state lies below
// hearing (1e-12, -240 dBFS), every state becomes exact +0 and the chain puts out +0 without
// running its units; only what runs free of the signal moves on (the bus glides, the slicer, the
// units' oscillators, glides and noise generators), each by the per-sample forms' own steps, so
// that on waking every unit stands where it would have stood. A unit that can sound from silence
// keeps the chain awake. RestForbidden turns all of it off.

#include <algorithm>
#include <cmath>

#include "engine/Engine.h"
#include "engine/dsp/BelowHearing.h"
#include "engine/dsp/Lanes4.h"
#include "engine/effects/LoFiLanes.h"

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
  BusQuietFrames = 0;
  BusRestCheckAt = kFirstRestCheck;
}

bool Engine::AdvanceRestingTogether(int32_t frames) {
  // The commonest rest in one pass over the frames: the hall's eight network lengths gliding
  // toward their wobbling targets; the ensemble's two oscillators and the chorus's; the lo-fi's
  // wow and flutter delays, crush clock, crackle decay and the noise filters of its placed tape
  // and vinyl; the slicer's position and gain, each by the step its own resting form takes. The
  // chains are independent, so they run side by side. The caller has found nothing else moving
  // (RestingPlan.Together) and no slicer restart pending; a dropout or crackle starting takes the
  // units' own forms.
  if (frames < 1 || frames > kControlInterval) return false;
#if CORVANTHE_LANES4
  corvanthe::LoFi& lofi = LoFi;
  // Every frame draws once for a dropout and once for a crackle while their chances are above 0;
  // a draw that starts one leaves everything to the units' forms, which draw again.
  uint32_t dropoutState = lofi.DropoutRandomState, crackleState = lofi.CrackleRandomState;
  if (lofi.DropoutChance > 0.0f && lofi::NextDrawBelow(dropoutState, frames, lofi.DropoutChance, 0) >= 0) return false;
  if (lofi.CrackleChance > 0.0f && lofi::NextDrawBelow(crackleState, frames, lofi.CrackleChance, 0) >= 0) return false;
  lofi.DropoutRandomState = dropoutState;
  lofi.CrackleRandomState = crackleState;

  // The noise of each placed generator, frame by frame, as LoFi::AdvanceResting draws it (each
  // channel's run straight from its state), turned into one row of four per frame.
  const int32_t placed = LoFiPlaceBits[kLoFiPre] | LoFiPlaceBits[kLoFiPost] | LoFiPlaceBits[kLoFiOut];
  const bool hiss = (placed & kLoFiTape) != 0, vinyl = (placed & kLoFiVinyl) != 0;
  // Hiss left, hiss right, vinyl left, vinyl right; an unplaced generator's lanes run on 0.
  alignas(16) float runs[4][kControlInterval];
  for (int ch = 0; ch < 2; ++ch) {
    if (hiss) {
      lofi::NoiseRun(lofi.HissNoise[ch], runs[ch], frames);
    } else {
      lofi::Fill16(runs[ch], 0.0f);
    }
    if (vinyl) {
      lofi::NoiseRun(lofi.VinylNoise[ch], runs[2 + ch], frames);
    } else {
      lofi::Fill16(runs[2 + ch], 0.0f);
    }
  }
  alignas(16) float noise[kControlInterval][4];
  for (int g = 0; g < kControlInterval; g += 4) {
    Float4 r0 = Load4(runs[0] + g), r1 = Load4(runs[1] + g), r2 = Load4(runs[2] + g), r3 = Load4(runs[3] + g);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    Store4(noise[g], r0);
    Store4(noise[g + 1], r1);
    Store4(noise[g + 2], r2);
    Store4(noise[g + 3], r3);
  }
  // Lanes: hiss left and right, surface left and right; rumble left and right, crackle smoothing
  // left and right (the vinyl's three filters all take the vinyl noise).
  Float4 shapeA = Set4(lofi.HissState[0], lofi.HissState[1], lofi.SurfaceState[0], lofi.SurfaceState[1]);
  Float4 shapeB = Set4(lofi.RumbleState[0], lofi.RumbleState[1], lofi.CrackleSmooth[0], lofi.CrackleSmooth[1]);
  const Float4 coefA = Set4(lofi.HissCoef, lofi.HissCoef, lofi.SurfaceCoef, lofi.SurfaceCoef);
  const Float4 coefB = Set4(lofi.RumbleCoef, lofi.RumbleCoef, lofi.PopSmoothing, lofi.PopSmoothing);
  // A crackle at +0 stays there under every step of a finite decay.
  float crackle = lofi.Crackle;
  const float crackleDecay = lofi.CrackleDecay;
  if (lofi::FloatBits(crackle) != 0u || !std::isfinite(crackleDecay)) {
    for (int32_t n = 0; n < frames; ++n) {
      crackle *= crackleDecay;
      if (crackle < 1e-7f) crackle = 0.0f;
    }
  }

  float* length = Reverb.NetworkLength;
  const Float4 smoothing = Splat4(Reverb.Smoothing);
  const Float4 target0 = Load4(Reverb.NetworkTarget), target1 = Load4(Reverb.NetworkTarget + 4);
  Float4 length0 = Load4(length), length1 = Load4(length + 4);
  // The oscillators in lanes: ensemble slow, ensemble fast, chorus (the fourth lane idles).
  QuadratureOscillator* osc[3] = {&Ensemble.LfoSlow, &Ensemble.LfoFast, &Chorus.Lfo};
  Float4 c = Set4(osc[0]->C, osc[1]->C, osc[2]->C, 0.0f), s = Set4(osc[0]->S, osc[1]->S, osc[2]->S, 0.0f);
  const Float4 rc = Set4(osc[0]->RotCos, osc[1]->RotCos, osc[2]->RotCos, 0.0f);
  const Float4 rs = Set4(osc[0]->RotSin, osc[1]->RotSin, osc[2]->RotSin, 0.0f);
  // The wow and flutter delays (a delay that a step gives back stays put under every step).
  Float4 delays = Set4(lofi.WowDelay, lofi.FlutterDelay, 0.0f, 0.0f);
  const Float4 delayTargets = Set4(lofi.WowDelayTarget, lofi.FlutterDelayTarget, 0.0f, 0.0f);
  const Float4 fast = Set4(lofi.FastCoef, lofi.FastCoef, 0.0f, 0.0f);
  float phase = lofi.HoldPhase;
  const float step = lofi.HoldStep;
  bool now = lofi.HoldNow;
  // The slicer as NextGains steps it (off and settled at 1, only its position moves).
  corvanthe::Slicer& slicer = Slicer;
  double position = slicer.Position;
  float gain = slicer.Gain;
  const double patternLength = double(slicer.Length), edge = slicer.LookaheadEdge(), rate = slicer.Rate;
  const bool slicerGlides = !slicer.GainSettledOff();
  for (int32_t n = 0; n < frames; ++n) {
    if (slicerGlides) {
      slicer.StepPositionAndGain(position, gain, patternLength, edge);
    } else {
      position = corvanthe::Slicer::AdvancePosition(position, rate, patternLength);
    }
    length0 = Add4(length0, Mul4(Sub4(target0, length0), smoothing));
    length1 = Add4(length1, Mul4(Sub4(target1, length1), smoothing));
    delays = Add4(delays, Mul4(Sub4(delayTargets, delays), fast));
    const Float4 nextC = Sub4(Mul4(c, rc), Mul4(s, rs));
    s = Add4(Mul4(s, rc), Mul4(c, rs));
    c = nextC;
    const Float4 v = Load4(noise[n]);
    const Float4 vinylNoise = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 2, 3, 2));
    shapeA = Add4(Mul4(Sub4(shapeA, v), coefA), v);
    shapeB = Add4(Mul4(Sub4(shapeB, vinylNoise), coefB), vinylNoise);
    const float sum = phase + step;
    now = sum >= 1.0f;
    phase = now ? sum - 1.0f : sum;
  }
  Store4(length, length0);
  Store4(length + 4, length1);
  alignas(16) float cs[4], ss[4], a[4], b[4];
  Store4(cs, c);
  Store4(ss, s);
  for (int k = 0; k < 3; ++k) {
    osc[k]->C = cs[k];
    osc[k]->S = ss[k];
  }
  Store4(a, shapeA);
  Store4(b, shapeB);
  lofi.WowDelay = _mm_cvtss_f32(delays);
  lofi.FlutterDelay = _mm_cvtss_f32(_mm_shuffle_ps(delays, delays, _MM_SHUFFLE(1, 1, 1, 1)));
  if (hiss) {
    lofi.HissState[0] = a[0];
    lofi.HissState[1] = a[1];
  }
  if (vinyl) {
    lofi.SurfaceState[0] = a[2];
    lofi.SurfaceState[1] = a[3];
    lofi.RumbleState[0] = b[0];
    lofi.RumbleState[1] = b[1];
    lofi.CrackleSmooth[0] = b[2];
    lofi.CrackleSmooth[1] = b[3];
  }
  slicer.Position = position;
  slicer.Gain = gain;
  lofi.Crackle = crackle;
  lofi.HoldPhase = phase;
  lofi.HoldNow = now;
  lofi.DropoutDepth = 0.0f;
  Reverb.HallSilence = 0;
  Ensemble.QuietRun = std::min(Ensemble.QuietRun, 1 << 30) + frames;
  Chorus.QuietRun = std::min(Chorus.QuietRun, 1 << 30) + frames;
  return true;
#else
  return false;
#endif
}

}  // namespace corvanthe
