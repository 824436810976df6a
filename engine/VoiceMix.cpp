// The voice mix: every sounding voice's sources through their filters, envelopes and pan into the
// stereo dry signal, one list position after another over each chunk; then the sum filters, and
// the end of released voices. FM and phase distortion are rendered beforehand for all sounding
// voices together, several voices at a time.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/sources/AirSource.h"
#include "engine/dsp/Dsp.h"
#include "engine/dsp/FilterLanes.h"
#include "engine/Engine.h"
#include "engine/VoiceMixChunk.h"
#include "engine/VoiceRest.h"
#include "engine/dsp/BelowHearing.h"
#include "engine/sources/FmSource.h"
#include "engine/sources/PhaseDistortion.h"
#include "engine/sources/Sample.h"
#include "engine/sources/SamplePlayer.h"
#include "engine/sources/UserWavetable.h"
#include "engine/sources/WaveSource.h"
#include "engine/sources/WavetableBank.h"

namespace corvanthe {

namespace {

constexpr float kSourceNormBase = 0.05f;
constexpr float kAirLoudness = 0.14f;

// The Wave source's oscillators: the kinds up to PinkNoise, which take the sub octave and advance
// their phase in the voice loop.
constexpr bool IsOscillator(MixKind kind) { return kind <= MixKind::PinkNoise; }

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


namespace {

// Everything one list position of one voice needs for a chunk, gathered once per chunk.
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
  SamplePlayer* Player;
  const Sample* SampleData;
  const SamplePlayback* Playback;
  float SampleRatio;  // the sample's rate over its root frequency; 0 plays nothing
  bool Stereo;        // the sample has two channels: each runs through its own filter state
  float Fade;         // the sample's fade-in step per sample
  corvanthe::Resonator* Resonator;
  const ResonatorSetup* ResonatorSourceSetup;
  const float* Input;  // a resonator's input: the dry output of another position, or null
  bool ScalarBank;     // a resonator steps its partials one at a time (the plain reference)
  // Level and pan gains at the chunk's start and their per-sample steps (per-voice level or pan
  // modulation glides them across the chunk; otherwise the steps are not applied).
  bool Ramp;
  float Main, Sub, Left, Right;
  float MainStep, SubStep, LeftStep, RightStep;
};

// The voice's values shared by its list positions within a chunk.
struct VoiceChunk {
  const float* White;  // the voice's noise, one value per sample shared by all its sources
  const float* Pink;
  const PinkNoiseFilter* PinkFilter;
  const float* Sine;
  const DspTables* Tables;
  float Velocity;
  bool Released;
  float* SumL;  // the voice's sums before the norm, added to in list order
  float* SumR;
  // A Wave oscillator's samples may be computed four at a time (off for the per-sample reference).
  bool RawInLanes = false;
};

// Per-voice level and pan glide linearly across the chunk from the gains the voice last used to
// this tick's targets.
void SetupLevelPan(Voice& v, const VoiceMixChunk& chunk, const SourceSetups& setups, const float* leftGain,
                   const float* rightGain, int32_t count, int32_t n, MixLane* lanes) {
  const bool ramp = v.LevelPanModulated != 0;
  LevelPanGainSet& g = v.LevelPanGains;
  const float inv = 1.0f / static_cast<float>(n);
  for (int32_t lp = 0; lp < count; ++lp) {
    MixLane& lane = lanes[lp];
    lane.Ramp = ramp;
    lane.Main = chunk.MainGain[lp];
    lane.Sub = setups.SubGain[lp];
    lane.Left = leftGain[lp];
    lane.Right = rightGain[lp];
    if (!ramp) continue;
    const SourceMods& mods = v.VoiceMods.Sources[lp];
    float targetMain = lane.Main, targetSub = lane.Sub, targetL = lane.Left, targetR = lane.Right;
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
    lane.Main = g.Main[lp];
    lane.Sub = g.Sub[lp];
    lane.Left = g.Left[lp];
    lane.Right = g.Right[lp];
    lane.MainStep = (targetMain - lane.Main) * inv;
    lane.SubStep = (targetSub - lane.Sub) * inv;
    lane.LeftStep = (targetL - lane.Left) * inv;
    lane.RightStep = (targetR - lane.Right) * inv;
    g.Main[lp] = targetMain;
    g.Sub[lp] = targetSub;
    g.Left[lp] = targetL;
    g.Right[lp] = targetR;
  }
  if (ramp) v.JumpLevelPan = 0;
}

// The Wave source's oscillator of kind K at phase p, before the fold.
template <MixKind K>
inline float Oscillator(const MixLane& lane, float p, float dp, float white, float pink) {
  if constexpr (K == MixKind::Saw) return SawWave(p, dp);
  else if constexpr (K == MixKind::Square) return SquareWave(p, dp, lane.PulseWidth);
  else if constexpr (K == MixKind::Triangle) return TriangleWave(p);
  else if constexpr (K == MixKind::Noise) return white;
  else if constexpr (K == MixKind::PinkNoise) return pink;
  else return MorphTables(lane.TableA, lane.TableB, p, lane.Morph);
}

inline void AdvancePhase(float& phase, float dp) {
  phase += dp;
  if (phase >= 1.0f) phase -= 1.0f;
}

inline uint32_t BitsOf(float x) {
  uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Field by field from registers: a byte compare of the working copy would wait for its stores.
inline bool SameBits(const Adsr& a, const Adsr& b) {
  return a.Stage == b.Stage && BitsOf(a.Level) == BitsOf(b.Level) && BitsOf(a.StartLevel) == BitsOf(b.StartLevel) &&
         BitsOf(a.Progress) == BitsOf(b.Progress);
}

// The amplitude envelope's level after each sample's step, into levels (room for the chunk's
// whole groups of four: places past n may be written too). A step is a function of the state and
// the coefficients alone, so an envelope that the first step leaves exactly as it was (held at
// its sustain, or idle) stays there for the rest of the chunk. The levels are stored four at a
// time: the mix reads them four at a time, and a wide read of narrow stores waits for them.
void EnvelopeLevels(Adsr& state, const AdsrCoefficients& coefficients, float* levels, int32_t n) {
  Adsr envelope = state;  // a working copy the stores into levels cannot disturb
  envelope.Tick(coefficients);
#if CORVANTHE_LANES4
  if (SameBits(envelope, state)) {
    const Float4 held = Splat4(envelope.Level);
    for (int32_t i = 0; i < n; i += 4) Store4(levels + i, held);
    return;
  }
  float four[4] = {};
  four[0] = envelope.Level;
  int32_t i = 1;
  for (; i < n; ++i) {
    envelope.Tick(coefficients);
    four[i & 3] = envelope.Level;
    if ((i & 3) == 3) Store4(levels + i - 3, Set4(four[0], four[1], four[2], four[3]));
  }
  if ((i & 3) != 0) Store4(levels + (i & ~3), Set4(four[0], four[1], four[2], four[3]));
#else
  levels[0] = envelope.Level;
  if (SameBits(envelope, state)) {
    std::fill(levels + 1, levels + n, envelope.Level);
    return;
  }
  for (int32_t i = 1; i < n; ++i) {
    envelope.Tick(coefficients);
    levels[i] = envelope.Level;
  }
#endif
  state = envelope;
}

// The raw output (Dry) of a position of kind K for every sample of the chunk, into dry; advances
// the oscillator phase where the kind reads it. Prerendered positions have theirs already.
#if CORVANTHE_LANES4
constexpr bool HasWaveLanes(MixKind kind) {
  return kind == MixKind::Saw || kind == MixKind::Square || kind == MixKind::Triangle || kind == MixKind::Table;
}

template <MixKind K>
void WaveRawOfOneVoice(MixLane& lane, float* dry, int32_t n);
#endif

template <MixKind K>
void RawOutput(MixLane& lane, const VoiceChunk& c, float* dry, int32_t n) {
#if CORVANTHE_LANES4
  if constexpr (HasWaveLanes(K)) {
    if (c.RawInLanes && !(lane.FoldAmount > 0.0f)) {
      WaveRawOfOneVoice<K>(lane, dry, n);
      return;
    }
  }
#endif
  if constexpr (K == MixKind::Resonator) {
    Resonator::Render(*lane.Resonator, *lane.ResonatorSourceSetup, lane.Input, !c.Released, lane.Increment, dry, n,
                      lane.ScalarBank);
    return;
  }
  const MixLane fixed = lane;
  const float dp = fixed.Increment;
  float phase = fixed.Phase;
  for (int32_t i = 0; i < n; ++i) {
    float y;
    if constexpr (K == MixKind::Fm) {
      y = FmOperators::Tick(*fixed.Fm, *fixed.FmSourceSetup, c.Sine, c.Released);
    } else if constexpr (K == MixKind::Air) {
      y = AirState::Tick(*fixed.Air, fixed.AirType, c.White[i], *c.PinkFilter);
    } else if constexpr (K == MixKind::PhaseDistortion) {
      y = PhaseDistortion::Tick(*fixed.Pd, *fixed.PdSourceSetup, *c.Tables, phase, dp, !c.Released, c.Velocity);
      AdvancePhase(phase, dp);
    } else {
      y = Oscillator<K>(fixed, phase, dp, c.White[i], c.Pink[i]);
      if (fixed.FoldAmount > 0.0f) y = Wavefold(y, fixed.FoldMultiplier, fixed.FoldAmount, fixed.Symmetry, c.Sine);
      AdvancePhase(phase, dp);
    }
    dry[i] = y;
  }
  lane.Phase = phase;
}

// Level, pan and envelope of a position without sub, filters or a level and pan glide: the
// samples do not depend on each other, so the loop runs several at a time.
void AddPlain(const float* __restrict raw, const float* __restrict env, float main, float gainL, float gainR,
              float* __restrict sumL, float* __restrict sumR, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const float y = raw[i] * main;
    sumL[i] += y * env[i] * gainL;
    sumR[i] += y * env[i] * gainR;
  }
}

// Level, sub octave, filter pair, pan and envelope of a position, sample by sample.
void AddShaped(MixLane& lane, const VoiceChunk& c, const float* raw, const float* env, bool oscillator,
               int32_t n) {
  const MixLane fixed = lane;
  const float halfStep = fixed.Increment * 0.5f;
  float subPhase = fixed.SubPhase;
  float main = fixed.Main, sub = fixed.Sub, gainL = fixed.Left, gainR = fixed.Right;
  float* sumL = c.SumL;
  float* sumR = c.SumR;
  for (int32_t i = 0; i < n; ++i) {
    float y = raw[i] * main;
    if (oscillator && sub > 0.0f) {
      y += ReadTable(c.Sine, subPhase) * sub;
      AdvancePhase(subPhase, halfStep);
    }
    if (fixed.Filters) y = ProcessFilterPair(*fixed.FilterA, *fixed.FilterB, fixed.Routing, 0, y);
    sumL[i] += y * env[i] * gainL;
    sumR[i] += y * env[i] * gainR;
    if (fixed.Ramp) {
      main += fixed.MainStep;
      sub += fixed.SubStep;
      gainL += fixed.LeftStep;
      gainR += fixed.RightStep;
    }
  }
  lane.SubPhase = subPhase;
}

// One list position of one voice over the chunk: its amplitude envelope, raw output, level, sub
// octave, filter pair and pan into the voice's sums; returns its raw output (Dry). Positions are
// independent of each other within a chunk except through the sums, which they join in list
// order, so running them one after another gives exactly what running them sample by sample
// gives. The kind is fixed per chunk.
template <MixKind K>
const float* MixPosition(MixLane& lane, const VoiceChunk& c, float* dry, int32_t n) {
  float env[kControlInterval];
  EnvelopeLevels(*lane.Envelope, *lane.EnvelopeCoefficients, env, n);
  const float* raw = dry;
  if constexpr (K == MixKind::Prerendered) {
    raw = lane.Block;
  } else {
    RawOutput<K>(lane, c, dry, n);
  }
  constexpr bool kOscillator = IsOscillator(K);
  if (lane.Ramp || lane.Filters || (kOscillator && lane.Sub > 0.0f)) {
    AddShaped(lane, c, raw, env, kOscillator, n);
  } else {
    AddPlain(raw, env, lane.Main, lane.Left, lane.Right, c.SumL, c.SumR, n);
  }
  return raw;
}

// MixSamplePosition's arithmetic without filters or a level and pan glide: the samples do not
// depend on each other, so the loop runs several at a time.
void AddSamplePlain(const float* __restrict rawL, const float* __restrict rawR, const float* __restrict env,
                    float main, float gainL, float gainR, bool stereo, float* __restrict dry,
                    float* __restrict sumL, float* __restrict sumR, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dry[i] = (rawL[i] + rawR[i]) * 0.5f;
  const float* right = stereo ? rawR : rawL;
  for (int32_t i = 0; i < n; ++i) {
    sumL[i] += rawL[i] * main * env[i] * gainL;
    sumR[i] += right[i] * main * env[i] * gainR;
  }
}

// A sample position: the player's left and right through level, the filter pair (one state per
// channel when the sample is stereo), envelope and pan. Its raw output (Dry) is the mean of both
// sides, before level, filters and envelope.
const float* MixSamplePosition(MixLane& lane, const VoiceChunk& c, float* dry, int32_t n) {
  float env[kControlInterval];
  EnvelopeLevels(*lane.Envelope, *lane.EnvelopeCoefficients, env, n);
  if (!(lane.SampleRatio > 0.0f) || lane.SampleData == nullptr) {
    std::fill(dry, dry + n, 0.0f);
    return dry;
  }
  float rawL[kControlInterval], rawR[kControlInterval];
  SamplePlayer::Render(*lane.Player, *lane.SampleData, *lane.Playback, lane.Increment * lane.SampleRatio, lane.Fade,
                       rawL, rawR, n);
  if (!lane.Filters && !lane.Ramp) {
    AddSamplePlain(rawL, rawR, env, lane.Main, lane.Left, lane.Right, lane.Stereo, dry, c.SumL, c.SumR, n);
    return dry;
  }
  const MixLane fixed = lane;
  float main = fixed.Main, gainL = fixed.Left, gainR = fixed.Right;
  for (int32_t i = 0; i < n; ++i) {
    dry[i] = (rawL[i] + rawR[i]) * 0.5f;
    float l = rawL[i] * main;
    float r = fixed.Stereo ? rawR[i] * main : l;
    if (fixed.Filters) {
      l = ProcessFilterPair(*fixed.FilterA, *fixed.FilterB, fixed.Routing, 0, l);
      r = fixed.Stereo ? ProcessFilterPair(*fixed.FilterA, *fixed.FilterB, fixed.Routing, 1, r) : l;
    }
    c.SumL[i] += l * env[i] * gainL;
    c.SumR[i] += r * env[i] * gainR;
    if (fixed.Ramp) {
      main += fixed.MainStep;
      gainL += fixed.LeftStep;
      gainR += fixed.RightStep;
    }
  }
  return dry;
}

// A position that does not sound yet still runs its amplitude envelope (the voice's end waits for it).
const float* SilentPosition(MixLane& lane, float* dry, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    lane.Envelope->Tick(*lane.EnvelopeCoefficients);
    dry[i] = 0.0f;
  }
  return dry;
}

// Calls f with the kind as a constant (std::integral_constant<MixKind, K>), so each kind runs its
// own instance of a template; otherwise() where the kind is none of them.
template <typename F, typename Otherwise>
inline const float* WithKind(MixKind kind, F&& f, Otherwise&& otherwise) {
  switch (kind) {
    case MixKind::Saw: return f(std::integral_constant<MixKind, MixKind::Saw>{});
    case MixKind::Square: return f(std::integral_constant<MixKind, MixKind::Square>{});
    case MixKind::Triangle: return f(std::integral_constant<MixKind, MixKind::Triangle>{});
    case MixKind::Table: return f(std::integral_constant<MixKind, MixKind::Table>{});
    case MixKind::Noise: return f(std::integral_constant<MixKind, MixKind::Noise>{});
    case MixKind::PinkNoise: return f(std::integral_constant<MixKind, MixKind::PinkNoise>{});
    case MixKind::Fm: return f(std::integral_constant<MixKind, MixKind::Fm>{});
    case MixKind::Air: return f(std::integral_constant<MixKind, MixKind::Air>{});
    case MixKind::PhaseDistortion: return f(std::integral_constant<MixKind, MixKind::PhaseDistortion>{});
    case MixKind::Prerendered: return f(std::integral_constant<MixKind, MixKind::Prerendered>{});
    case MixKind::Sample: return f(std::integral_constant<MixKind, MixKind::Sample>{});
    case MixKind::Resonator: return f(std::integral_constant<MixKind, MixKind::Resonator>{});
  }
  return otherwise();
}

const float* MixPositionOfKind(MixLane& lane, const VoiceChunk& c, float* dry, int32_t n) {
  return WithKind(
      lane.Kind,
      [&](auto kind) {
        constexpr MixKind K = decltype(kind)::value;
        if constexpr (K == MixKind::Sample) return MixSamplePosition(lane, c, dry, n);
        else return MixPosition<K>(lane, c, dry, n);
      },
      [&] { return SilentPosition(lane, dry, n); });
}

// What list position lp of voice v needs for the chunk (its gains are set by SetupLevelPan): the
// fields every kind reads, then those of its own kind only.
void SetupLane(Engine& e, Voice& v, const VoiceMixChunk& chunk, int32_t lp, const float* block, MixLane& lane) {
  const int32_t k = e.EnabledSources[lp];
  const MixKind kind = chunk.Kind[lp];
  lane.Kind = chunk.Prerendered[lp] ? MixKind::Prerendered : kind;
  lane.Envelope = &v.AmpEnvelopes[k];
  lane.EnvelopeCoefficients = &e.AmpEnvelopeCoefficients[k];
  lane.FilterA = &v.SourceFilters[k][0];
  lane.FilterB = &v.SourceFilters[k][1];
  lane.Routing = e.SourceRouting[k];
  lane.Filters = e.SourceFilterOn[k] && (!lane.FilterA->Coefficients.Off || !lane.FilterB->Coefficients.Off);
  // A prerendered phase-distortion position has advanced its phase already.
  lane.Phase = v.WavePhase[lp];
  lane.Increment = v.PhaseIncrement[lp];
  lane.SubPhase = v.SubPhase[lp];
  lane.Block = block;
  if (IsOscillator(kind)) {
    const float* sine = e.Bank->sine.data();
    lane.FoldMultiplier = e.FoldMultiplier[lp];
    lane.FoldAmount = e.FoldAmount[lp];
    lane.Symmetry = e.Symmetry[lp];
    FrameChoice frame = chunk.Frames[lp];
    if (kind != MixKind::Table && kind != MixKind::Square) {
      // Read by the lanes' oscillator set-up, never by these kinds' samples.
      lane.TableA = sine;
      lane.TableB = sine;
      lane.Morph = frame.Morph;
      lane.PulseWidth = frame.PulseWidth;
      return;
    }
    // Per-voice position modulation picks frames without the 20 ms smoothing.
    const SourceMods& mods = v.VoiceMods.Sources[lp];
    const UserWavetable* user = e.Setups.Wave[lp] == wave::kUser ? e.UserTable[lp] : nullptr;
    if (mods.Mask & source_mod_bit::kPosition) {
      const float positionSeven = kPositionScale * std::clamp(mods.Position, 0.0f, 1.0f);
      frame = ChooseFrame(positionSeven);
      if (user) ChooseUserFrame(positionSeven, user->frames, frame);
    }
    const int32_t bankTable = BankTableForWave(e.Setups.Wave[lp]);
    if (bankTable >= 0) {
      lane.TableA = e.Bank->Table(bankTable, frame.Frame, v.MipLevel[lp]);
      lane.TableB = e.Bank->Table(bankTable, frame.Frame + 1, v.MipLevel[lp]);
    } else if (user) {
      lane.TableA = user->Table(frame.Frame, v.MipLevel[lp]);
      lane.TableB = user->Table(user->frames > 1 ? frame.Frame + 1 : frame.Frame, v.MipLevel[lp]);
    } else {
      // "Sine", and "User" while no user wavetable is installed.
      lane.TableA = sine;
      lane.TableB = sine;
    }
    lane.Morph = frame.Morph;
    lane.PulseWidth = frame.PulseWidth;
    return;
  }
  switch (kind) {
    case MixKind::Fm:
      lane.Fm = &v.Fm[k];
      lane.FmSourceSetup = &e.FmSetups[k];
      break;
    case MixKind::PhaseDistortion:
      lane.Pd = &v.Pd[k];
      lane.PdSourceSetup = &e.PdSetups[k];
      break;
    case MixKind::Air:
      lane.Air = &v.AirStates[k];
      lane.AirType = e.AirType[lp];
      break;
    case MixKind::Sample:
      lane.Player = &v.SamplePlayers[lp];
      lane.SampleData = e.SampleRef[lp];
      lane.Playback = &e.SamplePlaybacks[lp];
      lane.SampleRatio = chunk.SampleRatio[lp];
      lane.Stereo = e.SampleStereo[lp] != 0;
      lane.Fade = chunk.Fade;
      break;
    case MixKind::Resonator:
      // Also for a prerendered string: the voice loop reads its input from the set-up.
      lane.Resonator = &v.Resonators[k];
      lane.ResonatorSourceSetup = &e.ResonatorSetups[k];
      lane.Input = nullptr;
      lane.ScalarBank = e.RenderSourcesPerSample != 0;
      break;
    default:
      break;
  }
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

// Several voices of one string position rung by its own exciter, four at a time.
void PrerenderStrings(Engine& e, const int32_t* sounding, int32_t count, int32_t k, float* const* outs, int32_t n) {
  Resonator* states[kVoiceCount];
  uint8_t gates[kVoiceCount];
  float increments[kVoiceCount];
  const int32_t lp = e.SourceListPosition[k];
  for (int32_t j = 0; j < count; ++j) {
    Voice& v = e.Voices[sounding[j]];
    states[j] = &v.Resonators[k];
    gates[j] = v.State != kVoiceReleased ? 1 : 0;
    increments[j] = v.PhaseIncrement[lp];
  }
  RenderResonatorStrings(states, gates, increments, count, e.ResonatorSetups[k], outs, n);
}

// The raw output of a position for a chunk (MixPosition's first half); null for the kinds with a
// mix of their own.
const float* RawOfKind(MixLane& lane, const VoiceChunk& c, float* dry, int32_t n) {
  return WithKind(
      lane.Kind,
      [&](auto kind) -> const float* {
        constexpr MixKind K = decltype(kind)::value;
        if constexpr (K == MixKind::Prerendered) {
          return lane.Block;
        } else if constexpr (K == MixKind::Sample || K == MixKind::Resonator) {
          return nullptr;
        } else {
          RawOutput<K>(lane, c, dry, n);
          return dry;
        }
      },
      [] { return static_cast<const float*>(nullptr); });
}

#if CORVANTHE_LANES4
// Which lanes run each filter of a pair, and how the pair is wired.
struct PairLanes {
  Float4 AOn, BOn, BothOn;
  bool Series;
};

// ProcessFilterPair in four lanes with kernels KA and KB (None where no lane runs that filter):
// a lane whose filter is off passes its input on and its filter state is not kept.
template <FilterKernel KA, FilterKernel KB>
inline Lane4 PairStep(FilterLanes4& a, FilterLanes4& b, const PairLanes& m, Lane4 x) {
  if constexpr (KA == FilterKernel::None && KB == FilterKernel::None) {
    return x;
  } else {
    Lane4 ya = x, xa = x;
    if constexpr (KA != FilterKernel::None) {
      ya = a.template Step<KA>(x);
      xa = Select4(m.AOn, ya, x);
    }
    if constexpr (KB != FilterKernel::None) {
      const Lane4 yb = b.template Step<KB>(m.Series ? xa : x);
      const Lane4 single = Select4(m.BOn, yb, xa);
      return m.Series ? single : Lane4(Select4(m.BothOn, yb + ya, single));
    } else {
      return xa;
    }
  }
}

// All ones in lane j where on[j]. Built from a bit set in a register: a wide read of the four
// bytes just stored one by one would wait for the stores.
inline Float4 LaneMask(const bool* on) {
  const int32_t bits = (on[0] ? 1 : 0) | (on[1] ? 2 : 0) | (on[2] ? 4 : 0) | (on[3] ? 8 : 0);
  const __m128i lanes = _mm_setr_epi32(1, 2, 4, 8);
  return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(bits), lanes), lanes));
}

