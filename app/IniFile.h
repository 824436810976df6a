#pragma once
// A small INI document: "[section]" headers and "key=value" lines. Sections and keys match without
// regard to letter case; values are trimmed, and one pair of surrounding double quotes is removed so
// that a value with outer spaces survives a round trip. Lines it does not understand (comments,
// stray text) are kept as they are, and Set replaces a value in place or adds the key at the end of
// its section, so a file edited by hand keeps its other content.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanthe::app {

class IniDocument {
 public:
  static IniDocument Parse(std::string_view text);

  // The value of the first matching key in the first matching section.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Line breaks and other control characters in the value become spaces: a value is one line.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  // Lines end in a line feed.
  std::string ToText() const;

 private:
  struct Line {
    bool IsEntry = false;
    std::string Text;  // the line as read, for lines that are not entries
    std::string Key;
    std::string Value;
  };
  struct Section {
    std::string Name;  // empty for the lines before the first header
    bool HasHeader = false;
    std::vector<Line> Lines;
  };

  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;

  std::vector<Section> mSections;
};

}  // namespace corvanthe::app
