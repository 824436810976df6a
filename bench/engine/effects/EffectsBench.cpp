// Per-sample cost of the effect units at 48 kHz, each alone and all together with every module
// on. The "realtime" counter is seconds of audio rendered per second of CPU time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/EffectSettings.h"
#include "engine/Engine.h"
#include "engine/effects/Ensemble.h"
#include "engine/effects/LoFi.h"
#include "engine/params/ParamIndex.h"
#include "engine/params/ParamTable.h"
#include "engine/effects/Reverb.h"
#include "engine/effects/SlicerDelay.h"

namespace corvanthe {
namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 4800;  // 0.1 s per iteration

// The units' set-ups from the live values in the control tick's order, at 138 BPM.
void SetupUnits(const float* live, int32_t (&bits)[3], LoFi& lofi, Slicer& slicer, Delay& delay,
                Reverb& reverb, Ensemble& ensemble, Chorus& chorus, Phaser& phaser) {
  const LoFiSettings lofiSettings = ReadLoFiSettings(live);
  LoFiPlaceBits(lofiSettings, bits);
  lofi.Setup(lofiSettings);
  slicer.Setup(ReadSlicerSettings(live), 138.0);
  delay.Setup(ReadDelaySettings(live), 138.0);
  reverb.Setup(ReadReverbSettings(live));
  const EnsembleSettings ensembleSettings = ReadEnsembleSettings(live);
  ensemble.Setup(ensembleSettings);
  chorus.Setup(ensembleSettings);
  phaser.Setup(ReadPhaserSettings(live));
}

struct Units {
  LoFi Lofi;
  Ensemble Ens;
  Chorus Cho;
  Phaser Pha;
  Slicer Sli;
  Delay Del;
  Reverb Rev;
  int32_t Bits[3] = {};
  std::vector<float> Live;

  // Every effect and lo-fi module on; reverbType selects the reverb section.
  explicit Units(float reverbType) : Live(kParamCount) {
    for (int i = 0; i < kParamCount; ++i) Live[i] = kParamSpecs[i].def;
    for (int id : {param::kFxOn, param::kFxBbd, param::kPhaserOn, param::kWowOn, param::kFlutterOn,
                   param::kCrushOn, param::kTapeOn, param::kVinylOn, param::kDelayOn,
                   param::kDelayBbd, param::kReverbOn, param::kSlicerOn, param::kTapeMachine,
                   param::kPhaserStages})
      Live[id] = 1.0f;
    Live[param::kTapeDropouts] = 1.0f;
    Live[param::kReverbType] = reverbType;
    Lofi.Prepare(kRate);
    Ens.Prepare(kRate);
    Cho.Prepare(kRate);
    Pha.Prepare(kRate);
    Sli.Prepare(kRate);
    Del.Prepare(kRate);
    Rev.Prepare(kRate);
  }
  void Tick() { SetupUnits(Live.data(), Bits, Lofi, Sli, Del, Rev, Ens, Cho, Pha); }
};

std::vector<float> Input() {
  std::vector<float> x(kBlock);
  uint32_t seed = 1;
  for (float& v : x) v = 0.3f * NextNoise(seed);
  return x;
}

void Report(benchmark::State& state) {
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()) * kBlock / kRate,
                                                  benchmark::Counter::kIsRate);
}

template <class PerSample>
void RunBlocks(benchmark::State& state, Units& u, PerSample perSample) {
  const std::vector<float> in = Input();
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i) {
      if (i % 16 == 0) u.Tick();
      float l = in[i], r = -in[i];
      perSample(l, r);
      sink += l + r;
    }
    benchmark::DoNotOptimize(sink);
  }
  Report(state);
}

// The engine's effects bus with every unit on, over noise in chunks of one control interval:
// the units set up as above every chunk, the bus values from the same parameters. The lo-fi
// modules at their default points: vinyl at Out, the others at Post.
struct Bus {
  Engine E;
  std::vector<float> Live;

  explicit Bus(float reverbType) : Live(Units(reverbType).Live) {
    E.Prepare(kRate);
    for (int i = 0; i < kParamCount; ++i) E.SetParamValue(i, Live[i]);
  }
  void Tick() {
    SetupUnits(Live.data(), E.LoFiPlaceBits, E.LoFi, E.Slicer, E.Delay, E.Reverb, E.Ensemble, E.Chorus,
               E.Phaser);
    E.UpdateBusGains();
  }
};

