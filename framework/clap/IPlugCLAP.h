#pragma once
// The CLAP face of a plug-in: the clap_plugin record a host drives, with the audio-ports, note-ports,
// params, state, latency, timer-support, gui (X11, embedded) and posix-fd-support extensions. The
// editor runs in a process of its own (platform/EditorSession); its socket is watched through the
// host's posix-fd-support, and pumped on every UI timer tick as well. It owns the plug-in instance, translates the
// host's calls into the framework's operations, and is the instance's IHostCallbacks, so MIDI out
// and changes made in the editor reach the host as output events.
//
// Parameter ids are the plug-in's parameter indices; values travel in the parameters' own units.

#include <memory>
#include <vector>

#include "framework/IHostCallbacks.h"
#include "framework/IPlugInstance.h"
#include "framework/IPlugQueue.h"
#include "framework/MidiOutList.h"
#include "framework/clap/ClapApi.h"
#include "framework/clap/ClapPosixFd.h"
#include "framework/clap/ClapTail.h"

namespace corvanthe::platform {
class EditorSession;
}

namespace iplug {

class IPlugCLAP final : public IHostCallbacks {
 public:
  // Flag of enumerated parameters, part of CLAP 1.2 (the packaged headers predate it).
  static constexpr uint32_t kParamIsEnum = 1u << 16;

  // Takes the instance; descriptor and host records must outlive the object. The host destroys the
  // object through the record's destroy function.
  IPlugCLAP(std::unique_ptr<IPlugInstance> plug, const clap_plugin_descriptor* descriptor, const clap_host* host);
  IPlugCLAP(const IPlugCLAP&) = delete;
  IPlugCLAP& operator=(const IPlugCLAP&) = delete;
  ~IPlugCLAP() override;

  const clap_plugin* GetClapPlugin() const { return &mPlugin; }
  IPlugInstance& GetPlug() { return *mPlug; }

  // IHostCallbacks: editor changes become parameter events of the next process or flush call.
  void BeginInformHostOfParamChange(int paramIdx) override;
  void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
  void EndInformHostOfParamChange(int paramIdx) override;
  // The page asked for a new size: the host's gui extension is asked to resize the editor's window.
  bool EditorResize(int width, int height) override;
  bool SendMidiMsg(const IMidiMsg& msg) override;

 private:
  // A change made in the editor, on its way from the UI thread to the host's event list.
  struct EditorParamEvent {
    uint16_t Type = 0;  // CLAP_EVENT_PARAM_GESTURE_BEGIN, _VALUE or _GESTURE_END
    int ParamIdx = 0;
    double Value = 0.0;  // in the parameter's units
  };

  static IPlugCLAP& From(const clap_plugin* plugin) { return *static_cast<IPlugCLAP*>(plugin->plugin_data); }

  // The function tables the host calls through; each entry forwards to the object behind plugin_data.
  static const clap_plugin_audio_ports kAudioPorts;
  static const clap_plugin_note_ports kNotePorts;
  static const clap_plugin_params kParams;
  static const clap_plugin_state kState;
  static const clap_plugin_latency kLatency;
  static const ClapPluginTail kTail;
  static const clap_plugin_timer_support kTimerSupport;
  static const clap_plugin_gui kGui;
  static const ClapPluginPosixFdSupport kPosixFd;

  bool Init();
  bool Activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
  void Deactivate();
  void Reset();
  clap_process_status Process(const clap_process* process);
  const void* GetExtension(const char* id) const;

  bool IsParam(clap_id id) const { return id < static_cast<clap_id>(mPlug->NParams()); }
  bool GetParamInfo(uint32_t index, clap_param_info* info) const;
  bool ValueToText(clap_id id, double value, char* display, uint32_t size) const;
  bool TextToValue(clap_id id, const char* display, double* value) const;
  void Flush(const clap_input_events* in, const clap_output_events* out);
  bool SaveState(const clap_ostream* stream) const;
  bool LoadState(const clap_istream* stream);

  // Editor (host main thread). Sizes are the host's pixels: the editor's size times the scale.
  bool GuiCreate(const char* api, bool floating);
  void GuiDestroy();
  bool GuiSetScale(double scale);
  bool GuiGetSize(uint32_t* width, uint32_t* height) const;
  bool GuiAdjustSize(uint32_t* width, uint32_t* height) const;
  bool GuiSetSize(uint32_t width, uint32_t height);
  bool GuiSetParent(const clap_window_t* window);
  bool RequestHostResize();
  void PumpEditor();
  void ForgetEditorFd();

  void ReadTransport(const clap_event_transport* transport);
  // Parameter values always; notes and MIDI only while processing.
  void ReadInputEvents(const clap_input_events* in, bool withNotes);
  void RenderAudio(const clap_process* process);
  void WriteOutputEvents(const clap_output_events* out);

  std::unique_ptr<IPlugInstance> mPlug;
  clap_plugin mPlugin;
  const clap_host* mHost;
  const clap_host_params* mHostParams = nullptr;
  const clap_host_timer_support* mHostTimer = nullptr;
  clap_id mTimerId = CLAP_INVALID_ID;
  const ClapHostPosixFdSupport* mHostFd = nullptr;
  const clap_host_gui* mHostGui = nullptr;
  std::unique_ptr<corvanthe::platform::EditorSession> mEditor;
  bool mGuiCreated = false;
  double mGuiScale = 1.0;
  int mWatchedFd = -1;
  bool mActive = false;
  // The last block answered CLAP_PROCESS_SLEEP, and the steady time the next block would have
  // (-1 unknown): a later one shows the frames the host skipped.
  bool mSleeping = false;
  int64_t mNextSteadyTime = -1;
  double mSampleRate = 44100.0;
  std::vector<double> mScratch[2];
  IPlugQueue<EditorParamEvent> mEditorParamEvents{1024};
  MidiOutList mMidiOut;
};

}  // namespace iplug
