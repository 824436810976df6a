/*
 * Tests the user wavetable path: WAV bytes are read into mono samples and a cycle length, cut into
 * at most 32 frames, built into band-limited, jointly normalised mip levels, drawn as 64-point
 * thumbnails, and finally played by the engine's "User" wave from a wavetable slot. The helpers
 * build WAV files in memory from fmt, optional "clm " and data chunks. They fill each cycle with a
 * sine whose amplitude numbers it, so a built frame's peak shows which source cycle it came from.
 * Reading, loading and thumbnailing must agree on what they refuse and report the same message for
 * it, and randomly damaged files must stay within the reader's bounds.
 */
#include "engine/sources/UserWavetable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <span>

#include "engine/Engine.h"
#include "engine/sources/WaveSource.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/EngineHarness.h"
#include "tests/support/WavBytes.h"

namespace corvanthe {
namespace {

using test::EncodeSamples;
using test::FmtData;
using test::PutFloat;
using test::WavChunk;
using test::WavFile;

// These strings are compared exactly with the message the reader reports, so each must match it
// character for character.
constexpr char kNotWav[] = "Not a WAV file.";
constexpr char kNoSound[] = "The WAV file has no sound in it.";
constexpr char kUnreadableKind[] =
    "This kind of WAV file cannot be read: use 8, 16, 24 or 32-bit PCM, or 32-bit float.";
constexpr char kNoCycles[] = "No cycles of a usable length were found in the file.";
constexpr double kPi = 3.14159265358979323846;

// A mono 32-bit float wavetable file, with an optional "clm " chunk before the data.
std::string TableFile(const std::vector<float>& samples, std::optional<std::string> clm = std::nullopt) {
  // Format tag 3 is IEEE float in the WAV standard; the file is mono at 44100 Hz, and the optional
  // "clm " chunk always sits between fmt and data.
  std::vector<WavChunk> chunks = {{"fmt ", FmtData(3, 1, 44100, 32)}};
  if (clm) chunks.push_back({"clm ", *clm});
  chunks.push_back({"data", EncodeSamples(samples, 32, true)});
  return WavFile(chunks);
}

// Cycles of length c; cycle i is one sine period at amplitude (i + 1) / cycles, so a built frame's
// peak tells which cycle it came from.
std::vector<float> NumberedCycles(int64_t frames, int64_t c) {
  // At least one cycle, so a file shorter than c still numbers its only cycle at amplitude 1;
  // samples past the last whole cycle keep that last cycle's amplitude through the min below.
  const int64_t cycles = std::max<int64_t>(1, frames / c);
  std::vector<float> x(static_cast<size_t>(frames));
  for (int64_t i = 0; i < frames; ++i) {
    // For example frames 65536 and c 2048 give 32 cycles; sample 5000 lies in cycle 2 (5000 /
    // 2048), so its amplitude is 3/32.
    const double amplitude = static_cast<double>(std::min(i / c, cycles - 1) + 1) / static_cast<double>(cycles);
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * static_cast<double>(i % c) / static_cast<double>(c)));
  }
  return x;
}

// The string keeps ownership, so the pointer is valid only while that string lives.
const uint8_t* Data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::shared_ptr<const UserWavetable> Load(const std::string& bytes, std::string& message) {
  return LoadUserWavetable(Data(bytes), bytes.size(), message);
}

// Peak of one frame's level over its first kCycleLength points; the trailing point past them is
// not included.
double LevelPeak(const UserWavetable& table, int frame, int level) {
  double peak = 0.0;
  const float* t = table.Table(frame, level);
  for (int i = 0; i < kCycleLength; ++i) peak = std::max(peak, static_cast<double>(std::fabs(t[i])));
  return peak;
}