// One value of each of four lanes' records, gathered in registers (not through a small array
// whose narrow stores a wide read would wait for).
template <typename Get>
inline Float4 GatherLanes(Get get) {
  return Set4(get(0), get(1), get(2), get(3));
}

inline PairLanes MakePairLanes(const bool* ranA, const bool* ranB, bool series) {
  PairLanes m;
  m.AOn = LaneMask(ranA);
  m.BOn = LaneMask(ranB);
  m.BothOn = And4(m.AOn, m.BOn);
  m.Series = series;
  return m;
}

// What AddShaped does for up to four voices of one position, one voice per lane: level, the
// filter pair with kernels KA and KB (None where no voice runs that filter), envelope and pan,
// and the level and pan glides. A lane whose filter is off passes its input on, as
// ProcessFilterPair does, and keeps its filter state.
struct ShapeLanes {
  const float* Raw[4];
  const float* Env[4];
  float* SumL[4];
  float* SumR[4];
  Filter* FilterA[4];
  Filter* FilterB[4];
  bool RanA[4], RanB[4];
  PairLanes Pair;
  Float4 Ramp;
  bool AnyRamp;
  Lane4 Main, Left, Right, MainStep, LeftStep, RightStep;
};

// The coefficients and the channel's states of four voices' filters, one voice per lane.
inline void LoadFilterLanes(FilterLanes4& lanes, Filter* const (&filters)[4], int channel) {
  const FilterCoefficients* c[4];
  const FilterChannelState* st[4];
  for (int j = 0; j < 4; ++j) {
    c[j] = &filters[j]->Coefficients;
    st[j] = &filters[j]->States[channel];
  }
  lanes.Load(c, st);
}

