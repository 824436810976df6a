/*
 * Turns one note event the engine played into a channel 1 note-on or note-off message placed
 * inside the current block.
 */
#include "plugin/NoteOutput.h"

#include <algorithm>

#include "engine/dsp/Dsp.h"

namespace corvanthe {

iplug::IMidiMsg NoteEventMessage(const MidiOutEvent& event, int32_t frames) {
  // An event at frame 300 of a 256-frame block goes out at 255. A block of zero frames puts every
  // event at 0.
  const int32_t offset = std::clamp(event.FrameOffset, 0, frames > 0 ? frames - 1 : 0);
  const uint8_t note = static_cast<uint8_t>(std::clamp(event.NoteNumber, 0, 127));
  if (!event.On) return iplug::IMidiMsg(offset, 0x80, note, 0);
  const float scaled = event.OutVelocity * 127.0f;
  // Compared before converting, so NaN and huge values stay defined.
  int velocity = 1;
  // Example: 0.5 × 127 = 63.5 rounds to 64. Any scaled value below 1, NaN included, keeps velocity
  // 1.
  if (scaled >= 127.0f)
    velocity = 127;
  else if (scaled >= 1.0f)
    velocity = static_cast<int>(RoundHalfAway(scaled));
  return iplug::IMidiMsg(offset, 0x90, note, static_cast<uint8_t>(velocity));
}

}  // namespace corvanthe
