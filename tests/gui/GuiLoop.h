#pragma once
// Driving the GTK main loop from a test: until a condition holds (with a time limit) or for a while.

#include <chrono>
#include <functional>

namespace corvanthe::gui {

// Runs the loop until the condition holds; false when it still does not after the time limit.
bool RunLoopUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(15000));
void RunLoopFor(std::chrono::milliseconds duration);

}  // namespace corvanthe::gui
