#include "engine/Engine.h"

namespace corvanthe {

// The control-rate heart, every 16 samples. Only the bus targets are computed so far; modulation,
// smoothing, playing aids, pitch, source, filter and effect set-ups arrive with their units.
void Engine::ControlTick() {
  ++ControlTickCount;
  UpdateBusGains();
}

}  // namespace corvanthe