// Back into the filters that ran: the channel's states of the lanes whose voice ran the filter.
inline void StoreFilterLanes(const FilterLanes4& lanes, Filter* const (&filters)[4], const bool* ran, int channel) {
  FilterChannelState* st[4];
  for (int j = 0; j < 4; ++j) st[j] = &filters[j]->States[channel];
  lanes.Store(st, ran);
}

template <FilterKernel KA, FilterKernel KB>
void ShapeInLanes(ShapeLanes& s, int32_t count, int32_t n) {
  FilterLanes4 a, b;
  if constexpr (KA != FilterKernel::None) LoadFilterLanes(a, s.FilterA, 0);
  if constexpr (KB != FilterKernel::None) LoadFilterLanes(b, s.FilterB, 0);
  // Samples by four: one register per sample with the voices in its lanes.
  const int32_t whole = (n + 3) & ~3;
  Float4 raws[kControlInterval], envs[kControlInterval];
  for (int32_t i = 0; i < whole; i += 4) {
    Float4 r0 = Load4(s.Raw[0] + i), r1 = Load4(s.Raw[1] + i), r2 = Load4(s.Raw[2] + i), r3 = Load4(s.Raw[3] + i);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    raws[i] = r0;
    raws[i + 1] = r1;
    raws[i + 2] = r2;
    raws[i + 3] = r3;
    Float4 e0 = Load4(s.Env[0] + i), e1 = Load4(s.Env[1] + i), e2 = Load4(s.Env[2] + i), e3 = Load4(s.Env[3] + i);
    _MM_TRANSPOSE4_PS(e0, e1, e2, e3);
    envs[i] = e0;
    envs[i + 1] = e1;
    envs[i + 2] = e2;
    envs[i + 3] = e3;
  }
  Lane4 main = s.Main, gainL = s.Left, gainR = s.Right;
  Float4 termL[kControlInterval], termR[kControlInterval];
  for (int32_t i = n; i < whole; ++i) termL[i] = termR[i] = _mm_setzero_ps();
  for (int32_t i = 0; i < n; ++i) {
    const Lane4 x = raws[i];
    Lane4 y = x * main;
    y = PairStep<KA, KB>(a, b, s.Pair, y);
    const Lane4 env = envs[i];
    termL[i] = y * env * gainL;
    termR[i] = y * env * gainR;
    if (s.AnyRamp) {
      main = Select4(s.Ramp, main + s.MainStep, main);
      gainL = Select4(s.Ramp, gainL + s.LeftStep, gainL);
      gainR = Select4(s.Ramp, gainR + s.RightStep, gainR);
    }
  }
  if constexpr (KA != FilterKernel::None) StoreFilterLanes(a, s.FilterA, s.RanA, 0);
  if constexpr (KB != FilterKernel::None) StoreFilterLanes(b, s.FilterB, s.RanB, 0);
  // Back to one register per voice: each voice's sums take its terms (the places past n are
  // never read).
  for (int32_t i = 0; i < whole; i += 4) {
    for (int side = 0; side < 2; ++side) {
      const Float4* terms = side == 0 ? termL : termR;
      Float4 t0 = terms[i], t1 = terms[i + 1], t2 = terms[i + 2], t3 = terms[i + 3];
      _MM_TRANSPOSE4_PS(t0, t1, t2, t3);
      const Float4 byVoice[4] = {t0, t1, t2, t3};
      for (int32_t j = 0; j < count; ++j) {
        float* sum = (side == 0 ? s.SumL[j] : s.SumR[j]) + i;
        Store4(sum, Add4(Load4(sum), byVoice[j]));
      }
    }
  }
}

