// Every factory preset played with its category's phrase, measured and held to the level rules:
// no NaN, sample peak at or below -0.3 dBFS, loudness within 3 LU of its category's median, drums
// silent (below -60 dBFS) within 2 s of the hit, held sounds still sounding 3 s into the chord,
// and no two presets rendering the same audio. The rows are judged per phrase (categories played
// the same way), one test each, so the sweep spreads over the test runner's jobs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/FactoryPresets.h"
#include "engine/params/ParamTable.h"
#include "tests/support/CaseNames.h"
#include "tools/presetcheck/KeyboardMeasure.h"
#include "tools/presetcheck/PresetMeasure.h"
#include "tools/render/FactoryPresetSettings.h"

namespace corvanthe {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The engine runs several times slower under the sanitisers: there one row in five shows that
// every kind of sound renders cleanly, and the level rules, which are about the data, are judged
// by the optimised build's full sweep.
constexpr bool kFullSweep = false;
#else
constexpr bool kFullSweep = true;
#endif

struct PhraseGroup {
  const char* what;
  std::vector<std::string> categories;
};

const std::vector<PhraseGroup> kGroups = {
    // The held chord's 96 rows are split in two so that the halves run side by side.
    {"held chord pads", {"Pad", "Strings", "Choir"}},
    {"held chord atmospheres", {"Atmosphere"}},
    {"short chord", {"Lo-fi", "Keys"}},
    {"moving chord", {"Rhythm"}},
    {"two stabs", {"Stabs"}},
    {"bass line", {"Bass"}},
    {"lead line", {"Lead", "Other"}},
    {"arpeggio", {"Pluck", "Bell"}},
    {"one hit", {"Kick", "Snare", "Clap", "Hat", "Percussion"}},
};

bool InGroup(const PhraseGroup& group, const char* category) {
  for (const std::string& c : group.categories)
    if (c == category) return true;
  return false;
}

std::string Label(const PresetMeasurement& m) { return std::to_string(m.Row) + " \"" + m.Name + "\""; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// How many of the files the factory rows name are not in the samples folder.
int MissingFactorySamples(const std::string& folder) {
  std::set<std::string> missing;
  for (const FactoryPreset& p : kFactoryPresets) {
    if (p.SampleRef == nullptr) continue;
    const std::string path = FactorySamplePath(p.SampleRef, folder);
    if (path.empty() || !std::filesystem::exists(path)) missing.insert(p.SampleRef);
  }
  return static_cast<int>(missing.size());
}

class FactoryPresetPhrases : public ::testing::TestWithParam<PhraseGroup> {};

TEST_P(FactoryPresetPhrases, EveryRowKeepsTheLevelRules) {
  const PhraseGroup& group = GetParam();
  std::vector<int> rows;
  int seen = 0;
  for (int r = 0; r < kFactoryPresetCount; ++r) {
    if (!InGroup(group, kFactoryPresets[r].Category)) continue;
    if (kFullSweep || seen++ % 5 == 0) rows.push_back(r);
  }
  ASSERT_FALSE(rows.empty());
  const std::string samples = std::string(CORVANTHE_SOURCE_DIR) + "/resources/samples";
  const std::vector<PresetMeasurement> measured = MeasureFactoryPresets(rows, samples, 0);
  // The sample rows are levelled on the whole set of factory samples; with only part of the set
  // made (an older script), their levels say nothing yet and they are not judged.
  const int missingSamples = MissingFactorySamples(samples);
  if (missingSamples > 0)
    std::printf("%d factory sample files are missing: the sample rows are not judged\n", missingSamples);

  // Every row is designed (a description and values of its own; "Init" is the defaults), renders,
  // and renders numbers that are heard.
  for (const PresetMeasurement& m : measured) {
    ASSERT_TRUE(m.Error.empty()) << Label(m) << ": " << m.Error;
    EXPECT_TRUE(m.Designed) << Label(m) << " has no description or no values";
    EXPECT_EQ(m.Audio.NonFinite, 0) << Label(m) << " renders NaN or infinity";
    if (!m.SampleMissing) {
      EXPECT_GT(m.Audio.PeakDb, -90.0) << Label(m) << " is silent";
    }
  }

  std::map<std::string, std::vector<double>> loudness;
  std::vector<const PresetMeasurement*> judged;
  for (const PresetMeasurement& m : measured) {
    if (missingSamples > 0 && kFactoryPresets[m.Row].SampleRef != nullptr) continue;
    judged.push_back(&m);
    if (std::isfinite(m.Audio.LoudnessLufs)) loudness[m.Category].push_back(m.Audio.LoudnessLufs);
  }

  for (const PresetMeasurement* m : judged) {
    const AudioMeasurement& a = m->Audio;
    const CategoryPhrase& phrase = PhraseForCategory(m->Category);
    EXPECT_LE(a.PeakDb, kPeakLimitDb) << Label(*m) << " peaks above -0.3 dBFS";
    if (kFullSweep && loudness[m->Category].size() >= 2) {
      const double median = Median(loudness[m->Category]);
      EXPECT_NEAR(a.LoudnessLufs, median, kLoudnessToleranceLu)
          << Label(*m) << " is more than 3 LU from the " << m->Category << " median of " << median << " LUFS";
    }
    if (phrase.DecayLimitSeconds > 0.0) {
      EXPECT_LE(a.DecaySeconds, phrase.DecayLimitSeconds) << Label(*m) << " is still above -60 dBFS after 2 s";
    }
    if (phrase.SustainCheckSeconds > 0.0) {
      EXPECT_GE(a.LevelAtCheckDb, kSustainFloorDb) << Label(*m) << " has faded 3 s into the held chord";
      EXPECT_GE(a.LevelAtCheckDb, a.LoudestWindowDb - kSustainDropDb)
          << Label(*m) << " has fallen more than 30 dB below its loudest by 3 s into the held chord";
    }
  }

  // No row may sound exactly like another (a copy, or a row that sets nothing that is heard). Rows
  // playing the same phrase are the only ones that can meet.
  if (kFullSweep) {
    // A row whose sample is missing plays nothing of what it was designed for: it is not compared.
    std::vector<PresetMeasurement> heard;
    for (const PresetMeasurement& m : measured)
      if (!m.SampleMissing) heard.push_back(m);
    for (const std::vector<int>& same : IdenticalRenders(heard)) {
      std::string names;
      for (int r : same)
        names += std::string(names.empty() ? "" : ", ") + std::to_string(r) + " \"" + kFactoryPresets[r].Name + "\"";
      ADD_FAILURE() << "the same audio: " << names;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Phrases, FactoryPresetPhrases, ::testing::ValuesIn(kGroups), test::NameFromWhat{});

// Beyond the phrase: single notes on every C from 36 to 96 at velocity 100 stay within a
// 24 dB spread of first-second RMS (pitched rows; drums and basses aside) and peak at or below
// 0 dBFS at velocity 127, and the chord 48 55 60 64 67 72 at velocity 127 peaks at or below +6 dBFS
// (all but drums). corvanthe-preset-check --keyboard --step 1 measures every semitone. Under the
// sanitisers one row in ten plays the keyboard's ends and middle, to show that they render cleanly.
class FactoryPresetKeyboards : public ::testing::TestWithParam<PhraseGroup> {};

TEST_P(FactoryPresetKeyboards, EveryRowHoldsUpAcrossTheKeyboard) {
  const PhraseGroup& group = GetParam();
  std::vector<int> rows;
  int seen = 0;
  for (int r = 0; r < kFactoryPresetCount; ++r) {
    if (!InGroup(group, kFactoryPresets[r].Category)) continue;
    if (kFullSweep || seen++ % 10 == 0) rows.push_back(r);
  }
  ASSERT_FALSE(rows.empty());
  const std::string samples = std::string(CORVANTHE_SOURCE_DIR) + "/resources/samples";
  const bool judgeSampleRows = MissingFactorySamples(samples) == 0;
  const std::vector<int> notes = kFullSweep ? KeyboardNotes(12) : std::vector<int>{36, 66, 96};
  for (const KeyboardMeasurement& m : MeasureKeyboards(rows, samples, notes, 0)) {
    ASSERT_TRUE(m.Error.empty()) << m.Row << " \"" << m.Name << "\": " << m.Error;
    ASSERT_EQ(m.FirstSecondDb.size(), notes.size());
    for (size_t k = 0; k < notes.size(); ++k) {
      EXPECT_TRUE(std::isfinite(m.PeakDb[k])) << m.Row << " \"" << m.Name << "\" note " << notes[k];
    }
    if (!kFullSweep || (!judgeSampleRows && kFactoryPresets[m.Row].SampleRef != nullptr)) continue;
    for (const std::string& problem : KeyboardProblems(m)) ADD_FAILURE() << m.Row << " \"" << m.Name << "\": " << problem;
  }
}

INSTANTIATE_TEST_SUITE_P(Keyboards, FactoryPresetKeyboards, ::testing::ValuesIn(kGroups), test::NameFromWhat{});

// The extra preset after the factory rows sets every parameter itself; it plays its category's
// phrase as cleanly, and as loud as the factory sounds are made (-18 LUFS).
TEST(ExtraPresetSound, PlaysItsCategoryPhraseWithinTheLevelRules) {
  const nlohmann::json preset = nlohmann::json::parse(GetEmbeddedPresets())[0];
  const std::string category = preset["category"].get<std::string>();
  const CategoryPhrase& phrase = PhraseForCategory(category);
  RenderOptions options;
  options.Notes = phrase.Notes;
  options.Seconds = phrase.Seconds;
  for (const auto& [id, value] : preset["values"].items()) {
    const int index = FindParam(id.c_str());
    ASSERT_GE(index, 0) << id;
    options.Settings.emplace_back(index, value.get<float>());
  }
  AudioMeasurement m;
  std::string error;
  ASSERT_TRUE(MeasureRender(options, phrase, m, error)) << error;
  EXPECT_EQ(m.NonFinite, 0);
  EXPECT_LE(m.PeakDb, kPeakLimitDb);
  EXPECT_NEAR(m.LoudnessLufs, -18.0, kLoudnessToleranceLu);
  if (phrase.SustainCheckSeconds > 0.0) {
    EXPECT_GE(m.LevelAtCheckDb, kSustainFloorDb);
    EXPECT_GE(m.LevelAtCheckDb, m.LoudestWindowDb - kSustainDropDb);
  }
  if (phrase.DecayLimitSeconds > 0.0) {
    EXPECT_LE(m.DecaySeconds, phrase.DecayLimitSeconds);
  }
}

}  // namespace
}  // namespace corvanthe
