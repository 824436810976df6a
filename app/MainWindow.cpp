/*
 * Builds and runs the application's main GTK window: a File menu with Preferences and Quit,
 * keyboard shortcuts, and the plug-in's web view filling the rest, sized to fit both the editor
 * and the screen. Menu items and accelerators both lead to RunCommand. The "destroy" signal drives
 * OnDestroyed, which cancels pending timers and idle sources, closes the plug-in's window, clears
 * the widget pointers and calls the destroy callback once. Screenshots are taken from the web view
 * asynchronously, and the shared mAlive flag keeps a late capture from calling back into a
 * destroyed window.
 */
#include "app/MainWindow.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <utility>

#include <gtk/gtk.h>

#include "app/PreferencesDialog.h"
#include "platform/Shell.h"
#include "platform/gtk/GtkWebView.h"

namespace corvanthe::app {

namespace {

// The tick of the auto-screenshot timer; each AutoScreenshotStep adds it to the time waited.
constexpr int kAutoScreenshotStepMilliseconds = 100;

// The window opens at a size that fits a 1366 x 768 screen with its title bar and a panel (the
// page lays itself out for any size); on a smaller work area it takes what there is.
constexpr int kDefaultPageWidth = 1280;
constexpr int kDefaultPageHeight = 660;

GtkWidget* AddMenuItem(GtkWidget* menu, const char* label, MainCommand command, MainWindow* window) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  // The command is stored on the item itself, so one handler serves every item.
  g_object_set_data(G_OBJECT(item), "corvanthe-command", GINT_TO_POINTER(static_cast<int>(command)));
  // The unary + turns the lambda, which captures nothing, into a plain function pointer for
  // G_CALLBACK.
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* menuItem, gpointer data) {
                     const auto chosen = static_cast<MainCommand>(
                         GPOINTER_TO_INT(g_object_get_data(G_OBJECT(menuItem), "corvanthe-command")));
                     static_cast<MainWindow*>(data)->RunCommand(chosen);
                   }),
                   window);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

gboolean OnAccelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  auto* command = static_cast<std::pair<MainWindow*, MainCommand>*>(data);
  command->first->RunCommand(command->second);
  // TRUE marks the key as handled, so the page never sees it.
  return TRUE;
}

void ConnectAccelerator(GtkAccelGroup* group, guint key, GdkModifierType modifiers, MainWindow* window,
                        MainCommand command) {
  // Owned by the closure: the finalize notifier deletes it when the accelerator group drops the
  // closure.
  auto* data = new std::pair<MainWindow*, MainCommand>(window, command);
  GClosure* closure = g_cclosure_new(G_CALLBACK(OnAccelerator), data,
                                     [](gpointer d, GClosure*) { delete static_cast<std::pair<MainWindow*, MainCommand>*>(d); });
  gtk_accel_group_connect(group, key, modifiers, GTK_ACCEL_VISIBLE, closure);
}

}  // namespace

void ShowMessageBox(GtkWindow* owner, const std::string& title, const std::string& text, bool askYesNo,
                    std::function<void(bool yes)> onChoice) {
  GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             askYesNo ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             askYesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Shown without a nested loop: the program goes on (timers, audio, quitting) while it is open.
  auto* choice = new std::function<void(bool)>(std::move(onChoice));
  g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                          auto& handler = *static_cast<std::function<void(bool)>*>(data);
                          // Any response other than Yes gives false, closing the dialog and the OK
                          // of an information box included.
                          if (handler) handler(response == GTK_RESPONSE_YES);
                          gtk_widget_destroy(GTK_WIDGET(d));
                        }),
                        choice, [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
                        GConnectFlags(0));
  gtk_widget_show(dialog);
}

MainWindow::MainWindow(AppHost& host, const std::string& screenshotPath, std::function<void()> onDestroyed)
    : mHost(host), mScreenshotPath(screenshotPath), mOnDestroyed(std::move(onDestroyed)) {
  // The menu bar must exist before SizeToEditor measures it, and the web view is attached before
  // the window is first shown.
  BuildWindow();
  OpenEditor();
  SizeToEditor();
  gtk_widget_show_all(mWindow);
  // A screenshot path puts the window into automatic capture, which ends by destroying it.
  if (!mScreenshotPath.empty()) StartAutoScreenshot();
}

