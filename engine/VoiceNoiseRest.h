#pragma once
// What a resting voice owes its noise. A voice whose sources hear its noise generator (white or
// pink noise) may rest while their envelopes hold them at +0, but the generator, the pink filter
// and the source filters that noise feeds keep state the next note hears. Resting skips them;
// waking runs the skipped frames' noise through them again, from where they stood when the rest
// began (or, after a longer rest, from +0 over the frames they remember: what came before lies
// below hearing by then). The record keeps what the noise went through while the rest began.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/dsp/Dsp.h"
#include "engine/dsp/Filter.h"

namespace corvanthe {

// The values Filter::Process reads, bit for bit.
inline bool SameFilterCoefficients(const FilterCoefficients& a, const FilterCoefficients& b) {
  constexpr size_t from = offsetof(FilterCoefficients, A);
  constexpr size_t to = offsetof(FilterCoefficients, Sin) + sizeof(float);
  return a.Type == b.Type && a.Off == b.Off &&
         std::memcmp(reinterpret_cast<const char*>(&a) + from, reinterpret_cast<const char*>(&b) + from, to - from) == 0;
}

// One source position whose filters noise feeds, as it stood while the voice went to rest.
struct NoiseFedPosition {
  int32_t ListPosition = 0;
  int32_t Source = 0;  // source index
  uint8_t Pink = 0;    // the source plays the pink noise (else the white)
  int32_t Routing = 0;
  float Main = 0.0f;   // the position's gain before its filters
  float FoldMultiplier = 0.0f;
  float FoldAmount = 0.0f;
  float Symmetry = 0.0f;
  FilterCoefficients A, B;
};

struct VoiceNoiseRest {
  int64_t Frames = 0;  // resting frames the generator has not moved over (while the voice's NoiseOwed)
  int32_t FilterWindow = 0;  // frames after which the fed filters forget where they started
  int32_t Count = 0;
  NoiseFedPosition Fed[8];
  // The fed filters' set-up last found to ring too long to replay (a hash of the coefficients,
  // 0 for none), so that it is not measured again every chunk.
  uint64_t Refused = 0;
};

}  // namespace corvanthe
