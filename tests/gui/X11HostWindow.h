#pragma once
// A host's editor window made with Xlib alone, as a plug-in host would make it, and a look at the
// processes the test program has started.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvanthe::gui {

class X11HostWindow {
 public:
  X11HostWindow(int width, int height);
  ~X11HostWindow();
  X11HostWindow(const X11HostWindow&) = delete;
  X11HostWindow& operator=(const X11HostWindow&) = delete;

  bool IsOpen() const { return mDisplay != nullptr; }
  uint64_t Id() const { return mWindow; }
  // Distinct colours in the window's top-left width x height (every third pixel).
  size_t CountColours(int width, int height) const;
  // Distinct colours in a rectangle of the window (every other pixel): a plain window shows one,
  // a page drawn there several.
  size_t CountColoursIn(int x, int y, int width, int height) const;
  // As a host resizes its editor window.
  void Resize(int width, int height);

 private:
  void* mDisplay = nullptr;
  uint64_t mWindow = 0;
};

// Child processes of this program whose name starts with the given text (from /proc).
std::vector<pid_t> ChildProcesses(const char* namePrefix);

}  // namespace corvanthe::gui
