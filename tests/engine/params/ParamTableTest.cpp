/*
 * Checks the parameter table against the rules hosts and the engine rely on: unique
 * lower-camel-case ids, per-kind column rules, row counts per section, fixed index ranges per
 * family, named index helpers, exact id lookup, and spot rows spelt out by hand. The value
 * functions are checked as well: ConstrainValue clamps, quantises and maps NaN to the default;
 * FromNormalized and ToNormalized map through the skew curve and must round-trip on every row. Row
 * looks ids up through FindParam, so a lookup failure shows as a test failure rather than an
 * out-of-range read.
 */
#include "engine/params/ParamIndex.h"
#include "engine/params/ParamTable.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace corvanthe {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A missing id adds a failure and falls back to row 0, so the calling test can go on without
// indexing at −1.
const ParamSpec& Row(const char* id) {
  const int index = FindParam(id);
  EXPECT_GE(index, 0) << id;
  return kParamSpecs[index < 0 ? 0 : index];
}

// Counts items as separators plus one, so "Off|On" gives 2 and an empty string gives 1.
int ItemCount(const char* choices) {
  int items = 1;
  for (const char* c = choices; *c != '\0'; ++c) items += *c == '|';
  return items;
}

// These are the only continuous rows with step 1: one pitch row per source, found through
// SourceParam so the check follows the layout.
bool IsSourcePitchRow(int index) {
  for (int s = 0; s < param::kMaxSources; ++s) {
    if (index == param::SourceParam(s, param::src::kPitch)) return true;
  }
  return false;
}

TEST(ParamSpecs, IdsAreUniqueLowerCamelCaseAndTextsPresent) {
  ASSERT_EQ(kParamSpecs.size(), 1165u);
  std::set<std::string> ids;
  for (const ParamSpec& row : kParamSpecs) {
    ASSERT_NE(row.id, nullptr);
    ASSERT_NE(row.name, nullptr);
    ASSERT_NE(row.section, nullptr);
    ASSERT_NE(row.unit, nullptr);
    ASSERT_NE(row.choices, nullptr);
    // insert reports false for an id already seen, which catches duplicates anywhere in the table.
    EXPECT_TRUE(ids.insert(row.id).second) << "duplicate id " << row.id;
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(row.id[0]))) << row.id;
    for (const char* c = row.id; *c != '\0'; ++c) {
      // Only letters and digits are allowed after the lowercase first letter, so ids have no
      // spaces, underscores or punctuation.
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(*c))) << row.id;
    }
    EXPECT_GT(std::strlen(row.name), 0u) << row.id;
  }
}

TEST(ParamSpecs, EveryRowKeepsTheRulesOfItsKind) {
  const std::set<std::string> units = {"",    "%",   "s",  "Hz",  "st",  "pan",
                                       "ratio", "ct", "deg", "bit", "BPM", "dB"};
  // Allowed skew exponents for continuous rows. Choice and toggle rows must use 1.
  const std::set<float> skews = {1.0f, 2.0f, 3.0f, 3.5f, 4.0f};
  // Distinct choice lists over all toggles and choices. Every toggle adds the same "Off|On".
  std::set<std::string> choiceTexts;
  for (int i = 0; i < kParamCount; ++i) {
    const ParamSpec& row = kParamSpecs[i];
    SCOPED_TRACE(row.id);
    EXPECT_GT(row.max, row.min);
    EXPECT_GE(row.def, row.min);
    EXPECT_LE(row.def, row.max);
    // A default is already a value the row can hold.
    EXPECT_EQ(ConstrainValue(row, row.def), row.def);
    EXPECT_EQ(units.count(row.unit), 1u);
    switch (row.kind) {
      case ParamKind::Toggle:
        EXPECT_EQ(row.min, 0.0f);
        EXPECT_EQ(row.max, 1.0f);
        EXPECT_STREQ(row.choices, "Off|On");
        EXPECT_EQ(row.skew, 1.0f);
        EXPECT_EQ(row.step, 0.0f);
        EXPECT_STREQ(row.unit, "");
        choiceTexts.insert(row.choices);
        break;
      case ParamKind::Choice:
        EXPECT_EQ(row.min, 0.0f);
        // Choices are indices from 0, so "Lin|Log|Exp" has 3 items and max 2.
        EXPECT_EQ(row.max, static_cast<float>(ItemCount(row.choices) - 1));
        EXPECT_EQ(row.skew, 1.0f);
        EXPECT_EQ(row.step, 0.0f);
        EXPECT_STREQ(row.unit, "");
        choiceTexts.insert(row.choices);
        break;
      case ParamKind::Continuous:
        EXPECT_STREQ(row.choices, "");
        EXPECT_EQ(skews.count(row.skew), 1u);
        EXPECT_EQ(row.step, IsSourcePitchRow(i) ? 1.0f : 0.0f);
        break;
      default:
        ADD_FAILURE() << "unknown kind " << static_cast<int>(row.kind);
    }
  }
  // 41 distinct choice texts in total, counting "Off|On" once.
  EXPECT_EQ(choiceTexts.size(), 41u);
}

