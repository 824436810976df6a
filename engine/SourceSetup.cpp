// Control-rate side of the sources: which sources are enabled this tick and their set-ups (the
// FM and phase-distortion ones included), the spread detune, and each voice's phase increments,
// mip levels and FM operators.

#include "engine/sources/WaveSource.h"

#include <cmath>

#include "engine/sources/AirSource.h"
#include "engine/Engine.h"
#include "engine/SourceParams.h"
#include "engine/sources/FmSource.h"
#include "engine/dsp/MipLevels.h"
#include "engine/params/ParamIndex.h"
#include "engine/sources/PhaseDistortion.h"
#include "engine/sources/Sample.h"
#include "engine/sources/SamplePlayer.h"
#include "engine/dsp/Dsp.h"
#include "engine/dsp/Lanes4.h"

namespace corvanthe {

namespace {

// Increments are capped here so that no pitch aliases past half the rate or skips tables.
constexpr float kMaxIncrement = 0.45f;

// A sample source's playback values from the live parameters of source k; start 0..1.
void SetupSamplePlayback(SamplePlayback& b, const float* live, int32_t k, float start, float sampleRate) {
  auto p = [k](int offset) { return param::SourceParam(k, offset); };
  b.Mode = ChoiceIndex(live[p(param::src::kMode)], sample_mode::kOneShot, sample_mode::kGrains);
  b.Start = start;
  b.Length = live[p(param::src::kLength)];
  b.GrainLength = live[p(param::src::kGrain)] * sampleRate;
  b.GrainInterval = sampleRate / live[p(param::src::kDensity)];
  b.Spray = live[p(param::src::kSpray)];
  // Overlapping grains of unrelated material add up in power: the norm keeps the cloud's level.
  b.GrainNorm = 1.0f / std::sqrt(std::fmax(1.0f, 0.75f * b.GrainLength / b.GrainInterval));
  b.LevelStep = sampleRate > 48000.0f ? sampleRate / 48000.0f : 1.0f;
}

}  // namespace

void Engine::GlideSourcePositions(float positionOffset) {
  const float* live = LiveValues;
  const float smoothing = TickSmoothing;
  // Positions glide for every source, enabled or not, so switching one on does not jump; four
  // sources per register, each lane with the steps of the one-source form.
#if CORVANTHE_LANES4
  static_assert(kMaxSources % 4 == 0);
  for (int32_t k = 0; k < kMaxSources; k += 4) {
    const auto position = [&](int32_t j) { return live[param::SourceParam(k + j, param::src::kPos)]; };
    const Float4 x = Add4(Set4(position(0), position(1), position(2), position(3)), Splat4(positionOffset));
    const Float4 one = Splat4(1.0f);
    const Float4 target = Mul4(Splat4(kPositionScale), Select4(Less4(x, one), x, one));  // MinWithLimit
    const Float4 smoothed = Load4(SmoothedPositions + k);
    Store4(SmoothedPositions + k, Add4(smoothed, Mul4(Sub4(target, smoothed), Splat4(smoothing))));
  }
#else
  for (int32_t k = 0; k < kMaxSources; ++k) {
    SmoothedPositions[k] +=
        (kPositionScale * MinWithLimit(live[param::SourceParam(k, param::src::kPos)] + positionOffset, 1.0f) -
         SmoothedPositions[k]) *
        smoothing;
  }
#endif
}

void Engine::SetupSources(float positionOffset) {
  const float* live = LiveValues;
  const int32_t lastSource = ChoiceOf(param::kOscCount);  // 0 means one source
  int32_t lp = 0;
  AnyFm = 0;
  AnyResonator = 0;
  // Before any pointer is loaded: a change made after this read shows at the next block.
  SlotGenerationSeen = SlotGeneration.load();
  GlideSourcePositions(positionOffset);
  for (int32_t k = 0; k < kMaxSources; ++k) {
    auto p = [k](int offset) { return param::SourceParam(k, offset); };
    SourceListPosition[k] = -1;
    if (k > lastSource || !(live[p(param::src::kOn)] >= 0.5f)) continue;

    const int32_t type = static_cast<int32_t>(live[p(param::src::kType)]);
    const float level = live[p(param::src::kLevel)];
    const float sub = live[p(param::src::kSub)];
    const float fold = live[p(param::src::kFold)];
    Setups.Wave[lp] = static_cast<int32_t>(live[p(param::src::kWave)]);
    Setups.SourceLevel[lp] = level;
    Setups.SubGain[lp] = sub * level;
    Setups.SubLevel[lp] = sub;
    FoldMultiplier[lp] = 1.0f + 7.0f * fold;
    FoldAmount[lp] = MinWithLimit(4.0f * fold, 1.0f);
    Symmetry[lp] = live[p(param::src::kSymmetry)];
    IsResonator[lp] = type == source_type::kResonator;
    IsFm[lp] = type == source_type::kFm;
    IsPd[lp] = type == source_type::kPhaseDistortion;
    IsAir[lp] = type == source_type::kAir;
    AnyFm |= IsFm[lp];
    AnyResonator |= IsResonator[lp];
    AirType[lp] = AirTypeFromParams(live, k);
    const bool isWave = !IsResonator[lp] && !IsFm[lp] && !IsPd[lp] && !IsAir[lp];
    if (!isWave) {
      Setups.SubGain[lp] = 0.0f;
      Setups.SubLevel[lp] = 0.0f;
    }

    // One consistent pointer per tick: the UI thread may swap the installed ones at any time.
    UserTable[lp] = WavetableSlots[k].load(std::memory_order_acquire);
    SampleRef[lp] = SampleSlots[k].load(std::memory_order_acquire);
    SampleStereo[lp] = 0;
    if (isWave && Setups.Wave[lp] == wave::kSample) {
      Setups.SubGain[lp] = 0.0f;
      Setups.SubLevel[lp] = 0.0f;
      SetupSamplePlayback(SamplePlaybacks[lp], live, k, SmoothedPositions[k] / kPositionScale, SampleRate);
      if (SampleRef[lp] != nullptr) {
        SampleStereo[lp] = SampleRef[lp]->channels >= 2;
        SamplePlayer::SetupLoop(SamplePlaybacks[lp], *SampleRef[lp]);
      }
    }

    const float pitch = live[p(param::src::kPitch)];
    if (PitchRatioMemo[k].Changed({pitch})) PitchRatioBySource[k] = std::exp2(pitch / 12.0f);
    BasePitchRatio[lp] = PitchRatioBySource[k];
    PanGains(live[p(param::src::kPan)], LeftGain[lp], RightGain[lp]);
    Setups.PositionSeven[lp] = SmoothedPositions[k];

    // Amplitude envelopes advance every sample.
    Adsr::SetupIfChanged(AmpEnvelopeCoefficients[k], live[p(param::src::kAmpAttack)],
                         live[p(param::src::kAmpDecay)], live[p(param::src::kAmpSustain)],
                         live[p(param::src::kAmpRelease)],
                         static_cast<int32_t>(live[p(param::src::kAmpAttackCurve)]),
                         static_cast<int32_t>(live[p(param::src::kAmpDecayCurve)]),
                         static_cast<int32_t>(live[p(param::src::kAmpReleaseCurve)]), 1.0f, SampleRate);

    SourceRouting[k] = static_cast<int32_t>(live[p(param::src::kRouting)]);
    UpdateFilterModulation(SourceFilterModulation[k][0], param::SourceFilterParam(k, 0, param::filt::kOn));
    UpdateFilterModulation(SourceFilterModulation[k][1], param::SourceFilterParam(k, 1, param::filt::kOn));
    SourceFilterOn[k] = SourceFilterModulation[k][0].Enabled || SourceFilterModulation[k][1].Enabled;

    EnabledSources[lp] = k;
    SourceListPosition[k] = lp;
    ++lp;
  }
  EnabledSourceCount = lp;
}

void Engine::SetupFmAndPdSources() {
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    if (!IsFm[lp]) continue;
    const int32_t k = EnabledSources[lp];
    SetupFmSourceFromParams(FmSetups[k], LiveValues, k, Wheel.Destination, SmoothedModWheel, SampleRate);
  }
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    if (!IsPd[lp]) continue;
    const int32_t k = EnabledSources[lp];
    SetupPdSourceFromParams(PdSetups[k], LiveValues, k, Wheel.Destination, SmoothedModWheel, SampleRate);
  }
}

