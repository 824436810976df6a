// The cost of a sample's overview for the page's sample list: decoding a 60-second file and
// drawing its 512 columns (what a first listing pays), and a listing of the unchanged file (a
// cache lookup).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "plugin/SampleOverview.h"

namespace corvanthe {
namespace {

// A 60-second stereo 16-bit WAV at 48 kHz in the temporary folder, written once.
const std::string& SixtySecondWav() {
  static const std::string path = [] {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("corvanthe-overview-bench-" + std::to_string(getpid()) + ".wav"))
            .string();
    const uint32_t rate = 48000, frames = rate * 60;
    std::vector<int16_t> data(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
      const double t = double(i) / rate;
      data[2 * i] = int16_t(20000.0 * std::sin(2.0 * std::numbers::pi * 220.0 * t) * std::exp(-0.02 * t));
      data[2 * i + 1] = int16_t(15000.0 * std::sin(2.0 * std::numbers::pi * 331.0 * t));
    }
    std::ofstream out(file, std::ios::binary);
    auto put32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = frames * 4;
    out.write("RIFF", 4);
    put32(36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    out.write("data", 4);
    put32(bytes);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(bytes));
    std::atexit([] { std::filesystem::remove(SixtySecondWav()); });
    return file;
  }();
  return path;
}

void BM_OverviewOfSixtySecondWavFirstListing(benchmark::State& state) {
  const std::string& path = SixtySecondWav();
  auto stamp = std::filesystem::last_write_time(path);
  for (auto _ : state) {
    // A new modification time each round: the file is decoded and drawn again.
    state.PauseTiming();
    stamp += std::chrono::seconds(1);
    std::filesystem::last_write_time(path, stamp);
    state.ResumeTiming();
    benchmark::DoNotOptimize(GetSampleOverview("Bench.wav", path));
  }
}
BENCHMARK(BM_OverviewOfSixtySecondWavFirstListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OverviewOfSixtySecondWavUnchanged(benchmark::State& state) {
  const std::string& path = SixtySecondWav();
  GetSampleOverview("Bench.wav", path);
  for (auto _ : state) benchmark::DoNotOptimize(GetSampleOverview("Bench.wav", path));
}
BENCHMARK(BM_OverviewOfSixtySecondWavUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvanthe
