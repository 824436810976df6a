// Build step: turns the factory preset data (one JSON file per category), the change log and the
// extra presets into bridge/FactoryPresets.h's constant table and texts. Any fault in the data
// stops the build with a message naming the file and the row.
//
//   corvanthe_make_factory_presets OUT.cpp CHANGELOG.md EXTRA_PRESETS.json CATEGORY.json...

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/FactoryPresets.h"
#include "engine/effects/SlicerDelay.h"
#include "engine/params/ParamTable.h"

namespace {

using Ordered = nlohmann::ordered_json;
using corvanthe::kFactoryPresetCount;
using corvanthe::kFactoryValueCapacity;

// One preset as read from its category file. Values pairs a parameter index with its value in file
// order. A Pattern of -1 means no slicer pattern. A SampleRef or Author that is absent is written
// as nullptr.
struct Row {
  std::string Name, Category, Description;
  std::vector<std::pair<int, float>> Values;
  int Pattern = -1;
  std::optional<std::string> SampleRef;
  int SampleSource = 0;
  std::optional<std::string> Author;
  std::string Origin;  // file and index, for messages
};

// Prints the message and exits with status 1 so the build step fails. It never returns, so callers
// need no error path.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "factory presets: %s\n", message.c_str());
  std::exit(1);
}

// The file is read in binary mode, so its bytes, CR LF included, reach the generated literal
// unchanged.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Table texts are written into JSON and scripts without escaping, so they may not need any.
std::string PlainText(const Ordered& value, const std::string& what, const std::string& origin) {
  if (!value.is_string()) Fail(origin + ": " + what + " is not a string");
  const std::string text = value.get<std::string>();
  // Bytes from 0x80 upward pass, so UTF-8 text is kept as it is.
  for (const unsigned char c : text)
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) Fail(origin + ": " + what + " holds a character that needs escaping");
  return text;
}

// Both bounds are inclusive. The value is compared as int64 before it is narrowed to int, so an
// oversized number fails instead of wrapping.
int WholeNumber(const Ordered& value, int lo, int hi, const std::string& what, const std::string& origin) {
  if (!value.is_number_integer() || value.get<int64_t>() < lo || value.get<int64_t>() > hi)
    Fail(origin + ": " + what + " must be a whole number " + std::to_string(lo) + ".." + std::to_string(hi));
  return value.get<int>();
}

Row ReadRow(const Ordered& entry, const std::string& category, const std::string& file) {
  Row row;
  row.Category = category;
  if (!entry.is_object()) Fail(file + ": a preset is not an object");
  row.Origin = file;
  // The index is read before any other key so that later messages can name the row. Until then
  // Origin is just the file. A missing index reads as null and fails.
  const int index = WholeNumber(entry.value("index", Ordered()), 0, kFactoryPresetCount - 1, "index", file);
  row.Origin = file + " row " + std::to_string(index);
  // Keys are handled in file order because the JSON is ordered, and any key not listed below stops
  // the build.
  for (const auto& [key, value] : entry.items()) {
    if (key == "index") continue;
    if (key == "name") {
      row.Name = PlainText(value, "name", row.Origin);
    } else if (key == "description") {
      row.Description = PlainText(value, "description", row.Origin);
    } else if (key == "author") {
      row.Author = PlainText(value, "author", row.Origin);
    } else if (key == "slicerPattern") {
      row.Pattern = WholeNumber(value, -1, corvanthe::kSlicerPatternCount - 1, "slicerPattern", row.Origin);
    } else if (key == "sample") {
      if (!value.is_object() || !value.contains("ref") || !value.contains("source")) Fail(row.Origin + ": sample needs source and ref");
      row.SampleSource = WholeNumber(value["source"], 0, 7, "sample source", row.Origin);
      row.SampleRef = PlainText(value["ref"], "sample ref", row.Origin);
      // For example, "Factory/kick.wav" passes, while "Factory/" (8 bytes), "Factory/a/b" and
      // "Factory/.." fail.
      const std::string& ref = *row.SampleRef;
      // A factory sample is a file directly in the resources folder.
      if (ref.rfind("Factory/", 0) != 0 || ref.size() == 8 || ref.find('/', 8) != std::string::npos || ref == "Factory/.." ||
          ref == "Factory/.")
        Fail(row.Origin + ": sample ref must be Factory/ and a file name");
    } else if (key == "values") {
      if (!value.is_object()) Fail(row.Origin + ": values is not an object");
      // Each id must name a known parameter, be a finite number within that parameter's min..max,
      // and appear only once in the row.
      for (const auto& [id, v] : value.items()) {
        const int param = corvanthe::FindParam(id.c_str());
        if (param < 0) Fail(row.Origin + ": no parameter " + id);
        if (!v.is_number() || !std::isfinite(v.get<double>())) Fail(row.Origin + ": " + id + " is not a number");
        // The value is narrowed to float before the range check, so the check applies to the value
        // as it will be stored.
        const float f = v.get<float>();
        const corvanthe::ParamSpec& spec = corvanthe::kParamSpecs[param];
        if (f < spec.min || f > spec.max) Fail(row.Origin + ": " + id + " lies outside its range");
        for (const auto& [seen, unused] : row.Values)
          if (seen == param) Fail(row.Origin + ": " + id + " is set twice");
        row.Values.emplace_back(param, f);
      }
      if (row.Values.size() > size_t(kFactoryValueCapacity)) Fail(row.Origin + ": more than 96 values");
    } else {
      Fail(row.Origin + ": unknown key " + key);
    }
  }
  // A name is required, while a description may be empty.
  if (row.Name.empty()) Fail(row.Origin + ": no name");
  return row;
}

