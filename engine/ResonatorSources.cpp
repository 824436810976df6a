// Control-rate side of the Resonator sources: their set-ups from the live parameters, with each
// source's input resolved to a list position, and each voice's sleep test and retuning.

#include "engine/Engine.h"
#include "engine/dsp/Dsp.h"
#include "engine/params/ParamIndex.h"
#include "engine/sources/Resonator.h"

namespace corvanthe {

// For each enabled Resonator in list order, ResonatorSetups is filled from the live parameters of
// that source, indexed by source index k. ResolveResonatorInput turns the input choice into a list
// position.
void Engine::SetupResonatorSources() {
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    if (!IsResonator[lp]) continue;
    const int32_t k = EnabledSources[lp];
    auto live = [this, k](int offset) { return LiveValues[param::SourceParam(k, offset)]; };
    const int32_t input =
        ResolveResonatorInput(ChoiceIndex(live(param::src::kInput), 0, kMaxSources), k, SourceListPosition, IsResonator);
    Resonator::Setup(ResonatorSetups[k], ChoiceIndex(live(param::src::kExciter), 0, kResonatorExciters - 1), input,
                     live(param::src::kGate) > 0.5f, live(param::src::kExAttack), live(param::src::kExDecay),
                     live(param::src::kExSustain), live(param::src::kColour),
                     ChoiceIndex(live(param::src::kModel), 0, resonator::kString), live(param::src::kStructure),
                     live(param::src::kBright), live(param::src::kDamping), live(param::src::kStrike),
                     live(param::src::kBbd) > 0.5f, SampleRate, live(param::src::kInvert) > 0.5f);
  }
}

// IsResonator and PhaseIncrement are indexed by list position, while the voice's resonator state
// and the set-ups are indexed by source index. SetupResonatorSources must already have filled the
// set-ups used here.
void Engine::UpdateVoiceResonators(Voice& voice) {
  for (int32_t lp = 0; lp < EnabledSourceCount; ++lp) {
    if (!IsResonator[lp]) continue;
    const int32_t k = EnabledSources[lp];
    Resonator::SleepIfSilent(voice.Resonators[k], ResonatorSetups[k]);
    Resonator::UpdatePitch(voice.Resonators[k], ResonatorSetups[k], voice.PhaseIncrement[lp]);
  }
}

}  // namespace corvanthe
