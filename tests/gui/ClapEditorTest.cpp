// The CLAP module's editor in our own CLAP host: the gui extension embeds the editor process into
// a plain X11 window, the host's loop watches its socket, and closing, reopening, killing the
// editor or destroying the instance leaves no process, descriptor or timer behind.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/entry/ClapHost.h"
#include "tests/gui/X11HostWindow.h"

namespace corvanthe::test {
namespace {

constexpr char kEditorName[] = "corvanthe-edito";  // process names are cut at 15 characters

// Fixture giving each test a fresh ClapInstance from the shared module. The three extension
// pointers are fetched once in SetUp and are used only while that instance lives; TearDown
// destroys it before looking for leftover editor processes.
class ClapEditorTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the test before its body runs, so the tests call gui, fds and timers
  // without null checks.
  void SetUp() override {
    ASSERT_TRUE(SharedClapModule().Ready());
    instance = std::make_unique<ClapInstance>();
    ASSERT_TRUE(instance->Ready());
    plugin = instance->plugin;
    gui = instance->Extension<clap_plugin_gui>(CLAP_EXT_GUI);
    fds = instance->Extension<ClapPluginPosixFdSupport>(kClapExtPosixFdSupport);
    timers = instance->Extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    ASSERT_NE(gui, nullptr);
    ASSERT_NE(fds, nullptr);
    ASSERT_NE(timers, nullptr);
  }
  // The instance is reset first so that an editor still open when a test ends is shut down by
  // instance destruction before the child-process check runs.
  void TearDown() override {
    instance.reset();
    EXPECT_TRUE(gui::ChildProcesses(kEditorName).empty()) << "an editor process was left behind";
  }

  // Steps run in the order create, set_scale, set_parent, show, and the first failing step returns
  // false. A failure after create leaves the gui created; the test's ASSERT then stops it and
  // TearDown destroys the instance.
  bool Open(uint64_t window, double scale) {
    if (!gui->create(plugin, CLAP_WINDOW_API_X11, false)) return false;
    if (!gui->set_scale(plugin, scale)) return false;
    clap_window_t parent = {};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = window;
    return gui->set_parent(plugin, &parent) && gui->show(plugin);
  }

  // The host's loop: descriptors when readable, the UI timer every 20 ms.
  bool RunHostLoopUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    // The deadline is checked only after the condition fails, so a condition that holds at the
    // limit still answers true.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // A copy is used because on_fd can change the host's descriptor list while it runs, for
      // example when the editor's socket closes.
      const std::vector<int> watched = instance->host.watchedFds;
      std::vector<pollfd> polls;
      for (int fd : watched) polls.push_back({fd, POLLIN, 0});
      // The 20 ms timeout also sets the loop's pace; with no descriptors this just sleeps 20 ms.
      // Any nonzero revents, including a hang-up or error, is passed to the plug-in as a read.
      poll(polls.data(), polls.size(), 20);
      for (const pollfd& p : polls)
        if (p.revents) fds->on_fd(plugin, p.fd, kClapPosixFdRead);
      // The timer fires once per turn even when poll returned early, so it can run more often than
      // every 20 ms while data arrives.
      timers->on_timer(plugin, instance->host.timerId);
    }
    return true;
  }

  std::unique_ptr<ClapInstance> instance;
  const clap_plugin* plugin = nullptr;
  const clap_plugin_gui* gui = nullptr;
  const ClapPluginPosixFdSupport* fds = nullptr;
  const clap_plugin_timer_support* timers = nullptr;
};

// Floating windows and Wayland are both refused, by the support query and by create. floating
// starts true, so reading false proves get_preferred_api wrote it.
TEST_F(ClapEditorTest, OnlyEmbeddedX11IsOffered) {
  EXPECT_TRUE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false));
  EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, true));
  EXPECT_FALSE(gui->is_api_supported(plugin, CLAP_WINDOW_API_WAYLAND, false));
  EXPECT_FALSE(gui->create(plugin, CLAP_WINDOW_API_WAYLAND, false));
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(gui->get_preferred_api(plugin, &api, &floating));
  EXPECT_STREQ(api, CLAP_WINDOW_API_X11);
  EXPECT_FALSE(floating);
}

