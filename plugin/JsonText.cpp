#include "plugin/JsonText.h"

namespace corvanthe {

namespace {

// Whether no value of the text lies deeper than maxDepth (the top level is depth 0), counted the way the parser reads it: brackets
// inside strings do not count. For text the parser accepts the count is exact; text it refuses
// stops it at the first fault, and up to there both readings agree, so the parser never builds a
// deeper value than this scan allowed.
bool NestsWithin(std::string_view text, int maxDepth) {
  const char* p = text.data();
  const char* const end = p + text.size();
  int depth = 0;
  while (p < end) {
    switch (*p++) {
      case '"':
        // Skip the string: an escape takes the next character with it ("\"" does not end it).
        while (p < end) {
          const char c = *p++;
          if (c == '"') break;
          if (c == '\\' && p < end) ++p;
        }
        break;
      case '[':
      case '{':
        // The value opened here lies inside all those still open: that is its depth.
        if (depth++ > maxDepth) return false;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::string DumpCompact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json ParseQuietly(std::string_view text) {
  // Parsing and destruction do not recurse, but dumping and copying a value do, once per level:
  // nesting far past anything these texts hold would overflow the stack later on. The depth is
  // checked by a scan of its own rather than a parser callback: the library's callback path walks
  // a parent's elements each time a child ends, which makes reading slow with the square of the
  // size, while the plain parser and this scan are both linear.
  if (!NestsWithin(text, kMaxJsonDepth)) return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t cut = maxBytes;
  // Continuation bytes are 10xxxxxx: step back to the lead byte of the character cut in two.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace corvanthe
