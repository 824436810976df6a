#include "app/Application.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "app/DesktopFileDialogs.h"
#include "app/SingleInstance.h"
#include "platform/Folders.h"
#include "plugin/Corvanthe.h"

namespace corvanthe::app {

namespace {

CommandLineOptions ParsedOrThrow(const std::vector<std::string>& words) {
  CommandLineOptions options;
  std::string error;
  if (!ParseCommandLine(words, options, error)) throw std::invalid_argument(error);
  return options;
}

}  // namespace

Application::Application(const std::vector<std::string>& words) : Application(ParsedOrThrow(words)) {}

Application::Application(const CommandLineOptions& options) : mOptions(options) {
  mHost = std::make_unique<AppHost>();
  // Errors for the user appear in boxes that never wait for an answer, owned by the main window
  // once it exists.
  mHost->SetMessageFunction([this](const std::string& text, const std::string& title) {
    ShowMessageBox(mWindow ? mWindow->GetWindow() : nullptr, title, text, false, nullptr);
  });
  mWake->App = this;
  StartUITimer();
  mHost->Plug().SetPageMessageObserver([this] { WakeUITimer(); });
  // MIDI input arrives on the driver's thread: it asks the main loop, once per rest, to wake the
  // timer. The wake holds the shared record, so a late one finds the application gone and does nothing.
  mHost->SetMidiInputObserver([wake = mWake] {
    if (!wake->Resting.exchange(false, std::memory_order_acq_rel)) return;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          if (Application* app = (*static_cast<std::shared_ptr<UITimerWake>*>(data))->App) app->WakeUITimer();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<UITimerWake>(wake),
        [](gpointer data) { delete static_cast<std::shared_ptr<UITimerWake>*>(data); });
  });
  // The page's import and export dialogs open over the main window.
  if (Corvanthe* plug = mHost->PlugAs<Corvanthe>()) {
    plug->Dialogs = std::make_shared<DesktopFileDialogs>([this] { return mWindow ? mWindow->GetWindow() : nullptr; });
  }
  mHost->SetNoIO(mOptions.NoIO);
  mHost->SetScreenshotPath(mOptions.ScreenshotPath);
  // Device errors reach the user in a message box that does not wait (owned by the window once it
  // exists); a run without devices has none to report and keeps them on the error stream.
  if (!mHost->IsNoIO()) {
    mHost->SetMessageFunction([this](const std::string& text, const std::string& title) {
      std::fprintf(stderr, "corvanthe: %s: %s\n", title.c_str(), OnOneLine(text).c_str());
      ShowMessageBox(mWindow && mWindow->IsAlive() ? mWindow->GetWindow() : nullptr, title, text, false, nullptr);
    });
  }
  mHost->InitStandaloneHost();
  // From here audio callbacks may arrive, before any window exists.
  mHost->ApplyAudioSettings();
}

Application::~Application() {
  mWake->App = nullptr;
  if (mWindow) mWindow->Destroy();
  mWindow.reset();
  // A host that outlived its window (the window never opened) ends the same way.
  StopUITimer();
  mHost.reset();
}

namespace {

// With nothing passing to or from the page for a second (no value, meter, scope or note to show,
// no request), the UI timer rests at a slow pace: an idle window then costs next to nothing. A
// message from the page or MIDI input wakes it at once; a resting tick that finds something to
// send (a sample loaded in the background) returns to the framework's pace too.
constexpr int kQuietTicksBeforeResting = 50;
constexpr unsigned kRestingIntervalMilliseconds = 1000;

}  // namespace

