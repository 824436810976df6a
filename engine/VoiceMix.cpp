// The voice mix: every sounding voice's sources, per sample, through their filters, envelopes and
// pan into the stereo dry signal; then the sum filters, and the end of released voices.

#include <algorithm>
#include <cmath>

#include "engine/AirSource.h"
#include "engine/Dsp.h"
#include "engine/Engine.h"
#include "engine/FmSource.h"
#include "engine/PhaseDistortion.h"
#include "engine/WaveSource.h"
#include "engine/WavetableBank.h"

namespace corvanthe {

// How one list position is rendered, decided once per chunk.
enum class MixKind : uint8_t {
  Saw,
  Square,
  Triangle,
  Table,  // bank wavetables, "Sine" and "User"
  Noise,
  PinkNoise,
  Sample,
  Fm,
  Air,
  PhaseDistortion,
  Resonator,
  Prerendered,  // an FM or phase-distortion output rendered for the whole chunk beforehand
};

namespace {

constexpr float kSourceNormBase = 0.05f;
constexpr float kAirLoudness = 0.14f;

// The Wave source's oscillators: the kinds up to PinkNoise, which take the sub octave and advance
// their phase in the voice loop.
bool IsOscillator(MixKind kind) { return kind <= MixKind::PinkNoise; }

MixKind KindOf(int32_t wave) {
  switch (wave) {
    case wave::kSaw: return MixKind::Saw;
    case wave::kSquare: return MixKind::Square;
    case wave::kTriangle: return MixKind::Triangle;
    case wave::kNoise: return MixKind::Noise;
    case wave::kPinkNoise: return MixKind::PinkNoise;
    case wave::kSample: return MixKind::Sample;
    default: return MixKind::Table;
  }
}

}  // namespace

// What stays the same for every voice within one chunk.
struct VoiceMixChunk {
  float Norm = 0.0f;
  float AirFactor = 0.0f;
  float Fade = 0.0f;  // for the sample player
  bool NeedNoise = false;
  bool AnyResonator = false;
  bool AnyPrerendered = false;
  MixKind Kind[kMaxSources] = {};  // the source's kind (Prerendered is never stored here)
  uint8_t Prerendered[kMaxSources] = {};  // FM and phase-distortion positions rendered beforehand
  float MainGain[kMaxSources] = {};
  float MainGainWave[kMaxSources] = {};  // kWaveGains entry of a Wave source
  float SampleRatio[kMaxSources] = {};
  FrameChoice Frames[kMaxSources];

  // The level rule of a list position, for the set-up level or a voice's modulated one.
  float MainGainFor(int32_t lp, float level) const {
    switch (Kind[lp]) {
      case MixKind::Air: return AirFactor * level * level;
      case MixKind::Fm:
      case MixKind::Resonator:
      case MixKind::PhaseDistortion: return level;
      default: return level * MainGainWave[lp];
    }
  }
};

namespace {

// Everything one list position of one voice needs per sample, gathered once per chunk into
// locals so the sample loop does not reload it after every state write.
struct MixLane {
  MixKind Kind;
  int32_t AirType;
  Adsr* Envelope;
  const AdsrCoefficients* EnvelopeCoefficients;
  Filter* FilterA;
  Filter* FilterB;
  int32_t Routing;
  bool Filters;
  float Phase;
  float Increment;
  float SubPhase;
  const float* TableA;
  const float* TableB;
  float Morph;
  float PulseWidth;
  float FoldMultiplier;
  float FoldAmount;
  float Symmetry;
  const float* Block;  // the chunk's prerendered output
  FmOperators* Fm;
  const FmSetup* FmSourceSetup;
  PhaseDistortion* Pd;
  const PdSetup* PdSourceSetup;
  AirState* Air;
};

// The working level and pan gains of one voice's list positions and their per-sample steps.
// Without per-voice level or pan modulation they stay at the chunk's values.
struct LevelPanRamp {
  bool Active = false;
  float Main[kMaxSources], Sub[kMaxSources], Left[kMaxSources], Right[kMaxSources];
  float MainStep[kMaxSources] = {}, SubStep[kMaxSources] = {};
  float LeftStep[kMaxSources] = {}, RightStep[kMaxSources] = {};

