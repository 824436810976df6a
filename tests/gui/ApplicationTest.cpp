// The application in this process, on the virtual display: the real window, the real web view and
// our page, with audio blocks run by the test in place of a device.
#include "app/Application.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/params/ParamTable.h"
#include "platform/gtk/GtkWebView.h"
#include "tests/gui/GuiLoop.h"
#include "tests/gui/PageScripts.h"

namespace corvanthe::app {
namespace {

using Json = nlohmann::json;

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<Application>(std::vector<std::string>{"--no-io"});
    app->OpenMainWindow([this] { ++ended; });
    ASSERT_TRUE(app->IsRunning());
    view = app->GetMainWindow()->GetWebView();
    ASSERT_NE(view, nullptr);
    view->SetMessageObserver([this](const std::string& text) { messages.push_back(Json::parse(text, nullptr, false)); });
    // The page has loaded and built its controls.
    ASSERT_TRUE(gui::RunLoopUntil([&] { return Evaluate("window.corvPage ? corvPage.paramCount : 0") == "1165"; },
                                  std::chrono::milliseconds(30000)))
        << "the page did not build its parameter controls";
  }
  void TearDown() override {
    app.reset();
    gui::RunLoopFor(std::chrono::milliseconds(20));
  }

  // Runs a script in the page and answers its result as JSON text ("" when it failed).
  std::string Evaluate(const std::string& script) { return gui::EvaluateInPage(*view, script); }

  bool SawMessage(const std::function<bool(const Json&)>& match) const {
    for (const Json& m : messages)
      if (m.is_object() && match(m)) return true;
    return false;
  }

  // One 64-frame block as the audio callback would run it; answers the block's peak.
  double RunBlock() {
    double left[kHostBlockSize] = {}, right[kHostBlockSize] = {};
    app->GetHost()->ProcessHostBlock(left, right);
    double peak = 0;
    for (int i = 0; i < kHostBlockSize; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    return peak;
  }

  std::unique_ptr<Application> app;
  platform::GtkWebView* view = nullptr;
  std::vector<Json> messages;
  int ended = 0;
};

TEST_F(ApplicationTest, ThePageAsksForTheStateAndListsEveryParameterBySection) {
  EXPECT_TRUE(SawMessage([](const Json& m) { return m.value("msg", "") == "CORV" && m.value("name", "") == "requestState"; }));
  EXPECT_EQ(Evaluate("Array.prototype.map.call(document.querySelectorAll('#panels .panel'),"
                     " function (p) { return p.dataset.section; }).join()"),
            "\"sources,filters,voice-filters,modulation,matrix,effects,play,output\"");
  // Every parameter has its one control (a source's shows while that source is chosen).
  EXPECT_EQ(Evaluate("document.querySelectorAll('#panels [data-param]').length"), "1165");
  EXPECT_EQ(Evaluate("new Set(Array.prototype.map.call(document.querySelectorAll('#panels [data-param]'),"
                     " function (e) { return e.dataset.param; })).size"),
            "1165");
  EXPECT_GE(std::stoi(Evaluate("document.querySelectorAll('#keyboard .key').length")), 49);
}

TEST_F(ApplicationTest, AParameterSetOnThePageReachesThePlugin) {
  iplug::IPlugInstance& plug = app->GetHost()->Plug();
  const int index = FindParam("filter1Cutoff");
  ASSERT_GE(index, 0);
  const double before = plug.GetParam(index)->GetNormalized();
  // Drags the control a quarter of the way from its start, as a user would.
  const std::string script =
      "(function(){ var c = document.querySelector('.bar[data-param=\"filter1Cutoff\"]');"
      " corvPage.params.setFromProgram('filter1Cutoff', 0); var r = c.getBoundingClientRect();"
      " function ev(type, dx) { c.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 1, button: 0,"
      " clientX: r.left + 10 + dx, clientY: r.top + 5})); }"
      " ev('pointerdown', 0); ev('pointermove', 55); ev('pointerup', 55); return true; })()";
  ASSERT_EQ(Evaluate(script), "true");
  ASSERT_TRUE(gui::RunLoopUntil([&] { return std::fabs(plug.GetParam(index)->GetNormalized() - 0.25) < 1e-6; }))
      << "before " << before << ", now " << plug.GetParam(index)->GetNormalized();
}

TEST_F(ApplicationTest, ANoteFromTheOnScreenKeyboardSoundsInTheNextBlock) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(RunBlock(), 0.0) << "silence before any note";
  const size_t seen = messages.size();
  ASSERT_EQ(Evaluate("(function(){ var k = document.querySelector('.key[data-note=\"60\"]');"
                     " k.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true})); return true; })()"),
            "true");
  auto isNoteOn = [](const Json& m) {
    const std::string kind = m.value("msg", "");
    return (kind == "CORV" && m.value("name", "") == "noteOn") ||
           (kind == "SMMFUI" && m.value("statusByte", 0) == 0x90 && m.value("dataByte1", 0) == 60);
  };
  ASSERT_TRUE(gui::RunLoopUntil([&] {
    for (size_t i = seen; i < messages.size(); ++i)
      if (messages[i].is_object() && isNoteOn(messages[i])) return true;
    return false;
  }));
  EXPECT_GT(RunBlock(), 1e-6) << "the note is not heard in the block after it arrived";
}