MainWindow::~MainWindow() {
  // When the window still exists, Destroy reaches OnDestroyed through the destroy signal. The
  // alive flag is cleared afterwards in every case, so a pending snapshot skips its completion.
  Destroy();
  *mAlive = false;
}

GtkWindow* MainWindow::GetWindow() const { return mWindow ? GTK_WINDOW(mWindow) : nullptr; }

void MainWindow::BuildWindow() {
  mWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(mWindow), "Corvanthe");
  gtk_window_set_icon_name(GTK_WINDOW(mWindow), "corvanthe");
  gtk_window_set_position(GTK_WINDOW(mWindow), GTK_WIN_POS_CENTER);
  // The destroy signal covers both Quit and closing the window from the desktop.
  g_signal_connect(mWindow, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<MainWindow*>(data)->OnDestroyed();
                   }),
                   this);

  mBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(mWindow), mBox);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(mWindow), accelerators);

  mMenuBar = gtk_menu_bar_new();
  GtkWidget* fileItem = gtk_menu_item_new_with_mnemonic("_File");
  GtkWidget* fileMenu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(fileMenu), accelerators);
  GtkWidget* preferences = AddMenuItem(fileMenu, "_Preferences...", MainCommand::kPreferences, this);
  GtkWidget* quit = AddMenuItem(fileMenu, "_Quit", MainCommand::kQuit, this);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(fileItem), fileMenu);
  gtk_menu_shell_append(GTK_MENU_SHELL(mMenuBar), fileItem);
  gtk_box_pack_start(GTK_BOX(mBox), mMenuBar, FALSE, FALSE, 0);

  // The menu shows the shortcut; the accelerator group runs it, ahead of the page's own key handling.
  GtkWidget* preferencesLabel = gtk_bin_get_child(GTK_BIN(preferences));
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(preferencesLabel), GDK_KEY_comma, GDK_CONTROL_MASK);
  ConnectAccelerator(accelerators, GDK_KEY_comma, GDK_CONTROL_MASK, this, MainCommand::kPreferences);
  // Ctrl+Q quits, as in every Linux program.
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(quit))), GDK_KEY_q, GDK_CONTROL_MASK);
  ConnectAccelerator(accelerators, GDK_KEY_q, GDK_CONTROL_MASK, this, MainCommand::kQuit);
  // Ctrl+Shift+S has no menu item; only this accelerator runs the screenshot command.
  ConnectAccelerator(accelerators, GDK_KEY_s, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK), this,
                     MainCommand::kScreenshot);
  // The window keeps its own reference to the group, so the one from gtk_accel_group_new is
  // dropped here.
  g_object_unref(accelerators);
}

void MainWindow::OpenEditor() {
  // The plug-in takes ownership below; mWebView stays a non-owning pointer that OnDestroyed
  // clears.
  auto view = std::make_unique<platform::GtkWebView>();
  mWebView = view.get();
  GtkWidget* area = view->GetWidget();
  gtk_box_pack_start(GTK_BOX(mBox), area, TRUE, TRUE, 0);
  g_signal_connect(area, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* allocation, gpointer data) {
                     static_cast<MainWindow*>(data)->OnPageAreaAllocated(allocation->width, allocation->height);
                   }),
                   this);
  // The view reports itself ready on the next turn of the loop; the plug-in then loads the page.
  mHost.Plug().AttachWebView(std::move(view));
}