// The quotes are added without escaping because PlainText has already rejected quotes, backslashes
// and control bytes.
std::string CString(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "nullptr"; }

// to_chars gives the shortest text that reads back as the same float. ".0" is added when there is
// no '.' or 'e', so 1 becomes "1.0f", because "1f" is not a valid literal.
std::string FloatLiteral(float value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text + "f";
}

// Any bytes as a C++ string literal.
std::string Literal(const std::string& bytes) {
  // Backslash and quote are escaped, printable ASCII is copied, and every other byte becomes a
  // three-digit octal escape, such as a newline becoming \012. Three digits keep a following digit
  // from being read as part of the escape.
  std::string out = "\"";
  int column = 0;
  for (const unsigned char c : bytes) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    }
    // Break the literal after line ends, so the generated file stays readable.
    if (c == '\n' || ++column > 100) {
      out += "\"\n    \"";
      column = 0;
    }
  }
  return out + "\"";
}

// A JSON value as preset files are written: indent 2 per level, one member or element per line,
// " : " between key and value, keys sorted (the map's byte order), CR LF line ends, no final break.
void AppendStyled(const nlohmann::json& value, int depth, std::string& out) {
  // inner is a line break plus the indent of the next level. For example, {"a":1} at depth 0
  // becomes "{", CR LF, two spaces, "\"a\" : 1", CR LF, "}". Empty objects and arrays fall through
  // to dump as {} and [].
  const std::string inner = "\r\n" + std::string(2 * size_t(depth + 1), ' ');
  if (value.is_object() && !value.empty()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      // The key is passed through a JSON string so that its dump adds the quotes and any escaping.
      out += (first ? "" : ",") + inner + nlohmann::json(key).dump() + " : ";
      AppendStyled(member, depth + 1, out);
      first = false;
    }
    out += "\r\n" + std::string(2 * size_t(depth), ' ') + '}';
  } else if (value.is_array() && !value.empty()) {
    out += '[';
    bool first = true;
    for (const nlohmann::json& element : value) {
      out += (first ? "" : ",") + inner;
      AppendStyled(element, depth + 1, out);
      first = false;
    }
    out += "\r\n" + std::string(2 * size_t(depth), ' ') + ']';
  } else {
    out += value.dump();
  }
}

// The extra presets as the page receives them: an array of preset files in the files' own form.
std::string EmbeddedPresetsText(const std::string& path) {
  // Parsing without exceptions turns bad JSON into a discarded value, which is not an array and so
  // fails. Parsing into nlohmann::json rather than ordered_json is what sorts the keys.
  const nlohmann::json presets = nlohmann::json::parse(ReadFile(path), nullptr, false);
  if (!presets.is_array()) Fail(path + ": not a JSON array");
  // A missing format reads as "", which fails the check.
  for (const nlohmann::json& preset : presets)
    if (!preset.is_object() || preset.value("format", "") != "corvanthe-preset" || !preset.contains("values"))
      Fail(path + ": every element must be a preset file");
  std::string text;
  AppendStyled(presets, 0, text);
  return text;
}

}  // namespace

