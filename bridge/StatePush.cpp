// The UI timer's push to the page: everything that changed since it was last sent goes out as an
// event, each kind compared before any JSON is built, so a quiet tick sends only the feeds.

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "bridge/JsonNumbers.h"
#include "plugin/Corvanthe.h"
#include "plugin/JsonText.h"

namespace corvanthe {

namespace {

template <size_t N>
std::string TextArrayJson(const std::array<std::string, N>& texts) {
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& text : texts) array.push_back(text);
  return DumpCompact(array);
}

// Sends the list when it differs from its sent copy, which then follows it.
template <size_t N>
void PushTexts(Corvanthe& plug, const char* event, const std::array<std::string, N>& now,
               std::array<std::string, N>& sent) {
  if (now == sent) return;
  sent = now;
  plug.SendEvent(event, TextArrayJson(now));
}

// "id":value, after a comma unless it is the object's first member.
void AppendMember(std::string& object, const char* id, double value) {
  if (object.size() > 1) object += ',';
  object += '"';
  object += id;
  object += "\":";
  AppendJsonNumber(object, value);
}

// Moved positions go to the page in thousandths, rounded in single precision.
float MovedPosition(float x) { return std::round(1000.0f * x) / 1000.0f; }

}  // namespace

void Corvanthe::OnIdle() {
  // Replaced samples and wavetables are released first, whether or not a page is open.
  ReleaseRetired();
  if (!PageReady) return;
  PushPageChanges();
}

void Corvanthe::PushPageChanges() {
  ++IdleTickCount;

  // Keys in the byte order of the ids, as a dumped object has them.
  const std::vector<int>& order = ParamIndicesByIdOrder();
  std::string params = "{";
  // The count is read before the pass: a store during it shows as a new count at the next tick.
  // An idle tick thus touches none of the values (reading them all costs a cache miss each).
  const uint64_t paramStores = ParamStoreCount();
  const bool valuesMayHaveMoved = paramStores != PushParamStores;
  PushParamStores = paramStores;
  for (size_t k = 0; valuesMayHaveMoved && k < order.size(); ++k) {
    const int i = order[k];
    const iplug::IParam& param = *GetParam(i);
    const double plain = param.Value();
    double& readPlain = PushReadPlain[size_t(i)];
    double& v = PushReadNormalized[size_t(i)];
    if (!(plain == readPlain)) {
      readPlain = plain;
      v = param.ToNormalized(plain);
    }
    double& sent = SentParamValues[size_t(i)];
    if (v == sent) continue;  // a NaN on either side counts as a change
    sent = v;
    AppendMember(params, kParamSpecs[size_t(i)].id, v);
  }
  if (params.size() > 1) {
    params += '}';
    SendEvent("params", params);
  }

  if (ShowMoves && IdleTickCount % 2 == 0) {
    std::string moves = "{";
    for (const int i : order) {
      const float x = Engine.MovedValues[i].load(std::memory_order_relaxed);
      if (x >= 0.0f) AppendMember(moves, kParamSpecs[size_t(i)].id, double(MovedPosition(x)));
    }
    moves += '}';
    if (moves != SentMoves) {
      SentMoves = std::move(moves);
      SendEvent("moves", SentMoves);
    }
  }

  const uint64_t held[2] = {HeldNoteMask[0].load(std::memory_order_relaxed),
                            HeldNoteMask[1].load(std::memory_order_relaxed)};
  if (held[0] != SentNoteMask[0] || held[1] != SentNoteMask[1]) {
    SentNoteMask[0] = held[0];
    SentNoteMask[1] = held[1];
    std::string notes = "[";
    for (int note = 0; note < 128; ++note) {
      if (((held[note >> 6] >> (note & 63)) & 1u) == 0) continue;
      if (notes.size() > 1) notes += ',';
      notes += std::to_string(note);
    }
    notes += ']';
    SendEvent("notes", notes);
  }

  PushTexts(*this, "tables", TableNames, SentTableNames);
  PushTexts(*this, "samples", SampleNames, SentSampleNames);
  PushTexts(*this, "mods", ModTargets, SentModTargets);

  if (MacrosText != SentMacrosText) {
    SentMacrosText = MacrosText;
    // The canonical text from the macro assignment; anything else would break the page's script.
    SendEvent("macros", ParseQuietly(MacrosText).is_discarded() ? std::string("{}") : MacrosText);
  }

  if (PresetName != SentPresetName) {
    SentPresetName = PresetName;
    SendEvent("preset", DumpCompact(nlohmann::json(PresetName)));
  }

  int32_t counts[kSourceSlotCount];
  bool active = false;
  for (int s = 0; s < kSourceSlotCount; ++s) {
    counts[s] = std::clamp(PlayheadPositions.Counts[s].load(std::memory_order_acquire), 0, kPlayheadsPerSource);
    active = active || counts[s] > 0;
  }
  if (active || PlayheadsSent) {
    PlayheadsSent = active;
    nlohmann::json playheads = nlohmann::json::array();
    for (int s = 0; s < kSourceSlotCount; ++s) {
      nlohmann::json positions = nlohmann::json::array();
      for (int32_t k = 0; k < counts[s]; ++k) {
        const double p = PlayheadPositions.Positions[s][k].load(std::memory_order_relaxed);
        positions.push_back(std::round(p * 10000.0) / 10000.0);
      }
      playheads.push_back(std::move(positions));
    }
    SendEvent("playheads", DumpCompact(playheads));
  }

  // The display feeds, after the state.
  const int32_t scopeMode = ScopeMode.load(std::memory_order_relaxed);
  if (scopeMode == kScopeWave) {
    SendScope();
  } else if (scopeMode == kScopeSpectrum) {
    if (ScopeInSpectrum.load(std::memory_order_relaxed)) SendScope();
    if (IdleTickCount % 2 == 0) SendSpectrum();
  }
  if (MeterOn.load(std::memory_order_relaxed)) SendMeter();
}

}  // namespace corvanthe
