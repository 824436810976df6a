#include "platform/AudioDecoding.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "platform/FileReading.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/FfmpegTool.h"
#include "tests/support/WavBytes.h"

extern "C" {
#include <libavutil/log.h>
}

namespace corvanthe::platform::test {
namespace {

using corvanthe::test::EncodeSamples;
using corvanthe::test::FmtData;
using corvanthe::test::PutU32;
using corvanthe::test::RunFfmpeg;
using corvanthe::test::SimpleWav;
using corvanthe::test::WavChunk;
using corvanthe::test::WavFile;

constexpr char kCannotOpen[] = "The file could not be opened as audio.";
constexpr char kFormatUnreadable[] = "The file's audio format could not be read.";
constexpr char kNoAudio[] = "The file holds no audio.";

// One second of a 440 Hz tone, left at amplitude 0.5 and right at 0.25 (further channels quieter
// still), so channel order and levels can be told apart after decoding.
std::string ToneSource(int channels, int rate, double seconds = 1.0) {
  const double amplitudes[6] = {0.5, 0.25, 0.125, 0.0625, 0.03125, 0.015625};
  std::string expression;
  for (int c = 0; c < channels; ++c) {
    if (c) expression += "|";
    expression += std::to_string(amplitudes[c]) + "*sin(2*PI*440*t)";
  }
  return "aevalsrc=" + expression + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
}

struct FormatCase {
  const char* Name;
  const char* FileName;
  std::vector<std::string> Codec;  // ffmpeg output options
  int FileChannels;
  int Rate;
  bool Lossy;  // frame count and levels within the codec's tolerances
};

const std::vector<FormatCase>& FormatCases() {
  static const std::vector<FormatCase> cases = {
      {"Wav8", "u8.wav", {"-c:a", "pcm_u8"}, 2, 44100, false},
      {"Wav16", "s16.wav", {"-c:a", "pcm_s16le"}, 2, 44100, false},
      {"Wav24", "s24.wav", {"-c:a", "pcm_s24le"}, 2, 48000, false},
      {"Wav32", "s32.wav", {"-c:a", "pcm_s32le"}, 2, 48000, false},
      {"WavFloat", "f32.wav", {"-c:a", "pcm_f32le"}, 2, 44100, false},
      {"WavDouble", "f64.wav", {"-c:a", "pcm_f64le"}, 2, 44100, false},
      // Above 48 kHz the WAV muxer writes the extensible header.
      {"WavExtensible", "ext.wav", {"-c:a", "pcm_s16le"}, 2, 96000, false},
      {"WavSixChannels", "six.wav", {"-c:a", "pcm_s16le"}, 6, 48000, false},
      {"WavMono", "mono.wav", {"-c:a", "pcm_s16le"}, 1, 22050, false},
      {"Flac", "tone.flac", {"-c:a", "flac"}, 2, 44100, false},
      {"FlacSixChannels", "six.flac", {"-c:a", "flac"}, 6, 48000, false},
      {"Mp3", "tone.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 2, 44100, true},
      {"Mp3Mono", "mono.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 1, 48000, true},
      {"M4a", "tone.m4a", {"-c:a", "aac", "-b:a", "192k"}, 2, 44100, true},
      {"Wma", "tone.wma", {"-c:a", "wmav2", "-b:a", "192k"}, 2, 44100, true},
  };
  return cases;
}

struct HostileSeed {
  const char* FileName;
  std::vector<std::string> Codec;
  int Channels;
};

const std::vector<HostileSeed>& HostileSeeds() {
  static const std::vector<HostileSeed> seeds = {
      {"seed.flac", {"-c:a", "flac"}, 2},
      {"seed.mp3", {"-c:a", "libmp3lame", "-b:a", "32k"}, 1},
      {"seed.m4a", {"-c:a", "aac", "-b:a", "32k"}, 2},
      {"seed.wma", {"-c:a", "wmav2", "-b:a", "32k"}, 1},
      {"seed-f64.wav", {"-c:a", "pcm_f64le"}, 1},
      {"seed-alaw.wav", {"-c:a", "pcm_alaw"}, 2},
      {"seed-adpcm.wav", {"-c:a", "adpcm_ima_wav"}, 1},
  };
  return seeds;
}

// The files are made once for the whole program.
class AudioFiles : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    av_log_set_level(AV_LOG_QUIET);  // damaged files are the point here; keep the log clean
    sFolder = std::make_unique<TempFolder>();
    // One ffmpeg run makes every file: each distinct source is one input, each file one output.
    std::vector<std::string> sources;
    std::vector<std::string> outputs;
    const auto input = [&](const std::string& source) {
      for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i] == source) return std::to_string(i);
      sources.push_back(source);
      return std::to_string(sources.size() - 1);
    };
    const auto output = [&](const std::string& source, const std::vector<std::string>& options,
                            const std::string& name) {
      outputs.insert(outputs.end(), {"-map", input(source)});
      outputs.insert(outputs.end(), options.begin(), options.end());
      outputs.push_back(Path(name));
    };
    for (const FormatCase& c : FormatCases()) output(ToneSource(c.FileChannels, c.Rate), c.Codec, c.FileName);
    // Short files of every kind FFmpeg reads, the seeds of the hostile-input run.
    for (const HostileSeed& seed : HostileSeeds()) output(ToneSource(seed.Channels, 8000, 0.05), seed.Codec, seed.FileName);
    // 61 seconds of mono FLAC at a low rate: long enough to meet the one-minute limit, cheap to make.
    output(ToneSource(1, 8000, 61.0), {"-c:a", "flac"}, "long.flac");
    // A container with only a picture in it: no audio stream at all.
    output("color=c=red:s=16x16:d=0.04", {"-frames:v", "1", "-c:v", "mpeg4", "-f", "mp4"}, "video.m4a");
    std::vector<std::string> args;
    for (const std::string& source : sources) args.insert(args.end(), {"-f", "lavfi", "-i", source});
    args.insert(args.end(), outputs.begin(), outputs.end());
    sMade = RunFfmpeg(args);
  }
  static void TearDownTestSuite() { sFolder.reset(); }

