#pragma once
// The application from start to end: the device host with the plug-in, the UI timer, the main
// window with the editor, and the shut-down in the right order. RunApplication is the program;
// tests build an Application themselves to drive it without a second process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppHost.h"
#include "app/CommandLine.h"
#include "app/MainWindow.h"

namespace corvanthe::app {

class Application {
 public:
  // Creates the host (and with it the plug-in and its UI timer), takes the command line's options,
  // starts the host and its audio. GTK must be initialised.
  explicit Application(const CommandLineOptions& options);
  // The same from the words after the program name; words that do not parse throw
  // std::invalid_argument (the program checks them before it gets here).
  explicit Application(const std::vector<std::string>& words);
  // Whatever still exists is shut down as the window's end would do it.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Opens the main window, which opens the editor. onEnded runs once the window is gone and the host
  // has been shut down.
  void OpenMainWindow(std::function<void()> onEnded);

  const CommandLineOptions& GetOptions() const { return mOptions; }
  // Null once the window has ended the program.
  AppHost* GetHost() const { return mHost.get(); }
  MainWindow* GetMainWindow() const { return mWindow.get(); }
  bool IsRunning() const { return mWindow && mWindow->IsAlive(); }
  // The UI timer's pace now, in milliseconds: the framework's while anything passes to or from the
  // page, slower once it has been quiet for a while.
  unsigned UITimerInterval() const;

 private:
  void StartUITimer(bool resting = false);
  void StopUITimer();
  // A message from the page or MIDI input: a resting UI timer returns to the framework's pace.
  void WakeUITimer();
  // One tick of the UI timer; false when it has started the timer anew at another pace.
  bool OnUITimerTick();
  void OnWindowDestroyed();

  std::unique_ptr<AppHost> mHost;
  CommandLineOptions mOptions;
  std::unique_ptr<MainWindow> mWindow;
  std::function<void()> mOnEnded;
  unsigned mUITimerSource = 0;
  bool mUITimerResting = false;
  int mQuietTicks = 0;
  // Shared with the MIDI driver's thread, which wakes a resting timer through the main loop.
  struct UITimerWake {
    std::atomic<bool> Resting{false};
    Application* App = nullptr;  // main thread only; null once the application is gone
  };
  std::shared_ptr<UITimerWake> mWake = std::make_shared<UITimerWake>();
  uint64_t mLastPageTraffic = 0;
};

// The program: the command line (--help and --version print and quit; a mistake prints one line and
// quits without a window), single instance, GTK, the Application, the main loop. Answers the exit
// code: 0 after a normal end and when another instance already runs, 2 for a command-line mistake or
// a screenshot that could not be written, 1 when start-up or the loop failed.
int RunApplication(int argc, char** argv);

}  // namespace corvanthe::app
