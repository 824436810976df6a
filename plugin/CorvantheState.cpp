// Host state, macros and modulation targets of the main object. Host main thread or UI thread.

#include "plugin/Corvanthe.h"
#include "plugin/MacroAssignment.h"
#include "plugin/ParamLookup.h"

namespace corvanthe {

bool Corvanthe::SerializeState(iplug::IByteChunk& chunk) const {
  const int32_t header[3] = {kStateMagic, kStateVersion, kParamCount};
  for (const int32_t& field : header)
    if (chunk.Put(&field) < 0) return false;
  if (!SerializeParams(chunk)) return false;

  StateExtras extras;
  extras.MacrosText = MacrosText;
  extras.ModTargets = ModTargets;
  extras.PresetName = PresetName;
  extras.SampleNames = SampleNames;
  extras.TableNames = TableNames;
  const std::string json = StateJsonText(extras);
  const int32_t length = static_cast<int32_t>(json.size());
  // A chunk that cannot hold the JSON part is a failed save, not a silently shorter one.
  if (chunk.Put(&length) < 0) return false;
  return chunk.PutBytes(json.data(), length) >= 0;
}

int Corvanthe::UnserializeState(const iplug::IByteChunk& chunk, int startPos) {
  const DecodedState state = ReadStateChunk(chunk.GetData(), chunk.Size(), startPos);
  if (state.Status == StateReadStatus::NotAChunk) return startPos;
  if (state.Status == StateReadStatus::Corrupt) return -1;

  for (int i = 0; i < kParamCount; ++i) GetParam(i)->Set(state.Values[i]);
  OnParamReset(iplug::kPresetRecall);

  if (state.HasExtras) {
    const StateExtras& extras = state.Extras;
    RestoreSlots(extras.TableNames, extras.SampleNames);
    ApplyModTargets(extras.ModTargets);
    ApplyMacros(extras.MacrosText);
    PresetName = extras.PresetName;
  }
  return state.EndPosition;
}

int Corvanthe::CheckState(const iplug::IByteChunk& chunk, int startPos) const {
  const DecodedState state = ReadStateChunk(chunk.GetData(), chunk.Size(), startPos);
  if (state.Status == StateReadStatus::NotAChunk) return startPos;
  if (state.Status == StateReadStatus::Corrupt) return -1;
  return state.EndPosition;
}

void Corvanthe::RestoreSlots(const SlotNameList& tables, const SlotNameList& samples) {
  // A file that is gone or unreadable leaves its slot empty but keeps its name, so that the name
  // survives in the state and on the page. The loaders' messages have no one to go to here.
  std::string ignored;
  for (int i = 0; i < kSourceSlotCount; ++i) {
    if (!LoadWavetableSlot(i, tables[i], ignored, NameSource::Stored)) {
      LoadWavetableSlot(i, "", ignored);
      TableNames[i] = tables[i];
    }
    if (!LoadSampleSlot(i, samples[i], ignored, NameSource::Stored)) {
      LoadSampleSlot(i, "", ignored);
      SampleNames[i] = samples[i];
    }
  }
}

void Corvanthe::ApplyMacros(std::string_view text) {
  const MacroAssignment assignment = AssignMacros(text);
  for (int m = 0; m < kMacroSlots; ++m) {
    for (int k = 0; k < kLinksPerMacro; ++k) {
      const MacroLinkSlot& link = assignment.Links[m][k];
      Engine.SetMacroLink(m, k, link.Param, link.Amount);
    }
  }
  MacrosText = assignment.Text;
}

void Corvanthe::ApplyModTargets(const ModTargetList& targets) {
  ModTargets = targets;
  for (int j = 0; j < kModTargetCount; ++j) Engine.SetModSlotTarget(j, ParamIndexOf(targets[j]));
}

}  // namespace corvanthe
