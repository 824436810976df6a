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
  bool ListPresets = false;  // --list-presets: print the factory presets instead of rendering
  bool ListParams = false;   // --list-params: print the parameters instead of rendering
};

// The longest render accepted, so that a stray time in a MIDI file cannot run for hours.
inline constexpr double kMaxRenderSeconds = 3600.0;

// --help: every option on a line of its own.
inline constexpr const char* kRenderHelp =
    "usage: corvanthe-render [OPTION]... -o OUT.wav\n"
    "Plays notes through the synthesizer without a host and writes them to a stereo 32-bit float WAV file.\n"
    "  -o OUT.wav                 the file to write (required); its folder must exist, its name end in .wav\n"
    "  --preset NAME              apply a factory preset first; any letter case (names: --list-presets)\n"
    "  --phrase                   play the preset's category test phrase (held chord, line or hit) for its length\n"
    "  --set ID=VALUE             set a parameter after the preset: a number in its range or a choice's name (osc1Wave=Saw)\n"
    "  --note NOTE,START,LENGTH[,VELOCITY]  play MIDI note 0..127 from START for LENGTH seconds, velocity 1..127 (100)\n"
    "  --midi FILE.mid            play the notes, pedal, mod wheel and pitch bend of a Standard MIDI File (format 0, 1)\n"
    "  --wavetable N=NAME         load a WAV wavetable from the user Wavetables folder into source N (1..8)\n"
    "  --sample N=REF             load a sample into source N (1..8): a file of the user Samples folder or \"Factory/NAME\"\n"
    "  --resources DIR            take the factory samples from DIR instead of the installed resources folder\n"
    "  --seconds S                length of the file (default: the last note's end plus 2 s; at most 3600)\n"
    "  --rate HZ                  sample rate, 8000..384000 (default 48000)\n"
    "  --block N                  frames per processing block, 1..8192 (default 256)\n"
    "  --list-presets             print each factory preset's name and category (tab-separated) and quit\n"
    "  --list-params              print each parameter's id, name, range, default, unit and choices (tab-separated) and quit\n"
    "  -h, --help                 print this help and quit\n"
    "On success it prints one line: frames, peak and RMS in dBFS, and the speed as a multiple of real time.\n"
    "On a mistake it prints one line naming it, exits with status 2 and writes no file.";

// Fills options from the arguments (program name excluded). On failure returns false and sets
// error to one English sentence.
bool ParseRenderOptions(std::span<const std::string> args, RenderOptions& options,
                        std::string& error);

}  // namespace corvanthe
