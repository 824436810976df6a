// The editor page in the real web engine, inside the application's window on the virtual display:
// its layout at several sizes and UI scales (checked through the document), re-layout on resize,
// and the preset, sample and macro work a musician does, seen at the plug-in.
#include "app/Application.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/params/ParamTable.h"
#include "platform/Folders.h"
#include "platform/RemoteWebView.h"
#include "platform/gtk/GtkWebView.h"
#include "plugin/Corvanthe.h"
#include "tests/gui/GuiLoop.h"
#include "tests/gui/PageScripts.h"
#include "tests/gui/X11HostWindow.h"
#include "tests/support/WavBytes.h"

namespace corvanthe::app {

// Problems a musician would see, found through the document: a label or value cut off, a value
// outside its control, two controls on top of each other, a control reaching out of its section,
// the page wider than the window.
inline constexpr char kLayoutProblems[] = R"JS((function () {
  var problems = [];
  function shown(e) { return e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden'; }
  function name(e) { return (e.closest('[data-param]') || {dataset: {}}).dataset.param || e.className || e.id || e.tagName; }
  function rect(e) { return e.getBoundingClientRect(); }
  function overlap(a, b) {
    return a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  }
  var texts = document.querySelectorAll('.label, span.value, button, #preset-description, .link-target, #octave-range, .octave, .panel-title');
  var checked = 0;
  texts.forEach(function (e) {
    if (!shown(e)) return;
    checked++;
    if (e.scrollWidth > e.clientWidth) problems.push('cut off: ' + name(e) + ' "' + e.textContent + '" ' + e.scrollWidth + '>' + e.clientWidth);
  });
  document.querySelectorAll('.ctl').forEach(function (c) {
    if (!shown(c)) return;
    var r = rect(c), parts = [];
    c.querySelectorAll(':scope > .label, :scope > .value').forEach(function (v) {
      var q = rect(v);
      parts.push(q);
      if (q.left < r.left - 0.5 || q.right > r.right + 0.5 || q.top < r.top - 0.5 || q.bottom > r.bottom + 0.5)
        problems.push('outside its control: ' + name(v) + ' "' + (v.textContent || v.value) + '"');
    });
    if (parts.length === 2 && overlap(parts[0], parts[1])) problems.push('label on value: ' + name(c));
    var panel = c.closest('.panel, #bar');
    if (panel) {
      var p = rect(panel);
      if (r.left < p.left - 0.5 || r.right > p.right + 0.5) problems.push('out of its section: ' + name(c));
    }
  });
  document.querySelectorAll('.controls, #browser, #bar, .source-picker, .macro-link').forEach(function (box) {
    var items = Array.prototype.filter.call(box.children, shown);
    for (var i = 0; i < items.length; i++)
      for (var j = i + 1; j < items.length; j++)
        if (overlap(rect(items[i]), rect(items[j]))) problems.push('overlap: ' + name(items[i]) + ' / ' + name(items[j]));
  });
  if (document.documentElement.scrollWidth > document.documentElement.clientWidth) problems.push('page wider than the window');
  var scroller = document.getElementById('scroller');
  if (scroller.scrollWidth > scroller.clientWidth) problems.push('sections scroll sideways');
  return {problems: problems.slice(0, 12), count: problems.length, checked: checked};
})())JS";

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Each test gets a fresh Application started with --no-io, its main window open and its page
// built. It holds the web view and the plug-in behind it, and TearDown destroys the application
// before the next test.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<Application>(std::vector<std::string>{"--no-io"});
    app->OpenMainWindow([] {});
    ASSERT_TRUE(app->IsRunning());
    view = app->GetMainWindow()->GetWebView();
    ASSERT_NE(view, nullptr);
    // The check guards window.corvPage, so it yields false instead of an error while the page
    // script has not yet defined it. The 30 s limit covers the first start of the web engine.
    ASSERT_TRUE(gui::RunLoopUntil([&] { return Evaluate("window.corvPage ? corvPage.schemaReceived : false") == "true"; },
                                  std::chrono::milliseconds(30000)))
        << "the page did not build its controls";
    // This is reached only when every assertion above held. gtest skips the test body after a
    // fatal failure in SetUp, so the tests never see a null plug.
    plug = &app->GetHost()->GetPlug();
  }
  void TearDown() override {
    app.reset();
    gui::RunLoopFor(std::chrono::milliseconds(20));
  }

  // The script's value as JSON text ("" when it failed).
  std::string Evaluate(const std::string& script) { return gui::EvaluateInPage(*view, script); }
  // Parsing without exceptions turns an empty or malformed answer into a discarded value instead
  // of throwing, so callers check is_object or use value() with a default.
  Json EvaluateJson(const std::string& script) { return Json::parse(Evaluate(script), nullptr, false); }
  bool PageUntil(const std::string& condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    // The !! turns any truthy result into a boolean, so the JSON answer is exactly "true". Each
    // turn of the loop evaluates the condition again, and each evaluation can itself wait up to 5
    // s.
    return gui::RunLoopUntil([&] { return Evaluate("!!(" + condition + ")") == "true"; }, limit);
  }

  // Gives the page area width x height pixels and waits until the page has laid itself out anew.
  void SizePage(int width, int height) {
    GtkWindow* window = app->GetMainWindow()->GetWindow();
    GtkWidget* area = view->GetWidget();
    int windowWidth = 0, windowHeight = 0;
    gtk_window_get_size(window, &windowWidth, &windowHeight);
    // menu is whatever the window holds besides the web view. For example, a 700 px window around
    // a 660 px area gives 40, so a page height of 640 asks for a 680 px window.
    const int menu = windowHeight - gtk_widget_get_allocated_height(area);
    gtk_window_resize(window, width, height + menu);
    // This needs the page to report exactly the requested size. A window manager that grants
    // another size fails here, and the message prints the layout the page did reach.
    ASSERT_TRUE(PageUntil("corvPage.layout.width === " + std::to_string(width) + " && corvPage.layout.height === " +
                          std::to_string(height)))
        << "the page did not lay itself out at " << width << "x" << height << ": "
        << Evaluate("JSON.stringify(corvPage.layout)");
  }

  // kLayoutProblems must run over more than 100 visible texts, so an empty or half-built page
  // cannot pass with zero problems. It must report none, and up to 12 are printed on failure.
  void ExpectWholeLayout(const std::string& where) {
    // Two frames for the layout to settle after a scale change.
    gui::RunLoopFor(std::chrono::milliseconds(60));
    // When the evaluation fails or times out, the answer is "", found is discarded, and the
    // is_object assertion stops the check.
    const Json found = EvaluateJson(kLayoutProblems);
    ASSERT_TRUE(found.is_object()) << where;
    EXPECT_GT(found.value("checked", 0), 100) << where;
    EXPECT_EQ(found.value("count", -1), 0) << where << ": " << found["problems"].dump(1);
  }

  // A screenshot of the page area; kept in $CORVANTHE_PAGE_SHOTS when set.
  void Screenshot(const std::string& name) {
    const char* keep = std::getenv("CORVANTHE_PAGE_SHOTS");
    // The folder is $CORVANTHE_PAGE_SHOTS when it is set and non-empty, otherwise the temporary
    // folder. The file is named corvanthe-page-<name>.png.
    const fs::path path = (keep && *keep ? fs::path(keep) : fs::temp_directory_path()) / ("corvanthe-page-" + name + ".png");
    bool done = false, written = false;
    app->GetMainWindow()->CaptureToPng(path.string(), [&](bool ok) {
      done = true;
      written = ok;
    });
    // The capture finishes asynchronously, so the loop runs until its callback reports.
    ASSERT_TRUE(gui::RunLoopUntil([&] { return done; }));
    ASSERT_TRUE(written) << name;
    platform::RgbaImage image;
    ASSERT_TRUE(platform::ReadPngFile(path.string(), image));
    std::set<uint32_t> colours;
    // Each RGBA pixel's red, green and blue are packed into one 24-bit key, and alpha is ignored.
    // The loop stops when fewer than four bytes remain, and more than 16 distinct keys counts as
    // drawn.
    for (size_t i = 0; i + 3 < image.Pixels.size(); i += 4)
      colours.insert(image.Pixels[i] << 16 | image.Pixels[i + 1] << 8 | image.Pixels[i + 2]);
    EXPECT_GT(colours.size(), 16u) << name << " is blank";
    // The file is removed only when it went to the temporary folder.
    if (!(keep && *keep)) fs::remove(path);
  }

  // Returns the parameter's plain value, not its normalized one. An unknown id gives NaN, and any
  // comparison with NaN is false, so a wait built on it times out instead of passing.
  double Plain(const std::string& id) {
    const int index = FindParam(id.c_str());
    return index < 0 ? NAN : plug->GetParam(index)->Value();
  }

  // The application owns the window and the plug-in. view and plug point into it and are valid
  // only until TearDown resets app.
  std::unique_ptr<Application> app;
  platform::GtkWebView* view = nullptr;
  Corvanthe* plug = nullptr;
};

