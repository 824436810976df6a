#include "engine/sources/UserWavetable.h"

#include <cmath>

namespace corvanthe {

namespace {

// The whole number nearest to a x b / d for non-negative a, b and positive d, halves upward.
int64_t NearestRatio(int64_t a, int64_t b, int64_t d) { return (2 * a * b + d) / (2 * d); }

// The source cycle of frame j when `picked` frames are spread over `cycles` cycles: the first and
// the last cycle are always used.
int64_t PickedCycle(int64_t cycles, int64_t picked, int64_t j) {
  return picked <= 1 ? 0 : NearestRatio(cycles - 1, j, picked - 1);
}

}  // namespace

std::shared_ptr<const UserWavetable> BuildUserWavetable(const std::vector<float>& samples, int32_t cycleLength) {
  if (cycleLength < 1) return nullptr;
  const int64_t c = cycleLength;
  const int64_t cycles = static_cast<int64_t>(samples.size()) / c;
  if (cycles < 1) return nullptr;
  auto table = std::make_shared<UserWavetable>();
  table->frames = static_cast<int32_t>(std::min<int64_t>(cycles, kMaxUserFrames));
  table->tables.resize(static_cast<size_t>(table->frames) * kMipLevelCount * kTableLength);

  double cycle[kCycleLength];
  for (int32_t j = 0; j < table->frames; ++j) {
    const float* x = samples.data() + PickedCycle(cycles, table->frames, j) * c;
    // Linear interpolation within the cycle; the last point leans toward the cycle's first sample.
    for (int k = 0; k < kCycleLength; ++k) {
      const double position = static_cast<double>(k) * static_cast<double>(c) / kCycleLength;
      const int64_t i0 = static_cast<int64_t>(position);
      const int64_t i1 = (i0 + 1) % c;
      cycle[k] = x[i0] + (static_cast<double>(x[i1]) - x[i0]) * (position - static_cast<double>(i0));
    }
    BuildMipLevels(cycle, table->tables.data() + static_cast<size_t>(j) * kMipLevelCount * kTableLength);
  }

  // One gain for every frame and level: level 0 of the loudest frame peaks at 1.
  double peak = 1e-6;
  for (int32_t j = 0; j < table->frames; ++j) {
    const float* level0 = table->Table(j, 0);
    for (int t = 0; t < kCycleLength; ++t) peak = std::max(peak, static_cast<double>(std::fabs(level0[t])));
  }
  for (float& value : table->tables) value = static_cast<float>(value / peak);
  return table;
}

std::shared_ptr<const UserWavetable> LoadUserWavetable(const uint8_t* bytes, size_t size, std::string& message) {
  std::vector<float> samples;
  int32_t cycleLength = 0;
  if (!ReadWavFile(bytes, size, samples, cycleLength, message)) return nullptr;
  return BuildUserWavetable(samples, cycleLength);
}

bool GetWavetableThumbnails(const uint8_t* bytes, size_t size, std::vector<WavetableThumbnail>& thumbnails,
                            std::string& message) {
  std::vector<float> samples;
  int32_t cycleLength = 0;
  if (!ReadWavFile(bytes, size, samples, cycleLength, message)) return false;
  const int64_t c = cycleLength;
  const int64_t cycles = static_cast<int64_t>(samples.size()) / c;
  const int64_t count = std::min<int64_t>(cycles, kThumbnailCount);
  double peak = 1e-6;
  for (float x : samples) peak = std::max(peak, static_cast<double>(std::fabs(x)));

  thumbnails.clear();
  for (int64_t i = 0; i < count; ++i) {
    const float* x = samples.data() + PickedCycle(cycles, count, i) * c;
    WavetableThumbnail& drawing = thumbnails.emplace_back();
    for (int j = 0; j < kThumbnailPoints; ++j)
      drawing[j] = static_cast<int32_t>(std::lround(x[j * c / kThumbnailPoints] / peak * 100.0));
  }
  return true;
}

}  // namespace corvanthe