// Arguments are the output path, the change log, the extra presets, then at least one category
// file.
int main(int argc, char** argv) {
  if (argc < 5) Fail("usage: OUT.cpp CHANGELOG.md EXTRA_PRESETS.json CATEGORY.json...");
  // Slots are indexed by preset index. Each slot may be filled only once, and every slot must be
  // filled before anything is written.
  std::vector<std::optional<Row>> rows(kFactoryPresetCount);
  for (int a = 4; a < argc; ++a) {
    const std::string file = argv[a];
    // A file that does not parse becomes a discarded value and fails the object check.
    const Ordered data = Ordered::parse(ReadFile(file), nullptr, false);
    if (!data.is_object() || !data.contains("presets") || !data["presets"].is_array()) Fail(file + ": needs category and presets");
    const std::string category = PlainText(data.value("category", Ordered()), "category", file);
    for (const Ordered& entry : data["presets"]) {
      Row row = ReadRow(entry, category, file);
      // ReadRow has already checked that the index is a whole number in range, so it can be read
      // directly here.
      const int index = entry["index"].get<int>();
      if (rows[index]) Fail(row.Origin + ": index also used by " + rows[index]->Origin);
      rows[index] = std::move(row);
    }
  }
  for (int i = 0; i < kFactoryPresetCount; ++i)
    if (!rows[i]) Fail("no row " + std::to_string(i));

  std::ostringstream out;
  out << "// Generated from resources/ by bridge/generate/MakeFactoryPresets.cpp: edit the data, not this file.\n\n"
      << "#include <string_view>\n\n#include \"bridge/FactoryPresets.h\"\n\nnamespace corvanthe {\n\n"
      << "const std::array<FactoryPreset, kFactoryPresetCount> kFactoryPresets = {{\n";
  for (const std::optional<Row>& row : rows) {
    // Each row becomes an aggregate initializer: name, category, description, value count, {index,
    // value} pairs, pattern, sample ref, sample source and author.
    out << "    {\"" << row->Name << "\", \"" << row->Category << "\", \"" << row->Description << "\", "
        << row->Values.size() << ", {";
    for (size_t k = 0; k < row->Values.size(); ++k)
      out << (k ? ", " : "") << "{" << row->Values[k].first << ", " << FloatLiteral(row->Values[k].second) << "}";
    out << "}, " << row->Pattern << ", " << CString(row->SampleRef) << ", " << row->SampleSource << ", "
        << CString(row->Author) << "},\n";
  }
  out << "}};\n\n";
  const std::string changeLog = ReadFile(argv[2]);
  const std::string presets = EmbeddedPresetsText(argv[3]);
  // Each view's length is sizeof minus one, which drops the literal's terminating NUL and keeps
  // any NUL bytes that were written as \000.
  out << "extern const std::string_view kGeneratedChangeLog;\nextern const std::string_view kGeneratedEmbeddedPresets;\n\n"
      << "namespace {\nconstexpr char kChangeLogBytes[] =\n    " << Literal(changeLog) << ";\n"
      << "constexpr char kEmbeddedPresetBytes[] =\n    " << Literal(presets) << ";\n}  // namespace\n\n"
      << "const std::string_view kGeneratedChangeLog(kChangeLogBytes, sizeof kChangeLogBytes - 1);\n"
      << "const std::string_view kGeneratedEmbeddedPresets(kEmbeddedPresetBytes, sizeof kEmbeddedPresetBytes - 1);\n\n"
      << "}  // namespace corvanthe\n";

  // Written only when it changed, so an unchanged table does not rebuild what depends on it.
  const std::string text = out.str();
  const std::string path = argv[1];
  {
    std::ifstream old(path, std::ios::binary);
    if (old && std::string(std::istreambuf_iterator<char>(old), {}) == text) return 0;
  }
  std::ofstream file(path, std::ios::binary);
  file << text;
  // The stream is checked after the write, so a failed open or a failed write both stop the build.
  if (!file) Fail("cannot write " + path);
  return 0;
}