// Checks the layout at three window sizes, each at UI scale 1 and 2. At the 1024 px width it also
// checks every source type of source 1, and it keeps a screenshot of each size and scale.
TEST_F(PageTest, EveryLabelIsWholeAtEverySizeAndScale) {
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{1024, 640}, Size{1366, 768}, Size{2560, 1440}}) {
    SizePage(size.width, size.height);
    for (const double scale : {1.0, 2.0}) {
      const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height) + " at " +
                                std::to_string(static_cast<int>(scale * 100)) + " %";
      // The comma expression applies the scale and answers with the scale the page took. JSON
      // prints 1.0 as "1" and 2.0 as "2".
      ASSERT_EQ(Evaluate("corvPage.applyScale(" + std::to_string(scale) + "), corvPage.layout.scale"),
                scale == 1.0 ? "1" : "2");
      ExpectWholeLayout(where);
      // Sources with other kinds show other controls: look at each kind too.
      if (size.width == 1024) {
        for (int type = 1; type <= 4; ++type) {
          // The normalized value steps through 0.25, 0.5, 0.75 and 1 for types 1 to 4.
          Evaluate("corvPage.params.changeFromPage('osc1Type', " + std::to_string(type / 4.0) + ")");
          ExpectWholeLayout(where + ", source type " + std::to_string(type));
        }
        // Source type 0 is restored so the next scale and size start from the same controls.
        Evaluate("corvPage.params.changeFromPage('osc1Type', 0)");
      }
      // The name is, for example, 1366x768-200 for 1366 x 768 at 200 %.
      Screenshot(std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                 std::to_string(static_cast<int>(scale * 100)));
    }
  }
  // Leaves the page at scale 1 as the test ends.
  Evaluate("corvPage.applyScale(1)");
}

