/*
 * Renders audio offline through the engine. RunRenderTool parses the options and checks the output
 * path first. PrepareRenderJob then resolves everything into a RenderJob: the preset and its
 * phrase, the preset sample, the MIDI file, the slot contents and every parameter value.
 * RunRenderJob reads only that finished job and plays it through a fresh Engine block by block,
 * applying each timed event at its exact frame. A sink lambda interleaves each block, measures
 * peak and RMS, and streams it to a WavOutput that becomes the real file only on success.
 */
#include "tools/render/RenderTool.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/Engine.h"
#include "plugin/SourceSlots.h"
#include "engine/params/ParamTable.h"
#include "engine/sources/SampleBuilder.h"
#include "platform/AudioDecoding.h"
#include "platform/Folders.h"
#include "tools/render/CategoryPhrases.h"
#include "tools/render/Decibels.h"
#include "tools/render/ParamText.h"
#include "tools/render/FactoryPresetSettings.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace corvanthe {

namespace {

// Hosts run the engine with flush-to-zero and denormals-are-zero on x64; so does the renderer.
class DenormalGuard {
 public:
  // The mode applies only while the guard lives. RunRenderJob scopes it to the engine's work in
  // each block, so the sink runs under the caller's floating-point mode.
  DenormalGuard() {
#if defined(__x86_64__) || defined(_M_X64)
    saved_ = _mm_getcsr();
    // Keeps every other control bit as saved and sets the two mode bits on top of them.
    _mm_setcsr(saved_ | 0x8040u);
#endif
  }
  ~DenormalGuard() {
#if defined(__x86_64__) || defined(_M_X64)
    _mm_setcsr(saved_);
#endif
  }
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
  unsigned saved_ = 0;
};

// The WAV is written under a temporary name and renamed only when complete, so a failed run
// never leaves a partial file at the output path.
class WavOutput {
 public:
  // The process id in the temporary name keeps two runs writing the same output path from sharing
  // one partial file.
  bool Open(const std::string& path, double sampleRate, std::string& error) {
    final_ = path;
    temp_ = path + ".partial-" + std::to_string(getpid());
    SF_INFO info{};
    // The rate is rounded, not truncated, so a rate held as 44099.9999 is written as 44100.
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // errno is cleared first so a value left by an earlier call is not reported as this failure's
    // reason.
    errno = 0;
    file_ = sf_open(temp_.c_str(), SFM_WRITE, &info);
    if (file_ == nullptr) {
      // libsndfile's text for a file it could not open carries the system's reason.
      const int reason = errno;
      error = "Cannot write the output file \"" + path + "\": " + (reason != 0 ? std::strerror(reason) : sf_strerror(nullptr)) + ".";
      // Clearing the name stops the destructor from removing a file that this object never
      // created.
      temp_.clear();
      return false;
    }
    // The peak chunk carries the time of writing; without it the same render gives the same bytes.
    sf_command(file_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
  }

  bool Write(const float* interleaved, int64_t frames, std::string& error) {
    // sf_writef_float returns the number of frames written, so any short count is treated as a
    // failure.
    if (sf_writef_float(file_, interleaved, frames) != frames) {
      error = "Cannot write the output file \"" + final_ + "\": " + sf_strerror(file_);
      return false;
    }
    return true;
  }

  // Must follow the last Write. On any failure the temporary file is removed here; on success the
  // cleared name leaves the renamed file alone in the destructor.
  bool Commit(std::string& error) {
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0 || std::rename(temp_.c_str(), final_.c_str()) != 0) {
      error = "Cannot write the output file \"" + final_ + "\".";
      std::remove(temp_.c_str());
      return false;
    }
    temp_.clear();
    return true;
  }

  // An object dropped before Commit, such as after a failed Write, closes and deletes its
  // temporary file.
  ~WavOutput() {
    if (file_ != nullptr) sf_close(file_);
    if (!temp_.empty()) std::remove(temp_.c_str());
  }

