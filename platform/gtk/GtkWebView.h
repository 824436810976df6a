#pragma once
// The framework's web view over WebKitGTK (GTK 3). Lives on the GTK main thread; needs gtk_init.
//
// The view sits in a container of its own (GetWidget) that the owner adds to a window; the
// framework places the page inside it through SetWebViewBounds. The page's IPlugSendMsg(m) posts m
// through a script message handler; the program receives m as JSON text. Destroying the object
// removes the widgets and cancels every pending script and snapshot: no callback runs afterwards.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/IWebView.h"
#include "platform/gtk/PngFile.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace corvanthe::platform {

class GtkWebView : public iplug::IWebView {
 public:
  // Called with the pixels of the visible page, or ok false when no snapshot could be taken.
  using SnapshotHandler = std::function<void(bool ok, const RgbaImage& image)>;

  GtkWebView();
  ~GtkWebView() override;
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  // The container to put into a window; owned by this object.
  GtkWidget* GetWidget() const;
  WebKitWebView* GetWebKitView() const;

  void SetListener(iplug::IWebViewListener* listener) override;
  void LoadFile(const std::string& path) override;
  void LoadURL(const std::string& url) override;
  void LoadHTML(const std::string& html) override;
  void EvaluateJavaScript(const std::string& script, CompletionHandler completion = nullptr) override;
  void AddUserScript(const std::string& script) override;
  void SetWebViewBounds(float x, float y, float width, float height, float scale) override;
  void PostKeyToParentWindow(int keyCode, bool isUp) override;

  // Draws the page larger or smaller (1: as laid out); for a window whose pixels are the display's.
  void SetZoom(double zoom);
  // Keyboard focus to the page whenever it is clicked, also inside a foreign parent window.
  void FocusOnClick();

  // The visible page in device pixels (the window's scale factor applied), alpha forced to 255.
  void TakeSnapshot(SnapshotHandler handler);

  // Sees every page message after the listener has handled it (tests wait on these).
  void SetMessageObserver(std::function<void(const std::string& jsonText)> observer);
  // Navigations that completed successfully so far.
  int LoadedCount() const;

  // The name of the script message channel behind IPlugSendMsg.
  static constexpr const char* kMessageChannel = "corvanthe";

  struct State;

 private:
  std::unique_ptr<State> mState;
};

}  // namespace corvanthe::platform