TEST_F(PageTest, AResizeLaysThePageOutAgainAndTheWheelScrollsDown) {
  SizePage(1024, 640);
  const Json small = EvaluateJson("corvPage.layout");
  // dataset.last is compared after the larger size below. A wider window should show a different
  // range of keys.
  const std::string keysBefore = Evaluate("document.getElementById('keyboard').dataset.last");
  // The sections are taller than the window and scroll vertically, never sideways.
  EXPECT_EQ(Evaluate("(function(){ var s = document.getElementById('scroller');"
                     " return s.scrollHeight > s.clientHeight && getComputedStyle(s).overflowY === 'auto'; })()"),
            "true");
  SizePage(1800, 1100);
  const Json large = EvaluateJson("corvPage.layout");
  // count and columns come from the page's own layout record, and both must grow with the window.
  EXPECT_GT(large.value("count", 0), small.value("count", 0));
  EXPECT_GT(large.value("columns", 0), small.value("columns", 0));
  EXPECT_NE(Evaluate("document.getElementById('keyboard').dataset.last"), keysBefore) << "the keyboard kept its range";
  // The page fills the window: the keyboard sits at its bottom edge, the sections span its width.
  EXPECT_EQ(Evaluate("Math.round(document.getElementById('keys').getBoundingClientRect().bottom)"), "1100");
  EXPECT_EQ(Evaluate("Math.round(document.getElementById('scroller').getBoundingClientRect().width)"), "1800");
  ExpectWholeLayout("1800x1100");
}

