/*
 * Runs the render tool in-process through RunRenderTool with its output and error streams
 * captured, and checks its command line, its error messages, the WAV files it writes and the
 * timeline it builds from notes and MIDI events. The RenderTool fixture gives each test an empty
 * temporary folder. Run stores what the tool printed in out_ and err_, and Leftovers lists what a
 * run left in the folder. Written audio is read back with libsndfile and judged by frame counts,
 * peaks, spectra or raw bytes. The last tests check the factory preset rows and how "Factory/"
 * sample references map into a resources folder.
 */
#include "tools/render/RenderTool.h"

#include "bridge/FactoryPresets.h"
#include "engine/effects/SlicerDelay.h"
#include "engine/params/ParamTable.h"
#include "platform/Folders.h"
#include "tools/render/FactoryPresetSettings.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <sstream>

#include "tests/support/AudioMeasure.h"
#include "tests/support/WavBytes.h"

namespace corvanthe {
namespace {

namespace fs = std::filesystem;

// The folder name combines the process id and the test name, so concurrent test processes, and the
// tests within one process, each get their own folder.
class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("corvanthe-render-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears the folder first, so one left behind by an aborted earlier run with the same name
    // cannot leak files into this test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Each call replaces out_ and err_, so checks on them always refer to the most recent run.
  int Run(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = RunRenderTool(args, out, err);
    out_ = out.str();
    err_ = err.str();
    return status;
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next Run reads it.
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  // Files left in the directory besides the given inputs.
  std::vector<std::string> Leftovers(const std::vector<std::string>& inputs) const {
    // Looks at the top level only, by file name, and a folder counts like a file. Tests use it to
    // show that a refused run left no output and no partly written file.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) names.push_back(name);
    }
    return names;
  }

  fs::path dir_;
  std::string out_, err_;
};

// A format 0 file: note 69 from 0 to 0.5 s (96 ticks per quarter at 120 BPM).
std::string SmallMidiFile() {
  // The track length 12 is the note-on (4 bytes), the note-off after delta 0x60 (4) and
  // end-of-track (4). 96 ticks at 96 per quarter and the default 120 BPM make 0.5 s.
  const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                 'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 69, 100,
                                 0x60, 0x80, 69, 0, 0x00, 0xFF, 0x2F, 0x00};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The same file with tempo 0 (microseconds per quarter 0) set first.
std::string TempoZeroMidiFile() {
  // Length 19 is the 7-byte tempo meta with data 0 0 0, followed by the same 12 bytes.
  const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 19,
                                 0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0x90, 69, 100, 0x60, 0x80, 69, 0, 0x00, 0xFF,
                                 0x2F, 0x00};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Pedal and pitch bend only: nothing sounds.
std::string NoNotesMidiFile() {
  // Length 16 covers controller 64, a pitch wheel after 96 ticks, a note-on of velocity 0 that
  // starts nothing, and end-of-track.
  const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 16,
                                 0x00, 0xB0, 64, 127, 0x60, 0xE0, 0, 0x40, 0x00, 0x90, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST_F(RenderTool, BadInputGivesOneErrorLineStatusTwoAndNoFile) {
  WriteFile("junk.mid", "this is not MIDI");
  // Keeps 30 of the 34 bytes, so the track chunk runs past the end of the file.
  WriteFile("short.mid", SmallMidiFile().substr(0, 30));
  WriteFile("tempo0.mid", TempoZeroMidiFile());
  WriteFile("silent.mid", NoNotesMidiFile());
  // A folder with the name of an output file, so writing to that path must fail.
  fs::create_directories(dir_ / "taken.wav");
  const std::string out = Path("out.wav");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--set", "nonsense=1", "-o", out}, "Unknown parameter id \"nonsense\""},
      {{"--set", "osc1Level=loud", "-o", out}, "is not a number"},
      {{"--set", "osc1Level=", "-o", out}, "is not a number"},
      {{"--set", "osc1Level", "-o", out}, "is not ID=VALUE"},
      {{"--midi", Path("missing.mid"), "-o", out}, "Cannot read the MIDI file"},
      {{"--midi", Path("junk.mid"), "-o", out}, "not a Standard MIDI File"},
      {{"--midi", Path("short.mid"), "-o", out}, "runs past the end"},
      {{"--midi", Path("tempo0.mid"), "-o", out}, "tempo0.mid\": The MIDI file sets tempo 0"},
      {{"--midi", Path("silent.mid"), "-o", out}, "silent.mid\": The MIDI file holds no notes."},
      {{"--note", "60,0,1", "-o", Path("no/such/dir/out.wav")}, "Cannot write the output file"},
      {{"--note", "60,0,1", "-o", Path("no/such/dir/out.wav")}, "dir\" does not exist."},
      {{"--note", "60,0,1", "-o", Path("junk.mid/out.wav")}, "junk.mid\" is not a folder."},
      {{"--note", "60,0,1", "-o", Path("taken.wav")}, "Cannot write the output file"},
      {{"--note", "60,0,1", "-o", Path("taken.wav")}, "it is a folder"},
      {{"--note", "60,0,1", "-o", Path("out.mp3")}, Path("out.mp3").append("\" must have a name ending in .wav")},
      {{"--note", "60,0,1", "-o", Path("out")}, "must have a name ending in .wav"},
      {{"--set", "osc1Wave=999", "-o", out}, "The value 999 for \"osc1Wave\" is outside its range 0..40"},
      {{"--set", "osc1Wave=-1", "-o", out}, "outside its range 0..40"},
      {{"--set", "filter1Cutoff=19", "-o", out}, "outside its range 20..20000 Hz."},
      {{"--set", "volume=100", "-o", out}, "outside its range -60..24 dB."},
      {{"--set", "osc1On=0.5", "-o", out}, "is not a whole number 0..1"},
      {{"--set", "osc1AmpAttack=0.0009", "-o", out}, "outside its range 0.001..20 s."},
      {{"--set", "osc1Pitch=0.5", "-o", out}, "is not a multiple of its step 1"},
      {{"--set", "osc1Wave=Sawtooth", "-o", out}, "Did you mean \"Saw\"?"},
      {{"--set", "reverbOn=maybe", "-o", out}, "neither a number 0..1 nor the name of one of its choices"},
      {{"--set", "filter1Cutof=100", "-o", out}, "Unknown parameter id \"filter1Cutof\" (see --list-params). Did you mean \"filter1Cutoff\""},
      {{"--preset", "Grand Pano", "-o", out}, "Did you mean \"Grand Piano\"?"},
      {{"--preset", "Grand", "Piano", "-o", out}, "Unexpected word \"Piano\""},
      {{"--note", "60,0,1"}, "No output file"},
      {{"--note", "60,x,1", "-o", out}, "START_S"},
      {{"--note", "128,0,1", "-o", out}, "NOTE"},
      {{"--note", "60,0,1,0", "-o", out}, "VELOCITY"},
      {{"--note", "60,0", "-o", out}, "three or four values"},
      {{"--rate", "0", "-o", out}, "rate"},
      {{"--block", "1.5", "-o", out}, "block size"},
      {{"--seconds", "nan", "-o", out}, "length"},
      {{"--seconds", "100000", "-o", out}, "length"},
      {{"--loud", "-o", out}, "Unknown option \"--loud\""},
      {{"-o"}, "needs a value"},
      {{"--preset", "No Such Sound", "--note", "60,0,1", "-o", out}, "Unknown factory preset \"No Such Sound\""},
      {{"--preset", "gated trancee", "-o", out}, "Unknown factory preset \"gated trancee\" (see --list-presets). Did you mean \"Gated Trance\"?"},
      {{"--preset", "Shoreline", "--resources", Path("nowhere"), "-o", out},
       "The sample Factory/Ocean Drum C3.wav is not in the Samples folder."},
  };
  // Some argument lists appear twice so that two separate parts of one message can be matched.
  // Every case must exit with status 2, print nothing on standard output, print one error line
  // containing the fragment, and leave nothing new in the folder.
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.args), 2) << c.message;
    EXPECT_TRUE(out_.empty()) << c.message;
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
    EXPECT_EQ(Leftovers({"junk.mid", "short.mid", "taken.wav", "tempo0.mid", "silent.mid"}), std::vector<std::string>{})
        << c.message;
  }
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A choice by its name in any letter case, an id and a preset name in any letter case: each renders
// the same bytes as the exact spelling.
TEST_F(RenderTool, NamesInAnyLetterCaseRenderAsTheExactOnes) {
  const struct {
    std::vector<std::string> exact, typed;
  } pairs[] = {
      {{"--set", "osc1Wave=0"}, {"--set", "osc1Wave=Saw"}},
      {{"--set", "osc1Wave=12"}, {"--set", "osc1wave=saw square"}},
      {{"--set", "reverbOn=1"}, {"--set", "reverbOn=On"}},
      {{"--set", "filterRouting=1"}, {"--set", "FILTERROUTING=parallel"}},
      {{"--preset", "Gated Trance"}, {"--preset", "gated TRANCE"}},
  };
  for (const auto& p : pairs) {
    std::vector<std::string> exact = p.exact, typed = p.typed;
    // Both lists get the same note, length and -o. The output path is added last so that each list
    // renders to its own file.
    for (auto* args : {&exact, &typed}) args->insert(args->end(), {"--note", "60,0,0.2", "--seconds", "0.3", "-o"});
    exact.push_back(Path("exact.wav"));
    typed.push_back(Path("typed.wav"));
    ASSERT_EQ(Run(exact), 0) << err_;
    ASSERT_EQ(Run(typed), 0) << err_;
    // The bytes can match only if rendering is deterministic. typed[1] names the spelling under
    // test in the failure message.
    EXPECT_EQ(ReadBytes(Path("exact.wav")), ReadBytes(Path("typed.wav"))) << typed[1];
  }
}

