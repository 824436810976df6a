// Per-sample cost of the FM, phase-distortion and Air units driven directly, as real-time factors
// (seconds of audio per second of processor time): one voice of one source, and sixteen voices of
// eight sources each with their control-tick set-ups every 16 samples.

#include <benchmark/benchmark.h>

#include <vector>

#include "engine/sources/AirSource.h"
#include "engine/dsp/Dsp.h"
#include "engine/dsp/DspTables.h"
#include "engine/sources/FmSource.h"
#include "engine/sources/PhaseDistortion.h"

namespace corvanthe {
namespace {

// Times the FM, phase-distortion and Air units driven directly, with no engine around them. Each
// iteration is one 16-sample chunk: it first reruns the per-chunk set-up calls, as the control
// tick would, then renders the chunk either one Tick per sample or, for FM and phase distortion,
// through a block call that takes every voice of one source at once. One voice means one source;
// sixteen voices get eight sources each, and unit states sit in one flat vector at v * sources +
// k.
constexpr float kRate = 48000.0f;
constexpr int kChunk = 16;
constexpr int kSourcesPerVoice = 8;

// kIsIterationInvariantRate multiplies by the iteration count and divides by CPU time: a chunk is
// 16 / 48000 ≈ 0.33 ms of audio, so a factor of 100 means one chunk takes about 3.3 µs.
void ReportRealTime(benchmark::State& state, int64_t samplesPerIteration) {
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(samplesPerIteration) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Cycles per sample in equal temperament: note 69 gives 440 / 48000 ≈ 0.00917, note 48 (21
// semitones down, about 130.8 Hz) about 0.00273.
float NoteIncrement(int note) { return 440.0f * std::exp2((note - 69) / 12.0f) / kRate; }

void BM_FmSource(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const bool block = state.range(1) != 0;
  // The fixed arrays of 16 below cap the voice count at 16, the largest argument registered.
  const int sources = voices == 1 ? 1 : kSourcesPerVoice;
  const float* sine = GetDspTables().Sine;
  std::vector<FmSetup> setups(sources);
  std::vector<FmOperators> ops(voices * sources);
  const float values[kFmValueCount] = {0.2f, 0.3f, 0.6f, 0.3f, 0.4f, 0.3f, 0.5f, 0.4f};
  for (int v = 0; v < voices; ++v)
    for (int k = 0; k < sources; ++k) StartFmNote(ops[v * sources + k], true, false, 48 + v);
  FmOperators* states[16];
  // All zero, so the block render sees no voice released.
  uint8_t released[16] = {};
  float out[16][kChunk];
  float* outs[16];
  for (int v = 0; v < 16; ++v) outs[v] = out[v];
  float sink = 0.0f;
  for (auto _ : state) {
    // Set-ups run inside the timed loop so each chunk pays for them, as it would once per control
    // tick.
    for (int k = 0; k < sources; ++k) SetupFmSource(setups[k], k % kFmAlgorithmCount, kFmRatioHarmonic, 0.33f, k % 2, values, kRate);
    for (int v = 0; v < voices; ++v)
      for (int k = 0; k < sources; ++k) SetupFmOperators(ops[v * sources + k], setups[k], NoteIncrement(48 + v), 48.0f + v, 0.8f, kRate);
    if (block) {
      // Each source renders the chunk for all voices at once, as the voice loop does.
      for (int k = 0; k < sources; ++k) {
        for (int v = 0; v < voices; ++v) states[v] = &ops[v * sources + k];
        RenderFmVoices(states, released, voices, setups[k], sine, outs, kChunk);
        // Reading one output sample into sink keeps the render from being optimised away.
        sink += out[0][kChunk - 1];
      }
    } else {
      // Sample is the outer loop, so every unit advances one sample before any advances the next,
      // as a per-sample voice loop would run them.
      for (int i = 0; i < kChunk; ++i)
        for (int v = 0; v < voices; ++v)
          for (int k = 0; k < sources; ++k) sink += FmOperators::Tick(ops[v * sources + k], setups[k], sine, false);
    }
  }
  benchmark::DoNotOptimize(sink);
  ReportRealTime(state, kChunk);
}
// block 0: a Tick per sample; block 1: RenderFmVoices of each 16-sample chunk.
BENCHMARK(BM_FmSource)->ArgsProduct({{1, 16}, {0, 1}})->ArgNames({"voices", "block"});

// Heavy: every shape, a second shape on some sources and a resonance envelope; light: defaults.
PdSourceValues BenchPdValues(int source, bool heavy) {
  PdSourceValues values;
  if (heavy) {
    // Over eight sources this gives shapes 0 to 7.
    values.Shape = static_cast<float>(source % 8);
    // Only sources 0 and 3 get a second shape (3 and 6); source 6 gives (6 + 3) % 9 = 0.
    values.Shape2 = static_cast<float>(source % 3 == 0 ? (source + 3) % 9 : 0);
    values.Amount = 0.6f;
    values.ResEnv = 0.3f;
  }
  return values;
}

void BM_PdSource(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const bool heavy = state.range(1) != 0;
  const bool block = state.range(2) != 0;
  const int sources = voices == 1 ? 1 : kSourcesPerVoice;
  const DspTables& tables = GetDspTables();
  std::vector<PdSetup> setups(sources);
  std::vector<PhaseDistortion> pds(voices * sources);
  // Phases live outside the units, one per unit, and the Tick path below advances and wraps them
  // itself.
  std::vector<float> phases(voices * sources, 0.0f);
  for (int k = 0; k < sources; ++k) SetupPdSource(setups[k], BenchPdValues(k, heavy), 0.0f, 0.0f, kRate);
  for (int v = 0; v < voices; ++v)
    for (int k = 0; k < sources; ++k) StartPdNote(pds[v * sources + k], setups[k], true);
  PhaseDistortion* states[16];
  float* phasePointers[16];
  float dps[16], velocities[16];
  uint8_t gates[16];
  float out[16][kChunk];
  float* outs[16];
  for (int v = 0; v < 16; ++v) {
    dps[v] = NoteIncrement(48 + v);
    velocities[v] = 0.8f;
    gates[v] = 1;
    outs[v] = out[v];
  }
  float sink = 0.0f;
  for (auto _ : state) {
    for (int k = 0; k < sources; ++k) SetupPdSource(setups[k], BenchPdValues(k, heavy), 0.0f, 0.0f, kRate);
    if (block) {
      // Each source renders the chunk for all voices at once, as the voice loop does.
      for (int k = 0; k < sources; ++k) {
        for (int v = 0; v < voices; ++v) {
          states[v] = &pds[v * sources + k];
          phasePointers[v] = &phases[v * sources + k];
        }
        RenderPdVoices(states, phasePointers, dps, gates, velocities, voices, setups[k], tables, outs, kChunk);
        sink += out[0][kChunk - 1];
      }
    } else {
      for (int i = 0; i < kChunk; ++i)
        for (int v = 0; v < voices; ++v)
          for (int k = 0; k < sources; ++k) {
            const int u = v * sources + k;
            sink += PhaseDistortion::Tick(pds[u], setups[k], tables, phases[u], dps[v], true, 0.8f);
            phases[u] += dps[v];
            // One subtraction is enough: the highest note here, 63, advances about 0.0065 per
            // sample, far below 1.
            if (phases[u] >= 1.0f) phases[u] -= 1.0f;
          }
    }
  }
  benchmark::DoNotOptimize(sink);
  ReportRealTime(state, kChunk);
}
// block 0: a Tick per sample; block 1: RenderPdVoices of each 16-sample chunk.
BENCHMARK(BM_PdSource)->ArgsProduct({{1, 16}, {0, 1}, {0, 1}})->ArgNames({"voices", "heavy", "block"});

void BM_AirSource(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const int sources = voices == 1 ? 1 : kSourcesPerVoice;
  std::vector<AirState> airs(voices * sources);
  // Every voice starts from the same seed, so all voices draw the same noise sequence.
  std::vector<uint32_t> seeds(voices, 12345u);
  float sink = 0.0f;
  for (auto _ : state) {
    for (int v = 0; v < voices; ++v)
      for (int k = 0; k < sources; ++k) SetupAirState(airs[v * sources + k], 0.6f, 0.5f, 48 + v, 0.0f, 0.0f, kRate);
    for (int i = 0; i < kChunk; ++i)
      for (int v = 0; v < voices; ++v) {
        // One white-noise value per voice and sample, shared by all of that voice's sources.
        const float white = NextNoise(seeds[v]);
        for (int k = 0; k < sources; ++k) {
          // The second argument cycles 0 to 3 across the eight sources, so each value is used
          // twice.
          sink += AirState::Tick(airs[v * sources + k], k % 4, white, PinkNoiseFilter{});
        }
      }
  }
  benchmark::DoNotOptimize(sink);
  ReportRealTime(state, kChunk);
}
BENCHMARK(BM_AirSource)->Arg(1)->Arg(16)->ArgName("voices");

}  // namespace
}  // namespace corvanthe