 private:
  SNDFILE* file_ = nullptr;
  std::string temp_;
  std::string final_;
};

// Only the message type in the high nibble is checked, so events on any MIDI channel reach the
// same engine.
void ApplyEvent(Engine& engine, const MidiEvent& e) {
  const uint8_t kind = e.Status & 0xF0u;
  // A note-on with velocity 0 falls to the next branch and releases the key. Velocity 100 plays at
  // 100/127 ≈ 0.787.
  if (kind == 0x90u && e.Data2 > 0) {
    engine.KeyDown(e.Data1, static_cast<float>(e.Data2) / 127.0f);
  } else if (kind == 0x80u || kind == 0x90u) {
    engine.KeyUp(e.Data1);
  } else if (kind == 0xB0u && e.Data1 == 1) {
    engine.ModWheelLevel = std::clamp(static_cast<float>(e.Data2) / 127.0f, 0.0f, 1.0f);
  } else if (kind == 0xB0u && e.Data1 == 64) {
    engine.SetSustain(e.Data2 >= 64);
  } else if (kind == 0xE0u) {
    // Two semitones of bend, as block processing applies it.
    engine.PitchBendOffset =
        static_cast<float>((double(int(e.Data2) - 64) * 128.0 + e.Data1) / 8192.0) * 2.0f;
  }
}

// The preset's sample, decoded and built as the plug-in does when it loads the row.
std::shared_ptr<Sample> LoadFactorySample(const FactoryPreset& preset, const RenderOptions& options, std::string& error) {
  const std::string reference = preset.SampleRef;
  std::string folder = options.ResourcesFolder;
  // Without --resources, the searched-for installed resources supply the folder.
  if (folder.empty()) {
    const platform::ResourcesSearch resources = platform::SearchResources();
    if (!resources.Found()) {
      error = "The sample " + reference + " needs the factory samples. " + platform::DescribeMissingResources(resources) +
              " Give the folder with --resources DIR.";
      return nullptr;
    }
    folder = resources.Folder;
  }
  const std::string path = FactorySamplePath(preset.SampleRef, folder);
  if (path.empty() || !platform::PathExists(path)) {
    error = "The sample " + reference + " is not in the Samples folder.";
    return nullptr;
  }
  platform::DecodedAudio audio;
  std::string message;
  if (!platform::LoadAudioFile(path, audio, message)) {
    error = "The sample " + reference + " cannot be read: " + message;
    return nullptr;
  }
  const int32_t channels = static_cast<int32_t>(audio.Channels.size());
  const float* first = channels > 0 ? audio.Channels[0].data() : nullptr;
  // A mono file passes its one channel as both left and right. With no channels both pointers are
  // null, and a null result from BuildSample is reported below.
  const float* second = channels > 1 ? audio.Channels[1].data() : first;
  // When the reference has no '/', rfind gives npos and npos + 1 wraps to 0, so the whole
  // reference becomes the name. For "a/b" the name is "b".
  const size_t slash = reference.rfind('/');
  std::shared_ptr<Sample> sample = BuildSample(first, second, channels, audio.Frames(), audio.SampleRate,
                                               std::string_view(reference).substr(slash + 1));
  if (!sample) error = "The sample " + reference + " holds no usable audio.";
  return sample;
}

// The output's folder must exist and the name must not be a folder: said before anything is
// rendered, naming the file.
bool CheckOutputPath(const std::string& path, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file(path);
  // A bare name such as "out.wav" has no parent, so the current folder is checked.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  // The error_code overloads do not throw; a folder that cannot be inspected reports as absent.
  if (!fs::exists(folder, ec)) {
    error = "Cannot write the output file \"" + path + "\": its folder \"" + folder.string() + "\" does not exist.";
    return false;
  }
  if (!fs::is_directory(folder, ec)) {
    error = "Cannot write the output file \"" + path + "\": \"" + folder.string() + "\" is not a folder.";
    return false;
  }
  if (fs::is_directory(file, ec)) {
    error = "Cannot write the output file \"" + path + "\": it is a folder.";
    return false;
  }
  return true;
}

void ListPresets(std::ostream& out) {
  // One tab-separated line per preset: its name, then its category.
  for (const FactoryPreset& preset : kFactoryPresets) out << preset.Name << "\t" << preset.Category << "\n";
}

void ListParams(std::ostream& out) {
  for (const ParamSpec& row : kParamSpecs) out << ParamListLine(row) << "\n";
}

}  // namespace