  static std::string Path(const std::string& name) { return *sFolder / name; }
  static std::string Bytes(const std::string& name) {
    std::string text;
    ReadWholeFile(Path(name), text);
    return text;
  }
  void SetUp() override { ASSERT_TRUE(sMade) << "the ffmpeg command-line tool could not make the test files"; }

  static std::unique_ptr<TempFolder> sFolder;
  static bool sMade;
};
std::unique_ptr<TempFolder> AudioFiles::sFolder;
bool AudioFiles::sMade = true;

TEST_F(AudioFiles, EveryFormatDecodesToItsToneAtItsOwnRate) {
  for (const FormatCase& c : FormatCases()) {
    SCOPED_TRACE(c.Name);
    DecodedAudio audio;
    std::string message = "untouched";
    ASSERT_TRUE(LoadAudioFile(Path(c.FileName), audio, message));
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(audio.SampleRate, static_cast<float>(c.Rate));
    ASSERT_EQ(audio.Channels.size(), c.FileChannels < 2 ? 1u : 2u);
    EXPECT_EQ(audio.Channels[audio.Channels.size() - 1].size(), audio.Channels[0].size());
    if (c.Lossy) {
      // Encoder delay and block padding may remain.
      EXPECT_NEAR(audio.Frames(), c.Rate, c.Rate / 20);
    } else {
      EXPECT_EQ(audio.Frames(), c.Rate);
    }
    const double expected[2] = {0.5, 0.25};
    for (size_t ch = 0; ch < audio.Channels.size(); ++ch) {
      const std::vector<float>& x = audio.Channels[ch];
      // The middle half, away from any codec's start and end.
      const std::span<const float> middle(x.data() + x.size() / 4, x.size() / 2);
      EXPECT_NEAR(corvanthe::test::ZeroCrossingPitch(middle, c.Rate), 440.0, 1.0) << "channel " << ch;
      const double levelDb = corvanthe::test::ToDb(corvanthe::test::Rms(middle) * std::sqrt(2.0) / expected[ch]);
      EXPECT_NEAR(levelDb, 0.0, c.Lossy ? 0.5 : 0.1) << "channel " << ch;
      EXPECT_LE(corvanthe::test::Peak(middle), expected[ch] * (c.Lossy ? 1.2 : 1.01)) << "channel " << ch;
    }
  }
}

