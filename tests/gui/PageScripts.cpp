/*
 * Gets a script's value from the page, either in this process's GTK web view by running the GUI
 * loop until the answer's callback fires, or in the editor process by waiting on its socket and
 * pumping what arrives. Both collect the answer through a callback into locals and wait at most 5
 * s.
 */
#include "tests/gui/PageScripts.h"

#include <poll.h>

#include "platform/RemoteWebView.h"
#include "platform/gtk/GtkWebView.h"
#include "tests/gui/GuiLoop.h"

namespace corvanthe::gui {

std::string EvaluateInPage(platform::GtkWebView& view, const std::string& script) {
  std::string result;
  bool done = false;
  view.EvaluateJavaScript(script, [&](const std::string& r) {
    result = r;
    done = true;
  });
  if (!RunLoopUntil([&] { return done; }, std::chrono::milliseconds(5000))) return "";
  return result;
}

bool PumpUntil(platform::RemoteWebView& view, const std::function<bool()>& condition,
               std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd p = {view.GetFd(), POLLIN, 0};
    // poll waits at most 20 ms, so the limit is checked often. A false Pump ends the wait with one
    // last check of the condition.
    poll(&p, 1, 20);
    if (!view.Pump()) return condition();
  }
  return true;
}

std::string AskPage(platform::RemoteWebView& view, const std::string& script) {
  std::string result;
  bool answered = false;
  view.EvaluateJavaScript(script, [&](const std::string& r) {
    result = r;
    answered = true;
  });
  PumpUntil(view, [&] { return answered; }, std::chrono::milliseconds(5000));
  return result;
}

}  // namespace corvanthe::gui