template <FilterKernel KA>
void ShapeInLanesB(FilterKernel kb, ShapeLanes& s, int32_t count, int32_t n) {
  switch (kb) {
    case FilterKernel::LowPass24: ShapeInLanes<KA, FilterKernel::LowPass24>(s, count, n); return;
    case FilterKernel::StateVariable: ShapeInLanes<KA, FilterKernel::StateVariable>(s, count, n); return;
    default: ShapeInLanes<KA, FilterKernel::None>(s, count, n); return;
  }
}

// The kernel every lane that runs filter slot f of the position needs: None when no lane runs
// it, Unsupported when the lanes' types differ or the type has no lane kernel.
FilterKernel LaneKernel(Filter* const* filters, const bool* ran, int32_t count) {
  FilterKernel kernel = FilterKernel::None;
  int32_t type = -1;
  for (int32_t j = 0; j < count; ++j) {
    if (!ran[j]) continue;
    const int32_t t = filters[j]->Coefficients.Type;
    if (type >= 0 && t != type) return FilterKernel::Unsupported;
    type = t;
    kernel = KernelForType(t);
  }
  return kernel;
}

#endif

#if CORVANTHE_LANES4
// ReadTable in four lanes, each lane reading its own table.
inline Float4 ReadTable4(const float* const* tables, Float4 phase) {
  const Float4 zero = _mm_setzero_ps(), size = Splat4(float(kCycleLength));
  Float4 position = Mul4(phase, size);
  position = Select4(GreaterEqual4(position, zero), position, zero);
  position = Select4(_mm_cmpgt_ps(position, size), size, position);
  __m128i j = _mm_cvttps_epi32(position);
  const __m128i last = _mm_set1_epi32(kCycleLength - 1);
  const __m128i over = _mm_cmpgt_epi32(j, last);
  j = _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, j));
  const Float4 f = Sub4(position, _mm_cvtepi32_ps(j));
  alignas(16) int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), j);
  // Each lane's two neighbours in one 64-bit load, then the lower and upper sorted out.
  const auto pair = [&](int lane) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tables[lane] + at[lane])));
  };
  const Float4 p01 = _mm_movelh_ps(pair(0), pair(1));
  const Float4 p23 = _mm_movelh_ps(pair(2), pair(3));
  const Float4 a = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
  const Float4 b = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
  return Add4(a, Mul4(Sub4(b, a), f));
}