std::vector<TimedEvent> BuildTimeline(const RenderOptions& options, const MidiFile& midi) {
  const double rate = options.SampleRate;
  // Seconds are rounded to the nearest frame: 0.5 s at 48000 Hz gives frame 24000.
  auto frameOf = [rate](double seconds) { return static_cast<int64_t>(std::llround(seconds * rate)); };
  std::vector<TimedEvent> events;
  events.reserve(midi.Events.size() + 2 * options.Notes.size());
  for (const MidiEvent& e : midi.Events) events.push_back({frameOf(e.Seconds), e});
  for (const NoteSpec& n : options.Notes) {
    // Releases are pushed before all presses. The stable sort keeps that order at equal frames, so
    // a key that ends where another starts is released first. The file's events come before both.
    MidiEvent off{n.Start + n.Length, 0x80u, static_cast<uint8_t>(n.Note), 0};
    events.push_back({frameOf(off.Seconds), off});
  }
  for (const NoteSpec& n : options.Notes) {
    MidiEvent on{n.Start, 0x90u, static_cast<uint8_t>(n.Note), static_cast<uint8_t>(n.Velocity)};
    events.push_back({frameOf(on.Seconds), on});
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const TimedEvent& a, const TimedEvent& b) { return a.Frame < b.Frame; });
  return events;
}

int64_t RenderLength(const RenderOptions& options, const MidiFile& midi) {
  double seconds = options.Seconds;
  // A negative value means no length was given. For example, a note at 1.0 s lasting 0.5 s, with
  // no file events, gives 3.5 s, or 154350 frames at 44100 Hz.
  if (seconds < 0.0) {
    double last = 0.0;
    for (const MidiEvent& e : midi.Events) last = std::max(last, e.Seconds);
    for (const NoteSpec& n : options.Notes) last = std::max(last, n.Start + n.Length);
    seconds = last + 2.0;
  }
  return static_cast<int64_t>(std::llround(seconds * options.SampleRate));
}

std::string FormatSummary(const RenderSummary& s) {
  // snprintf truncates anything past 199 characters instead of overflowing the buffer.
  char line[200];
  std::snprintf(line, sizeof line, "%lld frames, peak %s dBFS, RMS %s dBFS, %.1fx real time",
                static_cast<long long>(s.Frames), FormatDecibels(s.PeakDb, "%.2f").c_str(),
                FormatDecibels(s.RmsDb, "%.2f").c_str(), s.RealTimeFactor);
  return line;
}

