// The VST3 module's editor in our own VST3 host: createView("editor") embeds the editor process into
// a plain X11 window, the plug frame's run loop watches its socket, and closing, reopening, killing
// the editor or terminating the instance leaves no process, handler or timer behind.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "tests/entry/Vst3Host.h"
#include "tests/gui/X11HostWindow.h"

namespace corvanthe::test {
namespace {

using namespace Steinberg;

// The process name that ChildProcesses looks for when checking that no editor is left running.
constexpr char kEditorName[] = "corvanthe-edito";

// The host's window frame with its run loop, as Linux hosts offer it.
class HostFrame : public IPlugFrame, public Linux::IRunLoop {
 public:
  // The view finds the run loop by asking its frame for IRunLoop. Each interface handed out adds a
  // reference, and any other id clears obj and returns kNoInterface.
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
      *obj = static_cast<Linux::IRunLoop*>(this);
      addRef();
      return kResultOk;
    }
    if (FUnknownPrivate::iidEqual(iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
      *obj = static_cast<IPlugFrame*>(this);
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  // Only counts references. The frame is a fixture member, so release never deletes it.
  uint32 PLUGIN_API addRef() override { return ++refs; }
  uint32 PLUGIN_API release() override { return --refs; }
  // Resizes the host's window, then tells the view, as hosts do.
  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override {
    // Each request is recorded so tests can count them and read their sizes. Without a window only
    // the view is told.
    resizes.push_back(*rect);
    if (window) window->Resize(rect->getWidth(), rect->getHeight());
    return view->onSize(rect);
  }
  // Handlers stay in registration order, and Turn builds its poll list in that same order, so poll
  // entry i belongs to handler i.
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
    handlers.push_back({handler, fd});
    return kResultOk;
  }
  // Only the first matching entry is removed. An unknown handler gives kInvalidArgument.
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
    for (auto it = handlers.begin(); it != handlers.end(); ++it) {
      if (it->first == handler) {
        handlers.erase(it);
        return kResultOk;
      }
    }
    return kInvalidArgument;
  }
  // The interval is ignored: each timer fires once per Turn, about every 20 ms or sooner when a
  // descriptor is readable.
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval) override {
    timers.push_back(handler);
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (*it == handler) {
        timers.erase(it);
        return kResultOk;
      }
    }
    return kInvalidArgument;
  }

  // One turn of the host's loop: readable descriptors, then every timer.
  void Turn() {
    std::vector<pollfd> polls;
    for (const auto& h : handlers) polls.push_back({h.second, POLLIN, 0});
    // With no handlers, this just sleeps 20 ms.
    poll(polls.data(), polls.size(), 20);
    // Copies are iterated because a callback may unregister itself, as the view does when its
    // editor ends. Erasing from the live vectors would break the loops.
    const auto watched = handlers;
    for (size_t i = 0; i < polls.size(); ++i)
      if (polls[i].revents && i < watched.size()) watched[i].first->onFDIsSet(polls[i].fd);
    const auto ticking = timers;
    for (Linux::ITimerHandler* t : ticking) t->onTimer();
  }
  // The tests also pass a condition that never holds, just to run the loop for a set time.
  bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Turn();
    }
    return true;
  }

  std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
  std::vector<Linux::ITimerHandler*> timers;
  uint32 refs = 1;
  std::vector<ViewRect> resizes;
  gui::X11HostWindow* window = nullptr;
};

class Vst3EditorTest : public ::testing::Test {
 protected:
  // Every test gets a fresh plug-in instance from the module.
  void SetUp() override {
    ASSERT_TRUE(SharedVst3Module().Ready());
    instance = std::make_unique<Vst3Instance>();
    ASSERT_TRUE(instance->Ready());
  }
  void TearDown() override {
    // The instance goes first, so the check sees whether destroying it ended any editor it
    // started.
    instance.reset();
    EXPECT_TRUE(gui::ChildProcesses(kEditorName).empty()) << "an editor process was left behind";
  }
  IPlugView* CreateView() { return instance->controller->createView(Vst::ViewType::kEditor); }
  // The frame is set before attached() so the view can register its socket handler and timer with
  // the frame's run loop while attaching. It returns false when the view has no scale support.
  bool Attach(IPlugView* view, uint64_t window, float scale) {
    view->setFrame(&frame);
    IPlugViewContentScaleSupport* scaling = nullptr;
    if (view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scaling)) != kResultOk)
      return false;
    scaling->setContentScaleFactor(scale);
    scaling->release();
    // The X11 window id travels as the parent pointer, converted through uintptr_t.
    return view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window)), kPlatformTypeX11EmbedWindowID) ==
           kResultOk;
  }
  // Takes the view down in a host's order: removed, then the frame is cleared, then the last
  // reference is dropped.
  void Close(IPlugView* view) {
    view->removed();
    view->setFrame(nullptr);
    view->release();
  }

  std::unique_ptr<Vst3Instance> instance;
  HostFrame frame;
};