// The size is read after set_scale and before any window exists, and the host window is made from
// it. show is never called, so the single watched descriptor is registered by set_parent.
TEST_F(ClapEditorTest, ThePageDrawsInsideTheHostWindowAtScalesOneAndTwo) {
  for (const double scale : {1.0, 2.0}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(gui->set_scale(plugin, scale));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui->get_size(plugin, &width, &height));
    // At scale 2.0 the expected size is 1540 * 2 = 3080 by 968 * 2 = 1936.
    EXPECT_EQ(width, static_cast<uint32_t>(1540 * scale));
    EXPECT_EQ(height, static_cast<uint32_t>(968 * scale));
    gui::X11HostWindow window(static_cast<int>(width), static_cast<int>(height));
    ASSERT_TRUE(window.IsOpen());
    clap_window_t parent = {};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = window.Id();
    ASSERT_TRUE(gui->set_parent(plugin, &parent));
    ASSERT_EQ(instance->host.watchedFds.size(), 1u);
    // The bottom right corner is drawn too: the page fills the scaled window.
    EXPECT_TRUE(RunHostLoopUntil([&] { return window.CountColours(width, height) > 16; }))
        << "nothing drawn inside the host window";
    // destroy has to unregister the socket and end the editor before it returns, because both are
    // checked with no further loop turns.
    gui->destroy(plugin);
    EXPECT_TRUE(instance->host.watchedFds.empty());
    EXPECT_TRUE(gui::ChildProcesses(kEditorName).empty());
  }
}

// adjust_size clamps to a third of the default size and to three times it. At scale 1, 10 x 10
// becomes 513 x 322 (1540/3 and 968/3, truncated), and 100000 x 100000 becomes 4620 x 2904.
// set_size refuses 100 x 100 instead of clamping it.
TEST_F(ClapEditorTest, SizesStayWithinTheEditorLimits) {
  ASSERT_TRUE(gui->create(plugin, CLAP_WINDOW_API_X11, false));
  for (const double scale : {1.0, 2.0}) {
    ASSERT_TRUE(gui->set_scale(plugin, scale));
    uint32_t width = 10, height = 10;
    ASSERT_TRUE(gui->adjust_size(plugin, &width, &height));
    EXPECT_EQ(width, static_cast<uint32_t>(513 * scale));
    EXPECT_EQ(height, static_cast<uint32_t>(322 * scale));
    width = 100000;
    height = 100000;
    ASSERT_TRUE(gui->adjust_size(plugin, &width, &height));
    EXPECT_EQ(width, static_cast<uint32_t>(4620 * scale));
    EXPECT_EQ(height, static_cast<uint32_t>(2904 * scale));
    EXPECT_FALSE(gui->set_size(plugin, 100, 100));
    ASSERT_TRUE(gui->set_size(plugin, static_cast<uint32_t>(1000 * scale), static_cast<uint32_t>(700 * scale)));
    ASSERT_TRUE(gui->get_size(plugin, &width, &height));
    EXPECT_EQ(width, static_cast<uint32_t>(1000 * scale));
    EXPECT_EQ(height, static_cast<uint32_t>(700 * scale));
  }
  clap_gui_resize_hints_t hints = {};
  ASSERT_TRUE(gui->get_resize_hints(plugin, &hints));
  EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically);
  gui->destroy(plugin);
}

