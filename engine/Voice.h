#pragma once
// One of the sixteen voices: its life-cycle state, pitch and the per-source running states.

#include <cstdint>

#include "engine/sources/AirSource.h"
#include "engine/dsp/Filter.h"
#include "engine/sources/FmSource.h"
#include "engine/dsp/Modulation.h"
#include "engine/dsp/SetupMemo.h"
#include "engine/sources/PhaseDistortion.h"
#include "engine/sources/Resonator.h"
#include "engine/sources/SamplePlayer.h"
#include "engine/VoiceMods.h"
#include "engine/VoiceNoiseRest.h"

namespace corvanthe {

inline constexpr int kVoiceCount = 16;
inline constexpr int kMaxSources = 8;

enum VoiceState : int32_t { kVoiceIdle = 0, kVoicePlaying = 1, kVoiceReleased = 3 };

// Per-voice random pitch drift: a slow random walk read as an Lfo-like record.
struct VoiceDrift {
  float Phase = 0.0f;
  float PreviousRandom = 0.0f;
  float CurrentRandom = 0.0f;
  uint32_t Seed = 1;
};

// Per list position: the level and pan gains a voice last used while it has per-voice level or
// pan modulation, so the next chunk glides on from them.
struct LevelPanGainSet {
  float Main[kMaxSources] = {};
  float Sub[kMaxSources] = {};
  float Left[kMaxSources] = {};
  float Right[kMaxSources] = {};
};

struct Voice {
  int32_t State = kVoiceIdle;
  int32_t StartKey = -1;
  int32_t Note = 0;
  float GlidePitch = 0.0f;
  float SweepLevel = 0.0f;
  // This tick's phase increment of the voice's pitch (cycles per sample, at most 0.45), before
  // the per-source ratios and offsets.
  float BaseIncrement = 0.0f;
  // 2^(octaves from A4) behind BaseIncrement: a held note without vibrato or drift repeats its
  // argument bit for bit every tick.
  Exp2Memo PitchScale;
  uint8_t KeyIsDown = 0;
  // By list position of the enabled sources.
  float WavePhase[kMaxSources] = {};
  float PhaseIncrement[kMaxSources] = {};
  float SubPhase[kMaxSources] = {};
  float PinkState[3] = {};
  int32_t MipLevel[kMaxSources] = {};
  SamplePlayer SamplePlayers[kMaxSources];
  // By source index.
  corvanthe::Resonator Resonators[kMaxSources];
  FmOperators Fm[kMaxSources];
  PhaseDistortion Pd[kMaxSources];
  Adsr AmpEnvelopes[kMaxSources];
  Filter SourceFilters[kMaxSources][2];
  Filter SumFilters[2];
  AirState AirStates[kMaxSources];  // by source index
  LevelPanGainSet LevelPanGains;
  float Velocity = 0.0f;
  Adsr Env1;  // modulation envelopes
  Adsr Env2;
  uint8_t LevelPanModulated = 0;
  uint8_t JumpLevelPan = 1;  // the first tick with level or pan modulation jumps to its values
  corvanthe::VoiceMods VoiceMods;
  VoiceDrift Drift;
  uint32_t NoiseSeed = 1;
  uint64_t Age = 0;
  // Held while silent: only its oscillators' phases move (see Engine::VoiceRests).
  uint8_t Resting = 0;
  // Its last control-tick set-up left it at a fixed point of the next (a note event clears it):
  // while nothing it reads moves, its set-up is skipped.
  uint8_t TickStill = 0;
  // Its noise generator rested and has not been paid its frames yet (see NoiseRest).
  uint8_t NoiseOwed = 0;
  // What the noise generator owes while it rests.
  VoiceNoiseRest NoiseRest;

  // Silences what a voice carries from one note to the next: amplitude envelopes and filters.
  void ClearSourceStates() {
    for (Adsr& env : AmpEnvelopes) env.Clear();
    for (auto& pair : SourceFilters) {
      pair[0].Clear();
      pair[1].Clear();
    }
    SumFilters[0].Clear();
    SumFilters[1].Clear();
  }
};

}  // namespace corvanthe
