#include "bridge/JsonFile.h"

#include "platform/FileWriting.h"

namespace corvanthe {

std::string FormatJsonFile(const nlohmann::json& value) {
  const std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // Line feeds in the dump are all line breaks: inside strings they are written as \n escapes.
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

std::error_code WriteJsonFile(const std::string& path, const nlohmann::json& value) {
  return platform::WriteFileReplacing(path, FormatJsonFile(value));
}

}  // namespace corvanthe