TEST_F(AudioFiles, TheFilesAreTheKindsTheyClaimToBe) {
  const std::string extensible = Bytes("ext.wav");
  ASSERT_GE(extensible.size(), 22u);
  EXPECT_EQ(static_cast<uint8_t>(extensible[20]), 0xFE);
  EXPECT_EQ(static_cast<uint8_t>(extensible[21]), 0xFF);
  const std::string plain = Bytes("s16.wav");
  EXPECT_EQ(plain[20], 1);
  // The 64-bit float file is one our own reader leaves to FFmpeg.
  const std::string wide = Bytes("f64.wav");
  DecodedAudio audio;
  EXPECT_FALSE(ParseWav(reinterpret_cast<const uint8_t*>(wide.data()), wide.size(), audio));
  // Our reader takes the others whole.
  for (const char* name : {"u8.wav", "s16.wav", "s24.wav", "s32.wav", "f32.wav", "ext.wav", "six.wav"}) {
    const std::string bytes = Bytes(name);
    EXPECT_TRUE(ParseWav(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), audio)) << name;
  }
}

TEST_F(AudioFiles, CompressedAudioStopsAtOneMinute) {
  DecodedAudio audio;
  std::string message;
  ASSERT_TRUE(LoadAudioFile(Path("long.flac"), audio, message)) << message;
  EXPECT_EQ(audio.Frames(), 8000 * 60);
  ASSERT_EQ(audio.Channels.size(), 1u);
}

TEST_F(AudioFiles, OnlyWavExtensionsGoToOurReader) {
  // A data chunk with no "fmt " before it: our reader reads it with its defaults (16-bit mono at
  // 44100 Hz); FFmpeg's WAV reader refuses it, so the outcome shows which reader ran.
  const std::string bytes = WavFile({{"data", EncodeSamples(std::vector<float>(64, 0.5f), 16, false)}});
  for (const char* name : {"nofmt.wav", "NOFMT.WAV", "NoFmt.Wav"}) {
    DecodedAudio audio;
    std::string message;
    ASSERT_TRUE(LoadAudioFile(sFolder->Write(name, bytes), audio, message)) << name;
    EXPECT_EQ(audio.SampleRate, 44100.0f) << name;
    EXPECT_EQ(audio.Frames(), 64) << name;
  }
  for (const char* name : {"nofmt.wave", "nofmt.wav.mp3", "wav"}) {
    DecodedAudio audio;
    std::string message;
    EXPECT_FALSE(LoadAudioFile(sFolder->Write(name, bytes), audio, message)) << name;
    EXPECT_EQ(message, kCannotOpen) << name;
  }
  // A ".wav" folder name does not make the file a WAV.
  DecodedAudio audio;
  std::string message;
  sFolder->Write("dir.wav/file.flac", Bytes("tone.flac"));
  EXPECT_TRUE(LoadAudioFile(Path("dir.wav/file.flac"), audio, message)) << message;
}

TEST_F(AudioFiles, FailuresGiveTheirMessages) {
  mkfifo(Path("pipe.mp3").c_str(), 0600);
  std::string wavHeaderOnly = WavFile({{"fmt ", FmtData(1, 2, 44100, 16)}, {"data", ""}});
  const struct {
    std::string Path;
    const char* Message;
  } cases[] = {
      {Path("missing.mp3"), kCannotOpen},
      {Path("missing.wav"), kCannotOpen},
      {sFolder->Path(), kCannotOpen},
      {Path("pipe.mp3"), kCannotOpen},  // must not wait for a writer
      {"/dev/zero", kCannotOpen},
      {sFolder->Write("empty.flac", ""), kCannotOpen},
      {sFolder->Write("text.m4a", "This is not audio at all, only some words.\n"), kCannotOpen},
      {sFolder->Write("zeros.wma", std::string(4096, '\0')), kCannotOpen},
      {Path("video.m4a"), kFormatUnreadable},
      {sFolder->Write("header.wav", wavHeaderOnly), kNoAudio},
      {sFolder->Write("three.wav", SimpleWav({0.1f, 0.2f, 0.3f}, 1, 44100)), kNoAudio},
  };
  for (const auto& c : cases) {
    DecodedAudio audio;
    std::string message = "earlier text";
    EXPECT_FALSE(LoadAudioFile(c.Path, audio, message)) << c.Path;
    EXPECT_EQ(message, c.Message) << c.Path;
  }
}

