// Build-time proof that every named index in engine/params/ParamIndex.h leads to the row it is named
// after: a wrong offset or a shifted family stops the build here.

#include "engine/params/ParamRows.h"
#include "engine/params/ParamIndex.h"

namespace corvanthe {
namespace {

// Runs the whole generator during compilation and keeps only the expanded ids and names, so every
// check below reads the same texts the table is built from. A fault inside BuildTable, such as a
// text that overruns its buffer or more rows than kParamCount, already stops the build at this
// line.
constexpr std::array<paramrows::RowTexts, kParamCount> kTexts = paramrows::BuildTable().texts;

// Walks both texts until the first difference or the end of a; the last test is true only when
// both ended together. For "tune" against "tuneX" the loop passes four characters and then
// compares NUL with 'X', giving false.
constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Builds the expected id with the generator's own MakeText, so IdIs(5, "osc", 1, "Pitch") asks
// whether row 5 is "osc1Pitch". An index outside 0..kParamCount-1 answers false instead of reading
// past kTexts, so a stray offset becomes an ordinary failed assertion.
template <class... Parts>
constexpr bool IdIs(int index, Parts... parts) {
  if (index < 0 || index >= kParamCount) return false;
  return SameText(kTexts[index].id.chars, paramrows::MakeText(parts...).chars);
}

// An index from ParamIndex.h and the id text expected there; in the offset tables index is an
// offset within a family and id is only the suffix.
struct NamedRow {
  int index;
  const char* id;
};

// Index of the first entry whose row has another id, -1 when all match (shown by the compiler
// when the assertion fails).
template <int N>
constexpr int FirstMismatch(const NamedRow (&rows)[N]) {
  for (int i = 0; i < N; ++i) {
    // Entries are tried in listing order, so when a shifted block makes many entries wrong the
    // result still points at the earliest.
    if (!IdIs(rows[i].index, rows[i].id)) return i;
  }
  return -1;
}

using namespace param;

// Every index here stands for one row, paired with its full id. Order in this list does not
// matter, but an index left out of it is not checked by it.
constexpr NamedRow kSingleRows[] = {
    {kOscCount, "oscCount"},
    {kTune, "tune"},
    {kSpread, "spread"},
    {kFilterRouting, "filterRouting"},
    {kGlide, "glide"},
    {kVibRate, "vibRate"},
    {kVibDepth, "vibDepth"},
    {kSweep, "sweep"},
    {kSweepTime, "sweepTime"},
    {kChordOn, "chordOn"},
    {kChordQuality, "chordQuality"},
    {kChordBass, "chordBass"},
    {kChordType, "chordType"},
    {kFxOn, "fxOn"},
    {kFxBbd, "fxBbd"},
    {kFxType, "fxType"},
    {kFxRate, "fxRate"},
    {kFxDepth, "fxDepth"},
    {kFxMix, "fxMix"},
    {kPhaserOn, "phaserOn"},
    {kPhaserStages, "phaserStages"},
    {kPhaserRate, "phaserRate"},
    {kPhaserDepth, "phaserDepth"},
    {kPhaserFeedback, "phaserFeedback"},
    {kPhaserWidth, "phaserWidth"},
    {kDriftOn, "driftOn"},
    {kDriftDepth, "driftDepth"},
    {kDriftRate, "driftRate"},
    {kDriftShape, "driftShape"},
    {kWowOn, "wowOn"},
    {kWowDepth, "wowDepth"},
    {kWowRate, "wowRate"},
    {kWowShape, "wowShape"},
    {kWowPlace, "wowPlace"},
    {kFlutterOn, "flutterOn"},
    {kFlutterDepth, "flutterDepth"},
    {kFlutterRate, "flutterRate"},
    {kFlutterPlace, "flutterPlace"},
    {kCrushOn, "crushOn"},
    {kCrushMix, "crushMix"},
    {kCrushBits, "crushBits"},
    {kCrushRate, "crushRate"},
    {kCrushPlace, "crushPlace"},
    {kTapeOn, "tapeOn"},
    {kTapeDrive, "tapeDrive"},
    {kTapeHiss, "tapeHiss"},
    {kTapeHissMode, "tapeHissMode"},
    {kTapePlace, "tapePlace"},
    {kTapeMachine, "tapeMachine"},
    {kTapeDropouts, "tapeDropouts"},
    {kVinylOn, "vinylOn"},
    {kVinylCrackle, "vinylCrackle"},
    {kVinylNoise, "vinylNoise"},
    {kVinylWear, "vinylWear"},
    {kVinylPlace, "vinylPlace"},
    {kVinylMode, "vinylMode"},
    {kDelayOn, "delayOn"},
    {kDelayBbd, "delayBbd"},
    {kDelayMix, "delayMix"},
    {kDelaySync, "delaySync"},
    {kDelayTime, "delayTime"},
    {kDelayNote, "delayNote"},
    {kDelayFeedback, "delayFeedback"},
    {kDelayMode, "delayMode"},
    {kDelayLoCut, "delayLoCut"},
    {kDelayHiCut, "delayHiCut"},
    {kReverbOn, "reverbOn"},
    {kReverbMix, "reverbMix"},
    {kReverbPredelay, "reverbPredelay"},
    {kReverbSize, "reverbSize"},
    {kReverbDecay, "reverbDecay"},
    {kReverbDamp, "reverbDamp"},
    {kReverbLoCut, "reverbLoCut"},
    {kReverbMod, "reverbMod"},
    {kReverbWidth, "reverbWidth"},
    {kReverbType, "reverbType"},
    {kReverbFreeze, "reverbFreeze"},
    {kReverbShimmer, "reverbShimmer"},
    {kReverbShift, "reverbShift"},
    {kSlicerOn, "slicerOn"},
    {kSlicerRate, "slicerRate"},
    {kSlicerLength, "slicerLength"},
    {kSlicerDepth, "slicerDepth"},
    {kSlicerGate, "slicerGate"},
    {kSlicerTempo, "slicerTempo"},
    {kSlicerPlace, "slicerPlace"},
    {kSlicerStep1, "slicerStep1"},
    {kSlicerStep2, "slicerStep2"},
    {kSlicerStep3, "slicerStep3"},
    {kSlicerStep4, "slicerStep4"},
    {kSlicerStep5, "slicerStep5"},
    {kSlicerStep6, "slicerStep6"},
    {kSlicerStep7, "slicerStep7"},
    {kSlicerStep8, "slicerStep8"},
    {kSlicerStep9, "slicerStep9"},
    {kSlicerStep10, "slicerStep10"},
    {kSlicerStep11, "slicerStep11"},
    {kSlicerStep12, "slicerStep12"},
    {kSlicerStep13, "slicerStep13"},
    {kSlicerStep14, "slicerStep14"},
    {kSlicerStep15, "slicerStep15"},
    {kSlicerStep16, "slicerStep16"},
    {kArpOn, "arpOn"},
    {kArpHold, "arpHold"},
    {kArpMode, "arpMode"},
    {kArpRate, "arpRate"},
    {kArpOctaves, "arpOctaves"},
    {kArpGate, "arpGate"},
    {kArpSwing, "arpSwing"},
    {kModDest, "modDest"},
    {kVolume, "volume"},
    {kLfo1Shape, "lfo1Shape"},
    {kLfo1Rate, "lfo1Rate"},
    {kLfo1Depth, "lfo1Depth"},
    {kLfo1Reset, "lfo1Reset"},
    {kLfo1Single, "lfo1Single"},
    {kLfo1Polarity, "lfo1Polarity"},
    {kLfo2Shape, "lfo2Shape"},
    {kLfo2Rate, "lfo2Rate"},
    {kLfo2Depth, "lfo2Depth"},
    {kLfo2Reset, "lfo2Reset"},
    {kLfo2Single, "lfo2Single"},
    {kLfo2Polarity, "lfo2Polarity"},
    {kLfo3Shape, "lfo3Shape"},
    {kLfo3Rate, "lfo3Rate"},
    {kLfo3Depth, "lfo3Depth"},
    {kLfo3Reset, "lfo3Reset"},
    {kLfo3Single, "lfo3Single"},
    {kLfo3Polarity, "lfo3Polarity"},
    {kLfo4Shape, "lfo4Shape"},
    {kLfo4Rate, "lfo4Rate"},
    {kLfo4Depth, "lfo4Depth"},
    {kLfo4Reset, "lfo4Reset"},
    {kLfo4Single, "lfo4Single"},
    {kLfo4Polarity, "lfo4Polarity"},
    {kEnv1Attack, "env1Attack"},
    {kEnv1Decay, "env1Decay"},
    {kEnv1Sustain, "env1Sustain"},
    {kEnv1Release, "env1Release"},
    {kEnv1Amount, "env1Amount"},
    {kEnv1AttackCurve, "env1AttackCurve"},
    {kEnv1DecayCurve, "env1DecayCurve"},
    {kEnv1ReleaseCurve, "env1ReleaseCurve"},
    {kEnv2Attack, "env2Attack"},
    {kEnv2Decay, "env2Decay"},
    {kEnv2Sustain, "env2Sustain"},
    {kEnv2Release, "env2Release"},
    {kEnv2Amount, "env2Amount"},
    {kEnv2AttackCurve, "env2AttackCurve"},
    {kEnv2DecayCurve, "env2DecayCurve"},
    {kEnv2ReleaseCurve, "env2ReleaseCurve"},
    {kMatrix1Source, "matrix1Source"},
    {kMatrix1Amount, "matrix1Amount"},
    {kMatrix2Source, "matrix2Source"},
    {kMatrix2Amount, "matrix2Amount"},
    {kMatrix3Source, "matrix3Source"},
    {kMatrix3Amount, "matrix3Amount"},
    {kMatrix4Source, "matrix4Source"},
    {kMatrix4Amount, "matrix4Amount"},
    {kMatrix5Source, "matrix5Source"},
    {kMatrix5Amount, "matrix5Amount"},
    {kMatrix6Source, "matrix6Source"},
    {kMatrix6Amount, "matrix6Amount"},
    {kMatrix7Source, "matrix7Source"},
    {kMatrix7Amount, "matrix7Amount"},
    {kMatrix8Source, "matrix8Source"},
    {kMatrix8Amount, "matrix8Amount"},
    {kMacro1, "macro1"},
    {kMacro2, "macro2"},
    {kMacro3, "macro3"},
    {kMacro4, "macro4"},
    {kMacro5, "macro5"},
    {kMacro6, "macro6"},
    {kMacro7, "macro7"},
    {kMacro8, "macro8"},
};
// A failing value is a position in kSingleRows, not a table index; the entry at that position
// names the constant to look at.
static_assert(FirstMismatch(kSingleRows) == -1);

// Offsets within a family, with the id text that follows the family's prefix.
constexpr NamedRow kSourceOffsets[] = {
    {src::kOn, "On"},
    {src::kWave, "Wave"},
    {src::kPos, "Pos"},
    {src::kLevel, "Level"},
    {src::kPitch, "Pitch"},
    {src::kPan, "Pan"},
    {src::kSub, "Sub"},
    {src::kMode, "Mode"},
    {src::kLength, "Length"},
    {src::kGrain, "Grain"},
    {src::kDensity, "Density"},
    {src::kSpray, "Spray"},
    {src::kType, "Type"},
    {src::kExciter, "Exciter"},
    {src::kInput, "Input"},
    {src::kGate, "Gate"},
    {src::kExAttack, "ExAttack"},
    {src::kExDecay, "ExDecay"},
    {src::kExSustain, "ExSustain"},
    {src::kColour, "Colour"},
    {src::kModel, "Model"},
    {src::kStructure, "Structure"},
    {src::kBright, "Bright"},
    {src::kDamping, "Damping"},
    {src::kStrike, "Strike"},
    {src::kBbd, "Bbd"},
    {src::kInvert, "Invert"},
    {src::kFmAlgorithm, "FmAlgorithm"},
    {src::kFmRatioMode, "FmRatioMode"},
    {src::kFmVelocity, "FmVelocity"},
    {src::kFmCarrierEnv, "FmCarrierEnv"},
    {src::kFmCarrier, "FmCarrier"},
    {src::kFmModulator, "FmModulator"},
    {src::kFmIndex, "FmIndex"},
    {src::kFmHarmonics, "FmHarmonics"},
    {src::kFmFeedback, "FmFeedback"},
    {src::kFmDetune, "FmDetune"},
    {src::kFmMix, "FmMix"},
    {src::kFmModEnv, "FmModEnv"},
    {src::kFold, "Fold"},
    {src::kSymmetry, "Symmetry"},
    {src::kPdShape, "PdShape"},
    {src::kPdShape2, "PdShape2"},
    {src::kPdAmount, "PdAmount"},
    {src::kPdResonance, "PdResonance"},
    {src::kPdSkew, "PdSkew"},
    {src::kPdEnv, "PdEnv"},
    {src::kPdAttack, "PdAttack"},
    {src::kPdDecay, "PdDecay"},
    {src::kPdSustain, "PdSustain"},
    {src::kPdResEnv, "PdResEnv"},
    {src::kPdVelocity, "PdVelocity"},
    {src::kAirType, "AirType"},
    {src::kAirColour, "AirColour"},
    {src::kAirTrack, "AirTrack"},
    {src::kAmpAttack, "AmpAttack"},
    {src::kAmpAttackCurve, "AmpAttackCurve"},
    {src::kAmpDecay, "AmpDecay"},
    {src::kAmpDecayCurve, "AmpDecayCurve"},
    {src::kAmpSustain, "AmpSustain"},
    {src::kAmpRelease, "AmpRelease"},
    {src::kAmpReleaseCurve, "AmpReleaseCurve"},
    {src::kRouting, "Routing"},
};
// The same filter offsets serve both filter blocks of every source and the two sum filters.
constexpr NamedRow kFilterOffsets[] = {
    {filt::kOn, "On"},
    {filt::kType, "Type"},
    {filt::kCutoff, "Cutoff"},
    {filt::kRes, "Res"},
    {filt::kKey, "Key"},
    {filt::kEnv, "Env"},
    {filt::kAttack, "Attack"},
    {filt::kAttackCurve, "AttackCurve"},
    {filt::kDecay, "Decay"},
    {filt::kDecayCurve, "DecayCurve"},
    {filt::kSustain, "Sustain"},
    {filt::kRelease, "Release"},
    {filt::kReleaseCurve, "ReleaseCurve"},
    {filt::kLfoAShape, "LfoAShape"},
    {filt::kLfoARate, "LfoARate"},
    {filt::kLfoADepth, "LfoADepth"},
    {filt::kLfoAReset, "LfoAReset"},
    {filt::kLfoASingle, "LfoASingle"},
    {filt::kLfoAPolarity, "LfoAPolarity"},
    {filt::kLfoADest, "LfoADest"},
    {filt::kLfoBShape, "LfoBShape"},
    {filt::kLfoBRate, "LfoBRate"},
    {filt::kLfoBDepth, "LfoBDepth"},
    {filt::kLfoBReset, "LfoBReset"},
    {filt::kLfoBSingle, "LfoBSingle"},
    {filt::kLfoBPolarity, "LfoBPolarity"},
    {filt::kLfoBDest, "LfoBDest"},
};
// Offsets within one LFO. Matrix rows and macros have no offset table: each has its own index
// function, checked in NumberedFamiliesMatch.
constexpr NamedRow kLfoOffsets[] = {
    {lfo::kShape, "Shape"},
    {lfo::kRate, "Rate"},
    {lfo::kDepth, "Depth"},
    {lfo::kReset, "Reset"},
    {lfo::kSingle, "Single"},
    {lfo::kPolarity, "Polarity"},
};
// Offsets within one envelope, checked for each envelope in NumberedFamiliesMatch.
constexpr NamedRow kEnvOffsets[] = {
    {env::kAttack, "Attack"},
    {env::kDecay, "Decay"},
    {env::kSustain, "Sustain"},
    {env::kRelease, "Release"},
    {env::kAmount, "Amount"},
    {env::kAttackCurve, "AttackCurve"},
    {env::kDecayCurve, "DecayCurve"},
    {env::kReleaseCurve, "ReleaseCurve"},
};

// Covers every source from 0 to kMaxSources-1 and, for each, every source offset and both filter
// blocks, so a wrong base or stride shows up in the first source it shifts. Numbers count from 0
// here but from 1 in ids: s = 2, which = 1 and offset filt::kRes must land on "osc3Filter2Res".
// Only true or false comes back, not which row failed.
constexpr bool SourceOffsetsMatch() {
  for (int s = 0; s < kMaxSources; ++s) {
    for (const NamedRow& row : kSourceOffsets) {
      if (!IdIs(SourceParam(s, row.index), "osc", s + 1, row.id)) return false;
    }
    for (int which = 0; which < 2; ++which) {
      for (const NamedRow& row : kFilterOffsets) {
        if (!IdIs(SourceFilterParam(s, which, row.index), "osc", s + 1, "Filter", which + 1,
                  row.id)) {
          return false;
        }
      }
    }
  }
  return true;
}
// The listed offsets must number exactly src::kFilterA, so an offset added to ParamIndex.h without
// an entry in kSourceOffsets fails here rather than going unchecked.
static_assert(sizeof(kSourceOffsets) / sizeof(NamedRow) == src::kFilterA);
// Filter B starts right where filter A's block ends.
static_assert(src::kFilterB == src::kFilterA + kFilterBlockSize);
// The stride ends right after filter B, leaving no unchecked rows inside a source family, and
// SourceParam(s + 1, 0) is the row after source s's last filter row.
static_assert(kSourceStride == src::kFilterB + kFilterBlockSize);
static_assert(SourceOffsetsMatch());
// The first index past the last source must be tune, which ties the sources' base and stride to
// the global rows that follow them.
static_assert(SourceParam(kMaxSources, 0) == kTune);

// Sum filter ids carry no source prefix: which = 0 with offset filt::kCutoff must land on
// "filter1Cutoff".
constexpr bool SumFilterOffsetsMatch() {
  for (int which = 0; which < 2; ++which) {
    for (const NamedRow& row : kFilterOffsets) {
      if (!IdIs(SumFilterParam(which, row.index), "filter", which + 1, row.id)) return false;
    }
  }
  return true;
}
// The filter offset list must cover the whole block, so no offset of a filter block goes
// unchecked.
static_assert(sizeof(kFilterOffsets) / sizeof(NamedRow) == kFilterBlockSize);
static_assert(SumFilterOffsetsMatch());
// The second sum filter directly follows the first, with no rows between.
static_assert(kSumFilter2Base == kSumFilter1Base + kFilterBlockSize);

// The index functions here take a number n from 0 while ids count from 1. Macros and slicer steps
// have no suffix, so MacroParam(2) must land on "macro3" and SlicerStepParam(15) on
// "slicerStep16".
constexpr bool NumberedFamiliesMatch() {
  for (int n = 0; n < kLfoCount; ++n) {
    for (const NamedRow& row : kLfoOffsets) {
      if (!IdIs(LfoParam(n, row.index), "lfo", n + 1, row.id)) return false;
    }
  }
  for (int n = 0; n < kEnvCount; ++n) {
    for (const NamedRow& row : kEnvOffsets) {
      if (!IdIs(EnvParam(n, row.index), "env", n + 1, row.id)) return false;
    }
  }
  for (int n = 0; n < kMatrixRowCount; ++n) {
    if (!IdIs(MatrixSourceParam(n), "matrix", n + 1, "Source")) return false;
    if (!IdIs(MatrixAmountParam(n), "matrix", n + 1, "Amount")) return false;
  }
  for (int n = 0; n < kMacroCount; ++n) {
    if (!IdIs(MacroParam(n), "macro", n + 1)) return false;
  }
  for (int n = 0; n < kSlicerStepCount; ++n) {
    if (!IdIs(SlicerStepParam(n), "slicerStep", n + 1)) return false;
  }
  return true;
}
static_assert(sizeof(kLfoOffsets) / sizeof(NamedRow) == kLfoStride);
static_assert(sizeof(kEnvOffsets) / sizeof(NamedRow) == kEnvStride);
static_assert(NumberedFamiliesMatch());
// The last macro must sit on the table's last row; with the macro id check above, this shows the
// table ends exactly at the last macro.
static_assert(MacroParam(kMacroCount - 1) == kParamCount - 1);

}  // namespace
}  // namespace corvanthe