TEST_F(RenderTool, ListsPresetsAndParametersAndHelpsWithEveryOption) {
  ASSERT_EQ(Run({"--list-presets"}), 0);
  EXPECT_TRUE(err_.empty());
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), kFactoryPresetCount);
  // The leading newline means this line is not the first, and it shows the name-tab-category form.
  EXPECT_NE(out_.find("\nGrand Piano\tKeys\n"), std::string::npos) << out_.substr(0, 200);

  ASSERT_EQ(Run({"--list-params"}), 0);
  // One line per parameter, tab-separated: id, display name, range, default, unit and choice list.
  // The tune line ends with an empty choice field, and osc1Wave has an empty unit field.
  EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), kParamCount);
  for (const char* line : {"\nosc1Wave\t1 Wave\t0..40\t11\t\t0=Saw, 1=Square, 2=Triangle,",
                           "\nfilter1Cutoff\t", "\t20..20000\t", "\ntune\tTune\t-12..12\t0\tst\t\n",
                           "\nreverbOn\t", "\t0=Off, 1=On\n"})
    EXPECT_NE(out_.find(line), std::string::npos) << line;

  ASSERT_EQ(Run({"--help"}), 0);
  EXPECT_TRUE(err_.empty());
  // Every option the parser takes has a line of its own that starts with it.
  for (const char* option : {"-o ", "--preset ", "--phrase ", "--set ", "--note ", "--midi ", "--wavetable ", "--sample ",
                             "--resources ", "--seconds ", "--rate ", "--block ", "--list-presets ", "--list-params ",
                             "-h, --help "})
    EXPECT_NE(out_.find(std::string("\n  ") + option), std::string::npos) << option;
}