bool PrepareRenderJob(const RenderOptions& given, RenderJob& job, std::string& error) {
  // Resetting the job means a reused job keeps no slots or events from an earlier preparation.
  job = RenderJob{};
  job.Options = given;
  RenderOptions& options = job.Options;
  const FactoryPreset* preset = nullptr;
  if (!options.PresetName.empty()) {
    preset = LookUpFactoryPreset(options.PresetName, error);
    if (preset == nullptr) return false;
  }
  if (options.UsePhrase) {
    if (preset == nullptr) {
      error = "The option --phrase needs a factory preset: give --preset NAME.";
      return false;
    }
    // The category's phrase comes first; any --note keys play along with it.
    const CategoryPhrase& phrase = PhraseForCategory(preset->Category);
    // The phrase's notes go to the front of any --note keys, and its length is used only when
    // --seconds was not given.
    options.Notes.insert(options.Notes.begin(), phrase.Notes.begin(), phrase.Notes.end());
    if (options.Seconds < 0.0) options.Seconds = phrase.Seconds;
  }
  std::shared_ptr<Sample> presetSample;
  if (preset != nullptr && preset->SampleRef != nullptr) {
    presetSample = LoadFactorySample(*preset, options, error);
    if (!presetSample) {
      // With SkipMissingPresetSample the render goes on without the sample. The error is cleared
      // so callers do not see a stale message.
      if (!options.SkipMissingPresetSample) return false;
      job.PresetSampleMissing = true;
      error.clear();
    }
  }
  MidiFile midi;
  if (!options.MidiPath.empty() && !LoadMidiFile(options.MidiPath, midi, error)) return false;

  // The limit is checked before the timeline is built, so an over-long request stops before any
  // event is placed.
  job.Frames = RenderLength(options, midi);
  if (double(job.Frames) > kMaxRenderSeconds * options.SampleRate) {
    error = "The render would last longer than the limit of 3600 seconds.";
    return false;
  }
  job.Events = BuildTimeline(options, midi);

  // The slots load by name exactly as the plug-in loads them; a later option for the same slot
  // replaces an earlier one.
  if (presetSample && preset->SampleSource >= 0 && preset->SampleSource < kMaxSources)
    job.Samples[preset->SampleSource] = presetSample;
  for (const auto& [slot, name] : options.Wavetables) {
    job.Wavetables[slot].reset();
    // The error is cleared before each build so the fallback sentence is used only when
    // BuildSlotWavetable failed without giving a reason. An empty name just leaves the slot empty.
    error.clear();
    if (!name.empty() && !BuildSlotWavetable(name, job.Wavetables[slot], error)) {
      if (error.empty()) error = "The wavetable " + name + " holds no whole cycle.";
      return false;
    }
  }
  for (const auto& [slot, reference] : options.Samples) {
    job.Samples[slot].reset();
    if (!reference.empty() && !BuildSlotSample(reference, job.Samples[slot], error)) return false;
  }

  job.Values.resize(kParamCount);
  // Values are layered in order: parameter defaults, then the preset's settings, then --set-style
  // Settings.
  for (int i = 0; i < kParamCount; ++i) job.Values[i] = kParamSpecs[i].def;
  if (preset != nullptr) {
    for (const auto& [index, value] : FactoryPresetSettings(*preset)) job.Values[index] = value;
  }
  // Explicit settings (and --sample slots) apply over the preset, so one value of a row can be tried differently.
  for (const auto& [index, value] : options.Settings) job.Values[index] = value;
  return true;
}

double RunRenderJob(const RenderJob& job, const RenderBlockSink& sink) {
  const RenderOptions& options = job.Options;
  // The engine is large (sixteen voices of every source state): keep it off the stack.
  auto engine = std::make_unique<Engine>();
  // The values go in before the preparation, which settles the output gains and effect mixes on
  // them, as a host restores a project before it starts playing: otherwise every render would
  // begin with a 20 ms glide from the default volume and mixes, and a hit at 0 s would measure
  // quieter than the same hit played later.
  for (int i = 0; i < kParamCount; ++i) engine->SetParamValue(i, job.Values[i]);
  // The engine only borrows raw pointers from the slots. The job's shared_ptrs keep them alive,
  // since the job outlives this call.
  engine->Prepare(options.SampleRate);
  for (int32_t k = 0; k < kMaxSources; ++k) {
    engine->WavetableSlots[k].store(job.Wavetables[k].get());
    engine->SampleSlots[k].store(job.Samples[k].get());
  }

  const int32_t block = options.BlockSize;
  std::vector<float> left(block), right(block);
  double engineSeconds = 0.0;
  size_t next = 0;
  const std::vector<TimedEvent>& events = job.Events;
  for (int64_t start = 0; start < job.Frames; start += block) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, job.Frames - start));
    const auto before = std::chrono::steady_clock::now();
    {
      DenormalGuard guard;
      // The values are re-sent and the transport synced at the start of every block, as a host
      // does before each callback.
      for (int i = 0; i < kParamCount; ++i) engine->SetParamValue(i, job.Values[i]);
      engine->SyncTransport(0.0, 0.0, false);
      int32_t done = 0;
      while (done < n) {
        // Every event due at or before the current frame is applied first. The next event
        // therefore lies after `done`, which makes `until - done` positive.
        while (next < events.size() && events[next].Frame <= start + done) {
          ApplyEvent(*engine, events[next++].Message);
        }
        int32_t until = n;
        // The block is cut at the next event's frame. For example, with blocks of 512 starting at
        // 512 and an event at frame 700, 188 frames render, the event applies, and the remaining
        // 324 follow. Events past job.Frames are never applied.
        if (next < events.size()) until = static_cast<int32_t>(std::min<int64_t>(n, events[next].Frame - start));
        engine->Render(left.data() + done, right.data() + done, until - done, done);
        done = until;
      }
    }
    // Only the engine's work is timed. The sink's interleaving and disk writes fall outside it,
    // which the real-time factor relies on.
    engineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    if (!sink(left.data(), right.data(), n)) return -1.0;
  }
  return engineSeconds;
}