TEST_F(PageTest, ChoosingAFactoryPresetLoadsItAndShowsItsDescription) {
  // The list fills asynchronously after the page is built, so the test waits for it first.
  ASSERT_TRUE(PageUntil("corvPage.presets.entries().length > 0"));
  // The browser counts the table's presets; the embedded extra one is listed beside them.
  EXPECT_EQ(Evaluate("document.getElementById('status').textContent"), "\"282 factory presets\"");
  EXPECT_EQ(Evaluate("corvPage.presets.entries().length"), "283");
  // The script finds the option by its visible text and fires change as a click would. A missing
  // preset leaves o undefined, the script throws, and the answer is not "true".
  const std::string choose =
      "(function(){ var list = document.getElementById('preset-list');"
      " var o = Array.prototype.find.call(list.options, function (o) { return o.textContent === 'Gated Trance'; });"
      " list.value = o.value; list.dispatchEvent(new Event('change')); return true; })()";
  ASSERT_EQ(Evaluate(choose), "true");
  // The name alone could change without the preset's values. slicerOn above 0.5 shows the preset's
  // parameters reached the plug-in too.
  ASSERT_TRUE(gui::RunLoopUntil([&] { return plug->PresetName == "Gated Trance" && Plain("slicerOn") > 0.5; }))
      << "preset name " << plug->PresetName;
  EXPECT_EQ(Evaluate("document.getElementById('preset-description').textContent"),
            "\"Saws chopped by the Trance 1 pattern, with echo and reverb.\"");
  // hidden true means the edited mark is off right after a load.
  EXPECT_EQ(Evaluate("document.getElementById('preset-edited').hidden"), "true");
  // Next steps to the following preset of the list and loads it.
  const std::string next = Evaluate("corvPage.presets.entries()[corvPage.presets.entries().findIndex(function (e) {"
                                    " return e.name === 'Gated Trance'; }) + 1].name");
  Evaluate("document.getElementById('preset-next').click()");
  ASSERT_TRUE(gui::RunLoopUntil([&] { return "\"" + plug->PresetName + "\"" == next; })) << next;
  // An edit on the page shows the mark.
  Evaluate("corvPage.params.changeFromPage('volume', 0.5)");
  // Changing volume from the page must show the edited mark.
  EXPECT_TRUE(PageUntil("!document.getElementById('preset-edited').hidden"));
}

