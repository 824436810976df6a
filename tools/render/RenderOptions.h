#pragma once
// The command line of corvanthe-render, parsed and checked before anything is rendered.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvanthe {

// One --note: a key held from Start for Length seconds.
struct NoteSpec {
  int32_t Note = 60;
  double Start = 0.0;
  double Length = 0.0;
  int32_t Velocity = 100;  // MIDI velocity 1..127
};

struct RenderOptions {
  double SampleRate = 48000.0;
  int32_t BlockSize = 256;
  std::vector<std::pair<int32_t, float>> Settings;  // parameter index, value in parameter units
  std::vector<NoteSpec> Notes;
  std::string MidiPath;
  // --wavetable and --sample: source slot 0..7 and the name loaded into it.
  std::vector<std::pair<int32_t, std::string>> Wavetables;
  std::vector<std::pair<int32_t, std::string>> Samples;
  double Seconds = -1.0;  // below 0: the last note's end plus two seconds
  std::string OutputPath;
  std::string PresetName;       // a factory preset applied over the defaults, before Settings
  std::string ResourcesFolder;  // where "Factory/" samples lie; empty: the program's resources folder
  bool UsePhrase = false;        // --phrase: play the preset's category phrase (and its length)
  // For the measuring tools: a preset whose sample file is missing renders without it.
  bool SkipMissingPresetSample = false;
  bool ShowHelp = false;
};

// The longest render accepted, so that a stray time in a MIDI file cannot run for hours.
inline constexpr double kMaxRenderSeconds = 3600.0;

inline constexpr const char* kRenderUsage =
    "usage: corvanthe-render [--rate HZ] [--block N] [--preset NAME] [--resources DIR] [--set ID=VALUE]... "
    "[--note NOTE,START_S,LENGTH_S[,VELOCITY]]... [--midi FILE.mid] [--wavetable N=NAME]... "
    "[--sample N=REF]... [--phrase] [--seconds S] -o OUT.wav";

// Fills options from the arguments (program name excluded). On failure returns false and sets
// error to one English sentence.
bool ParseRenderOptions(std::span<const std::string> args, RenderOptions& options,
                        std::string& error);

}  // namespace corvanthe