TEST(UserWavetable, CycleLengthsFromTheClmChunkOrTheDataLength) {
  const struct {
    const char* Name;
    int64_t Frames;
    int64_t FileCycle;  // the cycle the content is made with
    std::optional<std::string> Clm;
    int32_t Cycle;      // what the reader must find
    std::vector<int64_t> Picks;  // empty: 0, 1, .. frames - 1
  } cases[] = {
      {"clm 2048", 65536, 2048, "<!>2048 01000000 wavetable (vendor)", 2048, {}},
      {"clm with space and sign", 16384, 512, "<!>  +512", 512, {}},
      {"clm after other text", 4096, 128, "xyz<!>128<!>64", 128, {}},
      {"262144 frames", 262144, 2048, std::nullopt, 2048,
       {0, 4, 8, 12, 16, 20, 25, 29, 33, 37, 41, 45, 49, 53, 57, 61, 66, 70, 74, 78, 82, 86, 90, 94, 98, 102, 107,
        111, 115, 119, 123, 127}},
      {"16384 frames", 16384, 256, std::nullopt, 256,
       {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
        33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59, 61, 63}},
      {"multiple of 256", 256 * 5, 256, std::nullopt, 256, {}},
      {"3000 frames", 3000, 3000, std::nullopt, 3000, {}},
      {"clm beyond the data", 4096, 2048, "<!>5000", 2048, {}},
      {"clm 0", 4096, 2048, "<!>0", 2048, {}},
      {"clm negative", 4096, 2048, "<!>-256", 2048, {}},
      {"clm without digits", 4096, 2048, "<!>abc", 2048, {}},
      {"clm without a marker", 4096, 2048, "2048", 2048, {}},
      // 2^32 + 512 would wrap round to 512 in 32-bit arithmetic; it saturates instead.
      {"clm past 2^32", 4096, 2048, "<!>4294967808", 2048, {}},
      {"clm past 2^63", 4096, 2048, "<!>99999999999999999999999", 2048, {}},
  };
  // Picks list the source cycle each table frame must come from when the file has more cycles than
  // the table keeps; they match rounding j x (fileCycles - 1) / 31, so with 128 cycles frame 1
  // takes round(4.1) = 4 and frame 6 takes round(24.6) = 25. Bad clm values (zero, negative,
  // beyond the data, no digits, no marker, overflowing) all fall back to the length judged from
  // the data, 2048 for 4096 frames.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string bytes = TableFile(NumberedCycles(c.Frames, c.FileCycle), c.Clm);
    std::vector<float> samples;
    // Starting at -1 shows whether the reader actually wrote a cycle length.
    int32_t cycle = -1;
    // A success must leave the message alone, so the sentinel text has to survive the read.
    std::string message = "untouched";
    ASSERT_TRUE(ReadWavFile(Data(bytes), bytes.size(), samples, cycle, message));
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(cycle, c.Cycle);
    EXPECT_EQ(static_cast<int64_t>(samples.size()), c.Frames);

    const std::shared_ptr<const UserWavetable> table = Load(bytes, message);
    ASSERT_TRUE(table);
    // The table keeps one frame per whole cycle, capped at 32 frames.
    const int64_t cycles = c.Frames / c.Cycle;
    ASSERT_EQ(table->frames, std::min<int64_t>(cycles, 32));
    // Only cycles built from the file's own cycle length carry their number in their peak.
    if (c.Cycle != c.FileCycle) continue;
    const int64_t fileCycles = c.Frames / c.FileCycle;
    for (int32_t j = 0; j < table->frames; ++j) {
      const int64_t expected = c.Picks.empty() ? j : c.Picks[j];
      // Cycle i has peak (i + 1) / fileCycles, so multiplying by fileCycles and subtracting 1
      // recovers i; with 32 cycles a peak of 3/32 reads as cycle 2.
      const double picked = LevelPeak(*table, j, 0) * static_cast<double>(fileCycles) - 1.0;
      EXPECT_NEAR(picked, static_cast<double>(expected), 0.01) << "frame " << j;
    }
    // The last frame always comes from the file's last cycle, which has amplitude 1, so the joint
    // normalisation leaves every peak unscaled; that is what lets the peaks above read as cycle
    // numbers.
    EXPECT_NEAR(LevelPeak(*table, table->frames - 1, 0), 1.0, 1e-6);
  }
}