  void Advance(int32_t count) {
    for (int32_t lp = 0; lp < count; ++lp) {
      Main[lp] += MainStep[lp];
      Sub[lp] += SubStep[lp];
      Left[lp] += LeftStep[lp];
      Right[lp] += RightStep[lp];
    }
  }
};

// Per-voice level and pan glide linearly across the chunk from the gains the voice last used to
// this tick's targets.
void SetupLevelPan(Voice& v, const VoiceMixChunk& chunk, const SourceSetups& setups, const float* leftGain,
                   const float* rightGain, int32_t count, int32_t n, LevelPanRamp& ramp) {
  for (int32_t lp = 0; lp < count; ++lp) {
    ramp.Main[lp] = chunk.MainGain[lp];
    ramp.Sub[lp] = setups.SubGain[lp];
    ramp.Left[lp] = leftGain[lp];
    ramp.Right[lp] = rightGain[lp];
  }
  ramp.Active = v.LevelPanModulated != 0;
  if (!ramp.Active) return;
  LevelPanGainSet& g = v.LevelPanGains;
  const float inv = 1.0f / static_cast<float>(n);
  for (int32_t lp = 0; lp < count; ++lp) {
    const SourceMods& mods = v.VoiceMods.Sources[lp];
    float targetMain = ramp.Main[lp], targetSub = ramp.Sub[lp];
    float targetL = ramp.Left[lp], targetR = ramp.Right[lp];
    if (mods.Mask & source_mod_bit::kLevel) {
      targetMain = chunk.MainGainFor(lp, mods.Level);
      targetSub = mods.Level * setups.SubLevel[lp];
    }
    if (mods.Mask & source_mod_bit::kPan) PanGains(mods.Pan, targetL, targetR);
    if (v.JumpLevelPan) {
      g.Main[lp] = targetMain;
      g.Sub[lp] = targetSub;
      g.Left[lp] = targetL;
      g.Right[lp] = targetR;
    }
    ramp.Main[lp] = g.Main[lp];
    ramp.Sub[lp] = g.Sub[lp];
    ramp.Left[lp] = g.Left[lp];
    ramp.Right[lp] = g.Right[lp];
    ramp.MainStep[lp] = (targetMain - ramp.Main[lp]) * inv;
    ramp.SubStep[lp] = (targetSub - ramp.Sub[lp]) * inv;
    ramp.LeftStep[lp] = (targetL - ramp.Left[lp]) * inv;
    ramp.RightStep[lp] = (targetR - ramp.Right[lp]) * inv;
    g.Main[lp] = targetMain;
    g.Sub[lp] = targetSub;
    g.Left[lp] = targetL;
    g.Right[lp] = targetR;
  }
  v.JumpLevelPan = 0;
}

// One list position's raw output for one sample (Dry), before level, sub, filters and envelope.
// Advances the position's own phase where the source reads it.
inline float SourceSample(MixLane& lane, const Voice& v, const DspTables& tables, const float* sine, float white,
                          float pink, bool released, int32_t i) {
  const float dp = lane.Increment;
  switch (lane.Kind) {
    case MixKind::Prerendered:
      return lane.Block[i];
    case MixKind::Fm:
      return FmOperators::Tick(*lane.Fm, *lane.FmSourceSetup, sine, released);
    case MixKind::Air:
      return AirState::Tick(*lane.Air, lane.AirType, white);
    case MixKind::PhaseDistortion: {
      const float y = PhaseDistortion::Tick(*lane.Pd, *lane.PdSourceSetup, tables, lane.Phase, dp, !released, v.Velocity);
      lane.Phase += dp;
      if (lane.Phase >= 1.0f) lane.Phase -= 1.0f;
      return y;
    }
    default: {
      const float p = lane.Phase;
      float y;
      switch (lane.Kind) {
        case MixKind::Saw: y = SawWave(p, dp); break;
        case MixKind::Square: y = SquareWave(p, dp, lane.PulseWidth); break;
        case MixKind::Triangle: y = TriangleWave(p); break;
        case MixKind::Noise: y = white; break;
        case MixKind::PinkNoise: y = pink; break;
        default: y = MorphTables(lane.TableA, lane.TableB, p, lane.Morph); break;
      }
      if (lane.FoldAmount > 0.0f) y = Wavefold(y, lane.FoldMultiplier, lane.FoldAmount, lane.Symmetry, sine);
      return y;
    }
  }
}

// An oscillator wave's sub octave, and the phases it advances (after SourceSample).
inline float AddSubAndAdvance(MixLane& lane, const float* sine, float y, float subGain) {
  const float dp = lane.Increment;
  if (subGain > 0.0f) {
    y += ReadTable(sine, lane.SubPhase) * subGain;
    lane.SubPhase += dp * 0.5f;
    if (lane.SubPhase >= 1.0f) lane.SubPhase -= 1.0f;
  }
  lane.Phase += dp;
  if (lane.Phase >= 1.0f) lane.Phase -= 1.0f;
  return y;
}

// Several voices of one FM position at a time.
void PrerenderFm(Engine& e, const int32_t* sounding, int32_t count, int32_t k, float* const* outs, int32_t n) {
  FmOperators* states[kVoiceCount];
  uint8_t released[kVoiceCount];
  for (int32_t j = 0; j < count; ++j) {
    Voice& v = e.Voices[sounding[j]];
    states[j] = &v.Fm[k];
    released[j] = v.State == kVoiceReleased ? 1 : 0;
  }
  RenderFmVoices(states, released, count, e.FmSetups[k], e.Bank->sine.data(), outs, n);
}

// Several voices of one phase-distortion position at a time; advances their phases at lp.
void PrerenderPd(Engine& e, const int32_t* sounding, int32_t count, int32_t lp, int32_t k, float* const* outs,
                 int32_t n) {
  PhaseDistortion* states[kVoiceCount];
  float* phases[kVoiceCount];
  float increments[kVoiceCount], velocities[kVoiceCount];
  uint8_t gates[kVoiceCount];
  for (int32_t j = 0; j < count; ++j) {
    Voice& v = e.Voices[sounding[j]];
    states[j] = &v.Pd[k];
    phases[j] = &v.WavePhase[lp];
    increments[j] = v.PhaseIncrement[lp];
    gates[j] = v.State != kVoiceReleased ? 1 : 0;
    velocities[j] = v.Velocity;
  }
  RenderPdVoices(states, phases, increments, gates, velocities, count, e.PdSetups[k], *e.Tables, outs, n);
}

}  // namespace

void Engine::RenderVoices(float* left, float* right, int32_t n) {
  std::fill(left, left + n, 0.0f);
  std::fill(right, right + n, 0.0f);

  VoiceMixChunk chunk;
  int32_t airCount = 0;
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) airCount += IsAir[lp] ? 1 : 0;
  chunk.Norm = kSourceNormBase * std::sqrt(3.0f / static_cast<float>(std::max(1, EnabledSourceCount - airCount)));
  // An Air source's gain cancels the norm, so its loudness does not depend on the source count.
  chunk.AirFactor = kAirLoudness / chunk.Norm;
  chunk.Fade = 1.0f / (0.003f * SampleRate);

  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    const int32_t wave = Setups.Wave[lp];
    MixKind kind = KindOf(wave);
    if (IsResonator[lp]) kind = MixKind::Resonator;
    else if (IsFm[lp]) kind = MixKind::Fm;
    else if (IsPd[lp]) kind = MixKind::PhaseDistortion;
    else if (IsAir[lp]) kind = MixKind::Air;
    chunk.Kind[lp] = kind;
    chunk.Prerendered[lp] = !RenderSourcesPerSample && (kind == MixKind::Fm || kind == MixKind::PhaseDistortion);
    chunk.AnyPrerendered |= chunk.Prerendered[lp] != 0;
    chunk.MainGainWave[lp] = WaveGain(wave);
    chunk.MainGain[lp] = chunk.MainGainFor(lp, Setups.SourceLevel[lp]);
    // Pending with the sample source: the installed sample's rate over its root frequency.
    chunk.SampleRatio[lp] = 0.0f;
    chunk.Frames[lp] = ChooseFrame(Setups.PositionSeven[lp]);
    // Pending with user wavetables: a "User" source spreads the position over the table's own
    // frame count (ChooseUserFrame).
    chunk.NeedNoise |= kind == MixKind::Air || kind == MixKind::Noise || kind == MixKind::PinkNoise;
    chunk.AnyResonator |= kind == MixKind::Resonator;
  }

  // FM and phase distortion read nothing but their own states and phases, so each position can
  // run for all sounding voices at once, several voices per pass, before the per-sample loop.
  float prerendered[kVoiceCount][kMaxSources][kControlInterval];
  if (chunk.AnyPrerendered) PrerenderSources(chunk, prerendered, n);

  for (int32_t i = 0; i < kVoiceCount; ++i) {
    if (Voices[i].State != kVoiceIdle) RenderVoice(Voices[i], chunk, prerendered[i], left, right, n);
  }
}