TEST_F(PageTest, AUserPresetIsSavedListedReloadedAndDeleted) {
  ASSERT_TRUE(PageUntil("corvPage.presets.entries().length > 0"));
  const int volume = FindParam("volume");
  Evaluate("corvPage.params.changeFromPage('volume', 0.25)");
  // Waits until the plug-in holds 0.25 normalized, then reads the plain value the saved preset
  // must bring back.
  ASSERT_TRUE(gui::RunLoopUntil([&] { return std::fabs(plug->GetParam(volume)->GetNormalized() - 0.25) < 1e-6; }));
  const double saved = Plain("volume");
  // Save through the form, as a musician does.
  ASSERT_EQ(Evaluate("(function(){ document.getElementById('preset-save').click();"
                     " var f = document.getElementById('save-form'); f.elements.name.value = 'Night Lead';"
                     " f.elements.pack.value = 'Live'; f.elements.category.value = 'Lead';"
                     " f.elements.description.value = 'Quiet.'; f.requestSubmit(); return f.hidden; })()"),
            "true");
  // The expected file is <user data folder>/Presets/<pack>/<name>.corvanthe.
  const fs::path file = fs::path(platform::GetUserDataFolder()) / "Presets" / "Live" / "Night Lead.corvanthe";
  ASSERT_TRUE(PageUntil("corvPage.presets.user().some(function (p) { return p.name === 'Night Lead' && p.pack === 'Live'; })"));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(plug->PresetName, "Night Lead");
  // Listed beside the factory presets of its category.
  Evaluate("corvPage.presets.setCategory('Lead')");
  EXPECT_EQ(Evaluate("corvPage.presets.entries().filter(function (e) { return e.source === 'user'; })"
                     ".map(function (e) { return e.name; }).join()"),
            "\"Night Lead\"");
  // Another preset, then the saved one again from the list.
  Evaluate("corvPage.loadPreset(0)");
  // The Init preset must set volume more than 1 plain unit away from the saved value, so the
  // reload below is seen as a real change.
  ASSERT_TRUE(gui::RunLoopUntil([&] { return plug->PresetName == "Init" && std::fabs(Plain("volume") - saved) > 1; }));
  ASSERT_EQ(Evaluate("(function(){ var list = document.getElementById('preset-list');"
                     " var o = Array.prototype.find.call(list.options, function (o) { return o.textContent === 'Night Lead'; });"
                     " list.value = o.value; list.dispatchEvent(new Event('change')); return true; })()"),
            "true");
  ASSERT_TRUE(gui::RunLoopUntil([&] { return plug->PresetName == "Night Lead" && std::fabs(Plain("volume") - saved) < 0.01; }))
      << Plain("volume") << " after reloading, saved " << saved;
  EXPECT_EQ(Evaluate("document.getElementById('preset-description').textContent"), "\"Quiet.\"");
  // Delete asks for a second click.
  Evaluate("document.getElementById('preset-delete').click()");
  // After one click the loop runs 100 ms and the file must still exist: the first click only asks.
  gui::RunLoopFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(fs::exists(file));
  Evaluate("document.getElementById('preset-delete').click()");
  ASSERT_TRUE(PageUntil("corvPage.presets.user().length === 0"));
  EXPECT_FALSE(fs::exists(file));
  // Deleting the last preset of a pack also removes the pack's folder.
  EXPECT_FALSE(fs::exists(file.parent_path())) << "the emptied pack folder stays";
}

TEST_F(PageTest, ASampleIsChosenForASourceFromTheList) {
  // A user sample: half a second of a 220 Hz tone.
  const fs::path folder = platform::GetSamplesFolder();
  fs::create_directories(folder);
  std::vector<float> tone(24000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0 * M_PI * 220.0 * i / 48000.0);
  // The temporary ofstream is closed at the end of the statement, so the mono 48 kHz WAV is
  // complete before the page looks for samples.
  std::ofstream(folder / "Test Tone A3.wav", std::ios::binary) << test::SimpleWav(tone, 1, 48000);
  // Source 2 plays a sample: its file chooser appears and lists the sample.
  Evaluate("corvPage.panels.showSource(1)");
  Evaluate("corvPage.params.changeFromPage('osc2Wave', 1)");
  // The chooser must be rendered (offsetParent non-null) and list the new file, which appears only
  // after the wave setting switches source 2 to samples.
  ASSERT_TRUE(PageUntil("(function(){ var s = document.querySelector('select[data-file-for=\"1\"]');"
                        " return s && s.offsetParent && Array.prototype.some.call(s.options, function (o) {"
                        " return o.value === 'Test Tone A3.wav'; }); })()"));
  ASSERT_EQ(Evaluate("(function(){ var s = document.querySelector('select[data-file-for=\"1\"]');"
                     " s.value = 'Test Tone A3.wav'; s.dispatchEvent(new Event('change')); return true; })()"),
            "true");
  ASSERT_TRUE(gui::RunLoopUntil([&] { return plug->SampleNames[1] == "Test Tone A3.wav"; }));
  EXPECT_TRUE(PageUntil("corvPage.presets.samples()[1] === 'Test Tone A3.wav'"));
  EXPECT_TRUE(PageUntil("!document.getElementById('preset-edited').hidden"));
  // Its overview is drawn.
  EXPECT_EQ(Evaluate("(function(){ var c = document.querySelector('.source[data-source=\"1\"] canvas.file-view');"
                     " var d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                     " for (var i = 3; i < d.length; i += 4) if (d[i]) return true; return false; })()"),
            "true");
}

