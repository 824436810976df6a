#pragma once
// The reverb at the end of the chain: a hall (pre-delay, four-stage Hadamard diffuser and an
// eight-line Householder feedback network, optionally with pitch-shifted shimmer feedback) and
// a separate spring section. Switching types crossfades the two; the section left behind runs
// on, fed nothing, until it has been silent for 0.1 s. Process returns the wet signal only.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/dsp/Dsp.h"
#include "engine/dsp/SetupMemo.h"

namespace corvanthe {

// The reverb parameters in parameter units.
struct ReverbSettings {
  int32_t Type = 0;  // 0 Hall, 1 Shimmer, 2 Spring
  float Size = 0.6f;
  float Decay = 3.5f;      // seconds to fall 60 dB
  float PreDelay = 0.02f;  // seconds
  float Damp = 0.4f;
  float LoCut = 120.0f;  // Hz
  float Mod = 0.3f;
  bool Freeze = false;
  float Shimmer = 0.5f;
  int32_t Shift = 0;  // 0 octave, 1 fifth, 2 two octaves, 3 octave down

  bool operator==(const ReverbSettings&) const = default;
};

// Three modulated delay branches, each smeared by sixty dispersive all-pass stages.
struct SpringReverb {
  static constexpr int kBranches = 3;
  static constexpr int kAllPassStages = 60;

  // One all-pass stage of the three branches, branch b in element b (the fourth element stays 0,
  // so the branches run as lanes of one register).
  struct AllPass {
    float In1[4] = {}, In2[4] = {}, Out1[4] = {}, Out2[4] = {};

    // Passes v (one value per branch) through the stage, in place.
    void Step(float* v) {
      for (int i = 0; i < kBranches; ++i) {
        const float out = 0.7f * Out2[i] - 0.7f * v[i] + In2[i];
        In2[i] = In1[i];
        In1[i] = v[i];
        Out2[i] = Out1[i];
        Out1[i] = out;
        v[i] = out;
      }
    }
  };
  struct Branch {
    DelayLine Line;
    float Length = -1.0f;  // current, samples; below 0 after clearing
    float Target = 0.0f;
    float LineGain = 0.0f;
    float DampState = 0.0f;
    float LfoPhase = 0.0f;
    float LfoValue = 0.0f;  // sin of the phase, constant within a tick
  };

  float SampleRate = 48000.0f;
  float Smoothing = 1.0f;
  float ModDepth = 0.0f;  // samples
  float DampCoef = 0.0f;
  Branch Branches[kBranches];
  // The chirp is the stages' group delay, which a two-sample stage counts in samples: at twice
  // 48 kHz or more each stage waits 2 x Spread samples instead (Spread: the rate over 48 kHz,
  // rounded), so the chirp lasts as long as at 48 kHz. Such a stage is Spread interleaved
  // two-sample stages, sample n passing through chain n mod Spread (SpreadPhase).
  int32_t Spread = 1;
  int32_t SpreadPhase = 0;
  // Spread chains of kAllPassStages stages, chain by chain; within a stage the three branches
  // side by side: their chains are independent, so running them together keeps the processor
  // busy. Sized by Prepare.
  std::vector<AllPass> Stages;

  SpringReverb();
  void Prepare(float sampleRate);
  void Setup(float size, float decay, float damp, float mod, int tick);
  void Process(float x, float freeze, float& outL, float& outR);
  // Whether ProcessChunk can take the next frames samples: no read of the chunk reaches a value
  // the chunk writes.
  bool ChunkFits() const;
  // Up to 16 samples, the same bits as Process sample by sample (x and freeze per sample). The
  // all-pass chains run two samples at a time: a stage's output depends on its values two
  // samples back, so samples n and n + 1 are independent within a stage.
  void ProcessChunk(const float* x, const float* freeze, float* outL, float* outR, int32_t frames);
  // ProcessChunk's all-pass chains while Spread > 1, on the chunk's reads y (three branches a row).
  void SpreadChunk(float (*y)[4], int32_t frames);
  // Clears the filter states and marks the lengths to be taken from the next set-up; the lines
  // keep their (silent) contents.
  void Clear();
};

// A two-tap crossfading pitch shifter on the shimmer feedback.
struct ShimmerShifter {
  DelayLine Line;
  float Window = 2400.0f;  // samples
  float Phase = 0.0f;
  float Increment = 0.0f;

  // Writes x and returns the pitch-shifted read.
  float Process(float x);
};

// Tests turn the eight-lane (AVX2) hall kernel off to check the four-lane one on processors that
// have AVX2; both give the bits of Reverb::Process.
void AllowWideHallLanes(bool allow);

struct Reverb {
  static constexpr int kChannels = 8;
  static constexpr int kTickFrames = 16;  // samples per control tick
  static constexpr int kDiffuserStages = 4;
  static constexpr int kChunk = 16;  // most samples ProcessChunk takes at once

  float SampleRate = 48000.0f;
  float Smoothing = 1.0f;  // 150 ms glide of every delay length
  float ModPhase = 0.0f;
  bool LengthsSet = false;

