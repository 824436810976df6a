// Importable files and the cached overviews.

#include "plugin/SampleOverview.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <list>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/AudioDecoding.h"
#include "platform/Folders.h"

namespace corvanthe {

namespace {

constexpr double kOverviewSeconds = 60.0;
constexpr double kOverviewFloor = 1e-6;
// The key's time when the file's modification time cannot be read.
constexpr int64_t kUnknownWriteTime = std::numeric_limits<int64_t>::min();

// A least-recently-used map from cache key to drawing, bounded in entries.
class OverviewCache {
 public:
  // A hit moves to the front and is copied out under the lock, so callers never hold a reference
  // into the list.
  bool Find(const std::string& key, SampleOverviewData& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return false;
    entries_.splice(entries_.begin(), entries_, found->second);
    data = found->second->second;
    return true;
  }

  // Every insert counts as one decode, because GetSampleOverview inserts only after decoding a
  // file.
  void Insert(const std::string& key, const SampleOverviewData& data) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++decodes_;
    const auto found = index_.find(key);
    // Two callers may decode the same file before either inserts. The second then overwrites the
    // entry instead of adding a duplicate.
    if (found != index_.end()) {
      found->second->second = data;
      entries_.splice(entries_.begin(), entries_, found->second);
      return;
    }
    entries_.emplace_front(key, data);
    index_.emplace(key, entries_.begin());
    if (entries_.size() > kSampleOverviewCacheCapacity) {
      // The index entry is erased first, because its key is read from the list entry that pop_back
      // destroys.
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
  }

  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

  uint64_t Decodes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return decodes_;
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, SampleOverviewData>> entries_;  // most recently used first
  // List iterators stay valid across splice and across erasing other elements, so the map can hold
  // them.
  std::unordered_map<std::string, std::list<std::pair<std::string, SampleOverviewData>>::iterator> index_;
  uint64_t decodes_ = 0;
};

OverviewCache& Cache() {
  static OverviewCache cache;
  return cache;
}

// The key includes the modification time, so a file rewritten at the same path misses the cache.
// All lookups whose time cannot be read share one key per path.
std::string CacheKey(const std::string& path) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(platform::PathFromUtf8(path), error);
  const int64_t ticks = error ? kUnknownWriteTime : static_cast<int64_t>(written.time_since_epoch().count());
  return path + "|" + std::to_string(ticks);
}

}  // namespace

// Both separators count, and the extension is lowercased in ASCII only. "Kick.WAV" checks "wav";
// "Kick." and "Kick" are refused.
bool IsImportableAudioFile(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto& known = platform::ImportableAudioExtensions();
  return std::find(known.begin(), known.end(), extension) != known.end();
}

SampleOverviewData ComputeSampleOverview(const float* const* channels, int32_t channelCount, int64_t frames,
                                         float sampleRate) {
  SampleOverviewData data;
  if (channels == nullptr || channelCount < 1 || frames < 1 || !(sampleRate > 0.0f) || !std::isfinite(sampleRate)) {
    return data;
  }
  // The drawing covers at most the first 60 seconds. At 48000 Hz that is 2,880,000 frames.
  const int64_t n = std::min(frames, static_cast<int64_t>(static_cast<double>(sampleRate) * kOverviewSeconds));
  // Only the first two channels are read.
  const int32_t kept = std::min(channelCount, 2);
  float lows[kOverviewColumns], highs[kOverviewColumns];
  // The small floor keeps a silent file from dividing by zero; its columns all come out 0.
  double peak = kOverviewFloor;
  for (int64_t k = 0; k < kOverviewColumns; ++k) {
    const int64_t lo = k * n / kOverviewColumns;
    // Each column reads at least one frame. When there are fewer frames than columns, neighbouring
    // columns read the same frame. lo is always below n, so hi never passes the end.
    const int64_t hi = std::min(std::max((k + 1) * n / kOverviewColumns, lo + 1), n);
    // Starting at zero makes every column span zero: a column of only positive samples has low 0.
    float low = 0.0f, high = 0.0f;
    for (int32_t c = 0; c < kept; ++c) {
      const float* x = channels[c];
      for (int64_t i = lo; i < hi; ++i) {
        // Values that are not finite numbers draw nothing.
        if (x[i] < low && std::isfinite(x[i])) low = x[i];
        if (x[i] > high && std::isfinite(x[i])) high = x[i];
      }
    }
    lows[k] = low;
    highs[k] = high;
    // Because low ≤ 0 ≤ high, the largest magnitude over all columns scales every value into
    // -100..100, which fits int8. Example: peak 0.5 and high 0.25 give 50.
    peak = std::max({peak, -static_cast<double>(low), static_cast<double>(high)});
  }
  for (int k = 0; k < kOverviewColumns; ++k) {
    data.Values[2 * k] = static_cast<int8_t>(std::lround(lows[k] / peak * 100.0));
    data.Values[2 * k + 1] = static_cast<int8_t>(std::lround(highs[k] / peak * 100.0));
  }
  // Seconds is the drawn span, so it stops at 60 even for a longer file.
  data.Seconds = static_cast<double>(n) / static_cast<double>(sampleRate);
  return data;
}

nlohmann::json OverviewJson(std::string_view reference, const SampleOverviewData& data) {
  nlohmann::json values = nlohmann::json::array();
  // Widened to int so each value is written as a JSON number.
  for (const int8_t v : data.Values) values.push_back(static_cast<int>(v));
  return nlohmann::json{{"name", std::string(reference)}, {"overview", std::move(values)}, {"seconds", data.Seconds}};
}

nlohmann::json GetSampleOverview(std::string_view reference, const std::string& path) {
  const std::string key = CacheKey(path);
  SampleOverviewData data;
  if (Cache().Find(key, data)) return OverviewJson(reference, data);
  platform::DecodedAudio audio;
  std::string message;
  // Failure gives JSON null and caches nothing, so a later request tries the file again. A mono
  // file passes a null second pointer with a count of 1, so that pointer is never read.
  if (!platform::LoadAudioFile(path, audio, message) || audio.Channels.empty()) return nullptr;
  const float* channels[2] = {audio.Channels[0].data(),
                              audio.Channels.size() > 1 ? audio.Channels[1].data() : nullptr};
  data = ComputeSampleOverview(channels, static_cast<int32_t>(std::min<size_t>(audio.Channels.size(), 2)),
                               audio.Frames(), audio.SampleRate);
  Cache().Insert(key, data);
  return OverviewJson(reference, data);
}

size_t SampleOverviewCacheSize() { return Cache().Size(); }
uint64_t SampleOverviewDecodeCount() { return Cache().Decodes(); }

}  // namespace corvanthe
