/*
 * Builds the whole parameter table during constant evaluation from four kinds of piece:
 * "|"-separated choice lists, three helpers that fill a ParamSpec for a continuous, toggle or
 * choice row, pattern arrays whose ids and names are only suffixes, and a generator that writes
 * row after row into a TableDraft. BuildTable adds rows strictly in table order, so where an Add
 * call sits decides the index of its row; the named indices in ParamIndex.h depend on that order
 * and are checked against it in ParamIndexCheck.cpp. Generated ids and names are assembled in
 * fixed-size FixedText buffers and kept beside the rows, whose own id and name pointers are
 * cleared.
 */
#pragma once
// The rows of the parameter table as compile-time patterns, and the generator that expands the
// repeated families (sources, filters, slicer steps, LFOs, envelopes, matrix rows, macros) into
// all kParamCount rows. Only engine/params/ParamTable.cpp and engine/params/ParamIndexCheck.cpp include this:
// evaluating it is not free.

#include "engine/params/ParamTable.h"

#include <array>

namespace corvanthe::paramrows {

// ---- Choice texts ---------------------------------------------------------------------------

inline constexpr const char* kOneToEight = "1|2|3|4|5|6|7|8";
// Choice list of every Toggle row. Choice rows index these lists from 0 and take as max the index
// of the last entry, as Toggle's 0..1 covers the two entries here.
inline constexpr const char* kOffOn = "Off|On";
// 41 entries, so the Wave row uses max 40, and its default 11 picks "Sine".
inline constexpr const char* kWaves =
    "Saw|Square|Triangle|Filter Sweep|PWM|Formant|Choir|Glass|Organ|Sync|Comb|Sine|Saw Square|"
    "Octaves|Fifths|Overtone|Odd Even|Bell|Metal|Reso Sweep|Strings|Shimmer|Wood|Stone|"
    "Harmonic Ladder|Fold|Phase Dist|Noise|Pink Noise|Reso PD|Bitstep|Drive|Tilt|Square Sync|"
    "Notch Sweep|Ring|Rectify|Square Build|Saw Stack|User|Sample";
inline constexpr const char* kSampleModes = "One-shot|Loop|Grains";
// Five source types, matching the Type row's max of 4; its default 0 is "Wave".
inline constexpr const char* kSourceTypes = "Wave|Resonator|FM|Phase distortion|Air";
inline constexpr const char* kExciters = "Impulse|Noise|Mallet|Pluck|Blow|Particle|Bow";
// Entry 0 is "Internal" and entries 1..8 are source numbers, so an Input value of 3 reads "3"; the
// Input row's max is 8.
inline constexpr const char* kExciterInputs = "Internal|1|2|3|4|5|6|7|8";
inline constexpr const char* kResonatorModels = "Modal|String";
inline constexpr const char* kFmAlgorithms =
    "Pairs|Stack|Twin stacks|Stack and pair|One to many|Many to one|Branch|Bell|Half additive|"
    "Additive";
inline constexpr const char* kFmRatioModes = "Harmonic|Free|Fixed";
// Shared by FmVelocity and PdVelocity, whose default 1 is "Low".
inline constexpr const char* kVelocityAmounts = "Off|Low|Medium|High";
inline constexpr const char* kFmCarrierEnvelopes = "Amp|Own";
inline constexpr const char* kPdShapes =
    "Saw|Square|Pulse|Double sine|Saw pulse|Reso 1|Reso 2|Reso 3";
// The list of kPdShapes with "Off" in front, so a shape's index in PdShape2 is one higher than in
// PdShape: Saw is 0 there and 1 here.
inline constexpr const char* kPdSecondShapes =
    "Off|Saw|Square|Pulse|Double sine|Saw pulse|Reso 1|Reso 2|Reso 3";
inline constexpr const char* kAirTypes = "White|Pink|Breath|Grain";
// Amp attack curves default to 1 ("Log"), while the amp decay and release curves default to 2
// ("Exp").
inline constexpr const char* kCurves = "Lin|Log|Exp";
// Used by each source's Routing row and by the global filterRouting, both with max 1.
inline constexpr const char* kRoutings = "Series|Parallel";
inline constexpr const char* kFilterTypes =
    "LP 24|LP 12|BP|HP|Notch|Peak|Low shelf|High shelf|All-pass|Vox";
// Seven shapes, max 6, shared by the four LFOs and both LFOs of every filter block.
inline constexpr const char* kLfoShapes =
    "Sine|Triangle|Saw up|Saw down|Square|Random|Smooth random";
inline constexpr const char* kPolarities = "Bipolar|Unipolar";
// In every filter block LfoADest defaults to 0 ("Cutoff") and LfoBDest to 1 ("Resonance").
inline constexpr const char* kFilterLfoTargets = "Cutoff|Resonance|Key track|Envelope";
// chordQuality defaults to 1, "Min"; chordType's default 2 in the next list is "Triad".
inline constexpr const char* kChordQualities = "Maj|Min";
inline constexpr const char* kChordTypes = "2nd inv|1st inv|Triad|Sus2|Sus4|Alt 5th|7th";
inline constexpr const char* kEnsembleTypes = "Ensemble|Chorus";
// The stored value is the entry index, 0 or 1, not the stage count.
inline constexpr const char* kPhaserStages = "4|8";
inline constexpr const char* kDriftShapes = "Smooth|Steps";
inline constexpr const char* kWowShapes = "Sine|Random";
// Shared by wow, flutter, crush, tape and vinyl; vinylPlace defaults to 2 ("Out"), the others to 1
// ("Post").
inline constexpr const char* kLofiPlaces = "Pre|Post|Out";
inline constexpr const char* kNoiseModes = "Follow|Always";
inline constexpr const char* kTapeMachines = "Cassette|VHS";
// Twelve entries shared by delayNote and arpRate, both with max 11: delayNote's default 7 is "1/8
// D" and arpRate's default 2 is "1/16".
inline constexpr const char* kNoteLengths =
    "1/32|1/16 T|1/16|1/8 T|1/16 D|1/8|1/4 T|1/8 D|1/4|1/2 T|1/4 D|1/2";
inline constexpr const char* kDelayModes = "Stereo|Ping-pong";
inline constexpr const char* kReverbTypes = "Hall|Shimmer|Spring";
inline constexpr const char* kShimmerIntervals = "Octave|Fifth|Two octaves|Octave down";
inline constexpr const char* kSlicerRates = "1/4|1/8|1/8 T|1/16|1/16 T|1/32";
// slicerLength uses max 15 and default 15, which is the last entry, "16".
inline constexpr const char* kOneToSixteen = "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16";
inline constexpr const char* kSlicerPlaces = "Pre|Post";
inline constexpr const char* kArpModes = "Up|Down|Up Down|Down Up|Random|As played|Chord";
// arpOctaves stores 0..3 for one to four octaves.
inline constexpr const char* kOneToFour = "1|2|3|4";
// Fourteen targets, matching modDest's max of 13.
inline constexpr const char* kModWheelTargets =
    "Vibrato|Cutoff|Position|Vowel|FM carrier ratio|FM mod ratio|FM index|FM harmonics|"
    "FM feedback|FM detune|FM mix|FM mod env|PD amount|PD resonance";
// Ten sources, matching the matrix source row's max of 9.
inline constexpr const char* kMatrixSources =
    "Velocity|Aftertouch|Key|Mod wheel|LFO 1|LFO 2|LFO 3|LFO 4|Env 1|Env 2";

// ---- Row helpers ----------------------------------------------------------------------------
// In family patterns, id and name are the texts after the family prefix ("osc1", "1 ") and the
// section may be left null for the generator to fill in.

constexpr ParamSpec Continuous(const char* section, const char* id, const char* name, float min,
                               float max, float def, float skew, const char* unit,
                               float step = 0.0f) {
  // Values are passed to ParamSpec by position in its member order. Continuous rows carry an empty
  // choice list and a step of 0 unless one is given; Pitch, passing 1, is the only row in this
  // header that gives one.
  return {id, name, section, ParamKind::Continuous, min, max, def, skew, unit, "", step};
}

constexpr ParamSpec Toggle(const char* section, const char* id, const char* name, float def) {
  // The range is fixed at 0..1 with the "Off|On" list, so def is 0 or 1 in each Toggle here.
  return {id, name, section, ParamKind::Toggle, 0.0f, 1.0f, def, 1.0f, "", kOffOn, 0.0f};
}

constexpr ParamSpec Choice(const char* section, const char* id, const char* name, float max,
                           float def, const char* choices) {
  // min is always 0; max must be the index of the last entry in choices, and keeping the two in
  // step is left to each call, since nothing here counts the list.
  return {id, name, section, ParamKind::Choice, 0.0f, max, def, 1.0f, "", choices, 0.0f};
}

// ---- Source family (117 rows per source; these are offsets 0..62, the two filters follow) ----

inline constexpr const char* kOsc = "osc";

// Row k here becomes offset k of every source family, and its id is "osc" plus the source number
// plus the suffix: Pitch, offset 4, becomes "osc2Pitch" for source 2. Inserting a row shifts every
// later offset and both filter blocks of each source.
inline constexpr ParamSpec kSourceRows[] = {
    Toggle(kOsc, "On", "On", 1),
    Choice(kOsc, "Wave", "Wave", 40, 11, kWaves),
    Continuous(kOsc, "Pos", "Position", 0, 1, 0, 1, "%"),
    Continuous(kOsc, "Level", "Level", 0, 1, 1, 1, "%"),
    Continuous(kOsc, "Pitch", "Pitch", -24, 24, 0, 1, "st", 1),
    Continuous(kOsc, "Pan", "Pan", -1, 1, 0, 1, "pan"),
    Continuous(kOsc, "Sub", "Sub", 0, 1, 0, 1, "%"),
    Choice(kOsc, "Mode", "Mode", 2, 1, kSampleModes),
    Continuous(kOsc, "Length", "Length", 0, 1, 1, 1, "%"),
    Continuous(kOsc, "Grain", "Grain", 0.01f, 0.5f, 0.12f, 2, "s"),
    Continuous(kOsc, "Density", "Density", 1, 50, 12, 2, "Hz"),
    Continuous(kOsc, "Spray", "Spray", 0, 1, 0.2f, 1, "%"),
    Choice(kOsc, "Type", "Type", 4, 0, kSourceTypes),
    Choice(kOsc, "Exciter", "Exciter", 6, 2, kExciters),
    Choice(kOsc, "Input", "Input", 8, 0, kExciterInputs),
    Toggle(kOsc, "Gate", "Gate", 1),
    Continuous(kOsc, "ExAttack", "Exciter attack", 0.0005f, 5, 0.001f, 3, "s"),
    Continuous(kOsc, "ExDecay", "Exciter decay", 0.005f, 10, 0.2f, 3, "s"),
    Continuous(kOsc, "ExSustain", "Exciter sustain", 0, 1, 0, 1, "%"),
    Continuous(kOsc, "Colour", "Colour", 0, 1, 0.5f, 1, "%"),
    Choice(kOsc, "Model", "Model", 1, 0, kResonatorModels),
    Continuous(kOsc, "Structure", "Structure", 0, 1, 0.25f, 1, "%"),
    Continuous(kOsc, "Bright", "Brightness", 0, 1, 0.6f, 1, "%"),
    Continuous(kOsc, "Damping", "Damping", 0, 1, 0.4f, 1, "%"),
    Continuous(kOsc, "Strike", "Strike", 0, 1, 0.3f, 1, "%"),
    Toggle(kOsc, "Bbd", "BBD", 0),
    Toggle(kOsc, "Invert", "Invert", 0),
    Choice(kOsc, "FmAlgorithm", "FM algorithm", 9, 0, kFmAlgorithms),
    Choice(kOsc, "FmRatioMode", "FM ratio mode", 2, 0, kFmRatioModes),
    Choice(kOsc, "FmVelocity", "FM velocity", 3, 1, kVelocityAmounts),
    Choice(kOsc, "FmCarrierEnv", "FM carrier envelope", 1, 0, kFmCarrierEnvelopes),
    Continuous(kOsc, "FmCarrier", "FM carrier ratio", 0, 1, 0.2f, 1, "%"),
    Continuous(kOsc, "FmModulator", "FM mod ratio", 0, 1, 0.2f, 1, "%"),
    Continuous(kOsc, "FmIndex", "FM index", 0, 1, 0.3f, 1, "%"),
    Continuous(kOsc, "FmHarmonics", "FM harmonics", 0, 1, 0, 1, "%"),
    Continuous(kOsc, "FmFeedback", "FM feedback", 0, 1, 0, 1, "%"),
    Continuous(kOsc, "FmDetune", "FM detune", 0, 1, 0, 1, "%"),
    Continuous(kOsc, "FmMix", "FM mix", 0, 1, 0.5f, 1, "%"),
    Continuous(kOsc, "FmModEnv", "FM mod envelope", 0, 1, 0.4f, 1, "%"),
    Continuous(kOsc, "Fold", "Wavefold", 0, 1, 0, 1, "%"),
    Continuous(kOsc, "Symmetry", "Symmetry", -1, 1, 0, 1, "%"),
    Choice(kOsc, "PdShape", "PD shape", 7, 0, kPdShapes),
    Choice(kOsc, "PdShape2", "PD shape 2", 8, 0, kPdSecondShapes),
    Continuous(kOsc, "PdAmount", "PD amount", 0, 1, 0.25f, 1, "%"),
    Continuous(kOsc, "PdResonance", "PD resonance", 1, 16, 4, 2, "ratio"),
    Continuous(kOsc, "PdSkew", "PD skew", -1, 1, 0, 1, "%"),
    Continuous(kOsc, "PdEnv", "PD envelope", -1, 1, 0.5f, 1, "%"),
    Continuous(kOsc, "PdAttack", "PD attack", 0.0005f, 5, 0.001f, 3, "s"),
    Continuous(kOsc, "PdDecay", "PD decay", 0.005f, 10, 0.6f, 3, "s"),
    Continuous(kOsc, "PdSustain", "PD sustain", 0, 1, 0.3f, 1, "%"),
    Continuous(kOsc, "PdResEnv", "PD res envelope", -1, 1, 0, 1, "%"),
    Choice(kOsc, "PdVelocity", "PD velocity", 3, 1, kVelocityAmounts),
    Choice(kOsc, "AirType", "Air type", 3, 0, kAirTypes),
    Continuous(kOsc, "AirColour", "Air colour", 0, 1, 0.6f, 1, "%"),
    Continuous(kOsc, "AirTrack", "Air track", 0, 1, 0, 1, "%"),
    Continuous(kOsc, "AmpAttack", "Amp attack", 0.001f, 20, 0.08f, 3.5f, "s"),
    Choice(kOsc, "AmpAttackCurve", "Amp attack curve", 2, 1, kCurves),
    Continuous(kOsc, "AmpDecay", "Amp decay", 0.005f, 10, 0.5f, 3, "s"),
    Choice(kOsc, "AmpDecayCurve", "Amp decay curve", 2, 2, kCurves),
    Continuous(kOsc, "AmpSustain", "Amp sustain", 0, 1, 1, 1, "%"),
    Continuous(kOsc, "AmpRelease", "Amp release", 0.005f, 30, 0.6f, 3.5f, "s"),
    Choice(kOsc, "AmpReleaseCurve", "Amp release curve", 2, 2, kCurves),
    Choice(kOsc, "Routing", "Routing", 1, 0, kRoutings),
};

// ---- Filter block (27 rows): both filters of every source and the two sum filters ----------
// Ids follow "filter1" / "osc1Filter1", names follow "Filter A " / "1 Filter A ". The On row's
// default is set per block: 1 for every filter A, 0 for every filter B.

inline constexpr ParamSpec kFilterRows[] = {
    Toggle(nullptr, "On", "on", 1),
    Choice(nullptr, "Type", "type", 9, 0, kFilterTypes),
    Continuous(nullptr, "Cutoff", "cutoff", 20, 20000, 20000, 4, "Hz"),
    Continuous(nullptr, "Res", "resonance", 0, 1, 0, 1, "%"),
    Continuous(nullptr, "Key", "key track", 0, 1, 0, 1, "%"),
    Continuous(nullptr, "Env", "envelope", -1, 1, 0, 1, "%"),
    Continuous(nullptr, "Attack", "attack", 0.001f, 5, 0.3f, 3, "s"),
    Choice(nullptr, "AttackCurve", "attack curve", 2, 1, kCurves),
    Continuous(nullptr, "Decay", "decay", 0.005f, 10, 1, 3, "s"),
    Choice(nullptr, "DecayCurve", "decay curve", 2, 2, kCurves),
    Continuous(nullptr, "Sustain", "sustain", 0, 1, 0.5f, 1, "%"),
    Continuous(nullptr, "Release", "release", 0.005f, 10, 1, 3, "s"),
    Choice(nullptr, "ReleaseCurve", "release curve", 2, 2, kCurves),
    Choice(nullptr, "LfoAShape", "LFO 1 shape", 6, 0, kLfoShapes),
    Continuous(nullptr, "LfoARate", "LFO 1 rate", 0.02f, 10, 0.2f, 3, "Hz"),
    Continuous(nullptr, "LfoADepth", "LFO 1 depth", 0, 1, 0, 1, "%"),
    Toggle(nullptr, "LfoAReset", "LFO 1 reset", 0),
    Toggle(nullptr, "LfoASingle", "LFO 1 single shot", 0),
    Choice(nullptr, "LfoAPolarity", "LFO 1 polarity", 1, 0, kPolarities),
    Choice(nullptr, "LfoADest", "LFO 1 to", 3, 0, kFilterLfoTargets),
    Choice(nullptr, "LfoBShape", "LFO 2 shape", 6, 0, kLfoShapes),
    Continuous(nullptr, "LfoBRate", "LFO 2 rate", 0.02f, 10, 0.2f, 3, "Hz"),
    Continuous(nullptr, "LfoBDepth", "LFO 2 depth", 0, 1, 0, 1, "%"),
    Toggle(nullptr, "LfoBReset", "LFO 2 reset", 0),
    Toggle(nullptr, "LfoBSingle", "LFO 2 single shot", 0),
    Choice(nullptr, "LfoBPolarity", "LFO 2 polarity", 1, 0, kPolarities),
    Choice(nullptr, "LfoBDest", "LFO 2 to", 3, 1, kFilterLfoTargets),
};

// 27 rows; every source filter and both sum filters repeat this block.
inline constexpr int kFilterBlockRows = sizeof(kFilterRows) / sizeof(kFilterRows[0]);
// Offset of the On row whose default AddFilterBlock overrides per block; it must follow the On row
// if the pattern is reordered.
inline constexpr int kFilterOnOffset = 0;
// 63 source rows plus two 27-row filter blocks give 117, the span of one source family.
static_assert(sizeof(kSourceRows) / sizeof(ParamSpec) + 2 * kFilterBlockRows == 117,
              "a source family is its own rows and two filter blocks");

// ---- Global rows ----------------------------------------------------------------------------

inline constexpr ParamSpec kSourceCountRow = Choice(kOsc, "oscCount", "Sources", 7, 0, kOneToEight);

// Added with their ids as written, directly after the eighth source family, so tune is the first
// row past the sources.
inline constexpr ParamSpec kAllSourcesRows[] = {
    Continuous("allsources", "tune", "Tune", -12, 12, 0, 1, "st"),
    Continuous("allsources", "spread", "Spread", 0, 50, 0, 1, "ct"),
    Choice("filter", "filterRouting", "Routing", 1, 0, kRoutings),
};

// From glide to the slicer's placement (the slicer steps follow).
inline constexpr ParamSpec kEffectRows[] = {
    Continuous("pitch", "glide", "Glide", 0, 5, 0, 3, "s"),
    Continuous("vibrato", "vibRate", "Rate", 0.1f, 12, 5, 1, "Hz"),
    Continuous("vibrato", "vibDepth", "Depth", 0, 100, 0, 2, "ct"),
    Continuous("pitch", "sweep", "Sweep", -48, 48, 0, 1, "st"),
    Continuous("pitch", "sweepTime", "Time", 0.005f, 2, 0.08f, 3, "s"),

    Toggle("chord", "chordOn", "Chord mode", 0),
    Choice("chord", "chordQuality", "Type", 1, 1, kChordQualities),
    Toggle("chord", "chordBass", "Bass", 0),
    Choice("chord", "chordType", "Chord", 6, 2, kChordTypes),

    Toggle("ensemble", "fxOn", "On", 0),
    Toggle("ensemble", "fxBbd", "BBD", 0),
    Choice("ensemble", "fxType", "Type", 1, 0, kEnsembleTypes),
    Continuous("ensemble", "fxRate", "Rate", 0, 1, 0.5f, 1, "%"),
    Continuous("ensemble", "fxDepth", "Depth", 0, 1, 0.6f, 1, "%"),
    Continuous("ensemble", "fxMix", "Mix", 0, 1, 0.7f, 1, "%"),

    Toggle("phaser", "phaserOn", "On", 0),
    Choice("phaser", "phaserStages", "Stages", 1, 0, kPhaserStages),
    Continuous("phaser", "phaserRate", "Rate", 0.02f, 8, 0.3f, 3, "Hz"),
    Continuous("phaser", "phaserDepth", "Depth", 0, 1, 0.5f, 1, "%"),
    Continuous("phaser", "phaserFeedback", "Feedback", -0.9f, 0.9f, 0, 1, "%"),
    Continuous("phaser", "phaserWidth", "Width", 0, 180, 90, 1, "deg"),

    Toggle("lofi", "driftOn", "Drift on", 0),
    Continuous("lofi", "driftDepth", "Drift depth", 0, 50, 10, 1, "ct"),
    Continuous("lofi", "driftRate", "Drift rate", 0.05f, 2, 0.25f, 2, "Hz"),
    Choice("lofi", "driftShape", "Drift shape", 1, 0, kDriftShapes),
    Toggle("lofi", "wowOn", "Wow on", 0),
    Continuous("lofi", "wowDepth", "Wow depth", 0, 50, 6, 2, "ct"),
    Continuous("lofi", "wowRate", "Wow rate", 0.1f, 2, 0.5f, 2, "Hz"),
    Choice("lofi", "wowShape", "Wow shape", 1, 0, kWowShapes),
    Choice("lofi", "wowPlace", "Wow place", 2, 1, kLofiPlaces),
    Toggle("lofi", "flutterOn", "Flutter on", 0),
    Continuous("lofi", "flutterDepth", "Flutter depth", 0, 20, 2, 2, "ct"),
    Continuous("lofi", "flutterRate", "Flutter rate", 4, 14, 8, 1, "Hz"),
    Choice("lofi", "flutterPlace", "Flutter place", 2, 1, kLofiPlaces),
    Toggle("lofi", "crushOn", "Crush on", 0),
    Continuous("lofi", "crushMix", "Crush mix", 0, 1, 0.6f, 1, "%"),
    Continuous("lofi", "crushBits", "Crush bits", 4, 16, 12, 1, "bit"),
    Continuous("lofi", "crushRate", "Crush rate", 2000, 48000, 28000, 2, "Hz"),
    Choice("lofi", "crushPlace", "Crush place", 2, 1, kLofiPlaces),
    Toggle("lofi", "tapeOn", "Tape on", 0),
    Continuous("lofi", "tapeDrive", "Tape drive", 0, 1, 0.4f, 1, "%"),
    Continuous("lofi", "tapeHiss", "Tape hiss", 0, 1, 0.2f, 1, "%"),
    Choice("lofi", "tapeHissMode", "Tape hiss mode", 1, 0, kNoiseModes),
    Choice("lofi", "tapePlace", "Tape place", 2, 1, kLofiPlaces),
    Choice("lofi", "tapeMachine", "Tape machine", 1, 0, kTapeMachines),
    Continuous("lofi", "tapeDropouts", "Tape dropouts", 0, 1, 0, 1, "%"),
    Toggle("lofi", "vinylOn", "Vinyl on", 0),
    Continuous("lofi", "vinylCrackle", "Vinyl crackle", 0, 1, 0.5f, 1, "%"),
    Continuous("lofi", "vinylNoise", "Vinyl noise", 0, 1, 0.3f, 1, "%"),
    Continuous("lofi", "vinylWear", "Vinyl wear", 0, 1, 0.4f, 1, "%"),
    Choice("lofi", "vinylPlace", "Vinyl place", 2, 2, kLofiPlaces),
    Choice("lofi", "vinylMode", "Vinyl mode", 1, 0, kNoiseModes),

    Toggle("delay", "delayOn", "On", 0),
    Toggle("delay", "delayBbd", "BBD", 0),
    Continuous("delay", "delayMix", "Mix", 0, 1, 0.3f, 1, "%"),
    Toggle("delay", "delaySync", "Sync", 1),
    Continuous("delay", "delayTime", "Time", 0.001f, 2, 0.375f, 3, "s"),
    Choice("delay", "delayNote", "Note", 11, 7, kNoteLengths),
    Continuous("delay", "delayFeedback", "Feedback", 0, 0.95f, 0.4f, 1, "%"),
    Choice("delay", "delayMode", "Mode", 1, 1, kDelayModes),
    Continuous("delay", "delayLoCut", "Low cut", 20, 1000, 120, 3, "Hz"),
    Continuous("delay", "delayHiCut", "High cut", 500, 20000, 6000, 3, "Hz"),

    Toggle("reverb", "reverbOn", "On", 0),
    Continuous("reverb", "reverbMix", "Mix", 0, 1, 0.3f, 1, "%"),
    Continuous("reverb", "reverbPredelay", "Pre-delay", 0, 0.25f, 0.02f, 2, "s"),
    Continuous("reverb", "reverbSize", "Size", 0, 1, 0.6f, 1, "%"),
    Continuous("reverb", "reverbDecay", "Decay", 0.2f, 20, 3.5f, 3, "s"),
    Continuous("reverb", "reverbDamp", "Damping", 0, 1, 0.4f, 1, "%"),
    Continuous("reverb", "reverbLoCut", "Low cut", 20, 1000, 120, 3, "Hz"),
    Continuous("reverb", "reverbMod", "Mod", 0, 1, 0.3f, 1, "%"),
    Continuous("reverb", "reverbWidth", "Width", 0, 1, 1, 1, "%"),
    Choice("reverb", "reverbType", "Type", 2, 0, kReverbTypes),
    Toggle("reverb", "reverbFreeze", "Freeze", 0),
    Continuous("reverb", "reverbShimmer", "Shimmer", 0, 1, 0.5f, 1, "%"),
    Choice("reverb", "reverbShift", "Interval", 3, 0, kShimmerIntervals),

    Toggle("slicer", "slicerOn", "Slicer", 0),
    Choice("slicer", "slicerRate", "Step", 5, 3, kSlicerRates),
    Choice("slicer", "slicerLength", "Length", 15, 15, kOneToSixteen),
    Continuous("slicer", "slicerDepth", "Depth", 0, 1, 1, 1, "%"),
    Continuous("slicer", "slicerGate", "Gate", 0.1f, 1, 0.6f, 1, "%"),
    Continuous("tempo", "slicerTempo", "Tempo", 60, 200, 138, 1, "BPM"),
    Choice("slicer", "slicerPlace", "Place", 1, 0, kSlicerPlaces),
};

// Sixteen steps "slicerStep1".."slicerStep16", "Step 1".."Step 16"; defaults per step below.
inline constexpr ParamSpec kSlicerStepRow = Continuous("slicer", "", "", 0, 1, 1, 1, "%");
// Indexed by step - 1 in BuildTable, so entry 0 is step 1's default; each value lies in the step
// row's 0..1 range.
inline constexpr float kSlicerStepDefaults[16] = {1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0};

// From the arpeggiator to the output volume.
inline constexpr ParamSpec kPlayRows[] = {
    Toggle("arp", "arpOn", "On", 0),
    Toggle("mod", "arpHold", "Hold", 0),
    Choice("arp", "arpMode", "Mode", 6, 0, kArpModes),
    Choice("arp", "arpRate", "Step", 11, 2, kNoteLengths),
    Choice("arp", "arpOctaves", "Octaves", 3, 0, kOneToFour),
    Continuous("arp", "arpGate", "Gate", 0.05f, 1, 0.5f, 1, "%"),
    Continuous("arp", "arpSwing", "Swing", 0, 1, 0, 1, "%"),
    Choice("mod", "modDest", "Mod wheel", 13, 0, kModWheelTargets),
    Continuous("output", "volume", "Volume", -60, 24, -6, 1, "dB"),
};

// Four LFOs: "lfo1Shape" / "LFO 1 shape".
inline constexpr ParamSpec kLfoRows[] = {
    Choice("lfo", "Shape", "shape", 6, 0, kLfoShapes),
    Continuous("lfo", "Rate", "rate", 0.02f, 20, 1, 3, "Hz"),
    Continuous("lfo", "Depth", "depth", 0, 1, 0.5f, 1, "%"),
    Toggle("lfo", "Reset", "reset", 0),
    Toggle("lfo", "Single", "single shot", 0),
    Choice("lfo", "Polarity", "polarity", 1, 0, kPolarities),
};

// Two envelopes: "env1Attack" / "Envelope 1 attack".
inline constexpr ParamSpec kEnvelopeRows[] = {
    Continuous("envelope", "Attack", "attack", 0.001f, 20, 0.5f, 3.5f, "s"),
    Continuous("envelope", "Decay", "decay", 0.005f, 20, 1, 3.5f, "s"),
    Continuous("envelope", "Sustain", "sustain", 0, 1, 0.5f, 1, "%"),
    Continuous("envelope", "Release", "release", 0.005f, 30, 1, 3.5f, "s"),
    Continuous("envelope", "Amount", "amount", -1, 1, 0.5f, 1, "%"),
    Choice("envelope", "AttackCurve", "attack curve", 2, 0, kCurves),
    Choice("envelope", "DecayCurve", "decay curve", 2, 2, kCurves),
    Choice("envelope", "ReleaseCurve", "release curve", 2, 2, kCurves),
};

// Eight matrix rows: "matrix1Source" / "Matrix 1 source".
inline constexpr ParamSpec kMatrixRows[] = {
    Choice("matrix", "Source", "source", 9, 0, kMatrixSources),
    Continuous("matrix", "Amount", "amount", -1, 1, 0, 1, "%"),
};

// Eight macros: "macro1" / "Macro 1".
inline constexpr ParamSpec kMacroRow = Continuous("macro", "", "", 0, 1, 0, 1, "%");

// ---- Generator ------------------------------------------------------------------------------

// Room for the longest generated id or name and its terminating NUL; a longer text fails the
// build (out-of-bounds writes are not constant expressions).
inline constexpr int kTextCapacity = 32;

// Text buffer that can be filled during constant evaluation. chars starts zeroed and Append never
// writes a NUL, so the terminator is the first element not yet written. The longest name generated
// here, "8 Filter B LFO 2 single shot", takes 28 characters.
struct FixedText {
  char chars[kTextCapacity] = {};
  int length = 0;