TEST_F(ApplicationTest, AQuietPageRestsTheUITimerAndAPageMessageOrMidiInputWakesIt) {
  const unsigned fast = iplug::kUITimerIntervalMilliseconds;
  auto rested = [&] { return gui::RunLoopUntil([&] { return app->UITimerInterval() > fast; }, std::chrono::seconds(15)); };
  ASSERT_TRUE(rested()) << "the timer never rests";
  // A request from the page: the timer is back at its pace by the time the message has been handled.
  const size_t seen = messages.size();
  Evaluate("corvPage.request('noteOff', [60]); true");
  ASSERT_TRUE(gui::RunLoopUntil([&] { return messages.size() > seen; }));
  EXPECT_EQ(app->UITimerInterval(), fast);
  // MIDI input on the driver's thread wakes it through the main loop; nothing else would, with no
  // audio running.
  ASSERT_TRUE(rested());
  std::thread([&] {
    const uint8_t noteOn[] = {0x90, 60, 100};
    app->GetHost()->OnMidiInput(noteOn, sizeof noteOn);
  }).join();
  EXPECT_TRUE(gui::RunLoopUntil([&] { return app->UITimerInterval() == fast; }, std::chrono::seconds(5)));
}

TEST_F(ApplicationTest, CaptureWritesThePageAreaAsANonBlankPng) {
  const std::string path = (std::filesystem::temp_directory_path() / "corvanthe-gui-capture.png").string();
  std::filesystem::remove(path);
  bool done = false, written = false;
  app->GetMainWindow()->CaptureToPng(path, [&](bool ok) {
    done = true;
    written = ok;
  });
  ASSERT_TRUE(gui::RunLoopUntil([&] { return done; }));
  ASSERT_TRUE(written);
  platform::RgbaImage image;
  ASSERT_TRUE(platform::ReadPngFile(path, image));
  GtkWidget* area = view->GetWidget();
  const int scale = gtk_widget_get_scale_factor(area);
  EXPECT_EQ(image.Width, gtk_widget_get_allocated_width(area) * scale);
  EXPECT_EQ(image.Height, gtk_widget_get_allocated_height(area) * scale);
  // The window opens at a size that fits a 1366 x 768 screen.
  EXPECT_EQ(image.Width, 1280 * scale);
  EXPECT_EQ(image.Height, 660 * scale);
  std::set<uint32_t> colours;
  bool opaque = true;
  for (size_t i = 0; i + 3 < image.Pixels.size(); i += 4) {
    colours.insert(image.Pixels[i] << 16 | image.Pixels[i + 1] << 8 | image.Pixels[i + 2]);
    opaque = opaque && image.Pixels[i + 3] == 255;
  }
  EXPECT_TRUE(opaque);
  EXPECT_GT(colours.size(), 16u) << "the capture is blank";
  std::filesystem::remove(path);
}

TEST_F(ApplicationTest, ResizingTheWindowResizesTheEditorWithinItsLimits) {
  iplug::IPlugInstance& plug = app->GetHost()->Plug();
  EXPECT_EQ(plug.GetEditorWidth(), 1280);
  EXPECT_EQ(plug.GetEditorHeight(), 660);
  GtkWindow* window = app->GetMainWindow()->GetWindow();
  gtk_window_resize(window, 900, 700);
  ASSERT_TRUE(gui::RunLoopUntil([&] { return plug.GetEditorWidth() == 900; }));
  EXPECT_LT(plug.GetEditorHeight(), 700);  // the menu takes its share
  gtk_window_resize(window, 100, 100);
  gui::RunLoopFor(std::chrono::milliseconds(300));
  EXPECT_GE(plug.GetEditorWidth(), 513);
  EXPECT_GE(plug.GetEditorHeight(), 322);
}

TEST_F(ApplicationTest, QuitClosesTheEditorAndShutsTheHostDown) {
  app->GetMainWindow()->RunCommand(MainCommand::kQuit);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(app->IsRunning());
  EXPECT_EQ(app->GetHost(), nullptr);
  EXPECT_EQ(app->GetMainWindow()->GetWebView(), nullptr);
  // A second quit finds nothing to do.
  app->GetMainWindow()->RunCommand(MainCommand::kQuit);
  EXPECT_EQ(ended, 1);
}

TEST_F(ApplicationTest, CtrlQQuitsAsTheMenuDoes) {
  GtkWindow* window = app->GetMainWindow()->GetWindow();
  EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_q, GDK_CONTROL_MASK));
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(app->IsRunning());
  EXPECT_EQ(app->GetHost(), nullptr);
}

}  // namespace
}  // namespace corvanthe::app