TEST(ParamSpecs, SectionsHoldTheirRowCounts) {
  // The counts add up to all 1165 rows. "osc" holds oscCount plus eight sources of 117 rows each
  // (1 + 936 = 937).
  const std::map<std::string, int> expected = {
      {"osc", 937},     {"filter", 55},  {"lofi", 31},     {"lfo", 24},   {"slicer", 22},
      {"envelope", 16}, {"matrix", 16},  {"reverb", 13},   {"delay", 10}, {"macro", 8},
      {"ensemble", 6},  {"phaser", 6},   {"arp", 6},       {"chord", 4},  {"pitch", 3},
      {"allsources", 2}, {"vibrato", 2}, {"mod", 2},       {"tempo", 1},  {"output", 1}};
  std::map<std::string, int> counted;
  for (const ParamSpec& row : kParamSpecs) ++counted[row.section];
  EXPECT_EQ(counted, expected);
}

TEST(ParamSpecs, FamiliesOccupyTheirIndexRanges) {
  struct Family {
    int first;
    const char* firstId;
    int last;
    const char* lastId;
  };
  // Each source takes 117 rows, so source 8 starts at 1 + 7 × 117 = 820 and ends at 936. The
  // middle sources are covered by the sweep below.
  const Family families[] = {
      {0, "oscCount", 0, "oscCount"},
      {1, "osc1On", 117, "osc1Filter2LfoBDest"},
      {118, "osc2On", 234, "osc2Filter2LfoBDest"},
      {820, "osc8On", 936, "osc8Filter2LfoBDest"},
      {937, "tune", 938, "spread"},
      {939, "filterRouting", 939, "filterRouting"},
      {940, "filter1On", 966, "filter1LfoBDest"},
      {967, "filter2On", 993, "filter2LfoBDest"},
      {994, "glide", 998, "sweepTime"},
      {999, "chordOn", 1002, "chordType"},
      {1003, "fxOn", 1008, "fxMix"},
      {1009, "phaserOn", 1014, "phaserWidth"},
      {1015, "driftOn", 1045, "vinylMode"},
      {1046, "delayOn", 1055, "delayHiCut"},
      {1056, "reverbOn", 1068, "reverbShift"},
      {1069, "slicerOn", 1075, "slicerPlace"},
      {1076, "slicerStep1", 1091, "slicerStep16"},
      {1092, "arpOn", 1098, "arpSwing"},
      {1099, "modDest", 1100, "volume"},
      {1101, "lfo1Shape", 1106, "lfo1Polarity"},
      {1119, "lfo4Shape", 1124, "lfo4Polarity"},
      {1125, "env1Attack", 1132, "env1ReleaseCurve"},
      {1133, "env2Attack", 1140, "env2ReleaseCurve"},
      {1141, "matrix1Source", 1156, "matrix8Amount"},
      {1157, "macro1", 1164, "macro8"},
  };
  for (const Family& f : families) {
    EXPECT_STREQ(kParamSpecs[f.first].id, f.firstId);
    EXPECT_STREQ(kParamSpecs[f.last].id, f.lastId);
  }
  for (int i = 0; i < kParamCount; ++i) {
    const bool source = i >= 1 && i <= 936;
    // Index 0, oscCount, also begins with "osc", so it is excluded by i > 0. Only indices 1..936
    // may be source rows.
    EXPECT_EQ(std::strncmp(kParamSpecs[i].id, "osc", 3) == 0 && i > 0, source) << i;
  }
}

