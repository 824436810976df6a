/*
 * Starts the editor program in a host window and hands its view to the plug-in's editor delegate,
 * keeping only a raw pointer to that view. Pump and the destructor first check that the delegate
 * still holds that same view. A session therefore never closes an editor that has since been
 * closed or replaced.
 */
#include "platform/EditorSession.h"

#include "platform/Folders.h"
#include "platform/RemoteWebView.h"

namespace corvanthe::platform {

std::string EditorSession::EditorProgramPath() { return GetResourcesFolder() + "/corvanthe-editor"; }

std::unique_ptr<EditorSession> EditorSession::Open(iplug::WebViewEditorDelegate& editor, uint64_t parentWindow,
                                                   double scale, std::string& error) {
  // Without a resources folder there is neither an editor program nor a page: say where we looked.
  const ResourcesSearch resources = SearchResources();
  if (!resources.Found()) {
    error = DescribeMissingResources(resources);
    return nullptr;
  }
  RemoteWebView::Launch launch;
  launch.Program = resources.Folder + "/corvanthe-editor";
  launch.ParentWindow = parentWindow;
  launch.Width = editor.GetEditorWidth();
  launch.Height = editor.GetEditorHeight();
  // A scale of zero or below falls back to 1.0.
  launch.Scale = scale > 0.0 ? scale : 1.0;
  std::unique_ptr<RemoteWebView> view = RemoteWebView::Start(launch, error);
  if (!view) return nullptr;
  // The pointer is taken before the move hands ownership to the delegate.
  RemoteWebView* raw = view.get();
  editor.SetEditorScale(static_cast<float>(launch.Scale));
  editor.AttachWebView(std::move(view));
  return std::unique_ptr<EditorSession>(new EditorSession(editor, raw));
}

EditorSession::~EditorSession() {
  if (mView && mEditor.GetWebView() == mView) mEditor.CloseWindow();
}

int EditorSession::GetFd() const { return mView ? mView->GetFd() : -1; }

pid_t EditorSession::GetEditorPid() const { return mView ? mView->GetPid() : -1; }

bool EditorSession::Pump() {
  if (!mView) return false;
  if (mEditor.GetWebView() != mView) {
    // Someone else closed or replaced the editor.
    mView = nullptr;
    return false;
  }
  if (mView->Pump()) return true;
  // A failed pump means the editor process went away, so the session forgets the view and closes
  // the editor.
  mView = nullptr;
  mEditor.CloseWindow();
  return false;
}

}  // namespace corvanthe::platform
