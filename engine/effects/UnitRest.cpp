// The effect units at rest: once what a unit holds lies far below hearing and its input is silent,
// its state becomes exact +0 and its per-sample arithmetic stops. What runs free of the signal
// (oscillators, glides, noise generators and the filters that shape the noise alone) goes on
// with the per-sample forms' own steps, so that a waking unit stands where it would have stood.

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/dsp/BelowHearing.h"
#include "engine/effects/Ensemble.h"
#include "engine/effects/LoFi.h"
#include "engine/effects/LoFiLanes.h"
#include "engine/effects/Reverb.h"
#include "engine/effects/SlicerDelay.h"

namespace corvanthe {
namespace {

inline float Fraction(float x) { return x - std::floor(x); }

}  // namespace

// Reverb.

bool Reverb::BelowHearing() const {
  bool quiet = corvanthe::BelowHearing(PreDelayL) && corvanthe::BelowHearing(PreDelayR) &&
               corvanthe::BelowHearing(InputHighpass) && corvanthe::BelowHearing(DampState) &&
               corvanthe::BelowHearing(ShimmerFeedback) && corvanthe::BelowHearing(ShimmerLowState) &&
               corvanthe::BelowHearing(ShimmerHighState) && corvanthe::BelowHearing(TopHistoryL) &&
               corvanthe::BelowHearing(TopHistoryR);
  for (int g = 0; g < kDiffuserStages && quiet; ++g)
    for (const DelayLine& line : Diffuser[g]) quiet = quiet && corvanthe::BelowHearing(line);
  for (const DelayLine& line : Network) quiet = quiet && corvanthe::BelowHearing(line);
  for (const ShimmerShifter& s : Shifters) quiet = quiet && corvanthe::BelowHearing(s.Line);
  for (const SpringReverb::Branch& b : Spring.Branches)
    quiet = quiet && corvanthe::BelowHearing(b.Line) && corvanthe::BelowHearing(b.DampState);
  for (const SpringReverb::AllPass& s : Spring.Stages)
    quiet = quiet && corvanthe::BelowHearing(s.In1) && corvanthe::BelowHearing(s.In2) &&
            corvanthe::BelowHearing(s.Out1) && corvanthe::BelowHearing(s.Out2);
  return quiet;
}

void Reverb::Silence() {
  corvanthe::Silence(PreDelayL);
  corvanthe::Silence(PreDelayR);
  for (int g = 0; g < kDiffuserStages; ++g)
    for (DelayLine& line : Diffuser[g]) corvanthe::Silence(line);
  for (DelayLine& line : Network) corvanthe::Silence(line);
  for (ShimmerShifter& s : Shifters) corvanthe::Silence(s.Line);
  corvanthe::Silence(InputHighpass);
  corvanthe::Silence(DampState);
  corvanthe::Silence(ShimmerFeedback);
  corvanthe::Silence(ShimmerLowState);
  corvanthe::Silence(ShimmerHighState);
  corvanthe::Silence(TopHistoryL);
  corvanthe::Silence(TopHistoryR);
  for (SpringReverb::Branch& b : Spring.Branches) {
    corvanthe::Silence(b.Line);
    b.DampState = 0.0f;
  }
  for (SpringReverb::AllPass& s : Spring.Stages) s = SpringReverb::AllPass{};
  // The quiet runs count what the chunk form saw written; they start again from the silence.
  ClearQuietRuns();
}

namespace {

// Whether a glide with a snap to +0 below a limit (once its target is +0) leaves v as it is.
inline bool SnapGlideStaysPut(float v, float target, float coef, float limit) {
  return GlideStaysPut(v, target, coef) && !(target == 0.0f && v < limit && v != 0.0f);
}

}  // namespace

bool Reverb::HallAloneSettled() const {
  return !SpringMode && !SpringActive && HallActive && GlideStaysPut(PreDelay, PreDelayTarget, Smoothing) &&
         SnapGlideStaysPut(Freeze, FreezeTarget, FreezeCoef, 1e-6f) && GlideStaysPut(HallIn, 1.0f, ModeCoef) &&
         GlideStaysPut(HallOut, 1.0f, ModeCoef) && SpringIn == 0.0f && SpringOut == 0.0f &&
         SnapGlideStaysPut(Shimmer, ShimmerTarget, ModeCoef, 1e-6f);
}

bool Reverb::OnlyNetworkLengthsMove() const {
  if (!HallAloneSettled() || Shimmer > 0.0f) return false;
  // One pass without early exits over the 32 diffuser lengths.
  bool settled = true;
  for (int g = 0; g < kDiffuserStages; ++g)
    for (int i = 0; i < kChannels; ++i) settled &= GlideStaysPut(DiffuserLength[g][i], DiffuserTarget[g][i], Smoothing);
  return settled;
}

void Reverb::AdvanceResting(int32_t frames) {
  // The usual case: the hall alone, its front and type glides settled. Each length glides on its
  // own recurrence, so lane by lane is the per-sample form's arithmetic.
  if (HallAloneSettled()) {
    for (int g = 0; g < kDiffuserStages; ++g) {
      for (int i = 0; i < kChannels; ++i) {
        float& length = DiffuserLength[g][i];
        const float target = DiffuserTarget[g][i];
        if (GlideStaysPut(length, target, Smoothing)) continue;
        for (int32_t n = 0; n < frames; ++n) length += (target - length) * Smoothing;
      }
    }
    float lengths[kChannels];
    for (int i = 0; i < kChannels; ++i) lengths[i] = NetworkLength[i];
    for (int32_t n = 0; n < frames; ++n)
      for (int i = 0; i < kChannels; ++i) lengths[i] += (NetworkTarget[i] - lengths[i]) * NetworkGlide;
    for (int i = 0; i < kChannels; ++i) NetworkLength[i] = lengths[i];
    if (Shimmer > 0.0f) {
      for (ShimmerShifter& s : Shifters)
        for (int32_t n = 0; n < frames; ++n) s.Phase = Fraction(s.Phase + s.Increment);
    }
    HallSilence = 0;
    return;
  }
  const int32_t silenceLimit = static_cast<int32_t>(0.1f * SampleRate);
  for (int32_t n = 0; n < frames; ++n) {
    // StepFront with +0 in a silent front: only the pre-delay and freeze glides move.
    PreDelay += (PreDelayTarget - PreDelay) * Smoothing;
    Freeze += (FreezeTarget - Freeze) * FreezeCoef;
    if (FreezeTarget == 0.0f && Freeze < 1e-6f) Freeze = 0.0f;

    StepTypeGlides();

    if (SpringActive) {
      for (SpringReverb::Branch& b : Spring.Branches) b.Length += (b.Target - b.Length) * Spring.Smoothing;
      // The spring puts out silence.
      if (!SpringMode) {
        if (++SpringSilence > silenceLimit) {
          SpringActive = false;
          Spring.Clear();
        }
      } else {
        SpringSilence = 0;
      }
    }

    if (HallActive) {
      Shimmer += (ShimmerTarget - Shimmer) * ModeCoef;
      if (ShimmerTarget == 0.0f && Shimmer < 1e-6f) Shimmer = 0.0f;
      for (int g = 0; g < kDiffuserStages; ++g)
        for (int i = 0; i < kChannels; ++i)
          DiffuserLength[g][i] += (DiffuserTarget[g][i] - DiffuserLength[g][i]) * Smoothing;
      for (int i = 0; i < kChannels; ++i) NetworkLength[i] += (NetworkTarget[i] - NetworkLength[i]) * NetworkGlide;
      if (Shimmer > 0.0f) {
        for (ShimmerShifter& s : Shifters) s.Phase = Fraction(s.Phase + s.Increment);
      }
      if (SpringMode) {
        if (++HallSilence > silenceLimit) HallActive = false;
      } else {
        HallSilence = 0;
      }
    }
  }
}

// Delay.

bool Delay::BelowHearing() const {
  return corvanthe::BelowHearing(LineL) && corvanthe::BelowHearing(LineR) && corvanthe::BelowHearing(HiCutState) &&
         corvanthe::BelowHearing(LoCutState) && corvanthe::BelowHearing(FeedbackValue) &&
         corvanthe::BelowHearing(BbdL) && corvanthe::BelowHearing(BbdR);
}

void Delay::Silence() {
  corvanthe::Silence(LineL);
  corvanthe::Silence(LineR);
  corvanthe::Silence(HiCutState);
  corvanthe::Silence(LoCutState);
  corvanthe::Silence(FeedbackValue);
  corvanthe::Silence(BbdL);
  corvanthe::Silence(BbdR);
  Rest = RestRecord{};
}

bool Delay::AdvanceResting(int32_t frames) {
  // Resting, the colouring is +0 (it would sound); settled glides stay where they are.
  if (GlideStaysPut(Time, TimeTarget, Smoothing) && GlideStaysPut(PingPong, PingPongTarget, Smoothing) &&
      Bbd == 0.0f && BbdTarget == 0.0f)
    return true;
  for (int32_t n = 0; n < frames; ++n) {
    Time += (TimeTarget - Time) * Smoothing;
    PingPong += (PingPongTarget - PingPong) * Smoothing;
    Bbd += (BbdTarget - Bbd) * Smoothing;
    if (BbdTarget == 0.0f && Bbd < 1e-4f) Bbd = 0.0f;
  }
  return false;
}

// Ensemble and chorus: without colouring (the only way they rest) their records just follow the
// reads, which are +0.

bool Ensemble::BelowHearing() const {
  bool quiet = corvanthe::BelowHearing(Lines[0]) && corvanthe::BelowHearing(Lines[1]);
  for (const BucketBrigade& r : Records) quiet = quiet && corvanthe::BelowHearing(r);
  return quiet;
}

void Ensemble::Silence() {
  for (DelayLine& line : Lines) corvanthe::Silence(line);
  for (BucketBrigade& r : Records) corvanthe::Silence(r);
  RecordsPending = false;
  TameRun = 1 << 30;  // every line holds +0
}

void Ensemble::AdvanceResting(int32_t frames) {
  for (int32_t n = 0; n < frames; ++n) {
    LfoSlow.Step();
    LfoFast.Step();
  }
  QuietRun = std::min(QuietRun, 1 << 30) + frames;
}

bool Chorus::BelowHearing() const {
  return corvanthe::BelowHearing(LineL) && corvanthe::BelowHearing(LineR) && corvanthe::BelowHearing(RecordL) &&
         corvanthe::BelowHearing(RecordR);
}

void Chorus::Silence() {
  corvanthe::Silence(LineL);
  corvanthe::Silence(LineR);
  corvanthe::Silence(RecordL);
  corvanthe::Silence(RecordR);
  RecordsPending = false;
  TameRun = 1 << 30;
}

void Chorus::AdvanceResting(int32_t frames) {
  for (int32_t n = 0; n < frames; ++n) Lfo.Step();
  QuietRun = std::min(QuietRun, 1 << 30) + frames;
}

// Phaser: nothing of it runs per sample free of the signal; its sweep moves in AdvanceSweep.

bool Phaser::BelowHearing() const {
  bool quiet = corvanthe::BelowHearing(Last);
  for (const auto& channel : State) quiet = quiet && corvanthe::BelowHearing(channel);
  for (const auto& channel : Earlier) quiet = quiet && corvanthe::BelowHearing(channel);
  return quiet;
}

void Phaser::Silence() {
  for (auto& channel : State) corvanthe::Silence(channel);
  corvanthe::Silence(Last);
  for (auto& channel : Earlier) corvanthe::Silence(channel);
}

// Lo-fi.

bool LoFi::BelowHearing() const {
  bool quiet = true;
  for (int c = 0; c < 2; ++c) {
    quiet = quiet && corvanthe::BelowHearing(WowLine[c]) && corvanthe::BelowHearing(FlutterLine[c]);
  }
  return quiet && corvanthe::BelowHearing(Held) && corvanthe::BelowHearing(TapeState) &&
         corvanthe::BelowHearing(VhsState) && corvanthe::BelowHearing(BumpState1) &&
         corvanthe::BelowHearing(BumpState2) && corvanthe::BelowHearing(DropoutState) &&
         corvanthe::BelowHearing(WearState) && corvanthe::BelowHearing(CutState) &&
         corvanthe::BelowHearing(CrushDc) && corvanthe::BelowHearing(TapeDc) &&
         corvanthe::BelowHearing(HissGate) && corvanthe::BelowHearing(VinylGate) &&
         // Below the follower's threshold the gates close whatever the envelope holds, and from
         // there it follows the signal's peaks up exactly as it would from +0.
         std::fabs(Envelope) < kFollowerThreshold;
}

void LoFi::Silence() {
  for (int c = 0; c < 2; ++c) {
    corvanthe::Silence(WowLine[c]);
    corvanthe::Silence(FlutterLine[c]);
    WowUnsafe[c] = FlutterUnsafe[c] = 0;
    WowZeroRun[c] = WowLine[c].Mask + 1u;
    FlutterZeroRun[c] = FlutterLine[c].Mask + 1u;
  }
  corvanthe::Silence(Held);
  corvanthe::Silence(TapeState);
  corvanthe::Silence(VhsState);
  corvanthe::Silence(BumpState1);
  corvanthe::Silence(BumpState2);
  corvanthe::Silence(DropoutState);
  corvanthe::Silence(WearState);
  corvanthe::Silence(CutState);
  corvanthe::Silence(CrushDc);
  corvanthe::Silence(TapeDc);
  Envelope = HissGate = VinylGate = 0.0f;
}

namespace {

// TickModulatorsWithoutEvents's fade step, and whether it gives v back.
inline bool FadeStaysPut(float v, float target, float c, float limit) {
  float next = v + (target - v) * c;
  if (target == 0.0f && next < limit) next = 0.0f;
  return std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(v);
}

inline bool IsPlusZero(float v) { return std::bit_cast<uint32_t>(v) == 0u; }

}  // namespace

bool LoFi::RestsWithoutFades() const {
  // No fade or dropout moving (a draw may still start one: the caller draws first), and the
  // crush clock within its range, as TickModulatorsWithoutEvents asks.
  return FadeStaysPut(WowMix, WowMixTarget, SlowCoef, 1e-6f) && FadeStaysPut(FlutterMix, FlutterMixTarget, SlowCoef, 1e-6f) &&
         FadeStaysPut(DriveMix, DriveMixTarget, SlowCoef, 1e-6f) && FadeStaysPut(Vhs, VhsTarget, SlowCoef, 1e-5f) &&
         DropoutLeft < 1 && IsPlusZero(Dropout) && IsPlusZero(Click) && std::isfinite(DropoutRelease) &&
         std::isfinite(ClickDecay) && HoldPhase >= 0.0f && HoldPhase < 1.0f && HoldStep >= 0.0f && HoldStep < 1.0f;
}

void LoFi::AdvanceResting(const int32_t bits[3], int32_t frames) {
  TickModulatorsChunk(frames);
  JumpRestingNoise(bits, frames);
}

namespace {

inline uint32_t AddOwed(uint32_t owed, int32_t frames) {
  return std::min(owed, 1u << 30) + static_cast<uint32_t>(std::max(frames, 0));
}

}  // namespace

void LoFi::JumpRestingNoise(const int32_t bits[3], int32_t frames) {
  if (frames < 1) return;
  const int32_t placed = bits[kLoFiPre] | bits[kLoFiPost] | bits[kLoFiOut];
  // A whole control interval's jump is one multiply-add; other counts take the long form.
  const bool chunk = frames <= lofi::kRunFrames;
  const auto jump = [&](uint32_t& state) {
    state = chunk ? lofi::kJumps.Mul[frames - 1] * state + lofi::kJumps.Add[frames - 1]
                  : JumpRandom(state, static_cast<uint64_t>(frames));
  };
  // The VHS machine, whose hiss filter also runs on the noise, keeps the unit awake.
  if (placed & kLoFiTape) {
    jump(HissNoise[0]);
    jump(HissNoise[1]);
    HissOwed = AddOwed(HissOwed, frames);
  }
  if (placed & kLoFiVinyl) {
    jump(VinylNoise[0]);
    jump(VinylNoise[1]);
    VinylOwed = AddOwed(VinylOwed, frames);
  }
}

void LoFi::CatchUpNoiseFilters() {
  if (HissOwed > 0) {
    const uint32_t draws = std::min(HissOwed, HissMemory);
    const bool fromZero = HissOwed > HissMemory;
    for (int ch = 0; ch < 2; ++ch) {
      uint32_t noise = StepBackRandom(HissNoise[ch], draws);
      float state = fromZero ? 0.0f : HissState[ch];
      for (uint32_t n = 0; n < draws; ++n) {
        const float v = NextNoise(noise);
        state = (state - v) * HissCoef + v;
      }
      HissState[ch] = state;
    }
    HissOwed = 0;
  }
  if (VinylOwed > 0) {
    const uint32_t draws = std::min(VinylOwed, VinylMemory);
    const bool fromZero = VinylOwed > VinylMemory;
    for (int ch = 0; ch < 2; ++ch) {
      uint32_t noise = StepBackRandom(VinylNoise[ch], draws);
      float surface = fromZero ? 0.0f : SurfaceState[ch];
      float rumble = fromZero ? 0.0f : RumbleState[ch];
      float smooth = fromZero ? 0.0f : CrackleSmooth[ch];
      for (uint32_t n = 0; n < draws; ++n) {
        const float v = NextNoise(noise);
        surface = (surface - v) * SurfaceCoef + v;
        rumble = (rumble - v) * RumbleCoef + v;
        smooth = (smooth - v) * PopSmoothing + v;
      }
      SurfaceState[ch] = surface;
      RumbleState[ch] = rumble;
      CrackleSmooth[ch] = smooth;
    }
    VinylOwed = 0;
  }
}

}  // namespace corvanthe
