// The plug-ins' editor in its own process, embedded into a plain X11 window as a host would make it:
// the page loads, receives the parameter list, draws inside the host's window, and the process
// ends with the editor or when it is killed, without taking the host along.
#include "platform/RemoteWebView.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "plugin/Corvanthe.h"
#include "tests/gui/X11HostWindow.h"

namespace corvanthe::platform {
namespace {

// Waits on the socket as a host's run loop would and pumps whatever arrives.
bool PumpUntil(RemoteWebView& view, const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd p = {view.GetFd(), POLLIN, 0};
    poll(&p, 1, 20);
    if (!view.Pump()) return condition();
  }
  return true;
}

bool ProcessExists(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

class EditorProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plug = MakePlug(iplug::InstanceInfo{});
    ASSERT_TRUE(host.IsOpen());
  }
  std::unique_ptr<RemoteWebView> Open(std::string& error) {
    RemoteWebView::Launch launch;
    launch.Program = CORVANTHE_EDITOR_PROGRAM;
    launch.ParentWindow = host.Id();
    launch.Width = plug->GetEditorWidth();
    launch.Height = plug->GetEditorHeight();
    return RemoteWebView::Start(launch, error);
  }
  std::unique_ptr<Corvanthe> plug;
  gui::X11HostWindow host{1540, 968};
};

TEST_F(EditorProcessTest, ThePageLoadsInTheEditorProcessAndDrawsInsideTheHostWindow) {
  std::string error;
  auto view = Open(error);
  ASSERT_NE(view, nullptr) << error;
  RemoteWebView* remote = view.get();
  std::vector<std::string> messages;
  plug->AttachWebView(std::move(view));
  // The plug-in loads the page once the view is ready, and sends the parameter list once loaded.
  ASSERT_TRUE(PumpUntil(*remote, [&] { return plug->PageReady; })) << "the page never became ready";
  std::string count;
  bool asked = false;
  ASSERT_TRUE(PumpUntil(*remote, [&] {
    if (!asked) {
      asked = true;
      remote->EvaluateJavaScript("corvPage.paramCount", [&](const std::string& r) {
        count = r;
        asked = false;
      });
    }
    return count == "1165";
  })) << "the page holds " << count;
  ASSERT_TRUE(PumpUntil(*remote, [&] { return host.CountColours(1540, 968) > 16; }))
      << "nothing drawn inside the host window";
  const pid_t pid = remote->GetPid();
  plug->CloseWindow();
  EXPECT_FALSE(ProcessExists(pid)) << "the editor process outlived the editor";
}

TEST_F(EditorProcessTest, AKilledEditorIsNoticedAndAReopenWorks) {
  std::string error;
  for (int round = 0; round < 2; ++round) {
    auto view = Open(error);
    ASSERT_NE(view, nullptr) << error;
    RemoteWebView* remote = view.get();
    plug->AttachWebView(std::move(view));
    ASSERT_TRUE(PumpUntil(*remote, [&] { return plug->PageReady; }));
    if (round == 0) {
      kill(remote->GetPid(), SIGKILL);
      EXPECT_TRUE(PumpUntil(*remote, [&] { return remote->IsGone(); }));
      EXPECT_FALSE(remote->Pump());
      // Scripts to a gone editor go nowhere and harm nothing.
      remote->EvaluateJavaScript("1");
    }
    plug->CloseWindow();
    EXPECT_FALSE(plug->PageReady);
  }
}

TEST_F(EditorProcessTest, AnEditorProgramThatIsMissingIsAClearError) {
  RemoteWebView::Launch launch;
  launch.Program = "/nonexistent/corvanthe-editor";
  std::string error;
  EXPECT_EQ(RemoteWebView::Start(launch, error), nullptr);
  EXPECT_NE(error.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace corvanthe::platform
