#pragma once
// The handlers of the page's 36 requests, one per name (the table is bridge/PageRequestTable.cpp).
// Each answers through its result, except the four dialog requests, whose dialog's completion
// answers (the result is then empty).

#include <string>

#include "bridge/PageRequests.h"

namespace corvanthe {

// The page's settings file: the user data folder + "/Settings.json"; empty without a data folder.
std::string GetSettingsFilePath();

// The online manual, opened when no manual is installed beside the resources.
inline constexpr char kOnlineManualUrl[] = "https://quendal.com/corvanthe/manual/";

// Whether openUrl hands an address to the desktop: "https://" or "mailto:" addresses (case-sensitive)
// without control characters.
bool IsOpenableAddress(const std::string& address);

// Parameters and gestures (ParamRequests.cpp).
PageAnswer HandleSetParam(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleGestureBegin(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleGestureEnd(Corvanthe& plug, const PageRequest& request);

// The on-screen keyboard and the MIDI channel (MidiRequests.cpp).
PageAnswer HandleNoteOn(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleNoteOff(Corvanthe& plug, const PageRequest& request);
PageAnswer HandlePitchBend(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleModWheel(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetMidiChannel(Corvanthe& plug, const PageRequest& request);

// Display switches, the editor's size and what the page shows (DisplayRequests.cpp).
PageAnswer HandleRequestState(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetShowMoves(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetScope(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetMeter(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetAudioBuffer(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetLite(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleRequestChangelog(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetPresetName(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetScale(Corvanthe& plug, const PageRequest& request);

// Addresses and folders opened on the desktop (ShellRequests.cpp).
PageAnswer HandleOpenUrl(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleOpenManual(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleRevealWavetables(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleRevealSamples(Corvanthe& plug, const PageRequest& request);

// Presets, their export and import, the page's settings (PresetRequests.cpp).
PageAnswer HandleListPresets(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSavePreset(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleDeletePreset(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleExportPreset(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleImportPreset(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleLoadSettings(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSaveSettings(Corvanthe& plug, const PageRequest& request);

// Samples, wavetables, slots, modulation targets and macros (SourceRequests.cpp).
PageAnswer HandleListWavetables(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleListSamples(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetOscTable(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetOscSample(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleImportWavetable(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleImportSample(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetModTargets(Corvanthe& plug, const PageRequest& request);
PageAnswer HandleSetMacros(Corvanthe& plug, const PageRequest& request);

}  // namespace corvanthe
