// The effect units' settings read from the live parameter values: the only place that knows which
// parameter feeds which field, so the units themselves stay free of the parameter table.

#include "engine/EffectSettings.h"

#include "engine/params/ParamIndex.h"

namespace corvanthe {

// Called by the control tick only on ticks where some live value moved; the result is kept in
// TickSettings.LoFi, turned into LoFiPlaceBits and handed to LoFi.Setup, and its WowRandom is
// reused on still ticks.
LoFiSettings ReadLoFiSettings(const float* live) {
  // Switches are stored as floats: anything above 0.5 counts as on, so 0.4 reads off and 0.6 reads
  // on.
  const auto on = [live](int i) { return live[i] > 0.5f; };
  // Choices are truncated toward zero by the cast, so a stored 1.9 reads as choice 1.
  const auto choice = [live](int i) { return static_cast<int32_t>(live[i]); };
  LoFiSettings s;
  s.WowOn = on(param::kWowOn);
  s.WowDepth = live[param::kWowDepth];
  s.WowRate = live[param::kWowRate];
  // Only wow shape choice 1 gives random wow; every other choice leaves it false.
  s.WowRandom = choice(param::kWowShape) == 1;
  s.WowPlace = choice(param::kWowPlace);
  s.FlutterOn = on(param::kFlutterOn);
  s.FlutterDepth = live[param::kFlutterDepth];
  s.FlutterRate = live[param::kFlutterRate];
  s.FlutterPlace = choice(param::kFlutterPlace);
  s.CrushOn = on(param::kCrushOn);
  s.CrushMix = live[param::kCrushMix];
  s.CrushBits = live[param::kCrushBits];
  s.CrushRate = live[param::kCrushRate];
  s.CrushPlace = choice(param::kCrushPlace);
  s.TapeOn = on(param::kTapeOn);
  s.TapeDrive = live[param::kTapeDrive];
  s.TapeHiss = live[param::kTapeHiss];
  s.TapeHissAlways = live[param::kTapeHissMode] > 0.5f;
  s.TapePlace = choice(param::kTapePlace);
  // Likewise only machine choice 1 sets the VHS flag.
  s.TapeVhs = choice(param::kTapeMachine) == 1;
  s.TapeDropouts = live[param::kTapeDropouts];
  s.VinylOn = on(param::kVinylOn);
  s.VinylCrackle = live[param::kVinylCrackle];
  s.VinylNoise = live[param::kVinylNoise];
  s.VinylWear = live[param::kVinylWear];
  s.VinylPlace = choice(param::kVinylPlace);
  s.VinylAlways = live[param::kVinylMode] > 0.5f;
  return s;
}

EnsembleSettings ReadEnsembleSettings(const float* live) {
  EnsembleSettings s;
  // The ensemble's bucket-brigade switch uses the same 0.5 threshold as the lo-fi switches.
  s.Bbd = live[param::kFxBbd] > 0.5f;
  s.Rate = live[param::kFxRate];
  s.Depth = live[param::kFxDepth];
  return s;
}

PhaserSettings ReadPhaserSettings(const float* live) {
  PhaserSettings s;
  s.EightStages = live[param::kPhaserStages] > 0.5f;
  s.Rate = live[param::kPhaserRate];
  s.Depth = live[param::kPhaserDepth];
  s.Width = live[param::kPhaserWidth];
  return s;
}

SlicerSettings ReadSlicerSettings(const float* live) {
  SlicerSettings s;
  s.On = live[param::kSlicerOn] > 0.5f;
  // All kSlicerSteps levels are read whatever Length says, each from the parameter SlicerStepParam
  // names for that step.
  for (int i = 0; i < kSlicerSteps; ++i) s.Levels[i] = live[param::SlicerStepParam(i)];
  s.RateChoice = static_cast<int32_t>(live[param::kSlicerRate]);
  s.Depth = live[param::kSlicerDepth];
  s.Gate = live[param::kSlicerGate];
  // The length parameter counts from zero, so a stored 3 gives a pattern of 4 steps.
  s.Length = static_cast<int32_t>(live[param::kSlicerLength]) + 1;
  return s;
}

DelaySettings ReadDelaySettings(const float* live) {
  DelaySettings s;
  s.Sync = live[param::kDelaySync] > 0.5f;
  // The note index is truncated like the other choices and is read even when Sync is off.
  s.Note = static_cast<int32_t>(live[param::kDelayNote]);
  s.Time = live[param::kDelayTime];
  s.Feedback = live[param::kDelayFeedback];
  s.PingPong = live[param::kDelayMode] > 0.5f;
  s.Bbd = live[param::kDelayBbd] > 0.5f;
  s.LoCut = live[param::kDelayLoCut];
  s.HiCut = live[param::kDelayHiCut];
  return s;
}

ReverbSettings ReadReverbSettings(const float* live) {
  ReverbSettings s;
  // Type and Shift become whole numbers by truncation; Freeze below uses the 0.5 switch threshold.
  s.Type = static_cast<int32_t>(live[param::kReverbType]);
  s.Size = live[param::kReverbSize];
  s.Decay = live[param::kReverbDecay];
  s.PreDelay = live[param::kReverbPredelay];
  s.Damp = live[param::kReverbDamp];
  s.LoCut = live[param::kReverbLoCut];
  s.Mod = live[param::kReverbMod];
  s.Freeze = live[param::kReverbFreeze] > 0.5f;
  s.Shimmer = live[param::kReverbShimmer];
  s.Shift = static_cast<int32_t>(live[param::kReverbShift]);
  return s;
}

}  // namespace corvanthe
