#pragma once
// The browser view that shows the editor page. The framework talks to it only through this interface;
// the platform supplies the real view and tests use FakeWebView.
//
// Every implementation defines the page function IPlugSendMsg(m) on every page it shows; it posts m to
// the program, where it arrives as JSON text in IWebViewListener::OnMessageFromWebView. Scripts given
// to AddUserScript run at the start of every page loaded afterwards.

#include <functional>
#include <string>
#include <vector>

namespace iplug {

class IWebViewListener {
 public:
  virtual ~IWebViewListener() = default;
  // The view exists and can load pages.
  virtual void OnWebViewReady() = 0;
  // A navigation completed successfully.
  virtual void OnWebContentLoaded() = 0;
  // One value the page posted, as UTF-8 JSON text.
  virtual void OnMessageFromWebView(const char* jsonText) = 0;
};

// A file dialog for one of the page's requests: an existing file to open, or a file to save.
struct FileDialogRequest {
  bool Save = false;
  std::string Title;
  std::string DefaultName;              // save: the suggested file name
  std::string FilterName;               // the one file type offered
  std::vector<std::string> Extensions;  // without dots
};

class IWebView {
 public:
  using CompletionHandler = std::function<void(const std::string& result)>;

  virtual ~IWebView() = default;

  // The listener receives every callback of the view; nullptr silences it.
  virtual void SetListener(IWebViewListener* listener) = 0;
  // A local file by its UTF-8 path.
  virtual void LoadFile(const std::string& path) = 0;
  virtual void LoadURL(const std::string& url) = 0;
  virtual void LoadHTML(const std::string& html) = 0;
  // Not awaited; the result, when asked for, arrives later on the UI thread.
  virtual void EvaluateJavaScript(const std::string& script, CompletionHandler completion = nullptr) = 0;
  virtual void AddUserScript(const std::string& script) = 0;
  // Position and size inside the editor window, in unscaled pixels, with the scale applied by the view.
  virtual void SetWebViewBounds(float x, float y, float width, float height, float scale) = 0;
  // Hands a key the page did not use to the window that holds the view.
  virtual void PostKeyToParentWindow(int keyCode, bool isUp) = 0;
  // Shows a file dialog modal to the view's window, for views whose window lives in another
  // process. The completion runs exactly once on the UI thread, now or later: with the chosen
  // file's full path as UTF-8 text, or with empty text when the user cancelled, the view went away
  // or it shows no dialogs (the default, answered at once).
  virtual void ShowFileDialog(const FileDialogRequest& /*request*/, CompletionHandler completion) {
    if (completion) completion({});
  }
};

}  // namespace iplug