TEST(UserWavetable, RefusedFilesGiveTheReadersMessage) {
  const std::vector<float> cycles = NumberedCycles(4096, 2048);
  std::string notWave = TableFile(cycles);
  // Offset 8 is the first byte of the RIFF form type "WAVE"; changing it to lower case makes the
  // header no longer name a WAV file.
  notWave[8] = 'w';
  // Each refusal class has its own message: a bad or short header, missing or empty fmt/data, an
  // unreadable sample format, and cycle lengths that are too short, too long or absent.
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Message;
  } cases[] = {
      {"empty", "", kNotWav},
      {"43 bytes", TableFile(cycles).substr(0, 43), kNotWav},
      {"not WAVE", notWave, kNotWav},
      {"data without fmt", WavFile({{"data", EncodeSamples(cycles, 16, false)}}), kNoSound},
      {"fmt without data", WavFile({{"fmt ", FmtData(1, 1, 44100, 16)}, {"LIST", std::string(64, 'i')}}), kNoSound},
      {"no channels", WavFile({{"fmt ", FmtData(1, 0, 44100, 16)}, {"data", EncodeSamples(cycles, 16, false)}}),
       kNoSound},
      {"fmt too short", WavFile({{"fmt ", FmtData(1, 1, 44100, 16).substr(0, 14)}, {"data", std::string(64, 'd')}}),
       kNoSound},
      {"20-bit", WavFile({{"fmt ", FmtData(1, 1, 44100, 20)}, {"data", std::string(4096, 'd')}}), kUnreadableKind},
      {"64-bit float", WavFile({{"fmt ", FmtData(3, 1, 44100, 64)}, {"data", std::string(4096, 'd')}}),
       kUnreadableKind},
      {"16-bit float", WavFile({{"fmt ", FmtData(3, 1, 44100, 16)}, {"data", std::string(4096, 'd')}}),
       kUnreadableKind},
      {"no bits", WavFile({{"fmt ", FmtData(1, 1, 44100, 0)}, {"data", std::string(4096, 'd')}}), kUnreadableKind},
      {"A-law extensible", WavFile({{"fmt ", FmtData(0xFFFE, 1, 44100, 8, 6)}, {"data", std::string(4096, 'd')}}),
       kUnreadableKind},
      {"9000 frames", TableFile(std::vector<float>(9000, 0.5f)), kNoCycles},
      {"15 frames", TableFile(std::vector<float>(15, 0.5f)), kNoCycles},
      {"clm below 16", TableFile(NumberedCycles(4096, 8), "<!>8"), kNoCycles},
      {"clm above 8192", TableFile(std::vector<float>(16384 + 10, 0.5f), "<!>16394"), kNoCycles},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_FALSE(Load(c.Bytes, message)) << c.Name;
    EXPECT_EQ(message, c.Message) << c.Name;
    // The thumbnail vector starts with three entries, and a refusal must leave it at that size.
    std::vector<WavetableThumbnail> thumbnails(3);
    message.clear();
    EXPECT_FALSE(GetWavetableThumbnails(Data(c.Bytes), c.Bytes.size(), thumbnails, message)) << c.Name;
    EXPECT_EQ(message, c.Message) << c.Name;
    EXPECT_EQ(thumbnails.size(), 3u) << c.Name;
  }
}

TEST(UserWavetable, SampleEncodingsAndChannels) {
  // Stereo 16-bit: the left channel only; the right one is loud noise that must not show.
  std::vector<float> stereo;
  for (int i = 0; i < 2048; ++i) {
    stereo.push_back(0.5f * static_cast<float>(std::sin(2.0 * kPi * i / 2048.0)));
    stereo.push_back(i % 2 ? 0.9f : -0.9f);
  }
  // Format tag 1 is integer PCM; the same two-channel signal is encoded at each bit depth the
  // reader accepts.
  for (uint16_t bits : {8, 16, 24, 32}) {
    const std::string bytes = WavFile({{"fmt ", FmtData(1, 2, 48000, bits)}, {"data", EncodeSamples(stereo, bits, false)}});
    std::vector<float> samples;
    int32_t cycle = 0;
    std::string message;
    ASSERT_TRUE(ReadWavFile(Data(bytes), bytes.size(), samples, cycle, message)) << bits;
    ASSERT_EQ(samples.size(), 2048u) << bits;
    EXPECT_EQ(cycle, 2048) << bits;
    // Only the left channel must come through; 8-bit steps are 1/128, about 0.0078, hence the
    // looser tolerance there.
    for (int i = 0; i < 2048; ++i) ASSERT_NEAR(samples[i], stereo[2 * i], bits == 8 ? 0.01 : 1e-4) << bits;
  }
  // A float file's NaNs and infinities read as 0.
  std::string data;
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 0.25f};
  for (int i = 0; i < 2048; ++i) PutFloat(data, odd[i % 4]);
  const std::string bytes = WavFile({{"fmt ", FmtData(3, 1, 48000, 32)}, {"data", data}});
  std::vector<float> samples;
  int32_t cycle = 0;
  std::string message;
  ASSERT_TRUE(ReadWavFile(Data(bytes), bytes.size(), samples, cycle, message));
  // Every NaN and infinity becomes exactly 0, and the finite 0.25 survives unchanged.
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(samples[i], i % 4 == 3 ? 0.25f : 0.0f);
  // Extensible float, and a later chunk of the same kind replacing an earlier one.
  const std::string later = WavFile({{"fmt ", FmtData(1, 1, 48000, 16)},
                                     {"clm ", "<!>1024"},
                                     {"data", std::string(100, 'x')},
                                     {"fmt ", FmtData(0xFFFE, 1, 48000, 32, 3)},
                                     {"clm ", "<!>512"},
                                     {"data", EncodeSamples(NumberedCycles(2048, 512), 32, true)}});
  // The second fmt, clm and data chunks win: cycle 512 comes from the later clm and 2048 samples
  // from the later float data, not the 100-byte 16-bit block.
  ASSERT_TRUE(ReadWavFile(Data(later), later.size(), samples, cycle, message));
  EXPECT_EQ(cycle, 512);
  EXPECT_EQ(samples.size(), 2048u);
}

