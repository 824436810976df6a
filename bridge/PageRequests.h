#pragma once
// The seam between the page channel and the page's requests: one table from request name to
// handler. A handler does the request's work and gives the answer's JSON text, or nothing when the
// answer comes later from a dialog's completion (which then answers through SendReply itself).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanthe {

class Corvanthe;

using PageAnswer = std::optional<std::string>;

struct PageRequest {
  int32_t Id = 0;
  std::string_view ArgsText;  // compact JSON text of the request's arguments
};

using PageRequestHandler = PageAnswer (*)(Corvanthe& plug, const PageRequest& request);

// The handler of a request name (compared whole, byte for byte), or nullptr for an unknown name.
PageRequestHandler FindPageRequestHandler(std::string_view name);

// What a name that no handler has is answered.
inline constexpr std::string_view kUnknownRequestAnswer = "null";

}  // namespace corvanthe