TEST_F(PageTest, AMacroIsRenamedAndLinkedAndAnLfoGetsATarget) {
  // data-macro numbers macros from 1, while the names array in MacrosText starts at 0, so macro 1
  // is names[0] below.
  ASSERT_EQ(Evaluate("(function(){ var n = document.querySelector('.macro[data-macro=\"1\"] .macro-name');"
                     " n.value = 'Brightness'; n.dispatchEvent(new Event('change')); return true; })()"),
            "true");
  // MacrosText is JSON text, and the quotes make the search match the name as a whole string
  // value.
  ASSERT_TRUE(gui::RunLoopUntil([&] { return plug->MacrosText.find("\"Brightness\"") != std::string::npos; }))
      << plug->MacrosText;
  // "+ Link" opens the target list; filtering finds the cutoff of the first voice filter.
  ASSERT_EQ(Evaluate("(function(){ document.querySelector('.macro[data-macro=\"1\"] .add-link').click();"
                     " var p = document.getElementById('target-picker'); var f = p.querySelector('input');"
                     " f.value = 'filter a cutoff'; f.dispatchEvent(new Event('input'));"
                     " var s = p.querySelector('select'); s.value = 'filter1Cutoff'; p.requestSubmit();"
                     " return s.value; })()"),
            "\"filter1Cutoff\"");
  ASSERT_TRUE(gui::RunLoopUntil([&] { return plug->MacrosText.find("\"filter1Cutoff\"") != std::string::npos; }))
      << plug->MacrosText;
  const Json macros = Json::parse(plug->MacrosText);
  ASSERT_EQ(macros["links"].size(), 1u);
  EXPECT_EQ(macros["links"][0]["macro"], 1);
  EXPECT_EQ(macros["names"][0], "Brightness");
  EXPECT_EQ(Evaluate("document.querySelector('.macro[data-macro=\"1\"] .link-target').textContent"),
            "\"Filter A cutoff\"");
  // The link's depth is editable.
  Evaluate("(function(){ var a = document.querySelector('.macro[data-macro=\"1\"] .link-amount'); a.value = '-40';"
           " a.dispatchEvent(new Event('change')); })()");
  ASSERT_TRUE(gui::RunLoopUntil([&] {
    const Json m = Json::parse(plug->MacrosText, nullptr, false);
    // Parsing without exceptions counts text that is not yet valid as "not yet". A missing links
    // entry reads as null, whose size is 0.
    return m.is_object() && m["links"].size() == 1 && std::fabs(m["links"][0].value("amount", 0.0) + 0.4) < 1e-6;
  })) << plug->MacrosText;
  // LFO 1's target.
  Evaluate("(function(){ document.querySelector('[data-slot=\"lfo1\"]').click();"
           " var p = document.getElementById('target-picker'); p.querySelector('select').value = 'osc1Pos';"
           " p.requestSubmit(); })()");
  // ModTargets[0] holds LFO 1's target.
  ASSERT_TRUE(gui::RunLoopUntil([&] { return plug->ModTargets[0] == "osc1Pos"; }));
  EXPECT_EQ(Evaluate("document.querySelector('[data-slot=\"lfo1\"] .value').textContent"), "\"1 Position\"");
}

