/*
 * Parses the channel configuration text and formats packed version numbers. ParseChannelIO splits
 * the text on spaces into "inputs-outputs" items, reads each side with ParseCount, and writes
 * configs only when every item parses.
 */
#include "framework/Config.h"

#include <charconv>

namespace iplug {

namespace {

bool ParseCount(std::string_view text, int& value) {
  // Four digits at most, so from_chars cannot overflow int; "-1" parses but fails value >= 0, and
  // an empty side such as "2-" fails here.
  if (text.empty() || text.size() > 4) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

}  // namespace

bool ParseChannelIO(std::string_view text, std::vector<ChannelIOConfig>& configs) {
  std::vector<ChannelIOConfig> parsed;
  size_t pos = 0;
  while (pos < text.size()) {
    // Runs of spaces are skipped; empty or all-space text succeeds with an empty list.
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(pos, end - pos);
    // Split at the first dash: "1-2-3" leaves "2-3" as outputs, where from_chars stops early and
    // the end check fails.
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) return false;
    ChannelIOConfig config;
    if (!ParseCount(item.substr(0, dash), config.Inputs) || !ParseCount(item.substr(dash + 1), config.Outputs)) {
      return false;
    }
    parsed.push_back(config);
    pos = end;
  }
  configs = std::move(parsed);
  return true;
}

std::string VersionToString(int version) {
  // Example: 0x10203 gives "1.2.3"; unsigned keeps the shifts free of sign bits.
  const unsigned v = static_cast<unsigned>(version);
  return std::to_string((v >> 16) & 0xFFFFu) + "." + std::to_string((v >> 8) & 0xFFu) + "." +
         std::to_string(v & 0xFFu);
}

}  // namespace iplug
