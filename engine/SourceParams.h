#pragma once
// The sources' control-tick set-ups read from the engine's live parameter values: the only place
// that knows which parameter of source N feeds which set-up value.

#include <cstdint>

#include "engine/sources/AirSource.h"
#include "engine/sources/FmSource.h"
#include "engine/sources/PhaseDistortion.h"

namespace corvanthe {

// SetupAirState from the engine's live parameter values of source 0..7 ("oscNAirColour", "oscNAirTrack").
void SetupAirStateFromParams(AirState& state, const float* liveValues, int32_t source, int32_t note,
                             float smoothedTune, float pitchBendOffset, float sampleRate);

// The source's "oscNAirType" choice truncated (White for values out of range).
int32_t AirTypeFromParams(const float* liveValues, int32_t source);

// SetupFmSource from the engine's live parameter values of source 0..7: the choices truncated, the
// carrier envelope "Own" above 0.5, and the mod wheel (wheelDestination is the "modDest" choice,
// 4..11 the eight shaping values in order) added to the value it selects, capped at 1.
void SetupFmSourceFromParams(FmSetup& setup, const float* liveValues, int32_t source, int32_t wheelDestination,
                             float smoothedModWheel, float sampleRate);

// The source's ratio mode is "Fixed" (note start needs it).
bool FmFixedRatioMode(const float* liveValues, int32_t source);

// SetupPdSource from the engine's live parameter values of source 0..7 (the amp release included);
// wheelDestination is the "modDest" choice: 12 adds the wheel to the amount, 13 scales the resonance.
void SetupPdSourceFromParams(PdSetup& setup, const float* liveValues, int32_t source, int32_t wheelDestination,
                             float smoothedModWheel, float sampleRate);

}  // namespace corvanthe