template <bool Framewise>
void RunBus(benchmark::State& state) {
  auto bus = std::make_unique<Bus>(float(state.range(0)));
  const std::vector<float> in = Input();
  std::vector<float> right(in.size());
  for (size_t i = 0; i < in.size(); ++i) right[i] = -in[i];
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; i += 16) {
      bus->Tick();
      float l[16], r[16];
      if (Framewise) {
        bus->E.RenderBusPerSample(&in[i], &right[i], l, r, 16);
      } else {
        bus->E.RenderBusChunk(&in[i], &right[i], l, r, 16);
      }
      sink += l[15] + r[15];
    }
    benchmark::DoNotOptimize(sink);
  }
  Report(state);
}

void BM_AllEffects(benchmark::State& state) { RunBus<false>(state); }
// Reverb types: 0 hall, 1 shimmer, 2 spring.
BENCHMARK(BM_AllEffects)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The bus frame by frame: its plain reference form.
void BM_AllEffectsFramewise(benchmark::State& state) { RunBus<true>(state); }
BENCHMARK(BM_AllEffectsFramewise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The units alone, called per sample in chain order with fixed mixes.
void BM_AllEffectsUnits(benchmark::State& state) {
  auto u = std::make_unique<Units>(float(state.range(0)));
  RunBlocks(state, *u, [&u = *u](float& l, float& r) {
    u.Lofi.TickModulators();
    u.Lofi.Process(l, r, u.Bits[kLoFiPre]);
    float eL, eR, cL, cR;
    u.Ens.Process(l, r, eL, eR);
    u.Cho.Process(l, r, cL, cR);
    l = 0.7f * l + 0.5f * (eL + cL);
    r = 0.7f * r + 0.5f * (eR + cR);
    l = u.Pha.Process(0, l, 1.0f, 0.5f);
    r = u.Pha.Process(1, r, 1.0f, 0.5f);
    u.Lofi.Process(l, r, u.Bits[kLoFiPost]);
    const float g = u.Sli.NextGain();
    float dL, dR, rL, rR;
    u.Del.Process(g * l, g * r, dL, dR);
    l = g * l + dL;
    r = g * r + dR;
    u.Rev.Process(l, r, rL, rR);
    l += rL;
    r += rR;
    u.Lofi.Process(l, r, u.Bits[kLoFiOut]);
  });
}
BENCHMARK(BM_AllEffectsUnits)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every lo-fi module at one point, in chunks of one control interval as the bus runs them.
void BM_LoFiAllModules(benchmark::State& state) {
  auto u = std::make_unique<Units>(0.0f);
  const std::vector<float> in = Input();
  const int32_t bits[3] = {kLoFiWow | kLoFiFlutter | kLoFiCrush | kLoFiTape | kLoFiVinyl, 0, 0};
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; i += 16) {
      u->Tick();
      float l[16], r[16];
      for (int k = 0; k < 16; ++k) {
        l[k] = in[size_t(i + k)];
        r[k] = -in[size_t(i + k)];
      }
      u->Lofi.BeginChunk(bits, 16);
      u->Lofi.ProcessChunk(l, r, 16, kLoFiPre, bits[0]);
      sink += l[15] + r[15];
    }
    benchmark::DoNotOptimize(sink);
  }
  Report(state);
}
BENCHMARK(BM_LoFiAllModules)->Unit(benchmark::kMillisecond);

// Its per-sample reference form.
void BM_LoFiAllModulesPerSample(benchmark::State& state) {
  auto u = std::make_unique<Units>(0.0f);
  RunBlocks(state, *u, [&u = *u](float& l, float& r) {
    u.Lofi.TickModulators();
    u.Lofi.Process(l, r, kLoFiWow | kLoFiFlutter | kLoFiCrush | kLoFiTape | kLoFiVinyl);
  });
}
BENCHMARK(BM_LoFiAllModulesPerSample)->Unit(benchmark::kMillisecond);