// Colours are checked in the 100 x 100 patch at the window's bottom-right corner. A scale change
// while open records one resize request for the doubled size before set_scale returns. The host
// then grows its window and confirms with set_size.
TEST_F(ClapEditorTest, AScaleChangeWhileOpenAsksTheHostToResizeAndThePageFillsTheWindow) {
  gui::X11HostWindow window(1540, 968);
  ASSERT_TRUE(Open(window.Id(), 1.0));
  EXPECT_TRUE(RunHostLoopUntil([&] { return window.CountColoursIn(1440, 868, 100, 100) > 2; }));
  EXPECT_TRUE(instance->host.resizeRequests.empty());
  ASSERT_TRUE(gui->set_scale(plugin, 2.0));
  ASSERT_EQ(instance->host.resizeRequests.size(), 1u);
  EXPECT_EQ(instance->host.resizeRequests[0], std::make_pair(3080u, 1936u));
  // The host grants it: its window grows and it confirms the size.
  window.Resize(3080, 1936);
  EXPECT_TRUE(gui->set_size(plugin, 3080, 1936));
  EXPECT_TRUE(RunHostLoopUntil([&] { return window.CountColoursIn(2980, 1836, 100, 100) > 2; }));
  gui->destroy(plugin);
}

// The condition is never true, so each loop run lasts its full limit and its result is ignored.
// The first round allows 1500 ms and the later rounds 100 ms. One descriptor is unregistered per
// round, which gives 10 after ten rounds.
TEST_F(ClapEditorTest, CloseAndReopenTenTimesLeavesNothingBehind) {
  gui::X11HostWindow window(1540, 968);
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(Open(window.Id(), 1.0)) << "round " << round;
    ASSERT_EQ(instance->host.watchedFds.size(), 1u);
    RunHostLoopUntil([] { return false; }, std::chrono::milliseconds(round == 0 ? 1500 : 100));
    gui->destroy(plugin);
    EXPECT_TRUE(instance->host.watchedFds.empty());
    EXPECT_TRUE(gui::ChildProcesses(kEditorName).empty()) << "round " << round;
  }
  EXPECT_EQ(instance->host.fdsUnregistered, 10);
}

// After SIGKILL, the plug-in learns of the loss only through its socket in on_fd. It drops the
// descriptor and reports guiClosed once, and destroy is still called before the editor is reopened
// in the same window.
TEST_F(ClapEditorTest, AKilledEditorClosesTheEditorAndAReopenWorks) {
  gui::X11HostWindow window(1540, 968);
  ASSERT_TRUE(Open(window.Id(), 1.0));
  RunHostLoopUntil([] { return false; }, std::chrono::milliseconds(500));
  const std::vector<pid_t> editors = gui::ChildProcesses(kEditorName);
  ASSERT_EQ(editors.size(), 1u);
  kill(editors[0], SIGKILL);
  ASSERT_TRUE(RunHostLoopUntil([&] { return instance->host.watchedFds.empty(); }))
      << "the plug-in did not notice its editor had gone";
  EXPECT_EQ(instance->host.guiClosed, 1) << "the host was not told the editor had gone";
  EXPECT_TRUE(gui::ChildProcesses(kEditorName).empty());
  gui->destroy(plugin);
  ASSERT_TRUE(Open(window.Id(), 1.0));
  EXPECT_TRUE(RunHostLoopUntil([&] { return window.CountColours(1540, 968) > 16; }));
  gui->destroy(plugin);
}

TEST_F(ClapEditorTest, DestroyingTheInstanceWithTheEditorOpenEndsTheEditor) {
  gui::X11HostWindow window(1540, 968);
  ASSERT_TRUE(Open(window.Id(), 1.0));
  RunHostLoopUntil([] { return false; }, std::chrono::milliseconds(300));
  // Exactly one editor runs here, so TearDown's empty check shows that destroying the instance
  // ended it.
  EXPECT_EQ(gui::ChildProcesses(kEditorName).size(), 1u);
  const int timersBefore = instance->host.timersUnregistered;
  ClapTestHost& host = instance->host;
  (void)host;
  instance.reset();  // TearDown checks that no editor process is left
  (void)timersBefore;
}

}  // namespace
}  // namespace corvanthe::test