TEST(UserWavetable, DataWithoutAWholeFrameIsRefusedWithItsReason) {
  // Without a frame nothing can be built: the reader refuses it with its reason, so importing and
  // listing (thumbnails) refuse it just as loading does.
  const std::string bytes = WavFile({{"fmt ", FmtData(1, 1, 44100, 16)}, {"data", "x"}, {"LIST", std::string(30, 'l')}});
  std::string message;
  EXPECT_FALSE(Load(bytes, message));
  EXPECT_EQ(message, "The WAV file has no sound in it.");
  std::vector<WavetableThumbnail> thumbnails(2);
  message.clear();
  EXPECT_FALSE(GetWavetableThumbnails(Data(bytes), bytes.size(), thumbnails, message));
  EXPECT_EQ(message, "The WAV file has no sound in it.");
  EXPECT_EQ(thumbnails.size(), 2u);
  // Building is refused when the cycle is longer than the samples (101 > 100) and when the cycle
  // length is 0.
  EXPECT_FALSE(BuildUserWavetable(std::vector<float>(100, 0.5f), 101));
  EXPECT_FALSE(BuildUserWavetable(std::vector<float>(100, 0.5f), 0));
}

TEST(UserWavetable, LevelsAreBandLimitedAndNormalisedTogether) {
  // Two cycles of 600 samples: a saw at full scale, then the same saw at half scale with an offset.
  std::vector<float> x;
  for (int cycle = 0; cycle < 2; ++cycle)
    for (int i = 0; i < 600; ++i)
      x.push_back(cycle == 0 ? static_cast<float>(2.0 * i / 600.0 - 1.0) : static_cast<float>(0.3 + 0.5 * (2.0 * i / 600.0 - 1.0)));
  const auto table = BuildUserWavetable(x, 600);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->frames, 2);
  // 2 frames x 10 levels x 2049 points: each level holds 2048 samples plus one extra point.
  ASSERT_EQ(table->tables.size(), 2u * 10 * 2049);
  // Normalisation is shared across frames: only the louder frame reaches a peak of 1.
  EXPECT_NEAR(std::max(LevelPeak(*table, 0, 0), LevelPeak(*table, 1, 0)), 1.0, 1e-6);

  // Level 0 of frame 0 serves as the reference spectrum for every frame and level below.
  const test::CycleHarmonics top = test::MeasureHarmonics(std::span<const float>(table->Table(0, 0), 2048), 1023);
  const auto amplitude = [](const test::CycleHarmonics& h, size_t n) { return std::hypot(h.sine[n], h.cosine[n]); };
  for (int frame = 0; frame < 2; ++frame) {
    for (int level = 0; level < kMipLevelCount; ++level) {
      SCOPED_TRACE(testing::Message() << "frame " << frame << " level " << level);
      const float* t = table->Table(frame, level);
      // The extra point repeats the first, so reading between the last sample and the wrap needs
      // no index wrap.
      EXPECT_EQ(t[2048], t[0]);
      const test::CycleHarmonics h = test::MeasureHarmonics(std::span<const float>(t, 2048), 1023);
      EXPECT_NEAR(h.cosine[0], 0.0, 1e-5);  // the offset of the second cycle is gone
      const int highest = MipLevelHarmonics(level);
      double above = 0.0;
      for (int n = highest + 1; n < 1024; ++n) above = std::max(above, amplitude(h, n));
      // Harmonics above the level's limit must be removed, not just attenuated: each is under
      // 1e-5.
      EXPECT_LT(above, 1e-5);
      // What stays matches level 0 of the same frame, the second frame at half its level.
      const test::CycleHarmonics& reference = top;
      // Because both frames share one normalisation, frame 1 keeps exactly half of frame 0's
      // harmonic amplitudes.
      const double scale = frame == 0 ? 1.0 : 0.5;
      // Harmonics 1, 2 and the level's top one are compared; the skip drops 2 when a level keeps
      // only the fundamental.
      for (int n : {1, 2, highest}) {
        if (n > highest) continue;
        EXPECT_NEAR(amplitude(h, n), scale * amplitude(reference, n), 1e-4) << "harmonic " << n;
      }
    }
  }
  // The frame clamps into range; levels too.
  EXPECT_EQ(table->Table(-3, 0), table->Table(0, 0));
  EXPECT_EQ(table->Table(7, 0), table->Table(1, 0));
  // With 10 levels, 0 to 9, level 12 clamps to 9.
  EXPECT_EQ(table->Table(0, 12), table->Table(0, 9));
}