int RunRenderTool(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  auto fail = [&err](const std::string& message) {
    err << "corvanthe-render: " << message << "\n";
    return 2;
  };
  RenderOptions options;
  std::string error;
  // Every failure exits with 2 and prints one prefixed line.
  if (!ParseRenderOptions(args, options, error)) return fail(error);
  if (options.ShowHelp) {
    out << kRenderHelp << "\n";
    return 0;
  }
  if (options.ListPresets || options.ListParams) {
    if (options.ListPresets) ListPresets(out);
    if (options.ListParams) ListParams(out);
    return 0;
  }
  // The path is checked before any preset, sample or MIDI file is loaded, so a bad path is
  // reported without that work.
  if (!CheckOutputPath(options.OutputPath, error)) return fail(error);
  // --resources is where every "Factory/" reference is read from, --sample ones included.
  const platform::ScopedResourcesOverride resources(options.ResourcesFolder);
  RenderJob job;
  if (!PrepareRenderJob(options, job, error)) return fail(error);

  WavOutput output;
  if (!output.Open(options.OutputPath, options.SampleRate, error)) return fail(error);

  // Twice the block size is enough because RunRenderJob never passes more than BlockSize frames to
  // the sink.
  std::vector<float> interleaved(2 * size_t(options.BlockSize));
  double peak = 0.0, sumSquares = 0.0;
  const double engineSeconds = RunRenderJob(job, [&](const float* left, const float* right, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      interleaved[2 * size_t(i)] = left[i];
      interleaved[2 * size_t(i) + 1] = right[i];
      peak = std::max({peak, std::fabs(double(left[i])), std::fabs(double(right[i]))});
      sumSquares += double(left[i]) * left[i] + double(right[i]) * right[i];
    }
    // A failed write returns false, which makes RunRenderJob stop and return −1. The write error
    // is already in `error`.
    return output.Write(interleaved.data(), n, error);
  });
  if (engineSeconds < 0.0) return fail(error);
  // If Commit is never reached, the WavOutput destructor deletes the partial file.
  if (!output.Commit(error)) return fail(error);

  RenderSummary summary;
  summary.Frames = job.Frames;
  summary.PeakDb = ToDbfs(peak);
  // The mean is over every sample of both channels, hence the division by 2 × Frames. A
  // zero-length render gives −infinity rather than dividing by zero.
  summary.RmsDb = job.Frames > 0 ? ToDbfs(std::sqrt(sumSquares / (2.0 * double(job.Frames)))) : -INFINITY;
  summary.RealTimeFactor =
      engineSeconds > 0.0 ? (double(job.Frames) / options.SampleRate) / engineSeconds : 0.0;
  out << FormatSummary(summary) << "\n";
  return 0;
}

}  // namespace corvanthe
