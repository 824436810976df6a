#pragma once
// One open editor of a plug-in inside a host: the editor process embedded into the host's X11
// window, its proxy view attached to the plug-in's editor delegate. The format adapters open one
// when the host gives them a parent window and pump it whenever the host's run loop finds the
// socket readable (and on every UI timer tick, for hosts that watch no descriptors). When the
// editor process goes away on its own, the session closes the editor (the plug-in hears OnUIClose)
// and the host keeps running.

#include <cstdint>
#include <memory>
#include <string>

#include "framework/WebViewEditorDelegate.h"

namespace corvanthe::platform {

class RemoteWebView;

class EditorSession {
 public:
  // The editor program shipped with the module: "corvanthe-editor" in its resources folder.
  static std::string EditorProgramPath();

  // Starts the editor in the parent window at the editor's current size and the given scale.
  static std::unique_ptr<EditorSession> Open(iplug::WebViewEditorDelegate& editor, uint64_t parentWindow,
                                             double scale, std::string& error);
  // Closes the editor when it is still open; the editor process ends with it.
  ~EditorSession();
  EditorSession(const EditorSession&) = delete;
  EditorSession& operator=(const EditorSession&) = delete;

  // The socket the host's run loop should watch; -1 once the editor has gone.
  int GetFd() const;
  // Handles what the editor sent. False once the editor has gone (the editor is then closed).
  bool Pump();
  bool IsOpen() const { return mView != nullptr; }
  pid_t GetEditorPid() const;

 private:
  EditorSession(iplug::WebViewEditorDelegate& editor, RemoteWebView* view) : mEditor(editor), mView(view) {}

  iplug::WebViewEditorDelegate& mEditor;
  RemoteWebView* mView;  // owned by the delegate while the editor is open
};

}  // namespace corvanthe::platform
