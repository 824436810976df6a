#pragma once
// The 2048-point complex transform behind the wavetable builders (double precision) and the
// page's spectrum analyser (single precision).

namespace corvanthe {

inline constexpr int kFftSize = 2048;

// In-place forward transform (kernel e^(-i 2 pi n t / 2048), no scaling) of 2048 complex points
// held in two separate arrays of 2048 values each: real parts and imaginary parts. Defined for
// float and double; the arithmetic runs in that type.
template <typename T>
void Fft2048(T* re, T* im);

}  // namespace corvanthe
