#pragma once
// A state chunk like a real session's, made from a fresh instance's chunk: some values moved and a
// JSON part that uses every key (macro links and names, modulation targets, preset name, slot names).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/params/ParamTable.h"
#include "plugin/StateChunk.h"

namespace corvanthe::test {

// Canonical as the plug-in writes it, so that saving the restored state gives these bytes again.
inline const std::string kRichStateJson =
    R"({"macros":{"links":[{"amount":0.5,"id":"filter1Cutoff","macro":1},{"amount":-0.25,"id":"volume","macro":2}],)"
    R"("names":["Bright","Soft"]},"mods":["filter1Cutoff","","","","","volume","","","","","","","",""],)"
    R"("preset":"Evening Pad","samples":["Missing One.wav","","","","","","",""],"tables":["","","Gone.wav","","","","",""]})";

// The chunk (values and JSON part) with the volume at -12 dB, the first filter's cutoff at 2000 Hz
// and the JSON part replaced.
inline std::vector<uint8_t> RichChunk(const std::vector<uint8_t>& freshChunk) {
  const size_t valuesEnd = 12 + 8 * size_t{kParamCount};
  std::vector<uint8_t> bytes(freshChunk.begin(), freshChunk.begin() + static_cast<long>(valuesEnd));
  const auto put = [&bytes](const char* id, double value) {
    std::memcpy(bytes.data() + 12 + 8 * static_cast<size_t>(FindParam(id)), &value, 8);
  };
  put("volume", -12.0);
  put("filter1Cutoff", 2000.0);
  const auto length = static_cast<int32_t>(kRichStateJson.size());
  const auto* lengthBytes = reinterpret_cast<const uint8_t*>(&length);
  bytes.insert(bytes.end(), lengthBytes, lengthBytes + 4);
  bytes.insert(bytes.end(), kRichStateJson.begin(), kRichStateJson.end());
  return bytes;
}

}  // namespace corvanthe::test
