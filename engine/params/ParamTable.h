#pragma once
// The constant parameter table: one row per parameter, the row's position being the parameter's
// index everywhere (engine arrays, host registration, state chunk, page list). Named indices
// live in engine/params/ParamIndex.h.

#include <array>
#include <cstdint>

namespace corvanthe {

enum class ParamKind : int32_t {
  Continuous = 0,  // any value in min..max, optionally quantised to step
  Toggle = 1,      // 0 or 1, choices "Off|On"
  Choice = 2,      // whole numbers 0..max naming the '|'-separated items of choices
};

struct ParamSpec {
  const char* id;       // unique lowerCamelCase key used in presets, page messages, mod targets
  const char* name;     // short label
  const char* section;  // group of the parameter ("osc", "filter", "lfo" ...)
  ParamKind kind;
  float min;
  float max;            // always above min
  float def;            // within min..max
  float skew;           // power-curve exponent between normalised position and value; 1 linear
  const char* unit;     // "" when none
  const char* choices;  // '|'-separated item names of toggles and choices; "" for continuous
  float step;           // quantisation step of a continuous value; 0 = none
};

inline constexpr int kParamCount = 1165;

// Built at compile time; never written.
extern const std::array<ParamSpec, kParamCount> kParamSpecs;

// Clamped to min..max, whole for toggles and choices, else the nearest multiple of step when
// step > 0. A NaN becomes the row's default.
float ConstrainValue(const ParamSpec& row, float value);

// Normalised 0..1 position (clamped, raised to skew) to a constrained value. NaN gives the default.
float FromNormalized(const ParamSpec& row, float normalized);

// Inverse of FromNormalized: the 0..1 position of the constrained value. NaN gives the default's
// position.
float ToNormalized(const ParamSpec& row, float value);

// Index of the row whose id equals the text byte for byte, -1 when none (or a null pointer).
int FindParam(const char* id);

}  // namespace corvanthe