void Engine::PrerenderSources(const VoiceMixChunk& chunk, float (*prerendered)[kMaxSources][kControlInterval],
                              int32_t n) {
  int32_t sounding[kVoiceCount];
  int32_t count = 0;
  for (int32_t i = 0; i < kVoiceCount; ++i) {
    if (Voices[i].State != kVoiceIdle) sounding[count++] = i;
  }
  if (count == 0) return;
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    if (!chunk.Prerendered[lp]) continue;
    float* outs[kVoiceCount];
    for (int32_t j = 0; j < count; ++j) outs[j] = prerendered[sounding[j]][lp];
    const int32_t k = EnabledSources[lp];
    if (chunk.Kind[lp] == MixKind::Fm) {
      PrerenderFm(*this, sounding, count, k, outs, n);
    } else {
      PrerenderPd(*this, sounding, count, lp, k, outs, n);
    }
  }
}

void Engine::RenderVoice(Voice& v, const VoiceMixChunk& chunk, const float (*prerendered)[kControlInterval],
                         float* left, float* right, int32_t n) {
  const int32_t count = EnabledSourceCount;
  const float* sine = Bank->sine.data();

  LevelPanRamp gains;
  SetupLevelPan(v, chunk, Setups, LeftGain, RightGain, count, n, gains);

  // Per-voice position modulation picks frames without the 20 ms smoothing.
  FrameChoice frames[kMaxSources];
  for (int32_t lp = 0; lp < count; ++lp) {
    const SourceMods& mods = v.VoiceMods.Sources[lp];
    frames[lp] = (mods.Mask & source_mod_bit::kPosition)
                     ? ChooseFrame(kPositionScale * std::clamp(mods.Position, 0.0f, 1.0f))
                     : chunk.Frames[lp];
  }

  MixLane lanes[kMaxSources];
  for (int32_t lp = 0; lp < count; ++lp) {
    const int32_t k = EnabledSources[lp];
    MixLane& lane = lanes[lp];
    lane.Kind = chunk.Prerendered[lp] ? MixKind::Prerendered : chunk.Kind[lp];
    lane.AirType = AirType[lp];
    lane.Envelope = &v.AmpEnvelopes[k];
    lane.EnvelopeCoefficients = &AmpEnvelopeCoefficients[k];
    lane.FilterA = &v.SourceFilters[k][0];
    lane.FilterB = &v.SourceFilters[k][1];
    lane.Routing = SourceRouting[k];
    lane.Filters = SourceFilterOn[k] && (!lane.FilterA->Coefficients.Off || !lane.FilterB->Coefficients.Off);
    // A prerendered phase-distortion position has advanced its phase already.
    lane.Phase = v.WavePhase[lp];
    lane.Increment = v.PhaseIncrement[lp];
    lane.SubPhase = v.SubPhase[lp];
    const int32_t bankTable = BankTableForWave(Setups.Wave[lp]);
    if (bankTable >= 0) {
      lane.TableA = Bank->Table(bankTable, frames[lp].Frame, v.MipLevel[lp]);
      lane.TableB = Bank->Table(bankTable, frames[lp].Frame + 1, v.MipLevel[lp]);
    } else {
      // "Sine", and "User" while no user wavetable can be installed (pending with user
      // wavetables: UserWavetable::Table of frame and frame + 1 at the mip level).
      lane.TableA = sine;
      lane.TableB = sine;
    }
    lane.Morph = frames[lp].Morph;
    lane.PulseWidth = frames[lp].PulseWidth;
    lane.FoldMultiplier = FoldMultiplier[lp];
    lane.FoldAmount = FoldAmount[lp];
    lane.Symmetry = Symmetry[lp];
    lane.Block = prerendered[lp];
    lane.Fm = &v.Fm[k];
    lane.FmSourceSetup = &FmSetups[k];
    lane.Pd = &v.Pd[k];
    lane.PdSourceSetup = &PdSetups[k];
    lane.Air = &v.AirStates[k];
  }
  const bool sumFilters = SourceFilterOn[kMaxSources] &&
                          (!v.SumFilters[0].Coefficients.Off || !v.SumFilters[1].Coefficients.Off);
  const int32_t sumRouting = SumFilterRouting;
  const bool released = v.State == kVoiceReleased;

  for (int32_t i = 0; i < n; ++i) {
    float env[kMaxSources];
    for (int32_t lp = 0; lp < count; ++lp) {
      lanes[lp].Envelope->Tick(*lanes[lp].EnvelopeCoefficients);
      env[lp] = lanes[lp].Envelope->Level;
    }

    // One white value per sample, shared by every source of the voice that uses noise.
    float white = 0.0f, pink = 0.0f;
    if (chunk.NeedNoise) {
      white = NextNoise(v.NoiseSeed);
      pink = PinkNoiseStep(v.PinkState, white);
    }

    float sumL = 0.0f, sumR = 0.0f;
    [[maybe_unused]] float dry[kMaxSources];  // raw outputs, the resonators' inputs
    for (int32_t lp = 0; lp < count; ++lp) {
      MixLane& lane = lanes[lp];
      if (lane.Kind == MixKind::Resonator) {
        dry[lp] = 0.0f;
        continue;  // runs after all other sources, below
      }
      if (lane.Kind == MixKind::Sample) {
        // Pending with the sample source: SamplePlayer::Tick at dp x the sample ratio gives l
        // and r (Dry their mean), filtered per channel when stereo. Silent without a sample.
        dry[lp] = 0.0f;
        continue;
      }
      float y = SourceSample(lane, v, *Tables, sine, white, pink, released, i);
      dry[lp] = y;
      y *= gains.Main[lp];
      if (IsOscillator(lane.Kind)) y = AddSubAndAdvance(lane, sine, y, gains.Sub[lp]);
      if (lane.Filters) y = ProcessFilterPair(*lane.FilterA, *lane.FilterB, lane.Routing, 0, y);
      sumL += y * env[lp] * gains.Left[lp];
      sumR += y * env[lp] * gains.Right[lp];
    }
    if (chunk.AnyResonator) {
      // Pending with the resonator source: each Resonator position, in list order, ticks with
      // the Dry value of its input position (0 when none), the gate and its increment; its
      // output x main gain goes through its filter pair and joins the sums like any source.
    }

    sumL *= chunk.Norm;
    sumR *= chunk.Norm;
    if (gains.Active) gains.Advance(count);
    if (sumFilters) {
      sumL = ProcessFilterPair(v.SumFilters[0], v.SumFilters[1], sumRouting, 0, sumL);
      sumR = ProcessFilterPair(v.SumFilters[0], v.SumFilters[1], sumRouting, 1, sumR);
    }
    left[i] += sumL;
    right[i] += sumR;
  }
  for (int32_t lp = 0; lp < count; ++lp) {
    v.WavePhase[lp] = lanes[lp].Phase;
    v.SubPhase[lp] = lanes[lp].SubPhase;
  }

  // A released voice ends once every enabled source's envelope has died away.
  if (v.State == kVoiceReleased) {
    for (int32_t lp = 0; lp < count; ++lp) {
      if (!(v.AmpEnvelopes[EnabledSources[lp]].Level < kAdsrEndLevel)) return;
    }
    v.State = kVoiceIdle;
    v.StartKey = -1;
    v.ClearSourceStates();
  }
}

}  // namespace corvanthe
