/*
 * Writes and reads the state chunk the host stores. StateJsonText and the two appenders produce
 * the JSON part and the little-endian numbers, and ReadInt32 and ReadFloat64 read them back in the
 * same byte order. ReadStateChunk checks the magic, the header, the stored value count and an
 * optional length-prefixed JSON object in that order. It returns NotAChunk, Corrupt, or Ok with
 * every value and the position just past the chunk.
 */
#include "plugin/StateChunk.h"

#include <cmath>
#include <cstring>

#include "plugin/JsonText.h"

namespace corvanthe {

namespace {

using nlohmann::json;

// Byte 0 is the least significant, so the bytes 01 00 00 00 read as 1. The caller must already
// have checked that four bytes remain.
int32_t ReadInt32(const uint8_t* p) {
  const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

double ReadFloat64(const uint8_t* p) {
  uint64_t bits = 0;
  // Byte 7 is shifted in first and ends in the top bits, which matches the order AppendFloat64
  // writes. The memcpy then takes the bits as a double.
  for (int k = 7; k >= 0; --k) bits = (bits << 8) | p[k];
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

template <size_t N>
json TextArray(const std::array<std::string, N>& texts) {
  json out = json::array();
  for (const std::string& t : texts) out.push_back(t);
  return out;
}

// Element i of key when it is an array holding a text there, else the empty text.
template <size_t N>
std::array<std::string, N> TextsOf(const json& object, const char* key) {
  // Missing elements stay empty, and elements past N in a longer array are ignored.
  std::array<std::string, N> out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (size_t i = 0; i < N && i < it->size(); ++i) {
    const json& element = (*it)[i];
    if (element.is_string()) out[i] = element.get<std::string>();
  }
  return out;
}

// The macros value is kept as compact text whatever its JSON type; only a missing key gives "{}".
// A preset that is not text reads as empty.
StateExtras ExtrasOf(const json& object) {
  StateExtras extras;
  extras.TableNames = TextsOf<kSourceSlotCount>(object, "tables");
  extras.SampleNames = TextsOf<kSourceSlotCount>(object, "samples");
  extras.ModTargets = TextsOf<kModTargetCount>(object, "mods");
  const auto macros = object.find("macros");
  extras.MacrosText = macros != object.end() ? DumpCompact(*macros) : "{}";
  const auto preset = object.find("preset");
  extras.PresetName =
      preset != object.end() && preset->is_string() ? preset->get<std::string>() : std::string();
  return extras;
}

DecodedState Corrupt() {
  DecodedState state;
  state.Status = StateReadStatus::Corrupt;
  return state;
}

}  // namespace

std::string StateJsonText(const StateExtras& extras) {
  // Macros text that does not parse is written as an empty object, so the "macros" key always
  // holds an object.
  json macros = ParseQuietly(extras.MacrosText);
  if (macros.is_discarded()) macros = json::object();
  const json object = {{"macros", std::move(macros)},
                       {"mods", TextArray(extras.ModTargets)},
                       {"preset", extras.PresetName},
                       {"samples", TextArray(extras.SampleNames)},
                       {"tables", TextArray(extras.TableNames)}};
  return DumpCompact(object);
}

void AppendInt32(std::vector<uint8_t>& bytes, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  // The least significant byte goes first, matching ReadInt32.
  for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void AppendFloat64(std::vector<uint8_t>& bytes, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<uint8_t>(bits >> (8 * k)));
}

DecodedState ReadStateChunk(const uint8_t* data, int32_t size, int32_t start) {
  DecodedState state;
  // Positions in 64 bits: a count or length near 2^31 must not wrap an int32 sum.
  const int64_t end = size;
  // A buffer too short for the magic, or a wrong magic, leaves the status at NotAChunk rather than
  // Corrupt.
  if (data == nullptr || start < 0 || int64_t{start} + 4 > end ||
      ReadInt32(data + start) != kStateMagic)
    return state;

  // The version is not read: later versions keep this layout.
  if (int64_t{start} + kStateHeaderBytes > end) return Corrupt();
  // The count sits at offset 8, after the magic at 0 and the version at 4, inside the 12-byte
  // header.
  const int32_t count = ReadInt32(data + start + 8);
  int64_t pos = int64_t{start} + kStateHeaderBytes;
  // A negative count is read as no stored values, so every value takes its default and the extras
  // start right after the header.
  const int64_t stored = count < 0 ? 0 : count;
  if (pos + 8 * stored > end) return Corrupt();

  // Stored values beyond kParamCount are skipped over by the pos step below without being read.
  // Rows past a shorter stored count take their defaults.
  for (int i = 0; i < kParamCount; ++i) {
    const double def = kParamSpecs[i].def;
    const double v = i < stored ? ReadFloat64(data + pos + 8 * int64_t{i}) : def;
    // A NaN or infinity has no place in any range; the row's default is the only safe reading.
    state.Values[i] = std::isfinite(v) ? v : def;
  }
  pos += 8 * stored;

  // A chunk that ends exactly after the values is Ok, with HasExtras false.
  if (pos < end) {
    if (pos + 4 > end) return Corrupt();
    const int32_t length = ReadInt32(data + pos);
    // A length of zero or less is corrupt. The 64-bit sum keeps a length near 2^31 from wrapping
    // past the end check.
    if (length < 1 || pos + 4 + length > end) return Corrupt();
    const char* text = reinterpret_cast<const char*>(data + pos + 4);
    const json object = ParseQuietly(std::string_view(text, static_cast<size_t>(length)));
    if (!object.is_object()) return Corrupt();
    state.HasExtras = true;
    state.Extras = ExtrasOf(object);
    pos += 4 + int64_t{length};
  }

  state.Status = StateReadStatus::Ok;
  // pos never exceeds end, which came from an int32 size, so the cast cannot overflow.
  state.EndPosition = static_cast<int32_t>(pos);
  return state;
}

}  // namespace corvanthe
