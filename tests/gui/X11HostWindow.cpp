/*
 * Opens an X display and maps a plain window of the given size, then reads pixels back from the
 * server to count distinct colours, and resizes the window on request. A null mDisplay, left when
 * the display cannot be opened, makes every method return early or give 0. ChildProcesses
 * separately scans /proc for processes whose parent is this one.
 */
#include "tests/gui/X11HostWindow.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvanthe::gui {

X11HostWindow::X11HostWindow(int width, int height) {
  Display* display = XOpenDisplay(nullptr);
  // With no display, mDisplay stays null, so IsOpen is false and later calls do nothing.
  if (!display) return;
  mDisplay = display;
  mWindow = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
  XMapWindow(display, mWindow);
  // XSync makes the server create and map the window before the constructor returns.
  XSync(display, False);
}

X11HostWindow::~X11HostWindow() {
  if (!mDisplay) return;
  auto* display = static_cast<Display*>(mDisplay);
  XDestroyWindow(display, mWindow);
  XCloseDisplay(display);
}

size_t X11HostWindow::CountColours(int width, int height) const {
  if (!mDisplay) return 0;
  auto* display = static_cast<Display*>(mDisplay);
  XImage* image = XGetImage(display, mWindow, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  std::set<unsigned long> colours;
  // Sampling every third pixel in each direction: a 100 x 100 area reads 34 x 34 = 1156 pixels.
  for (int y = 0; y < height; y += 3)
    for (int x = 0; x < width; x += 3) colours.insert(XGetPixel(image, x, y));
  XDestroyImage(image);
  return colours.size();
}

size_t X11HostWindow::CountColoursIn(int x, int y, int width, int height) const {
  if (!mDisplay) return 0;
  auto* display = static_cast<Display*>(mDisplay);
  XImage* image = XGetImage(display, mWindow, x, y, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  std::set<unsigned long> colours;
  // Every other pixel: a 10 x 10 rectangle reads 5 x 5 = 25 pixels.
  for (int j = 0; j < height; j += 2)
    for (int i = 0; i < width; i += 2) colours.insert(XGetPixel(image, i, j));
  XDestroyImage(image);
  return colours.size();
}

void X11HostWindow::Resize(int width, int height) {
  if (!mDisplay) return;
  auto* display = static_cast<Display*>(mDisplay);
  XResizeWindow(display, mWindow, width, height);
  XSync(display, False);
}

std::vector<pid_t> ChildProcesses(const char* namePrefix) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  const pid_t self = getpid();
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    std::FILE* file = std::fopen(path, "r");
    if (!file) continue;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) continue;
    // pid (name) state ppid ...
    const char* open = std::strchr(line, '(');
    // The last ')' ends the name even if the name holds one: "12 (a) b) S 1" gives "a) b".
    const char* close = std::strrchr(line, ')');
    if (!open || !close || close < open) continue;
    const std::string name(open + 1, close);
    char state = 0;
    int parent = 0;
    // After the name come the state letter and then the parent's pid.
    if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2) continue;
    // A prefix match at position 0; an empty prefix matches every child.
    if (parent == self && name.rfind(namePrefix, 0) == 0) children.push_back(pid);
  }
  closedir(proc);
  return children;
}

}  // namespace corvanthe::gui
