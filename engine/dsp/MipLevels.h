#pragma once
// Band-limited levels of a single-cycle wave, shared by the built-in bank and user wavetables.

namespace corvanthe {

// One cycle is 2048 samples; a stored table adds a guard sample equal to sample 0 so that a
// reader can interpolate between samples i and i + 1 without wrapping.
inline constexpr int kCycleLength = 2048;
inline constexpr int kTableLength = 2049;
inline constexpr int kMipLevelCount = 10;
// Level k keeps harmonics 1 .. 512 >> k (512, 256, .. 2, 1).
inline constexpr int kMaxHarmonic = 512;

constexpr int MipLevelHarmonics(int level) { return kMaxHarmonic >> level; }

// The lowest level whose highest harmonic stays below half the sample rate for a wave played at
// `increment` cycles per sample: the smallest k with (512 >> k) * increment < 0.5, else 9.
inline int MipLevelForIncrement(float increment) {
  for (int level = 0; level < kMipLevelCount; ++level)
    if (float(MipLevelHarmonics(level)) * increment < 0.5f) return level;
  return kMipLevelCount - 1;
}

// frame: 2048 doubles, one cycle. out: 10 * 2049 floats, written level after level. Each level is
// the input without its constant term and without the harmonics above the level's limit, at the
// input's own scale (no normalisation).
void BuildMipLevels(const double* frame, float* out);

}  // namespace corvanthe
