#pragma once
// The sample source: one player per voice and list position plays the slot's Sample as a
// one-shot from the start position, as a loop (its seam smoothed by a crossfade corrected for how
// alike the two sides are, its decay evened out by a level slope) or as a cloud of up to eight
// grains around the start position. The set-up follows the live parameters every control tick;
// the player steps once per output sample without allocating.

#include <cstdint>

#include "engine/sources/Sample.h"

namespace corvanthe {

namespace sample_mode {
inline constexpr int32_t kOneShot = 0;
inline constexpr int32_t kLoop = 1;
inline constexpr int32_t kGrains = 2;
}  // namespace sample_mode

inline constexpr int kGrainCount = 8;

// Per list position, rebuilt every control tick.
struct SamplePlayback {
  int32_t Mode = sample_mode::kOneShot;
  float Start = 0.0f;          // 0..1 of the sample
  float Length = 1.0f;         // 0..1 of what follows the start
  float GrainLength = 1.0f;    // output samples
  float GrainInterval = 1.0f;  // output samples between grain starts
  float Spray = 0.0f;          // 0..1
  float GrainNorm = 1.0f;      // keeps the cloud's level as grains overlap more
  // The read step's factor in the choice of level: rate / 48 kHz above 48 kHz, so that a note
  // reads the level, and so keeps the band in hertz, that it reads at 48 kHz (a finer level would
  // bring back its top octave); 1 up to 48 kHz, where a coarser one would fold.
  float LevelStep = 1.0f;
  double LoopStart = 0.0;      // frames of the full-rate level
  double LoopEnd = 0.0;
  double Crossfade = 0.0;
  float Slope = 0.0f;        // natural-log gain per frame that evens out the loop's decay
  float Correlation = 0.0f;  // 0..1: how alike the loop's start and the stretch fading out are
  // What Slope and Correlation were worked out for (serial 0: nothing), so a loop that stays put
  // is not analysed again every tick.
  uint64_t AnalysedSerial = 0;
  int32_t AnalysedMode = -1;
  double AnalysedStart = 0.0;
  double AnalysedEnd = 0.0;
};

struct Grain {
  double Position = 0.0;  // frames
  // A rotating quadrature oscillator whose sine, squared, draws the grain's Hann window.
  float Sin = 0.0f;
  float Cos = 1.0f;
  float SinStep = 0.0f;
  float CosStep = 1.0f;
  int32_t Remaining = 0;  // output samples left; 0 = free
  float PanLeft = 1.0f;
  float PanRight = 1.0f;
};

struct SamplePlayer {
  double Position = 0.0;  // frames of the full-rate level
  uint8_t Restart = 1;    // set by a note start: the next step starts the playback anew
  uint8_t Finished = 0;   // a one-shot has reached its end
  float FadeIn = 1.0f;
  // The previous note's playback, fading out under a retriggered one.
  double TailPosition = 0.0;
  float TailLevel = 0.0f;
  float GrainClock = 0.0f;  // output samples until the next grain
  uint32_t Seed = 0x9E3779B9u;
  Grain Grains[kGrainCount];

  // A note starts on the player's voice: a voice that was idle forgets its tail and grains; a
  // busy one keeps the playing position as a tail that fades out under the new start.
  void StartNote(bool wasIdle);

  // Loop points, slope and correlation from the playback's start, length and mode.
  static void SetupLoop(SamplePlayback& playback, const Sample& sample);

  // One output sample added to *outL and *outR. x: frames of the sample per output sample;
  // fade: the fade-in's step per sample (1 / 3 ms).
  static void Tick(SamplePlayer& player, const Sample& sample, const SamplePlayback& playback, float x, float fade,
                   float* outL, float* outR);
  static void TickGrains(SamplePlayer& player, const Sample& sample, const SamplePlayback& playback, float x,
                         float* outL, float* outR);
  // n steps of Tick into outL[0..n) and outR[0..n), which it overwrites.
  static void Render(SamplePlayer& player, const Sample& sample, const SamplePlayback& playback, float x, float fade,
                     float* outL, float* outR, int32_t n);
  // The same, one sample after another: Render's reference, bit for bit.
  static void RenderStepwise(SamplePlayer& player, const Sample& sample, const SamplePlayback& playback, float x,
                             float fade, float* outL, float* outR, int32_t n);
};

}  // namespace corvanthe
