/*
 * Records scripts and plays the page's events to the listener; each page-side call does nothing
 * until SetListener has supplied one.
 */
#include "framework/FakeWebView.h"

#include <utility>

namespace iplug {

void FakeWebView::EvaluateJavaScript(const std::string& script, CompletionHandler completion) {
  Scripts.push_back(script);
  // The handler runs before this returns, always with ScriptResult.
  if (completion) completion(ScriptResult);
}

void FakeWebView::MakeReady() {
  if (mListener) mListener->OnWebViewReady();
}

void FakeWebView::FinishLoading() {
  if (mListener) mListener->OnWebContentLoaded();
}

void FakeWebView::PostMessageFromPage(const std::string& jsonText) {
  if (mListener) mListener->OnMessageFromWebView(jsonText.c_str());
}

std::vector<std::string> FakeWebView::TakeScripts() { return std::exchange(Scripts, {}); }

}  // namespace iplug
