#pragma once
// Reads each effect unit's settings from the live parameter values (in parameter units), as the
// control tick hands them to the units.

#include "engine/effects/Ensemble.h"
#include "engine/effects/LoFi.h"
#include "engine/effects/Reverb.h"
#include "engine/effects/SlicerDelay.h"

namespace corvanthe {

LoFiSettings ReadLoFiSettings(const float* live);
EnsembleSettings ReadEnsembleSettings(const float* live);
PhaserSettings ReadPhaserSettings(const float* live);
SlicerSettings ReadSlicerSettings(const float* live);
DelaySettings ReadDelaySettings(const float* live);
ReverbSettings ReadReverbSettings(const float* live);

}  // namespace corvanthe
