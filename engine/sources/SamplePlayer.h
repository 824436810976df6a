#pragma once
// One sample player of a voice. Only its noise seed exists yet: the playback and grain state
// arrive with the sample source.

#include <cstdint>

namespace corvanthe {

struct SamplePlayer {
  uint32_t Seed = 1;
};

}  // namespace corvanthe
