// Decoding a minute of stereo audio: what loading a long file into a slot costs before the sample
// is built. The files are made once with the ffmpeg command-line tool.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/AudioDecoding.h"
#include "tests/support/FfmpegTool.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using corvanthe::platform::DecodedAudio;

// Sixty seconds of a stereo tone with some noise in it, in the given codec; empty when ffmpeg is
// missing.
std::string MakeMinute(const char* extension, const char* codec) {
  const std::string path = "/tmp/corvanthe-bench-" + std::to_string(getpid()) + extension;
  const bool made = corvanthe::test::RunFfmpeg(
      {"-f", "lavfi", "-i", "aevalsrc=0.4*sin(2*PI*220*t)+0.05*random(0)|0.4*sin(2*PI*330*t)+0.05*random(1):s=44100:d=60",
       "-c:a", codec, path});
  return made ? path : std::string();
}

void DecodeMinute(benchmark::State& state, const char* extension, const char* codec) {
  av_log_set_level(AV_LOG_ERROR);  // the MP3 decoder's notes on encoder padding are not news here
  const std::string path = MakeMinute(extension, codec);
  if (path.empty()) {
    state.SkipWithError("ffmpeg could not make the file");
    return;
  }
  for (auto _ : state) {
    DecodedAudio audio;
    std::string message;
    const bool ok = corvanthe::platform::LoadAudioFile(path, audio, message);
    benchmark::DoNotOptimize(ok);
    if (!ok || audio.Frames() != 44100 * 60) state.SkipWithError("the file did not decode whole");
  }
  std::remove(path.c_str());
  // Seconds of audio decoded per second of wall time.
  state.counters["xRealTime"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DecodeMp3Minute(benchmark::State& state) { DecodeMinute(state, ".mp3", "libmp3lame"); }
void BM_DecodeFlacMinute(benchmark::State& state) { DecodeMinute(state, ".flac", "flac"); }

BENCHMARK(BM_DecodeMp3Minute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeFlacMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