void Engine::UpdateSpreadRatios() {
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    // The spread settles (and is 0 for one source): its exp2 is reused while the argument keeps its bits.
    const float octaves = SpreadDetune(lp, EnabledSourceCount) * SmoothedSpread / 1200.0f;
    if (SpreadMemo[lp].Changed({octaves})) SpreadFactor[lp] = std::exp2(octaves);
    Setups.PitchRatio[lp] = BasePitchRatio[lp] * SpreadFactor[lp];
  }
}

void Engine::SetupVoicePitch(Voice& voice, float baseIncrement) {
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    float increment = MinWithLimit(baseIncrement * Setups.PitchRatio[lp], kMaxIncrement);
    const SourceMods& mods = voice.VoiceMods.Sources[lp];
    if (mods.Mask & source_mod_bit::kPitch) {
      increment = MinWithLimit(increment * std::exp2(mods.PitchOffset / 12.0f), kMaxIncrement);
    }
    voice.PhaseIncrement[lp] = increment;
    voice.MipLevel[lp] = MipLevelForIncrement(increment);
  }
}

void Engine::SetupVoiceFm(Voice& voice) {
  const float pitch = voice.GlidePitch + SmoothedTune + PitchBendOffset;
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    if (!IsFm[lp]) continue;
    const int32_t k = EnabledSources[lp];
    SetupFmOperators(voice.Fm[k], FmSetups[k], voice.PhaseIncrement[lp], pitch, voice.Velocity, SampleRate);
  }
}

}  // namespace corvanthe