void MainWindow::SizeToEditor() {
  iplug::IPlugInstance& plug = mHost.Plug();
  const iplug::Config& config = plug.GetConfig();
  // The menu bar is shown before it is measured, so that its natural height, the one used, is
  // real.
  gtk_widget_show_all(mMenuBar);
  int menuMinimum = 0, menuHeight = 0;
  gtk_widget_get_preferred_height(mMenuBar, &menuMinimum, &menuHeight);
  // GTK measures in logical pixels and applies the display's scale itself, so the editor's own
  // size is the window's size on every display.
  int width = std::min(plug.GetEditorWidth(), kDefaultPageWidth);
  int height = std::min(plug.GetEditorHeight(), kDefaultPageHeight);
  GdkDisplay* display = gtk_widget_get_display(mWindow);
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // Falls back to the first monitor when there is no primary one.
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle area = {};
    gdk_monitor_get_workarea(monitor, &area);
    // Room for the window's title bar and frame.
    if (area.width > 0) width = std::min(width, area.width - 40);
    // For example, a 1366 x 728 work area with a 30-pixel menu bar gives min(1280, 1326) x
    // min(660, 618), so 1280 x 618.
    if (area.height > 0) height = std::min(height, area.height - menuHeight - 80);
  }
  // The editor's minimum wins over the work-area limits.
  width = std::max(width, config.MinWidth);
  height = std::max(height, config.MinHeight);
  // Only an editor that the host may resize is told of the new size.
  if (config.HostResize && (width != plug.GetEditorWidth() || height != plug.GetEditorHeight()))
    plug.OnParentWindowResize(width, height);
  // The window's size includes the menu bar, which leaves width x height for the page.
  gtk_window_set_default_size(GTK_WINDOW(mWindow), width, height + menuHeight);
  GdkGeometry limits = {};
  limits.min_width = config.MinWidth;
  limits.min_height = config.MinHeight + menuHeight;
  limits.max_width = config.MaxWidth;
  // The menu height is added to the editor's limits, so the page area itself stays within them.
  limits.max_height = config.MaxHeight + menuHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(mWindow), nullptr, &limits,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void MainWindow::OnPageAreaAllocated(int width, int height) {
  // Ignores allocations made before the window is mapped, and sizes of 1 pixel or less.
  if (!mWebView || !gtk_widget_get_mapped(mWindow) || width <= 1 || height <= 1) return;
  iplug::IPlugInstance& plug = mHost.Plug();
  if (!plug.GetConfig().HostResize) return;
  // A minimised window keeps its allocation, so minimising never resizes the editor.
  if (width == plug.GetEditorWidth() && height == plug.GetEditorHeight()) return;
  // The editor takes the size once this allocation is over: a size request made while GTK
  // allocates is not acted on until the next resize, and the page would stay one size behind.
  mPendingPageWidth = width;
  mPendingPageHeight = height;
  // One idle source at a time: later allocations only update the pending size, so the idle call
  // delivers the latest one.
  if (mPageResizeSource) return;
  mPageResizeSource = g_idle_add(+[](gpointer data) -> gboolean {
    auto* window = static_cast<MainWindow*>(data);
    window->mPageResizeSource = 0;
    // mWebView is checked again, since it may have been cleared before the idle callback runs.
    if (window->mWebView) window->mHost.Plug().OnParentWindowResize(window->mPendingPageWidth, window->mPendingPageHeight);
    return G_SOURCE_REMOVE;
  }, this);
}

void MainWindow::RunCommand(MainCommand command) {
  // Does nothing once the window has been destroyed.
  if (!mWindow) return;
  switch (command) {
    case MainCommand::kPreferences:
      // OK applies the choices and writes settings.ini.
      RunPreferencesDialog(GTK_WINDOW(mWindow), mHost);
      break;
    case MainCommand::kQuit:
      // Quit only destroys the window; the destroy callback decides what follows.
      Destroy();
      break;
    case MainCommand::kScreenshot:
      TakeScreenshotCommand();
      break;
  }
}

void MainWindow::Present() {
  if (mWindow) gtk_window_present(GTK_WINDOW(mWindow));
}

void MainWindow::Destroy() {
  if (mWindow) gtk_widget_destroy(mWindow);
}