// Picks one channel out of the frame-interleaved buffer. A file that cannot be opened gives an
// empty vector, and channel must be below the file's channel count.
std::vector<float> ReadChannel(const std::string& path, int channel) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  std::vector<float> one;
  for (sf_count_t i = 0; i < info.frames; ++i) one.push_back(samples[size_t(i) * size_t(info.channels) + size_t(channel)]);
  return one;
}

// Source slots load from the user folders under the data home, by the same rules as the plug-in.
TEST_F(RenderTool, SlotsLoadWavetablesAndSamplesByName) {
  // XDG_DATA_HOME is pointed into the test folder so that the Wavetables and Samples user folders
  // are found under it. The earlier value is put back at the end.
  const std::string home = Path("home");
  const char* old = getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  const std::string user = home + "/Quendal/Corvanthe";
  fs::create_directories(user + "/Wavetables");
  fs::create_directories(user + "/Samples");
  std::vector<float> square(2048);
  // One 2048-sample cycle of a square wave at ±0.8.
  for (int i = 0; i < 2048; ++i) square[size_t(i)] = i < 1024 ? 0.8f : -0.8f;
  std::ofstream(user + "/Wavetables/square.wav", std::ios::binary) << test::SimpleWav(square, 1, 44100, 32, true);
  // Its data chunk holds a single byte, less than one 16-bit sample, and is followed by a LIST
  // chunk.
  std::ofstream(user + "/Wavetables/short.wav", std::ios::binary)
      << test::WavFile({{"fmt ", test::FmtData(1, 1, 44100, 16)}, {"data", "x"}, {"LIST", std::string(40, 'l')}});
  std::vector<float> tone(24000);
  // 0.5 s of 440 Hz at 48 kHz and half amplitude.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0));
  std::ofstream(user + "/Samples/tone A4.wav", std::ios::binary) << test::SimpleWav(tone, 1, 48000);

  // 375 Hz puts the harmonics on spectrum bins.
  const std::vector<std::string> common = {"--set", "osc1Wave=39", "--set", "tune=-2.76736", "--set", "filter1On=0",
                                           "--set", "osc1Filter1On=0", "--note", "69,0,0.5", "--seconds", "0.5"};
  // Returns common + extra + "-o out". tune=-2.76736 semitones moves note 69 from 440 Hz to
  // 440·2^(-2.76736/12) ≈ 375 Hz, exactly 64 bins of 48000/8192 = 5.859375 Hz. Switching the
  // filters off lets the harmonics through as the table makes them.
  auto withArgs = [&](std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> args = common;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", out});
    return args;
  };
  // Loading the same table into two slots and a sample into a third must all succeed in one run.
  ASSERT_EQ(Run(withArgs({"--wavetable", "1=square.wav", "--sample", "2=tone A4.wav", "--wavetable", "3=square.wav"},
                         Path("table.wav"))),
            0)
      << err_;
  ASSERT_EQ(Run(withArgs({}, Path("sine.wav"))), 0) << err_;
  // The square's third harmonic is there only with the table loaded; without it "User" is a sine.
  const auto spectrum = [&](const std::string& path) {
    const std::vector<float> left = ReadChannel(path, 0);
    // Skips the first 8000 samples, which hold the onset, and takes an 8192-point spectrum that
    // ends at sample 16192 of the 24000 in 0.5 s.
    return test::MagnitudeSpectrum(std::span<const float>(left).subspan(8000), 8192);
  };
  const std::vector<double> withTable = spectrum(Path("table.wav"));
  const std::vector<double> withoutTable = spectrum(Path("sine.wav"));
  // 1125 Hz / 5.859375 = 192. A square's third harmonic is a third of the fundamental, so a ratio
  // above 0.2 shows the table was used; the sine must stay below 1e-3.
  const size_t fundamental = 64, third = 192;  // 375 Hz and 1125 Hz in 8192 bins at 48 kHz
  EXPECT_GT(withTable[third] / withTable[fundamental], 0.2);
  EXPECT_LT(withoutTable[third] / withoutTable[fundamental], 1e-3);

  const struct {
    std::vector<std::string> args;
    const char* message;
  } failures[] = {
      {{"--wavetable", "1=missing.wav"}, "The wavetable missing.wav is not in the Wavetables folder (looked in "},
      {{"--wavetable", "2=../Samples/tone A4.wav"}, "The wavetable ../Samples/tone A4.wav is not in the Wavetables folder (looked in "},
      {{"--wavetable", "1=short.wav"}, "The WAV file has no sound in it."},
      {{"--sample", "8=nope.wav"}, "The sample nope.wav is not in the Samples folder (looked in "},
      {{"--sample", "1=Factory/../../tone A4.wav"}, "is not in the Samples folder ("},
      {{"--sample", "9=tone A4.wav"}, "is not N=NAME with a source N from 1 to 8."},
      {{"--wavetable", "0=square.wav"}, "is not N=NAME"},
      {{"--wavetable", "square.wav"}, "is not N=NAME"},
  };
  // A bad slot argument is refused like any other mistake and leaves no output file. Names that
  // climb out with "..", even under Factory/, count as not in the folder.
  for (const auto& c : failures) {
    EXPECT_EQ(Run(withArgs(c.args, Path("failed.wav"))), 2) << c.message;
    EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
    EXPECT_EQ(std::count(err_.begin(), err_.end(), '\n'), 1) << err_;
    EXPECT_FALSE(fs::exists(Path("failed.wav"))) << c.message;
  }
  // Restores the variable to its earlier value, or removes it if it was unset before.
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

// --resources names the folder every "Factory/" reference is read from, --sample ones included,
// for that run only.
TEST_F(RenderTool, FactoryReferencesAreReadFromTheResourcesFolderGiven) {
  fs::create_directories(Path("factory"));
  std::vector<float> tone(24000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0));
  WriteFile("factory/tone A4.wav", test::SimpleWav(tone, 1, 48000));
  // Saved so the test can show that --resources leaves the process-wide resources folder unchanged
  // after the run.
  const std::string before = platform::GetResourcesFolder();
  const std::vector<std::string> args = {"--set", "osc1Wave=40", "--sample", "1=Factory/tone A4.wav",
                                         "--note", "69,0,0.3", "--seconds", "0.3"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = args;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // The folder is given with a trailing slash and must still resolve "Factory/tone A4.wav" to
  // factory/tone A4.wav.
  ASSERT_EQ(Run(with({"--resources", Path("factory/"), "-o", Path("sample.wav")})), 0) << err_;
  const std::vector<float> left = ReadChannel(Path("sample.wav"), 0);
  ASSERT_FALSE(left.empty());
  // The sample's amplitude is 0.5, so a peak above 0.05 shows it was heard.
  EXPECT_GT(*std::max_element(left.begin(), left.end()), 0.05f) << "the sample did not play";
  EXPECT_EQ(platform::GetResourcesFolder(), before);
  // Without it, the program's own resources folder (here the test program's, which has no samples).
  EXPECT_EQ(Run(with({"-o", Path("missing.wav")})), 2);
  EXPECT_NE(err_.find("The sample Factory/tone A4.wav is not in the Samples folder (looked in "), std::string::npos) << err_;
  EXPECT_FALSE(fs::exists(Path("missing.wav")));
}

TEST_F(RenderTool, RendersNotesToAFloatWavAndSummarises) {
  const std::string out = Path("notes.wav");
  ASSERT_EQ(Run({"--rate", "44100", "--block", "100", "--set", "osc1Wave=0", "--set",
                 "volume=-12", "--note", "69,0,0.2", "--note", "76,0.1,0.2,64", "-o", out}),
            0)
      << err_;
  EXPECT_TRUE(err_.empty());
  // Default length: the last note's end (0.3 s) plus two seconds.
  double peakDb = 0.0, rmsDb = 0.0, speed = 0.0;
  int consumed = 0;
  // (0.3 + 2) s · 44100 = 101430 frames. %n records how many characters were read and is not
  // counted in the return value of 3. Comparing it with the output size shows the summary is a
  // single line with nothing after it.
  ASSERT_EQ(std::sscanf(out_.c_str(), "101430 frames, peak %lf dBFS, RMS %lf dBFS, %lfx real time\n%n",
                        &peakDb, &rmsDb, &speed, &consumed),
            3)
      << out_;
  EXPECT_EQ(size_t(consumed), out_.size()) << out_;
  EXPECT_LT(rmsDb, peakDb);
  EXPECT_GT(speed, 0.0);

  SF_INFO info{};
  SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.frames, 101430);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  // The output is a stereo 32-bit float WAV at the requested rate.
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  std::vector<float> samples(size_t(info.frames) * 2);
  EXPECT_EQ(sf_readf_float(file, samples.data(), info.frames), info.frames);
  sf_close(file);
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.01f);
  // The printed peak is the largest absolute sample in dB, to within 0.01 dB.
  EXPECT_NEAR(20.0 * std::log10(peak), peakDb, 0.01);
  // Nothing besides the output file is left behind.
  EXPECT_EQ(Leftovers({"notes.wav"}), std::vector<std::string>{});
}

