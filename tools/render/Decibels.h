#pragma once
// Levels as the tools print them.

#include <string>

namespace corvanthe {

// Quieter than the smallest step of a 24-bit converter (-144 dBFS): silence on any playback. The
// engine's feedback paths carry offsets of about 1e-18, so "silent" output is rarely exactly 0.
inline constexpr double kSilenceFloorDb = -150.0;

// 20 log10 of the level; -inf for 0.
double ToDbfs(double linear);

// The level with the printf format given ("%.1f"), or "-inf" below kSilenceFloorDb.
std::string FormatDecibels(double db, const char* format);

}  // namespace corvanthe