// PolyBlep in four lanes: both branches computed, the taken one chosen.
inline Float4 PolyBlep4(Float4 t, Float4 dt) {
  const Float4 one = Splat4(1.0f), two = Splat4(2.0f);
  // Most samples lie away from both edges in every lane: the correction is then 0 everywhere.
  if (Mask4(_mm_or_ps(Less4(t, dt), _mm_cmpgt_ps(t, Sub4(one, dt)))) == 0) return _mm_setzero_ps();
  const Float4 u1 = Div4(t, dt);
  const Float4 low = Sub4(Sub4(Mul4(two, u1), Mul4(u1, u1)), one);
  const Float4 u2 = Div4(Sub4(t, one), dt);
  const Float4 high = Add4(Add4(Mul4(u2, u2), Mul4(two, u2)), one);
  return Select4(Less4(t, dt), low, Select4(_mm_cmpgt_ps(t, Sub4(one, dt)), high, _mm_setzero_ps()));
}

// The Wave source's oscillator of kind K for four voices (no fold), as Oscillator computes it.
struct WaveLanes {
  const float* TableA[4];
  const float* TableB[4];
  Float4 Morph, PulseWidth;
};

// MorphTables in four lanes for phases known to lie in 0..1 (exclusive): ReadTable's guards
// then change nothing, and both tables are read at the same place, so the place is found once.
inline Float4 MorphTablesInRange4(const WaveLanes& w, Float4 p) {
  const Float4 position = Mul4(p, Splat4(float(kCycleLength)));
  const __m128i j = _mm_cvttps_epi32(position);
  const Float4 f = Sub4(position, _mm_cvtepi32_ps(j));
  alignas(16) int32_t at[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(at), j);
  const auto pair = [&](const float* const* tables, int lane) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(tables[lane] + at[lane])));
  };
  const Float4 a01 = _mm_movelh_ps(pair(w.TableA, 0), pair(w.TableA, 1));
  const Float4 a23 = _mm_movelh_ps(pair(w.TableA, 2), pair(w.TableA, 3));
  const Float4 b01 = _mm_movelh_ps(pair(w.TableB, 0), pair(w.TableB, 1));
  const Float4 b23 = _mm_movelh_ps(pair(w.TableB, 2), pair(w.TableB, 3));
  const Float4 aLow = _mm_shuffle_ps(a01, a23, _MM_SHUFFLE(2, 0, 2, 0));
  const Float4 aHigh = _mm_shuffle_ps(a01, a23, _MM_SHUFFLE(3, 1, 3, 1));
  const Float4 bLow = _mm_shuffle_ps(b01, b23, _MM_SHUFFLE(2, 0, 2, 0));
  const Float4 bHigh = _mm_shuffle_ps(b01, b23, _MM_SHUFFLE(3, 1, 3, 1));
  const Float4 va = Add4(aLow, Mul4(Sub4(aHigh, aLow), f));
  const Float4 vb = Add4(bLow, Mul4(Sub4(bHigh, bLow), f));
  return Add4(va, Mul4(Sub4(vb, va), w.Morph));
}

template <MixKind K>
inline Float4 Oscillator4(const WaveLanes& w, Float4 p, Float4 dp) {
  const Float4 one = Splat4(1.0f);
  if constexpr (K == MixKind::Saw) {
    return Sub4(Sub4(Mul4(Splat4(2.0f), p), one), PolyBlep4(p, dp));
  } else if constexpr (K == MixKind::Square) {
    const Float4 below = Less4(p, w.PulseWidth);
    Float4 t2 = Sub4(p, w.PulseWidth);
    t2 = Select4(below, Add4(t2, one), t2);
    const Float4 level = Select4(below, one, Splat4(-1.0f));
    return Sub4(Sub4(Add4(level, PolyBlep4(p, dp)), PolyBlep4(t2, dp)), Sub4(Mul4(Splat4(2.0f), w.PulseWidth), one));
  } else if constexpr (K == MixKind::Triangle) {
    return Sub4(Mul4(Splat4(4.0f), Abs4(Sub4(p, Splat4(0.5f)))), one);
  } else {
    const Float4 va = ReadTable4(w.TableA, p);
    const Float4 vb = ReadTable4(w.TableB, p);
    return Add4(va, Mul4(Sub4(vb, va), w.Morph));
  }
}

// RawOutput of a Wave oscillator without fold for one voice, four samples at a time: the phases
// step one after another as RawOutput steps them, and the oscillator then runs on four samples'
// phases per register (each lane computes what Oscillator computes for its sample). Four phases
// go into their register without a trip through memory (a wide load of four narrow stores waits
// for them).
template <MixKind K>
void WaveRawOfOneVoice(MixLane& lane, float* dry, int32_t n) {
  const float dp = lane.Increment;
  float p = lane.Phase;
  // A phase in 0..1 (exclusive) that steps by less than 1 stays there, so the table reads of the
  // chunk may skip their guards.
  const bool inRange = p >= 0.0f && p < 1.0f && dp >= 0.0f && dp < 1.0f;
  WaveLanes w;
  for (int32_t j = 0; j < 4; ++j) {
    w.TableA[j] = lane.TableA;
    w.TableB[j] = lane.TableB;
  }
  w.Morph = Splat4(lane.Morph);
  w.PulseWidth = Splat4(lane.PulseWidth);
  const Float4 dp4 = Splat4(dp);
  for (int32_t i = 0; i < n; i += 4) {
    // The places past n take the oscillator at phase 0 and are never read.
    float q0 = 0.0f, q1 = 0.0f, q2 = 0.0f, q3 = 0.0f;
    q0 = p;
    AdvancePhase(p, dp);
    if (i + 1 < n) {
      q1 = p;
      AdvancePhase(p, dp);
    }
    if (i + 2 < n) {
      q2 = p;
      AdvancePhase(p, dp);
    }
    if (i + 3 < n) {
      q3 = p;
      AdvancePhase(p, dp);
    }
    const Float4 p4 = Set4(q0, q1, q2, q3);
    Store4(dry + i, K == MixKind::Table && inRange ? MorphTablesInRange4(w, p4) : Oscillator4<K>(w, p4, dp4));
  }
  lane.Phase = p;
}

// RawOutput of a Wave oscillator without fold for up to four voices, one per lane: each voice's
// raw output into out[j] and its phase advanced.
template <MixKind K>
void WaveRawInLanes(MixLane* const* lanes, int32_t count, float* const* out, int32_t n) {
  WaveLanes w;
  const auto lane = [&](int32_t j) -> const MixLane& { return *lanes[j < count ? j : 0]; };
  for (int32_t j = 0; j < 4; ++j) {
    w.TableA[j] = lane(j).TableA;
    w.TableB[j] = lane(j).TableB;
  }
  w.Morph = GatherLanes([&](int32_t j) { return lane(j).Morph; });
  w.PulseWidth = GatherLanes([&](int32_t j) { return lane(j).PulseWidth; });
  const Float4 one = Splat4(1.0f), dp = GatherLanes([&](int32_t j) { return lane(j).Increment; });
  Float4 p = GatherLanes([&](int32_t j) { return lane(j).Phase; });
  alignas(16) float phase[4];
  Float4 y[kControlInterval];
  const int32_t whole = (n + 3) & ~3;
  for (int32_t i = n; i < whole; ++i) y[i] = _mm_setzero_ps();
  // A phase in 0..1 (exclusive) that steps by less than 1 stays there (at or past 1 it loses
  // exactly 1), so the table reads of the chunk may skip their guards.
  const Float4 zero = _mm_setzero_ps();
  const bool inRange = Mask4(And4(And4(GreaterEqual4(p, zero), Less4(p, one)),
                                  And4(GreaterEqual4(dp, zero), Less4(dp, one)))) == 0xF;
  if (K == MixKind::Table && inRange) {
    for (int32_t i = 0; i < n; ++i) {
      y[i] = MorphTablesInRange4(w, p);
      p = Add4(p, dp);
      p = Select4(GreaterEqual4(p, one), Sub4(p, one), p);
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      y[i] = Oscillator4<K>(w, p, dp);
      // AdvancePhase
      p = Add4(p, dp);
      p = Select4(GreaterEqual4(p, one), Sub4(p, one), p);
    }
  }
  Store4(phase, p);
  for (int32_t j = 0; j < count; ++j) lanes[j]->Phase = phase[j];
  for (int32_t i = 0; i < whole; i += 4) {
    Float4 y0 = y[i], y1 = y[i + 1], y2 = y[i + 2], y3 = y[i + 3];
    _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
    const Float4 byVoice[4] = {y0, y1, y2, y3};
    for (int32_t j = 0; j < count; ++j) Store4(out[j] + i, byVoice[j]);
  }
}

