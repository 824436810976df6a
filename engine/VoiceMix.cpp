// The voice mix: every sounding voice's sources through their filters, envelopes and pan into the
// stereo dry signal, one list position after another over each chunk; then the sum filters, and
// the end of released voices. FM and phase distortion are rendered beforehand for all sounding
// voices together, several voices at a time.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/sources/AirSource.h"
#include "engine/dsp/Dsp.h"
#include "engine/Engine.h"
#include "engine/sources/FmSource.h"
#include "engine/sources/PhaseDistortion.h"
#include "engine/sources/Sample.h"
#include "engine/sources/SamplePlayer.h"
#include "engine/sources/UserWavetable.h"
#include "engine/sources/WaveSource.h"
#include "engine/sources/WavetableBank.h"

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
  const float* Sine;
  const DspTables* Tables;
  float Velocity;
  bool Released;
  float* SumL;  // the voice's sums before the norm, added to in list order
  float* SumR;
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

static_assert(sizeof(Adsr) == 4 * sizeof(float), "compared byte by byte: no padding");
bool SameBits(const Adsr& a, const Adsr& b) { return std::memcmp(&a, &b, sizeof(Adsr)) == 0; }

// The amplitude envelope's level after each sample's step. A step is a function of the state and
// the coefficients alone, so an envelope that the first step leaves exactly as it was (held at its
// sustain, or idle) stays there for the rest of the chunk.
void EnvelopeLevels(Adsr& state, const AdsrCoefficients& coefficients, float* levels, int32_t n) {
  Adsr envelope = state;  // a working copy the stores into levels cannot disturb
  envelope.Tick(coefficients);
  levels[0] = envelope.Level;
  if (SameBits(envelope, state)) {
    std::fill(levels + 1, levels + n, envelope.Level);
    return;
  }
  for (int32_t i = 1; i < n; ++i) {
    envelope.Tick(coefficients);
    levels[i] = envelope.Level;
  }
  state = envelope;
}

// The raw output (Dry) of a position of kind K for every sample of the chunk, into dry; advances
// the oscillator phase where the kind reads it. Prerendered positions have theirs already.
template <MixKind K>
void RawOutput(MixLane& lane, const VoiceChunk& c, float* dry, int32_t n) {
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
      y = AirState::Tick(*fixed.Air, fixed.AirType, c.White[i]);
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

const float* MixPositionOfKind(MixLane& lane, const VoiceChunk& c, float* dry, int32_t n) {
  switch (lane.Kind) {
    case MixKind::Saw: return MixPosition<MixKind::Saw>(lane, c, dry, n);
    case MixKind::Square: return MixPosition<MixKind::Square>(lane, c, dry, n);
    case MixKind::Triangle: return MixPosition<MixKind::Triangle>(lane, c, dry, n);
    case MixKind::Table: return MixPosition<MixKind::Table>(lane, c, dry, n);
    case MixKind::Noise: return MixPosition<MixKind::Noise>(lane, c, dry, n);
    case MixKind::PinkNoise: return MixPosition<MixKind::PinkNoise>(lane, c, dry, n);
    case MixKind::Fm: return MixPosition<MixKind::Fm>(lane, c, dry, n);
    case MixKind::Air: return MixPosition<MixKind::Air>(lane, c, dry, n);
    case MixKind::PhaseDistortion: return MixPosition<MixKind::PhaseDistortion>(lane, c, dry, n);
    case MixKind::Prerendered: return MixPosition<MixKind::Prerendered>(lane, c, dry, n);
    case MixKind::Sample: return MixSamplePosition(lane, c, dry, n);
    case MixKind::Resonator: return MixPosition<MixKind::Resonator>(lane, c, dry, n);
  }
  return SilentPosition(lane, dry, n);
}

// What list position lp of voice v needs for the chunk (its gains are set by SetupLevelPan).
void SetupLane(Engine& e, Voice& v, const VoiceMixChunk& chunk, int32_t lp, const float* block, MixLane& lane) {
  const int32_t k = e.EnabledSources[lp];
  const float* sine = e.Bank->sine.data();
  lane.Kind = chunk.Prerendered[lp] ? MixKind::Prerendered : chunk.Kind[lp];
  lane.AirType = e.AirType[lp];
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
  // Per-voice position modulation picks frames without the 20 ms smoothing.
  const SourceMods& mods = v.VoiceMods.Sources[lp];
  const UserWavetable* user = e.Setups.Wave[lp] == wave::kUser ? e.UserTable[lp] : nullptr;
  FrameChoice frame = chunk.Frames[lp];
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
  lane.FoldMultiplier = e.FoldMultiplier[lp];
  lane.FoldAmount = e.FoldAmount[lp];
  lane.Symmetry = e.Symmetry[lp];
  lane.Block = block;
  lane.Fm = &v.Fm[k];
  lane.FmSourceSetup = &e.FmSetups[k];
  lane.Pd = &v.Pd[k];
  lane.PdSourceSetup = &e.PdSetups[k];
  lane.Air = &v.AirStates[k];
  lane.Player = &v.SamplePlayers[lp];
  lane.SampleData = e.SampleRef[lp];
  lane.Playback = &e.SamplePlaybacks[lp];
  lane.SampleRatio = chunk.SampleRatio[lp];
  lane.Stereo = e.SampleStereo[lp] != 0;
  lane.Fade = chunk.Fade;
  lane.Resonator = &v.Resonators[k];
  lane.ResonatorSourceSetup = &e.ResonatorSetups[k];
  lane.Input = nullptr;
  lane.ScalarBank = e.RenderSourcesPerSample != 0;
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
  std::fill(left, left + n, 0.0f);
  std::fill(right, right + n, 0.0f);

  VoiceMixChunk chunk;
  SetupMixChunk(*this, chunk);

  // FM and phase distortion read nothing but their own states and phases, so each position can
  // run for all sounding voices at once, several voices per pass, before the voices are mixed.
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
    } else if (chunk.Kind[lp] == MixKind::Resonator) {
      PrerenderStrings(*this, sounding, count, k, outs, n);
    } else {
      PrerenderPd(*this, sounding, count, lp, k, outs, n);
    }
  }
}

