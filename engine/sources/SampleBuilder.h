#pragma once
// Turns decoded audio and its file name into a Sample: at most 60 seconds, normalised to its peak,
// at three rates, with a level envelope and a root pitch from a note name in the file name or,
// without one, detected in the loudest part of the audio. Runs on the UI or host thread; all the
// allocation of a sample happens here.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/sources/Sample.h"

namespace corvanthe {

inline constexpr float kDefaultRootFrequency = 261.63f;  // middle C, when no pitch is found
inline constexpr int kHalveRateTaps = 161;

// channel1 may equal channel0 (mono) and is not read when channels is 1. Empty when a channel is
// missing, there are fewer than 4 frames, the rate is below 1000 Hz (or not a number) or the audio
// is silent (peak below 1e-6).
std::shared_ptr<Sample> BuildSample(const float* channel0, const float* channel1, int32_t channels,
                                    int64_t frames, float sampleRate, std::string_view fileName);

// A Kaiser-windowed sinc low-pass, -6 dB at 0.17 of the input rate (flat to 0.15, 90 dB down
// from 0.19), then every second sample: (n + 1) / 2 samples at half the rate. Inputs outside
// 0..n-1 read as zero.
std::vector<float> HalveRate(const float* input, int64_t n);
// The filter's coefficients, normalised to pass a constant unchanged.
const double* HalveRateCoefficients();

// The fundamental in Hz between 40 and 2000 Hz by the YIN difference method, or 0 when the
// segment is too short or nothing periodic is found.
float DetectPitch(const float* samples, int64_t count, float sampleRate);

// The MIDI note named in a file name ("Grand Piano C4.wav" gives 60, "Wine Glass Eb5.wav" 75,
// "C-1 sub.wav" 0); the last valid name wins; -1 when there is none.
int32_t NoteFromFileName(std::string_view fileName);

}  // namespace corvanthe
