#pragma once
// Measurements of one factory preset playing its category's phrase: loudness (EBU R128),
// sample peak, non-finite samples, level late in a held chord, decay time after a drum hit and a
// hash of the audio. The preset check tool prints them; the factory preset tests judge them.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/presetcheck/RowMeasure.h"
#include "tools/render/CategoryPhrases.h"

namespace corvanthe {

struct AudioMeasurement {
  double LoudnessLufs = 0.0;  // integrated; -inf for silence, NaN when the audio holds NaN
  double PeakDb = 0.0;        // sample peak of both channels in dBFS
  int64_t NonFinite = 0;      // samples that are NaN or infinite
  // RMS of both channels over 100 ms around the phrase's sustain check time (NaN when not asked),
  // and of the loudest 100 ms anywhere in the render.
  double LevelAtCheckDb = 0.0;
  double LoudestWindowDb = 0.0;
  // Seconds from the start to the last sample at or above -60 dBFS (0 for silence; NaN when the
  // phrase asks no decay).
  double DecaySeconds = 0.0;
  uint64_t Hash = 0;  // of the samples' bits, both channels
};

AudioMeasurement MeasureAudio(const std::vector<float>& left, const std::vector<float>& right, double sampleRate,
                              const CategoryPhrase& phrase);

// Error set: the render failed (nothing measured).
struct PresetMeasurement : RowIdentity {
  bool Designed = false;       // IsDesignedRow
  bool SampleMissing = false;  // its sample file was not in the resources folder: rendered without it
  AudioMeasurement Audio;
};

// A row its designer has finished: it has a description and values of its own (the first row,
// the plain defaults, needs none). Rows still waiting for their sound have neither.
bool IsDesignedRow(int row);

// Renders kFactoryPresets[row] playing its category's phrase exactly as corvanthe-render
// --preset NAME --phrase does, and measures it.
PresetMeasurement MeasureFactoryPreset(int row, const std::string& resourcesFolder);

// Renders what the options ask for (their notes, length, preset, settings) and measures it against
// the phrase's checks. False with one sentence in error when the render cannot be prepared.
bool MeasureRender(const RenderOptions& options, const CategoryPhrase& phrase, AudioMeasurement& measured,
                   std::string& error, bool* sampleMissing = nullptr);

// The rows measured on up to `threads` threads (0: as many as the machine has), in the given order.
std::vector<PresetMeasurement> MeasureFactoryPresets(const std::vector<int>& rows, const std::string& resourcesFolder,
                                                     int threads);

// The level rules every preset is held to.
inline constexpr double kPeakLimitDb = -0.3;
inline constexpr double kLoudnessToleranceLu = 3.0;
inline constexpr double kSilenceDb = -60.0;
// Still sounding: the level at the check time no lower than this, and no further than
// kSustainDropDb below the loudest moment.
inline constexpr double kSustainFloorDb = -50.0;
inline constexpr double kSustainDropDb = 30.0;

struct CategorySummary {
  std::string Category;
  int Count = 0;
  double MedianLufs = 0.0;
  double MinLufs = 0.0;
  double MaxLufs = 0.0;
  double MaxPeakDb = 0.0;
};

// One summary per category, in the order categories first appear; loudness over the measured rows.
std::vector<CategorySummary> SummariseCategories(const std::vector<PresetMeasurement>& measured);

// What a preset breaks of the rules, one short phrase each ("peak -0.1 dBFS"); empty when it
// keeps them all. categoryMedianLufs is its category's median loudness.
std::vector<std::string> PresetProblems(const PresetMeasurement& m, double categoryMedianLufs);

// Groups of two or more measured rows whose audio is bit for bit the same.
std::vector<std::vector<int>> IdenticalRenders(const std::vector<PresetMeasurement>& measured);

}  // namespace corvanthe
