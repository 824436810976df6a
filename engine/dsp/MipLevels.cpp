/*
 * Transforms the cycle once, then for each level zeroes every bin, copies harmonics up to that
 * level's limit together with their mirror bins, transforms back, and stores one guarded table per
 * level.
 */
#include "engine/dsp/MipLevels.h"

#include <algorithm>
#include <vector>

#include "engine/dsp/Fft2048.h"

namespace corvanthe {

void BuildMipLevels(const double* frame, float* out) {
  std::vector<double> re(frame, frame + kCycleLength);
  std::vector<double> im(kCycleLength, 0.0);
  Fft2048(re.data(), im.data());
  // Copies of the spectrum, because re and im are reused for every level.
  const std::vector<double> spectrumRe = re;
  const std::vector<double> spectrumIm = im;

  for (int level = 0; level < kMipLevelCount; ++level) {
    const int highest = MipLevelHarmonics(level);
    std::fill(re.begin(), re.end(), 0.0);
    std::fill(im.begin(), im.end(), 0.0);
    // The conjugate spectrum through the forward transform gives the inverse in the real parts.
    for (int n = 1; n <= highest && n < kCycleLength / 2; ++n) {
      // Bin 0 is never copied, so the mean drops out; n < 1024 keeps out the Nyquist bin.
      re[n] = spectrumRe[n];
      im[n] = -spectrumIm[n];
      re[kCycleLength - n] = spectrumRe[kCycleLength - n];
      im[kCycleLength - n] = -spectrumIm[kCycleLength - n];
    }
    Fft2048(re.data(), im.data());
    // The transform does not scale, so dividing by 2048 restores the input's amplitude.
    for (int t = 0; t < kCycleLength; ++t) out[t] = float(re[t] / double(kCycleLength));
    out[kCycleLength] = out[0];
    out += kTableLength;
  }
}

}  // namespace corvanthe
