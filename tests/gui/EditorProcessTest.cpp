// The plug-ins' editor in its own process, embedded into a plain X11 window as a host would make it:
// the page loads, receives the parameter list, draws inside the host's window, and the process
// ends with the editor or when it is killed, without taking the host along.
#include "platform/RemoteWebView.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/Folders.h"
#include "platform/ProcessTree.h"
#include "plugin/Corvanthe.h"
#include "tests/gui/PageScripts.h"
#include "tests/gui/X11HostWindow.h"

namespace corvanthe::platform {
namespace {

using gui::AskPage;
using gui::PumpUntil;

bool ProcessExists(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

// Sends a page request as the page's own code does; its answer lands in window.corvAnswers[id].
void RequestFromPage(RemoteWebView& view, int id, const std::string& name, const std::string& argsJson) {
  view.EvaluateJavaScript("window.corvAnswers = window.corvAnswers || {}; corvPage.request('" + name + "', " +
                          argsJson + ").then(function (a) { window.corvAnswers[" + std::to_string(id) +
                          "] = a; });");
}

// The answer as JSON text once it has come, or "" when it has not within the time limit.
std::string AnswerOf(RemoteWebView& view, int id, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const std::string probe = "(function () { var a = (window.corvAnswers || {})[" + std::to_string(id) +
                            "]; return a === undefined ? '' : JSON.stringify(a); })()";
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end && !view.IsGone()) {
    answer = AskPage(view, probe);
    // The result is the JSON text of the probe's own string.
    const nlohmann::json text = nlohmann::json::parse(answer, nullptr, false);
    if (text.is_string() && !text.get<std::string>().empty()) return text.get<std::string>();
    PumpUntil(view, [] { return false; }, std::chrono::milliseconds(50));
  }
  return "";
}

// The processes still living whose environment holds NAME=VALUE: an editor started under a mark of
// its own and whatever its web engine started, even after they have lost their parent.
std::vector<pid_t> ProcessesMarked(const std::string& name, const std::string& value) {
  const std::string wanted = name + "=" + value;
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ, variable, '\0'))
      if (variable == wanted) found.push_back(static_cast<pid_t>(std::stoi(pid)));
  }
  return found;
}

// Marks the editors started while it lives (and the processes they start).
class ProcessMark {
 public:
  static constexpr char kName[] = "CORVANTHE_TEST_PROCESS_MARK";
  ProcessMark() : mValue(std::to_string(getpid()) + "-" + std::to_string(++sCount)) {
    setenv(kName, mValue.c_str(), 1);
  }
  ~ProcessMark() { unsetenv(kName); }
  std::vector<pid_t> Living() const { return ProcessesMarked(kName, mValue); }

 private:
  static inline int sCount = 0;
  std::string mValue;
};

// Sets the editor's scripted file choices for the editors started while it lives.
class ScriptedChoices {
 public:
  explicit ScriptedChoices(const std::string& lines) { setenv("CORVANTHE_TEST_FILE_CHOICES", lines.c_str(), 1); }
  ~ScriptedChoices() { unsetenv("CORVANTHE_TEST_FILE_CHOICES"); }
};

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

class EditorFileDialogTest : public EditorProcessTest {
 protected:
  void SetUp() override {
    EditorProcessTest::SetUp();
    char pattern[] = "/tmp/corvanthe-editor-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  // Opens the editor and waits for the page.
  RemoteWebView* OpenReady() {
    std::string error;
    auto view = Open(error);
    EXPECT_NE(view, nullptr) << error;
    if (!view) return nullptr;
    RemoteWebView* remote = view.get();
    plug->AttachWebView(std::move(view));
    if (!PumpUntil(*remote, [&] { return plug->PageReady && AskPage(*remote, "typeof corvPage") == "\"object\""; }))
      return nullptr;
    return remote;
  }
  std::string folder;
};

TEST_F(EditorFileDialogTest, DialogsFromThePageReturnTheChoiceMadeInTheEditorProcess) {
  // Non-ASCII in the folder, as in a user's name.
  const std::string presets = folder + "/Klänge";
  std::filesystem::create_directories(presets);
  const std::string imported = presets + "/Warm Pad.corvanthe";
  std::ofstream(imported, std::ios::binary) << "{\"format\":\"corvanthe-preset\"}\r\n";
  const std::string exported = presets + "/Mine.corvanthepack";
  ScriptedChoices choices(imported + "\n" + exported + "\n\n");
  RemoteWebView* remote = OpenReady();
  ASSERT_NE(remote, nullptr);

  RequestFromPage(*remote, 1, "importPreset", "[]");
  EXPECT_EQ(AnswerOf(*remote, 1), "\"{\\\"format\\\":\\\"corvanthe-preset\\\"}\\r\\n\"");
  EXPECT_FALSE(plug->DialogOpen);

  RequestFromPage(*remote, 2, "exportPreset", "['Mine.corvanthepack', 'a\\nb']");
  EXPECT_EQ(AnswerOf(*remote, 2), "true");
  std::ifstream file(exported, std::ios::binary);
  std::stringstream written;
  written << file.rdbuf();
  EXPECT_EQ(written.str(), "a\r\nb");

  // The third choice is Cancel.
  RequestFromPage(*remote, 3, "importSample", "[]");
  EXPECT_EQ(AnswerOf(*remote, 3), "null");
  EXPECT_EQ(remote->OpenDialogCount(), 0u);
  plug->CloseWindow();
}

TEST_F(EditorFileDialogTest, AnEditorClosedOrKilledWhileItsDialogIsOpenAnswersCancelled) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed" : "closed");
    RemoteWebView* remote = OpenReady();
    ASSERT_NE(remote, nullptr);
    const pid_t pid = remote->GetPid();
    // No scripted choice: the dialog stays open until the editor goes.
    RequestFromPage(*remote, 1, "importPreset", "[]");
    ASSERT_TRUE(PumpUntil(*remote, [&] { return plug->DialogOpen; }));
    PumpUntil(*remote, [] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(remote->OpenDialogCount(), 1u);
    if (kill) {
      ::kill(pid, SIGKILL);
      EXPECT_TRUE(PumpUntil(*remote, [&] { return remote->IsGone(); }));
      EXPECT_FALSE(plug->DialogOpen);
    }
    // The editor ends with its socket, open dialog or not.
    plug->CloseWindow();
    EXPECT_FALSE(ProcessExists(pid));
    EXPECT_FALSE(plug->DialogOpen);
  }
  // The next editor's dialogs work again.
  const std::string file = folder + "/Next.corvanthe";
  std::ofstream(file) << "x";
  ScriptedChoices choices(file);
  RemoteWebView* remote = OpenReady();
  ASSERT_NE(remote, nullptr);
  RequestFromPage(*remote, 4, "importPreset", "[]");
  EXPECT_EQ(AnswerOf(*remote, 4), "\"x\"");
  plug->CloseWindow();
}

