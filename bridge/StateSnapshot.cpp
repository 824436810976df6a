// The answer to the page's request for the state: the UI description plus every current value.
// Building it refreshes the sent copies it covers, so the next push does not repeat them.

#include <nlohmann/json.hpp>

#include "bridge/UiSchema.h"
#include "plugin/Corvanthe.h"
#include "plugin/JsonText.h"

namespace corvanthe {

namespace {

template <size_t N>
nlohmann::json TextArray(const std::array<std::string, N>& texts) {
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

}  // namespace

std::string Corvanthe::BuildStateSnapshot() {
  nlohmann::json snapshot = ParseQuietly(BuildUiSchema());
  if (!snapshot.is_object()) snapshot = nlohmann::json::object();

  nlohmann::json values = nlohmann::json::object();
  for (int i = 0; i < kParamCount; ++i) {
    const double v = GetParam(i)->GetNormalized();
    SentParamValues[size_t(i)] = v;
    values[kParamSpecs[size_t(i)].id] = v;
  }
  snapshot["values"] = std::move(values);

  SentPresetName = PresetName;
  snapshot["presetName"] = PresetName;
  SentTableNames = TableNames;
  SentSampleNames = SampleNames;
  snapshot["tables"] = TextArray(TableNames);
  snapshot["samples"] = TextArray(SampleNames);
  SentModTargets = ModTargets;
  snapshot["mods"] = TextArray(ModTargets);
  SentMacrosText = MacrosText;
  nlohmann::json macros = ParseQuietly(MacrosText);
  // A discarded value would dump as text that is not JSON.
  snapshot["macros"] = macros.is_discarded() ? nlohmann::json() : std::move(macros);
  snapshot["hostTempo"] = GetAPI() != iplug::kAPIAPP;
  return DumpCompact(snapshot);
}

bool Corvanthe::OnHostRequestingAboutBox() {
  if (!PageReady) return false;
  SendEvent("about", "true");
  return true;
}

}  // namespace corvanthe
