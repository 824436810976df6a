/*
 * Turns macros JSON text into the engine's link table and a canonical text. Text that does not
 * parse as an object is read as an empty object. Each entry of "links" is kept only if it has an
 * integer "macro" in 1..8, a string "id" and a numeric "amount". Every kept link goes into the
 * text with its amount clamped. Only links whose id names a parameter fill the table, at most 16
 * per macro. "names" is cut to eight entries of at most 40 bytes each, and any other key is
 * dropped.
 */
#include "plugin/MacroAssignment.h"

#include <cmath>

#include "engine/params/ParamTable.h"
#include "plugin/JsonText.h"
#include "plugin/ParamLookup.h"

namespace corvanthe {

namespace {

using nlohmann::json;

// A "names" value that is not an array gives no names. A non-string entry becomes "" so the names
// after it keep their macro positions.
json CollectNames(const json& names) {
  json out = json::array();
  if (!names.is_array()) return out;
  for (const json& name : names) {
    if (out.size() == kMacroSlots) break;
    // A cut must not split a character: the dump would otherwise have to repair it.
    out.push_back(name.is_string()
                      ? std::string(Utf8Prefix(name.get_ref<const std::string&>(), kMacroNameBytes))
                      : std::string());
  }
  return out;
}

// The macro number of a link, 0 when the value is not an integer in 1..8. The range is checked on
// the full integer so that 2^32 + 1 cannot pass as macro 1.
int MacroNumber(const json& value) {
  // Unsigned and signed JSON integers are stored apart, so each is read at its own width before
  // the range test.
  if (value.is_number_unsigned()) {
    const uint64_t m = value.get<uint64_t>();
    return m >= 1 && m <= kMacroSlots ? static_cast<int>(m) : 0;
  }
  if (value.is_number_integer()) {
    const int64_t m = value.get<int64_t>();
    return m >= 1 && m <= kMacroSlots ? static_cast<int>(m) : 0;
  }
  return 0;
}

float ClampedAmount(const json& value) {
  // Integer amounts convert through double as well. Example: 1.5 gives 1.0, -3 gives -1.0.
  const float a = static_cast<float>(value.get<double>());
  if (std::isnan(a)) return 0.0f;
  return a < -1.0f ? -1.0f : (a > 1.0f ? 1.0f : a);
}

}  // namespace

MacroAssignment AssignMacros(std::string_view jsonText) {
  MacroAssignment result;
  const json parsed = ParseQuietly(jsonText);
  const json empty = json::object();
  const json& macros = parsed.is_object() ? parsed : empty;

  json links = json::array();
  if (auto it = macros.find("links"); it != macros.end() && it->is_array()) {
    for (const json& link : *it) {
      if (!link.is_object()) continue;
      const auto macro = link.find("macro");
      // is_number_integer is true for unsigned integers too, so 3 passes here whichever way the
      // parser stored it.
      if (macro == link.end() || !macro->is_number_integer()) continue;
      const auto id = link.find("id");
      if (id == link.end() || !id->is_string()) continue;
      const auto amountValue = link.find("amount");
      if (amountValue == link.end() || !amountValue->is_number()) continue;
      const int m = MacroNumber(*macro);
      if (m == 0) continue;

      const float amount = ClampedAmount(*amountValue);
      const std::string& target = id->get_ref<const std::string&>();
      // The clamped value goes into the text, so loading that text again gives the same amounts.
      links.push_back({{"amount", static_cast<double>(amount)}, {"id", target}, {"macro", m}});

      const int param = ParamIndexOf(target);
      // Links with unknown ids, and links past the 16th of a macro, stay in the text but never
      // reach the table. Their slots keep Param -1.
      int& count = result.AppliedCount[m - 1];
      if (param >= 0 && count < kLinksPerMacro) {
        result.Links[m - 1][count] = {param, amount};
        ++count;
      }
    }
  }

  json names = json::array();
  if (auto it = macros.find("names"); it != macros.end()) names = CollectNames(*it);

  // Any keys of the input other than "links" and "names" are left out of the canonical text.
  result.Text = DumpCompact(json{{"links", std::move(links)}, {"names", std::move(names)}});
  return result;
}

}  // namespace corvanthe