TEST(ParamSpecs, NamedIndicesLeadToTheirRows) {
  using namespace param;
  const std::pair<int, const char*> named[] = {
      {kOscCount, "oscCount"},
      {kTune, "tune"},
      {kFilterRouting, "filterRouting"},
      {kFxOn, "fxOn"},
      {kSlicerTempo, "slicerTempo"},
      {kSlicerStep1, "slicerStep1"},
      {kSlicerStep16, "slicerStep16"},
      {kArpHold, "arpHold"},
      {kModDest, "modDest"},
      {kVolume, "volume"},
      {kMatrix1Source, "matrix1Source"},
      {kMacro8, "macro8"},
      {SourceParam(4, src::kPitch), "osc5Pitch"},
      {SourceParam(7, src::kRouting), "osc8Routing"},
      {SourceFilterParam(0, 0, filt::kOn), "osc1Filter1On"},
      {SourceFilterParam(7, 1, filt::kLfoBDest), "osc8Filter2LfoBDest"},
      {SumFilterParam(0, filt::kCutoff), "filter1Cutoff"},
      {SumFilterParam(1, filt::kLfoBDest), "filter2LfoBDest"},
      {LfoParam(3, lfo::kPolarity), "lfo4Polarity"},
      {EnvParam(1, env::kReleaseCurve), "env2ReleaseCurve"},
      {MatrixSourceParam(4), "matrix5Source"},
      {MatrixAmountParam(7), "matrix8Amount"},
      {MacroParam(0), "macro1"},
      {SlicerStepParam(15), "slicerStep16"},
  };
  for (const auto& [index, id] : named) EXPECT_EQ(FindParam(id), index) << id;
  // Source 5 starts at 1 + 4 × 117 = 469, and pitch sits 4 rows in, as osc1Pitch is at index 5,
  // giving 473.
  EXPECT_EQ(SourceParam(4, src::kPitch), 473);
  EXPECT_EQ(kVolume, 1100);
  EXPECT_EQ(kSlicerTempo, 1074);
  EXPECT_EQ(kArpHold, 1093);
  // arpHold sits in the arp family's index range but in the "mod" section, so sections and
  // families are checked separately.
  EXPECT_STREQ(kParamSpecs[kArpHold].section, "mod");
  EXPECT_EQ(kModDest, 1099);
}

TEST(ParamSpecs, FindParamMatchesWholeIdsExactly) {
  // Matches must be whole and case-sensitive: a prefix, an extra character, a trailing space or a
  // wrong case all give −1, as does the empty string.
  const std::pair<const char*, int> cases[] = {
      {"oscCount", 0},   {"macro8", 1164}, {"osc1Wave", 2},   {"filterRouting", 939},
      {"osc9On", -1},    {"", -1},         {"OSCCOUNT", -1},  {"OscCount", -1},
      {"oscCoun", -1},   {"oscCountX", -1}, {"osc1Wave ", -1}, {"macro", -1},
  };
  for (const auto& [id, index] : cases) EXPECT_EQ(FindParam(id), index) << '"' << id << '"';
  EXPECT_EQ(FindParam(nullptr), -1);
  // Every id in the table must lead back to its own index.
  for (int i = 0; i < kParamCount; ++i) ASSERT_EQ(FindParam(kParamSpecs[i].id), i);
}

// A few rows of every family, spelt out independently of the generator.
struct ExpectedRow {
  int index;
  const char* id;
  const char* name;
  const char* section;
  ParamKind kind;
  float min, max, def, skew;
  const char* unit;
  const char* choices;
  float step;
};

constexpr ParamKind kCont = ParamKind::Continuous;
constexpr ParamKind kTog = ParamKind::Toggle;
constexpr ParamKind kChoice = ParamKind::Choice;
constexpr const char* kOffOn = "Off|On";
constexpr const char* kCurves = "Lin|Log|Exp";
constexpr const char* kLfoTargets = "Cutoff|Resonance|Key track|Envelope";

