// The generated factory samples, checked as a set and one by one: every file a preset names is
// there and nothing else, each is trimmed and normalised, pitched ones sound the note their name
// gives (the sample builder takes the root from the name), sustained ones hold a steady level long
// enough to loop, stereo ones are balanced and survive a mono sum. Skipped where
// scripts/make-factory-samples has not run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bridge/FactoryPresets.h"
#include "engine/sources/SampleBuilder.h"
#include "platform/AudioDecoding.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe {
namespace {

namespace fs = std::filesystem;

const fs::path kFolder = CORVANTHE_FACTORY_SAMPLES;

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += " \"" + name + "\"";
  return text;
}

std::set<std::string> NamedFiles() {
  std::set<std::string> files;
  for (int r = 0; r < kFactoryPresetCount; ++r) {
    const char* ref = kFactoryPresets[size_t(r)].SampleRef;
    if (ref != nullptr) files.insert(std::string(ref).substr(8));
  }
  return files;
}

// Noise, clusters and glides: no one pitch to measure.
const std::set<std::string> kUnpitched = {
    "Bell Tree C6.wav",     "Cabasa C4.wav",     "Claves C4.wav",      "Earth Chorus C5.wav",
    "Finger Snap C4.wav",   "Hand Clap C4.wav",  "Hi-Hat C4.wav",      "Jupiter Storm C3.wav",
    "Maracas C4.wav",       "Ocean Drum C3.wav", "Open Hi-Hat C4.wav", "Shaker C4.wav",
    "Snare Drum C4.wav",    "Tambourine C4.wav", "Wind Chimes C6.wav",
};
// A tubular bell's strike note is heard from partials in 2 : 3 : 4; the lowest of them, an octave
// above the named note, is the one measured.
const std::set<std::string> kOctaveAbove = {"Tubular Bells C5.wav"};
// Held notes that the loop presets play: long and steady.
const std::set<std::string> kSustained = {
    "Bagpipe C4.wav",         "Bowed Psaltery G4.wav",  "Bowed Vibraphone D5.wav", "Cello C3.wav",
    "Choir Aahs C4.wav",      "Church Organ C4.wav",    "Clarinet C4.wav",         "Contrabass C2.wav",
    "Didgeridoo C2.wav",      "Erhu A4.wav",            "Flute C5.wav",            "French Horn C4.wav",
    "Glass Harp C5.wav",      "Jupiter Storm C3.wav",   "Pan Flute C5.wav",        "Reed Organ C4.wav",
    "Saturn Radio C3.wav",    "String Ensemble C4.wav", "Tremolo Strings C4.wav",  "Viola C4.wav",
    "Violin G4.wav",          "Voice Oohs C4.wav",
};