TEST_F(Vst3EditorTest, TheViewOffersX11EmbeddingOnlyAndOneEditorAtATime) {
  EXPECT_EQ(instance->controller->createView("other"), nullptr);
  IPlugView* view = CreateView();
  ASSERT_NE(view, nullptr);
  // A second view is refused while the first exists. After release, a new one is allowed again.
  EXPECT_EQ(CreateView(), nullptr);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(1), kPlatformTypeHWND), kResultFalse);
  EXPECT_EQ(view->canResize(), kResultTrue);
  view->release();
  IPlugView* again = CreateView();
  ASSERT_NE(again, nullptr);
  again->release();
}

TEST_F(Vst3EditorTest, ThePageDrawsInsideTheHostWindowAtScalesOneAndTwo) {
  for (const float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    IPlugView* view = CreateView();
    ASSERT_NE(view, nullptr);
    view->setFrame(&frame);
    IPlugViewContentScaleSupport* scaling = nullptr;
    ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scaling)), kResultOk);
    EXPECT_EQ(scaling->setContentScaleFactor(scale), kResultTrue);
    scaling->release();
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    // At scale 2 the default 1540 x 968 becomes 3080 x 1936.
    EXPECT_EQ(size.getWidth(), static_cast<int32>(1540 * scale));
    EXPECT_EQ(size.getHeight(), static_cast<int32>(968 * scale));
    gui::X11HostWindow window(size.getWidth(), size.getHeight());
    ASSERT_EQ(view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window.Id())),
                             kPlatformTypeX11EmbedWindowID),
              kResultOk);
    // Attaching must register exactly one descriptor handler and one timer, and Close must remove
    // both.
    EXPECT_EQ(frame.handlers.size(), 1u);
    EXPECT_EQ(frame.timers.size(), 1u);
    EXPECT_TRUE(frame.RunUntil([&] { return window.CountColours(size.getWidth(), size.getHeight()) > 16; }))
        << "nothing drawn inside the host window";
    Close(view);
    EXPECT_TRUE(frame.handlers.empty());
    EXPECT_TRUE(frame.timers.empty());
    EXPECT_TRUE(gui::ChildProcesses(kEditorName).empty());
  }
}

TEST_F(Vst3EditorTest, SizesStayWithinTheEditorLimits) {
  IPlugView* view = CreateView();
  ASSERT_NE(view, nullptr);
  ViewRect small(0, 0, 10, 10);
  EXPECT_EQ(view->checkSizeConstraint(&small), kResultTrue);
  // The limits equal a third and three times the default 1540 x 968, rounded down: 513 x 322 and
  // 4620 x 2904.
  EXPECT_EQ(small.getWidth(), 513);
  EXPECT_EQ(small.getHeight(), 322);
  ViewRect big(0, 0, 100000, 100000);
  view->checkSizeConstraint(&big);
  EXPECT_EQ(big.getWidth(), 4620);
  EXPECT_EQ(big.getHeight(), 2904);
  ViewRect wanted(0, 0, 1000, 700);
  EXPECT_EQ(view->onSize(&wanted), kResultOk);
  ViewRect size;
  view->getSize(&size);
  EXPECT_EQ(size.getWidth(), 1000);
  EXPECT_EQ(size.getHeight(), 700);
  ViewRect tooSmall(0, 0, 1, 1);
  // onSize also clamps, so a 1 x 1 request leaves the minimum width 513.
  view->onSize(&tooSmall);
  view->getSize(&size);
  EXPECT_EQ(size.getWidth(), 513);
  view->release();
}