// Indices inside sources follow the 117-row stride. For example, osc3Grain at 244 is source 3's
// start, 235, plus 9.
const ExpectedRow kExpectedRows[] = {
    {0, "oscCount", "Sources", "osc", kChoice, 0, 7, 0, 1, "", "1|2|3|4|5|6|7|8", 0},
    {1, "osc1On", "1 On", "osc", kTog, 0, 1, 1, 1, "", kOffOn, 0},
    {3, "osc1Pos", "1 Position", "osc", kCont, 0, 1, 0, 1, "%", "", 0},
    {5, "osc1Pitch", "1 Pitch", "osc", kCont, -24, 24, 0, 1, "st", "", 1},
    {56, "osc1AmpAttack", "1 Amp attack", "osc", kCont, 0.001f, 20, 0.08f, 3.5f, "s", "", 0},
    {244, "osc3Grain", "3 Grain", "osc", kCont, 0.01f, 0.5f, 0.12f, 2, "s", "", 0},
    {382, "osc4FmCarrierEnv", "4 FM carrier envelope", "osc", kChoice, 0, 1, 0, 1, "",
     "Amp|Own", 0},
    {473, "osc5Pitch", "5 Pitch", "osc", kCont, -24, 24, 0, 1, "st", "", 1},
    {882, "osc8Routing", "8 Routing", "osc", kChoice, 0, 1, 0, 1, "", "Series|Parallel", 0},
    {64, "osc1Filter1On", "1 Filter A on", "osc", kTog, 0, 1, 1, 1, "", kOffOn, 0},
    {91, "osc1Filter2On", "1 Filter B on", "osc", kTog, 0, 1, 0, 1, "", kOffOn, 0},
    {444, "osc4Filter2Cutoff", "4 Filter B cutoff", "osc", kCont, 20, 20000, 20000, 4, "Hz", "",
     0},
    {900, "osc8Filter1LfoASingle", "8 Filter A LFO 1 single shot", "osc", kTog, 0, 1, 0, 1, "",
     kOffOn, 0},
    {942, "filter1Cutoff", "Filter A cutoff", "filter", kCont, 20, 20000, 20000, 4, "Hz", "", 0},
    {967, "filter2On", "Filter B on", "filter", kTog, 0, 1, 0, 1, "", kOffOn, 0},
    {986, "filter2LfoADest", "Filter B LFO 1 to", "filter", kChoice, 0, 3, 0, 1, "", kLfoTargets,
     0},
    {993, "filter2LfoBDest", "Filter B LFO 2 to", "filter", kChoice, 0, 3, 1, 1, "", kLfoTargets,
     0},
    {937, "tune", "Tune", "allsources", kCont, -12, 12, 0, 1, "st", "", 0},
    {939, "filterRouting", "Routing", "filter", kChoice, 0, 1, 0, 1, "", "Series|Parallel", 0},
    {1013, "phaserFeedback", "Feedback", "phaser", kCont, -0.9f, 0.9f, 0, 1, "%", "", 0},
    {1031, "crushRate", "Crush rate", "lofi", kCont, 2000, 48000, 28000, 2, "Hz", "", 0},
    {1051, "delayNote", "Note", "delay", kChoice, 0, 11, 7, 1, "",
     "1/32|1/16 T|1/16|1/8 T|1/16 D|1/8|1/4 T|1/8 D|1/4|1/2 T|1/4 D|1/2", 0},
    {1074, "slicerTempo", "Tempo", "tempo", kCont, 60, 200, 138, 1, "BPM", "", 0},
    {1077, "slicerStep2", "Step 2", "slicer", kCont, 0, 1, 0, 1, "%", "", 0},
    {1086, "slicerStep11", "Step 11", "slicer", kCont, 0, 1, 1, 1, "%", "", 0},
    {1091, "slicerStep16", "Step 16", "slicer", kCont, 0, 1, 0, 1, "%", "", 0},
    {1093, "arpHold", "Hold", "mod", kTog, 0, 1, 0, 1, "", kOffOn, 0},
    {1100, "volume", "Volume", "output", kCont, -60, 24, -6, 1, "dB", "", 0},
    {1114, "lfo3Rate", "LFO 3 rate", "lfo", kCont, 0.02f, 20, 1, 3, "Hz", "", 0},
    {1123, "lfo4Single", "LFO 4 single shot", "lfo", kTog, 0, 1, 0, 1, "", kOffOn, 0},
    {1130, "env1AttackCurve", "Envelope 1 attack curve", "envelope", kChoice, 0, 2, 0, 1, "",
     kCurves, 0},
    {1136, "env2Release", "Envelope 2 release", "envelope", kCont, 0.005f, 30, 1, 3.5f, "s", "",
     0},
    {1149, "matrix5Source", "Matrix 5 source", "matrix", kChoice, 0, 9, 0, 1, "",
     "Velocity|Aftertouch|Key|Mod wheel|LFO 1|LFO 2|LFO 3|LFO 4|Env 1|Env 2", 0},
    {1156, "matrix8Amount", "Matrix 8 amount", "matrix", kCont, -1, 1, 0, 1, "%", "", 0},
    {1160, "macro4", "Macro 4", "macro", kCont, 0, 1, 0, 1, "%", "", 0},
};

