#pragma once
// The notes the engine played, as the MIDI messages that leave the plug-in on channel 1.

#include <cstdint>

#include "engine/play/MidiOut.h"
#include "framework/IMidiMsg.h"

namespace corvanthe {

// Offset clamped into the block (0 .. frames - 1); a note-on's velocity is the nearest integer to
// velocity x 127 within 1..127, so it can never read as a note-off; a note-off has velocity 0.
iplug::IMidiMsg NoteEventMessage(const MidiOutEvent& event, int32_t frames);

}  // namespace corvanthe