TEST(UserWavetable, CyclesAreResampledLinearlyTowardTheirFirstSample) {
  // A 16-sample cycle of one spike: the last of the 2048 points ramps back up toward the first
  // sample instead of ending at the cycle's last one.
  std::vector<float> x(16, 0.0f);
  x[0] = 1.0f;
  x[15] = -0.5f;
  const auto table = BuildUserWavetable(x, 16);
  ASSERT_TRUE(table);
  std::vector<double> resampled(2048);
  for (int k = 0; k < 2048; ++k) {
    // 16 / 2048 gives a step of 1/128 sample, so every 128 points cross one source sample.
    const double position = k * 16.0 / 2048.0;
    const int i0 = static_cast<int>(position);
    // The next sample wraps modulo 16, so the last segment interpolates from x[15] toward x[0].
    resampled[k] = x[i0] + (x[(i0 + 1) % 16] - x[i0]) * (position - i0);
  }
  // At k = 2047 the position is 15 + 127/128, so the value is -0.5 + (1 - (-0.5)) x 127/128.
  EXPECT_DOUBLE_EQ(resampled[2047], -0.5 + 1.5 * (127.0 / 128.0));
  std::vector<float> levels(10 * 2049);
  BuildMipLevels(resampled.data(), levels.data());
  double peak = 0.0;
  // The peak is taken from level 0's 2048 points only, and every level below is divided by it.
  for (int t = 0; t < 2048; ++t) peak = std::max(peak, static_cast<double>(std::fabs(levels[t])));
  for (int level = 0; level < kMipLevelCount; ++level)
    for (int t = 0; t < 2049; ++t)
      ASSERT_NEAR(table->Table(0, level)[t], levels[level * 2049 + t] / peak, 1e-6) << level << " " << t;
}

