#pragma once
// The two tempo-aware effects of the chain: the sixteen-step slicer (an amplitude gate whose gain
// the chain applies before the delay or at the end) and the stereo / ping-pong delay with
// tempo sync, filtered soft-limited feedback and optional bucket-brigade colouring.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/dsp/BucketBrigadeColour.h"
#include "engine/dsp/Dsp.h"
#include "engine/dsp/SetupMemo.h"

namespace corvanthe {

inline constexpr int kSlicerSteps = 16;

// Steps per beat of each "slicerRate" choice: "1/4", "1/8", "1/8 T", "1/16", "1/16 T", "1/32".
inline constexpr double kSlicerDivisions[6] = {1.0, 2.0, 3.0, 4.0, 6.0, 8.0};

// Ready-made step patterns for the page; the engine itself reads only the step parameters.
inline constexpr int kSlicerPatternCount = 13;
inline constexpr float kSlicerPatterns[kSlicerPatternCount][kSlicerSteps] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1},
    {1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1},
    {1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1},
    {1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0},
    {1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1},
    {1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 1, 0},
    {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0},
    {1, 0.4f, 0.4f, 0.4f, 1, 0.4f, 0.4f, 0.4f, 1, 0.4f, 0.4f, 0.4f, 1, 0.4f, 0.4f, 0.4f},
    {0, 0.6f, 1, 1, 0, 0.6f, 1, 1, 0, 0.6f, 1, 1, 0, 0.6f, 1, 1},
    {1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1},
};
inline constexpr const char* kSlicerPatternNames[kSlicerPatternCount] = {
    "Sixteenths", "Eighths",  "Offbeat", "Gallop",  "Reverse gallop", "Trance 1", "Trance 2",
    "Tresillo",   "Dotted",   "Accent",  "Push",    "Stutter",        "Rolling",
};

// The slicer parameters in parameter units.
struct SlicerSettings {
  bool On = false;
  float Levels[kSlicerSteps] = {1, 0, 1, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0};
  int32_t RateChoice = 3;  // index into kSlicerDivisions
  float Depth = 1.0f;
  float Gate = 0.6f;
  int32_t Length = 16;  // steps, 1..16 ("slicerLength" + 1)

  bool operator==(const SlicerSettings&) const = default;
};

struct Slicer {
  float SampleRate = 48000.0f;
  float RiseCoef = 1.0f;  // 1.5 ms, toward a louder target
  float FallCoef = 1.0f;  // 5 ms otherwise
  float Depth = 1.0f;
  float Gate = 0.6f;
  float Gain = 1.0f;
  double Position = 0.0;  // in steps, 0 <= Position < Length
  double Rate = 0.0;      // steps per sample
  double StepsPerBeat = 4.0;
  double Lookahead = 720.0;  // samples (15 ms)
  float Levels[kSlicerSteps] = {};
  int32_t Length = 16;
  bool On = false;
  bool Resync = false;
  // The tempo, rate choice and sample rate the rate was worked out from: the control tick repeats
  // the same set-up every 16 samples, and the rate costs two divisions.
  SetupMemo<4> RateInputs;

  void Prepare(float sampleRate);
  // rateChoice indexes kSlicerDivisions; length is the step count 1..16 ("slicerLength" + 1).
  void Setup(bool on, const float levels[kSlicerSteps], int32_t rateChoice, float depth, float gate,
             double tempo, int32_t length);
  // The same from a settings record.
  void Setup(const SlicerSettings& settings, double tempo);
  // Setup with the settings and tempo it was last given: only the position's wrap.
  void SetupStill() {
    if (Position >= Length) Position = std::fmod(Position, double(Length));
  }
  // Locks the step position to the host's beat position (call after Setup with the host tempo).
  void LockToHost(double beats);
  // Restarts the pattern from step 1, taking that step's gain at once.
  void Restart();
  // Advances one sample and returns the smoothed gain the chain applies.
  float NextGain();
  // NextGain for each frame of a chunk.
  void NextGains(float* gains, int32_t frames);
  // NextGain's steps of the position and the gain (its gain unused), for a caller that runs them
  // beside other work frame by frame: not while Resync is set. Off and settled at 1, the gain
  // stays exactly 1 and only the position moves (GainSettledOff).
  bool GainSettledOff() const { return !On && !Resync && Gain == 1.0f; }
  void StepPositionAndGain(double& position, float& gain, double length, double edge) const {
    const float target = TargetAt(position, edge);
    position = AdvancePosition(position, Rate, length);
    gain = GlideGainBranching(gain, target, RiseCoef, FallCoef);
  }
  // The pattern position one sample on, wrapped into [0, length) (a rate beyond a whole pattern
  // wraps by fmod).
  static double AdvancePosition(double position, double rate, double length) {
    position += rate;
    if (position >= length) {
      position -= length;
      if (position >= length) position = std::fmod(position, length);
    }
    return position;
  }
  // One step of the gain toward its target.
  static float GlideGain(float gain, float target, float rise, float fall) {
    gain += (target - gain) * (target > gain ? rise : fall);
    // Settle exactly on a silent step instead of decaying into denormals.
    if (std::fabs(target - gain) < 1e-9f) gain = target;
    return gain;
  }
  // GlideGain's steps with its two choices taken by branches: for a caller that steps the gain
  // beside other work, where the choices (the same for long runs of frames) are then predicted
  // instead of lengthening the chain from one frame's gain to the next.
  static float GlideGainBranching(float gain, float target, float rise, float fall) {
    const float toward = target - gain;
    if (target > gain) {
      gain += toward * rise;
    } else {
      gain += toward * fall;
    }
    if (std::fabs(target - gain) < 1e-9f) [[unlikely]] {
      gain = target;
      // An empty statement the compiler may not run on a guess: the snap stays a branch rather
      // than becoming a select on every frame.
      asm volatile("");
    }
    return gain;
  }
  // The gain a frame glides toward at a pattern position; edge: where a step starts falling
  // toward a quieter next one.
  float TargetAt(double position, double edge) const {
    if (!On) return 1.0f;
    const int32_t i = static_cast<int32_t>(position);
    const double f = position - i;
    float level = f < Gate ? Levels[i % kSlicerSteps] : 0.0f;
    // Start falling slightly before a quieter step so its edge is not late.
    if (f >= edge) {
      const int32_t next = i + 1 >= Length ? 0 : i + 1;
      level = std::min(level, Levels[next % kSlicerSteps]);
    }
    return 1.0f - (1.0f - level) * Depth;
  }
  // That edge, within a step: the look-ahead before the next step, at most a quarter step.
  double LookaheadEdge() const { return 1.0 - std::min(Rate * Lookahead, 0.25); }
};