// The group's raw outputs of position lp in lanes where the kind has a lane form and no voice
// folds; false otherwise (nothing done).
bool WaveRawOfGroup(struct VoiceWork* work, int32_t count, int32_t lp, int32_t n);
#endif

// A voice's working set for one chunk: its positions' lanes, noise, sums and raw outputs.
struct VoiceWork {
  Voice* V = nullptr;
  MixLane Lanes[kMaxSources];
  float White[kControlInterval], Pink[kControlInterval];
  float SumL[kControlInterval], SumR[kControlInterval];
  float DryStore[kMaxSources][kControlInterval];
  const float* Dry[kMaxSources];
  VoiceChunk Chunk;
};

#if CORVANTHE_LANES4
bool WaveRawOfGroup(VoiceWork* work, int32_t count, int32_t lp, int32_t n) {
  const MixKind kind = work[0].Lanes[lp].Kind;
  if (!HasWaveLanes(kind)) return false;
  MixLane* lanes[4] = {};
  float* out[4] = {};
  for (int32_t j = 0; j < count; ++j) {
    lanes[j] = &work[j].Lanes[lp];
    if (lanes[j]->FoldAmount > 0.0f) return false;
    out[j] = work[j].DryStore[lp];
  }
  switch (kind) {
    case MixKind::Saw: WaveRawInLanes<MixKind::Saw>(lanes, count, out, n); break;
    case MixKind::Square: WaveRawInLanes<MixKind::Square>(lanes, count, out, n); break;
    case MixKind::Triangle: WaveRawInLanes<MixKind::Triangle>(lanes, count, out, n); break;
    default: WaveRawInLanes<MixKind::Table>(lanes, count, out, n); break;
  }
  return true;
}
#endif

// Position lp of the group's voices with level, filters, envelope and pan one voice per lane;
// false (nothing done) where a voice needs what the lanes do not do: the sub octave, a phase
// rotator or vowel filter, filters of different types, or a kind with its own mix.
bool MixPositionInLanes(VoiceWork* work, int32_t count, int32_t lp, int32_t n) {
#if CORVANTHE_LANES4
  const MixKind kind = work[0].Lanes[lp].Kind;
  if (kind == MixKind::Sample || kind == MixKind::Resonator || count < 2) return false;
  const bool oscillator = IsOscillator(kind);
  ShapeLanes s;
  bool ranA[4] = {}, ranB[4] = {}, ramp[4] = {};
  for (int32_t j = 0; j < count; ++j) {
    const MixLane& lane = work[j].Lanes[lp];
    if (oscillator && !(lane.Sub <= 0.0f && !(lane.Ramp && !(lane.SubStep <= 0.0f)))) return false;
    ranA[j] = lane.Filters && !lane.FilterA->Coefficients.Off;
    ranB[j] = lane.Filters && !lane.FilterB->Coefficients.Off;
    ramp[j] = lane.Ramp;
    s.FilterA[j] = lane.FilterA;
    s.FilterB[j] = lane.FilterB;
  }
  const FilterKernel ka = LaneKernel(s.FilterA, ranA, count);
  const FilterKernel kb = LaneKernel(s.FilterB, ranB, count);
  if (ka == FilterKernel::Unsupported || kb == FilterKernel::Unsupported) return false;
  const bool laneRaw = WaveRawOfGroup(work, count, lp, n);
  // Without filters or glides each voice's plain mix runs several samples at a time already.
  if (ka == FilterKernel::None && kb == FilterKernel::None && !(ramp[0] || ramp[1] || ramp[2] || ramp[3])) {
    if (!laneRaw) return false;
    for (int32_t j = 0; j < count; ++j) {
      VoiceWork& w = work[j];
      MixLane& lane = w.Lanes[lp];
      float env[kControlInterval];
      EnvelopeLevels(*lane.Envelope, *lane.EnvelopeCoefficients, env, n);
      w.Dry[lp] = w.DryStore[lp];
      AddPlain(w.DryStore[lp], env, lane.Main, lane.Left, lane.Right, w.SumL, w.SumR, n);
    }
    return true;
  }

  // Whole groups of four samples are read; the places past n hold zeros.
  float env[4][kControlInterval] = {};
  for (int32_t j = 0; j < 4; ++j) {
    if (j >= count) {
      // Unused lanes repeat the first voice and are never stored.
      s.Raw[j] = s.Raw[0];
      s.Env[j] = s.Env[0];
      s.FilterA[j] = s.FilterA[0];
      s.FilterB[j] = s.FilterB[0];
      continue;
    }
    VoiceWork& w = work[j];
    MixLane& lane = w.Lanes[lp];
    EnvelopeLevels(*lane.Envelope, *lane.EnvelopeCoefficients, env[j], n);
    const float* raw = laneRaw ? w.DryStore[lp] : RawOfKind(lane, w.Chunk, w.DryStore[lp], n);
    w.Dry[lp] = raw;
    s.Raw[j] = raw;
    s.Env[j] = env[j];
    s.SumL[j] = w.SumL;
    s.SumR[j] = w.SumR;
  }
  for (int32_t j = 0; j < 4; ++j) {
    s.RanA[j] = ranA[j];
    s.RanB[j] = ranB[j];
  }
  s.Pair = MakePairLanes(ranA, ranB, work[0].Lanes[lp].Routing == filter_routing::kSeries);
  s.Ramp = LaneMask(ramp);
  s.AnyRamp = Mask4(s.Ramp) != 0;
  // Unused lanes repeat the first voice's gains; steps apply only where a voice glides.
  const auto lane = [&](int32_t j) -> const MixLane& { return work[j < count ? j : 0].Lanes[lp]; };
  const auto step = [&](int32_t j, float MixLane::*field) {
    return j < count && lane(j).Ramp ? lane(j).*field : 0.0f;
  };
  s.Main = GatherLanes([&](int32_t j) { return lane(j).Main; });
  s.Left = GatherLanes([&](int32_t j) { return lane(j).Left; });
  s.Right = GatherLanes([&](int32_t j) { return lane(j).Right; });
  s.MainStep = GatherLanes([&](int32_t j) { return step(j, &MixLane::MainStep); });
  s.LeftStep = GatherLanes([&](int32_t j) { return step(j, &MixLane::LeftStep); });
  s.RightStep = GatherLanes([&](int32_t j) { return step(j, &MixLane::RightStep); });
  switch (ka) {
    case FilterKernel::LowPass24: ShapeInLanesB<FilterKernel::LowPass24>(kb, s, count, n); break;
    case FilterKernel::StateVariable: ShapeInLanesB<FilterKernel::StateVariable>(kb, s, count, n); break;
    default: ShapeInLanesB<FilterKernel::None>(kb, s, count, n); break;
  }
  return true;
#else
  (void)work;
  (void)count;
  (void)lp;
  (void)n;
  return false;
#endif
}

