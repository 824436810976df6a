#pragma once
// Asking the page for a value from a test: in this process's web view, or in the editor process.

#include <chrono>
#include <functional>
#include <string>

namespace corvanthe::platform {
class GtkWebView;
class RemoteWebView;
}  // namespace corvanthe::platform

namespace corvanthe::gui {

// The script's value as JSON text ("" when the page does not answer within 5 s).
std::string EvaluateInPage(platform::GtkWebView& view, const std::string& script);

// Waits on the editor's socket as a host's run loop would and pumps whatever arrives; false when
// the condition still does not hold after the limit.
bool PumpUntil(platform::RemoteWebView& view, const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// The script's value in the editor process's page ("" when it never answers).
std::string AskPage(platform::RemoteWebView& view, const std::string& script);

}  // namespace corvanthe::gui
