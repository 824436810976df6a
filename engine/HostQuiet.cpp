// What the instance tells a host that may stop calling it while it is silent: whether it is
// silent, how long its tail may ring, and how the free-running parts catch up with frames the
// host skipped.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/Engine.h"
#include "engine/params/ParamIndex.h"

namespace corvanthe {

bool Engine::IsSilent() const {
  return !(RestForbidden || !BusResting || SoundingVoices != 0 || BusMakesSoundFromNothing() || AnyKeyDown());
}

bool Engine::AnyKeyDown() const {
  // Eight keys a word: asked after every host block.
  uint64_t any = 0;
  for (int n = 0; n < 128; n += 8) {
    uint64_t pressed, held, arp;
    std::memcpy(&pressed, PressedKeys + n, sizeof pressed);
    std::memcpy(&held, HeldKeys + n, sizeof held);
    std::memcpy(&arp, ArpKeys + n, sizeof arp);
    any |= pressed | held | arp;
  }
  return any != 0;
}

int64_t Engine::TailFrames() const {
  if (BusMakesSoundFromNothing() || IsOn(param::kReverbFreeze) || Reverb.Freeze > 0.0f) return -1;
  const double sr = SampleRate;
  // From full scale to the hearing floor (240 dB): the hall falls 60 dB per decay time after its
  // pre-delay; the delay by its feedback once per echo, after its ring (which keeps what it was
  // written until written over) has turned round.
  const double reverb = 4.0 * LiveValues[param::kReverbDecay] + LiveValues[param::kReverbPredelay];
  const double echo = std::max(Delay.TimeTarget, 1.0f) / sr;
  const double feedback = std::fabs(LiveValues[param::kDelayFeedback]);
  if (feedback >= 1.0) return -1;
  const double echoes = feedback > 0.0 ? std::ceil(std::log(1e-12) / std::log(feedback)) : 1.0;
  const double delay = std::max(echoes * echo, double(Delay.LineL.Mask + 1u) / sr);
  // The chain asks whether it may rest every 8192 frames once its input is silent.
  const double seconds = std::max(reverb, delay) + 8192.0 / sr;
  return static_cast<int64_t>(std::ceil(seconds * sr));
}

void Engine::SkipFrames(int64_t frames) {
  // The engine, silent, runs on as it would have: its free-running parts move, nothing sounds.
  float left[256], right[256];
  while (frames > 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, 256));
    Render(left, right, n, 0);
    frames -= n;
  }
}

}  // namespace corvanthe
