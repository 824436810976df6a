/*
 * Parses INI text into sections of lines. Each line keeps its raw text and, when it is an entry,
 * its trimmed key and unquoted value. Parse always starts with a headerless section for the text
 * before the first header. Get and Set find sections and keys by ASCII case-insensitive name, and
 * the first match wins. ToText rebuilds headers and entries from the parsed fields and copies
 * every other line as it was read.
 */
#include "app/IniFile.h"

namespace corvanthe::app {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII only: other bytes, UTF-8 included, must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return line;
}

// Quoted when trimming or quote removal on reading would change it.
std::string ValueForFile(const std::string& value) {
  const bool outerBlank = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  const bool looksQuoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  // For example, " a" is written as "\" a\"", and a value that is "\"x\"" is written as
  // "\"\"x\"\"". Parse strips one pair from each, giving back " a" and "\"x\"".
  return outerBlank || looksQuoted ? '"' + value + '"' : value;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  doc.mSections.push_back(Section{});
  while (!text.empty()) {
    // Splits on line feeds. The last line needs none, and a final line feed adds no empty line; a
    // carriage return before the line feed is dropped just below.
    const size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    const std::string_view line = Trim(raw);
    Line parsed;
    parsed.Text = std::string(raw);
    // A header needs '[' first and a ']' anywhere after it. Text after the first ']' is dropped,
    // and the header line is not stored but rebuilt by ToText, so "[audio] ; note" is written back
    // as "[audio]".
    if (line.size() >= 2 && line.front() == '[' && line.find(']') != std::string_view::npos) {
      Section section;
      section.Name = std::string(Trim(line.substr(1, line.find(']') - 1)));
      section.HasHeader = true;
      doc.mSections.push_back(std::move(section));
      continue;
    }
    const size_t equals = line.find('=');
    // Comment lines starting with ';' or '#', lines without '=', and lines with an empty key stay
    // plain text. The key ends at the first '=', so a value may contain '='.
    if (!line.empty() && line.front() != ';' && line.front() != '#' && equals != std::string_view::npos &&
        !Trim(line.substr(0, equals)).empty()) {
      parsed.IsEntry = true;
      parsed.Key = std::string(Trim(line.substr(0, equals)));
      std::string_view value = Trim(line.substr(equals + 1));
      // Only a pair at both ends of the trimmed value is removed: "\"a\"" gives a, while "\"a"
      // stays as it is.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      parsed.Value = std::string(value);
    }
    doc.mSections.back().Lines.push_back(std::move(parsed));
  }
  return doc;
}

IniDocument::Section* IniDocument::FindSection(std::string_view name) {
  // Only sections with a header match, so entries before the first header are never found or
  // changed.
  for (Section& section : mSections)
    if (section.HasHeader && SameName(section.Name, name)) return &section;
  return nullptr;
}

const IniDocument::Section* IniDocument::FindSection(std::string_view name) const {
  for (const Section& section : mSections)
    if (section.HasHeader && SameName(section.Name, name)) return &section;
  return nullptr;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  if (!found) return std::nullopt;
  for (const Line& line : found->Lines)
    if (line.IsEntry && SameName(line.Key, key)) return line.Value;
  return std::nullopt;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  Section* found = FindSection(section);
  if (!found) {
    Section added;
    // New section names and keys go through OneLine too, so no name can break the file's line
    // structure.
    added.Name = OneLine(section);
    added.HasHeader = true;
    mSections.push_back(std::move(added));
    found = &mSections.back();
  }
  for (Line& line : found->Lines) {
    if (line.IsEntry && SameName(line.Key, key)) {
      line.Value = OneLine(value);
      return;
    }
  }
  // After the section's last entry, so blank lines between sections stay between them.
  size_t at = found->Lines.size();
  while (at > 0 && !found->Lines[at - 1].IsEntry && Trim(found->Lines[at - 1].Text).empty()) --at;
  Line line;
  line.IsEntry = true;
  line.Key = OneLine(key);
  line.Value = OneLine(value);
  found->Lines.insert(found->Lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

std::string IniDocument::ToText() const {
  std::string text;
  for (const Section& section : mSections) {
    if (section.HasHeader) text += '[' + section.Name + "]\n";
    // Entries are rebuilt as key=value with no spaces around '=', so the spacing of a hand-edited
    // entry is not kept.
    for (const Line& line : section.Lines) text += line.IsEntry ? line.Key + '=' + ValueForFile(line.Value) + '\n' : line.Text + '\n';
  }
  return text;
}

}  // namespace corvanthe::app