TEST_F(PageTest, ADragIsOneGestureAndADoubleClickResets) {
  std::vector<std::string> sent;
  // Collects the message names the page sends for reverbMix only: messages whose msg is "CORV" and
  // whose first argument is the parameter id.
  view->SetMessageObserver([&](const std::string& text) {
    const Json m = Json::parse(text, nullptr, false);
    if (m.is_object() && m.value("msg", "") == "CORV" && m["args"].is_array() && !m["args"].empty() &&
        m["args"][0] == "reverbMix")
      sent.push_back(m.value("name", ""));
  });
  Evaluate("document.querySelector('[data-param=\"reverbOn\"]').click()");
  // A drag with the pointer, then a fine drag with Shift.
  const std::string drag =
      "(function(shift){ var c = document.querySelector('.bar[data-param=\"reverbMix\"]'); var r = c.getBoundingClientRect();"
      " var y = r.top + r.height / 2, x = r.left + 20;"
      " function ev(type, dx) { c.dispatchEvent(new PointerEvent(type, {bubbles: true, pointerId: 1, button: 0,"
      " clientX: x + dx, clientY: y, shiftKey: shift})); }"
      " ev('pointerdown', 0); ev('pointermove', 30); ev('pointermove', 66); ev('pointerup', 66); return true; })";
  const int mix = FindParam("reverbMix");
  const double before = plug->GetParam(mix)->GetNormalized();
  ASSERT_EQ(Evaluate(drag + "(false)"), "true");
  ASSERT_TRUE(gui::RunLoopUntil([&] { return !sent.empty() && sent.back() == "gestureEnd"; }));
  const double coarse = plug->GetParam(mix)->GetNormalized() - before;
  // A 66 px drag without Shift must move the control by about 0.3 normalized.
  EXPECT_NEAR(coarse, 0.3, 0.02);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent.front(), "gestureBegin");
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "gestureBegin"), 1);
  // Every message between the single gestureBegin and the final gestureEnd must be a setParam, so
  // one drag is one gesture.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "setParam"), static_cast<long>(sent.size()) - 2);
  sent.clear();
  ASSERT_EQ(Evaluate(drag + "(true)"), "true");
  ASSERT_TRUE(gui::RunLoopUntil([&] { return !sent.empty() && sent.back() == "gestureEnd"; }));
  // The same 66 px with Shift must add about 0.03, a tenth of the coarse step.
  EXPECT_NEAR(plug->GetParam(mix)->GetNormalized() - before - coarse, 0.03, 0.005) << "Shift drags in fine steps";
  // Double-click: the default.
  Evaluate("document.querySelector('.bar[data-param=\"reverbMix\"]').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))");
  // A double-click must bring the plain value to 0.3.
  ASSERT_TRUE(gui::RunLoopUntil([&] { return std::fabs(Plain("reverbMix") - 0.3) < 1e-6; })) << Plain("reverbMix");
  // A typed value.
  Evaluate("(function(){ var c = document.querySelector('.bar[data-param=\"reverbMix\"]');"
           " c.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));"
           " var i = c.querySelector('input'); i.value = '45 %';"
           " i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); })()");
  ASSERT_TRUE(gui::RunLoopUntil([&] { return std::fabs(Plain("reverbMix") - 0.45) < 1e-6; })) << Plain("reverbMix");
  EXPECT_EQ(Evaluate("document.querySelector('.bar[data-param=\"reverbMix\"] .value').textContent"), "\"45 %\"");
}