TEST(ParamSpecs, RowsOfEveryFamilyHoldTheirColumns) {
  for (const ExpectedRow& e : kExpectedRows) {
    const ParamSpec& row = kParamSpecs[e.index];
    SCOPED_TRACE(e.id);
    EXPECT_STREQ(row.id, e.id);
    EXPECT_STREQ(row.name, e.name);
    EXPECT_STREQ(row.section, e.section);
    EXPECT_EQ(row.kind, e.kind);
    EXPECT_EQ(row.min, e.min);
    EXPECT_EQ(row.max, e.max);
    EXPECT_EQ(row.def, e.def);
    EXPECT_EQ(row.skew, e.skew);
    EXPECT_STREQ(row.unit, e.unit);
    EXPECT_STREQ(row.choices, e.choices);
    EXPECT_EQ(row.step, e.step);
  }
}

TEST(ParamSpecs, SourcesRepeatSourceOneExceptForTheirNumber) {
  for (int s = 1; s < param::kMaxSources; ++s) {
    for (int o = 0; o < param::kSourceStride; ++o) {
      const ParamSpec& first = kParamSpecs[param::SourceParam(0, o)];
      const ParamSpec& other = kParamSpecs[param::SourceParam(s, o)];
      const std::string digit = std::to_string(s + 1);
      // first.id + 4 skips "osc1" and first.name + 1 skips the leading "1". This relies on source
      // numbers being a single digit, which holds for sources 2..8.
      EXPECT_EQ(other.id, "osc" + digit + std::string(first.id + 4));
      EXPECT_EQ(other.name, digit + std::string(first.name + 1));
      EXPECT_STREQ(other.section, first.section);
      EXPECT_EQ(other.kind, first.kind);
      EXPECT_EQ(other.min, first.min);
      EXPECT_EQ(other.max, first.max);
      EXPECT_EQ(other.def, first.def);
      EXPECT_EQ(other.skew, first.skew);
      EXPECT_EQ(other.step, first.step);
    }
  }
}

TEST(ParamSpecs, ConstrainValueClampsAndQuantises) {
  struct Case {
    const char* id;
    float in;
    float out;
  };
  // Pitch rounds halves away from zero (3.5 gives 4, −2.5 gives −3). Choices round and clamp, so
  // 1.5 gives 2. Toggles switch at 0.5. Continuous rows with step 0 keep their value, and
  // infinities clamp to the ends.
  const Case cases[] = {
      {"osc1Pitch", 3.4f, 3.0f},   {"osc1Pitch", 3.5f, 4.0f},  {"osc1Pitch", -2.5f, -3.0f},
      {"osc1Pitch", 30.0f, 24.0f}, {"osc1Pitch", -99.0f, -24.0f},
      {"osc1Wave", 1.5f, 2.0f},    {"osc1Wave", 100.0f, 40.0f}, {"osc1Wave", -3.0f, 0.0f},
      {"osc1On", 0.49f, 0.0f},     {"osc1On", 0.5f, 1.0f},     {"osc1On", 7.0f, 1.0f},
      {"volume", -7.3f, -7.3f},    {"volume", 100.0f, 24.0f},  {"volume", -kInf, -60.0f},
      {"filter1Cutoff", kInf, 20000.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConstrainValue(Row(c.id), c.in), c.out) << c.id << " " << c.in;
  }
}

