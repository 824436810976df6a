// Importable files and the overviews of real files in the test's own Samples folder, with the
// cache that spares a second decode.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "plugin/SampleCatalogue.h"
#include "plugin/SampleOverview.h"
#include "tests/plugin/PluginHarness.h"
#include "tests/support/WavBytes.h"

namespace corvanthe {
namespace {

// A 32-bit float WAV of one or two channels.
void WriteFloatWav(const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t rate) {
  // Frames are counted from the first channel, so the vector must hold at least one channel and
  // every channel needs at least that many samples. The header fields below are written
  // little-endian on a little-endian host, as put copies raw memory.
  const uint16_t count = uint16_t(channels.size());
  const uint32_t frames = uint32_t(channels[0].size());
  const uint32_t dataBytes = frames * count * 4u;
  std::vector<uint8_t> bytes;
  auto put = [&bytes](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  auto put32 = [&put](uint32_t v) { put(&v, 4); };
  auto put16 = [&put](uint16_t v) { put(&v, 2); };
  put("RIFF", 4);
  // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of the fmt chunk and 8
  // of the data chunk header make 36. Add the sample bytes, e.g. 4800 × 2 × 4 = 38400.
  put32(36u + dataBytes);
  put("WAVEfmt ", 8);
  put32(16u);
  // Format tag 3 marks IEEE float samples, which is what the 32-bit samples written below are.
  put16(3u);
  put16(count);
  put32(rate);
  // Byte rate and block align follow from 4 bytes per sample. For stereo at 48000 Hz they are
  // 384000 and 8.
  put32(rate * count * 4u);
  put16(uint16_t(count * 4u));
  put16(32u);
  put("data", 4);
  put32(dataBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    // Samples are interleaved frame by frame, left before right.
    for (const auto& channel : channels) put(&channel[i], 4);
  }
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before any read.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string SamplesFolder() {
  (void)test::TestDataHome();  // the private data home is in place
  const std::string folder = platform::GetSamplesFolder();
  // The test expects false from CreateFolders, and several tests call this for the same folder.
  EXPECT_FALSE(platform::CreateFolders(folder));
  return folder;
}

// at() throws if the overview has no "overview" key, so a malformed result fails the test loudly.
std::vector<int> Columns(const nlohmann::json& overview) { return overview.at("overview").get<std::vector<int>>(); }

TEST(SampleOverview, ImportableAudioFiles) {
  const struct {
    const char* path;
    bool importable;
  } cases[] = {
      {"LOOP.WAV", true},  {"Loop.Flac", true}, {"song.mp3", true},   {"/a/b/voice.m4a", true},
      {"old.wma", true},   {".wav", true},      {"readme", false},    {"notes.txt", false},
      {"take.wave", false}, {"take.", false},   {"dir.wav/file", false}, {"", false},
      {"a.wav.txt", false}, {"x.mp3 ", false},
  };
  // Only a whole trailing extension counts, in any letter case. A further extension, a trailing
  // space, a slash after it or a bare dot is refused. ".wav" on its own is accepted.
  for (const auto& c : cases) EXPECT_EQ(IsImportableAudioFile(c.path), c.importable) << c.path;
}

TEST(SampleOverview, OverviewColumns) {
  // A stereo file whose left channel peaks at +0.5 and right at -0.25.
  const std::string folder = SamplesFolder();
  // 4800 frames at 48000 Hz is 0.1 seconds.
  std::vector<float> left(4800, 0.0f), right(4800, 0.0f);
  left[100] = 0.5f;
  left[4000] = -0.1f;
  right[2000] = -0.25f;
  WriteFloatWav(folder + "/peaks.wav", {left, right}, 48000);
  const nlohmann::json o = GetSampleOverview("peaks.wav", folder + "/peaks.wav");
  ASSERT_TRUE(o.is_object());
  // The overview carries exactly three keys: name, seconds and overview.
  EXPECT_EQ(o.size(), 3u);
  EXPECT_EQ(o.at("name"), "peaks.wav");
  EXPECT_DOUBLE_EQ(o.at("seconds").get<double>(), 0.1);
  const std::vector<int> v = Columns(o);
  // There are 512 columns, each a pair of minimum and maximum.
  ASSERT_EQ(v.size(), 1024u);
  // Values are percentages of the largest magnitude in the file, with both channels merged into
  // the same columns. 0.5 gives 100, -0.25 gives -50 and -0.1 gives -20.
  EXPECT_EQ(*std::max_element(v.begin(), v.end()), 100);
  EXPECT_EQ(*std::min_element(v.begin(), v.end()), -50);
  // Frame 100 lies in column 100 * 512 / 4800 = 10; frame 2000 in 213; frame 4000 in 426.
  EXPECT_EQ(v[2 * 10 + 1], 100);
  EXPECT_EQ(v[2 * 213], -50);
  EXPECT_EQ(v[2 * 426], -20);
  // Each column's range includes zero: the minimum is never above 0 and the maximum never below
  // it.
  for (size_t k = 0; k < 512; ++k) {
    EXPECT_LE(v[2 * k], 0) << k;
    EXPECT_GE(v[2 * k + 1], 0) << k;
  }
}

TEST(SampleOverview, OverviewOfShortSilentAndLongAudio) {
  // 100 frames: every column covers one frame, some repeat a frame.
  std::vector<float> ramp(100);
  for (int i = 0; i < 100; ++i) ramp[size_t(i)] = float(i + 1) / 100.0f;
  const float* one[1] = {ramp.data()};
  // 100 frames at 1000 Hz is 0.1 seconds.
  const SampleOverviewData shortData = ComputeSampleOverview(one, 1, 100, 1000.0f);
  for (int k = 0; k < 512; ++k) {
    EXPECT_EQ(shortData.Values[2 * k], 0);
    // Column k shows frame k × 100 / 512, and the peak is 1.0, so it shows (frame + 1)%. For
    // example, k = 5 gives frame 0 and 1; k = 511 gives frame 99 and 100. The minimum is 0 because
    // every sample is positive.
    EXPECT_EQ(shortData.Values[2 * k + 1], (k * 100 / 512) + 1) << k;
  }
  EXPECT_DOUBLE_EQ(shortData.Seconds, 0.1);

  std::vector<float> silence(2000, 0.0f);
  const float* quiet[1] = {silence.data()};
  const SampleOverviewData silent = ComputeSampleOverview(quiet, 1, 2000, 1000.0f);
  // An all-zero input has no peak to scale by, yet every value comes out 0.
  for (int8_t value : silent.Values) EXPECT_EQ(value, 0);
  EXPECT_DOUBLE_EQ(silent.Seconds, 2.0);

  // Ninety seconds: the first minute is drawn; the loud last half minute is not.
  std::vector<float> long90(90 * 1000, 0.25f);
  std::fill(long90.begin() + 60 * 1000, long90.end(), 1.0f);
  const float* longOne[1] = {long90.data()};
  const SampleOverviewData minute = ComputeSampleOverview(longOne, 1, int64_t(long90.size()), 1000.0f);
  // Seconds is capped at 60 even though 90 seconds were given.
  EXPECT_DOUBLE_EQ(minute.Seconds, 60.0);
  // Only the first minute is scaled, so 0.25 becomes 100 everywhere; the later 1.0 plays no part.
  for (int k = 0; k < 512; ++k) EXPECT_EQ(minute.Values[2 * k + 1], 100) << k;

  // Values halfway between percent steps go away from zero.
  std::vector<float> halves = {1.0f, 0.125f, -0.125f, 0.0f};
  const float* h[1] = {halves.data()};
  // With 4 frames, column k covers frame k × 4 / 512. Column 128 is frame 1 and column 256 is
  // frame 2; 0.125 against the peak 1.0 is 12.5%.
  const SampleOverviewData rounded = ComputeSampleOverview(h, 1, 4, 1000.0f);
  EXPECT_EQ(rounded.Values[1], 100);
  EXPECT_EQ(rounded.Values[2 * 128 + 1], 13);   // 12.5 -> 13
  EXPECT_EQ(rounded.Values[2 * 256], -13);      // -12.5 -> -13
}

TEST(SampleOverview, TheCacheSparesUnchangedFilesASecondDecode) {
  const std::string folder = SamplesFolder();
  const std::string path = folder + "/cached.wav";
  WriteFloatWav(path, {std::vector<float>(1000, 0.5f)}, 44100);
  // The decode counter is shared by all tests, so only differences from this reading are checked.
  const uint64_t before = SampleOverviewDecodeCount();
  const nlohmann::json first = GetSampleOverview("cached.wav", path);
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(SampleOverviewDecodeCount(), before + 1);
  // The same file under another reference: no decode, the caller's reference.
  const nlohmann::json again = GetSampleOverview("Factory/cached.wav", path);
  EXPECT_EQ(SampleOverviewDecodeCount(), before + 1);
  EXPECT_EQ(again.at("name"), "Factory/cached.wav");
  EXPECT_EQ(again.at("overview"), first.at("overview"));

  // A new modification time decodes again and sees the new content.
  WriteFloatWav(path, {std::vector<float>(2000, -0.5f)}, 44100);
  // Moving the time forward five seconds gives the file a modification time different from the
  // first write's.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  const nlohmann::json changed = GetSampleOverview("cached.wav", path);
  EXPECT_EQ(SampleOverviewDecodeCount(), before + 2);
  // A constant -0.5 scales to -100 in the first column's minimum.
  EXPECT_EQ(Columns(changed)[0], -100);

  // A file that does not decode gives null and is tried again next time.
  const std::string broken = folder + "/broken.wav";
  std::ofstream(broken) << "not audio";
  EXPECT_TRUE(GetSampleOverview("broken.wav", broken).is_null());
  EXPECT_TRUE(GetSampleOverview("missing.wav", folder + "/missing.wav").is_null());
  // The count stays at two: neither the undecodable file nor the missing one adds to it.
  EXPECT_EQ(SampleOverviewDecodeCount(), before + 2);
}

TEST(SampleOverview, TheCacheIsBounded) {
  // A subfolder of its own keeps these files apart from the other tests' samples.
  const std::string folder = SamplesFolder() + "/many";
  ASSERT_FALSE(platform::CreateFolders(folder));
  const std::string first = folder + "/0.wav";
  WriteFloatWav(first, {std::vector<float>(8, 0.5f)}, 8000);
  ASSERT_TRUE(GetSampleOverview("0.wav", first).is_object());
  const uint64_t afterFirst = SampleOverviewDecodeCount();
  // One more file than the cache holds pushes the least recently used (the first) out.
  for (size_t i = 1; i <= kSampleOverviewCacheCapacity; ++i) {
    const std::string path = folder + "/" + std::to_string(i) + ".wav";
    if (i == 1) WriteFloatWav(path, {std::vector<float>(8, 0.5f)}, 8000);
    else std::filesystem::copy_file(folder + "/1.wav", path);
    ASSERT_TRUE(GetSampleOverview("x.wav", path).is_object());
  }
  EXPECT_LE(SampleOverviewCacheSize(), kSampleOverviewCacheCapacity);
  const uint64_t decodes = SampleOverviewDecodeCount();
  // Exactly one decode per new path: none of them was served from the cache.
  EXPECT_EQ(decodes, afterFirst + kSampleOverviewCacheCapacity);
  ASSERT_TRUE(GetSampleOverview("0.wav", first).is_object());
  // 0.wav was pushed out, so asking again decodes it anew.
  EXPECT_EQ(SampleOverviewDecodeCount(), decodes + 1);
  // The most recent ones are still there.
  ASSERT_TRUE(GetSampleOverview("x.wav", folder + "/" + std::to_string(kSampleOverviewCacheCapacity) + ".wav").is_object());
  EXPECT_EQ(SampleOverviewDecodeCount(), decodes + 1);
}

// Hostile files and names for the sample catalogue. Thousands of damaged WAV files are described
// for the list: each gives null or a well-formed overview of at most one minute. Random references
// resolve inside their folder or not at all, the fallback for stored names included.
TEST(SampleOverview, HostileFilesAndNames) {
  const std::string folder = SamplesFolder();
  const std::string resources = platform::GetResourcesFolder();
  // A fixed seed makes every damaged file the same on each run.
  std::mt19937 random(424242);
  std::vector<float> tone(300);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(0.7 * std::sin(0.05 * static_cast<double>(i)));
  // The seeds span 8 to 32 bits, one to three channels, the rate limits of 1000 and 768000 Hz, and
  // an extensible format after a leading LIST chunk.
  const std::vector<std::string> seeds = {
      test::SimpleWav(tone, 1, 44100, 16), test::SimpleWav(tone, 2, 1000, 8), test::SimpleWav(tone, 2, 768000, 24),
      test::SimpleWav(tone, 3, 48000, 32, true),
      test::WavFile({{"LIST", "INFOabcd"}, {"fmt ", test::FmtData(0xFFFE, 2, 96000, 32, 3)},
                     {"data", test::EncodeSamples(tone, 32, true)}})};
  int described = 0;
  for (int iteration = 0; iteration < 2500; ++iteration) {
    const std::string bytes = test::DamagedWav(seeds[random() % seeds.size()], random, {5, 72, 2000000, 39});
    const std::string name = "hostile " + std::to_string(iteration) + ".wav";
    const std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    const nlohmann::json overview = GetSampleOverview(name, path);
    // Each file is removed at once, so the Samples folder does not fill up.
    std::filesystem::remove(path);
    if (overview.is_null()) continue;
    ++described;
    ASSERT_TRUE(overview.is_object()) << iteration;
    ASSERT_EQ(overview.at("name"), name);
    const std::vector<int> columns = Columns(overview);
    ASSERT_EQ(columns.size(), 1024u) << iteration;
    for (size_t k = 0; k < columns.size(); k += 2) {
      ASSERT_TRUE(columns[k] >= -100 && columns[k] <= 0) << iteration;
      ASSERT_TRUE(columns[k + 1] >= 0 && columns[k + 1] <= 100) << iteration;
    }
    const double seconds = overview.at("seconds").get<double>();
    ASSERT_TRUE(seconds > 0.0 && seconds <= 60.0) << iteration << ": " << seconds;
  }
  // At least a tenth of the damaged files must still decode, so that the shape checks are actually
  // exercised.
  EXPECT_GT(described, 250);

  // References built from the characters that matter to paths.
  const std::vector<std::string> pieces = {"a", "Loop.wav", "/", "\\", ":", "C:", ".", "..", "Factory/", "factory/",
                                           " ", std::string(1, '\0'), "\xC3\xA9", "//", "~"};
  // An accepted sample path is the Samples folder plus exactly one entry: not empty, ".", "..", a
  // subpath or a name containing NUL.
  const auto insideAsOneEntry = [&](const std::string& path) {
    if (path.rfind(folder + "/", 0) != 0) return false;
    const std::string rest = path.substr(folder.size() + 1);
    return !rest.empty() && rest != "." && rest != ".." && rest.find('/') == std::string::npos &&
           rest.find('\0') == std::string::npos;
  };
  // Below Resources, subfolders are allowed, but a path is rejected if it starts with a second
  // slash, has any ".." segment or contains NUL. Wrapping in slashes catches ".." at either end,
  // e.g. "a/.." becomes "/a/../". An empty resources path accepts nothing.
  const auto insideResources = [&](const std::string& path) {
    if (resources.empty() || path.rfind(resources + "/", 0) != 0) return false;
    const std::string rest = path.substr(resources.size() + 1);
    if (!rest.empty() && rest[0] == '/') return false;
    return ("/" + rest + "/").find("/../") == std::string::npos && rest.find('\0') == std::string::npos;
  };
  for (int iteration = 0; iteration < 4000; ++iteration) {
    std::string reference;
    // Zero to six pieces are joined, so the empty reference is tested too.
    for (int n = static_cast<int>(random() % 7); n > 0; --n) reference += pieces[random() % pieces.size()];
    const std::string path = ResolveSamplePath(reference);
    if (!path.empty()) {
      ASSERT_TRUE(insideAsOneEntry(path) || insideResources(path)) << reference << " -> " << path;
    }
    const std::string foreign = ResolveForeignSamplePath(reference);
    if (!foreign.empty()) {
      ASSERT_TRUE(insideAsOneEntry(foreign)) << reference << " -> " << foreign;
      // The fallback never gives the same file as the whole-name lookup.
      ASSERT_NE(foreign, path) << reference;
    }
  }
}

}  // namespace
}  // namespace corvanthe