void Engine::RenderVoice(Voice& v, const VoiceMixChunk& chunk, const float (*prerendered)[kControlInterval],
                         float* left, float* right, int32_t n) {
  const int32_t count = EnabledSourceCount;

  MixLane lanes[kMaxSources];
  SetupLevelPan(v, chunk, Setups, LeftGain, RightGain, count, n, lanes);
  for (int32_t lp = 0; lp < count; ++lp) SetupLane(*this, v, chunk, lp, prerendered[lp], lanes[lp]);

  // One noise value per sample, shared by every source of the voice that uses noise.
  float white[kControlInterval], pink[kControlInterval];
  if (chunk.NeedNoise) {
    for (int32_t i = 0; i < n; ++i) {
      white[i] = NextNoise(v.NoiseSeed);
      pink[i] = PinkNoiseStep(v.PinkState, white[i]);
    }
  }

  float sumL[kControlInterval] = {}, sumR[kControlInterval] = {};
  float dryStore[kMaxSources][kControlInterval];
  const float* dry[kMaxSources] = {};  // raw outputs, the resonators' inputs
  const VoiceChunk voiceChunk{white, pink, Bank->sine.data(), Tables, v.Velocity, v.State == kVoiceReleased,
                              sumL, sumR};
  for (int32_t lp = 0; lp < count; ++lp) {
    if (chunk.Kind[lp] != MixKind::Resonator) dry[lp] = MixPositionOfKind(lanes[lp], voiceChunk, dryStore[lp], n);
  }
  // Resonators after every other position, in list order, each rung by the same samples of its
  // input's raw output (an input is never a Resonator, so every input has run).
  if (chunk.AnyResonator) {
    for (int32_t lp = 0; lp < count; ++lp) {
      if (chunk.Kind[lp] != MixKind::Resonator) continue;
      const int32_t input = lanes[lp].ResonatorSourceSetup->Input;
      lanes[lp].Input = input >= 0 && input < count ? dry[input] : nullptr;
      dry[lp] = MixPositionOfKind(lanes[lp], voiceChunk, dryStore[lp], n);
    }
  }
  for (int32_t lp = 0; lp < count; ++lp) {
    v.WavePhase[lp] = lanes[lp].Phase;
    v.SubPhase[lp] = lanes[lp].SubPhase;
  }

  AddVoiceSums(v, sumL, sumR, chunk.Norm, left, right, n);
  EndIfSilent(v);
}

void Engine::AddVoiceSums(Voice& v, const float* sumL, const float* sumR, float norm, float* left, float* right,
                          int32_t n) {
  const bool sumFilters = SourceFilterOn[kMaxSources] &&
                          (!v.SumFilters[0].Coefficients.Off || !v.SumFilters[1].Coefficients.Off);
  const int32_t routing = SumFilterRouting;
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
  v.State = kVoiceIdle;
  v.StartKey = -1;
  v.ClearSourceStates();
}

}  // namespace corvanthe
