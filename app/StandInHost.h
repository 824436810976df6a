#pragma once
// A device host that opens no device: it owns the plug-in and feeds it blocks only when asked.
// It stands in for the real device host until that one is wired to the window.

#include <memory>
#include <string>

#include "framework/IHostCallbacks.h"
#include "plugin/Corvanthe.h"

typedef struct _GtkWindow GtkWindow;

namespace corvanthe::app {

class StandInHost : public iplug::IHostCallbacks {
 public:
  static constexpr int kHostBlockSize = 64;

  StandInHost();
  ~StandInHost() override;

  Corvanthe& GetPlug() { return *mPlug; }
  void SetNoIO(bool noIO) { mNoIO = noIO; }
  void SetScreenshotPath(const std::string& path) { mScreenshotPath = path; }
  bool IsNoIO() const { return mNoIO || !mScreenshotPath.empty(); }

  bool InitStandaloneHost();
  bool ApplyAudioSettings() { return true; }
  // The Preferences dialog, modal to the window; true when it ended with OK.
  bool RunPreferences(GtkWindow* /*parent*/) { return false; }
  void SaveSettingsFile() {}

  // One block of kHostBlockSize frames into the two outputs, as the audio callback would run it.
  void ProcessHostBlock(iplug::sample* left, iplug::sample* right);

  void BeginInformHostOfParamChange(int) override {}
  void InformHostOfParamChange(int, double) override {}
  void EndInformHostOfParamChange(int) override {}
  bool SendMidiMsg(const iplug::IMidiMsg&) override { return false; }

 private:
  std::unique_ptr<Corvanthe> mPlug;
  bool mNoIO = false;
  std::string mScreenshotPath;
};

}  // namespace corvanthe::app
