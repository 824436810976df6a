/*
 * Applies the modulation matrix and macros once per tick, and per voice for the targets that live
 * inside each voice. The setters store slot targets, macro link targets and link amounts in
 * atomics and bump ModRoutingGeneration, which ApplyModulation reads. ApplyModulation first
 * restores every parameter it changed last tick to its base value. It then sums slot sources and
 * macro link amounts per target in normalised units and writes one converted value per target into
 * LiveValues. Slots aimed at per-voice targets are listed for ApplyVoiceModulation, which sums
 * each voice's own source values and converts them on top of the live value. CollectVoiceMoves and
 * then ComputeMovedValues read what those passes left and publish normalised values for display.
 */
#include <cmath>
#include <cstdint>

#include "engine/Engine.h"
#include "engine/params/ParamIndex.h"
#include "engine/params/ParamTable.h"

namespace corvanthe {

namespace {

// Where a modulation-slot target lives per voice; Kind none for a global target.
struct VoiceTarget {
  // Kind picks which per-voice fields a slot writes: a source's own fields, one of that source's
  // two filters, or one of the sum filters.
  enum : int8_t { kNone, kSource, kSourceFilter, kSumFilter } Kind = kNone;
  int8_t Source = 0;  // source index, or sum filter 0..1
  int8_t Filter = 0;  // filter A / B of a source
  int8_t Field = 0;   // 0..3: position, level, pitch, pan / cutoff, res, key, env
};

// Index arithmetic on the table layout: 117 rows per source from index 1, 27 per filter block.
VoiceTarget ClassifyTarget(int32_t index) {
  // The default result has Kind kNone, so an index outside both ranges, or a row outside the
  // listed fields, counts as a global target.
  VoiceTarget t;
  if (index >= param::kSourceBase && index < param::kSourceBase + 8 * param::kSourceStride) {
    const int32_t source = (index - param::kSourceBase) / param::kSourceStride;
    const int32_t offset = (index - param::kSourceBase) % param::kSourceStride;
    // Offsets between kPan and kFilterA fall through here and stay global.
    if (offset >= param::src::kPos && offset <= param::src::kPan) {
      t.Kind = VoiceTarget::kSource;
      t.Source = static_cast<int8_t>(source);
      t.Field = static_cast<int8_t>(offset - param::src::kPos);
    } else if (offset >= param::src::kFilterA) {
      // Offsets at or past kFilterB belong to filter B, and the row is measured from that block's
      // start.
      const int32_t filter = offset >= param::src::kFilterB ? 1 : 0;
      const int32_t row = offset - (filter ? param::src::kFilterB : param::src::kFilterA);
      if (row >= param::filt::kCutoff && row <= param::filt::kEnv) {
        t.Kind = VoiceTarget::kSourceFilter;
        t.Source = static_cast<int8_t>(source);
        t.Filter = static_cast<int8_t>(filter);
        t.Field = static_cast<int8_t>(row - param::filt::kCutoff);
      }
    }
  } else if (index >= param::kSumFilter1Base &&
             index < param::kSumFilter2Base + param::kFilterBlockSize) {
    // For a sum filter, Source holds the sum filter number rather than a source index.
    const int32_t filter = index >= param::kSumFilter2Base ? 1 : 0;
    const int32_t row = index - (filter ? param::kSumFilter2Base : param::kSumFilter1Base);
    if (row >= param::filt::kCutoff && row <= param::filt::kEnv) {
      t.Kind = VoiceTarget::kSumFilter;
      t.Source = static_cast<int8_t>(filter);
      t.Field = static_cast<int8_t>(row - param::filt::kCutoff);
    }
  }
  return t;
}

// A NaN input fails both comparisons and comes back unchanged, which is why SetMacroLink tests for
// NaN before clamping.
float Clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Field numbers follow VoiceTarget::Field for filters; any value past 2 maps to Env.
float& FilterField(FilterMods& f, int32_t field) {
  switch (field) {
    case 0:
      return f.Cutoff;
    case 1:
      return f.Res;
    case 2:
      return f.Key;
    default:
      return f.Env;
  }
}

// Any field value past 2 maps to Pan.
float& SourceField(SourceMods& s, int32_t field) {
  switch (field) {
    case 0:
      return s.Position;
    case 1:
      return s.Level;
    case 2:
      return s.PitchOffset;
    default:
      return s.Pan;
  }
}

}  // namespace

// True when ApplyModulation would hand the index to the per-voice pass instead of summing it
// globally.
bool IsVoiceTarget(int32_t index) { return ClassifyTarget(index).Kind != VoiceTarget::kNone; }

// Out-of-range slots are ignored, and a target that is out of range or not a Continuous parameter
// clears the slot to -1.
void Engine::SetModSlotTarget(int32_t slot, int32_t index) {
  if (slot < 0 || slot >= kModSlotCount) return;
  const bool valid = index >= 0 && index < kParamCount &&
                     kParamSpecs[index].kind == ParamKind::Continuous;
  ModSlotTargets[slot].store(valid ? index : -1, std::memory_order_relaxed);
  // This release increment pairs with the acquire load in ApplyModulation, so a pass that sees the
  // new generation also sees the stored target. The changed generation also defeats the idle
  // shortcut.
  ModRoutingGeneration.fetch_add(1, std::memory_order_release);
}

void Engine::SetMacroLink(int32_t macro, int32_t link, int32_t index, float amount) {
  if (macro < 0 || macro >= kMacroCount || link < 0 || link >= kMacroLinkCount) return;
  // The amount goes first: the tick may pair a new amount with the old target for one tick,
  // never a new target with a stale amount. NaN counts as no amount.
  MacroLinkAmounts[macro][link].store(amount == amount ? Clamp(amount, -1.0f, 1.0f) : 0.0f,
                                      std::memory_order_relaxed);
  // A link may not target any macro parameter. Macro values in ApplyModulation therefore depend
  // only on their base values and on slot modulation.
  const bool valid = index >= 0 && index < kParamCount &&
                     !(index >= param::kMacroBase && index < param::kMacroBase + kMacroCount);
  MacroLinkTargets[macro][link].store(valid ? index : -1, std::memory_order_relaxed);
  ModRoutingGeneration.fetch_add(1, std::memory_order_release);
}

// Without a voice, note and velocity fall back to the last played ones and envelope sources give
// 0. Slots 0 to 3 are the LFOs scaled by depth, 4 and 5 are the envelopes scaled by amount, and
// from 6 on come matrix rows whose source is a parameter.
float Engine::ModSourceValue(const Voice* voice, int32_t slot) {
  const int32_t note = voice ? voice->Note : LastNote;
  const float velocity = voice ? voice->Velocity : LastVelocity;
  if (slot < 4) return GlobalLfoOutput(slot) * LiveValues[param::LfoParam(slot, param::lfo::kDepth)];
  if (slot < 6) {
    const int32_t n = slot - 4;
    const float level = voice ? (n == 0 ? voice->Env1.Level : voice->Env2.Level) : 0.0f;
    return level * LiveValues[param::EnvParam(n, param::env::kAmount)];
  }
  const int32_t row = slot - 6;
  // The stored choice is truncated to an integer, and any value outside 0 to 9 falls back to
  // velocity.
  int32_t source = static_cast<int32_t>(LiveValues[param::MatrixSourceParam(row)]);
  if (source < 0 || source > 9) source = 0;
  float value = 0.0f;
  switch (source) {
    case 0:
      value = velocity;
      break;
    case 1:
      value = AftertouchLevel;
      break;
    case 2:
      // Key tracking is centred on note 60: note 84 gives (84 - 60) / 48 = 0.5, and notes from 108
      // up clamp at 1.
      value = Clamp((static_cast<float>(note) - 60.0f) / 48.0f, -1.0f, 1.0f);
      break;
    case 3:
      value = SmoothedModWheel;
      break;
    case 4:
    case 5:
    case 6:
    case 7:
      // Choices 4 to 7 are LFOs 0 to 3.
      value = GlobalLfoOutput(source - 4);
      break;
    default:
      // Choice 8 is envelope 1 and choice 9 is envelope 2; both give 0 without a voice.
      value = voice ? (source == 8 ? voice->Env1.Level : voice->Env2.Level) : 0.0f;
      break;
  }
  return value * LiveValues[param::MatrixAmountParam(row)];
}

void Engine::ApplyModulation() {
  // A pass that found no slot target and no macro above 0, with no routing or parameter changed
  // since (and no moves to show), would find the same nothing again.
  const uint32_t routing = ModRoutingGeneration.load(std::memory_order_acquire);
  if (ModulationIdle && routing == ModRoutingSeen && TouchedCount == 0 && ParamsMoved == 0 &&
      !MovesEnabled.load(std::memory_order_relaxed)) {
    // Even on the shortcut, the per-voice counts are zeroed so the voice pass and
    // CollectVoiceMoves find no work.
    VoiceModsActive = 0;
    VoiceSlotCount = 0;
    VoiceTargetCount = 0;
    MovesVoice = -1;
    VoiceMoveCount = 0;
    return;
  }
  ModRoutingSeen = routing;
  bool routed = false;

  // Each parameter this pass modulated last tick returns to its base value and loses its flag, so
  // targets dropped since then are left unmodulated.
  for (int32_t k = 0; k < TouchedCount; ++k) {
    const int32_t i = TouchedParams[k];
    LiveValues[i] = BaseValues[i];
    ModulatedFlags[i] = 0;
  }
  TouchedCount = 0;
  VoiceModsActive = 0;
  VoiceSlotCount = 0;

  // The newest sounding voice (released ones included) feeds the voice-dependent sources. It is
  // looked for only when something reads it: most ticks no slot has a target.
  const Voice* newest = nullptr;
  int32_t newestIndex = -1;
  bool newestFound = false;
  // The lambda scans the voices at most once per pass. On equal Age the lower index wins, and the
  // result is null when no voice is sounding.
  auto findNewest = [&] {
    if (!newestFound) {
      for (int32_t i = 0; i < kVoiceCount; ++i) {
        const Voice& v = Voices[i];
        if (v.State != kVoiceIdle && (newest == nullptr || v.Age > newest->Age)) {
          newest = &v;
          newestIndex = i;
        }
      }
      newestFound = true;
    }
    return newest;
  };
  // MovesVoice names the voice whose per-voice values CollectVoiceMoves reports, and is -1 when
  // moves are off or no voice sounds.
  MovesVoice = -1;
  if (MovesEnabled.load(std::memory_order_relaxed)) {
    findNewest();
    MovesVoice = newestIndex;
  }
  VoiceMoveCount = 0;

  // Working list of (target, normalised sum), filled in order of first appearance.
  int32_t targets[kTouchedParamCapacity];
  float sums[kTouchedParamCapacity];
  int32_t count = 0;
  // A repeated target adds into its existing entry. Once kTouchedParamCapacity entries exist, a
  // new target is not recorded.
  auto add = [&](int32_t target, float amount) {
    for (int32_t k = 0; k < count; ++k) {
      if (targets[k] == target) {
        sums[k] += amount;
        return;
      }
    }
    if (count >= kTouchedParamCapacity) return;
    targets[count] = target;
    sums[count] = amount;
    ++count;
  };

  // Slots aimed at per-voice targets are only recorded here; the rest add their source value from
  // the newest voice.
  for (int32_t slot = 0; slot < kModSlotCount; ++slot) {
    const int32_t target = ModSlotTargets[slot].load(std::memory_order_relaxed);
    if (target < 0 || target >= kParamCount) continue;
    routed = true;
    const VoiceTarget t = ClassifyTarget(target);
    if (t.Kind != VoiceTarget::kNone) {
      VoiceModsActive = 1;
      VoiceSlotTarget& s = VoiceSlots[VoiceSlotCount++];
      s.Slot = slot;
      s.Index = target;
      s.Kind = t.Kind;
      s.Source = t.Source;
      s.Filter = t.Filter;
      s.Field = t.Field;
      continue;
    }
    add(target, ModSourceValue(findNewest(), slot));
  }

  for (int32_t m = 0; m < kMacroCount; ++m) {
    const int32_t macroIndex = param::MacroParam(m);
    // A macro's value is its base plus any slot sums aimed at it, so this loop must follow the
    // slot loop.
    float value = BaseValues[macroIndex];
    for (int32_t k = 0; k < count; ++k) {
      if (targets[k] == macroIndex) value += sums[k];
    }
    // A macro at 0 or below, or NaN, contributes nothing; above 1 it acts as 1.
    if (!(value > 0.0f)) continue;
    routed = true;
    // For example, base 0.4 plus a slot sum of 0.9 gives 1.3, which is used as 1. A link amount of
    // -0.5 then adds -0.5 to its target.
    const float v = value < 1.0f ? value : 1.0f;
    for (int32_t l = 0; l < kMacroLinkCount; ++l) {
      const int32_t target = MacroLinkTargets[m][l].load(std::memory_order_relaxed);
      if (target < 0 || target >= kParamCount) continue;
      add(target, MacroLinkAmounts[m][l].load(std::memory_order_relaxed) * v);
    }
  }

  // One conversion per target from its base value, so modulation never accumulates.
  for (int32_t k = 0; k < count; ++k) {
    const int32_t t = targets[k];
    const ParamSpec& row = kParamSpecs[t];
    // The sums are in normalised units; a target at normalised 0.3 with a sum of 0.25 is converted
    // from 0.55.
    LiveValues[t] = FromNormalized(row, ToNormalized(row, BaseValues[t]) + sums[k]);
    ModulatedFlags[t] = 1;
    // TouchedCount was reset above, so TouchedParams now holds exactly this pass's targets, for
    // the next pass to undo and for ComputeMovedValues.
    TouchedParams[TouchedCount++] = t;
  }

  // The distinct per-voice targets; each rides on its live value, whose normalised form serves
  // every voice this tick.
  VoiceTargetCount = 0;
  for (int32_t k = 0; k < VoiceSlotCount; ++k) {
    const int32_t index = VoiceSlots[k].Index;
    bool seen = false;
    for (int32_t j = 0; j < VoiceTargetCount; ++j) seen = seen || VoiceTargets[j].Index == index;
    if (seen) continue;
    // LiveValues here already carries any macro-link modulation written above, because a per-voice
    // index can also be a link target.
    VoiceTargetLiveNormalized[VoiceTargetCount] = ToNormalized(kParamSpecs[index], LiveValues[index]);
    VoiceTargets[VoiceTargetCount++] = VoiceSlots[k];
  }
  // The pass counts as routed when any slot has a target or any macro is above 0; per-voice slots
  // count too.
  ModulationIdle = !routed;
}

// Reads the lists ApplyModulation built this tick, so it runs after it for each voice.
void Engine::ApplyVoiceModulation(Voice& v) {
  const bool hadLevelPan = v.LevelPanModulated != 0;
  v.LevelPanModulated = 0;
  // Clearing the masks marks every field as unset, so the first slot to reach a field overwrites
  // the value from last tick instead of adding to it.
  v.VoiceMods.ClearMasks();

  if (VoiceModsActive) {
    // Sums land in the mask-carrying fields, then are converted in place below.
    for (int32_t k = 0; k < VoiceSlotCount; ++k) {
      const VoiceSlotTarget& t = VoiceSlots[k];
      const int32_t slot = t.Slot;
      float* field = nullptr;
      uint8_t* mask = nullptr;
      if (t.Kind == VoiceTarget::kSource) {
        // VoiceMods.Sources is indexed by place in the enabled list, which SourceListPosition
        // gives for a source index.
        const int32_t p = SourceListPosition[t.Source];
        // A slot whose source is not enabled adds nothing.
        if (p < 0 || p >= EnabledSourceCount || EnabledSources[p] != t.Source) continue;
        field = &SourceField(v.VoiceMods.Sources[p], t.Field);
        mask = &v.VoiceMods.Sources[p].Mask;
      } else if (t.Kind == VoiceTarget::kSourceFilter) {
        // Source filters are indexed by source index directly.
        FilterMods& f = v.VoiceMods.SourceFilters[t.Source][t.Filter];
        field = &FilterField(f, t.Field);
        mask = &f.Mask;
      } else if (t.Kind == VoiceTarget::kSumFilter) {
        FilterMods& f = v.VoiceMods.SumFilters[t.Source];
        field = &FilterField(f, t.Field);
        mask = &f.Mask;
      } else {
        continue;
      }
      // The bit follows Field; for example, field 2 gives bit 4.
      const uint8_t bit = static_cast<uint8_t>(1u << t.Field);
      if (!(*mask & bit)) *field = 0.0f;
      *field += ModSourceValue(&v, slot);
      *mask |= bit;
    }

    // Per-voice values ride on the global live value, macro modulation included.
    auto convert = [&](int32_t k, float& value) {
      // The voice's normalised sum is added to the live normalised value, and the converted result
      // is written back into the field and returned.
      const ParamSpec& row = kParamSpecs[VoiceTargets[k].Index];
      return value = FromNormalized(row, VoiceTargetLiveNormalized[k] + value);
    };
    // Every field a slot summed into (each distinct target once), converted in place.
    for (int32_t k = 0; k < VoiceTargetCount; ++k) {
      const VoiceSlotTarget& t = VoiceTargets[k];
      const uint8_t bit = static_cast<uint8_t>(1u << t.Field);
      if (t.Kind == VoiceTarget::kSumFilter) {
        FilterMods& m = v.VoiceMods.SumFilters[t.Source];
        if (m.Mask & bit) convert(k, FilterField(m, t.Field));
      } else if (t.Kind == VoiceTarget::kSourceFilter) {
        FilterMods& m = v.VoiceMods.SourceFilters[t.Source][t.Filter];
        if (m.Mask & bit) convert(k, FilterField(m, t.Field));
      } else {
        const int32_t p = SourceListPosition[t.Source];
        if (p < 0 || p >= EnabledSourceCount || EnabledSources[p] != t.Source) continue;
        SourceMods& m = v.VoiceMods.Sources[p];
        if (!(m.Mask & bit)) continue;
        const float result = convert(k, SourceField(m, t.Field));
        // Pitch is kept as an offset from the live pitch: a live value of 2 with a converted
        // result of 5 stores 3.
        if (t.Field == 2) m.PitchOffset = result - LiveValues[t.Index];  // a semitone offset
        // Only level or pan fields set the flag, which the next call reads as hadLevelPan.
        if (bit & (source_mod_bit::kLevel | source_mod_bit::kPan)) v.LevelPanModulated = 1;
      }
    }

    // Only the voice chosen in ApplyModulation reports its values.
    if (MovesVoice >= 0 && &Voices[MovesVoice] == &v) CollectVoiceMoves(v);
  }

  // Level and pan smoothing starts at the modulated values after a tick without them.
  if (!hadLevelPan) v.JumpLevelPan = 1;
}

// Records the chosen voice's per-voice values in normalised form, up to kVoiceMoveCapacity
// entries. Sum filters come first, then each enabled source's own fields and filters.
void Engine::CollectVoiceMoves(const Voice& v) {
  auto push = [&](int32_t index, float value) {
    if (VoiceMoveCount >= kVoiceMoveCapacity) return;
    VoiceMoves[VoiceMoveCount].Index = index;
    VoiceMoves[VoiceMoveCount].Value = ToNormalized(kParamSpecs[index], value);
    ++VoiceMoveCount;
  };
  auto pushFilter = [&](const FilterMods& m, int32_t cutoffIndex) {
    // The array order matches the field bits, so bit `field` selects values[field].
    const float values[4] = {m.Cutoff, m.Res, m.Key, m.Env};
    for (int32_t field = 0; field < 4; ++field) {
      if (m.Mask & (1u << field)) push(cutoffIndex + field, values[field]);
    }
  };
  for (int32_t f = 0; f < 2; ++f)
    pushFilter(v.VoiceMods.SumFilters[f], param::SumFilterParam(f, param::filt::kCutoff));
  for (int32_t p = 0; p < EnabledSourceCount && p < kMaxSources; ++p) {
    const SourceMods& m = v.VoiceMods.Sources[p];
    const int32_t s = EnabledSources[p];
    // The next three rows after kPos are taken as level, pitch and pan, the same order
    // ClassifyTarget uses.
    const int32_t pos = param::SourceParam(s, param::src::kPos);
    if (m.Mask & source_mod_bit::kPosition) push(pos, m.Position);
    if (m.Mask & source_mod_bit::kLevel) push(pos + 1, m.Level);
    // Pitch is reported as the full value, the live pitch plus the stored offset.
    if (m.Mask & source_mod_bit::kPitch) push(pos + 2, LiveValues[pos + 2] + m.PitchOffset);
    if (m.Mask & source_mod_bit::kPan) push(pos + 3, m.Pan);
    for (int32_t f = 0; f < 2; ++f)
      pushFilter(v.VoiceMods.SourceFilters[s][f],
                 param::SourceFilterParam(s, f, param::filt::kCutoff));
  }
}

// Each parameter modulated this tick gets its normalised value in MovedValues. With moves off,
// count stays 0 and everything shown before is reset. MovedMark is a scratch set and is cleared
// before returning.
void Engine::ComputeMovedValues() {
  int32_t fresh[kMovedListCapacity];
  int32_t count = 0;
  if (MovesEnabled.load(std::memory_order_relaxed)) {
    // Global targets come first, and voice moves then overwrite the same index, since per-voice
    // results already include the global modulation.
    for (int32_t k = 0; k < TouchedCount && count < kMovedListCapacity; ++k) {
      const int32_t t = TouchedParams[k];
      MovedValues[t].store(ToNormalized(kParamSpecs[t], LiveValues[t]), std::memory_order_relaxed);
      MovedMark[t] = 1;
      fresh[count++] = t;
    }
    for (int32_t k = 0; k < VoiceMoveCount; ++k) {
      const int32_t t = VoiceMoves[k].Index;
      MovedValues[t].store(VoiceMoves[k].Value, std::memory_order_relaxed);
      // The mark keeps an index that is both a global and a voice target from entering the list
      // twice.
      if (!MovedMark[t] && count < kMovedListCapacity) {
        MovedMark[t] = 1;
        fresh[count++] = t;
      }
    }
  }
  // What was shown before and is no longer modulated returns to -1.
  for (int32_t k = 0; k < MovedCount; ++k) {
    const int32_t t = MovedList[k];
    // A set mark means t is in this tick's list.
    if (!MovedMark[t]) MovedValues[t].store(-1.0f, std::memory_order_relaxed);
  }
  for (int32_t k = 0; k < count; ++k) {
    // Clearing the marks here leaves the whole array at 0 for the next call.
    MovedMark[fresh[k]] = 0;
    MovedList[k] = fresh[k];
  }
  MovedCount = count;
}

}  // namespace corvanthe
