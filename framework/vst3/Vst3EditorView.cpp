/*
 * Runs the plug-in's editor session inside a host X11 window as a VST3 plug view. attached opens
 * the session and registers with a run loop: the frame's, or else the one given at construction.
 * The session's file descriptor and a timer both lead to Pump, which drops the session once its
 * own Pump returns false. CloseEditor undoes the registrations and releases the run loop; removed,
 * a repeated attached, DetachFromPlug and the destructor all call it. Sizes sent to the host are
 * editor pixels times mScale.
 */
#include "framework/vst3/Vst3EditorView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/EditorSession.h"

namespace iplug {

using namespace Steinberg;

namespace {

// The timer period. Each tick pumps the session and, when mTickUITimer is set, also ticks the
// plug-in's UI timer.
constexpr uint32 kPumpIntervalMilliseconds = 20;

}  // namespace

Vst3EditorView::Vst3EditorView(IPlugInstance& plug, Linux::IRunLoop* hostRunLoop, bool tickUITimer,
                               std::function<void()> onGone)
    : mPlug(&plug), mHostRunLoop(hostRunLoop), mTickUITimer(tickUITimer), mOnGone(std::move(onGone)) {}

Vst3EditorView::~Vst3EditorView() {
  CloseEditor();
  // DetachFromPlug clears mOnGone, so a view detached earlier does not call back its former owner
  // here.
  if (mOnGone) mOnGone();
}

void Vst3EditorView::DetachFromPlug() {
  // The host may still hold the view after this. With mPlug null, attached and the size calls
  // refuse, and onTimer no longer ticks the UI timer.
  CloseEditor();
  mPlug = nullptr;
  mOnGone = nullptr;
}

tresult PLUGIN_API Vst3EditorView::queryInterface(const TUID iid, void** obj) {
  if (!obj) return kInvalidArgument;
  if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) || FUnknownPrivate::iidEqual(iid, IPlugView::iid)) {
    *obj = static_cast<IPlugView*>(this);
  } else if (FUnknownPrivate::iidEqual(iid, IPlugViewContentScaleSupport::iid)) {
    *obj = static_cast<IPlugViewContentScaleSupport*>(this);
  } else if (FUnknownPrivate::iidEqual(iid, Linux::IEventHandler::iid)) {
    *obj = static_cast<Linux::IEventHandler*>(this);
  } else if (FUnknownPrivate::iidEqual(iid, Linux::ITimerHandler::iid)) {
    *obj = static_cast<Linux::ITimerHandler*>(this);
  } else {
    *obj = nullptr;
    return kNoInterface;
  }
  // Each successful query adds a reference that the caller must release.
  addRef();
  return kResultOk;
}

uint32 PLUGIN_API Vst3EditorView::addRef() { return ++mRefCount; }

uint32 PLUGIN_API Vst3EditorView::release() {
  const uint32 count = --mRefCount;
  // The destructor then closes any open editor and runs mOnGone.
  if (count == 0) delete this;
  return count;
}

tresult PLUGIN_API Vst3EditorView::isPlatformTypeSupported(FIDString type) {
  return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API Vst3EditorView::attached(void* parent, FIDString type) {
  if (!mPlug || !parent || isPlatformTypeSupported(type) != kResultTrue) return kResultFalse;
  // Attaching again without removed first drops the previous session and its run-loop
  // registrations.
  CloseEditor();
  std::string error;
  // For X11 embedding, parent carries the window id, not a real pointer.
  const auto window = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(parent));
  mEditor = corvanthe::platform::EditorSession::Open(*mPlug, window, mScale, error);
  if (!mEditor) {
    std::fprintf(stderr, "Corvanthe: the editor cannot open: %s\n", error.c_str());
    return kResultFalse;
  }
  // Hosts offer their run loop on the plug frame (and some on the host context).
  Linux::IRunLoop* runLoop = nullptr;
  // A successful query returns the run loop already referenced. The fallback is referenced by hand
  // below, so the single release in CloseEditor balances either path.
  if (mFrame && mFrame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&runLoop)) != kResultOk)
    runLoop = nullptr;
  if (!runLoop && mHostRunLoop) {
    runLoop = mHostRunLoop;
    runLoop->addRef();
  }
  mRunLoop = runLoop;
  if (mRunLoop) {
    const int fd = mEditor->GetFd();
    // mWatchedFd is set only when registration succeeds, so CloseEditor unregisters only what was
    // registered. With no run loop, the session stays open but nothing pumps it.
    if (mRunLoop->registerEventHandler(this, fd) == kResultOk) mWatchedFd = fd;
    mTimerRegistered = mRunLoop->registerTimer(this, kPumpIntervalMilliseconds) == kResultOk;
  }
  return kResultOk;
}