  DelayLine PreDelayL;
  DelayLine PreDelayR;
  float PreDelay = 2.0f;  // samples
  float PreDelayTarget = 2.0f;
  float InputHighpass[2] = {0.0f, 0.0f};
  float LoCutCoef = 0.0f;

  DelayLine Diffuser[kDiffuserStages][kChannels];
  float TapPosition[kDiffuserStages][kChannels] = {};
  float TapSign[kDiffuserStages][kChannels] = {};
  int32_t TapLane[kDiffuserStages][kChannels] = {};
  int32_t TapSource[kDiffuserStages][kChannels] = {};  // the inverse of TapLane
  float DiffuserLength[kDiffuserStages][kChannels] = {};
  float DiffuserTarget[kDiffuserStages][kChannels] = {};

  DelayLine Network[kChannels];
  float NetworkLength[kChannels] = {};
  float NetworkTarget[kChannels] = {};
  float LineGain[kChannels] = {};
  float NetworkBase[kChannels] = {};  // seconds of the read, before the modulation
  // Per-sample glide coefficient of the network lengths. Up to 48 kHz it is Smoothing. Above,
  // the 150 ms glide's step per sample falls below what a float length of tens of thousands of
  // samples can resolve, so the wobble would stick and then jump: there the targets take the
  // 150 ms glide once per tick in double precision (NetworkPath) and the lengths follow them
  // within a millisecond.
  float NetworkGlide = 1.0f;
  bool NetworkPathGlides = false;
  double NetworkPathCoef = 1.0;
  double NetworkPath[kChannels] = {};
  // Each network line's longest length (ClampLength's upper bound), set by Prepare.
  float NetworkLimit[kChannels] = {};
  // size, decay, damp, low cut and rate of the last set-up (what the targets, gains and
  // coefficients above follow), forgotten by preparation.
  SetupMemo<5> SetupInputs;
  // Lower bounds of every diffuser and network length until the next set-up (SetupHall). Lengths
  // glide toward fixed targets without passing them, so a bound found later in a tick's
  // interval holds for the rest of it too.
  float DiffuserShortest = 0.0f;
  float NetworkShortest = 0.0f;
  float DampState[kChannels] = {};
  float DampCoef = 0.0f;
  // What a network line's wandering fractional read loses at the damping's match frequency at
  // 48 kHz beyond what it loses at this rate (a power ratio, 1 at 48 kHz): the damping takes it on.
  double NetworkReadLoss = 1.0;