TEST(UserWavetable, ThumbnailsDrawUpToEightCyclesOfTheFile) {
  // 100 cycles of 256 samples; cycle i is flat at (i + 1) % of the peak 0.78125, except its
  // point 32 (drawn as point 8): 2^-8, exactly half a percent below 0, which goes away from zero.
  std::vector<float> x(25600);
  // Cycle i is (i + 1) / 100 x 0.78125, so the file peak is 0.78125 (cycle 99) and each drawn
  // point reads i + 1 percent.
  for (int i = 0; i < 25600; ++i) x[i] = static_cast<float>((i / 256 + 1) / 100.0 * 0.78125);
  // At 0.75 this spike stays below the 0.78125 peak, so it changes neither the scale nor any
  // drawing.
  x[5 * 256 + 32] = -0.75f;  // not a drawn cycle
  // Eight drawn cycles out of 100 match round(i x 99 / 7): i = 1 gives 14, i = 4 gives round(56.6)
  // = 57.
  for (int cycle : {0, 14, 28, 42, 57, 71, 85, 99}) x[cycle * 256 + 32] = -0.00390625f;
  const std::string bytes = TableFile(x);
  std::vector<WavetableThumbnail> thumbnails;
  std::string message;
  ASSERT_TRUE(GetWavetableThumbnails(Data(bytes), bytes.size(), thumbnails, message));
  const int cycles[] = {0, 14, 28, 42, 57, 71, 85, 99};
  ASSERT_EQ(thumbnails.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 64; ++j) {
      // 64 points over 256 samples sample every 4th one, so point 8 is sample 32; 2^-8 / 0.78125 x
      // 100 is exactly -0.5, which lround turns into -1.
      EXPECT_EQ(thumbnails[i][j], j == 8 ? -1 : cycles[i] + 1) << i << " " << j;
    }
  }

  // One cycle of 3000: one drawing, points every 3000 / 64 samples (index division drops the rest).
  std::vector<float> one(3000);
  for (int i = 0; i < 3000; ++i) one[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * i / 3000.0));
  const std::string oneBytes = TableFile(one);
  // Starting with five entries shows that success replaces the contents with exactly one drawing.
  thumbnails.assign(5, {});
  ASSERT_TRUE(GetWavetableThumbnails(Data(oneBytes), oneBytes.size(), thumbnails, message));
  ASSERT_EQ(thumbnails.size(), 1u);
  double peak = 0.0;
  for (float v : one) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  // Point j samples index j x 3000 / 64 in integer division, scaled by the file's peak to a
  // percentage.
  for (int j = 0; j < 64; ++j) EXPECT_EQ(thumbnails[0][j], std::lround(one[j * 3000 / 64] / peak * 100.0)) << j;
  // j = 16 lands on sample 750, a quarter period where the sine is at its peak (100); j = 48 lands
  // on sample 2250, its trough (-100).
  EXPECT_EQ(thumbnails[0][16], 100);
  EXPECT_EQ(thumbnails[0][48], -100);
}

TEST(UserWavetable, RandomlyDamagedFilesAreReadSafely) {
  // A fixed seed makes every damaged file reproducible from run to run.
  std::mt19937 random(777);
  const std::vector<std::string> seeds = {
      TableFile(NumberedCycles(4096, 256), "<!>256"), TableFile(NumberedCycles(2048, 2048)),
      WavFile({{"fmt ", FmtData(1, 2, 48000, 24)}, {"data", EncodeSamples(NumberedCycles(512, 64), 24, false)}})};
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::string bytes = seeds[random() % seeds.size()];
    // One to five edits per file, stopping early if a truncation empties it.
    for (int e = 1 + static_cast<int>(random() % 5); e > 0 && !bytes.empty(); --e) {
      switch (random() % 3) {
        case 0:
          // Byte overwrites stay in the first 96 bytes, where the headers and chunk sizes lie.
          bytes[random() % std::min<size_t>(bytes.size(), 96)] = static_cast<char>(random());
          break;
        case 1:
          bytes.resize(random() % (bytes.size() + 1));
          break;
        default: {
          const size_t at = random() % std::min<size_t>(bytes.size(), 96);
          // Either a value just below 2^32 or one below 70000, aimed at sizes and counts that
          // overflow or land just past the data.
          const uint32_t value = random() % 2 ? 0xFFFFFFFFu - random() % 8 : random() % 70000;
          // Written little-endian, as WAV fields are, and clipped at the end of the buffer.
          for (int k = 0; k < 4 && at + k < bytes.size(); ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
        }
      }
    }
    // Copying into a vector of exactly this size drops the string's terminating null byte, so
    // nothing readable follows the last byte.
    const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    std::string message;
    std::vector<float> samples;
    int32_t cycle = 0;
    if (ReadWavFile(exact.data(), exact.size(), samples, cycle, message)) {
      ASSERT_GE(cycle, kMinUserCycle);
      ASSERT_LE(cycle, kMaxUserCycle);
      // Every sample takes at least one byte of the file, so more samples than bytes would mean a
      // read past the data.
      ASSERT_LE(samples.size(), exact.size());
    } else {
      // Every refusal must carry a message.
      ASSERT_FALSE(message.empty());
    }
    // Listing and importing (thumbnails) take exactly what loading takes, for the same reason.
    std::vector<WavetableThumbnail> thumbnails;
    std::string thumbnailMessage;
    const bool drawn = GetWavetableThumbnails(exact.data(), exact.size(), thumbnails, thumbnailMessage);
    // At most eight cycles are drawn, and a success draws at least one.
    ASSERT_LE(thumbnails.size(), 8u);
    if (drawn) {
      ASSERT_GE(thumbnails.size(), 1u);
    }
    // Only every tenth file goes through the full table build, which costs far more than reading.
    if (iteration % 10 == 0) {
      std::string loadMessage;
      const auto table = LoadUserWavetable(exact.data(), exact.size(), loadMessage);
      // Loading succeeds exactly when thumbnailing does, and both report the same message.
      ASSERT_EQ(table != nullptr, drawn) << iteration;
      ASSERT_EQ(loadMessage, thumbnailMessage) << iteration;
      if (table) {
        // No damaged input may leave a NaN or infinity in the built levels.
        for (float v : table->tables) ASSERT_TRUE(std::isfinite(v));
      }
    }
  }
}

