// The page's display switches, its preset name and the editor's size.

#include <algorithm>
#include <cmath>

#include "bridge/FactoryPresets.h"
#include "bridge/PageArgs.h"
#include "bridge/PageRequestHandlers.h"
#include "plugin/Corvanthe.h"
#include "plugin/JsonText.h"

namespace corvanthe {

PageAnswer HandleRequestState(Corvanthe& plug, const PageRequest&) { return plug.BuildStateSnapshot(); }

PageAnswer HandleSetShowMoves(Corvanthe& plug, const PageRequest& request) {
  const bool show = PageArgs(request.ArgsText).ArgFlag(0);
  plug.ShowMoves = show;
  plug.Engine.MovesEnabled.store(show ? 1 : 0);
  // The next "moves" event goes out even when it equals the last one sent.
  plug.SentMoves.clear();
  return "true";
}

PageAnswer HandleSetScope(Corvanthe& plug, const PageRequest& request) {
  const PageArgs args(request.ArgsText);
  const std::string mode = args.ArgString(0);
  const int32_t value = mode == "off" ? kScopeOff : (mode == "spectrum" || mode == "waterfall") ? kScopeSpectrum : kScopeWave;
  plug.ScopeMode.exchange(value);
  plug.ScopeInSpectrum.exchange(args.ArgFlag(1));
  return "true";
}

PageAnswer HandleSetMeter(Corvanthe& plug, const PageRequest& request) {
  plug.MeterOn.exchange(PageArgs(request.ArgsText).ArgFlag(0));
  return "true";
}

PageAnswer HandleSetAudioBuffer(Corvanthe&, const PageRequest&) { return "null"; }

PageAnswer HandleSetLite(Corvanthe&, const PageRequest&) { return "true"; }

PageAnswer HandleRequestChangelog(Corvanthe&, const PageRequest&) {
  return DumpCompact(nlohmann::json(std::string(GetChangeLog())));
}

PageAnswer HandleSetPresetName(Corvanthe& plug, const PageRequest& request) {
  plug.PresetName = PageArgs(request.ArgsText).ArgString(0);
  // The page knows its own name: no "preset" event echoes it.
  plug.SentPresetName = plug.PresetName;
  return "true";
}

PageAnswer HandleSetScale(Corvanthe& plug, const PageRequest& request) {
  const PageArgs args(request.ArgsText);
  const double scale = std::clamp(args.ArgNumber(0, 1.0), 0.5, 2.0);
  const double width = std::clamp(args.ArgNumber(1, 1540.0), 1540.0, 1740.0);
  const double height = std::clamp(args.ArgNumber(2, 968.0), 968.0, 1068.0);
  // std::lround takes halves away from zero.
  plug.EditorResizeFromUI(static_cast<int>(std::lround(width * scale)), static_cast<int>(std::lround(height * scale)),
                          true);
  return "true";
}

}  // namespace corvanthe