void Application::StartUITimer(bool resting) {
  iplug::Timer& timer = mHost->Plug().GetUITimer();
  mUITimerResting = resting;
  mWake->Resting.store(resting, std::memory_order_release);
  mUITimerSource = g_timeout_add(
      resting ? kRestingIntervalMilliseconds : timer.GetInterval(),
      [](gpointer data) -> gboolean {
        return static_cast<Application*>(data)->OnUITimerTick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this);
}

bool Application::OnUITimerTick() {
  if (!mHost) return true;
  iplug::IPlugInstance& plug = mHost->Plug();
  plug.GetUITimer().Tick();
  const uint64_t traffic = plug.PageTrafficCount();
  mQuietTicks = traffic == mLastPageTraffic ? mQuietTicks + 1 : 0;
  mLastPageTraffic = traffic;
  const bool rest = mQuietTicks >= kQuietTicksBeforeResting;
  if (rest == mUITimerResting) return true;
  StartUITimer(rest);
  return false;
}

void Application::StopUITimer() {
  if (mUITimerSource) g_source_remove(mUITimerSource);
  mUITimerSource = 0;
  mWake->Resting.store(false, std::memory_order_release);
}

void Application::WakeUITimer() {
  mQuietTicks = 0;
  if (!mUITimerResting || !mUITimerSource || !mHost) return;
  StopUITimer();
  StartUITimer(false);
}

unsigned Application::UITimerInterval() const {
  if (!mUITimerSource || !mHost) return 0;
  return mUITimerResting ? kRestingIntervalMilliseconds : mHost->Plug().GetUITimer().GetInterval();
}

void Application::OpenMainWindow(std::function<void()> onEnded) {
  mOnEnded = std::move(onEnded);
  mWindow = std::make_unique<MainWindow>(*mHost, mOptions.ScreenshotPath, [this] { OnWindowDestroyed(); });
  // Without its resources folder the window stays empty: say where the page was looked for.
  const platform::ResourcesSearch resources = platform::SearchResources();
  if (!resources.Found()) {
    const std::string text = platform::DescribeMissingResources(resources);
    std::fprintf(stderr, "corvanthe: %s\n", text.c_str());
    ShowMessageBox(mWindow->GetWindow(), "Corvanthe", text, false, nullptr);
  }
}

void Application::OnWindowDestroyed() {
  // The editor is closed already; the host stops its audio with a fade, closes MIDI and deletes the
  // plug-in.
  StopUITimer();
  mHost.reset();
  if (auto ended = std::move(mOnEnded)) ended();
}

namespace {

int RunProgram(int argc, char** argv, const CommandLineOptions& options) {
  std::string error;
  const std::string runtimeFolder = SingleInstance::FindRuntimeFolder(error);
  std::unique_ptr<SingleInstance> instance;
  if (runtimeFolder.empty()) {
    std::fprintf(stderr, "corvanthe: %s; starting without the single-instance check\n", error.c_str());
  } else {
    switch (SingleInstance::Acquire(runtimeFolder, instance, error)) {
      case SingleInstance::Outcome::kAlreadyRunning:
        return 0;
      case SingleInstance::Outcome::kFailed:
        std::fprintf(stderr, "corvanthe: %s; starting without the single-instance check\n", error.c_str());
        break;
      case SingleInstance::Outcome::kFirst:
        break;
    }
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "corvanthe: cannot open the display\n");
    return 1;
  }

  Application application(options);
  // Without devices the plug-in still runs in real time, silently, so that the page's keyboard,
  // held notes and meter work; a screenshot run needs none of it.
  if (options.NoIO && options.ScreenshotPath.empty()) application.GetHost()->StartSilentClock();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  application.OpenMainWindow([loop] { g_main_loop_quit(loop); });
  if (instance) {
    instance->ListenForRaise([&application] {
      if (MainWindow* window = application.GetMainWindow()) window->Present();
    });
  }
  // Asked to stop by the session or a terminal: end as the Quit command does.
  const auto quit = +[](gpointer data) -> gboolean {
    if (MainWindow* window = static_cast<Application*>(data)->GetMainWindow()) window->Destroy();
    return G_SOURCE_CONTINUE;
  };
  const guint terminate = g_unix_signal_add(SIGTERM, quit, &application);
  const guint interrupt = g_unix_signal_add(SIGINT, quit, &application);
  const guint hangUp = g_unix_signal_add(SIGHUP, quit, &application);

  if (application.IsRunning()) g_main_loop_run(loop);

  g_source_remove(terminate);
  g_source_remove(interrupt);
  g_source_remove(hangUp);
  g_main_loop_unref(loop);
  if (!options.ScreenshotPath.empty()) {
    const MainWindow* window = application.GetMainWindow();
    const MainWindow::Screenshot result = window ? window->AutoScreenshotResult() : MainWindow::Screenshot::kNotTaken;
    if (result != MainWindow::Screenshot::kWritten) {
      std::fprintf(stderr, "corvanthe: Cannot write the screenshot \"%s\": %s\n", options.ScreenshotPath.c_str(),
                   result == MainWindow::Screenshot::kFailed ? "the picture could not be taken or saved."
                                                            : "the window closed before it was taken.");
      return 2;
    }
  }
  return 0;
}

}  // namespace

int RunApplication(int argc, char** argv) {
  try {
    // GTK's own options (--display and the like) are taken out first, without opening a display, so
    // that what is left is ours and a mistake in it never opens a window.
    gtk_parse_args(&argc, &argv);
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    CommandLineOptions options;
    std::string error;
    if (!ParseCommandLine(words, options, error)) {
      std::fprintf(stderr, "corvanthe: %s\n", error.c_str());
      return 2;
    }
    if (options.ShowHelp) {
      std::printf("%s\n", kCommandLineHelp);
      return 0;
    }
    if (options.ShowVersion) {
      std::printf("corvanthe %s\n", iplug::VersionToString(MakeConfig().VendorVersion).c_str());
      return 0;
    }
    if (!options.ScreenshotPath.empty() && !CheckScreenshotPath(options.ScreenshotPath, error)) {
      std::fprintf(stderr, "corvanthe: %s\n", error.c_str());
      return 2;
    }
    return RunProgram(argc, argv, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvanthe: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "corvanthe: start-up failed\n");
  }
  return 1;
}

}  // namespace corvanthe::app