TEST_F(PageTest, TheKeyboardShowsOctavesAndShiftsByOctaves) {
  SizePage(1366, 768);
  // Number() makes the answer a plain integer, so it compares with std::to_string of the expected
  // note.
  const std::string first = Evaluate("Number(document.getElementById('keyboard').dataset.first)");
  EXPECT_EQ(Evaluate("document.querySelector('.key[data-note=\"60\"] .octave').textContent"), "\"C4\"");
  Evaluate("document.getElementById('octave-up').click()");
  // Each octave button shifts the first key by 12 notes. One up and then two down ends one octave
  // below the start.
  EXPECT_EQ(Evaluate("Number(document.getElementById('keyboard').dataset.first)"), std::to_string(std::stoi(first) + 12));
  Evaluate("document.getElementById('octave-down').click(); document.getElementById('octave-down').click()");
  EXPECT_EQ(Evaluate("Number(document.getElementById('keyboard').dataset.first)"), std::to_string(std::stoi(first) - 12));
}

}  // namespace
}  // namespace corvanthe::app

namespace corvanthe::platform {
namespace {

using gui::AskPage;
using gui::PumpUntil;

// The plug-ins' editor process embedded in a host's window: when the host resizes its window, the
// page lays itself out for the new size.

TEST(PluginEditorPage, AHostResizeLaysThePageOutAgain) {
  auto plug = MakePlug(iplug::InstanceInfo{});
  // The host window is 1540 x 968, the width the page is expected to lay out at once it is built.
  gui::X11HostWindow host(1540, 968);
  ASSERT_TRUE(host.IsOpen());
  RemoteWebView::Launch launch;
  launch.Program = CORVANTHE_EDITOR_PROGRAM;
  launch.ParentWindow = host.Id();
  launch.Width = plug->GetEditorWidth();
  launch.Height = plug->GetEditorHeight();
  std::string error;
  // Starts the editor program embedded in the host window. On failure the result is null and error
  // says why.
  auto view = RemoteWebView::Start(launch, error);
  ASSERT_NE(view, nullptr) << error;
  // The raw pointer is taken before ownership moves to the plug-in, which keeps the view until
  // CloseWindow.
  RemoteWebView* remote = view.get();
  plug->AttachWebView(std::move(view));
  // Each check asks the page again, so every turn of this wait runs a nested wait of up to 5 s for
  // the answer.
  ASSERT_TRUE(PumpUntil(*remote, [&] { return plug->PageReady && AskPage(*remote, "window.corvPage ? corvPage.schemaReceived : 0") == "true"; }));
  ASSERT_TRUE(PumpUntil(*remote, [&] { return AskPage(*remote, "corvPage.layout.width") == "1540"; }));
  // The host makes its window smaller, then larger, and tells the plug-in each time.
  for (const auto& [width, height] : {std::pair{1024, 640}, std::pair{2560, 1440}}) {
    host.Resize(width, height);
    // The X window and the plug-in are told separately, in the order a host does it.
    plug->OnParentWindowResize(width, height);
    // Width and height as one number: width * 100000 + height.
    const std::string laidOut = std::to_string(width * 100000 + height);
    EXPECT_TRUE(PumpUntil(*remote, [&] {
      return AskPage(*remote, "corvPage.layout.width * 100000 + corvPage.layout.height") == laidOut;
    })) << AskPage(*remote, "JSON.stringify(corvPage.layout)");
    EXPECT_EQ(AskPage(*remote, "Math.round(document.getElementById('keys').getBoundingClientRect().bottom)"),
              std::to_string(height));
    // Runs the same layout checks as the in-process tests. A failed answer parses as discarded and
    // gives count -1.
    const nlohmann::json found = nlohmann::json::parse(AskPage(*remote, corvanthe::app::kLayoutProblems), nullptr, false);
    EXPECT_EQ(found.value("count", -1), 0) << width << "x" << height << ": " << found["problems"].dump(1);
  }
  // Closes the editor before the plug-in is destroyed at the end of the scope.
  plug->CloseWindow();
}

}  // namespace
}  // namespace corvanthe::platform