// The lo-fi unit at the points the bus gives it, over its three points per chunk as the bus runs
// them (frame by frame where the bus would), its set-up between chunks: 0 every module off (the default patch), 1 every module on (vinyl at Out, the others at Post,
// as in BM_AllEffects). The signal between the points is left as the unit made it.
void BM_LoFiAtBusPoints(benchmark::State& state) {
  auto u = std::make_unique<Units>(0.0f);
  if (state.range(0) == 0) {
    for (int i = 0; i < kParamCount; ++i) u->Live[i] = kParamSpecs[i].def;
  }
  const std::vector<float> in = Input();
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; i += 16) {
      const LoFiSettings settings = ReadLoFiSettings(u->Live.data());  // the lo-fi's part of the tick
      LoFiPlaceBits(settings, u->Bits);
      u->Lofi.Setup(settings);
      float l[16], r[16];
      for (int k = 0; k < 16; ++k) {
        l[k] = in[size_t(i + k)];
        r[k] = -in[size_t(i + k)];
      }
      if (u->Lofi.BeginChunk(u->Bits, 16)) {
        for (int32_t place = kLoFiPre; place <= kLoFiOut; ++place) u->Lofi.ProcessChunk(l, r, 16, place, u->Bits[place]);
      } else {
        for (int k = 0; k < 16; ++k) {  // as the bus: the chunk frame by frame
          u->Lofi.TickModulators();
          for (int32_t place = kLoFiPre; place <= kLoFiOut; ++place) u->Lofi.Process(l[k], r[k], u->Bits[place]);
        }
      }
      sink += l[15] + r[15];
    }
    benchmark::DoNotOptimize(sink);
  }
  Report(state);
}
BENCHMARK(BM_LoFiAtBusPoints)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Runs perChunk(left, right, frames) over chunks of one control interval, set-ups between them.
template <class PerChunk>
void RunChunks(benchmark::State& state, Units& u, PerChunk perChunk) {
  const std::vector<float> in = Input();
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; i += 16) {
      u.Tick();
      float l[16], r[16];
      for (int k = 0; k < 16; ++k) {
        l[k] = in[i + k];
        r[k] = -in[i + k];
      }
      perChunk(l, r, 16);
      sink += l[15] + r[15];
    }
    benchmark::DoNotOptimize(sink);
  }
  Report(state);
}

// Ensemble and chorus over chunks of one control interval, their outputs summed.
void RunEnsembleAndChorusChunks(benchmark::State& state, Units& u) {
  RunChunks(state, u, [&u](float* l, float* r, int n) {
    float eL[16], eR[16], cL[16], cR[16];
    u.Ens.ProcessChunk(l, r, eL, eR, n);
    u.Cho.ProcessChunk(l, r, cL, cR, n);
    for (int k = 0; k < n; ++k) {
      l[k] = eL[k] + cL[k];
      r[k] = eR[k] + cR[k];
    }
  });
}

// Ensemble and chorus (colouring on) as the chain runs them: chunks of one control interval.
void BM_EnsembleAndChorus(benchmark::State& state) {
  auto u = std::make_unique<Units>(0.0f);
  RunEnsembleAndChorusChunks(state, *u);
}
BENCHMARK(BM_EnsembleAndChorus)->Unit(benchmark::kMillisecond);

// The same with the colouring off (the default patch's case).
void BM_EnsembleAndChorusPlain(benchmark::State& state) {
  auto u = std::make_unique<Units>(0.0f);
  u->Live[param::kFxBbd] = 0.0f;
  u->Ens.Prepare(kRate);
  u->Cho.Prepare(kRate);
  RunEnsembleAndChorusChunks(state, *u);
}
BENCHMARK(BM_EnsembleAndChorusPlain)->Unit(benchmark::kMillisecond);

// The per-sample reference forms.
void BM_EnsembleAndChorusPerSample(benchmark::State& state) {
  auto u = std::make_unique<Units>(0.0f);
  RunBlocks(state, *u, [&u = *u](float& l, float& r) {
    float eL, eR, cL, cR;
    u.Ens.Process(l, r, eL, eR);
    u.Cho.Process(l, r, cL, cR);
    l = eL + cL;
    r = eR + cR;
  });
}
BENCHMARK(BM_EnsembleAndChorusPerSample)->Unit(benchmark::kMillisecond);

