/*
 * Reads a request's positional arguments, parsing their JSON text once. Every accessor goes
 * through Element, which gives nullptr past the end, so missing and wrongly typed arguments both
 * yield the default.
 */
#include "bridge/PageArgs.h"

#include "bridge/PageMessage.h"
#include "plugin/JsonText.h"

namespace corvanthe {

PageArgs::PageArgs(std::string_view argsText) : mArgs(ParseQuietly(argsText)) {
  // A discarded parse, or any other value that is not an array, becomes [], so Element finds
  // nothing.
  if (!mArgs.is_array()) mArgs = nlohmann::json::array();
}

const nlohmann::json* PageArgs::Element(size_t i) const { return i < mArgs.size() ? &mArgs[i] : nullptr; }

nlohmann::json PageArgs::ArgAt(size_t i) const {
  const nlohmann::json* element = Element(i);
  return element ? *element : nlohmann::json(nullptr);
}

double PageArgs::ArgNumber(size_t i, double fallback) const {
  const nlohmann::json* element = Element(i);
  return element && element->is_number() ? element->get<double>() : fallback;
}

std::string PageArgs::ArgString(size_t i) const {
  const nlohmann::json* element = Element(i);
  return element && element->is_string() ? element->get<std::string>() : std::string();
}

bool PageArgs::ArgFlag(size_t i) const {
  const nlohmann::json* element = Element(i);
  return element && element->is_boolean() ? element->get<bool>() : true;
}

// For 3.9 this gives 3 and for -3.9 it gives -3; for an argument that is not a number, the
// fallback is converted instead.
int32_t PageArgs::ArgWhole(size_t i, double fallback) const { return WholeInt32(ArgNumber(i, fallback)); }

}  // namespace corvanthe
