#pragma once
// The VST3 editor view: the page in the editor process, embedded into the host's X11 window
// ("X11EmbedWindowID"). The view watches the editor's socket through the host's run loop (from the
// plug frame, else the host context) and pumps it on a 20 ms timer as well; when the adapter has
// no run loop of its own for the UI timer, that timer ticks it too. Sizes are the host's pixels:
// the editor's size times the content scale.

#include <atomic>
#include <functional>
#include <memory>

#include "framework/IPlugInstance.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

namespace corvanthe::platform {
class EditorSession;
}

namespace iplug {

class Vst3EditorView final : public Steinberg::IPlugView,
                             public Steinberg::IPlugViewContentScaleSupport,
                             public Steinberg::Linux::IEventHandler,
                             public Steinberg::Linux::ITimerHandler {
 public:
  // hostRunLoop: the host context's run loop, or null; tickUITimer: whether this view drives the
  // plug-in's UI timer (the adapter has none). onGone runs when the view is destroyed.
  Vst3EditorView(IPlugInstance& plug, Steinberg::Linux::IRunLoop* hostRunLoop, bool tickUITimer,
                 std::function<void()> onGone);
  Vst3EditorView(const Vst3EditorView&) = delete;
  Vst3EditorView& operator=(const Vst3EditorView&) = delete;

  // The instance is going away while the host still holds the view: close the editor now.
  void DetachFromPlug();
  // Asks the host's frame for the editor's current size in the host's pixels (within the limits);
  // true when the host resized. Hosts answer with onSize, before or after they return.
  bool RequestHostResize();

  // FUnknown
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;

  // IPlugView
  Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API removed() override;
  Steinberg::tresult PLUGIN_API onWheel(float) override { return Steinberg::kResultFalse; }
  Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16, Steinberg::int16, Steinberg::int16) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16, Steinberg::int16, Steinberg::int16) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
  Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
  Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool) override { return Steinberg::kResultOk; }
  Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
  Steinberg::tresult PLUGIN_API canResize() override { return Steinberg::kResultTrue; }
  Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

  // IPlugViewContentScaleSupport
  Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

  // IEventHandler and ITimerHandler (host run loop)
  void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override;
  void PLUGIN_API onTimer() override;

 private:
  ~Vst3EditorView();
  void Pump();
  void CloseEditor();
  int ScaledWidth() const;
  int ScaledHeight() const;

  std::atomic<Steinberg::uint32> mRefCount{1};
  IPlugInstance* mPlug;
  Steinberg::Linux::IRunLoop* mHostRunLoop;
  Steinberg::Linux::IRunLoop* mRunLoop = nullptr;  // the one our handlers are registered with
  bool mTickUITimer;
  std::function<void()> mOnGone;
  Steinberg::IPlugFrame* mFrame = nullptr;
  std::unique_ptr<corvanthe::platform::EditorSession> mEditor;
  int mWatchedFd = -1;
  bool mTimerRegistered = false;
  double mScale = 1.0;
};

}  // namespace iplug
