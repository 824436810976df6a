#pragma once
// VST3 events and MIDI-mapped parameter values to and from the framework's short MIDI messages.

#include "framework/IMidiMsg.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"

namespace iplug {

// Controllers a host may map to hidden parameters, per channel: 0..127, channel pressure, pitch bend.
inline constexpr int kMidiMappedControllers = Steinberg::Vst::kPitchBend + 1;
inline constexpr int kMidiMappedChannels = 16;

// A host event as a short message at its frame offset; false for events without one (chords,
// scales, note expression, system exclusive). A note-on never arrives as velocity 0, which MIDI
// would read as a release.
bool EventToMidi(const Steinberg::Vst::Event& event, IMidiMsg& msg);

// A short message as a host output event on bus 0: notes and key pressure as note events,
// controllers, channel pressure, pitch bend and program changes as legacy controller events.
// False for messages VST3 cannot carry (system common and real-time).
bool MidiToEvent(const IMidiMsg& msg, Steinberg::Vst::Event& event);

// A MIDI-mapped parameter value (controller 0..129 on a channel) as the message it stands for.
IMidiMsg MidiMappedValueToMidi(int channel, int controller, double normalized, int offset);

}  // namespace iplug