  // Copies characters up to, not including, the NUL; a write past chars makes the evaluation
  // non-constant and stops the build.
  constexpr void Append(const char* text) {
    while (*text != '\0') chars[length++] = *text++;
  }
  // Recurses on number / 10 before writing the last digit, so digits come out most significant
  // first: 16 appends '1', then '6'. The numbers passed in this document are 1 to 16.
  constexpr void Append(int number) {
    if (number >= 10) Append(number / 10);
    chars[length++] = static_cast<char>('0' + number % 10);
  }
};

// Appends each part left to right through a fold expression, picking the text or number overload
// per part: MakeText(3, " Filter ", "B", " ", "cutoff") gives "3 Filter B cutoff".
template <class... Parts>
constexpr FixedText MakeText(Parts... parts) {
  FixedText text;
  (text.Append(parts), ...);
  return text;
}

// Generated id and name of one row, stored at the same index as that row in TableDraft::rows.
struct RowTexts {
  FixedText id;
  FixedText name;
};

// The expanded table; ids and names are held here until the rows point at stored copies.
struct TableDraft {
  std::array<ParamSpec, kParamCount> rows = {};
  std::array<RowTexts, kParamCount> texts = {};
  // Rows added so far, which is also the index the next Add writes to.
  int count = 0;

  // The pattern's id and name point at suffixes, not at the row's real texts, so they are cleared
  // and the full texts are stored in texts at the same index. More than kParamCount rows would
  // write past both arrays, which stops constant evaluation.
  constexpr void Add(ParamSpec row, const FixedText& id, const FixedText& name) {
    row.id = nullptr;
    row.name = nullptr;
    rows[count] = row;
    texts[count] = {id, name};
    ++count;
  }
  // For rows whose id and name are already complete, such as the global rows; both are copied
  // unchanged into texts.
  constexpr void Add(const ParamSpec& row) { Add(row, MakeText(row.id), MakeText(row.name)); }
};

// One filter block. Source filters pass their number ("osc1Filter1", "1 Filter A "), sum filters
// pass 0 ("filter1", "Filter A ").
constexpr void AddFilterBlock(TableDraft& draft, int source, int which) {
  // which 1 names filter A and any other value B, while ids keep the number itself.
  const char* letter = which == 1 ? "A" : "B";
  for (int offset = 0; offset < kFilterBlockRows; ++offset) {
    ParamSpec row = kFilterRows[offset];
    // The pattern leaves section null, so each block takes the source section or "filter".
    row.section = source > 0 ? kOsc : "filter";
    // The On row's default is the only value that differs between the blocks: A starts on and B
    // off, for every source and for the sum filters alike.
    if (offset == kFilterOnOffset) row.def = which == 1 ? 1.0f : 0.0f;
    if (source > 0) {
      // Ids use the filter number and names the letter: source 3 with which 2 gives
      // "osc3Filter2Cutoff" and "3 Filter B cutoff".
      draft.Add(row, MakeText("osc", source, "Filter", which, row.id),
                MakeText(source, " Filter ", letter, " ", row.name));
    } else {
      // Sum filters drop the source part: "filter1Res" and "Filter A resonance".
      draft.Add(row, MakeText("filter", which, row.id), MakeText("Filter ", letter, " ", row.name));
    }
  }
}

// Families numbered from 1 whose ids and names put the number after a head ("lfo2Rate",
// "LFO 2 rate").
template <int N>
constexpr void AddNumbered(TableDraft& draft, const ParamSpec (&pattern)[N], int count,
                           const char* idHead, const char* nameHead) {
  // The whole pattern is repeated once per number from 1 to count, so all of LFO 1's rows come
  // before LFO 2's.
  for (int n = 1; n <= count; ++n) {
    for (const ParamSpec& row : pattern) {
      // The name head already ends in a space and a second space follows the number: "LFO " + 2 +
      // " " + "rate" gives "LFO 2 rate". Sections come from the pattern unchanged.
      draft.Add(row, MakeText(idHead, n, row.id), MakeText(nameHead, n, " ", row.name));
    }
  }
}

// Every row in table order: the number of sources, eight source families, then the global rows.
constexpr TableDraft BuildTable() {
  TableDraft draft;
  // Row 0 is the source count, value 0..7 for "1".."8", so the source families start at index 1.
  draft.Add(kSourceCountRow);
  // Each source adds 63 + 27 + 27 = 117 rows, so source s starts at 1 + (s - 1) * 117: source 2 at
  // 118, source 8 at 820, with the last source row at 936.
  for (int source = 1; source <= 8; ++source) {
    for (const ParamSpec& row : kSourceRows) {
      draft.Add(row, MakeText("osc", source, row.id), MakeText(source, " ", row.name));
    }
    // Filter A and then filter B directly follow the source's own rows; src::kFilterA and
    // src::kFilterB index into this order.
    AddFilterBlock(draft, source, 1);
    AddFilterBlock(draft, source, 2);
  }
  // tune, spread and filterRouting take indices 937 to 939.
  for (const ParamSpec& row : kAllSourcesRows) draft.Add(row);
  // Source 0 selects the ids without a source prefix; the two sum filter blocks start at 940 and
  // 967.
  AddFilterBlock(draft, 0, 1);
  AddFilterBlock(draft, 0, 2);
  // 82 effect rows at 994 to 1075, ending with the slicer's placement.
  for (const ParamSpec& row : kEffectRows) draft.Add(row);
  // Sixteen steps at 1076 to 1091, each with its own default and the ids "slicerStep1" to
  // "slicerStep16".
  for (int step = 1; step <= 16; ++step) {
    ParamSpec row = kSlicerStepRow;
    row.def = kSlicerStepDefaults[step - 1];
    draft.Add(row, MakeText("slicerStep", step), MakeText("Step ", step));
  }
  // Nine rows at 1092 to 1100, ending with the output volume.
  for (const ParamSpec& row : kPlayRows) draft.Add(row);
  // LFOs, envelopes and matrix rows follow in this order: 24, 16 and 16 rows, from 1101 to 1156.
  AddNumbered(draft, kLfoRows, 4, "lfo", "LFO ");
  AddNumbered(draft, kEnvelopeRows, 2, "env", "Envelope ");
  AddNumbered(draft, kMatrixRows, 8, "matrix", "Matrix ");
  // Eight macros end the table at 1157 to 1164, making 1165 rows in all; kParamCount must be at
  // least this, or Add stops the build.
  for (int macro = 1; macro <= 8; ++macro) {
    draft.Add(kMacroRow, MakeText("macro", macro), MakeText("Macro ", macro));
  }
  return draft;
}

}  // namespace corvanthe::paramrows
