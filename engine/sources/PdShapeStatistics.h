#pragma once
// Level statistics of the phase-distortion shapes over their amount (and resonance) range, from
// which the source normalises each shape to a steady loudness. Read-only and shared by every
// engine of the process.

namespace corvanthe {

inline constexpr int kPdPlainShapeCount = 5;     // "Saw" .. "Saw pulse"
inline constexpr int kPdResonantShapeCount = 3;  // "Reso 1" .. "Reso 3"
inline constexpr int kPdAmountSteps = 65;        // amount j / 64
inline constexpr int kPdResonanceSteps = 31;     // resonance 1 + l / 2

// Per shape record: mean of the first half cycle, mean of the second half,
// mean square of the first half, mean square of the second half.
enum PdStatistic : int { kFirstMean = 0, kSecondMean = 1, kFirstMeanSquare = 2, kSecondMeanSquare = 3 };

struct PdShapeStatistics {
  float Plain[kPdPlainShapeCount][kPdAmountSteps][4];
  float Resonant[kPdResonantShapeCount][kPdAmountSteps][kPdResonanceSteps][4];
};

// Fills every record from the one-cycle sine table. Takes a few million shape evaluations: run
// it once per process.
void BuildPdShapeStatistics(PdShapeStatistics& stats, const float* sine);

// The process-wide statistics, built on the first call (thread-safe), never written afterwards.
// The engine's constructor makes that first call, so the audio thread never builds them.
const PdShapeStatistics& GetPdShapeStatistics();

}  // namespace corvanthe