TEST(ParamSpecs, NormalisedPositionsFollowTheSkewCurve) {
  struct Case {
    const char* id;
    float normalized;
    float value;
  };
  // Values are min + range × x^skew with x clamped to 0..1. For cutoff, 20 + 19980 × 0.5⁴ =
  // 1268.75. Quantised rows then round: oscCount at 0.5 gives 3.5, rounded to 4; osc1Pitch at 0.51
  // gives 0.48, rounded to 0.
  const Case fromCases[] = {
      {"filter1Cutoff", 0.5f, 1268.75f}, {"filter1Cutoff", -1.0f, 20.0f},
      {"filter1Cutoff", 2.0f, 20000.0f}, {"oscCount", 0.5f, 4.0f},
      {"osc1Pitch", 0.51f, 0.0f},        {"volume", 0.0f, -60.0f},
      {"osc1On", 0.5f, 1.0f},            {"filter1Cutoff", kInf, 20000.0f},
  };
  for (const Case& c : fromCases) {
    EXPECT_EQ(FromNormalized(Row(c.id), c.normalized), c.value) << c.id << " " << c.normalized;
  }
  // ToNormalized clamps and quantises before mapping. Cutoff 10 and 30000 give 0 and 1; oscCount
  // 3.4 becomes 3, giving 3/7; volume −18 gives (−18 + 60) / 84 = 0.5.
  const Case toCases[] = {
      {"filter1Cutoff", 0.5f, 1268.75f}, {"filter1Cutoff", 0.0f, 10.0f},
      {"filter1Cutoff", 1.0f, 30000.0f}, {"volume", 0.5f, -18.0f},
      {"oscCount", 3.0f / 7.0f, 3.4f},
  };
  for (const Case& c : toCases) {
    EXPECT_FLOAT_EQ(ToNormalized(Row(c.id), c.value), c.normalized) << c.id << " " << c.value;
  }
}

TEST(ParamSpecs, NormalisedRoundTripsHoldOnEveryRow) {
  for (const ParamSpec& row : kParamSpecs) {
    SCOPED_TRACE(row.id);
    const float range = row.max - row.min;
    // Toggles, choices and stepped continuous rows land on exact values, so their round trips must
    // be exact. Other rows get a float tolerance.
    const bool quantised = row.kind != ParamKind::Continuous || row.step > 0.0f;
    EXPECT_EQ(ToNormalized(row, row.min), 0.0f);
    EXPECT_EQ(ToNormalized(row, row.max), 1.0f);
    for (int k = 0; k <= 16; ++k) {
      // Values across the range, each made a value the row can hold.
      const float value = ConstrainValue(row, row.min + range * static_cast<float>(k) / 16.0f);
      const float n = ToNormalized(row, value);
      ASSERT_GE(n, 0.0f);
      ASSERT_LE(n, 1.0f);
      const float back = FromNormalized(row, n);
      if (quantised) {
        EXPECT_EQ(back, value);
      } else {
        // The tolerance scales with both the range and the value, since skewed curves lose float
        // precision at both ends.
        EXPECT_NEAR(back, value, 2e-6f * range + 1e-6f * std::fabs(value));
      }
      // And positions across 0..1 survive the way back.
      const float x = static_cast<float>(k) / 16.0f;
      const float v = FromNormalized(row, x);
      ASSERT_GE(v, row.min);
      ASSERT_LE(v, row.max);
      if (quantised) {
        EXPECT_EQ(FromNormalized(row, ToNormalized(row, v)), v);
      } else {
        // A quantised value moves x, so only continuous rows must map back near x. Quantised rows
        // must instead be stable after one round trip.
        EXPECT_NEAR(ToNormalized(row, v), x, 1e-4f);
      }
    }
  }
}

TEST(ParamSpecs, NaNBecomesTheDefaultAndNeverComesOut) {
  for (const ParamSpec& row : kParamSpecs) {
    SCOPED_TRACE(row.id);
    // NaN in any of the three functions becomes the default, or its position, so it never reaches
    // the engine. −inf clamps to min and +inf to the top position.
    EXPECT_EQ(ConstrainValue(row, kNaN), row.def);
    EXPECT_EQ(FromNormalized(row, kNaN), row.def);
    EXPECT_EQ(ToNormalized(row, kNaN), ToNormalized(row, row.def));
    EXPECT_FALSE(std::isnan(ToNormalized(row, kNaN)));
    EXPECT_EQ(ConstrainValue(row, -kInf), row.min);
    EXPECT_EQ(FromNormalized(row, -kInf), FromNormalized(row, 0.0f));
    EXPECT_EQ(ToNormalized(row, kInf), 1.0f);
  }
}

}  // namespace
}  // namespace corvanthe