TEST_F(Vst3EditorTest, AScaleChangeWhileOpenResizesTheHostWindowAndThePageFillsIt) {
  gui::X11HostWindow window(1540, 968);
  frame.window = &window;
  IPlugView* view = CreateView();
  ASSERT_TRUE(Attach(view, window.Id(), 1.0f));
  // The 100 x 100 square from 1440, 868 is the bottom right corner of the 1540 x 968 window. No
  // resize is requested while attaching at scale 1.
  EXPECT_TRUE(frame.RunUntil([&] { return window.CountColoursIn(1440, 868, 100, 100) > 2; }));
  EXPECT_TRUE(frame.resizes.empty());
  IPlugViewContentScaleSupport* scaling = nullptr;
  ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scaling)), kResultOk);
  // The scale change asks the frame for a resize before setContentScaleFactor returns, which is
  // why exactly one request is already recorded.
  EXPECT_EQ(scaling->setContentScaleFactor(2.0f), kResultTrue);
  scaling->release();
  ASSERT_EQ(frame.resizes.size(), 1u);
  EXPECT_EQ(frame.resizes[0].getWidth(), 3080);
  EXPECT_EQ(frame.resizes[0].getHeight(), 1936);
  // The page now reaches the bottom right corner of the doubled window.
  EXPECT_TRUE(frame.RunUntil([&] { return window.CountColoursIn(2980, 1836, 100, 100) > 2; }));
  Close(view);
}

TEST_F(Vst3EditorTest, CloseAndReopenTenTimesThenKillTheEditorAndReopen) {
  gui::X11HostWindow window(1540, 968);
  for (int round = 0; round < 10; ++round) {
    IPlugView* view = CreateView();
    ASSERT_NE(view, nullptr) << "round " << round;
    ASSERT_TRUE(Attach(view, window.Id(), 1.0f));
    // The first round waits 1 s. Later rounds wait 50 ms, so the view is also closed soon after
    // attaching.
    frame.RunUntil([] { return false; }, std::chrono::milliseconds(round == 0 ? 1000 : 50));
    Close(view);
    EXPECT_TRUE(frame.handlers.empty() && frame.timers.empty()) << "round " << round;
    EXPECT_TRUE(gui::ChildProcesses(kEditorName).empty()) << "round " << round;
  }
  IPlugView* view = CreateView();
  ASSERT_TRUE(Attach(view, window.Id(), 1.0f));
  frame.RunUntil([] { return false; }, std::chrono::milliseconds(300));
  const std::vector<pid_t> editors = gui::ChildProcesses(kEditorName);
  ASSERT_EQ(editors.size(), 1u);
  kill(editors[0], SIGKILL);
  // Killing the editor must make the view unregister its socket handler while the run loop turns.
  EXPECT_TRUE(frame.RunUntil([&] { return frame.handlers.empty(); })) << "the view did not notice";
  // The view whose editor died is still closed the normal way before a new one is created and must
  // draw again.
  Close(view);
  view = CreateView();
  ASSERT_TRUE(Attach(view, window.Id(), 1.0f));
  EXPECT_TRUE(frame.RunUntil([&] { return window.CountColours(1540, 968) > 16; }));
  Close(view);
}

TEST_F(Vst3EditorTest, TerminatingTheInstanceWithTheEditorOpenEndsTheEditor) {
  gui::X11HostWindow window(1540, 968);
  IPlugView* view = CreateView();
  ASSERT_TRUE(Attach(view, window.Id(), 1.0f));
  frame.RunUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(gui::ChildProcesses(kEditorName).size(), 1u);
  // Destroying the instance with the view still attached must end the editor and unregister the
  // handler and timer.
  instance.reset();
  EXPECT_TRUE(gui::ChildProcesses(kEditorName).empty());
  EXPECT_TRUE(frame.handlers.empty() && frame.timers.empty());
  // The host lets go of the view last; it is empty by now.
  ViewRect size;
  EXPECT_NE(view->getSize(&size), kResultOk);
  view->removed();
  view->release();
}

}  // namespace
}  // namespace corvanthe::test