#if CORVANTHE_LANES4
// AddVoiceSums for the group's voices, one voice per lane and channel by channel: the sums times
// the norm through the sum filters, then each voice's result added to the output in voice order.
template <FilterKernel KA, FilterKernel KB>
void SumsInLanes(VoiceWork* work, int32_t count, float norm, const PairLanes& pair, const bool* ranA,
                 const bool* ranB, float* left, float* right, int32_t n) {
  const int32_t whole = (n + 3) & ~3;
  for (int channel = 0; channel < 2; ++channel) {
    FilterLanes4 a, b;
    Filter* filterA[4];
    Filter* filterB[4];
    const float* sums[4];
    for (int32_t j = 0; j < 4; ++j) {
      VoiceWork& w = work[j < count ? j : 0];
      filterA[j] = &w.V->SumFilters[0];
      filterB[j] = &w.V->SumFilters[1];
      sums[j] = channel == 0 ? w.SumL : w.SumR;
    }
    if constexpr (KA != FilterKernel::None) LoadFilterLanes(a, filterA, channel);
    if constexpr (KB != FilterKernel::None) LoadFilterLanes(b, filterB, channel);
    const Lane4 scale(norm);
    Lane4 terms[kControlInterval];
    LoadColumns(sums, whole, terms);
    for (int32_t i = 0; i < n; ++i) terms[i] = PairStep<KA, KB>(a, b, pair, terms[i] * scale);
    if constexpr (KA != FilterKernel::None) StoreFilterLanes(a, filterA, ranA, channel);
    if constexpr (KB != FilterKernel::None) StoreFilterLanes(b, filterB, ranB, channel);
    alignas(16) float byVoice[4][kControlInterval];
    float* const rows[4] = {byVoice[0], byVoice[1], byVoice[2], byVoice[3]};
    StoreColumns(rows, 4, whole, terms);
    float* out = channel == 0 ? left : right;
    for (int32_t j = 0; j < count; ++j) {
      const float* term = byVoice[j];
      for (int32_t i = 0; i < n; ++i) out[i] += term[i];
    }
  }
}

template <FilterKernel KA>
void SumsInLanesB(FilterKernel kb, VoiceWork* work, int32_t count, float norm, const PairLanes& pair,
                  const bool* ranA, const bool* ranB, float* left, float* right, int32_t n) {
  switch (kb) {
    case FilterKernel::LowPass24:
      SumsInLanes<KA, FilterKernel::LowPass24>(work, count, norm, pair, ranA, ranB, left, right, n);
      return;
    case FilterKernel::StateVariable:
      SumsInLanes<KA, FilterKernel::StateVariable>(work, count, norm, pair, ranA, ranB, left, right, n);
      return;
    default: SumsInLanes<KA, FilterKernel::None>(work, count, norm, pair, ranA, ranB, left, right, n); return;
  }
}
#endif

// The group's AddVoiceSums in lanes where the sum filters run and have lane kernels; false
// (nothing done) otherwise.
bool AddSumsInLanes(VoiceWork* work, int32_t count, bool filtersOn, int32_t routing, float norm, float* left,
                    float* right, int32_t n) {
#if CORVANTHE_LANES4
  if (count < 2 || !filtersOn) return false;
  bool ranA[4] = {}, ranB[4] = {};
  Filter* filterA[4];
  Filter* filterB[4];
  for (int32_t j = 0; j < count; ++j) {
    Voice& v = *work[j].V;
    filterA[j] = &v.SumFilters[0];
    filterB[j] = &v.SumFilters[1];
    ranA[j] = !v.SumFilters[0].Coefficients.Off;
    ranB[j] = !v.SumFilters[1].Coefficients.Off;
  }
  const FilterKernel ka = LaneKernel(filterA, ranA, count);
  const FilterKernel kb = LaneKernel(filterB, ranB, count);
  if (ka == FilterKernel::Unsupported || kb == FilterKernel::Unsupported) return false;
  if (ka == FilterKernel::None && kb == FilterKernel::None) return false;
  const PairLanes pair = MakePairLanes(ranA, ranB, routing == filter_routing::kSeries);
  switch (ka) {
    case FilterKernel::LowPass24:
      SumsInLanesB<FilterKernel::LowPass24>(kb, work, count, norm, pair, ranA, ranB, left, right, n);
      break;
    case FilterKernel::StateVariable:
      SumsInLanesB<FilterKernel::StateVariable>(kb, work, count, norm, pair, ranA, ranB, left, right, n);
      break;
    default: SumsInLanesB<FilterKernel::None>(kb, work, count, norm, pair, ranA, ranB, left, right, n); break;
  }
  return true;
#else
  (void)work;
  (void)count;
  (void)filtersOn;
  (void)routing;
  (void)norm;
  (void)left;
  (void)right;
  (void)n;
  return false;
#endif
}

// The chunk-wide values: the norm, the Air factor, each list position's kind, gain and frame.
void SetupMixChunk(const Engine& e, VoiceMixChunk& chunk) {
  const int32_t count = e.EnabledSourceCount;
  int32_t airCount = 0;
  for (int32_t lp = 0; lp < count; ++lp) airCount += e.IsAir[lp] ? 1 : 0;
  chunk.Norm = kSourceNormBase * std::sqrt(3.0f / static_cast<float>(std::max(1, count - airCount)));
  // An Air source's gain cancels the norm, so its loudness does not depend on the source count.
  chunk.AirFactor = kAirLoudness / chunk.Norm;
  chunk.Fade = 1.0f / (0.003f * e.SampleRate);

  for (int32_t lp = 0; lp < count; ++lp) {
    const int32_t wave = e.Setups.Wave[lp];
    MixKind kind = KindOf(wave);
    if (e.IsResonator[lp]) kind = MixKind::Resonator;
    else if (e.IsFm[lp]) kind = MixKind::Fm;
    else if (e.IsPd[lp]) kind = MixKind::PhaseDistortion;
    else if (e.IsAir[lp]) kind = MixKind::Air;
    chunk.Kind[lp] = kind;
    // A string rung by its own exciter reads nothing of its voice either (a source input is read
    // per voice, after the other positions).
    const ResonatorSetup& resonator = e.ResonatorSetups[e.EnabledSources[lp]];
    const bool ownString = kind == MixKind::Resonator && resonator.Model == resonator::kString && resonator.Input < 0;
    chunk.Prerendered[lp] =
        !e.RenderSourcesPerSample && (kind == MixKind::Fm || kind == MixKind::PhaseDistortion || ownString);
    chunk.AnyPrerendered |= chunk.Prerendered[lp] != 0;
    chunk.MainGainWave[lp] = WaveGain(wave);
    chunk.MainGain[lp] = chunk.MainGainFor(lp, e.Setups.SourceLevel[lp]);
    const Sample* sample = e.SampleRef[lp];
    chunk.SampleRatio[lp] =
        kind == MixKind::Sample && sample != nullptr ? sample->sampleRate / sample->rootFrequency : 0.0f;
    chunk.Frames[lp] = ChooseFrame(e.Setups.PositionSeven[lp]);
    // A "User" source spreads the position over its table's own frame count.
    if (wave == wave::kUser && e.UserTable[lp])
      ChooseUserFrame(e.Setups.PositionSeven[lp], e.UserTable[lp]->frames, chunk.Frames[lp]);
    chunk.NeedNoise |= kind == MixKind::Air || kind == MixKind::Noise || kind == MixKind::PinkNoise;
    chunk.AnyResonator |= kind == MixKind::Resonator;
  }
}

}  // namespace

