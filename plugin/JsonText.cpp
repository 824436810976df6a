#include "plugin/JsonText.h"

namespace corvanthe {

std::string DumpCompact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json ParseQuietly(std::string_view text) {
  // Parsing and destruction do not recurse, but dumping and copying a value do, once per level:
  // nesting far past anything these texts hold would overflow the stack later on.
  bool tooDeep = false;
  const auto limitDepth = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxJsonDepth) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), limitDepth, false);
  if (tooDeep) return nlohmann::json(nlohmann::json::value_t::discarded);
  return parsed;
}

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t cut = maxBytes;
  // Continuation bytes are 10xxxxxx: step back to the lead byte of the character cut in two.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace corvanthe
