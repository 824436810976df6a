#pragma once
// What goes into a source slot: a sample built from a sample reference, a user wavetable built
// from a wavetable name. The plug-in's slot loaders and the renderer both build through these, so
// a name loads the same everywhere. UI or host main thread, never the audio thread.

#include <cstddef>
#include <memory>
#include <string>

#include "engine/sources/Sample.h"
#include "engine/sources/UserWavetable.h"
#include "plugin/SampleCatalogue.h"
#include "plugin/WavetableFiles.h"

namespace corvanthe {

// How long a retired sample or wavetable is kept at least, in seconds.
inline constexpr double kRetireSeconds = 1.0;

// Seconds of a monotonic clock.
double NowSeconds();

// The sample a reference names, decoded and built. On failure sets the message: the reference
// is not in its folder (naming the folder looked in), the decoder's message after the reference,
// or "is silent.". Never throws: a failed allocation is a refusal with its reason.
bool BuildSlotSample(const std::string& reference, std::shared_ptr<const Sample>& sample, std::string& message,
                     NameSource source = NameSource::Named);

// The wavetable a name in the user Wavetables folder names. On failure the message is the
// folder's (naming it), the size limit's or the reader's. Never throws.
bool BuildSlotWavetable(const std::string& name, std::shared_ptr<const UserWavetable>& table, std::string& message,
                        NameSource source = NameSource::Named);

}  // namespace corvanthe
