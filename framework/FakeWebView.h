#pragma once
// A web view without a browser: records what the framework asks of it and lets a test play the
// page's part (ready, loaded, posted messages).

#include <string>
#include <vector>

#include "framework/IWebView.h"

namespace iplug {

class FakeWebView : public IWebView {
 public:
  struct Bounds {
    float X = 0, Y = 0, Width = 0, Height = 0, Scale = 1;
  };
  struct PostedKey {
    int KeyCode = 0;
    bool IsUp = false;
  };

  void SetListener(IWebViewListener* listener) override { mListener = listener; }
  void LoadFile(const std::string& path) override { LoadedFiles.push_back(path); }
  void LoadURL(const std::string& url) override { LoadedURLs.push_back(url); }
  void LoadHTML(const std::string& html) override { LoadedHTML.push_back(html); }
  void EvaluateJavaScript(const std::string& script, CompletionHandler completion = nullptr) override;
  void AddUserScript(const std::string& script) override { UserScripts.push_back(script); }
  void SetWebViewBounds(float x, float y, float width, float height, float scale) override {
    BoundsHistory.push_back({x, y, width, height, scale});
  }
  void PostKeyToParentWindow(int keyCode, bool isUp) override { PostedKeys.push_back({keyCode, isUp}); }

  // The page's side.
  void MakeReady();
  void FinishLoading();
  void PostMessageFromPage(const std::string& jsonText);

  // Scripts evaluated since the last call, oldest first; the record is then emptied.
  std::vector<std::string> TakeScripts();

  std::vector<std::string> LoadedFiles;
  std::vector<std::string> LoadedURLs;
  std::vector<std::string> LoadedHTML;
  std::vector<std::string> Scripts;
  std::vector<std::string> UserScripts;
  std::vector<Bounds> BoundsHistory;
  std::vector<PostedKey> PostedKeys;
  // Handed to every completion handler.
  std::string ScriptResult;

 private:
  IWebViewListener* mListener = nullptr;
};

}  // namespace iplug
