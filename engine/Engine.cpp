#include "engine/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/Dsp.h"
#include "engine/EffectSettings.h"
#include "engine/params/ParamIndex.h"
#include "engine/sources/PdShapeStatistics.h"

namespace corvanthe {

namespace {

constexpr uint32_t kStartSeed = 625341585u;
constexpr uint32_t kFilterLfoSeedStart = 0x2545F491u;

// A draw as a phase in 0..1 from its top 24 bits.
float PhaseFromDraw(uint32_t d) { return static_cast<float>(d >> 8) * (1.0f / 16777216.0f); }

}  // namespace

Engine::Engine() {
  for (int i = 0; i < kParamCount; ++i) {
    LiveValues[i] = kParamSpecs[i].def;
    BaseValues[i] = kParamSpecs[i].def;
    GivenBits[i] = 0xFFFFFFFFu;
    MovedValues[i].store(-1.0f, std::memory_order_relaxed);
  }
  for (auto& target : ModSlotTargets) target.store(-1, std::memory_order_relaxed);
  for (int n = 0; n < 4; ++n) GlobalLfos[n].Seed = kGlobalLfoSeeds[n];
  for (int m = 0; m < kMacroCount; ++m) {
    for (int k = 0; k < kMacroLinkCount; ++k) {
      MacroLinkTargets[m][k].store(-1, std::memory_order_relaxed);
      MacroLinkAmounts[m][k].store(0.0f, std::memory_order_relaxed);
    }
  }

  Bank = &GetWavetableBank();
  Tables = &GetDspTables();
  GetPdShapeStatistics();  // built here, never on the audio thread

  // Every filter LFO has a fixed seed of its own, so two slots never move in lockstep.
  uint32_t lfoSeeds = kFilterLfoSeedStart;
  for (auto& pair : SourceFilterModulation) {
    for (FilterModulation& block : pair) {
      block.LfoA.Seed = NextRandom(lfoSeeds);
      block.LfoB.Seed = NextRandom(lfoSeeds);
    }
  }
  for (FilterModulation& block : SumFilterModulation) {
    block.LfoA.Seed = NextRandom(lfoSeeds);
    block.LfoB.Seed = NextRandom(lfoSeeds);
  }

  // Random start values: one generator walks all voices in a fixed order, so every engine
  // starts from the same phases and seeds and renders identically for the same input.
  uint32_t x = kStartSeed;
  for (Voice& v : Voices) {
    for (SamplePlayer& player : v.SamplePlayers) player.Seed = NextRandom(x) | 1u;
    for (float& phase : v.WavePhase) phase = PhaseFromDraw(NextRandom(x));
    v.NoiseSeed = NextRandom(x) | 1u;
    const uint32_t d = NextRandom(x);
    v.Drift.Seed = d | 1u;
    v.Drift.Phase = PhaseFromDraw(d);
  }

  Prepare(48000.0);
}

void Engine::Prepare(double sampleRate) {
  const float sr = static_cast<float>(sampleRate);
  SampleRate = sr;
  BusCoefficient = SmoothingCoefficient(0.02f, sr);
  TickSmoothing = 1.0f - std::exp(-static_cast<float>(kControlInterval) / (0.02f * sr));
  FilterCutoffLimit = std::fmin(0.45f * sr, 20000.0f);
  WhiteNoiseLevel = WhiteNoiseLevelAt(sampleRate);
  PinkFilter = PinkNoiseFilterAt(sampleRate);
  // The slowest pole decides how long the pink filter remembers: 1e-13 of a start is forgotten.
  PinkReplayFrames = static_cast<int32_t>(
      std::ceil(std::log(1e-13) / std::log(static_cast<double>(std::max({PinkFilter.Pole[0], PinkFilter.Pole[1], PinkFilter.Pole[2]})))));

  Ensemble.Prepare(sr);
  Chorus.Prepare(sr);
  Phaser.Prepare(sr);
  Slicer.Prepare(sr);
  LoFi.Prepare(sr);
  Delay.Prepare(sr);
  Reverb.Prepare(sr);

  // Resonator strings: two lines of L samples for every source of every voice; reallocated
  // only when L changes so that a repeated Prepare at one rate keeps its buffer.
  uint32_t lineLength = 64;
  while (static_cast<float>(lineLength) < sr / 27.5f + 8.0f) lineLength <<= 1;
  if (lineLength != ResonatorLineLength) {
    ResonatorLineLength = lineLength;
    ResonatorLines.assign(static_cast<size_t>(kVoiceCount) * kMaxSources * 2 * lineLength, 0.0f);
  } else {
    std::fill(ResonatorLines.begin(), ResonatorLines.end(), 0.0f);
  }
  float* line = ResonatorLines.data();
  for (Voice& v : Voices) {
    for (Resonator& resonator : v.Resonators) {
      WaveguideString& string = resonator.String;
      string.Line = line;
      string.BowLine = line + lineLength;
      string.Mask = lineLength - 1;
      WaveguideString::Reset(string);
      line += 2 * static_cast<size_t>(lineLength);
    }
  }

  PackedRest.Valid = false;
  for (Voice& v : Voices) {
    SetVoiceState(v, kVoiceIdle);
    v.StartKey = -1;
    v.LevelPanModulated = 0;
    v.Resting = v.TickStill = 0;
    v.NoiseRest = VoiceNoiseRest{};
    v.NoiseOwed = 0;
    v.Env1.Clear();
    v.Env2.Clear();
    v.ClearSourceStates();
    for (AirState& air : v.AirStates) ResetAirState(air);
  }

  // Modulation restarts from the base values; the LFOs keep their seeds.
  for (int n = 0; n < 4; ++n) {
    GlobalLfos[n].ClearRunningState();
    LfoOutputs[n] = 0.0f;
    LfoOutputPending[n] = 0;
  }
  for (auto& pair : SourceFilterModulation) {
    for (FilterModulation& block : pair) {
      block.LfoA.ClearRunningState();
      block.LfoB.ClearRunningState();
    }
  }
  for (FilterModulation& block : SumFilterModulation) {
    block.LfoA.ClearRunningState();
    block.LfoB.ClearRunningState();
  }
  for (int k = 0; k < TouchedCount; ++k) {
    const int i = TouchedParams[k];
    LiveValues[i] = BaseValues[i];
    ModulatedFlags[i] = 0;
  }
  TouchedCount = 0;

  SustainFlag = 0;
  PitchBendOffset = 0.0f;
  ModWheelLevel = 0.0f;
  SmoothedModWheel = 0.0f;
  for (int n = 0; n < 128; ++n) {
    PressedKeys[n] = 0;
    ArpKeys[n] = 0;
    ChordNotes[n] = 0;
    ActiveChordNotes[n] = 0;
  }
  Arpeggiator.Reset();
  ArpActive = 0;
  ArpSoundingCount = 0;
  MidiOut.Clear();
  LastPlayedNote = -1;
  VibratoPhase = 0.0f;
  ControlCounter = 0;

  SmoothedTune = LiveValues[param::kTune];
  SmoothedSpread = LiveValues[param::kSpread];
  for (int s = 0; s < kMaxSources; ++s)
    SmoothedPositions[s] = 7.0f * LiveValues[param::SourceParam(s, param::src::kPos)];

  UpdateBusGains();
  for (int k = 0; k < kBusValueCount; ++k) {
    BusCurrent[k] = BusTarget[k];
    BusRowHeld[k] = 0;
  }
  // Every unit was cleared above: awake, counting silence from here; the next tick sets up all.
  BusResting = false;
  RestingPlan = {};
  VoicesStill = false;
  ParamsMoved = 1;
  FilterLfosRun = 1;
  BusQuietFrames = 0;
  BusRestCheckAt = 0;
}

void Engine::SetParamValue(int32_t index, float value) {
  if (index < 0 || index >= kParamCount) return;
  // Hosts hand over every value in every block. One given with the same bits as last time is
  // already in place: its base value is the same, and the live value equals the base value
  // whenever it is not modulated.
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (bits == GivenBits[index]) return;
  GivenBits[index] = bits;
  ParamsMoved = 1;
  const float v = ConstrainValue(kParamSpecs[index], value);
  BaseValues[index] = v;
  if (!ModulatedFlags[index]) LiveValues[index] = v;
}

void Engine::SyncTransport(double tempo, double beats, bool playing) {
  // A tempo that is infinite (also once in single precision) is no tempo at all.
  const bool hostTempo = tempo > 0.0 && std::isfinite(static_cast<float>(tempo));
  Tempo = hostTempo ? static_cast<float>(tempo) : 0.0f;
  HostBeats = beats;
  CurrentFrameOffset = 0;
  TransportPlaying = (playing && hostTempo) ? 1 : 0;
  if (TransportPlaying) {
    Arpeggiator.SyncToHost(beats);
  } else {
    Arpeggiator.HostSynced = 0;  // the clock runs free from where it stands
  }
  if (TransportPlaying) {
    Slicer.Setup(ReadSlicerSettings(LiveValues), Tempo);
    Slicer.LockToHost(beats);
  }
}

void Engine::UpdateBusGains() {
  // The targets that need cos, sin or pow are worked out again only when their input changed.
  const float fxMix = IsOn(param::kFxOn) ? LiveValues[param::kFxMix] : 0.0f;
  if (FxMixGainMemo.Changed({fxMix})) {
    if (fxMix <= 0.0f) {
      EnsembleDryTarget = 1.0f;
      EnsembleWetTarget = 0.0f;
    } else {
      EnsembleDryTarget = std::cos(fxMix * kPi * 0.5f);
      EnsembleWetTarget = std::sin(fxMix * kPi * 0.5f);
    }
  }
  BusTarget[kBusEnsembleDry] = EnsembleDryTarget;
  BusTarget[kBusEnsembleWet] = EnsembleWetTarget;
  BusTarget[kBusChorusBlend] = LiveValues[param::kFxType];
  BusTarget[kBusPhaserDepth] =
      IsOn(param::kPhaserOn) ? std::fmin(1.0f, 4.0f * LiveValues[param::kPhaserDepth]) : 0.0f;
  BusTarget[kBusPhaserFeedback] = LiveValues[param::kPhaserFeedback];
  const float volume = LiveValues[param::kVolume];
  if (VolumeGainMemo.Changed({volume}))
    OutputGainTarget = volume <= -60.0f ? 0.0f : std::pow(10.0f, (volume + 12.0f) / 20.0f);
  BusTarget[kBusOutputGain] = OutputGainTarget;
  BusTarget[kBusDelayMix] = IsOn(param::kDelayOn) ? LiveValues[param::kDelayMix] : 0.0f;
  BusTarget[kBusReverbMix] = IsOn(param::kReverbOn) ? LiveValues[param::kReverbMix] : 0.0f;
  BusTarget[kBusReverbWidth] = LiveValues[param::kReverbWidth];
  BusTarget[kBusSlicerPlace] = LiveValues[param::kSlicerPlace];
}

void Engine::Render(float* outL, float* outR, int32_t frames, int32_t offset) {
  int32_t f = 0;
  while (f < frames) {
    CurrentFrameOffset = offset + f;
    if (ArpActive) ArpClockCheck();
    if (ControlCounter <= 0) {
      ControlTick();
      ControlCounter = kControlInterval;
    }
    const int32_t h = std::min(frames - f, ControlCounter);
    if (ArpActive) Arpeggiator.StepClock += h * Arpeggiator.StepIncrement;

    alignas(16) float voiceL[kControlInterval];
    alignas(16) float voiceR[kControlInterval];
    RenderVoices(voiceL, voiceR, h);
    RenderBus(voiceL, voiceR, outL + f, outR + f, h);
    ControlCounter -= h;
    f += h;
  }
  // Between renders every voice holds its own phases.
  WriteBackRestingPhases();
  CurrentFrameOffset = offset + (frames > 0 ? frames : 0);
}

}  // namespace corvanthe