TEST_F(AudioFiles, OnlyLocalFilesOfTheListedFormatsAreOpened) {
  // A playlist, a concatenation list and a subtitle file, named like audio and pointing at a real
  // tone: FFmpeg would follow the first two and recognise the third if its probes were not limited.
  const std::string target = Path("tone.flac");
  const std::string texts[] = {
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\nfile:" + target + "\n#EXT-X-ENDLIST\n",
      "ffconcat version 1.0\nfile '" + target + "'\n",
      "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n",
  };
  int n = 0;
  for (const std::string& text : texts) {
    for (const char* extension : {".mp3", ".m4a", ".wav"}) {
      DecodedAudio audio;
      std::string message;
      const std::string path = sFolder->Write("list" + std::to_string(n++) + extension, text);
      EXPECT_FALSE(LoadAudioFile(path, audio, message)) << path;
      EXPECT_EQ(message, kCannotOpen) << path;
    }
  }
  // A colon in a file name is part of the name, never a protocol.
  const std::string odd = sFolder->Write("http:tone.flac", Bytes("tone.flac"));
  DecodedAudio audio;
  std::string message;
  EXPECT_TRUE(LoadAudioFile(odd, audio, message)) << message;
}

TEST_F(AudioFiles, DamagedFilesAreRefusedOrReadInPartNeverACrash) {
  std::mt19937 random(1234);
  for (const FormatCase& c : FormatCases()) {
    const std::string whole = Bytes(c.FileName);
    const std::string extension = std::filesystem::path(c.FileName).extension().string();
    std::vector<std::string> damaged = {whole.substr(0, whole.size() / 2), whole.substr(0, 100),
                                        whole.substr(0, 12), whole.substr(whole.size() / 3)};
    for (int k = 0; k < 3; ++k) {
      std::string flipped = whole;
      for (int i = 0; i < 40; ++i) flipped[random() % flipped.size()] = static_cast<char>(random());
      damaged.push_back(flipped);
    }
    for (size_t k = 0; k < damaged.size(); ++k) {
      const std::string path = sFolder->Write(std::string("damaged-") + c.Name + std::to_string(k) + extension, damaged[k]);
      DecodedAudio audio;
      std::string message;
      if (LoadAudioFile(path, audio, message)) {
        ASSERT_GE(audio.Frames(), 4) << path;
        EXPECT_TRUE(audio.SampleRate >= 1000.0f) << path;
        for (const std::vector<float>& channel : audio.Channels) {
          ASSERT_EQ(channel.size(), audio.Channels[0].size()) << path;
          for (float x : channel) ASSERT_TRUE(std::isfinite(x)) << path;
        }
      } else {
        EXPECT_TRUE(message == kCannotOpen || message == kFormatUnreadable || message == kNoAudio ||
                    message == kAudioWavDamaged || message.find("sample rate") != std::string::npos)
            << path << ": " << message;
      }
    }
  }
}

// A file of the given size whose first bytes are the head and the rest a hole: gigabytes that take
// neither disk nor memory.
std::string SparseFile(const std::string& path, const std::string& head, uint64_t size) {
  { std::ofstream(path, std::ios::binary) << head; }
  std::filesystem::resize_file(path, size);
  return path;
}

constexpr uint64_t kFourGigabytes = uint64_t{4} << 30;

