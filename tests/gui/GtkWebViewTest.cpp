/*
 * Runs GtkWebView inside a real GTK window and checks that the listener hears "ready" once, then
 * "loaded" and the page's messages as JSON. It also checks that script results return as JSON
 * text, that snapshots carry the page's pixels at the widget's scale, and that destroying the view
 * cancels every pending callback. Each test gets a fresh window and view, and pages are loaded
 * only after "ready".
 */
#include "platform/gtk/GtkWebView.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/gui/GuiLoop.h"

namespace corvanthe::platform {
namespace {

// Counts rather than flags, so a test can require that each event came exactly once.
struct RecordingListener : iplug::IWebViewListener {
  int Ready = 0;
  int Loaded = 0;
  std::vector<std::string> Messages;
  void OnWebViewReady() override { ++Ready; }
  void OnWebContentLoaded() override { ++Loaded; }
  void OnMessageFromWebView(const char* jsonText) override { Messages.emplace_back(jsonText); }
};

class GtkWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    view = std::make_unique<GtkWebView>();
    gtk_container_add(GTK_CONTAINER(window), view->GetWidget());
    view->SetListener(&listener);
    // The bounds match the window's 320×200 default size at scale 1, and the snapshot test checks
    // its size against these.
    view->SetWebViewBounds(0, 0, 320, 200, 1);
    gtk_widget_show_all(window);
  }
  void TearDown() override {
    // The view goes first, while its widget's window still exists. The short loop run afterwards
    // dispatches what the destruction queued before the next test starts.
    view.reset();
    gtk_widget_destroy(window);
    gui::RunLoopFor(std::chrono::milliseconds(10));
  }
  GtkWidget* window = nullptr;
  std::unique_ptr<GtkWebView> view;
  RecordingListener listener;
};

TEST_F(GtkWebViewTest, ReadyLoadedAndPageMessagesArriveAsJson) {
  ASSERT_TRUE(gui::RunLoopUntil([&] { return listener.Ready == 1; }));
  view->LoadHTML(
      "<html><body style='background:#3060c0'><script>"
      "IPlugSendMsg({msg:'CORV', id:3, name:'x', args:[1,'\\u00e9']});"
      "</script></body></html>");
  // The page sends its message while it loads, so the test waits for both the message and "loaded"
  // in either order.
  ASSERT_TRUE(gui::RunLoopUntil([&] { return listener.Loaded == 1 && !listener.Messages.empty(); }));
  EXPECT_EQ(nlohmann::json::parse(listener.Messages[0]),
            nlohmann::json::parse("{\"msg\":\"CORV\",\"id\":3,\"name\":\"x\",\"args\":[1,\"\xC3\xA9\"]}"));
}

TEST_F(GtkWebViewTest, ScriptResultsComeBackAndSnapshotsHaveThePagesPixels) {
  ASSERT_TRUE(gui::RunLoopUntil([&] { return listener.Ready == 1; }));
  view->LoadHTML("<html><body style='margin:0;background:rgb(48,96,192)'></body></html>");
  ASSERT_TRUE(gui::RunLoopUntil([&] { return listener.Loaded == 1; }));
  std::string result;
  bool done = false;
  view->EvaluateJavaScript("[1+1, 'a']", [&](const std::string& r) { result = r; done = true; });
  ASSERT_TRUE(gui::RunLoopUntil([&] { return done; }));
  EXPECT_EQ(result, "[2,\"a\"]");

  bool snapped = false, ok = false;
  RgbaImage image;
  view->TakeSnapshot([&](bool good, const RgbaImage& img) { snapped = true; ok = good; image = img; });
  ASSERT_TRUE(gui::RunLoopUntil([&] { return snapped; }));
  ASSERT_TRUE(ok);
  // The snapshot is in device pixels: at scale 2 it is 640×400.
  const int scale = gtk_widget_get_scale_factor(window);
  EXPECT_EQ(image.Width, 320 * scale);
  EXPECT_EQ(image.Height, 200 * scale);
  // Byte offset of the centre pixel in RGBA rows. For 320×200 this is (100·320 + 160)·4 = 128640.
  const size_t middle = (static_cast<size_t>(image.Height / 2) * image.Width + image.Width / 2) * 4;
  EXPECT_EQ(image.Pixels[middle + 0], 48);
  EXPECT_EQ(image.Pixels[middle + 1], 96);
  EXPECT_EQ(image.Pixels[middle + 2], 192);
  EXPECT_EQ(image.Pixels[middle + 3], 255);
}

TEST_F(GtkWebViewTest, DestroyingTheViewWithScriptsPendingCallsNothing) {
  ASSERT_TRUE(gui::RunLoopUntil([&] { return listener.Ready == 1; }));
  view->LoadHTML("<html><body></body></html>");
  ASSERT_TRUE(gui::RunLoopUntil([&] { return listener.Loaded == 1; }));
  int calls = 0;
  // Twenty scripts and a snapshot are still queued when the view is destroyed. The 300 ms loop
  // gives any late reply time to arrive, and none may reach its callback.
  for (int i = 0; i < 20; ++i) view->EvaluateJavaScript("1", [&](const std::string&) { ++calls; });
  view->TakeSnapshot([&](bool, const RgbaImage&) { ++calls; });
  view.reset();
  gui::RunLoopFor(std::chrono::milliseconds(300));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace corvanthe::platform
