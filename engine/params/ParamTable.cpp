#include "engine/params/ParamTable.h"

#include "engine/params/ParamRows.h"

#include <cmath>

namespace corvanthe {
namespace {

// Expanded once at compile time; the table's id and name pointers lead into this storage.
constexpr std::array<paramrows::RowTexts, kParamCount> kRowTexts = paramrows::BuildTable().texts;

constexpr std::array<ParamSpec, kParamCount> LinkRows() {
  std::array<ParamSpec, kParamCount> rows = paramrows::BuildTable().rows;
  for (int i = 0; i < kParamCount; ++i) {
    rows[i].id = kRowTexts[i].id.chars;
    rows[i].name = kRowTexts[i].name.chars;
  }
  return rows;
}

static_assert(paramrows::BuildTable().count == kParamCount, "the families must fill the table");

float Clamp(const ParamSpec& row, float value) {
  if (value < row.min) return row.min;
  if (value > row.max) return row.max;
  return value;
}

// Quantisation of a value already inside min..max; halves round away from zero.
float Quantize(const ParamSpec& row, float value) {
  if (row.kind != ParamKind::Continuous) return std::round(value);
  if (row.step > 0.0f) return std::round(value / row.step) * row.step;
  return value;
}

bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

constexpr std::array<ParamSpec, kParamCount> kParamSpecs = LinkRows();

float ConstrainValue(const ParamSpec& row, float value) {
  // A NaN would pass every comparison untouched and poison whatever reads it.
  if (std::isnan(value)) value = row.def;
  return Quantize(row, Clamp(row, value));
}

float FromNormalized(const ParamSpec& row, float normalized) {
  if (std::isnan(normalized)) return ConstrainValue(row, row.def);
  float x = normalized < 0.0f ? 0.0f : (normalized > 1.0f ? 1.0f : normalized);
  if (row.skew != 1.0f) x = std::pow(x, row.skew);
  return Quantize(row, Clamp(row, (row.max - row.min) * x + row.min));
}

float ToNormalized(const ParamSpec& row, float value) {
  const float v = ConstrainValue(row, value);
  const float n = (v - row.min) / (row.max - row.min);
  if (row.skew != 1.0f) return std::pow(n, 1.0f / row.skew);
  return n;
}

int FindParam(const char* id) {
  if (id == nullptr) return -1;
  for (int i = 0; i < kParamCount; ++i) {
    if (SameText(kParamSpecs[i].id, id)) return i;
  }
  return -1;
}

}  // namespace corvanthe