// Headers that claim rates or sizes no recording has are refused for that reason, before anything
// is read or allocated for them, and FFmpeg is never asked to try them instead (its own reader
// would believe them). The file's name does not matter: a RIFF WAVE inside is checked as one.
TEST_F(AudioFiles, HeadersThatClaimTooMuchAreRefusedForTheirReason) {
  const std::string fast = WavFile({{"fmt ", FmtData(1, 2, 10'000'000, 32)}, {"data", "", 0xFFFFFFF0u}});
  const std::string lyingList =
      WavFile({{"fmt ", FmtData(1, 2, 44100, 16)},
               {"LIST", std::string(16000, 'i'), 0x7FFFFFF0u},
               {"data", EncodeSamples(std::vector<float>(64, 0.5f), 16, false)}});
  const std::string rateMessage = "The file's sample rate of 10000000 Hz is outside 1000 to 768000 Hz.";
  const struct {
    std::string Path;
    std::string Message;
  } cases[] = {
      {SparseFile(Path("fast.wav"), fast, kFourGigabytes), rateMessage},
      {SparseFile(Path("fast.flac"), fast, kFourGigabytes), rateMessage},
      {sFolder->Write("low.wav", SimpleWav(std::vector<float>(64, 0.5f), 1, 999)),
       "The file's sample rate of 999 Hz is outside 1000 to 768000 Hz."},
      {sFolder->Write("list.wav", lyingList), kAudioWavDamaged},
      {sFolder->Write("list.m4a", lyingList), kAudioWavDamaged},
  };
  for (const auto& c : cases) {
    DecodedAudio audio;
    std::string message;
    EXPECT_FALSE(LoadAudioFile(c.Path, audio, message)) << c.Path;
    EXPECT_EQ(message, c.Message) << c.Path;
    EXPECT_TRUE(audio.Channels.empty()) << c.Path;
  }
  // At a rate inside the budget, a 4 GB file gives its first minute.
  DecodedAudio audio;
  std::string message;
  const std::string minute = WavFile({{"fmt ", FmtData(1, 1, 1000, 8)}, {"data", "", 0xFFFFFFF0u}});
  ASSERT_TRUE(LoadAudioFile(SparseFile(Path("minute.wav"), minute, kFourGigabytes), audio, message)) << message;
  EXPECT_EQ(audio.Frames(), 60000);
  std::filesystem::remove(Path("fast.wav"));
  std::filesystem::remove(Path("fast.flac"));
  std::filesystem::remove(Path("minute.wav"));
}