tresult PLUGIN_API Vst3EditorView::removed() {
  CloseEditor();
  return kResultOk;
}

void Vst3EditorView::CloseEditor() {
  if (mRunLoop) {
    if (mWatchedFd >= 0) mRunLoop->unregisterEventHandler(this);
    if (mTimerRegistered) mRunLoop->unregisterTimer(this);
    mRunLoop->release();
    mRunLoop = nullptr;
  }
  mWatchedFd = -1;
  mTimerRegistered = false;
  mEditor.reset();
}

void Vst3EditorView::Pump() {
  // A false return from the session's Pump means the editor process has ended.
  if (!mEditor || mEditor->Pump()) return;
  // The editor process has gone: the editor counts as closed; the host keeps the empty view.
  if (mRunLoop && mWatchedFd >= 0) mRunLoop->unregisterEventHandler(this);
  mWatchedFd = -1;
  mEditor.reset();
}

void PLUGIN_API Vst3EditorView::onFDIsSet(Linux::FileDescriptor fd) {
  if (fd == mWatchedFd) Pump();
}

void PLUGIN_API Vst3EditorView::onTimer() {
  Pump();
  if (mTickUITimer && mPlug) mPlug->GetUITimer().Tick();
}

int Vst3EditorView::ScaledWidth() const {
  // For example, a 400-pixel editor at scale 1.5 reports 600.
  return mPlug ? static_cast<int>(std::lround(mPlug->GetEditorWidth() * mScale)) : 0;
}

int Vst3EditorView::ScaledHeight() const {
  return mPlug ? static_cast<int>(std::lround(mPlug->GetEditorHeight() * mScale)) : 0;
}

tresult PLUGIN_API Vst3EditorView::getSize(ViewRect* size) {
  if (!size || !mPlug) return kInvalidArgument;
  *size = ViewRect(0, 0, ScaledWidth(), ScaledHeight());
  return kResultOk;
}

tresult PLUGIN_API Vst3EditorView::checkSizeConstraint(ViewRect* rect) {
  if (!rect || !mPlug) return kInvalidArgument;
  const Config& config = mPlug->GetConfig();
  const auto clampScaled = [this](int32 value, int low, int high) {
    // Rounding the low bound up and the high bound down keeps the result inside the scaled limits.
    // For example, MinWidth 301 at 1.5 gives 452, and a width of 1000 with MaxWidth 500 becomes
    // 750.
    return static_cast<int32>(std::clamp(static_cast<double>(value), std::ceil(low * mScale), std::floor(high * mScale)));
  };
  rect->right = rect->left + clampScaled(rect->getWidth(), config.MinWidth, config.MaxWidth);
  rect->bottom = rect->top + clampScaled(rect->getHeight(), config.MinHeight, config.MaxHeight);
  // Returns kResultTrue even when the rectangle was changed.
  return kResultTrue;
}

tresult PLUGIN_API Vst3EditorView::onSize(ViewRect* newSize) {
  if (!newSize || !mPlug) return kInvalidArgument;
  ViewRect rect = *newSize;
  // The size is constrained before it is divided back into editor pixels, so the plug-in never
  // sees an out-of-range size. For example, 900 wide at scale 1.5 gives 600.
  checkSizeConstraint(&rect);
  mPlug->OnParentWindowResize(static_cast<int>(std::lround(rect.getWidth() / mScale)),
                              static_cast<int>(std::lround(rect.getHeight() / mScale)));
  return kResultOk;
}

bool Vst3EditorView::RequestHostResize() {
  if (!mFrame || !mPlug) return false;
  ViewRect rect(0, 0, ScaledWidth(), ScaledHeight());
  checkSizeConstraint(&rect);
  return mFrame->resizeView(this, &rect) == kResultTrue;
}

tresult PLUGIN_API Vst3EditorView::setFrame(IPlugFrame* frame) {
  mFrame = frame;
  return kResultOk;
}

tresult PLUGIN_API Vst3EditorView::setContentScaleFactor(ScaleFactor factor) {
  // The inverted test also rejects NaN.
  if (!(factor > 0.0f) || !std::isfinite(factor)) return kResultFalse;
  const bool changed = factor != mScale;
  mScale = factor;
  // The plug-in learns the scale even while no editor is open.
  if (mPlug) mPlug->SetEditorScale(factor);
  // An open editor keeps its size in editor pixels: the host's window grows or shrinks with the scale.
  if (changed && mEditor) RequestHostResize();
  return kResultTrue;
}

}  // namespace iplug
