#pragma once
// What goes into a source slot: a sample built from a sample reference, a user wavetable built
// from a wavetable name. The plug-in's slot loaders and the renderer both build through these, so
// a name loads the same everywhere. UI or host main thread, never the audio thread.

#include <cstddef>
#include <memory>
#include <string>

#include "engine/sources/Sample.h"
#include "engine/sources/UserWavetable.h"

namespace corvanthe {

// A wavetable file larger than this is refused before it is read.
inline constexpr size_t kMaxWavetableFileBytes = size_t{32} << 20;

// How long a retired sample or wavetable is kept at least, in seconds.
inline constexpr double kRetireSeconds = 1.0;

// Seconds of a monotonic clock.
double NowSeconds();

// The sample a reference names, decoded and built. On failure sets the message: the reference
// is not in its folder, the decoder's message after the reference, or "is silent.".
bool BuildSlotSample(const std::string& reference, std::shared_ptr<const Sample>& sample, std::string& message);

// The wavetable a name in the user Wavetables folder names. On failure the message is the
// folder's or the reader's, or left untouched when the file holds no whole cycle.
bool BuildSlotWavetable(const std::string& name, std::shared_ptr<const UserWavetable>& table, std::string& message);

}  // namespace corvanthe
