#include "engine/dsp/Fft2048.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace corvanthe {

template <typename T>
void Fft2048(T* re, T* im) {
  // Bit-reversal permutation.
  for (int i = 1, j = 0; i < kFftSize; ++i) {
    int bit = kFftSize >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  // Radix-2 decimation in time. Within every block of a stage the twiddle starts at 1 and is
  // advanced by multiplying with the stage's rotation; each block walks the same sequence, so it is
  // computed once per position and applied to all blocks (the same values, far fewer dependent
  // multiplications).
  for (int span = 2; span <= kFftSize; span <<= 1) {
    const int half = span >> 1;
    const double angle = -2.0 * std::numbers::pi / double(span);
    // Each stage's rotation is computed once, then the twiddles follow by multiplication in T.
    const T rotationRe = static_cast<T>(std::cos(angle));
    const T rotationIm = static_cast<T>(std::sin(angle));
    T twiddleRe = 1;
    T twiddleIm = 0;
    for (int j = 0; j < half; ++j) {
      for (int a = j; a < kFftSize; a += span) {
        const int b = a + half;
        const T tRe = re[b] * twiddleRe - im[b] * twiddleIm;
        const T tIm = re[b] * twiddleIm + im[b] * twiddleRe;
        re[b] = re[a] - tRe;
        im[b] = im[a] - tIm;
        re[a] += tRe;
        im[a] += tIm;
      }
      const T nextRe = twiddleRe * rotationRe - twiddleIm * rotationIm;
      twiddleIm = twiddleRe * rotationIm + twiddleIm * rotationRe;
      twiddleRe = nextRe;
    }
  }
}

template void Fft2048<float>(float* re, float* im);
template void Fft2048<double>(double* re, double* im);

}  // namespace corvanthe
