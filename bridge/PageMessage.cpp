#include "bridge/PageMessage.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "plugin/JsonText.h"

namespace corvanthe {

int32_t WholeInt32(double value) {
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  if (whole <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (whole >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(whole);
}

PageMessageReading ReadPageMessage(std::string_view text) {
  PageMessageReading reading;
  if (text.size() > kMaxPageMessageBytes) {
    reading.Kind = PageMessageKind::Refused;
    return reading;
  }
  // Nesting is limited before anything walks the value: copies and dumps recurse once per level.
  const nlohmann::json value = ParseQuietly(text);
  if (value.is_discarded()) {
    // Not JSON, or nested deeper than any page message: the framework's handler would ignore it
    // too, so it is not parsed a second time.
    reading.Kind = PageMessageKind::Refused;
    return reading;
  }
  if (!value.is_object()) return reading;
  const auto msg = value.find("msg");
  if (msg == value.end() || !msg->is_string() || msg->get_ref<const std::string&>() != "CORV") return reading;

  reading.Kind = PageMessageKind::Request;
  PageMessage& message = reading.Message;
  if (const auto args = value.find("args"); args != value.end()) message.ArgsText = DumpCompact(*args);
  if (const auto name = value.find("name"); name != value.end() && name->is_string())
    message.Name = name->get<std::string>();
  if (const auto id = value.find("id"); id != value.end()) {
    if (id->is_boolean()) {
      message.Id = id->get<bool>() ? 1 : 0;
    } else if (id->is_number()) {
      message.Id = WholeInt32(id->get<double>());
    }
  }
  return reading;
}

std::string AnswerScript(int32_t id, std::string_view answerJson) {
  std::string script = "__corvReply(";
  script += std::to_string(id);
  script += ',';
  script += answerJson;
  script += ')';
  return script;
}

std::string EventScript(std::string_view name, std::string_view payloadJson) {
  std::string script = "__corvEvent('";
  script += name;
  script += "',";
  script += payloadJson;
  script += ')';
  return script;
}

}  // namespace corvanthe
