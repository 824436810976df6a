/*
 * Gives each parameter row a fixed integer index: family bases and strides, single-row constants,
 * and per-family offsets that the constexpr helpers at the end combine into one row number. The
 * numbering is contiguous and has no gaps. Row 0 comes first, then eight source families of 117
 * rows starting at row 1, three single rows, and two 27-row sum filter blocks. After those come
 * the effect, slicer, arp, LFO, envelope, matrix and macro rows, ending at 1164. The helpers do no
 * range checks, so an index outside its family yields a row that belongs to a neighbouring family.
 */
#pragma once
// Named parameter indices, so the engine never spells raw row numbers. Every constant here is
// checked against the table's ids at build time (engine/params/ParamIndexCheck.cpp).

namespace corvanthe::param {

// ---- Families -------------------------------------------------------------------------------

inline constexpr int kMaxSources = 8;
// Source families start at row 1 because row 0 is kOscCount. Eight families at stride 117 fill
// rows 1 to 936, so the next free row is 1 + 117 * 8 = 937, which is kTune.
inline constexpr int kSourceBase = 1;
// The stride equals the last source offset plus one block: src::kFilterB (90) + kFilterBlockSize
// (27) = 117. Adding a source row means raising this value and every base after it.
inline constexpr int kSourceStride = 117;
// Matches the 27 offsets in namespace filt (0 to 26). The same block size serves both filters of
// each source and both sum filters.
inline constexpr int kFilterBlockSize = 27;
// Follows the three single rows at 937 to 939. The block spans 940 to 966, so the second sum
// filter starts right after it.
inline constexpr int kSumFilter1Base = 940;
// Spans 967 to 993. kGlide at 994 is the first row after it.
inline constexpr int kSumFilter2Base = 967;
// Shares its value with kSlicerStep1. SlicerStepParam(0) returns this row and SlicerStepParam(15)
// returns 1091.
inline constexpr int kSlicerStepBase = 1076;
inline constexpr int kSlicerStepCount = 16;
// Four LFOs of six rows span 1101 to 1124, and kEnvBase follows at 1125.
inline constexpr int kLfoBase = 1101;
inline constexpr int kLfoStride = 6;
inline constexpr int kLfoCount = 4;
// Two envelopes of eight rows span 1125 to 1140, and kMatrixBase follows at 1141.
inline constexpr int kEnvBase = 1125;
inline constexpr int kEnvStride = 8;
inline constexpr int kEnvCount = 2;
// Each matrix row takes two parameter rows, a source then an amount, so eight rows span 1141 to
// 1156.
inline constexpr int kMatrixBase = 1141;
inline constexpr int kMatrixRowCount = 8;
// Eight macros span 1157 to 1164, the highest index in this file.
inline constexpr int kMacroBase = 1157;
inline constexpr int kMacroCount = 8;

// ---- Single rows ----------------------------------------------------------------------------

inline constexpr int kOscCount = 0;

// These three rows sit between the last source family, which ends at 936, and the first sum filter
// block at 940.
inline constexpr int kTune = 937;
inline constexpr int kSpread = 938;
inline constexpr int kFilterRouting = 939;

// This group starts right after the second sum filter block (967 + 27 = 994).
inline constexpr int kGlide = 994;
inline constexpr int kVibRate = 995;
inline constexpr int kVibDepth = 996;
inline constexpr int kSweep = 997;
inline constexpr int kSweepTime = 998;

inline constexpr int kChordOn = 999;
inline constexpr int kChordQuality = 1000;
inline constexpr int kChordBass = 1001;
inline constexpr int kChordType = 1002;

// The effect rows run in unit order. Each unit's group starts with its on switch: fx at 1003,
// phaser at 1009, lo-fi units at 1015, delay at 1046, reverb at 1056 and slicer at 1069.
inline constexpr int kFxOn = 1003;
inline constexpr int kFxBbd = 1004;
inline constexpr int kFxType = 1005;
inline constexpr int kFxRate = 1006;
inline constexpr int kFxDepth = 1007;
inline constexpr int kFxMix = 1008;

inline constexpr int kPhaserOn = 1009;
inline constexpr int kPhaserStages = 1010;
inline constexpr int kPhaserRate = 1011;
inline constexpr int kPhaserDepth = 1012;
inline constexpr int kPhaserFeedback = 1013;
inline constexpr int kPhaserWidth = 1014;

// Each lo-fi unit has its own on switch. The units that carry a Place row are wow, flutter, crush,
// tape and vinyl.
inline constexpr int kDriftOn = 1015;
inline constexpr int kDriftDepth = 1016;
inline constexpr int kDriftRate = 1017;
inline constexpr int kDriftShape = 1018;
inline constexpr int kWowOn = 1019;
inline constexpr int kWowDepth = 1020;
inline constexpr int kWowRate = 1021;
inline constexpr int kWowShape = 1022;
inline constexpr int kWowPlace = 1023;
inline constexpr int kFlutterOn = 1024;
inline constexpr int kFlutterDepth = 1025;
inline constexpr int kFlutterRate = 1026;
inline constexpr int kFlutterPlace = 1027;
inline constexpr int kCrushOn = 1028;
inline constexpr int kCrushMix = 1029;
inline constexpr int kCrushBits = 1030;
inline constexpr int kCrushRate = 1031;
inline constexpr int kCrushPlace = 1032;
inline constexpr int kTapeOn = 1033;
inline constexpr int kTapeDrive = 1034;
inline constexpr int kTapeHiss = 1035;
inline constexpr int kTapeHissMode = 1036;
inline constexpr int kTapePlace = 1037;
inline constexpr int kTapeMachine = 1038;
inline constexpr int kTapeDropouts = 1039;
inline constexpr int kVinylOn = 1040;
inline constexpr int kVinylCrackle = 1041;
inline constexpr int kVinylNoise = 1042;
inline constexpr int kVinylWear = 1043;
inline constexpr int kVinylPlace = 1044;
inline constexpr int kVinylMode = 1045;

inline constexpr int kDelayOn = 1046;
inline constexpr int kDelayBbd = 1047;
inline constexpr int kDelayMix = 1048;
inline constexpr int kDelaySync = 1049;
inline constexpr int kDelayTime = 1050;
inline constexpr int kDelayNote = 1051;
inline constexpr int kDelayFeedback = 1052;
inline constexpr int kDelayMode = 1053;
inline constexpr int kDelayLoCut = 1054;
inline constexpr int kDelayHiCut = 1055;

inline constexpr int kReverbOn = 1056;
inline constexpr int kReverbMix = 1057;
inline constexpr int kReverbPredelay = 1058;
inline constexpr int kReverbSize = 1059;
inline constexpr int kReverbDecay = 1060;
inline constexpr int kReverbDamp = 1061;
inline constexpr int kReverbLoCut = 1062;
inline constexpr int kReverbMod = 1063;
inline constexpr int kReverbWidth = 1064;
inline constexpr int kReverbType = 1065;
inline constexpr int kReverbFreeze = 1066;
inline constexpr int kReverbShimmer = 1067;
inline constexpr int kReverbShift = 1068;

inline constexpr int kSlicerOn = 1069;
inline constexpr int kSlicerRate = 1070;
inline constexpr int kSlicerLength = 1071;
inline constexpr int kSlicerDepth = 1072;
inline constexpr int kSlicerGate = 1073;
inline constexpr int kSlicerTempo = 1074;
inline constexpr int kSlicerPlace = 1075;

// Each named step equals SlicerStepParam(step - 1). For example, kSlicerStep9 is 1076 + 8 = 1084.
inline constexpr int kSlicerStep1 = 1076;
inline constexpr int kSlicerStep2 = 1077;
inline constexpr int kSlicerStep3 = 1078;
inline constexpr int kSlicerStep4 = 1079;
inline constexpr int kSlicerStep5 = 1080;
inline constexpr int kSlicerStep6 = 1081;
inline constexpr int kSlicerStep7 = 1082;
inline constexpr int kSlicerStep8 = 1083;
inline constexpr int kSlicerStep9 = 1084;
inline constexpr int kSlicerStep10 = 1085;
inline constexpr int kSlicerStep11 = 1086;
inline constexpr int kSlicerStep12 = 1087;
inline constexpr int kSlicerStep13 = 1088;
inline constexpr int kSlicerStep14 = 1089;
inline constexpr int kSlicerStep15 = 1090;
inline constexpr int kSlicerStep16 = 1091;

inline constexpr int kArpOn = 1092;
inline constexpr int kArpHold = 1093;
inline constexpr int kArpMode = 1094;
inline constexpr int kArpRate = 1095;
inline constexpr int kArpOctaves = 1096;
inline constexpr int kArpGate = 1097;
inline constexpr int kArpSwing = 1098;
// kModDest and kVolume fill 1099 and 1100, so kLfo1Shape lands exactly on kLfoBase.
inline constexpr int kModDest = 1099;
inline constexpr int kVolume = 1100;

// Each named LFO row equals LfoParam(i, offset). For example, LfoParam(3, lfo::kPolarity) = 1101 +
// 18 + 5 = 1124, which is kLfo4Polarity.
inline constexpr int kLfo1Shape = 1101;
inline constexpr int kLfo1Rate = 1102;
inline constexpr int kLfo1Depth = 1103;
inline constexpr int kLfo1Reset = 1104;
inline constexpr int kLfo1Single = 1105;
inline constexpr int kLfo1Polarity = 1106;
inline constexpr int kLfo2Shape = 1107;
inline constexpr int kLfo2Rate = 1108;
inline constexpr int kLfo2Depth = 1109;
inline constexpr int kLfo2Reset = 1110;
inline constexpr int kLfo2Single = 1111;
inline constexpr int kLfo2Polarity = 1112;
inline constexpr int kLfo3Shape = 1113;
inline constexpr int kLfo3Rate = 1114;
inline constexpr int kLfo3Depth = 1115;
inline constexpr int kLfo3Reset = 1116;
inline constexpr int kLfo3Single = 1117;
inline constexpr int kLfo3Polarity = 1118;
inline constexpr int kLfo4Shape = 1119;
inline constexpr int kLfo4Rate = 1120;
inline constexpr int kLfo4Depth = 1121;
inline constexpr int kLfo4Reset = 1122;
inline constexpr int kLfo4Single = 1123;
inline constexpr int kLfo4Polarity = 1124;

// Each named envelope row equals EnvParam(i, offset). For example, EnvParam(1, env::kRelease) =
// 1125 + 8 + 3 = 1136, which is kEnv2Release.
inline constexpr int kEnv1Attack = 1125;
inline constexpr int kEnv1Decay = 1126;
inline constexpr int kEnv1Sustain = 1127;
inline constexpr int kEnv1Release = 1128;
inline constexpr int kEnv1Amount = 1129;
inline constexpr int kEnv1AttackCurve = 1130;
inline constexpr int kEnv1DecayCurve = 1131;
inline constexpr int kEnv1ReleaseCurve = 1132;
inline constexpr int kEnv2Attack = 1133;
inline constexpr int kEnv2Decay = 1134;
inline constexpr int kEnv2Sustain = 1135;
inline constexpr int kEnv2Release = 1136;
inline constexpr int kEnv2Amount = 1137;
inline constexpr int kEnv2AttackCurve = 1138;
inline constexpr int kEnv2DecayCurve = 1139;
inline constexpr int kEnv2ReleaseCurve = 1140;

// Source and amount rows alternate. MatrixSourceParam(7) = 1141 + 14 = 1155 is kMatrix8Source, and
// MatrixAmountParam(7) adds one to give 1156.
inline constexpr int kMatrix1Source = 1141;
inline constexpr int kMatrix1Amount = 1142;
inline constexpr int kMatrix2Source = 1143;
inline constexpr int kMatrix2Amount = 1144;
inline constexpr int kMatrix3Source = 1145;
inline constexpr int kMatrix3Amount = 1146;
inline constexpr int kMatrix4Source = 1147;
inline constexpr int kMatrix4Amount = 1148;
inline constexpr int kMatrix5Source = 1149;
inline constexpr int kMatrix5Amount = 1150;
inline constexpr int kMatrix6Source = 1151;
inline constexpr int kMatrix6Amount = 1152;
inline constexpr int kMatrix7Source = 1153;
inline constexpr int kMatrix7Amount = 1154;
inline constexpr int kMatrix8Source = 1155;
inline constexpr int kMatrix8Amount = 1156;

// MacroParam(m) gives kMacro(m + 1). For example, MacroParam(0) = 1157.
inline constexpr int kMacro1 = 1157;
inline constexpr int kMacro2 = 1158;
inline constexpr int kMacro3 = 1159;
inline constexpr int kMacro4 = 1160;
inline constexpr int kMacro5 = 1161;
inline constexpr int kMacro6 = 1162;
inline constexpr int kMacro7 = 1163;
inline constexpr int kMacro8 = 1164;

// ---- Offsets within a source family (source s = 0..7 starts at kSourceBase + kSourceStride s) --

namespace src {
// These offsets are added to kSourceBase + kSourceStride * s. For example, kPitch of source 2 is 1
// + 234 + 4 = 239.
inline constexpr int kOn = 0;
inline constexpr int kWave = 1;
inline constexpr int kPos = 2;
inline constexpr int kLevel = 3;
inline constexpr int kPitch = 4;
inline constexpr int kPan = 5;
inline constexpr int kSub = 6;
inline constexpr int kMode = 7;
inline constexpr int kLength = 8;
inline constexpr int kGrain = 9;
inline constexpr int kDensity = 10;
inline constexpr int kSpray = 11;
inline constexpr int kType = 12;
inline constexpr int kExciter = 13;
inline constexpr int kInput = 14;
inline constexpr int kGate = 15;
inline constexpr int kExAttack = 16;
inline constexpr int kExDecay = 17;
inline constexpr int kExSustain = 18;
inline constexpr int kColour = 19;
inline constexpr int kModel = 20;
inline constexpr int kStructure = 21;
inline constexpr int kBright = 22;
inline constexpr int kDamping = 23;
inline constexpr int kStrike = 24;
inline constexpr int kBbd = 25;
inline constexpr int kInvert = 26;
inline constexpr int kFmAlgorithm = 27;
inline constexpr int kFmRatioMode = 28;
inline constexpr int kFmVelocity = 29;
inline constexpr int kFmCarrierEnv = 30;
inline constexpr int kFmCarrier = 31;
inline constexpr int kFmModulator = 32;
inline constexpr int kFmIndex = 33;
inline constexpr int kFmHarmonics = 34;
inline constexpr int kFmFeedback = 35;
inline constexpr int kFmDetune = 36;
inline constexpr int kFmMix = 37;
inline constexpr int kFmModEnv = 38;
inline constexpr int kFold = 39;
inline constexpr int kSymmetry = 40;
inline constexpr int kPdShape = 41;
inline constexpr int kPdShape2 = 42;
inline constexpr int kPdAmount = 43;
inline constexpr int kPdResonance = 44;
inline constexpr int kPdSkew = 45;
inline constexpr int kPdEnv = 46;
inline constexpr int kPdAttack = 47;
inline constexpr int kPdDecay = 48;
inline constexpr int kPdSustain = 49;
inline constexpr int kPdResEnv = 50;
inline constexpr int kPdVelocity = 51;
inline constexpr int kAirType = 52;
inline constexpr int kAirColour = 53;
inline constexpr int kAirTrack = 54;
// The amp envelope orders its rows as attack, curve, decay, curve, sustain, release, curve. This
// differs from namespace env, so env offsets cannot be reused here.
inline constexpr int kAmpAttack = 55;
inline constexpr int kAmpAttackCurve = 56;
inline constexpr int kAmpDecay = 57;
inline constexpr int kAmpDecayCurve = 58;
inline constexpr int kAmpSustain = 59;
inline constexpr int kAmpRelease = 60;
inline constexpr int kAmpReleaseCurve = 61;
inline constexpr int kRouting = 62;
// The source's two filter blocks, kFilterBlockSize rows each, offsets in namespace filt.
inline constexpr int kFilterA = 63;
// Equals kFilterA + kFilterBlockSize, and 90 + 27 = 117. Filter B therefore ends each source
// family exactly at the stride.
inline constexpr int kFilterB = 90;
}  // namespace src

// ---- Offsets within a filter block (both filters of every source, the two sum filters) ------

namespace filt {
// These offsets are added to a block start. For a source filter the start is SourceParam(s,
// kFilterA or kFilterB); for a sum filter it is kSumFilter1Base or kSumFilter2Base.
inline constexpr int kOn = 0;
inline constexpr int kType = 1;
inline constexpr int kCutoff = 2;
inline constexpr int kRes = 3;
inline constexpr int kKey = 4;
inline constexpr int kEnv = 5;
inline constexpr int kAttack = 6;
inline constexpr int kAttackCurve = 7;
inline constexpr int kDecay = 8;
inline constexpr int kDecayCurve = 9;
inline constexpr int kSustain = 10;
inline constexpr int kRelease = 11;
inline constexpr int kReleaseCurve = 12;
inline constexpr int kLfoAShape = 13;
inline constexpr int kLfoARate = 14;
inline constexpr int kLfoADepth = 15;
inline constexpr int kLfoAReset = 16;
inline constexpr int kLfoASingle = 17;
inline constexpr int kLfoAPolarity = 18;
inline constexpr int kLfoADest = 19;
inline constexpr int kLfoBShape = 20;
inline constexpr int kLfoBRate = 21;
inline constexpr int kLfoBDepth = 22;
inline constexpr int kLfoBReset = 23;
inline constexpr int kLfoBSingle = 24;
inline constexpr int kLfoBPolarity = 25;
inline constexpr int kLfoBDest = 26;
}  // namespace filt

// ---- Offsets within an LFO and an envelope ---------------------------------------------------

namespace lfo {
// The order matches the named rows kLfo1Shape to kLfo1Polarity, so offset 5 is the last row of
// each six-row LFO block.
inline constexpr int kShape = 0;
inline constexpr int kRate = 1;
inline constexpr int kDepth = 2;
inline constexpr int kReset = 3;
inline constexpr int kSingle = 4;
inline constexpr int kPolarity = 5;
}  // namespace lfo

namespace env {
// The order matches kEnv1Attack to kEnv1ReleaseCurve, with amount at offset 4 and the three curves
// after it.
inline constexpr int kAttack = 0;
inline constexpr int kDecay = 1;
inline constexpr int kSustain = 2;
inline constexpr int kRelease = 3;
inline constexpr int kAmount = 4;
inline constexpr int kAttackCurve = 5;
inline constexpr int kDecayCurve = 6;
inline constexpr int kReleaseCurve = 7;
}  // namespace env

// ---- Index arithmetic (all numbers from 0) ---------------------------------------------------

constexpr int SourceParam(int source, int offset) {
  // There is no range check. A source of 8 gives 1 + 936 + offset, which lands on kTune and the
  // rows after it.
  return kSourceBase + kSourceStride * source + offset;
}

// which: 0 for filter A, 1 for filter B.
constexpr int SourceFilterParam(int source, int which, int offset) {
  // Any which other than 0 selects filter B. For example, SourceFilterParam(7, 1, filt::kCutoff) =
  // SourceParam(7, 92) = 1 + 819 + 92 = 912.
  return SourceParam(source, (which == 0 ? src::kFilterA : src::kFilterB) + offset);
}

// which: 0 for sum filter A, 1 for sum filter B.
constexpr int SumFilterParam(int which, int offset) {
  // Any which other than 0 selects the second block. For example, SumFilterParam(1, filt::kRes) =
  // 967 + 3 = 970.
  return (which == 0 ? kSumFilter1Base : kSumFilter2Base) + offset;
}

// The index must stay in 0 to 3. LfoParam(4, 0) = 1125, which is kEnv1Attack.
constexpr int LfoParam(int index, int offset) { return kLfoBase + kLfoStride * index + offset; }

// The index must stay in 0 to 1. EnvParam(2, 0) = 1141, which is kMatrix1Source.
constexpr int EnvParam(int index, int offset) { return kEnvBase + kEnvStride * index + offset; }

// The row must stay in 0 to 7. MatrixSourceParam(8) = 1157, which is kMacro1.
constexpr int MatrixSourceParam(int row) { return kMatrixBase + 2 * row; }

constexpr int MatrixAmountParam(int row) { return kMatrixBase + 2 * row + 1; }

// The macro index must stay in 0 to 7. MacroParam(8) = 1165 is past the last row.
constexpr int MacroParam(int macro) { return kMacroBase + macro; }

// The step must stay in 0 to 15. SlicerStepParam(16) = 1092, which is kArpOn.
constexpr int SlicerStepParam(int step) { return kSlicerStepBase + step; }

}  // namespace corvanthe::param
