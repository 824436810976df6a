// A host that runs GTK 2, as Ardour and Qtractor do: it shows a GTK 2 window, embeds the VST3 and
// the CLAP editor into it by the X11 window id of a GTK 2 widget, and drives everything from its
// own GTK 2 main loop. The page must draw inside the GTK 2 window while GTK 3 and WebKitGTK never
// load into this process (two GTKs in one process break it): the editor runs in its own.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "framework/clap/ClapApi.h"
#include "framework/clap/ClapPosixFd.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "tests/entry/ClapHost.h"
#include "tests/entry/Vst3Host.h"

namespace corvanthe::test {
namespace {

using namespace Steinberg;

constexpr int kWidth = 1540;
constexpr int kHeight = 968;

// Libraries of this process whose file name contains the text (from /proc/self/maps).
std::set<std::string> LoadedLibraries(const char* text) {
  std::set<std::string> found;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (path.find(text) != std::string::npos) found.insert(path);
  }
  return found;
}

// Child processes of this program named like the editor (process names are cut at 15 characters).
int EditorProcesses() {
  int count = 0;
  const std::string self = std::to_string(getpid());
  GDir* proc = g_dir_open("/proc", 0, nullptr);
  if (!proc) return 0;
  while (const gchar* entry = g_dir_read_name(proc)) {
    std::ifstream stat(std::string("/proc/") + entry + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (std::to_string(parent) == self && line.compare(open + 1, 15, "corvanthe-edito") == 0 && state != 'Z') ++count;
  }
  g_dir_close(proc);
  return count;
}

// The host's editor window: a GTK 2 top-level holding a drawing area whose X11 window the plug-in
// embeds into, as hosts built on GTK 2 hand it over.
class Gtk2EditorWindow {
 public:
  Gtk2EditorWindow() {
    mWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(mWindow), "GTK 2 host");
    mArea = gtk_drawing_area_new();
    gtk_widget_set_size_request(mArea, kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(mWindow), mArea);
    gtk_widget_show_all(mWindow);
    gtk_widget_realize(mArea);
    while (gtk_events_pending()) gtk_main_iteration();
  }
  ~Gtk2EditorWindow() { gtk_widget_destroy(mWindow); }
  uint64_t Id() const { return GDK_WINDOW_XID(mArea->window); }

  // Distinct colours inside the drawing area (every third pixel).
  size_t CountColours() const {
    XImage* image = XGetImage(GDK_WINDOW_XDISPLAY(mArea->window), Id(), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (!image) return 0;
    std::set<unsigned long> colours;
    for (int y = 0; y < kHeight; y += 3)
      for (int x = 0; x < kWidth; x += 3) colours.insert(XGetPixel(image, x, y));
    XDestroyImage(image);
    return colours.size();
  }

  // A PNG of the drawing area, for looking at the editor as a musician sees it in this host.
  bool SavePng(const std::string& path) const {
    GdkPixbuf* pixels = gdk_pixbuf_get_from_drawable(nullptr, mArea->window, nullptr, 0, 0, 0, 0, kWidth, kHeight);
    if (!pixels) return false;
    const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixels);
    return saved;
  }

 private:
  GtkWidget* mWindow = nullptr;
  GtkWidget* mArea = nullptr;
};

// One turn of a GTK 2 host's loop: its own events, then the plug-in's descriptors and timers.
void Turn(const std::vector<int>& fds, const std::function<void(int)>& readable, const std::function<void()>& tick) {
  while (gtk_events_pending()) gtk_main_iteration();
  std::vector<pollfd> polls;
  for (const int fd : fds) polls.push_back({fd, POLLIN, 0});
  poll(polls.data(), polls.size(), 20);
  for (const pollfd& p : polls)
    if (p.revents) readable(p.fd);
  tick();
}

bool NoGtk3Loaded() {
  for (const char* name : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk"}) {
    const std::set<std::string> found = LoadedLibraries(name);
    if (!found.empty()) {
      ADD_FAILURE() << "loaded into the GTK 2 host: " << *found.begin();
      return false;
    }
  }
  return true;
}

TEST(Gtk2Host, ThisHostRunsGtk2) { EXPECT_FALSE(LoadedLibraries("libgtk-x11-2.0").empty()); }

// The plug frame with its run loop, as a Linux VST3 host offers it.
class Frame : public IPlugFrame, public Linux::IRunLoop {
 public:
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
      *obj = static_cast<Linux::IRunLoop*>(this);
      return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
      *obj = static_cast<IPlugFrame*>(this);
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override { return view->onSize(rect); }
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
    handlers.push_back({handler, fd});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
    std::erase_if(handlers, [&](const auto& h) { return h.first == handler; });
    return kResultOk;
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval) override {
    timers.push_back(handler);
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    std::erase(timers, handler);
    return kResultOk;
  }
  bool RunUntil(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::vector<int> fds;
      for (const auto& h : handlers) fds.push_back(h.second);
      const auto watched = handlers;
      Turn(
          fds,
          [&](int fd) {
            for (const auto& h : watched)
              if (h.second == fd) h.first->onFDIsSet(fd);
          },
          [&] {
            const auto ticking = timers;
            for (Linux::ITimerHandler* t : ticking) t->onTimer();
          });
    }
    return true;
  }
  std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
  std::vector<Linux::ITimerHandler*> timers;
};

