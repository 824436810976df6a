#pragma once
// corvanthe-render: drives the engine directly from notes, a MIDI file and parameter settings,
// writes a stereo 32-bit float WAV and prints one summary line.

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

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

// The whole program: 0 on success (summary on out), 2 with one error line on err otherwise.
// A failed run leaves no output file behind.
int RunRenderTool(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace corvanthe