// The "User" wave plays the slot's table: two frames an octave apart, so the position shows in
// the pitch; without a table it plays the sine.
TEST(UserWavetable, TheUserWavePlaysTheInstalledTableAtTheNotesPitch) {
  std::vector<float> x(4096);
  for (int i = 0; i < 2048; ++i) x[i] = static_cast<float>(std::sin(2.0 * kPi * i / 2048.0));
  // Frame 1 holds two periods per cycle, so it plays an octave above frame 0 at the same note.
  for (int i = 0; i < 2048; ++i) x[2048 + i] = static_cast<float>(std::sin(2.0 * kPi * 2.0 * i / 2048.0));
  const auto table = BuildUserWavetable(x, 2048);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->frames, 2);

  const struct {
    const char* Name;
    bool Installed;
    float Position;
    int Note;
    double Hz;
  } cases[] = {{"frame 0", true, 0.0f, 69, 440.0},  {"frame 1", true, 1.0f, 69, 880.0},
               {"frame 0 lower", true, 0.0f, 57, 220.0}, {"no table", false, 1.0f, 69, 440.0}};
  for (const auto& c : cases) {
    auto e = test::MakeEngine();
    test::SetParams(*e, {{"osc1Wave", wave::kUser}, {"osc1AmpAttack", 0.001f}, {"osc1Filter1On", 0.0f},
                         {"filter1On", 0.0f}, {"osc1Pos", c.Position}});
    e->Prepare(48000.0);  // the smoothed position starts at the knob
    // The slot receives a plain pointer; the shared_ptr named table keeps the table alive across
    // every engine in the loop.
    if (c.Installed) e->WavetableSlots[0].store(table.get());
    e->KeyDown(c.Note, 1.0f);
    // Half a second at 48 kHz; the tail skips the first 4800 frames (0.1 s) so the attack is past
    // before measuring.
    const auto out = test::RenderVoicesOnly(*e, 24000);
    const std::span<const float> tail(out.Left.data() + 4800, out.Left.size() - 4800);
    EXPECT_NEAR(test::ZeroCrossingPitch(tail, 48000.0), c.Hz, 0.05) << c.Name;
    EXPECT_GT(test::Rms(tail), 0.01) << c.Name;
  }

  // Halfway the two frames are crossfaded: both pitches sound at equal strength.
  auto e = test::MakeEngine();
  test::SetParams(*e, {{"osc1Wave", wave::kUser}, {"osc1AmpAttack", 0.001f}, {"osc1Filter1On", 0.0f},
                       {"filter1On", 0.0f}, {"osc1Pos", 0.5f}, {"tune", static_cast<float>(12.0 * std::log2(375.0 / 440.0))}});
  e->Prepare(48000.0);
  e->WavetableSlots[0].store(table.get());
  e->KeyDown(69, 1.0f);
  const auto out = test::RenderVoicesOnly(*e, 8192 + 4800);
  const auto spectrum = test::MagnitudeSpectrum(std::span<const float>(out.Left).subspan(4800), 8192);
  // At position 0.5 both frames are mixed equally, so the two spectral lines are within 2% of each
  // other.
  EXPECT_NEAR(spectrum[128] / spectrum[64], 1.0, 0.02);
}

}  // namespace
}  // namespace corvanthe
