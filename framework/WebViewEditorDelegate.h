#pragma once
// The editor delegate for an editor that is a web page. It owns the web view while the editor is open,
// turns the framework's page messages into parameter, gesture, MIDI, arbitrary and key calls, and
// reaches the page through its page functions:
//   page to program (posted through IPlugSendMsg, told apart by "msg"):
//     "SPVFUI" {paramIdx, value}  parameter value from the page (normalised)
//     "BPCFUI" {paramIdx}         gesture begins
//     "EPCFUI" {paramIdx}         gesture ends
//     "SAMFUI" {msgTag, ctrlTag, data?}  arbitrary message, data in base64
//     "SMMFUI" {statusByte, dataByte1, dataByte2}  MIDI for the audio thread
//     "SKPFUI" {keyCode, utf8, S, C, A, isUp}  a key the page did not take
//   program to page:
//     SPVFD(paramIdx, normalisedValue)  SCVFD(ctrlTag, value)  SCMFD(ctrlTag, msgTag, size, 'base64')
//     SAMFD(msgTag, base64Length + 1 or 0, 'base64')  SMMFD(status, data1, data2)
//   A batch of parameter values is one script of SPVFD calls joined by semicolons.
// Numbers printed with six decimals are written with a full stop whatever the process locale is.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/IEditorDelegate.h"
#include "framework/IWebView.h"

namespace iplug {

class WebViewEditorDelegate : public IEditorDelegate, public IWebViewListener {
 public:
  // The arbitrary-message tag of the parameter list sent once the page has loaded.
  static constexpr int kParameterListMsgTag = -1;

  explicit WebViewEditorDelegate(int nParams);
  ~WebViewEditorDelegate() override;

  // Editor window life, driven by the adapter that owns the window.
  // Takes the view, listens to it and installs the key listeners; a view already open is closed first.
  void AttachWebView(std::unique_ptr<IWebView> view);
  // Destroys the view and calls OnUIClose; nothing happens without a view.
  void CloseWindow();
  // The window holding the view changed size: the editor takes it without asking the host.
  void OnParentWindowResize(int width, int height);
  // The display scale of the window holding the view (its pixels per editor pixel), handed to the
  // view with the bounds. 1 where the toolkit applies the scale itself.
  void SetEditorScale(float scale);
  float GetEditorScale() const { return mEditorScale; }
  IWebView* GetWebView() { return mWebView.get(); }
  bool HasWebView() const { return mWebView != nullptr; }

  // The action run when the view is ready, typically loading the page.
  void SetEditorInitFunc(std::function<void()> func) { mEditorInitFunc = std::move(func); }

  // Page access; nothing happens without a view.
  void LoadFile(const std::string& path);
  void LoadURL(const std::string& url);
  void EvaluateJavaScript(const std::string& script);

  // Counts what passes between program and page (scripts sent, messages received), so that a
  // run loop can tell a quiet page from a busy one.
  uint64_t PageTrafficCount() const { return mPageTraffic; }
  // Counts a message from the page and tells the observer, so that a run loop that rests may wake
  // at once.
  void NotePageTraffic() {
    ++mPageTraffic;
    if (mPageMessageObserver) mPageMessageObserver();
  }
  void SetPageMessageObserver(std::function<void()> observer) { mPageMessageObserver = std::move(observer); }

  // IWebViewListener. OnWebContentLoaded sends the parameter list and then calls OnUIOpen.
  void OnWebViewReady() override;
  void OnWebContentLoaded() override;
  // The framework's own page messages; anything else is ignored.
  void OnMessageFromWebView(const char* jsonText) override;

  // A space-bar key-down goes to the window holding the view and counts as handled.
  bool OnKeyDown(const IKeyPress& key) override;

  void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) override;
  // One script for the whole batch: the page's SPVFD calls joined by semicolons.
  void SendParameterValuesFromDelegate(const std::vector<ParamTuple>& changes) override;
  void SendControlValueFromDelegate(int ctrlTag, double normalizedValue) override;
  void SendControlMsgFromDelegate(int ctrlTag, int msgTag, int dataSize, const void* pData) override;
  void SendArbitraryMsgFromDelegate(int msgTag, int dataSize, const void* pData) override;
  void SendMidiMsgFromDelegate(const IMidiMsg& msg) override;

  bool EditorResizeFromUI(int width, int height, bool needsPlatformResize) override;

  // {"id":"params","params":[...]}: one entry per parameter with its default, display type, index,
  // bounds, name, rate and type; compact, keys sorted.
  std::string BuildParameterList() const;

  static const char* GetKeyListenerScript();

 private:
  void UpdateWebViewBounds();

  std::unique_ptr<IWebView> mWebView;
  uint64_t mPageTraffic = 0;
  std::function<void()> mPageMessageObserver;
  std::function<void()> mEditorInitFunc;
  float mEditorScale = 1.0f;
};

}  // namespace iplug