TEST(Gtk2Host, TheVst3EditorDrawsInsideAGtk2WindowAndNoGtk3Loads) {
  ASSERT_TRUE(SharedVst3Module().Ready());
  Vst3Instance instance;
  ASSERT_TRUE(instance.Ready());
  Frame frame;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Gtk2EditorWindow window;
    IPlugView* view = instance.controller->createView(Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.Id())),
                             kPlatformTypeX11EmbedWindowID),
              kResultOk);
    EXPECT_TRUE(frame.RunUntil([&] { return window.CountColours() > 16; })) << "nothing drawn in the GTK 2 window";
    EXPECT_EQ(EditorProcesses(), 1);
    view->removed();
    view->setFrame(nullptr);
    view->release();
    EXPECT_TRUE(frame.handlers.empty() && frame.timers.empty());
    EXPECT_EQ(EditorProcesses(), 0);
  }
  EXPECT_TRUE(NoGtk3Loaded());
}

TEST(Gtk2Host, TheClapEditorDrawsInsideAGtk2WindowAndNoGtk3Loads) {
  ASSERT_TRUE(SharedClapModule().Ready());
  ClapInstance instance;
  ASSERT_TRUE(instance.Ready());
  const auto* gui = instance.Extension<clap_plugin_gui>(CLAP_EXT_GUI);
  const auto* fds = instance.Extension<ClapPluginPosixFdSupport>(kClapExtPosixFdSupport);
  const auto* timers = instance.Extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  ASSERT_TRUE(gui && fds && timers);
  Gtk2EditorWindow window;
  ASSERT_TRUE(gui->create(instance.plugin, CLAP_WINDOW_API_X11, false));
  ASSERT_TRUE(gui->set_scale(instance.plugin, 1.0));
  clap_window_t parent = {};
  parent.api = CLAP_WINDOW_API_X11;
  parent.x11 = window.Id();
  ASSERT_TRUE(gui->set_parent(instance.plugin, &parent));
  ASSERT_TRUE(gui->show(instance.plugin));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (window.CountColours() <= 16 && std::chrono::steady_clock::now() < end) {
    Turn(
        instance.host.watchedFds, [&](int fd) { fds->on_fd(instance.plugin, fd, kClapPosixFdRead); },
        [&] { timers->on_timer(instance.plugin, instance.host.timerId); });
  }
  EXPECT_GT(window.CountColours(), 16u) << "nothing drawn in the GTK 2 window";
  // With CORVANTHE_PAGE_SHOTS set, the page is left to settle and kept as a picture there.
  if (const char* shots = std::getenv("CORVANTHE_PAGE_SHOTS"); shots && *shots) {
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < settled) {
      Turn(
          instance.host.watchedFds, [&](int fd) { fds->on_fd(instance.plugin, fd, kClapPosixFdRead); },
          [&] { timers->on_timer(instance.plugin, instance.host.timerId); });
    }
    EXPECT_TRUE(window.SavePng(std::string(shots) + "/corvanthe-gtk2-host-clap.png"));
  }
  gui->destroy(instance.plugin);
  EXPECT_EQ(EditorProcesses(), 0);
  EXPECT_TRUE(NoGtk3Loaded());
}

}  // namespace
}  // namespace corvanthe::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: the GTK 2 host needs one (run it through RunWithDisplay.sh)\n");
    return 77;
  }
  return RUN_ALL_TESTS();
}
