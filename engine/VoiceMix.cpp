#include "engine/Engine.h"

namespace corvanthe {

// The voices' sum for one chunk. No source kind is built yet, so the voices add nothing.
void Engine::RenderVoices(float* left, float* right, int32_t frames) {
  for (int32_t i = 0; i < frames; ++i) {
    left[i] = 0.0f;
    right[i] = 0.0f;
  }
}

}  // namespace corvanthe