// A render starts settled on its values: a hit at 0 s is as loud as the same hit half a second
// later, however far the volume and the effect mixes are from their defaults.
TEST_F(RenderTool, AHitAtTheStartSoundsAsLoudAsTheSameHitLater) {
  // Renders a short, loud hit with heavy reverb at the given start and returns the largest
  // absolute sample in the 10 ms after it. The samples are interleaved in pairs, so frame
  // positions are doubled: at 48 kHz the 0.5 s start is sample 48000 and the window is 960 samples
  // long.
  auto onsetPeak = [this](const std::string& start, double startSeconds) {
    const std::string out = Path("hit.wav");
    EXPECT_EQ(Run({"--set", "volume=18", "--set", "reverbOn=1", "--set", "reverbMix=0.8", "--set", "osc1AmpAttack=0.001",
                   "--set", "osc1AmpDecay=0.02", "--set", "osc1AmpSustain=0", "--note", "60," + start + ",0.1",
                   "--seconds", "1", "-o", out}),
              0)
        << err_;
    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return 0.0f;
    std::vector<float> samples(size_t(info.frames) * 2);
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    const size_t first = size_t(startSeconds * info.samplerate) * 2;
    float peak = 0.0f;
    for (size_t i = first; i < first + size_t(0.01 * info.samplerate) * 2; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
  };
  const float atStart = onsetPeak("0", 0.0);
  const float later = onsetPeak("0.5", 0.5);
  EXPECT_GT(later, 0.01f);
  // later above 0.01 keeps this from comparing two silences. The two onsets must then agree to
  // within 0.5 dB.
  EXPECT_NEAR(20.0 * std::log10(atStart / later), 0.0, 0.5);
}

// A preset row's sample is read from the resources folder; explicit settings apply over the row.
TEST_F(RenderTool, RendersAFactoryPresetWithItsSampleAndSettingsOverIt) {
  // The Shoreline row refers to "Factory/Ocean Drum C3.wav", which must sit directly in the
  // resources folder. A 1 s, 16-bit mono tone of 130.81 Hz is written under that name, and the
  // inner block closes the file before any render reads it.
  fs::create_directories(dir_ / "res");
  {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::string wav = (dir_ / "res" / "Ocean Drum C3.wav").string();
    SNDFILE* file = sf_open(wav.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(2.0 * M_PI * 130.81 * double(i) / 48000.0));
    sf_writef_float(file, tone.data(), sf_count_t(tone.size()));
    sf_close(file);
  }
  auto peakOf = [this](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--preset", "Shoreline", "--resources", Path("res"), "--note", "48,0,0.5",
                                     "--seconds", "1", "-o", Path("shore.wav")};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(Run(args), 0) << err_;
    double peakDb = 0.0;
    // 48000 frames is the 1 s asked for at 48 kHz. Only the peak is taken from the summary.
    EXPECT_EQ(std::sscanf(out_.c_str(), "48000 frames, peak %lf dBFS", &peakDb), 1) << out_;
    return peakDb;
  };
  const double asRow = peakOf({});
  const double quieter = peakOf({"--set", "volume=-30"});
  EXPECT_GT(asRow, -60.0);
  // volume=-30 given after --preset must lower the peak by more than 10 dB, which shows explicit
  // settings are applied over the row.
  EXPECT_LT(quieter, asRow - 10.0);
  EXPECT_EQ(Leftovers({"res", "shore.wav"}), std::vector<std::string>{});
}

