// Control-rate side of the filters: the shared modulation block of every filter slot and each
// voice's coefficients, once per control tick.

#include <algorithm>
#include <cmath>

#include "engine/sources/AirSource.h"
#include "engine/Engine.h"
#include "engine/SourceParams.h"
#include "engine/params/ParamIndex.h"

namespace corvanthe {

namespace {

constexpr float kTickSamples = static_cast<float>(kControlInterval);

// LFO destinations of a filter slot ("...LfoADest"); any other value acts on the cutoff.
constexpr int32_t kLfoDestResonance = 1;
constexpr int32_t kLfoDestKeyTrack = 2;
constexpr int32_t kLfoDestEnvelope = 3;

// An LFO at depth 1 on the cutoff moves it this many octaves.
constexpr float kLfoCutoffOctaves = 4.0f;
// Full envelope amount at full envelope level moves the cutoff this many octaves.
constexpr float kEnvelopeOctaves = 8.0f;
// A fully open low-pass is bypassed from this share of the cutoff limit on.
constexpr float kOpenLowPassShare = 0.995f;

}  // namespace

void Engine::UpdateFilterModulation(FilterModulation& block, int32_t i) {
  const float* live = LiveValues;
  block.Enabled = live[i + param::filt::kOn] > 0.5f ? 1 : 0;
  block.Type = static_cast<int32_t>(live[i + param::filt::kType]);
  block.CutoffMod = 0.0f;
  block.ResMod = 0.0f;
  block.KeyMod = 0.0f;
  block.EnvMod = 0.0f;
  block.ResModulated = 0;
  // A disabled slot keeps its LFO phases and envelope coefficients.
  if (!block.Enabled) return;

  auto tickLfo = [&](Lfo& lfo, int32_t first) {
    const float depth = live[first + 2];
    if (!(depth > 0.0f)) return;
    FilterLfosRun = 1;
    const float v = lfo.Tick(live[first + 1], static_cast<int32_t>(live[first]),
                             live[first + 4] > 0.5f, live[first + 5] > 0.5f, kTickSamples,
                             SampleRate);
    const float c = depth * v;
    switch (static_cast<int32_t>(live[first + 6])) {
      case kLfoDestResonance:
        block.ResMod += c;
        block.ResModulated = 1;
        break;
      case kLfoDestKeyTrack:
        block.KeyMod += c;
        break;
      case kLfoDestEnvelope:
        block.EnvMod += c;
        break;
      default:
        block.CutoffMod += kLfoCutoffOctaves * c;
        break;
    }
  };
  tickLfo(block.LfoA, i + param::filt::kLfoAShape);
  tickLfo(block.LfoB, i + param::filt::kLfoBShape);

  Adsr::SetupIfChanged(block.EnvelopeCoefficients, live[i + param::filt::kAttack],
                       live[i + param::filt::kDecay], live[i + param::filt::kSustain],
                       live[i + param::filt::kRelease],
                       static_cast<int32_t>(live[i + param::filt::kAttackCurve]),
                       static_cast<int32_t>(live[i + param::filt::kDecayCurve]),
                       static_cast<int32_t>(live[i + param::filt::kReleaseCurve]), kTickSamples,
                       SampleRate);
}

void Engine::UpdateSumFilterModulation() {
  // The first filter set-up of a tick (the sources' follow).
  FilterLfosRun = 0;
  SumFilterRouting = static_cast<int32_t>(LiveValues[param::kFilterRouting]);
  UpdateFilterModulation(SumFilterModulation[0], param::SumFilterParam(0, param::filt::kOn));
  UpdateFilterModulation(SumFilterModulation[1], param::SumFilterParam(1, param::filt::kOn));
  SourceFilterOn[kMaxSources] = (SumFilterModulation[0].Enabled || SumFilterModulation[1].Enabled);
}

void Engine::UpdateFilter(Filter& filter, const FilterModulation& block, int32_t i, int32_t note,
                          const FilterMods& mods, float cutoffOffset, float vowelOffset) {
  FilterCoefficients& c = filter.Coefficients;
  if (!block.Enabled) {
    c.Off = 1;
    return;
  }
  filter.Envelope.Tick(block.EnvelopeCoefficients);
  const float e = filter.Envelope.Level;
  const float* live = LiveValues;

  const float key = std::clamp(
      ((mods.Mask & filter_mod_bit::kKey) ? mods.Key : live[i + param::filt::kKey]) + block.KeyMod,
      0.0f, 1.0f);
  const float env = std::clamp(
      ((mods.Mask & filter_mod_bit::kEnv) ? mods.Env : live[i + param::filt::kEnv]) + block.EnvMod,
      -1.0f, 1.0f);
  const float cutoff =
      (mods.Mask & filter_mod_bit::kCutoff) ? mods.Cutoff : live[i + param::filt::kCutoff];
  float res = (mods.Mask & filter_mod_bit::kRes) ? mods.Res : live[i + param::filt::kRes];
  if (block.ResModulated) res = std::clamp(res + block.ResMod, 0.0f, 1.0f);

  // Key tracking follows the played note, not the glide; Vox ignores tracking and the LFO here
  // (they move its vowel instead).
  const bool vox = block.Type == filter_type::kVox;
  const float track =
      vox ? 0.0f
          : (static_cast<float>(note) - 60.0f + SmoothedTune + PitchBendOffset) * key / 12.0f;
  const float lfo = vox ? 0.0f : block.CutoffMod;
  const float fc = cutoff * c.OctaveScale.Of(kEnvelopeOctaves * env * e + track + lfo + cutoffOffset);

  const bool lowPass = block.Type == filter_type::kLowPass24 || block.Type == filter_type::kLowPass12;
  c.Off = (lowPass && fc >= kOpenLowPassShare * FilterCutoffLimit) ? 1 : 0;
  // A bypassed filter is never run, so its coefficients can wait until it closes again.
  if (c.Off) return;

  const ParamSpec& cutoffRow = kParamSpecs[i + param::filt::kCutoff];
  float position = 0.0f;
  if (vox) {
    position = ToNormalized(cutoffRow, fc) + block.CutoffMod * 0.125f + vowelOffset;
  } else if (block.Type == filter_type::kAllPass) {
    // The unmodulated knob turns the phase; envelope and key tracking do not.
    position = ToNormalized(cutoffRow, cutoff) + (cutoffOffset + block.CutoffMod) * 0.25f;
  }
  Filter::ComputeCoefficients(c, block.Type, fc, res, position, FilterCutoffLimit, SampleRate, key);
}

void Engine::UpdateVoiceFilters(Voice& voice, float cutoffOffset, float vowelOffset) {
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    const int32_t k = EnabledSources[lp];
    for (int f = 0; f < 2; ++f) {
      UpdateFilter(voice.SourceFilters[k][f], SourceFilterModulation[k][f],
                   param::SourceFilterParam(k, f, param::filt::kOn), voice.Note,
                   voice.VoiceMods.SourceFilters[k][f], cutoffOffset, vowelOffset);
    }
    if (IsAir[lp]) {
      SetupAirStateFromParams(voice.AirStates[k], LiveValues, k, voice.Note, SmoothedTune, PitchBendOffset,
                              SampleRate);
    }
  }
  for (int f = 0; f < 2; ++f) {
    UpdateFilter(voice.SumFilters[f], SumFilterModulation[f], param::SumFilterParam(f, param::filt::kOn),
                 voice.Note, voice.VoiceMods.SumFilters[f], cutoffOffset, vowelOffset);
  }
}

}  // namespace corvanthe
