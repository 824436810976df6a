#pragma once
// corvanthe-render: drives the engine directly from notes, a MIDI file and parameter settings,
// writes a stereo 32-bit float WAV and prints one summary line.

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "engine/Voice.h"
#include "engine/sources/Sample.h"
#include "engine/sources/UserWavetable.h"
#include "tools/render/MidiFile.h"
#include "tools/render/RenderOptions.h"

namespace corvanthe {

// One timed event for the engine: a MIDI channel message at a frame.
struct TimedEvent {
  int64_t Frame = 0;
  MidiEvent Message;
};

// The --note keys and the MIDI file's events merged in frame order. At one frame the file's
// events keep their order and a --note key is released before one starts.
std::vector<TimedEvent> BuildTimeline(const RenderOptions& options, const MidiFile& midi);

// Length in frames: --seconds, else the last event plus two seconds.
int64_t RenderLength(const RenderOptions& options, const MidiFile& midi);

struct RenderSummary {
  int64_t Frames = 0;
  double PeakDb = 0.0;
  double RmsDb = 0.0;
  double RealTimeFactor = 0.0;  // seconds of audio per second spent in the engine
};

std::string FormatSummary(const RenderSummary& summary);

// Everything one render needs, resolved from the options before the first frame.
struct RenderJob {
  RenderOptions Options;  // with the preset's phrase added when --phrase asked for it
  std::vector<TimedEvent> Events;
  int64_t Frames = 0;
  std::shared_ptr<const UserWavetable> Wavetables[kMaxSources];
  std::shared_ptr<const Sample> Samples[kMaxSources];
  std::vector<float> Values;          // every parameter, in parameter units
  bool PresetSampleMissing = false;   // only with SkipMissingPresetSample
};

// Looks up the preset (and its phrase), loads its sample, the MIDI file and the slots, and sets
// every parameter value. On failure returns false and sets error to one English sentence.
bool PrepareRenderJob(const RenderOptions& options, RenderJob& job, std::string& error);

// Receives each rendered block; returning false stops the render.
using RenderBlockSink = std::function<bool(const float* left, const float* right, int32_t frames)>;

// Plays the job through a fresh engine, block by block, as a host would. Returns the seconds
// spent inside the engine, or -1 when the sink stopped the render.
double RunRenderJob(const RenderJob& job, const RenderBlockSink& sink);

// The whole program: 0 on success (summary on out), 2 with one error line on err otherwise.
// A failed run leaves no output file behind.
int RunRenderTool(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace corvanthe