void MainWindow::OnDestroyed() {
  // Removes pending sources so that neither callback runs against a torn-down window.
  if (mAutoScreenshotSource) g_source_remove(mAutoScreenshotSource);
  mAutoScreenshotSource = 0;
  if (mPageResizeSource) g_source_remove(mPageResizeSource);
  mPageResizeSource = 0;
  // The editor goes first: its view is a child of this window.
  mHost.Plug().CloseWindow();
  mWebView = nullptr;
  mWindow = nullptr;
  *mAlive = false;
  // Moved out first, so the callback runs at most once.
  if (auto done = std::move(mOnDestroyed)) done();
}

std::string MainWindow::MakeScreenshotPath() {
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  // Local time, with year, month and day, then hour, minute and second; two captures within one
  // second get the same name.
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  return std::string(g_get_tmp_dir()) + "/Corvanthe_screenshot_" + stamp + ".png";
}

void MainWindow::CaptureToPng(const std::string& path, std::function<void(bool written)> done) {
  if (!mWebView || path.empty()) {
    if (done) done(false);
    return;
  }
  // The snapshot completes later, and the weak pointer lets its completion check whether this
  // window still lives.
  std::weak_ptr<bool> alive = mAlive;
  mWebView->TakeSnapshot([path, done = std::move(done), alive](bool ok, const platform::RgbaImage& image) {
    // The PNG is written even when the window is gone; only the completion is skipped.
    const bool written = ok && platform::WritePngFile(path, image);
    if (done && !alive.expired() && *alive.lock()) done(written);
  });
}

void MainWindow::TakeScreenshotCommand() {
  // One capture at a time; commands given while one is in flight are ignored.
  if (mCapturing) return;
  mCapturing = true;
  const std::string path = MakeScreenshotPath();
  // Capturing this is covered by CaptureToPng's alive check, which skips the completion after the
  // window is gone.
  CaptureToPng(path, [this, path](bool written) {
    mCapturing = false;
    if (written) {
      mMessageBox(GetWindow(), "Screenshot Saved", "Screenshot saved to:\n" + path + "\n\nOpen it?", true,
                  [path](bool yes) {
                    if (yes) platform::OpenWithShell(path);
                  });
    } else {
      mMessageBox(GetWindow(), "Error", "Failed to save screenshot", false, nullptr);
    }
  });
}

void MainWindow::StartAutoScreenshot() {
  mAutoScreenshotWaited = 0;
  // -1 means no page load has been seen yet.
  mPageLoadsAtStart = -1;
  mAutoScreenshotSource = g_timeout_add(
      kAutoScreenshotStepMilliseconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<MainWindow*>(data);
        if (self->AutoScreenshotStep()) return G_SOURCE_CONTINUE;
        self->mAutoScreenshotSource = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

bool MainWindow::AutoScreenshotStep() {
  mAutoScreenshotWaited += kAutoScreenshotStepMilliseconds;
  // A capture before the page has drawn would show an empty window: the delay counts from the
  // page's load, within a limit.
  if (mPageLoadsAtStart < 0 && mWebView && mWebView->LoadedCount() > 0) mPageLoadsAtStart = mAutoScreenshotWaited;
  const bool pageSettled =
      mPageLoadsAtStart >= 0 && mAutoScreenshotWaited - mPageLoadsAtStart >= kAutoScreenshotDelayMilliseconds;
  const bool waitedLongEnough = mAutoScreenshotWaited >= kAutoScreenshotPageWaitMilliseconds;
  // Waits at least the delay. After that, it captures once the delay has passed since the page
  // loaded, or once the page wait is used up even with no load.
  if (mAutoScreenshotWaited < kAutoScreenshotDelayMilliseconds || (!pageSettled && !waitedLongEnough)) return true;
  // The program ends either way; it reports a failure with its exit status.
  mAutoScreenshotSource = 0;
  CaptureToPng(mScreenshotPath, [this](bool written) {
    // Set before Destroy, so the result is already there once the window is gone.
    mAutoScreenshot = written ? Screenshot::kWritten : Screenshot::kFailed;
    Destroy();
  });
  return false;
}

}  // namespace corvanthe::app
