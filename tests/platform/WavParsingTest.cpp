/*
 * Tests the WAV reader at two levels: ParseWav decodes a byte buffer into DecodedAudio, and
 * ReadWav reads through a ByteSource and returns a WavVerdict with a message. The files are built
 * with helpers that write chunks, format data and encoded samples, so each case states exactly
 * which header field or size is wrong. The tests pin down the sample conversions, the limits on
 * rate, channels and bits, how chunk sizes that disagree with the file are handled, which formats
 * are left to FFmpeg, and how much is read from a large or damaged source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "platform/AudioDecoding.h"
#include "tests/support/WavBytes.h"

namespace corvanthe::platform::test {
namespace {

using corvanthe::test::DamagedWav;
using corvanthe::test::EncodeSamples;
using corvanthe::test::FmtData;
using corvanthe::test::PutFloat;
using corvanthe::test::PutU16;
using corvanthe::test::PutU32;
using corvanthe::test::SimpleWav;
using corvanthe::test::WavChunk;
using corvanthe::test::WavFile;

// Passes bytes kept in a std::string to ParseWav.
bool Parse(const std::string& bytes, DecodedAudio& audio) {
  return ParseWav(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), audio);
}

// Each value is taken as one byte, so values from 0 to 255 give the raw bytes of a sample table.
std::string Raw(std::initializer_list<int> values) {
  std::string d;
  for (int v : values) d.push_back(static_cast<char>(v));
  return d;
}

// Integer samples are divided by 2 to the power of bits minus one, so a width's smallest value is
// -1.0 and its largest falls just short of 1.0, as in 32767/32768; 8-bit samples are unsigned with
// 128 as zero.
TEST(ParseWav, SampleEncodingsConvertByTheirWidth) {
  std::string f32;
  for (float x : {0.25f, -1.5f, 0.0f, 2.0f}) PutFloat(f32, x);
  const struct {
    const char* Name;
    uint16_t Tag;
    uint16_t Bits;
    std::string Data;
    std::vector<float> Expected;
  } cases[] = {
      {"8-bit", 1, 8, Raw({128, 0, 255, 192}), {0.0f, -1.0f, 127.0f / 128.0f, 0.5f}},
      {"16-bit", 1, 16, Raw({0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0xFF, 0xFF}),
       {-1.0f, 32767.0f / 32768.0f, 0.5f, -1.0f / 32768.0f}},
      {"24-bit", 1, 24, Raw({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF}),
       {-1.0f, 8388607.0f / 8388608.0f, 0.5f, -1.0f / 8388608.0f}},
      {"32-bit", 1, 32, Raw({0, 0, 0, 0x80, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF}),
       {-1.0f, 0.5f, -0.5f, static_cast<float>(-1.0 / 2147483648.0)}},
      {"float", 3, 32, f32, {0.25f, -1.5f, 0.0f, 2.0f}},  // as stored, not clamped
      // A float tag on narrower samples reads them as integers.
      {"16-bit tagged float", 3, 16, Raw({0x00, 0x40, 0x00, 0xC0, 0, 0, 0, 0}), {0.5f, -0.5f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    DecodedAudio audio;
    ASSERT_TRUE(Parse(WavFile({{"fmt ", FmtData(c.Tag, 1, 8000, c.Bits)}, {"data", c.Data}}), audio)) << c.Name;
    ASSERT_EQ(audio.Channels.size(), 1u) << c.Name;
    EXPECT_EQ(audio.Channels[0], c.Expected) << c.Name;
    EXPECT_EQ(audio.SampleRate, 8000.0f) << c.Name;
  }
}

TEST(ParseWav, FloatsThatAreNotFiniteReadAsZero) {
  std::string data;
  for (float x : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity(), 0.75f})
    PutFloat(data, x);
  DecodedAudio audio;
  ASSERT_TRUE(Parse(WavFile({{"fmt ", FmtData(3, 1, 48000, 32)}, {"data", data}}), audio));
  // NaN and both infinities read as 0, while the finite value is kept as it is.
  EXPECT_EQ(audio.Channels[0], (std::vector<float>{0.0f, 0.0f, 0.0f, 0.75f}));
}

TEST(ParseWav, ChannelsPastTheSecondAreSkipped) {
  std::vector<float> six;
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < 6; ++c) six.push_back(static_cast<float>(c) * 0.125f - static_cast<float>(i) * 0.01f);
  DecodedAudio audio;
  ASSERT_TRUE(Parse(SimpleWav(six, 6, 48000, 32, true), audio));
  ASSERT_EQ(audio.Channels.size(), 2u);
  for (int i = 0; i < 5; ++i) {
    // Frame i starts at index i * 6 of the interleaved data, and only its first two samples are
    // kept.
    EXPECT_EQ(audio.Channels[0][i], six[i * 6]);
    EXPECT_EQ(audio.Channels[1][i], six[i * 6 + 1]);
  }
  // The same DecodedAudio is reused, so a mono file must replace the earlier two channels rather
  // than add to them.
  ASSERT_TRUE(Parse(SimpleWav({0.5f, 0.5f, 0.5f, 0.5f}, 1, 48000), audio));
  EXPECT_EQ(audio.Channels.size(), 1u);
}

TEST(ParseWav, ExtensibleHeadersUseTheirSubFormat) {
  std::string floats;
  for (int i = 0; i < 4; ++i) PutFloat(floats, 0.3f);
  DecodedAudio audio;
  // The fifth FmtData argument is the sub-format; with 3 the 32-bit data reads as floats, with 1
  // the 16-bit data reads as integers.
  ASSERT_TRUE(Parse(WavFile({{"fmt ", FmtData(0xFFFE, 1, 44100, 32, 3)}, {"data", floats}}), audio));
  EXPECT_EQ(audio.Channels[0][0], 0.3f);
  const std::string pcm = EncodeSamples({0.5f, 0.5f, 0.5f, 0.5f}, 16, false);
  ASSERT_TRUE(Parse(WavFile({{"fmt ", FmtData(0xFFFE, 1, 44100, 16, 1)}, {"data", pcm}}), audio));
  EXPECT_EQ(audio.Channels[0][0], 0.5f);
  // Any other sub-format (here A-law) is left to FFmpeg.
  EXPECT_FALSE(Parse(WavFile({{"fmt ", FmtData(0xFFFE, 1, 44100, 16, 6)}, {"data", pcm}}), audio));
}

TEST(ParseWav, TheDefaultsHoldUntilAFormatChunk) {
  DecodedAudio audio;
  const std::string pcm = EncodeSamples({0.5f, -0.5f, 0.25f, 0.0f}, 16, false);
  // With no fmt chunk the reader takes mono 16-bit at 44100 Hz, and the LIST chunk before the data
  // is skipped.
  ASSERT_TRUE(Parse(WavFile({{"LIST", "abc"}, {"data", pcm + pcm}}), audio));
  EXPECT_EQ(audio.SampleRate, 44100.0f);
  ASSERT_EQ(audio.Channels.size(), 1u);
  EXPECT_EQ(audio.Channels[0], (std::vector<float>{0.5f, -0.5f, 0.25f, 0.0f, 0.5f, -0.5f, 0.25f, 0.0f}));
}

TEST(ParseWav, FrameCountsFollowTheDataThatIsThere) {
  DecodedAudio audio;
  const auto frames = [](int n) { return std::vector<float>(n, 0.5f); };
  // Three frames are refused and four accepted, so four is the fewest frames a file may hold.
  EXPECT_FALSE(Parse(SimpleWav(frames(3), 1, 44100), audio));
  ASSERT_TRUE(Parse(SimpleWav(frames(4), 1, 44100), audio));
  EXPECT_EQ(audio.Frames(), 4);
  // A data chunk that claims more than the file holds gives the frames present, the last partial
  // frame dropped.
  std::string data = EncodeSamples(frames(20), 16, false) + "x";
  // Forty bytes of samples plus one extra byte make 41; at four bytes per 16-bit stereo frame that
  // is 10 frames with one byte dropped.
  ASSERT_TRUE(Parse(WavFile({{"fmt ", FmtData(1, 2, 44100, 16)}, {"data", data, 0xFFFFFFFFu}}), audio));
  EXPECT_EQ(audio.Frames(), 10);
  // A data chunk that claims less than it holds gives what it claims; what follows is not read.
  ASSERT_TRUE(Parse(WavFile({{"fmt ", FmtData(1, 1, 44100, 16)}, {"data", EncodeSamples(frames(8), 16, false), 10}}),
                    audio));
  // A claimed size of 10 bytes is five 16-bit mono frames, though 16 bytes follow.
  EXPECT_EQ(audio.Frames(), 5);
  // Odd-sized chunks before the data are padded.
  ASSERT_TRUE(Parse(WavFile({{"junk", "odd"}, {"fmt ", FmtData(1, 1, 44100, 8)}, {"data", Raw({1, 2, 3, 4, 5})}}), audio));
  EXPECT_EQ(audio.Frames(), 5);
}

TEST(ParseWav, BrokenOrAbsurdHeadersAreRefused) {
  const std::string pcm = EncodeSamples(std::vector<float>(16, 0.5f), 16, false);
  std::string truncatedFmt = WavFile({{"fmt ", FmtData(1, 1, 44100, 16)}});
  // Removing four bytes leaves the fmt chunk shorter than its header claims.
  truncatedFmt.resize(truncatedFmt.size() - 4);
  std::string notWave = SimpleWav(std::vector<float>(16, 0.5f), 1, 44100);
  // Byte 8 is the first byte of the form type, after RIFF and the size field.
  notWave[8] = 'X';
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"empty", ""},
      {"short", std::string("RIFF\0\0\0\0WAVE", 12)},
      {"not RIFF", "RIFX" + notWave.substr(4)},
      {"not WAVE", notWave},
      {"no data chunk", WavFile({{"fmt ", FmtData(1, 1, 44100, 16)}, {"LIST", std::string(40, 'x')}})},
      {"no channels", WavFile({{"fmt ", FmtData(1, 0, 44100, 16)}, {"data", pcm}})},
      {"rate 0", WavFile({{"fmt ", FmtData(1, 1, 0, 16)}, {"data", pcm}})},
      {"rate of 10 MHz", WavFile({{"fmt ", FmtData(1, 1, 10'000'000, 16)}, {"data", pcm}})},
      {"no bits", WavFile({{"fmt ", FmtData(1, 1, 44100, 0)}, {"data", pcm}})},
      {"4 bits", WavFile({{"fmt ", FmtData(1, 1, 44100, 4)}, {"data", pcm}})},
      {"64-bit float", WavFile({{"fmt ", FmtData(3, 1, 44100, 64)}, {"data", pcm}})},
      {"48-bit", WavFile({{"fmt ", FmtData(1, 1, 44100, 48)}, {"data", pcm}})},
      {"A-law tag", WavFile({{"fmt ", FmtData(6, 1, 44100, 8)}, {"data", pcm}})},
      {"fmt cut off", truncatedFmt + pcm},
      // A chunk size near 2^32 steps past the end instead of wrapping round to the data.
      {"huge chunk", WavFile({{"fmt ", FmtData(1, 1, 44100, 16)}, {"big ", "abcd", 0xFFFFFFF7u}, {"data", pcm}})},
      {"huge odd chunk", WavFile({{"fmt ", FmtData(1, 1, 44100, 16)}, {"big ", "abcd", 0xFFFFFFFFu}, {"data", pcm}})},
  };
  for (const auto& c : cases) {
    DecodedAudio audio;
    EXPECT_FALSE(Parse(c.Bytes, audio)) << c.Name;
  }
  DecodedAudio audio;
  // The rates audio hardware uses, and no others.
  EXPECT_TRUE(Parse(WavFile({{"fmt ", FmtData(1, 1, 1000, 16)}, {"data", pcm}}), audio));
  EXPECT_TRUE(Parse(WavFile({{"fmt ", FmtData(1, 1, 768000, 16)}, {"data", pcm}}), audio));
  EXPECT_FALSE(Parse(WavFile({{"fmt ", FmtData(1, 1, 999, 16)}, {"data", pcm}}), audio));
  EXPECT_FALSE(Parse(WavFile({{"fmt ", FmtData(1, 1, 768001, 16)}, {"data", pcm}}), audio));
  // A null buffer is refused even when a length is given.
  EXPECT_FALSE(ParseWav(nullptr, 100, audio));
}

// Random damage to valid files: flipped bytes, lying sizes, cuts. Whatever is accepted must be
// consistent with the bytes that were there.
TEST(ParseWav, RandomlyDamagedFilesNeverReadOutOfBounds) {
  std::mt19937 random(20261212);
  std::vector<float> tone(64);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
  // The seeds vary in channels, width, float data and chunk layout, so the damage lands on
  // different headers.
  const std::vector<std::string> seeds = {
      SimpleWav(tone, 1, 44100, 16), SimpleWav(tone, 2, 48000, 24), SimpleWav(tone, 4, 96000, 32, true),
      SimpleWav(tone, 1, 8000, 8),
      WavFile({{"LIST", "info"}, {"fmt ", FmtData(0xFFFE, 2, 44100, 32, 3)}, {"data", EncodeSamples(tone, 32, true)}})};
  for (int iteration = 0; iteration < 20000; ++iteration) {
    const std::string bytes = DamagedWav(seeds[random() % seeds.size()], random, {6, 64, 0, 8});
    // Read from an exactly sized heap copy, so the sanitisers see any read past the end.
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    DecodedAudio audio;
    // Accepted results must obey the reader's rules: at least four frames, no more frames than
    // file bytes since every frame takes at least one byte, one or two channels of equal length, a
    // positive rate and finite samples.
    if (ParseWav(exact.data(), exact.size(), audio)) {
      ASSERT_GE(audio.Frames(), 4);
      ASSERT_LE(static_cast<size_t>(audio.Frames()), exact.size());
      ASSERT_TRUE(audio.Channels.size() == 1 || audio.Channels.size() == 2);
      ASSERT_EQ(audio.Channels.back().size(), audio.Channels[0].size());
      ASSERT_GT(audio.SampleRate, 0.0f);
      for (const auto& channel : audio.Channels)
        for (float x : channel) ASSERT_TRUE(std::isfinite(x));
    }
  }
}


// Bytes in memory, or a file of any claimed size that holds the given head and zeros after it (a
// sparse file without the disk): counts what a reader asks for.
class CountingSource final : public ByteSource {
 public:
  // The size is at least the head's length, so the default of zero gives exactly the head.
  explicit CountingSource(std::string head, uint64_t size = 0) : mHead(std::move(head)), mSize(std::max<uint64_t>(size, mHead.size())) {}
  uint64_t Size() const override { return mSize; }
  bool Read(uint64_t offset, void* out, size_t count) const override {
    // Written as count > mSize - offset after checking offset, so a large offset plus count cannot
    // wrap round and pass.
    if (offset > mSize || count > mSize - offset) return false;
    auto* bytes = static_cast<char*>(out);
    // Bytes past the head read as zeros, so a small head can stand for a file of any size.
    for (size_t i = 0; i < count; ++i) bytes[i] = offset + i < mHead.size() ? mHead[offset + i] : '\0';
    // Every byte handed out is counted, zeros included, so tests can bound what a reader fetched.
    mBytesRead += count;
    return true;
  }
  uint64_t BytesRead() const { return mBytesRead; }

 private:
  std::string mHead;
  uint64_t mSize;
  // Mutable because Read is const yet must update the count.
  mutable uint64_t mBytesRead = 0;
};

// What the reader decides, and why: the reasons it names are final (no other decoder is asked);
// what it leaves to FFmpeg has had its chunk sizes checked first.
TEST(ReadWav, VerdictsAndReasons) {
  const std::string pcm = EncodeSamples(std::vector<float>(16, 0.5f), 16, false);
  const std::string fmt = FmtData(1, 1, 44100, 16);
  std::string tinyChunks = WavFile({{"fmt ", fmt}});
  // Five thousand empty junk chunks, each only an eight-byte header, push the chunk count past the
  // reader's limit before the data is reached.
  for (int i = 0; i < 5000; ++i) tinyChunks += std::string("junk\0\0\0\0", 8);
  tinyChunks += "data";
  PutU32(tinyChunks, static_cast<uint32_t>(pcm.size()));
  tinyChunks += pcm;
  std::string rf64 = WavFile({{"fmt ", fmt}, {"data", pcm}});
  // Only the first four bytes change, so the rest is a valid WAV that the reader still leaves to
  // FFmpeg.
  rf64.replace(0, 4, "RF64");
  const struct {
    const char* Name;
    std::string Bytes;
    WavVerdict Verdict;
    std::string Message;
  } cases[] = {
      {"plain", WavFile({{"fmt ", fmt}, {"data", pcm}}), WavVerdict::Decoded, ""},
      {"rate 999", WavFile({{"fmt ", FmtData(1, 1, 999, 16)}, {"data", pcm}}), WavVerdict::Refused,
       "The file's sample rate of 999 Hz is outside 1000 to 768000 Hz."},
      {"rate 10 MHz", WavFile({{"fmt ", FmtData(1, 1, 10'000'000, 16)}, {"data", pcm}}), WavVerdict::Refused,
       "The file's sample rate of 10000000 Hz is outside 1000 to 768000 Hz."},
      {"rate 0 of a compressed tag", WavFile({{"fmt ", FmtData(0x11, 1, 0, 4)}, {"data", pcm}}), WavVerdict::Refused,
       "The file's sample rate of 0 Hz is outside 1000 to 768000 Hz."},
      // A list claiming about 2 GB in a small file.
      {"lying LIST", WavFile({{"fmt ", fmt}, {"LIST", std::string(16000, 'i'), 0x7FFFFFF0u}, {"data", pcm}}),
       WavVerdict::Refused, "The WAV file is damaged: a chunk claims more bytes than the file holds."},
      {"lying chunk after the data of a compressed file",
       WavFile({{"fmt ", FmtData(0x11, 1, 44100, 4)}, {"data", pcm}, {"LIST", "abcd", 0x7FFFFFF0u}}),
       WavVerdict::Refused, "The WAV file is damaged: a chunk claims more bytes than the file holds."},
      {"fmt cut short by the end of the file", WavFile({{"LIST", std::string(20, 'x')}, {"fmt ", fmt.substr(0, 10)}}), WavVerdict::Refused,
       "The WAV file is damaged: a chunk claims more bytes than the file holds."},
      {"thousands of chunks", tinyChunks, WavVerdict::Refused, "The WAV file is damaged: it holds too many chunks."},
      {"no data", WavFile({{"fmt ", fmt}, {"LIST", std::string(40, 'x')}}), WavVerdict::Refused,
       "The file holds no audio."},
      {"three frames", WavFile({{"fmt ", fmt}, {"data", pcm.substr(0, 6)}}), WavVerdict::Refused,
       "The file holds no audio."},
      {"header only", std::string("RIFF\0\0\0\0WAVE", 12), WavVerdict::Refused, "The file holds no audio."},
      // Left to FFmpeg: other encodings, 64-bit sizes, and files that are not RIFF WAVE at all.
      {"A-law", WavFile({{"fmt ", FmtData(6, 1, 44100, 8)}, {"data", pcm}}), WavVerdict::NotOurs, ""},
      {"64-bit float", WavFile({{"fmt ", FmtData(3, 1, 44100, 64)}, {"data", pcm}}), WavVerdict::NotOurs, ""},
      {"RF64", rf64, WavVerdict::NotOurs, ""},
      {"not RIFF", "ID3" + std::string(100, '\0'), WavVerdict::NotOurs, ""},
  };
  for (const auto& c : cases) {
    DecodedAudio audio;
    std::string message;
    // The true argument asks ReadWav to decode; a Refused verdict comes with its message, while
    // Decoded and NotOurs leave the message empty.
    EXPECT_EQ(ReadWav(CountingSource(c.Bytes), true, audio, message), c.Verdict) << c.Name;
    EXPECT_EQ(message, c.Message) << c.Name;
  }
  // Asked only to check, a readable file is left to the other decoder, unread.
  DecodedAudio audio;
  std::string message;
  const CountingSource plain(WavFile({{"fmt ", fmt}, {"data", pcm}}));
  // A readable file, but asked only to check: NotOurs, channels left empty, and fewer than 64
  // bytes read, so only the header was looked at.
  EXPECT_EQ(ReadWav(plain, false, audio, message), WavVerdict::NotOurs);
  EXPECT_TRUE(audio.Channels.empty());
  EXPECT_LT(plain.BytesRead(), 64u);
}

// Whatever a header claims, at most one minute is read: a 4 GB file costs what its first minute
// costs, and a rate outside the budget costs nothing.
TEST(ReadWav, OneMinuteAtMostWhateverTheHeaderClaims) {
  // Four gigabytes is 2^32 bytes, one more than a 32-bit chunk size can describe.
  const uint64_t fourGigabytes = uint64_t{4} << 30;
  {
    // The data chunk claims nearly 4 GB of 8-bit mono at 1000 Hz; one minute is 60 × 1000 = 60000
    // frames of one byte each, so fewer than 70000 bytes are read.
    const CountingSource huge(WavFile({{"fmt ", FmtData(1, 1, 1000, 8)}, {"data", "", 0xFFFFFFF0u}}), fourGigabytes);
    DecodedAudio audio;
    std::string message;
    ASSERT_EQ(ReadWav(huge, true, audio, message), WavVerdict::Decoded);
    EXPECT_EQ(audio.Frames(), 60000);
    EXPECT_LT(huge.BytesRead(), 70000u);
    // The bytes past the head are zeros, and an unsigned 8-bit zero is the lowest level.
    EXPECT_EQ(audio.Channels[0][0], -1.0f);  // 8-bit zero bytes
  }
  {
    const CountingSource fast(WavFile({{"fmt ", FmtData(1, 2, 10'000'000, 32)}, {"data", "", 0xFFFFFFF0u}}), fourGigabytes);
    DecodedAudio audio;
    std::string message;
    // The rate is refused from the header alone, so fewer than 100 bytes are read.
    EXPECT_EQ(ReadWav(fast, true, audio, message), WavVerdict::Refused);
    EXPECT_EQ(message, "The file's sample rate of 10000000 Hz is outside 1000 to 768000 Hz.");
    EXPECT_LT(fast.BytesRead(), 100u);
  }
}

}  // namespace
}  // namespace corvanthe::platform::test
