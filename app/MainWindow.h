#pragma once
// The application's main window: a "File" menu (Preferences..., Quit), the keyboard commands
// Ctrl+comma (Preferences), Ctrl+Q (Quit) and Ctrl+Shift+S (screenshot), and the editor page
// filling the rest.
// It lives on the GTK main thread. Destroying the window (Quit, the close box, the end of an
// automatic screenshot) closes the editor and then tells the owner, which ends the program.

#include <functional>
#include <string>

#include "app/AppHost.h"
#include "platform/gtk/PngFile.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace corvanthe::platform {
class GtkWebView;
}

namespace corvanthe::app {

enum class MainCommand { kPreferences, kQuit, kScreenshot };

// Messages to the user. They never wait for an answer: a run without anyone at the screen must go
// on. The choice handler, when given, hears true for Yes.
using MessageBoxFunction =
    std::function<void(GtkWindow* owner, const std::string& title, const std::string& text, bool askYesNo,
                       std::function<void(bool yes)> onChoice)>;
void ShowMessageBox(GtkWindow* owner, const std::string& title, const std::string& text, bool askYesNo,
                    std::function<void(bool yes)> onChoice);

class MainWindow {
 public:
  // The screenshot path, when not empty, makes the window capture itself shortly after the page has
  // loaded and then close. onDestroyed runs once, after the editor has been closed.
  MainWindow(AppHost& host, const std::string& screenshotPath, std::function<void()> onDestroyed);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* GetWindow() const;
  bool IsAlive() const { return mWindow != nullptr; }
  // The editor's view while the editor is open, else nullptr.
  platform::GtkWebView* GetWebView() const { return mWebView; }

  void RunCommand(MainCommand command);
  // Brings the window to the front (a second start asked for it).
  void Present();
  // Destroys the window; nothing happens when it is gone already.
  void Destroy();

  // The page area (the window without its menu) as a PNG of its device pixels; done hears whether
  // the file was written completely. Never called after the window is gone.
  void CaptureToPng(const std::string& path, std::function<void(bool written)> done);

  // The file name the screenshot command writes: the temporary folder, "Corvanthe_screenshot_",
  // the local time as YYYYMMDD_HHMMSS, ".png".
  static std::string MakeScreenshotPath();

  void SetMessageBoxFunction(MessageBoxFunction function) { mMessageBox = std::move(function); }

  // What became of the automatic screenshot (the command line's --screenshot).
  enum class Screenshot { kNotTaken, kWritten, kFailed };
  Screenshot AutoScreenshotResult() const { return mAutoScreenshot; }

  static constexpr int kAutoScreenshotDelayMilliseconds = 500;
  // An automatic screenshot waits this long at most for the page before it captures what there is.
  static constexpr int kAutoScreenshotPageWaitMilliseconds = 10000;

 private:
  struct Signals;
  void BuildWindow();
  void OpenEditor();
  void SizeToEditor();
  void OnPageAreaAllocated(int width, int height);
  void OnDestroyed();
  void TakeScreenshotCommand();
  void StartAutoScreenshot();
  bool AutoScreenshotStep();

  AppHost& mHost;
  std::string mScreenshotPath;
  std::function<void()> mOnDestroyed;
  MessageBoxFunction mMessageBox = ShowMessageBox;
  GtkWidget* mWindow = nullptr;
  GtkWidget* mBox = nullptr;
  GtkWidget* mMenuBar = nullptr;
  platform::GtkWebView* mWebView = nullptr;  // owned by the plug-in's editor delegate
  unsigned mAutoScreenshotSource = 0;
  unsigned mPageResizeSource = 0;
  int mPendingPageWidth = 0;
  int mPendingPageHeight = 0;
  int mAutoScreenshotWaited = 0;
  int mPageLoadsAtStart = 0;
  bool mCapturing = false;
  Screenshot mAutoScreenshot = Screenshot::kNotTaken;
  // Shared with pending captures, which must not touch a window that is gone.
  std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

}  // namespace corvanthe::app
