#pragma once
// The factory presets the page offers. The rows are data: resources/presets/ holds one JSON file
// per category, and the build turns them into this constant table (bridge/generate/), checking
// every parameter id, pattern and text on the way.

#include <array>
#include <cstdint>
#include <string_view>

namespace corvanthe {

inline constexpr int kFactoryPresetCount = 282;
inline constexpr int kFactoryValueCapacity = 96;

struct FactoryValue {
  int32_t ParamIndex;  // into kParamSpecs
  float Value;         // in the parameter's own units, set over the defaults
};

struct FactoryPreset {
  const char* Name;
  const char* Category;
  const char* Description;
  int32_t ValueCount;  // the first ValueCount of Values are used
  FactoryValue Values[kFactoryValueCapacity];
  int32_t SlicerPattern;  // into kSlicerPatterns, or -1 for none
  const char* SampleRef;  // "Factory/" + a file name, or nullptr for none
  int32_t SampleSource;   // the source slot 0..7 that plays SampleRef
  const char* Author;     // nullptr: the author rule decides
};

// In table order; their texts hold no double quote, backslash or control character, so they are
// written into JSON as they are.
extern const std::array<FactoryPreset, kFactoryPresetCount> kFactoryPresets;

// The maker, who signs row 0, and the name every other row without an author of its own shows.
inline constexpr std::string_view kMakerName = "Quendal";
inline constexpr std::string_view kDefaultFactoryAuthor = "Corvanthe";

std::string_view FactoryPresetAuthor(int row);

// Constant UTF-8 texts built into the program.
std::string_view GetBuildStamp();
// Markdown, answered to the page as one JSON string.
std::string_view GetChangeLog();
// A JSON array of complete preset files (indent 2, keys sorted, CR LF line ends), appended to the
// factory list.
std::string_view GetEmbeddedPresets();

}  // namespace corvanthe