// A host automating every parameter as fast as it can (a plug-in validator does this for ten
// seconds) reaches the page as one batch per UI tick. A page flooded with scripts all the same (here
// also sent one by one, as fast as they go) must, once closed, still end its web engine's processes,
// which would otherwise run the backlog without a parent until the engine's watchdog kills them.
TEST_F(EditorProcessTest, ClosedAfterFullRateAutomationTheEditorLeavesNoWebProcessBehind) {
  ProcessMark mark;
  std::string error;
  auto view = Open(error);
  ASSERT_NE(view, nullptr) << error;
  RemoteWebView* remote = view.get();
  const pid_t editor = remote->GetPid();
  plug->AttachWebView(std::move(view));
  ASSERT_TRUE(PumpUntil(*remote, [&] { return plug->PageReady; }));
  const std::vector<pid_t> started = DescendantsOf(editor);
  EXPECT_FALSE(started.empty()) << "the web engine started no process of its own";
  EXPECT_GT(mark.Living().size(), started.size()) << "the mark does not reach the editor's processes";

  const int count = plug->NParams();
  uint32_t random = 1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto nextTick = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end && !remote->IsGone()) {
    for (int i = 0; i < 64; ++i) {
      random = random * 1664525u + 1013904223u;
      const int index = static_cast<int>(random % count);
      const double value = (random >> 8) / 16777216.0;
      plug->SetParameterValueFromMainThread(index, value, true);
      plug->EvaluateJavaScript("SPVFD(" + std::to_string(index) + ", " + std::to_string(value) + ")");
    }
    if (std::chrono::steady_clock::now() >= nextTick) {
      plug->GetUITimer().Tick();
      nextTick += std::chrono::milliseconds(iplug::kUITimerIntervalMilliseconds);
    }
    remote->Pump();
  }
  ASSERT_FALSE(remote->IsGone()) << "the editor did not keep up with the automation";

  const auto closing = std::chrono::steady_clock::now();
  plug->CloseWindow();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, RemoteWebView::kExitLimit)
      << "the editor had to be killed";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(mark.Living().empty());
}

// The threads of a process; 0 once it has gone.
size_t ThreadCount(pid_t pid) {
  std::error_code error;
  size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error))
    ++count;
  return count;
}

// Records when the editor's view exists.
struct ReadyListener : iplug::IWebViewListener {
  bool Ready = false;
  void OnWebViewReady() override { Ready = true; }
  void OnWebContentLoaded() override {}
  void OnMessageFromWebView(const char*) override {}
};

// An editor closed while it is still starting ends by itself, with its web engine's processes,
// instead of waiting to be killed: closed while it opens the display and makes its view (its
// socket watch, the first thread it starts, is running), and closed while its first page loads.
TEST_F(EditorProcessTest, AnEditorClosedWhileStartingEndsByItselfWithItsProcesses) {
  for (const bool pageLoading : {false, true}) {
    SCOPED_TRACE(pageLoading ? "closed while the page loads" : "closed while the view is made");
    ProcessMark mark;
    std::string error;
    auto view = Open(error);
    ASSERT_NE(view, nullptr) << error;
    const pid_t editor = view->GetPid();
    ReadyListener listener;
    view->SetListener(&listener);
    if (pageLoading) {
      ASSERT_TRUE(PumpUntil(*view, [&] { return listener.Ready; }));
      view->LoadFile(GetResourcesFolder() + "/web/index.html");
    } else {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (ThreadCount(editor) < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto closing = std::chrono::steady_clock::now();
    view.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, RemoteWebView::kExitLimit)
        << "the editor had to be killed";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(mark.Living().empty());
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
