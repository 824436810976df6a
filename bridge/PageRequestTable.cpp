// The page's requests by name. Each request is one row here and one handler in a file of its own.

#include <array>
#include <utility>

#include "bridge/PageRequestHandlers.h"
#include "bridge/PageRequests.h"

namespace corvanthe {

namespace {

using Row = std::pair<std::string_view, PageRequestHandler>;

// One row per request; the order does not matter.
constexpr Row kPageRequests[] = {
    {"", nullptr},  // the empty name has no handler: answered like any unknown name
    {"requestState", HandleRequestState},
    {"setParam", HandleSetParam},
    {"gestureBegin", HandleGestureBegin},
    {"gestureEnd", HandleGestureEnd},
    {"noteOn", HandleNoteOn},
    {"noteOff", HandleNoteOff},
    {"pitchBend", HandlePitchBend},
    {"modWheel", HandleModWheel},
    {"setMidiChannel", HandleSetMidiChannel},
    {"setShowMoves", HandleSetShowMoves},
    {"setScope", HandleSetScope},
    {"setMeter", HandleSetMeter},
    {"setAudioBuffer", HandleSetAudioBuffer},
    {"setLite", HandleSetLite},
    {"requestChangelog", HandleRequestChangelog},
    {"setPresetName", HandleSetPresetName},
    {"setScale", HandleSetScale},
    {"openUrl", HandleOpenUrl},
    {"openManual", HandleOpenManual},
    {"revealWavetables", HandleRevealWavetables},
    {"revealSamples", HandleRevealSamples},
    {"listPresets", HandleListPresets},
    {"savePreset", HandleSavePreset},
    {"exportPreset", HandleExportPreset},
    {"importPreset", HandleImportPreset},
    {"deletePreset", HandleDeletePreset},
    {"loadSettings", HandleLoadSettings},
    {"saveSettings", HandleSaveSettings},
    {"listWavetables", HandleListWavetables},
    {"listSamples", HandleListSamples},
    {"setOscTable", HandleSetOscTable},
    {"setOscSample", HandleSetOscSample},
    {"importWavetable", HandleImportWavetable},
    {"importSample", HandleImportSample},
    {"setModTargets", HandleSetModTargets},
    {"setMacros", HandleSetMacros},
};

}  // namespace

PageRequestHandler FindPageRequestHandler(std::string_view name) {
  for (const Row& row : kPageRequests)
    if (row.first == name) return row.second;
  return nullptr;
}

}  // namespace corvanthe
