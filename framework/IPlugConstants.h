#pragma once
// Enumerations and small constants shared by every part of the framework.

#include <cstdint>

namespace iplug {

// Audio samples handed to ProcessBlock are 64-bit floats.
using sample = double;

// Who caused a parameter change; passed to OnParamChange and OnParamChangeUI.
enum EParamSource {
  kReset,         // every parameter, when the plug-in resets its parameters
  kHost,          // host automation or the host's generic editor
  kPresetRecall,  // a state chunk was loaded
  kUI,            // the editor page changed the value
  kDelegate,      // the framework told the editor about a value
  kRecompile,     // the editor was reloaded
  kUnknown
};

// The plug-in format or host kind that drives the object.
enum EAPI { kAPIUnknown = 0, kAPIVST3, kAPICLAP, kAPIAPP };

// Plug-in type of the configuration.
enum EIPlugPluginType { kEffect = 0, kInstrument = 1, kMIDIEffect = 2 };

inline constexpr int kNoParameter = -1;
inline constexpr int kNoTag = -1;

// The UI timer fires every 20 ms.
inline constexpr uint32_t kUITimerIntervalMilliseconds = 20;

// Queue sizes between the threads; a full queue drops the new item.
inline constexpr int kParamChangeToEditorQueueSize = 1024;
inline constexpr int kMidiToEditorQueueSize = 256;
inline constexpr int kMidiFromEditorQueueSize = 256;
inline constexpr int kSysExQueueSize = 8;

// Largest system-exclusive message a queue record holds.
inline constexpr int kMaxSysExBytes = 512;

}  // namespace iplug
