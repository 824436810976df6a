#pragma once
// Which files the sample lists show, and the small waveform drawing the page shows for each of
// them, kept per process so that listing an unchanged file again does not decode it. UI or host
// main thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanthe {

// True when the path's file-name extension, in any case, is one of the importable audio
// extensions ("wav", "flac", "mp3", "m4a", "wma").
bool IsImportableAudioFile(std::string_view path);

// {"name": reference, "overview": 512 (minimum, maximum) pairs in percent of the peak, "seconds":
// the duration covered (at most 60)}, or null when the file cannot be decoded. Overviews are kept
// per file path and modification time, so listing an unchanged file again does not decode it.
nlohmann::json GetSampleOverview(std::string_view reference, const std::string& path);

inline constexpr int kOverviewColumns = 512;

// A decoded file's drawing: per column the minimum and maximum (in percent of the largest column
// extreme) over the frames the column covers, and the seconds covered.
struct SampleOverviewData {
  int8_t Values[2 * kOverviewColumns] = {};
  double Seconds = 0.0;
};

// The drawing of one or two channels of frames samples at the rate; only the first 60 seconds.
SampleOverviewData ComputeSampleOverview(const float* const* channels, int32_t channelCount, int64_t frames,
                                         float sampleRate);
nlohmann::json OverviewJson(std::string_view reference, const SampleOverviewData& data);

// The process's overview cache: how many drawings it holds and how many files it has decoded.
// At most kSampleOverviewCacheCapacity drawings are kept; the least recently used goes first.
inline constexpr size_t kSampleOverviewCacheCapacity = 2048;
size_t SampleOverviewCacheSize();
uint64_t SampleOverviewDecodeCount();

}  // namespace corvanthe
