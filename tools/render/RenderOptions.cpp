/*
 * Turns the renderer's argument list into RenderOptions and checks each value as it is read, so a
 * mistake stops the run before any rendering. ParseRenderOptions walks the arguments once. It sets
 * flags directly and hands option values to small parsers for numbers, notes, ID=VALUE settings
 * and N=NAME slots. A setting resolves its id through FindParam and then MatchName, and its value
 * through ParseParamValue. Each parser reports failure by returning false with one sentence in
 * error.
 */
#include "tools/render/RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "engine/params/ParamTable.h"
#include "tools/render/NameMatch.h"
#include "tools/render/ParamText.h"

namespace corvanthe {

namespace {

// The whole text must be one finite number.
bool ParseNumber(const std::string& text, double& value) {
  // A leading space is refused because strtod would skip it, and the end pointer must reach the
  // last character, so "1x" and "1 " both fail.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && errno == 0 && std::isfinite(value);
}

// Both bounds are inclusive, and the double is checked to be whole and in range before the cast to
// int32_t.
bool ParseWhole(const std::string& text, double low, double high, int32_t& value) {
  double v;
  if (!ParseNumber(text, v) || v != std::floor(v) || v < low || v > high) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // When no comma is left, comma - start is huge and substr takes the rest. Empty parts are
    // kept: "60,,1" gives three parts with an empty middle one, which ParseNumber refuses.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

bool ParseNote(const std::string& text, NoteSpec& note, std::string& error) {
  const std::vector<std::string> parts = SplitCommas(text);
  // The common start of every error is written first; each failed check appends its own reason,
  // and success clears the text.
  error = "The note \"" + text + "\" is not NOTE,START_S,LENGTH_S[,VELOCITY] ";
  if (parts.size() < 3 || parts.size() > 4) {
    error += "(it needs three or four values).";
    return false;
  }
  if (!ParseWhole(parts[0], 0, 127, note.Note)) {
    error += "(NOTE must be a whole number 0..127).";
    return false;
  }
  if (!ParseNumber(parts[1], note.Start) || note.Start < 0.0 || note.Start > kMaxRenderSeconds) {
    error += "(START_S must be a number of seconds, 0 or more).";
    return false;
  }
  if (!ParseNumber(parts[2], note.Length) || note.Length < 0.0 ||
      note.Length > kMaxRenderSeconds) {
    error += "(LENGTH_S must be a number of seconds, 0 or more).";
    return false;
  }
  // With only three values, the velocity stays at 100.
  note.Velocity = 100;
  if (parts.size() == 4 && !ParseWhole(parts[3], 1, 127, note.Velocity)) {
    error += "(VELOCITY must be a whole number 1..127).";
    return false;
  }
  error.clear();
  return true;
}

bool ParseSetting(const std::string& text, std::pair<int32_t, float>& setting, std::string& error) {
  // Only the first '=' splits the text, so the value may itself contain '='.
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    error = "The setting \"" + text + "\" is not ID=VALUE.";
    return false;
  }
  const std::string id = text.substr(0, eq);
  const std::string valueText = text.substr(eq + 1);
  int index = FindParam(id.c_str());
  if (index < 0) {
    // Ids are matched in any letter case when that picks one.
    static const std::vector<std::string_view> ids = [] {
      std::vector<std::string_view> all;
      for (const ParamSpec& row : kParamSpecs) all.emplace_back(row.id);
      return all;
    }();
    const NameMatch match = MatchName(id, ids);
    index = match.Index;
    if (index < 0) {
      error = "Unknown parameter id \"" + id + "\" (see --list-params)." + DidYouMean(match, ids);
      return false;
    }
  }
  float value = 0.0f;
  if (!ParseParamValue(kParamSpecs[static_cast<size_t>(index)], valueText, value, error)) return false;
  setting = {index, value};
  return true;
}

bool EndsInWav(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  // Compared in lower case, so "OUT.WAV" is accepted.
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".wav";
}

// N=NAME with N a source slot 1..8; the slot comes back as 0..7.
bool ParseSlotName(const std::string& option, const std::string& text, std::pair<int32_t, std::string>& slot,
                   std::string& error) {
  const size_t eq = text.find('=');
  int32_t number = 0;
  if (eq == std::string::npos || !ParseWhole(text.substr(0, eq), 1, 8, number)) {
    error = "The " + option + " value \"" + text + "\" is not N=NAME with a source N from 1 to 8.";
    return false;
  }
  // Slots are typed as 1..8 and stored as 0..7; the name is not checked here.
  slot = {number - 1, text.substr(eq + 1)};
  return true;
}

}  // namespace

bool ParseRenderOptions(std::span<const std::string> args, RenderOptions& options,
                        std::string& error) {
  options = RenderOptions{};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Help returns at once, so the arguments after it are not checked.
    if (option == "-h" || option == "--help") {
      options.ShowHelp = true;
      return true;
    }
    if (option == "--phrase") {
      options.UsePhrase = true;
      continue;
    }
    if (option == "--list-presets" || option == "--list-params") {
      (option == "--list-presets" ? options.ListPresets : options.ListParams) = true;
      continue;
    }
    const bool takesValue = option == "--rate" || option == "--block" || option == "--set" ||
                            option == "--note" || option == "--midi" || option == "--seconds" ||
                            option == "--wavetable" || option == "--sample" || option == "--preset" ||
                            option == "--resources" || option == "-o";
    // A word that does not start with '-' and is not an option's value can only be stray, such as
    // the second half of an unquoted name.
    if (!takesValue && !option.starts_with("-")) {
      error = "Unexpected word \"" + option + "\": a name with spaces needs quotes (--preset \"Grand Piano\").";
      return false;
    }
    if (!takesValue) {
      error = "Unknown option \"" + option + "\" (see --help).";
      return false;
    }
    if (i + 1 >= args.size()) {
      error = "The option " + option + " needs a value.";
      return false;
    }
    // The value is consumed here, so it is never read as an option, even when it starts with '-'.
    const std::string& value = args[++i];
    if (option == "--rate") {
      if (!ParseNumber(value, options.SampleRate) || options.SampleRate < 8000.0 ||
          options.SampleRate > 384000.0) {
        error = "The rate \"" + value + "\" is not a number of Hz between 8000 and 384000.";
        return false;
      }
    } else if (option == "--block") {
      if (!ParseWhole(value, 1, 8192, options.BlockSize)) {
        error = "The block size \"" + value + "\" is not a whole number between 1 and 8192.";
        return false;
      }
    } else if (option == "--set") {
      std::pair<int32_t, float> setting;
      if (!ParseSetting(value, setting, error)) return false;
      // Repeated --set, --note, --wavetable and --sample options append, while any other option
      // given twice keeps its last value.
      options.Settings.push_back(setting);
    } else if (option == "--note") {
      NoteSpec note;
      if (!ParseNote(value, note, error)) return false;
      options.Notes.push_back(note);
    } else if (option == "--midi") {
      options.MidiPath = value;
    } else if (option == "--wavetable" || option == "--sample") {
      std::pair<int32_t, std::string> slot;
      if (!ParseSlotName(option, value, slot, error)) return false;
      (option == "--wavetable" ? options.Wavetables : options.Samples).push_back(slot);
    } else if (option == "--preset") {
      options.PresetName = value;
    } else if (option == "--resources") {
      options.ResourcesFolder = value;
    } else if (option == "--seconds") {
      if (!ParseNumber(value, options.Seconds) || options.Seconds <= 0.0 ||
          options.Seconds > kMaxRenderSeconds) {
        error = "The length \"" + value + "\" is not a number of seconds above 0 and at most 3600.";
        return false;
      }
    } else {
      // Only -o reaches this branch, because it is the one value-taking option not tested above.
      if (value.empty()) {
        error = "The output file name is empty.";
        return false;
      }
      // The renderer writes WAV only: another name would hide what the file holds.
      if (!EndsInWav(value)) {
        error = "The output file \"" + value + "\" must have a name ending in .wav (the renderer writes WAV only).";
        return false;
      }
      options.OutputPath = value;
    }
  }
  // The listing modes print instead of rendering, so they need no output file.
  if (options.ListPresets || options.ListParams) return true;
  if (options.OutputPath.empty()) {
    error = "No output file: give -o OUT.wav.";
    return false;
  }
  return true;
}

}  // namespace corvanthe