TEST_F(RenderTool, RendersAMidiFileForItsLengthOrTheGivenSeconds) {
  WriteFile("phrase.mid", SmallMidiFile());
  ASSERT_EQ(Run({"--midi", Path("phrase.mid"), "-o", Path("a.wav")}), 0) << err_;
  // rfind(..., 0) == 0 tests for a prefix. The default length is the file's 0.5 s plus two
  // seconds: 2.5 s · 48000 = 120000 frames.
  EXPECT_EQ(out_.rfind("120000 frames, ", 0), 0u) << out_;  // 0.5 s + 2 s at 48 kHz
  ASSERT_EQ(Run({"--midi", Path("phrase.mid"), "--seconds", "0.25", "-o", Path("b.wav")}), 0) << err_;
  // --seconds may cut the render shorter than the file: 0.25 s · 48000 = 12000 frames.
  EXPECT_EQ(out_.rfind("12000 frames, ", 0), 0u) << out_;
  EXPECT_EQ(out_.find("-inf"), std::string::npos) << out_;  // the note sounds
}

// Factory samples are made with the renderer at setup and must come out the same bytes on
// every machine and every run: no chunk may carry the time of writing.
TEST_F(RenderTool, TheSameRenderGivesTheSameBytes) {
  ASSERT_EQ(Run({"--note", "60,0,0.1", "--seconds", "0.2", "-o", Path("a.wav")}), 0) << err_;
  std::ifstream in(Path("a.wav"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file must be larger than a bare 44-byte WAV header.
  ASSERT_GT(bytes.size(), 44u);
  // A PEAK chunk, which libsndfile can write into float files along with a time stamp, must be
  // absent.
  EXPECT_EQ(bytes.find("PEAK"), std::string::npos);
}

// Notes become note-on and note-off events at frame = seconds · 48000 and are merged with the MIDI
// events. The MIDI pair at 0.25 s lands on frame 12000 in file order. At frame 24000 the first
// note's 0x80 comes before the second note's 0x90 on the same key, so the old note's release
// cannot cut off the new one.
TEST_F(RenderTool, TimelineReleasesBeforeItStartsAtOneFrame) {
  RenderOptions options;
  options.Notes = {{60, 0.0, 0.5, 100}, {60, 0.5, 0.5, 90}};
  MidiFile midi;
  midi.Events = {{0.25, 0xB0, 64, 127}, {0.25, 0x90, 62, 80}};
  const auto events = BuildTimeline(options, midi);
  const struct {
    int64_t frame;
    uint8_t status, note;
  } expected[] = {{0, 0x90, 60},     {12000, 0xB0, 64}, {12000, 0x90, 62},
                  {24000, 0x80, 60}, {24000, 0x90, 60}, {48000, 0x80, 60}};
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].Frame, expected[i].frame) << i;
    EXPECT_EQ(events[i].Message.Status, expected[i].status) << i;
    EXPECT_EQ(events[i].Message.Data1, expected[i].note) << i;
  }
  // The length is the last note end, 1.0 s, plus two seconds: 3 · 48000 frames.
  EXPECT_EQ(RenderLength(options, midi), 3 * 48000);
}

}  // namespace
}  // namespace corvanthe

