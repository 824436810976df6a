#pragma once
// The editor's web view as the plug-in sees it inside a host: a proxy for a web view that lives in a
// separate editor process, so that no GUI toolkit is ever loaded into the host's process. The two
// talk over a socket pair in EditorWire frames. The plug-in side never blocks for long: it reads
// only when the host's run loop says the socket is readable (Pump), and a write that the editor does
// not take within kWriteLimit ends the editor.
//
// The editor process ends when its socket closes (the proxy is destroyed, or the host died); if it
// crashes or is killed, Pump answers false and the owner treats the editor as closed.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/EditorWire.h"
#include "framework/IWebView.h"

namespace corvanthe::platform {

class RemoteWebView : public iplug::IWebView {
 public:
  static constexpr std::chrono::milliseconds kWriteLimit{2000};
  static constexpr std::chrono::milliseconds kExitLimit{1000};

  struct Launch {
    std::string Program;           // the editor executable
    uint64_t ParentWindow = 0;     // X11 window to embed into; 0: a window of its own
    int Width = 0, Height = 0;     // unscaled editor pixels
    double Scale = 1.0;
  };

  // Starts the editor (argument vector, never a shell). Null with a reason when it cannot start.
  static std::unique_ptr<RemoteWebView> Start(const Launch& launch, std::string& error);
  // Closes the socket, gives the editor kExitLimit to end, then ends it.
  ~RemoteWebView() override;
  RemoteWebView(const RemoteWebView&) = delete;
  RemoteWebView& operator=(const RemoteWebView&) = delete;

  // The plug-in's end of the socket, for the host's run loop.
  int GetFd() const { return mFd; }
  pid_t GetPid() const { return mPid; }
  // Reads what has arrived, without waiting, and hands it on. False once the editor has gone.
  bool Pump();
  bool IsGone() const { return mGone; }

  void SetListener(iplug::IWebViewListener* listener) override { mListener = listener; }
  void LoadFile(const std::string& path) override;
  void LoadURL(const std::string& url) override;
  void LoadHTML(const std::string& html) override;
  void EvaluateJavaScript(const std::string& script, CompletionHandler completion = nullptr) override;
  void AddUserScript(const std::string& script) override;
  void SetWebViewBounds(float x, float y, float width, float height, float scale) override;
  void PostKeyToParentWindow(int keyCode, bool isUp) override;
  // Asks the editor process to show the dialog; the answer comes back through Pump. A dialog still
  // open when the editor goes away (closed, killed, not answering) is answered as cancelled. The
  // user's choice has no time limit: a stuck editor is caught by the write limit and the end of
  // its stream, and the host's UI thread never waits for a dialog.
  void ShowFileDialog(const iplug::FileDialogRequest& request, CompletionHandler completion) override;
  size_t OpenDialogCount() const { return mPendingDialogs.size(); }

 private:
  RemoteWebView(int fd, pid_t pid) : mFd(fd), mPid(pid) {}
  void Send(iplug::EditorMessage type, const std::string& payload);
  void MarkGone();
  void EndProcess();
  void CancelDialogs();

  int mFd = -1;
  pid_t mPid = -1;
  bool mGone = false;
  iplug::IWebViewListener* mListener = nullptr;
  iplug::EditorFrameReader mReader;
  uint32_t mNextRequestId = 1;
  std::map<uint32_t, CompletionHandler> mPendingResults;
  uint32_t mNextDialogId = 1;
  std::map<uint32_t, CompletionHandler> mPendingDialogs;
};

}  // namespace corvanthe::platform
