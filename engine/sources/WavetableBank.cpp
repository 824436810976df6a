/*
 * Builds the built-in bank: a 2049-point sine table, then for each table and frame the table's
 * recipe at morph frame / 7, synthesised into band-limited levels by BuildBankFrame.
 * GetWavetableBank keeps the result in a function-local static and counts how often it was built.
 */
#include "engine/sources/WavetableBank.h"

#include <atomic>
#include <cmath>
#include <numbers>

#include "engine/dsp/Fft2048.h"

namespace corvanthe {
namespace {

std::atomic<int> sharedBankBuilds{0};

}  // namespace

void BuildBankFrame(const HarmonicSpectrum& spectrum, float* out) {
  std::vector<double> re(kCycleLength);
  std::vector<double> im(kCycleLength);
  double gain = 1.0;
  for (int level = 0; level < kMipLevelCount; ++level) {
    const int highest = MipLevelHarmonics(level);
    std::fill(re.begin(), re.end(), 0.0);
    std::fill(im.begin(), im.end(), 0.0);
    // A conjugate-symmetric spectrum: the forward transform gives the real wave in re.
    for (int n = 1; n <= highest; ++n) {
      // Each amplitude is split between bin n and its mirror 2048 - n, with opposite-signed sine
      // parts, so the transformed wave is real.
      re[n] = re[kCycleLength - n] = spectrum.cosine[n] / 2.0;
      im[n] = spectrum.sine[n] / 2.0;
      im[kCycleLength - n] = -spectrum.sine[n] / 2.0;
    }
    Fft2048(re.data(), im.data());
    if (level == 0) {
      double peak = 0.0;
      for (int t = 0; t < kCycleLength; ++t) peak = std::max(peak, std::fabs(re[t]));
      // The narrower levels share level 0's gain, so switching levels never changes loudness.
      gain = 1.0 / std::max(1e-9, peak);
    }
    float* table = out + size_t(level) * kTableLength;
    for (int t = 0; t < kCycleLength; ++t) table[t] = float(gain * re[t]);
    // Entry 2048 repeats sample 0 as the guard value.
    table[kCycleLength] = table[0];
  }
}

WavetableBank BuildWavetableBank() {
  WavetableBank bank;
  for (int i = 0; i < kTableLength; ++i)
    bank.sine[i] = float(std::sin(2.0 * std::numbers::pi * double(i) / double(kCycleLength)));
  bank.tables.assign(kBankFloatCount, 0.0f);

  HarmonicSpectrum spectrum;
  for (int table = 0; table < kBankTableCount; ++table) {
    for (int frame = 0; frame < kBankFrameCount; ++frame) {
      // Frames 0..7 use x = 0, 1/7 ... 1, and RecipeForTable skips recipes 17 and 18.
      WaveSpectrum(RecipeForTable(table), double(frame) / 7.0, spectrum);
      BuildBankFrame(spectrum, bank.tables.data() + BankTableOffset(table, frame, 0));
    }
  }
  return bank;
}

const WavetableBank& GetWavetableBank() {
  static const WavetableBank bank = [] {
    sharedBankBuilds.fetch_add(1, std::memory_order_relaxed);
    return BuildWavetableBank();
  }();
  return bank;
}

int WavetableBankBuildCount() { return sharedBankBuilds.load(std::memory_order_relaxed); }

}  // namespace corvanthe