void Engine::RenderVoices(float* left, float* right, int32_t n) {
  ZeroFrames(left, n);
  ZeroFrames(right, n);

  // Packed lanes stay valid only while the voices in them are all that sounds and they rest on as
  // packed: a note event unpacks them (Keys.cpp), and so does a tick at which voices may have
  // moved (ControlTick). Then nothing of the voice records needs reading here.
  if (PackedRest.Valid && VoicesStill) {
    PackedRest.Advance(n);
    AdvanceRestingOperators(PackedRest.VoiceIndex, PackedRest.VoiceCount, n);
    return;
  }

  int32_t sounding[kVoiceCount];
  int32_t count = 0;
  for (uint32_t set = SoundingVoices; set != 0; set &= set - 1) sounding[count++] = std::countr_zero(set);
  if (count == 0) return;

  // Resting voices add exact silence: they leave the mix, and only their phases move. One whose
  // set-up stood still this tick, as everything it reads did, rests on without asking again.
  int32_t resting[kVoiceCount];
  int32_t restingCount = 0;
  int32_t awake = 0;
  for (int32_t j = 0; j < count; ++j) {
    const Voice& v = Voices[sounding[j]];
    if (VoicesStill && v.Resting && v.TickStill) {
      resting[restingCount++] = sounding[j];
    } else {
      sounding[awake++] = sounding[j];
    }
  }
  if (awake == 0) {
    // Every sounding voice rests on: their phases stay packed in lanes from chunk to chunk.
    // Their noise is owed the frames at unpacking.
    uint32_t set = 0;
    for (int32_t j = 0; j < restingCount; ++j) set |= 1u << resting[j];
    UnpackRestingPhases();
    PackRestingPhases(resting, restingCount, set);
    PackedRest.Advance(n);
    AdvanceRestingOperators(resting, restingCount, n);
    return;
  }
  UnpackRestingPhases();

  VoiceMixChunk chunk;
  SetupMixChunk(*this, chunk);

  count = awake;
  awake = 0;
  for (int32_t j = 0; j < count; ++j) {
    if (VoiceRests(Voices[sounding[j]], chunk)) {
      resting[restingCount++] = sounding[j];
    } else {
      sounding[awake++] = sounding[j];
    }
  }
  if (restingCount > 0) {
    for (int32_t j = 0; j < restingCount; ++j) Voices[resting[j]].NoiseRest.Frames += n;
    AdvanceRestingVoices(resting, restingCount, n);
  }
  count = awake;

  // FM and phase distortion read nothing but their own states and phases, so each position can
  // run for all sounding voices at once, several voices per pass, before the voices are mixed.
  float prerendered[kVoiceCount][kMaxSources][kControlInterval];
  if (chunk.AnyPrerendered) PrerenderSources(chunk, sounding, count, prerendered, n);

  // Four sounding voices at a time, so that a position's level, filters, envelope and pan can run
  // one voice per lane; each group adds its voices to the output in voice order.
  for (int32_t g = 0; g < count; g += 4) {
    RenderVoiceGroup(sounding + g, std::min<int32_t>(4, count - g), chunk, prerendered, left, right, n);
  }
}

void Engine::PrerenderSources(const VoiceMixChunk& chunk, const int32_t* sounding, int32_t count,
                              float (*prerendered)[kMaxSources][kControlInterval], int32_t n) {
  if (count == 0) return;
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    if (!chunk.Prerendered[lp]) continue;
    float* outs[kVoiceCount];
    for (int32_t j = 0; j < count; ++j) outs[j] = prerendered[sounding[j]][lp];
    const int32_t k = EnabledSources[lp];
    if (chunk.Kind[lp] == MixKind::Fm) {
      PrerenderFm(*this, sounding, count, k, outs, n);
    } else if (chunk.Kind[lp] == MixKind::Resonator) {
      PrerenderStrings(*this, sounding, count, k, outs, n);
    } else {
      PrerenderPd(*this, sounding, count, lp, k, outs, n);
    }
  }
}

void Engine::RenderVoiceGroup(const int32_t* indices, int32_t count, const VoiceMixChunk& chunk,
                              const float (*prerendered)[kMaxSources][kControlInterval], float* left,
                              float* right, int32_t n) {
  const int32_t sources = EnabledSourceCount;
  VoiceWork work[4];
  for (int32_t j = 0; j < count; ++j) {
    VoiceWork& w = work[j];
    Voice& v = Voices[indices[j]];
    w.V = &v;
    SetupLevelPan(v, chunk, Setups, LeftGain, RightGain, sources, n, w.Lanes);
    for (int32_t lp = 0; lp < sources; ++lp) SetupLane(*this, v, chunk, lp, prerendered[indices[j]][lp], w.Lanes[lp]);
    // One noise value per sample, shared by every source of the voice that uses noise.
    if (chunk.NeedNoise) {
      for (int32_t i = 0; i < n; ++i) {
        w.White[i] = NextNoise(v.NoiseSeed) * WhiteNoiseLevel;
        w.Pink[i] = PinkNoiseStep(v.PinkState, w.White[i], PinkFilter);
      }
    }
    std::fill(w.SumL, w.SumL + kControlInterval, 0.0f);
    std::fill(w.SumR, w.SumR + kControlInterval, 0.0f);
    std::fill(w.Dry, w.Dry + kMaxSources, nullptr);
    w.Chunk = VoiceChunk{w.White, w.Pink, &PinkFilter, Bank->sine.data(), Tables, v.Velocity, v.State == kVoiceReleased,
                         w.SumL, w.SumR, RenderSourcesPerSample == 0};
  }
  // Positions in list order; a voice's sums take them in that order whichever way they run.
  for (int32_t lp = 0; lp < sources; ++lp) {
    if (chunk.Kind[lp] == MixKind::Resonator) continue;
    if (RenderSourcesPerSample || !MixPositionInLanes(work, count, lp, n)) {
      for (int32_t j = 0; j < count; ++j) {
        VoiceWork& w = work[j];
        w.Dry[lp] = MixPositionOfKind(w.Lanes[lp], w.Chunk, w.DryStore[lp], n);
      }
    }
  }
  for (int32_t j = 0; j < count; ++j) {
    VoiceWork& w = work[j];
    // Resonators after every other position, in list order, each rung by the same samples of its
    // input's raw output (an input is never a Resonator, so every input has run).
    if (chunk.AnyResonator) {
      for (int32_t lp = 0; lp < sources; ++lp) {
        if (chunk.Kind[lp] != MixKind::Resonator) continue;
        const int32_t input = w.Lanes[lp].ResonatorSourceSetup->Input;
        w.Lanes[lp].Input = input >= 0 && input < sources ? w.Dry[input] : nullptr;
        w.Dry[lp] = MixPositionOfKind(w.Lanes[lp], w.Chunk, w.DryStore[lp], n);
      }
    }
  }
  const bool sumsInLanes = !RenderSourcesPerSample &&
                           AddSumsInLanes(work, count, SourceFilterOn[kMaxSources], SumFilterRouting, chunk.Norm,
                                          left, right, n);
  for (int32_t j = 0; j < count; ++j) {
    VoiceWork& w = work[j];
    Voice& v = *w.V;
    for (int32_t lp = 0; lp < sources; ++lp) {
      v.WavePhase[lp] = w.Lanes[lp].Phase;
      v.SubPhase[lp] = w.Lanes[lp].SubPhase;
    }
    if (!sumsInLanes) AddVoiceSums(v, w.SumL, w.SumR, chunk.Norm, left, right, n);
    EndIfSilent(v);
  }
}

void Engine::AddVoiceSums(Voice& v, const float* sumL, const float* sumR, float norm, float* left, float* right,
                          int32_t n) {
  const bool sumFilters = SourceFilterOn[kMaxSources] &&
                          (!v.SumFilters[0].Coefficients.Off || !v.SumFilters[1].Coefficients.Off);
  const int32_t routing = SumFilterRouting;
  if (!sumFilters) {
    // Without filters the samples do not depend on each other: several at a time.
    for (int32_t i = 0; i < n; ++i) {
      left[i] += sumL[i] * norm;
      right[i] += sumR[i] * norm;
    }
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    float l = sumL[i] * norm;
    float r = sumR[i] * norm;
    if (sumFilters) {
      l = ProcessFilterPair(v.SumFilters[0], v.SumFilters[1], routing, 0, l);
      r = ProcessFilterPair(v.SumFilters[0], v.SumFilters[1], routing, 1, r);
    }
    left[i] += l;
    right[i] += r;
  }
}

void Engine::EndIfSilent(Voice& v) {
  if (v.State != kVoiceReleased) return;
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    if (!(v.AmpEnvelopes[EnabledSources[lp]].Level < kAdsrEndLevel)) return;
  }
  SetVoiceState(v, kVoiceIdle);
  v.StartKey = -1;
  v.ClearSourceStates();
}

}  // namespace corvanthe