  // The diffuser's fractional reads lose part of the top octaves at 48 kHz, where the hall was
  // voiced, and lose it differently at other rates (at 96 and 192 kHz the wet 11-20 kHz came out
  // about 4 dB brighter). Away from 48 kHz the hall's output passes a short symmetric filter,
  // taps {c3, c2, c1, c0, c1, c2, c3} (TopTaps = c0 .. c3), that gives what 48 kHz's reads pass
  // against this rate's (worked out with the settings); the spring's output in Spring mode
  // passes unfiltered. The taps lie TopStride samples apart (the rate over 96 kHz, rounded, at
  // least 1), so that at the highest rates they still span enough time to shape the top
  // octaves. TopHistory: each side's outputs before the filter, a ring written at TopWrite.
  static constexpr int kTopRing = 64;
  bool TopMatched = false;
  int32_t TopStride = 1;
  float TopTaps[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float TopHistoryL[kTopRing] = {};
  float TopHistoryR[kTopRing] = {};
  uint32_t TopWrite = 0;

  SpringReverb Spring;
  ShimmerShifter Shifters[2];

  bool SpringMode = false;
  bool HallActive = true;
  bool SpringActive = false;
  bool TypeSet = false;
  int32_t HallSilence = 0;
  int32_t SpringSilence = 0;
  float ModeCoef = 1.0f;    // 30 ms type crossfade
  float FreezeCoef = 1.0f;  // 50 ms freeze glide
  float HallIn = 1.0f, HallOut = 1.0f, SpringIn = 0.0f, SpringOut = 0.0f;
  float Freeze = 0.0f;  // smoothed; the chain pulls its dry gain toward 1 by this
  float FreezeTarget = 0.0f;
  float Shimmer = 0.0f;
  float ShimmerTarget = 0.0f;
  float ShimmerFeedback[2] = {0.0f, 0.0f};
  float ShimmerLowState[2] = {0.0f, 0.0f};   // 150 Hz high-pass
  float ShimmerHighState[2] = {0.0f, 0.0f};  // 7 kHz low-pass
  float Coef150 = 0.0f;
  float Coef7000 = 0.0f;

  // Quiet runs of the chunk form: how many samples in a row the pre-delay lines were written
  // +0, and each diffuser stage was fed its steady pattern (stage 0: +0 everywhere; stage g:
  // what stage g - 1 puts out when every read is +0, StagePattern[g - 1]). A line filled with
  // one zero over the whole reach of its reads reads +0 exactly, so a stage whose run covers its
  // longest length puts out its pattern without reading. Process, which does not count, clears
  // them.
  int32_t PreDelayQuiet = 0;
  int32_t DiffuserQuiet[kDiffuserStages] = {};
  float StagePattern[kDiffuserStages][kChannels] = {};

  // Sizes every line (allocates), redraws the diffuser taps and clears all state.
  void Prepare(float sampleRate);
  // The control-tick set-up: type, freeze, shimmer and shifters, then SetupHall.
  void Setup(const ReverbSettings& settings);
  void SetupHall(float size, float decay, float preDelay, float damp, float loCut, float mod,
                 int tick);
  // The set-up of a tick whose settings are the last tick's: only the network lengths' wobble
  // moves on (and the spring's, while it runs); everything else would come out as it is. A
  // resting unit leaves its lower bound of the network lengths to be found when it wakes.
  void AdvanceStill(const ReverbSettings& settings, bool resting = false);
  // The network lines' wobbling targets at the current modulation phase.
  void SetNetworkTargets(float mod);
  // Above 48 kHz: one tick of the targets' 150 ms glide (see NetworkGlide).
  void GlideNetworkPath();
  void FindNetworkShortest();
  // A length in samples within what the settings' ranges give and the line holds.
  float ClampLength(float samples, const DelayLine& line) const {
    return std::clamp(samples, 2.0f, std::min(0.45f * SampleRate, float(line.Mask) - 40.0f));
  }
  // One stereo sample, wet only: the reference form.
  void Process(float inL, float inR, float& outL, float& outR);
  // The top octaves' filter over frames samples of wet output, in place (TopMatched only).
  void MatchTop(float* outL, float* outR, int32_t frames);
  void WorkOutTopTaps();
  // Up to kChunk samples, the same bits as Process sample by sample; freeze receives the
  // smoothed freeze amount after each sample (the chain's dry gain follows it). The hall runs
  // over the whole chunk at once when HallChunkFits, else this is Process per sample.
  void ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, float* freeze,
                    int32_t frames);
  bool HallChunkFits() const;
  // Spring mode with the hall stopped: the front sample by sample, the spring over the chunk.
  bool SpringChunkFits() const;
  void SpringChunk(const float* inL, const float* inR, float* outL, float* outR, float* freeze,
                   int32_t frames);
  void ClearQuietRuns();
  // Resting: whether every state value (lines included) lies below hearing; exact silence (+0)
  // of all of them; and, while the unit rests on silent input, the frames' steps of what runs
  // free of the signal, taken as the per-sample form takes them.
  bool BelowHearing() const;
  void Silence();
  // The pre-delay, freeze, type, shimmer and length glides, the shifters' phases and the
  // sections' silence counts.
  void AdvanceResting(int32_t frames);
  // The hall alone, its pre-delay, freeze, type and shimmer glides settled; and with it no shimmer
  // and every diffuser length settled, so that only the network lengths glide while it rests.
  bool HallAloneSettled() const;
  bool OnlyNetworkLengthsMove() const;
  // One sample of the front: low cut, pre-delay (u, v) and the freeze glide; returns the input
  // gate. Inline: the spring's chunk form calls it per sample from another file.
  float StepFront(float inL, float inR, float& u, float& v);
  // One sample of the crossfade between hall and spring after a type change; the side fading out
  // ends at exact +0 so that its section can stop.
  void StepTypeGlides();
};

inline float Reverb::StepFront(float inL, float inR, float& u, float& v) {
  // Low cut, then the pre-delay.
  InputHighpass[0] = (InputHighpass[0] - inL) * LoCutCoef + inL;
  InputHighpass[1] = (InputHighpass[1] - inR) * LoCutCoef + inR;
  PreDelayL.Write(inL - InputHighpass[0]);
  PreDelayR.Write(inR - InputHighpass[1]);
  PreDelay += (PreDelayTarget - PreDelay) * Smoothing;
  u = PreDelayL.Read(PreDelay);
  v = PreDelayR.Read(PreDelay);

  // Freeze closes the input and holds the loops.
  Freeze += (FreezeTarget - Freeze) * FreezeCoef;
  if (FreezeTarget == 0.0f && Freeze < 1e-6f) Freeze = 0.0f;
  return 1.0f - Freeze;
}

inline void Reverb::StepTypeGlides() {
  const float hall = SpringMode ? 0.0f : 1.0f, spring = SpringMode ? 1.0f : 0.0f;
  HallIn += (hall - HallIn) * ModeCoef;
  HallOut += (hall - HallOut) * ModeCoef;
  SpringIn += (spring - SpringIn) * ModeCoef;
  SpringOut += (spring - SpringOut) * ModeCoef;
  if (SpringMode) {
    if (HallIn < 1e-6f) HallIn = HallOut = 0.0f;
  } else if (SpringIn < 1e-6f) {
    SpringIn = SpringOut = 0.0f;
  }
}

}  // namespace corvanthe