// The phaser (eight stages, fully mixed) in chunks, and per sample.
void BM_Phaser(benchmark::State& state) {
  auto u = std::make_unique<Units>(0.0f);
  const float mix[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const float feedback[16] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,
                              0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  RunChunks(state, *u, [&u = *u, &mix, &feedback](float* l, float* r, int n) { u.Pha.ProcessChunk(l, r, mix, feedback, n); });
}
BENCHMARK(BM_Phaser)->Unit(benchmark::kMillisecond);

void BM_PhaserPerSample(benchmark::State& state) {
  auto u = std::make_unique<Units>(0.0f);
  RunBlocks(state, *u, [&u = *u](float& l, float& r) {
    l = u.Pha.Process(0, l, 1.0f, 0.5f);
    r = u.Pha.Process(1, r, 1.0f, 0.5f);
  });
}
BENCHMARK(BM_PhaserPerSample)->Unit(benchmark::kMillisecond);

// The phaser's two no-feedback cases as the bus meets them, only its own set-up between chunks:
// /0 the default patch (phaser off: four stages, mix 0), /1 switched on with eight stages, fully
// mixed. Feedback 0 is the default.
void BM_PhaserWithoutFeedback(benchmark::State& state) {
  auto u = std::make_unique<Units>(0.0f);
  const bool on = state.range(0) != 0;
  u->Live[param::kPhaserOn] = on ? 1.0f : 0.0f;
  u->Live[param::kPhaserStages] = on ? 1.0f : 0.0f;
  const PhaserSettings settings = ReadPhaserSettings(u->Live.data());
  float mix[16], feedback[16];
  std::fill(std::begin(mix), std::end(mix), on ? 1.0f : 0.0f);
  std::fill(std::begin(feedback), std::end(feedback), 0.0f);
  const std::vector<float> in = Input();
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; i += 16) {
      u->Pha.Setup(settings);
      float l[16], r[16];
      for (int k = 0; k < 16; ++k) {
        l[k] = in[i + k];
        r[k] = -in[i + k];
      }
      u->Pha.ProcessChunk(l, r, mix, feedback, 16);
      sink += l[15] + r[15];
    }
    benchmark::DoNotOptimize(sink);
  }
  Report(state);
}
BENCHMARK(BM_PhaserWithoutFeedback)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The chain's ensemble stage (MixEnsembleAndChorus) with the default patch's bus values (effect
// off: wet 0, dry 1, blend 0), where both units rest unheard; only their own set-ups between chunks.
void BM_EnsembleStageAtRest(benchmark::State& state) {
  auto u = std::make_unique<Units>(0.0f);
  u->Live[param::kFxOn] = 0.0f;
  u->Live[param::kFxBbd] = 0.0f;
  u->Ens.Prepare(kRate);
  u->Cho.Prepare(kRate);
  const EnsembleSettings settings = ReadEnsembleSettings(u->Live.data());
  float blend[16], wet[16], dry[16];
  std::fill(std::begin(blend), std::end(blend), 0.0f);
  std::fill(std::begin(wet), std::end(wet), 0.0f);
  std::fill(std::begin(dry), std::end(dry), 1.0f);
  const std::vector<float> in = Input();
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; i += 16) {
      u->Ens.Setup(settings);
      u->Cho.Setup(settings);
      float l[16], r[16];
      for (int k = 0; k < 16; ++k) {
        l[k] = in[i + k];
        r[k] = -in[i + k];
      }
      MixEnsembleAndChorus(u->Ens, u->Cho, l, r, blend, wet, dry, 16);
      sink += l[15] + r[15];
    }
    benchmark::DoNotOptimize(sink);
  }
  Report(state);
}
BENCHMARK(BM_EnsembleStageAtRest)->Unit(benchmark::kMillisecond);

// The reverb as the chain runs it: chunks of one control interval.
void BM_Reverb(benchmark::State& state) {
  auto u = std::make_unique<Units>(float(state.range(0)));
  const std::vector<float> in = Input();
  std::vector<float> right(in.size());
  for (size_t i = 0; i < in.size(); ++i) right[i] = -in[i];
  float sink = 0.0f;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; i += 16) {
      u->Tick();
      float l[16], r[16], freeze[16];
      u->Rev.ProcessChunk(&in[i], &right[i], l, r, freeze, 16);
      sink += l[15] + r[15];
    }
    benchmark::DoNotOptimize(sink);
  }
  Report(state);
}
BENCHMARK(BM_Reverb)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The per-sample reference form.
void BM_ReverbPerSample(benchmark::State& state) {
  auto u = std::make_unique<Units>(float(state.range(0)));
  RunBlocks(state, *u, [&u = *u](float& l, float& r) {
    float rL, rR;
    u.Rev.Process(l, r, rL, rR);
    l = rL;
    r = rR;
  });
}
BENCHMARK(BM_ReverbPerSample)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvanthe
