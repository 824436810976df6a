// The voice mix: every sounding voice's sources, per sample, through their filters, envelopes and
// pan into the stereo dry signal; then the sum filters, and the end of released voices.

#include <algorithm>
#include <cmath>

#include "engine/Dsp.h"
#include "engine/Engine.h"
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
};

namespace {

constexpr float kSourceNormBase = 0.05f;
constexpr float kAirLoudness = 0.14f;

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
  MixKind Kind[kMaxSources] = {};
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

  for (Voice& voice : Voices) {
    if (voice.State != kVoiceIdle) RenderVoice(voice, chunk, left, right, n);
  }
}

void Engine::RenderVoice(Voice& v, const VoiceMixChunk& chunk, float* left, float* right,
                         int32_t n) {
  const int32_t count = EnabledSourceCount;
  const float* sine = Bank->sine.data();

  // Working gains; with per-voice level or pan modulation they glide across the chunk.
  float main[kMaxSources], sub[kMaxSources], gainL[kMaxSources], gainR[kMaxSources];
  float mainStep[kMaxSources] = {}, subStep[kMaxSources] = {};
  float leftStep[kMaxSources] = {}, rightStep[kMaxSources] = {};
  FrameChoice frames[kMaxSources];
  for (int32_t lp = 0; lp < count; ++lp) {
    main[lp] = chunk.MainGain[lp];
    sub[lp] = Setups.SubGain[lp];
    gainL[lp] = LeftGain[lp];
    gainR[lp] = RightGain[lp];
    frames[lp] = chunk.Frames[lp];
  }
  const bool levelPan = v.LevelPanModulated != 0;
  if (levelPan) {
    LevelPanGainSet& g = v.LevelPanGains;
    float targetMain[kMaxSources], targetSub[kMaxSources], targetL[kMaxSources], targetR[kMaxSources];
    for (int32_t lp = 0; lp < count; ++lp) {
      const SourceMods& mods = v.VoiceMods.Sources[lp];
      targetMain[lp] = main[lp];
      targetSub[lp] = sub[lp];
      targetL[lp] = gainL[lp];
      targetR[lp] = gainR[lp];
      if (mods.Mask & source_mod_bit::kLevel) {
        targetMain[lp] = chunk.MainGainFor(lp, mods.Level);
        targetSub[lp] = mods.Level * Setups.SubLevel[lp];
      }
      if (mods.Mask & source_mod_bit::kPan) PanGains(mods.Pan, targetL[lp], targetR[lp]);
      if (v.JumpLevelPan) {
        g.Main[lp] = targetMain[lp];
        g.Sub[lp] = targetSub[lp];
        g.Left[lp] = targetL[lp];
        g.Right[lp] = targetR[lp];
      }
      const float inv = 1.0f / static_cast<float>(n);
      main[lp] = g.Main[lp];
      sub[lp] = g.Sub[lp];
      gainL[lp] = g.Left[lp];
      gainR[lp] = g.Right[lp];
      mainStep[lp] = (targetMain[lp] - main[lp]) * inv;
      subStep[lp] = (targetSub[lp] - sub[lp]) * inv;
      leftStep[lp] = (targetL[lp] - gainL[lp]) * inv;
      rightStep[lp] = (targetR[lp] - gainR[lp]) * inv;
      g.Main[lp] = targetMain[lp];
      g.Sub[lp] = targetSub[lp];
      g.Left[lp] = targetL[lp];
      g.Right[lp] = targetR[lp];
    }
    v.JumpLevelPan = 0;
  }

  // Per-voice position modulation picks frames without the 20 ms smoothing.
  for (int32_t lp = 0; lp < count; ++lp) {
    const SourceMods& mods = v.VoiceMods.Sources[lp];
    if (mods.Mask & source_mod_bit::kPosition) {
      frames[lp] = ChooseFrame(kPositionScale * std::clamp(mods.Position, 0.0f, 1.0f));
    }
  }

  // Everything one list position needs per sample, gathered once per chunk into locals so the
  // sample loop does not reload it after every state write.
  struct Lane {
    MixKind Kind;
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
  };
  Lane lanes[kMaxSources];
  for (int32_t lp = 0; lp < count; ++lp) {
    const int32_t k = EnabledSources[lp];
    Lane& lane = lanes[lp];
    lane.Kind = chunk.Kind[lp];
    lane.Envelope = &v.AmpEnvelopes[k];
    lane.EnvelopeCoefficients = &AmpEnvelopeCoefficients[k];
    lane.FilterA = &v.SourceFilters[k][0];
    lane.FilterB = &v.SourceFilters[k][1];
    lane.Routing = SourceRouting[k];
    lane.Filters = SourceFilterOn[k] && (!lane.FilterA->Coefficients.Off || !lane.FilterB->Coefficients.Off);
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
  }
  const bool sumFilters = SourceFilterOn[kMaxSources] &&
                          (!v.SumFilters[0].Coefficients.Off || !v.SumFilters[1].Coefficients.Off);
  const int32_t sumRouting = SumFilterRouting;
  [[maybe_unused]] const bool gate = v.State != kVoiceReleased;  // read by the pending sources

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
      Lane& lane = lanes[lp];
      const float dp = lane.Increment;
      float y = 0.0f;
      switch (lane.Kind) {
        case MixKind::Resonator:
          dry[lp] = 0.0f;
          continue;  // runs after all other sources, below
        case MixKind::Fm:
          // Pending with the FM source: its operator step gives y (and Dry).
          dry[lp] = y;
          y *= main[lp];
          break;
        case MixKind::Air:
          // Pending with the Air source: its step from the shared white value gives y (and Dry).
          dry[lp] = y;
          y *= main[lp];
          break;
        case MixKind::PhaseDistortion:
          // Pending with the phase-distortion source: PhaseDistortion::Tick with the phase, its
          // increment, the gate and the velocity gives y (and Dry).
          dry[lp] = y;
          y *= main[lp];
          lane.Phase += dp;
          if (lane.Phase >= 1.0f) lane.Phase -= 1.0f;
          break;
        case MixKind::Sample:
          // Pending with the sample source: SamplePlayer::Tick at dp x the sample ratio gives l
          // and r (Dry their mean), filtered per channel when stereo. Silent without a sample.
          dry[lp] = 0.0f;
          continue;
        default: {
          const float p = lane.Phase;
          switch (lane.Kind) {
            case MixKind::Saw: y = SawWave(p, dp); break;
            case MixKind::Square: y = SquareWave(p, dp, lane.PulseWidth); break;
            case MixKind::Triangle: y = TriangleWave(p); break;
            case MixKind::Noise: y = white; break;
            case MixKind::PinkNoise: y = pink; break;
            default: y = MorphTables(lane.TableA, lane.TableB, p, lane.Morph); break;
          }
          if (lane.FoldAmount > 0.0f) y = Wavefold(y, lane.FoldMultiplier, lane.FoldAmount, lane.Symmetry, sine);
          dry[lp] = y;
          y *= main[lp];
          if (sub[lp] > 0.0f) {
            y += ReadTable(sine, lane.SubPhase) * sub[lp];
            lane.SubPhase += dp * 0.5f;
            if (lane.SubPhase >= 1.0f) lane.SubPhase -= 1.0f;
          }
          lane.Phase = p + dp;
          if (lane.Phase >= 1.0f) lane.Phase -= 1.0f;
          break;
        }
      }
      if (lane.Filters) y = ProcessFilterPair(*lane.FilterA, *lane.FilterB, lane.Routing, 0, y);
      sumL += y * env[lp] * gainL[lp];
      sumR += y * env[lp] * gainR[lp];
    }
    if (chunk.AnyResonator) {
      // Pending with the resonator source: each Resonator position, in list order, ticks with
      // the Dry value of its input position (0 when none), the gate and its increment; its
      // output x main gain goes through its filter pair and joins the sums like any source.
    }

    sumL *= chunk.Norm;
    sumR *= chunk.Norm;
    if (levelPan) {
      for (int32_t lp = 0; lp < count; ++lp) {
        main[lp] += mainStep[lp];
        sub[lp] += subStep[lp];
        gainL[lp] += leftStep[lp];
        gainR[lp] += rightStep[lp];
      }
    }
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