namespace corvanthe {
namespace {

// For each row, looking it up by its own name must return that same row. FactoryPresetSettings
// must list the row's values in order, then, when SlicerPattern is not negative, kSlicerSteps
// pairs that give consecutive parameter indices from slicerStep1 with the row's pattern values.
TEST(FactoryPresetSettings, EveryRowGivesItsValuesThenItsPatternSteps) {
  const int firstStep = FindParam("slicerStep1");
  ASSERT_GE(firstStep, 0);
  int patternRows = 0;
  for (const FactoryPreset& preset : kFactoryPresets) {
    ASSERT_EQ(FindFactoryPreset(preset.Name), &preset) << preset.Name;
    const auto settings = FactoryPresetSettings(preset);
    const size_t steps = preset.SlicerPattern >= 0 ? size_t(kSlicerSteps) : 0;
    ASSERT_EQ(settings.size(), size_t(preset.ValueCount) + steps) << preset.Name;
    for (int k = 0; k < preset.ValueCount; ++k) {
      EXPECT_EQ(settings[size_t(k)].first, preset.Values[k].ParamIndex) << preset.Name;
      EXPECT_EQ(settings[size_t(k)].second, preset.Values[k].Value) << preset.Name;
    }
    if (steps == 0) continue;
    ++patternRows;
    for (int s = 0; s < kSlicerSteps; ++s) {
      EXPECT_EQ(settings[size_t(preset.ValueCount + s)].first, firstStep + s) << preset.Name;
      EXPECT_EQ(settings[size_t(preset.ValueCount + s)].second, kSlicerPatterns[preset.SlicerPattern][s]) << preset.Name;
    }
  }
  // Exactly eight rows carry a slicer pattern.
  EXPECT_EQ(patternRows, 8);
  EXPECT_EQ(FindFactoryPreset(""), nullptr);
  // Lookup uses the exact name, so an empty name or one with a trailing space finds nothing.
  EXPECT_EQ(FindFactoryPreset("Gated Trance "), nullptr);
}

TEST(FactoryPresetSettings, FactoryReferencesResolveInsideTheResourcesFolder) {
  // Only a "Factory/" prefix in that letter case is resolved, by stripping it and joining the rest
  // to the folder; anything else gives an empty string.
  EXPECT_EQ(FactorySamplePath("Factory/Grand Piano C4.wav", "/r"), "/r/Grand Piano C4.wav");
  EXPECT_EQ(FactorySamplePath("factory/x.wav", "/r"), "");
  EXPECT_EQ(FactorySamplePath("x.wav", "/r"), "");
}

}  // namespace
}  // namespace corvanthe
