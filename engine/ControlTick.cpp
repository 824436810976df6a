#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/dsp/Dsp.h"
#include "engine/EffectSettings.h"
#include "engine/Engine.h"
#include "engine/params/ParamIndex.h"

namespace corvanthe {

namespace mod_dest {
inline constexpr int32_t kVibrato = 0;
inline constexpr int32_t kCutoff = 1;
inline constexpr int32_t kPosition = 2;
inline constexpr int32_t kVowel = 3;
}  // namespace mod_dest

bool Engine::SetupsStandStill() const {
  if (!BusResting || ParamsMoved || TouchedCount > 0 || FilterLfosRun) return false;
  if (SlotGeneration.load() != SlotGenerationSeen) return false;
  // A resting voice whose set-up stands still reads none of these set-ups until it wakes, and
  // waking (a note event) clears its TickStill.
  // Voices packed to rest on are all that sounds (see RenderVoices).
  if (PackedRest.Valid) return true;
  for (uint32_t set = SoundingVoices; set != 0; set &= set - 1) {
    const Voice& v = Voices[std::countr_zero(set)];
    if (!(v.Resting && v.TickStill)) return false;
  }
  return true;
}

float Engine::EffectiveTempo() const {
  return Tempo > 0.0f ? Tempo : LiveValues[param::kSlicerTempo];
}

// The control-rate heart, every 16 samples. The order matters: modulation reads the LFO outputs
// and the newest voice's envelopes of the previous tick; the per-voice modulation reads this
// tick's envelopes; the pitches use this tick's smoothed tune.
void Engine::ControlTick() {
  ++ControlTickCount;
  const float sr = SampleRate;
  const float step = static_cast<float>(kControlInterval);
  const float q = TickSmoothing;

  // Whether every live value stands as at the last tick: nothing stored and nothing modulated,
  // then or now. The set-ups that read only live values then come out as they are.
  const int32_t touchedBefore = TouchedCount;
  ApplyModulation();
  const bool liveStill = ParamsMoved == 0 && touchedBefore == 0 && TouchedCount == 0;
  // A set-up may move the targets the resting chain found settled.
  if (!liveStill) RestingPlan = {};

  for (int n = 0; n < 4; ++n) {
    LfoTickMemo& memo = LfoTicks[n];
    if (liveStill && memo.Sine) {
      // TickDeferred's steps for a sine on the live values of its last set-up.
      GlobalLfos[n].Advance(memo.SingleShot, memo.Increment);
      GlobalLfos[n].SinePending = 1;
      LfoOutputPending[n] = 1;
      continue;
    }
    const float rate = LiveValues[param::LfoParam(n, param::lfo::kRate)];
    const bool single = IsOn(param::LfoParam(n, param::lfo::kSingle));
    const bool unipolar = IsOn(param::LfoParam(n, param::lfo::kPolarity));
    LfoOutputUnipolar[n] = unipolar ? 1 : 0;
    const bool ticked = GlobalLfos[n].TickDeferred(rate, ChoiceOf(param::LfoParam(n, param::lfo::kShape)), single,
                                                   unipolar, step, sr, LfoOutputs[n]);
    LfoOutputPending[n] = ticked ? 0 : 1;
    memo.Sine = !ticked;
    memo.SingleShot = single;
    memo.Increment = step * rate / sr;  // as TickDeferred works it out
  }

  // Before the glides below move them.
  const bool wheelStill = GlideStaysPut(SmoothedModWheel, ModWheelLevel, q);
  const bool pitchStill = GlideStaysPut(SmoothedTune, LiveValues[param::kTune], q) &&
                          GlideStaysPut(SmoothedSpread, LiveValues[param::kSpread], q) &&
                          std::memcmp(&PitchBendOffset, &TickPitchBend, sizeof(float)) == 0;
  TickPitchBend = PitchBendOffset;
  const bool moved = ParamsMoved != 0 || SlotGeneration.load() != SlotGenerationSeen;

  SmoothedTune += (LiveValues[param::kTune] - SmoothedTune) * q;
  SmoothedSpread += (LiveValues[param::kSpread] - SmoothedSpread) * q;
  SmoothedModWheel += (ModWheelLevel - SmoothedModWheel) * q;

  // The mod wheel's routing; the FM and phase-distortion destinations are read by their set-ups.
  const float wheel = SmoothedModWheel;
  const int32_t dest = ChoiceOf(param::kModDest);
  Wheel = WheelRouting{};
  Wheel.Destination = dest;
  switch (dest) {
    case mod_dest::kVibrato:
      Wheel.VibratoExtra = 60.0f * wheel;
      break;
    case mod_dest::kCutoff:
      Wheel.CutoffOffset = 4.0f * wheel;
      break;
    case mod_dest::kPosition:
      Wheel.PositionOffset = wheel;
      break;
    case mod_dest::kVowel:
      Wheel.VowelOffset = wheel;
      break;
    default:
      break;
  }

  // Off, with nothing held or latched, the arpeggiator's update would store only the settings it
  // stored last time (they are read once it is switched on, by an update that stores them anew).
  if (!(liveStill && ArpeggiatorStandsStill())) UpdateArpeggiator();

  // One vibrato oscillator for all voices, never restarted by notes. Its value is needed only by
  // sounding voices (worked out at the first one below); the phase runs on regardless.
  const float vibratoRate = LiveValues[param::kVibRate];
  if (VibratoMemo.Changed({vibratoRate, sr})) VibratoIncrement = vibratoRate * step / sr;
  VibratoPhase += VibratoIncrement;
  // In [0, 1) the floor is +0 and takes nothing away.
  if (!(VibratoPhase >= 0.0f && VibratoPhase < 1.0f)) VibratoPhase -= std::floor(VibratoPhase);
  float vibrato = 0.0f;
  bool vibratoKnown = false;

  if (!liveStill) UpdateBusGains();

  const bool driftSteps = IsOn(param::kDriftShape);
  const float driftDepth = IsOn(param::kDriftOn) ? LiveValues[param::kDriftDepth] : 0.0f;
  // Read only by voices that drift.
  const float driftStep = driftDepth > 0.0f ? LiveValues[param::kDriftRate] * step / sr : 0.0f;

  if (liveStill) {
    LoFi.AdvanceWobbles(TickSettings.LoFi.WowRandom);
    // A resting chain holds its lo-fi states at +0.
    if (!BusResting) LoFi.FlushTinyStates();
  } else {
    TickSettings.LoFi = ReadLoFiSettings(LiveValues);
    corvanthe::LoFiPlaceBits(TickSettings.LoFi, LoFiPlaceBits);
    LoFi.Setup(TickSettings.LoFi);
  }

  // 73.6 = 16 x 4.6: after the glide time 1 % of the interval remains; the sweep falls to 1 % in
  // the sweep time.
  if (!liveStill) {
    const float glide = LiveValues[param::kGlide];
    if (GlideMemo.Changed({glide, sr}))
      GlideCoefficient = glide > 0.0f ? std::exp(-73.6f / (glide * sr)) : 0.0f;
    const float sweepTime = LiveValues[param::kSweepTime];
    if (SweepMemo.Changed({sweepTime, sr}))
      SweepCoefficient = std::exp(-4.6f * (step / sr) / sweepTime);
  }

  // After the playing aids, which may start a note.
  const bool standStill = wheelStill && SetupsStandStill();
  ParamsMoved = 0;
  if (!standStill) UpdateSumFilterModulation();

  if (!liveStill) {
    Adsr::SetupIfChanged(Env1Coefficients, LiveValues[param::kEnv1Attack],
                         LiveValues[param::kEnv1Decay], LiveValues[param::kEnv1Sustain],
                         LiveValues[param::kEnv1Release], ChoiceOf(param::kEnv1AttackCurve),
                         ChoiceOf(param::kEnv1DecayCurve), ChoiceOf(param::kEnv1ReleaseCurve), step,
                         sr);
    Adsr::SetupIfChanged(Env2Coefficients, LiveValues[param::kEnv2Attack],
                         LiveValues[param::kEnv2Decay], LiveValues[param::kEnv2Sustain],
                         LiveValues[param::kEnv2Release], ChoiceOf(param::kEnv2AttackCurve),
                         ChoiceOf(param::kEnv2DecayCurve), ChoiceOf(param::kEnv2ReleaseCurve), step,
                         sr);
  }

  // The per-source set-up loop (with each enabled source's filter blocks), AnyFm and
  // AnyResonator.
  if (standStill) {
    // Positions that a glide left as they were stay so while its inputs do.
    if (!(liveStill && wheelStill && PositionsSettled)) {
      float before[kMaxSources];
      std::memcpy(before, SmoothedPositions, sizeof before);
      GlideSourcePositions(Wheel.PositionOffset);
      PositionsSettled = std::memcmp(before, SmoothedPositions, sizeof before) == 0;
    }
  } else {
    PositionsSettled = false;
    SetupSources(Wheel.PositionOffset);
    // The wheel adds to the FM value or phase-distortion amount that Wheel.Destination selects,
    // or scales the resonance.
    SetupFmAndPdSources();
    SetupResonatorSources();
    UpdateSpreadRatios();
  }

  // A voice whose set-up stood still at its last tick, while nothing that set-up reads has moved
  // since, would come out of this one exactly as it is: only its sweep level decays (a voice
  // stands still only once its sweep adds exactly nothing to the pitch).
  const bool voicesStill = !moved && wheelStill && pitchStill && TouchedCount == 0 && !VoiceModsActive &&
                           !FilterLfosRun && LiveValues[param::kVibDepth] + Wheel.VibratoExtra == 0.0f &&
                           driftDepth == 0.0f;
  VoicesStill = voicesStill && !RestForbidden;

  // Voices packed to rest on would all take the still path below: their sweep levels decay in
  // the lanes. Voices that may move are set up from their own records.
  uint32_t packed = 0;
  if (PackedRest.Valid) {
    if (VoicesStill) {
      packed = PackedRest.Voices;
      PackedRest.DecaySweeps(SweepCoefficient);
    } else {
      UnpackRestingPhases();
    }
  }
  for (uint32_t set = SoundingVoices & ~packed; set != 0; set &= set - 1) {
    Voice& v = Voices[std::countr_zero(set)];
    // The same for a sounding voice held at its sustain, unless a resonator of it may fall asleep
    // (its sleep test runs here).
    if (voicesStill && v.TickStill && (v.Resting || !AnyResonator)) {
      v.SweepLevel *= SweepCoefficient;
      continue;
    }
    if (!vibratoKnown) {
      // At depth 0 the (finite) sine is multiplied away: the vibrato is then +0 or -0, and the
      // pitch's exp2 below gives the same bits with either zero added.
      const float depth = LiveValues[param::kVibDepth] + Wheel.VibratoExtra;
      vibrato = depth == 0.0f && std::isfinite(VibratoPhase)
                    ? 0.0f
                    : std::sin(kTwoPi * VibratoPhase) * depth / 1200.0f;
      vibratoKnown = true;
    }
    const float note = static_cast<float>(v.Note);
    v.GlidePitch =
        GlideCoefficient > 0.0f ? note + (v.GlidePitch - note) * GlideCoefficient : note;

    v.Env1.Tick(Env1Coefficients);
    v.Env2.Tick(Env2Coefficients);
    ApplyVoiceModulation(v);

    float drift = 0.0f;
    if (driftDepth > 0.0f) {
      VoiceDrift& d = v.Drift;
      d.Phase += driftStep;
      if (d.Phase >= 1.0f) {
        d.Phase -= std::floor(d.Phase);
        d.PreviousRandom = d.CurrentRandom;
        d.CurrentRandom = NextNoise(d.Seed);
      }
      const float p = d.Phase;
      const float value = driftSteps ? d.CurrentRandom
                                     : d.PreviousRandom + (d.CurrentRandom - d.PreviousRandom) *
                                                              p * p * (3.0f - 2.0f * p);
      drift = value * driftDepth / 1200.0f;
    }

    // The sweep uses its level before this tick's decay.
    const float sweep = v.SweepLevel * LiveValues[param::kSweep];
    v.SweepLevel *= SweepCoefficient;

    const float frequency =
        440.0f * v.PitchScale.Of((v.GlidePitch - 69.0f + SmoothedTune + PitchBendOffset + sweep) / 12.0f +
                                 vibrato + drift);
    v.BaseIncrement = MinWithLimit(frequency / sr, 0.45f);

    SetupVoicePitch(v, v.BaseIncrement);
    if (AnyFm) SetupVoiceFm(v);
    if (AnyResonator) UpdateVoiceResonators(v);
    UpdateVoiceFilters(v, Wheel.CutoffOffset, Wheel.VowelOffset);
    // Asked only while nothing moves: a voice found still at a tick where something moved would
    // be set up again at the next one anyway.
    v.TickStill = voicesStill && sweep == 0.0f && VoiceTickStill(v) ? 1 : 0;
  }

  TickEffects(liveStill);

  if (MovesEnabled.load(std::memory_order_relaxed) || MovedCount > 0) ComputeMovedValues();
}

}  // namespace corvanthe
