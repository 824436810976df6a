#pragma once
// An analysed audio sample: peak-normalised audio of at most two channels and 60 seconds, kept at
// its own rate and in octave steps down to 1/128 of it (so a high note reads a copy band-limited
// below the output's Nyquist frequency), with its root
// pitch and a level envelope in 10 ms steps. Built once by BuildSample, read-only afterwards: the
// audio thread reads it through the engine's sample slot without locks.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/dsp/Lanes4.h"

namespace corvanthe {

// Level 0 at the sample's rate, level k at 1/2^k of it: clean reads up to a step of 128 frames per
// output sample (seven octaves above the root at the sample's own rate).
inline constexpr int kSampleLevelCount = 8;

// The level read at a step of x level-0 frames per output sample: the first whose own step is at
// most 1.25 frames. Each halved level holds nothing above 0.38 of its rate; read between 0.625
// and 1.25 frames a sample, neither its fold about the output's half rate nor the cubic's mirror
// of its upper band about its own rate reaches 18-20 kHz at 48 kHz, and a level-0 recording folds
// back only what lies above 0.4 of its rate.
inline int SampleLevelFor(float x) {
  int level = 0;
  while (level < kSampleLevelCount - 1 && x > 1.25f * static_cast<float>(1 << level)) ++level;
  return level;
}

// Zeros stored before and after each level's frames, so that a cubic read at either end stays
// inside the vector.
inline constexpr int kSampleLeadingGuard = 2;
inline constexpr int kSampleTrailingGuard = 4;

// The Catmull-Rom cubic through a = x[i-1], b = x[i], c = x[i+1], d = x[i+2] at i + t. Written
// once for one value and for four lanes (T is float or Float4), so both give the same bits.
template <typename T>
inline T CubicKernel(T a, T b, T c, T d, T t) {
  const T half = T(0.5f), two = T(2.0f), twoHalf = T(2.5f), oneHalf = T(1.5f);
  return b + t * (half * (c - a) + t * ((a - twoHalf * b + two * c - half * d) + t * (oneHalf * (b - c) + half * (d - a))));
}

// The whole frame and the fraction of a position p >= 0.
inline void SplitPosition(double p, int64_t& i, float& t) {
  i = static_cast<int64_t>(p);
  t = static_cast<float>(p - static_cast<double>(i));
}

inline float CubicRead(const float* x, double p) {
  int64_t i;
  float t;
  SplitPosition(p, i, t);
  return CubicKernel<float>(x[i - 1], x[i], x[i + 1], x[i + 2], t);
}

#if CORVANTHE_LANES4
// Lane arithmetic for CubicKernel.
struct CubicLanes {
  Float4 v;
  CubicLanes(Float4 x) : v(x) {}
  explicit CubicLanes(float x) : v(Splat4(x)) {}
  friend CubicLanes operator+(CubicLanes a, CubicLanes b) { return Add4(a.v, b.v); }
  friend CubicLanes operator-(CubicLanes a, CubicLanes b) { return Sub4(a.v, b.v); }
  friend CubicLanes operator*(CubicLanes a, CubicLanes b) { return Mul4(a.v, b.v); }
};

// Four cubic reads of x at frames at[0..3] and fractions t: each lane's four neighbours in one
// load, turned into one register per neighbour.
inline Float4 CubicRead4(const float* x, const int32_t* at, Float4 t) {
  Float4 a = Load4(x + at[0] - 1), b = Load4(x + at[1] - 1), c = Load4(x + at[2] - 1), d = Load4(x + at[3] - 1);
  _MM_TRANSPOSE4_PS(a, b, c, d);
  return CubicKernel<CubicLanes>(a, b, c, d, t).v;
}
#endif

struct Sample {
  int32_t frames = 0;           // frames of level 0
  int32_t channels = 1;         // 1 or 2
  float sampleRate = 48000.0f;  // the rate of level 0
  float rootFrequency = 261.63f;
  bool rootFromName = false;
  // [level][channel]: level k at sampleRate / 2^k, each with its guard zeros; channel 1 empty
  // for a mono sample.
  std::vector<float> levels[kSampleLevelCount][2];
  int32_t envelopeHop = 1;  // level-0 frames per envelope step
  // Running sums of the steps' log levels: one more entry than there are steps, the first 0.
  std::vector<double> levelSums;
  // Unique per built sample in this process (0 for one made by hand), so work derived from a
  // sample can be kept while the same sample stays installed, even if a later one reuses its
  // address.
  uint64_t serial = 0;

  // Frames of level k.
  int32_t LevelFrames(int level) const {
    return static_cast<int32_t>(levels[level][0].size()) - kSampleLeadingGuard - kSampleTrailingGuard;
  }
  // The first frame of level k on channel c (the guard zeros lie before and after it).
  const float* LevelData(int level, int channel) const { return levels[level][channel].data() + kSampleLeadingGuard; }

  // The mean log level (natural log of the RMS) of the envelope steps that start..end touches,
  // in level-0 frames.
  float MeanLevel(double start, double end) const;

  // One frame at position (level-0 frames) for a read step of x frames per output sample, from
  // the level SampleLevelFor chooses. Positions outside the sample read
  // its first or last frame. A one-channel sample answers the same on both sides.
  static void ReadAt(const Sample& sample, double position, float x, float& outL, float& outR);
};

// The reads of Sample::ReadAt for one read step, with the level chosen once: the step is the same
// for every sample of a control chunk.
struct SampleLevelReader {
  SampleLevelReader(const Sample& sample, float x) {
    const int level = SampleLevelFor(x);
    Left = sample.LevelData(level, 0);
    Stereo = sample.channels > 1;
    Right = Stereo ? sample.LevelData(level, 1) : Left;
    Scale = 1.0 / static_cast<double>(1 << level);
    Last = static_cast<double>(sample.LevelFrames(level) - 1);
  }
  void Read(double position, float& outL, float& outR) const {
    const double p = Clamped(position);
    outL = CubicRead(Left, p);
    outR = Stereo ? CubicRead(Right, p) : outL;
  }
  // A position in frames of the level read, inside the level.
  double Clamped(double position) const { return std::clamp(position * Scale, 0.0, Last); }
  const float* Left;
  const float* Right;
  double Scale;  // 1 / 2^level: level-0 frames to frames of the level read
  double Last;   // the level's last frame
  bool Stereo;
};

inline void Sample::ReadAt(const Sample& sample, double position, float x, float& outL, float& outR) {
  SampleLevelReader(sample, x).Read(position, outL, outR);
}

}  // namespace corvanthe
