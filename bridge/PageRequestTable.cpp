// The page's requests by name. Each request is one row here and one handler in a file of its own.

#include <array>
#include <utility>

#include "bridge/PageRequests.h"

namespace corvanthe {

namespace {

using Row = std::pair<std::string_view, PageRequestHandler>;

// One row per request; the order does not matter.
constexpr Row kPageRequests[] = {
    {"", nullptr},  // the empty name has no handler: answered like any unknown name
};

}  // namespace

PageRequestHandler FindPageRequestHandler(std::string_view name) {
  for (const Row& row : kPageRequests)
    if (row.first == name) return row.second;
  return nullptr;
}

}  // namespace corvanthe