struct DelayRun;

// The delay parameters in parameter units.
struct DelaySettings {
  bool Sync = true;
  int32_t Note = 7;     // index into kNoteValues
  float Time = 0.375f;  // seconds, used when not synced
  float Feedback = 0.4f;
  bool PingPong = true;
  bool Bbd = false;
  float LoCut = 120.0f;   // Hz
  float HiCut = 6000.0f;  // Hz

  bool operator==(const DelaySettings&) const = default;
};

struct Delay {
  float SampleRate = 48000.0f;
  float Smoothing = 1.0f;  // 80 ms: time, ping-pong and colouring amounts
  float Feedback = 0.0f;
  float LoCutCoef = 0.0f;
  float HiCutCoef = 0.0f;
  float Time = 1000.0f;  // samples
  float TimeTarget = 1000.0f;
  float PingPong = 0.0f;
  float PingPongTarget = 0.0f;
  float HiCutState[2] = {0.0f, 0.0f};
  float LoCutState[2] = {0.0f, 0.0f};
  float FeedbackValue[2] = {0.0f, 0.0f};
  DelayLine LineL;
  DelayLine LineR;
  BucketBrigade BbdL;
  BucketBrigade BbdR;
  float Bbd = 0.0f;
  float BbdTarget = 0.0f;
  // Set by Prepare: the next Setup starts time, ping-pong and colouring at its targets, so the
  // first echoes after a start are not bent by a glide from the old values.
  bool SnapToTargets = true;
  // The settings and tempo the set-up last ran with (forgotten by Prepare): the control tick
  // repeats the same set-up every 16 samples, and it costs three exp calls.
  static constexpr int kSetupInputs = 9;
  SetupMemo<kSetupInputs> SetupInputs;

  // An exact rest: the last frame left every state bit as it was, and the last ring-length writes
  // of each line were one value (so every cell holds it and any read position reads the same).
  // While the input repeats that frame's input bits and the set-up stays, each frame repeats that
  // frame's output and leaves the state alone: the chunk form then only moves the write indices.
  struct RestRecord {
    bool Active = false;
    uint32_t InL = 0, InR = 0;  // the input bits of the frame that found the rest
    float OutL = 0.0f, OutR = 0.0f;
    uint32_t WrittenL = 0, WrittenR = 0;  // bits of the last value written to each line
    uint32_t SameL = 0, SameR = 0;        // writes of that value in a row (capped at the ring size)
  } Rest;

  Delay();
  void Prepare(float sampleRate);
  // Control-rate set-up; tempo (beats per minute) serves the synced time. Runs again only when
  // a setting or the tempo changed in any bit.
  void Setup(const DelaySettings& settings, double tempo);
  // One stereo sample; returns the wet signal only.
  void Process(float inL, float inR, float& outL, float& outR);
  // The same over a chunk of frames, with the same bits; skips the arithmetic at an exact rest.
  void ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);
  // Longest delay the lines hold at this rate, in samples.
  float MaxTime() const { return 2.5f * SampleRate - 4.0f; }
  // Resting: whether every state value (lines included) lies below hearing; exact silence (+0)
  // of all of them; and, while the unit rests on silent input, the frames' steps of what runs
  // free of the signal, taken as the per-sample form takes them.
  bool BelowHearing() const;
  void Silence();
  // The time, ping-pong and colouring glides; true when all of them stood still (they then stay
  // so until a set-up moves a target).
  bool AdvanceResting(int32_t frames);
  // Its colouring adds hiss whatever the input.
  bool MakesSoundFromNothing() const { return Bbd > 0.0f || BbdTarget > 0.0f; }
  // The longest chunk the lane form takes at once.
  static constexpr int32_t kLaneChunk = 16;

 private:
  void SetupValues(const DelaySettings& settings, double tempo);
  // ProcessChunk with both channels in lanes and the chunk's line reads first; false (and nothing
  // done) where a read would reach a cell the chunk writes, that is, a delay shorter than the chunk.
  bool ProcessChunkInLanes(const float* inL, const float* inR, float* outL, float* outR, int32_t frames);
  // The state and set-up a frame reads, into locals and back.
  DelayRun Load() const;
  void Store(const DelayRun& run);
  // One frame; also hands back the values written to the lines.
  void Step(float inL, float inR, float& outL, float& outR, float& writtenL, float& writtenR);
  // Bits of every state a frame may change, apart from the lines.
  static constexpr int kStateWords = 13;
  void StateBits(uint32_t bits[kStateWords]) const;
};

}  // namespace corvanthe
