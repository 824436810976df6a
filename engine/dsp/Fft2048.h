#pragma once
// The 2048-point complex transform behind the wavetable builders.

namespace corvanthe {

inline constexpr int kFftSize = 2048;

// In-place forward transform (kernel e^(-i 2 pi n t / 2048), no scaling) of 2048 complex points
// held in two separate arrays of 2048 doubles each: real parts and imaginary parts.
void Fft2048(double* re, double* im);

}  // namespace corvanthe
