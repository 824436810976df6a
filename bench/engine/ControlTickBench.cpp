#include <benchmark/benchmark.h>

#include <memory>

#include "engine/Engine.h"
#include "engine/params/ParamIndex.h"

namespace corvanthe {
namespace {

// Sixteen sounding voices with every modulation slot and a full macro in use: the busiest
// control tick the playing aids and modulation can ask for.
void BM_ControlTickSixteenVoicesModulated(benchmark::State& state) {
  auto e = std::make_unique<Engine>();
  e->SetParamValue(param::kDriftOn, 1.0f);
  e->SetParamValue(param::kVibDepth, 30.0f);
  e->SetParamValue(param::kGlide, 0.2f);
  e->SetParamValue(param::kMacro1, 0.7f);
  for (int slot = 0; slot < kModSlotCount; ++slot) {
    e->SetModSlotTarget(slot, slot % 2 ? param::SourceParam(0, param::src::kPitch)
                                       : param::SumFilterParam(0, param::filt::kCutoff));
  }
  for (int link = 0; link < kMacroLinkCount; ++link)
    e->SetMacroLink(0, link, param::kReverbMix + link, 0.3f);
  e->MovesEnabled = 1;
  for (int n = 0; n < kVoiceCount; ++n) e->KeyDown(48 + n, 0.8f);
  for (auto _ : state) {
    e->ControlTick();
    benchmark::DoNotOptimize(e->Voices[0].BaseIncrement);
  }
}
BENCHMARK(BM_ControlTickSixteenVoicesModulated);

}  // namespace
}  // namespace corvanthe
