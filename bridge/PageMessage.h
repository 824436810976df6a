#pragma once
// The page's own protocol on the shared channel: reading a posted "CORV" request and building the
// scripts that answer it or push an event. Pure functions, so the channel's rules are testable
// without a main object.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanthe {

// Posted texts longer than this are refused whole, like text that is not JSON: no request is made
// of them and the framework's handler never sees them. The largest thing the page sends is a preset
// pack to export, a few hundred kilobytes for a pack of a hundred presets; the limit keeps the
// memory a message may take to build within reason (a value per three bytes at worst).
inline constexpr size_t kMaxPageMessageBytes = size_t{4} << 20;

struct PageMessage {
  int32_t Id = 0;
  std::string Name;
  std::string ArgsText = "[]";  // compact JSON text of "args"
};

enum class PageMessageKind {
  Request,    // a "CORV" request: the message fields are filled
  Framework,  // anything else: for the framework's handler
  Refused,    // not JSON, too long or nested too deep: ignored by everyone
};

struct PageMessageReading {
  PageMessageKind Kind = PageMessageKind::Framework;
  PageMessage Message;
};

PageMessageReading ReadPageMessage(std::string_view text);

// __corvReply(id,answer) and __corvEvent('name',payload); the texts are inserted unchanged.
std::string AnswerScript(int32_t id, std::string_view answerJson);
std::string EventScript(std::string_view name, std::string_view payloadJson);

// A page number as a whole number: the fraction is cut off towards zero and values beyond the
// 32-bit range stop at its ends (the check is made on the double, before any conversion).
int32_t WholeInt32(double value);

}  // namespace corvanthe