TEST(FactorySamples, TheFolderHoldsExactlyTheNamedFilesAndTheLicence) {
  if (!fs::is_directory(kFolder)) GTEST_SKIP() << "not generated: " << kFolder;
  std::set<std::string> present;
  for (const fs::directory_entry& entry : fs::directory_iterator(kFolder))
    if (entry.path().extension() == ".wav") present.insert(entry.path().filename().string());
  const std::set<std::string> named = NamedFiles();
  EXPECT_EQ(named.size(), 63u);
  std::vector<std::string> missing, extra;
  std::set_difference(named.begin(), named.end(), present.begin(), present.end(), std::back_inserter(missing));
  std::set_difference(present.begin(), present.end(), named.begin(), named.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << "missing:" << Joined(missing) << " (scripts/make-factory-samples makes them)";
  EXPECT_TRUE(extra.empty()) << "named by no preset:" << Joined(extra);
  const fs::path licence = kFolder / "MuseScore_General-LICENSE.txt";
  ASSERT_TRUE(fs::is_regular_file(licence));
  EXPECT_GT(fs::file_size(licence), 100u);
}

class FactorySample : public testing::TestWithParam<std::string> {};

std::vector<float> Mono(const platform::DecodedAudio& audio) {
  std::vector<float> mono(audio.Channels[0]);
  if (audio.Channels.size() > 1)
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (mono[i] + audio.Channels[1][i]);
  return mono;
}

TEST_P(FactorySample, IsTrimmedNormalisedAndSoundsItsNote) {
  const std::string file = GetParam();
  const fs::path path = kFolder / file;
  if (!fs::is_regular_file(path)) GTEST_SKIP() << "not generated: " << path;
  platform::DecodedAudio audio;
  std::string message;
  ASSERT_TRUE(platform::LoadAudioFile(path.string(), audio, message)) << message;
  const double rate = audio.SampleRate;
  EXPECT_EQ(rate, 48000.0);
  const double seconds = double(audio.Frames()) / rate;
  EXPECT_GE(seconds, 0.05);
  EXPECT_LE(seconds, 12.0);

  double peak = 0.0;
  for (const std::vector<float>& channel : audio.Channels) peak = std::max(peak, test::Peak(channel));
  EXPECT_NEAR(test::ToDb(peak), -1.0, 0.5);
  const std::vector<float> mono = Mono(audio);
  const size_t ms = size_t(rate / 1000);
  // Leading silence is cut, and the end fades to nothing.
  EXPECT_GT(test::Peak(std::span(mono).first(5 * ms)), 0.0005);
  EXPECT_LT(std::fabs(mono.back()), 0.001);

  const int note = NoteFromFileName(file);
  ASSERT_GE(note, 0);
  if (!kUnpitched.contains(file)) {
    const double named = 440.0 * std::exp2((note - 69) / 12.0) * (kOctaveAbove.contains(file) ? 2.0 : 1.0);
    // Half a second from just after the attack, or 64 periods when they are longer (as much as
    // there is of a short one); two seconds from the first second of a held note.
    const bool held = kSustained.contains(file);
    const size_t from = std::min(mono.size() / 4, (held ? 1000 : 50) * ms);
    const size_t length = held ? 2000 * ms : std::max(500 * ms, size_t(64.0 * rate / named));
    const std::span<const float> part = std::span(mono).subspan(from, std::min(mono.size() - from, length));
    const double found = test::PeakFrequencyNear(part, rate, named, 100.0);
    EXPECT_NEAR(1200.0 * std::log2(found / named), 0.0, 25.0) << found << " Hz";
    // The peak is a real partial, not the loudest leftover of a window with nothing there.
    EXPECT_GT(test::ToneMagnitude(part, rate, found), 0.02 * test::Rms(part)) << found << " Hz";
  }

  if (kSustained.contains(file)) {
    EXPECT_GE(seconds, 5.0);
    // Half-second levels from 1 s to 5 s stay within 6 dB of each other.
    double lowest = 1e9, highest = -1e9;
    for (size_t at = 1000 * ms; at + 500 * ms <= std::min(mono.size(), 5000 * ms); at += 500 * ms) {
      const double level = test::ToDb(test::Rms(std::span(mono).subspan(at, 500 * ms)));
      lowest = std::min(lowest, level);
      highest = std::max(highest, level);
    }
    EXPECT_LE(highest - lowest, 6.0);
  }
}

// A stereo sample keeps its balance and survives a mono sum: its channels are within 2 dB of each
// other and correlate at least a little (opposed channels cancel partials when summed, and leave
// the side louder than the middle).
TEST_P(FactorySample, IsBalancedAndMonoCompatible) {
  const std::string file = GetParam();
  const fs::path path = kFolder / file;
  if (!fs::is_regular_file(path)) GTEST_SKIP() << "not generated: " << path;
  platform::DecodedAudio audio;
  std::string message;
  ASSERT_TRUE(platform::LoadAudioFile(path.string(), audio, message)) << message;
  if (audio.Channels.size() < 2) return;
  const std::vector<float>& left = audio.Channels[0];
  const std::vector<float>& right = audio.Channels[1];
  double lr = 0.0, ll = 0.0, rr = 0.0;
  for (size_t i = 0; i < left.size(); ++i) {
    lr += double(left[i]) * right[i];
    ll += double(left[i]) * left[i];
    rr += double(right[i]) * right[i];
  }
  ASSERT_GT(ll * rr, 0.0);
  EXPECT_NEAR(test::ToDb(test::Rms(left) / test::Rms(right)), 0.0, 2.0) << "left minus right, dB";
  EXPECT_GE(lr / std::sqrt(ll * rr), 0.0) << "correlation of the channels";
}

std::string TestName(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param.substr(0, info.param.size() - 4))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

std::vector<std::string> NamedFileList() {
  const std::set<std::string> named = NamedFiles();
  return {named.begin(), named.end()};
}

INSTANTIATE_TEST_SUITE_P(Generated, FactorySample, testing::ValuesIn(NamedFileList()), TestName);

}  // namespace
}  // namespace corvanthe