// A process short of memory gets a refusal with its reason, not an exception that would end it
// (inside a host, the host). The child process runs the decode under an address-space limit.
TEST_F(AudioFiles, AFailedAllocationIsARefusalWithItsReason) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot be combined with the address sanitiser's shadow memory";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "an address-space limit cannot be combined with the address sanitiser's shadow memory";
#endif
#endif
  // One minute of stereo at 768 kHz: about 370 MB of floats, inside the budget, outside the limit.
  const std::string path = SparseFile(
      Path("big.wav"), WavFile({{"fmt ", FmtData(3, 2, 768000, 32)}, {"data", "", 0xFFFFFFF0u}}), kFourGigabytes);
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  ASSERT_GT(pages, 0u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlim_t limit = static_cast<rlim_t>(pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + (uint64_t{96} << 20));
    const rlimit bound{limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(3);
    DecodedAudio audio;
    std::string message;
    const bool loaded = LoadAudioFile(path, audio, message);
    _exit(!loaded && message == kAudioOutOfMemory ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by a signal: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::filesystem::remove(path);
}

// FFmpeg gets a time budget, asked between reads and inside its probing.
TEST_F(AudioFiles, FfmpegStopsAtItsTimeBudget) {
  DecodedAudio audio;
  std::string message;
  EXPECT_FALSE(DecodeWithFfmpeg(Path("tone.flac"), 60.0, audio, message, 0.0));
  EXPECT_EQ(message, kAudioTooSlow);
  EXPECT_TRUE(DecodeWithFfmpeg(Path("tone.flac"), 60.0, audio, message)) << message;
}

// Everything FFmpeg prints to standard error while the body runs.
template <typename Body>
std::string StandardErrorOf(Body&& body) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  const int saved = dup(2);
  dup2(fileno(capture), 2);
  body();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(capture);
  return text;
}

// Our programs call QuietFfmpegLog first thing: a damaged file then gives our one line only.
TEST_F(AudioFiles, OurProgramsKeepFfmpegQuiet) {
  std::string damaged = Bytes("tone.mp3");
  std::mt19937 random(99);
  for (size_t i = damaged.size() / 4; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(random());
  const std::string path = sFolder->Write("noisy.mp3", damaged);
  const auto decode = [&] {
    DecodedAudio audio;
    std::string message;
    LoadAudioFile(path, audio, message);
  };
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_INFO);
  EXPECT_NE(StandardErrorOf(decode), "") << "this file should make FFmpeg complain";
  QuietFfmpegLog();
  EXPECT_EQ(StandardErrorOf(decode), "");
  av_log_set_level(level);
}

// Thousands of damaged files of every kind FFmpeg reads (and WAV encodings our reader leaves to
// it): each is refused with one of the decoders' reasons or read within the budget; never a
// crash, a hang or a sanitiser report.
TEST_F(AudioFiles, HostileFilesForFfmpeg) {
  std::mt19937 random(20261213);
  std::vector<std::pair<std::string, std::string>> seeds;  // extension, bytes
  for (const HostileSeed& seed : HostileSeeds()) {
    seeds.emplace_back(std::filesystem::path(seed.FileName).extension().string(), Bytes(seed.FileName));
    ASSERT_GT(seeds.back().second.size(), 64u) << seed.FileName;
  }
  int decoded = 0;
  for (int iteration = 0; iteration < 2100; ++iteration) {
    const auto& [extension, whole] = seeds[iteration % seeds.size()];
    std::string bytes = whole;
    for (int e = 1 + static_cast<int>(random() % 6); e > 0 && !bytes.empty(); --e) {
      switch (random() % 5) {
        case 0:  // a byte anywhere
          bytes[random() % bytes.size()] = static_cast<char>(random());
          break;
        case 1: {  // a size or count field near the start, often absurd
          const size_t at = random() % std::min<size_t>(bytes.size(), 128);
          const uint32_t value = random() % 2 ? 0xFFFFFFFFu - random() % 16 : random();
          for (int k = 0; k < 4 && at + k < bytes.size(); ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
          break;
        }
        case 2:  // cut
          bytes.resize(random() % (bytes.size() + 1));
          break;
        case 3: {  // a run of one byte
          const size_t at = random() % bytes.size();
          const size_t length = std::min<size_t>(bytes.size() - at, 1 + random() % 64);
          std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), length, static_cast<char>(random()));
          break;
        }
        default:  // a piece repeated
          bytes += bytes.substr(random() % bytes.size(), random() % 200);
          break;
      }
    }
    const std::string path = sFolder->Write("hostile" + extension, bytes);
    DecodedAudio audio;
    std::string message;
    if (LoadAudioFile(path, audio, message)) {
      ++decoded;
      ASSERT_GE(audio.Frames(), 4) << iteration;
      ASSERT_TRUE(IsUsableAudioRate(static_cast<int64_t>(audio.SampleRate))) << iteration;
      ASSERT_LE(static_cast<double>(audio.Frames()), audio.SampleRate * kMaxDecodeSeconds) << iteration;
      ASSERT_TRUE(audio.Channels.size() == 1 || audio.Channels.size() == 2) << iteration;
      for (const std::vector<float>& channel : audio.Channels) {
        ASSERT_EQ(channel.size(), audio.Channels[0].size()) << iteration;
        for (float x : channel) ASSERT_TRUE(std::isfinite(x)) << iteration;
      }
    } else {
      ASSERT_FALSE(message.empty()) << iteration;
      ASSERT_EQ(message.back(), '.') << iteration << ": " << message;
    }
  }
  // The damage leaves many files readable in part: the run reaches the decoders, not only the probes.
  EXPECT_GT(decoded, 200);
}

TEST(AudioDecoding, TheImportableExtensionsInOrder) {
  const std::vector<std::string> expected = {"wav", "flac", "mp3", "m4a", "wma"};
  EXPECT_EQ(ImportableAudioExtensions(), expected);
  EXPECT_EQ(&ImportableAudioExtensions(), &ImportableAudioExtensions());
}

}  // namespace
}  // namespace corvanthe::platform::test
