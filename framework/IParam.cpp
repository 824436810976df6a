/*
 * Implements the linear and power shapes between a normalised position and a value, and the
 * parameter's registration, constraint, conversion and text handling. Every Init goes through
 * InitCommon, which repairs range, step and default, clones the shape and stores the default as
 * the value. Constrain is the rule every stored or converted value passes: NaN becomes the
 * default, then values are clamped and, for stepped kinds, snapped. GetDisplay tries display
 * texts, a custom function and number formatting in that order; StringToValue parses the reverse
 * way.
 */
#include "framework/IParam.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace iplug {

namespace {

// A shape that is not a finite positive number falls back to 1, the straight line, so pow never
// gets a zero, negative or NaN exponent.
double SafeExponent(double shape) { return (std::isfinite(shape) && shape > 0.0) ? shape : 1.0; }

// Fewest decimals (at most 6) that show a multiple of the step exactly.
int PrecisionForStep(double step) {
  // A zero, negative or non-finite step falls back to 3 decimals.
  if (!(step > 0.0) || !std::isfinite(step)) return 3;
  // Example: step 0.25 fails at 0 and 1 decimals (0.25, 2.5) and passes at 2 (25), giving 2.
  for (int digits = 0; digits < 6; ++digits) {
    const double scaled = step * std::pow(10.0, digits);
    if (std::fabs(scaled - std::round(scaled)) < 1e-9 * std::max(1.0, scaled)) return digits;
  }
  return 6;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

double ShapeLinear::NormalizedToValue(double normalized, const IParam& param) const {
  return param.GetMin() + normalized * param.GetRange();
}

double ShapeLinear::ValueToNormalized(double value, const IParam& param) const {
  const double range = param.GetRange();
  return range > 0.0 ? (value - param.GetMin()) / range : 0.0;
}

ShapePowCurve::ShapePowCurve(double shape) : mShape(SafeExponent(shape)) {}

EDisplayType ShapePowCurve::GetDisplayType() const {
  if (mShape > 2.5) return kDisplayCubed;
  if (mShape > 1.5) return kDisplaySquared;
  if (mShape < 0.4) return kDisplayCubeRoot;
  // Example: exponent 2 reports squared, 3 cubed, 0.5 square root, 0.3 cube root; anything from
  // 2/3 to 1.5 reports linear.
  if (mShape < 2.0 / 3.0) return kDisplaySquareRoot;
  return kDisplayLinear;
}

double ShapePowCurve::NormalizedToValue(double normalized, const IParam& param) const {
  return param.GetMin() + std::pow(normalized, mShape) * param.GetRange();
}

double ShapePowCurve::ValueToNormalized(double value, const IParam& param) const {
  const double range = param.GetRange();
  if (!(range > 0.0)) return 0.0;
  const double n = (value - param.GetMin()) / range;
  // Values at or below the minimum answer 0 before pow could meet a negative base with a
  // fractional exponent and return NaN.
  return n > 0.0 ? std::pow(n, 1.0 / mShape) : 0.0;
}

// Starts linear so mShape is never null, even before any Init.
IParam::IParam() : mShape(std::make_unique<ShapeLinear>()) {}

void IParam::InitCommon(EParamType type, const char* name, double defaultValue, double minValue,
                        double maxValue, double step, const char* label, int flags, const char* group,
                        const Shape& shape, EParamUnit unit) {
  mType = type;
  mName = name ? name : "";
  mLabel = label ? label : "";
  mGroup = group ? group : "";
  mFlags = flags;
  if (!std::isfinite(minValue)) minValue = 0.0;
  // Repaired in this order: a bad minimum becomes 0, a bad maximum collapses onto the minimum, and
  // reversed bounds swap, so 10..0 becomes 0..10.
  if (!std::isfinite(maxValue)) maxValue = minValue;
  if (maxValue < minValue) std::swap(minValue, maxValue);
  mMin = minValue;
  mMax = maxValue;
  // A step of 0 means no snapping, since Constrain only snaps while mStep is positive.
  mStep = (std::isfinite(step) && step > 0.0) ? step : 0.0;
  mShape = shape.Clone();
  mUnit = unit;
  mDisplayTexts.clear();
  mDisplayFunc = nullptr;
  // A continuous parameter without a step borrows a ten-thousandth of its range: range 1 gives
  // 0.0001, so 4 decimals.
  mDisplayPrecision = (type == kTypeDouble) ? PrecisionForStep(mStep > 0.0 ? mStep : GetRange() / 10000.0) : 0;
  mDefault = mMin;  // Constrain falls back to the default, so give it a valid one first
  mDefault = Constrain(defaultValue);
  Set(mDefault);
}

void IParam::InitBool(const char* name, bool defaultValue, const char* label, int flags, const char* group,
                      const char* offText, const char* onText) {
  // Range 0..1 with step 1, so Constrain snaps any value to 0 or 1; a null offText or onText
  // leaves that state without text.
  InitCommon(kTypeBool, name, defaultValue ? 1.0 : 0.0, 0.0, 1.0, 1.0, label, flags | kFlagStepped, group,
             ShapeLinear(), kUnitCustom);
  if (offText) SetDisplayText(0.0, offText);
  if (onText) SetDisplayText(1.0, onText);
}

void IParam::InitEnum(const char* name, int defaultValue, int nEnums, const char* label, int flags,
                      const char* group) {
  InitCommon(kTypeEnum, name, defaultValue, 0.0, std::max(nEnums - 1, 0), 1.0, label, flags | kFlagStepped,
             group, ShapeLinear(), kUnitCustom);
}

void IParam::InitEnum(const char* name, int defaultValue, std::initializer_list<const char*> items, int flags,
                      const char* group) {
  InitEnum(name, defaultValue, static_cast<int>(items.size()), "", flags, group);
  int index = 0;
  // Item n gets the text for value n, in list order; a null item gets an empty text.
  for (const char* item : items) SetDisplayText(index++, item ? item : "");
}

void IParam::InitInt(const char* name, int defaultValue, int minValue, int maxValue, const char* label, int flags,
                     const char* group) {
  InitCommon(kTypeInt, name, defaultValue, minValue, maxValue, 1.0, label, flags | kFlagStepped, group,
             ShapeLinear(), kUnitCustom);
}

void IParam::InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                        const char* label, int flags, const char* group, const Shape& shape, EParamUnit unit,
                        DisplayFunc displayFunc) {
  InitCommon(kTypeDouble, name, defaultValue, minValue, maxValue, step, label, flags, group, shape, unit);
  // Set after InitCommon, which clears the display function.
  mDisplayFunc = std::move(displayFunc);
}

void IParam::SetDisplayText(double value, const char* text) {
  const std::string entry = text ? text : "";
  // Values match by exact equality; a second text for the same value replaces the first and keeps
  // its place.
  for (DisplayText& existing : mDisplayTexts) {
    if (existing.Value == value) {
      existing.Text = entry;
      return;
    }
  }
  mDisplayTexts.push_back({value, entry});
}

void IParam::SetDefault(double value) { mDefault = Constrain(value); }

double IParam::Constrain(double value) const {
  if (std::isnan(value)) return mDefault;
  value = std::clamp(value, mMin, mMax);
  // Example: an int parameter 0..10 turns 3.6 into 4; a stepped double 0..1 with step 0.3 turns
  // 1.0 into round(3.33) * 0.3, about 0.9.
  const bool snaps = mType == kTypeBool || mType == kTypeInt || mType == kTypeEnum || GetStepped();
  if (snaps && mStep > 0.0) {
    // Multiples of the step, halves away from zero; snapping may step past a bound that is not a multiple.
    value = std::clamp(std::round(value / mStep) * mStep, mMin, mMax);
  }
  return value;
}

double IParam::ToNormalized(double value) const {
  const double n = mShape->ValueToNormalized(Constrain(value), *this);
  // The negated test also sends a NaN from the shape to 0, along with negative results.
  if (!(n > 0.0)) return 0.0;
  return std::min(n, 1.0);
}

double IParam::FromNormalized(double normalized) const {
  if (std::isnan(normalized)) return mDefault;
  normalized = std::clamp(normalized, 0.0, 1.0);
  return Constrain(mShape->NormalizedToValue(normalized, *this));
}

EDisplayType IParam::GetDisplayType() const {
  return mType == kTypeDouble ? mShape->GetDisplayType() : kDisplayLinear;
}

const char* IParam::GetDisplayText(double value) const {
  // Continuous doubles look up the raw value; other kinds are constrained first, so an int
  // parameter asked for 2.4 finds the text stored at 2.
  const double key = (mType == kTypeDouble && !GetStepped()) ? value : Constrain(value);
  for (const DisplayText& entry : mDisplayTexts) {
    if (entry.Value == key) return entry.Text.c_str();
  }
  return nullptr;
}

const char* IParam::GetDisplayTextAtIdx(int idx, double* pValue) const {
  if (idx < 0 || idx >= NDisplayTexts()) return nullptr;
  if (pValue) *pValue = mDisplayTexts[static_cast<size_t>(idx)].Value;
  return mDisplayTexts[static_cast<size_t>(idx)].Text.c_str();
}

bool IParam::MapDisplayText(std::string_view text, double* pValue) const {
  for (const DisplayText& entry : mDisplayTexts) {
    if (entry.Text == text) {
      if (pValue) *pValue = entry.Value;
      return true;
    }
  }
  return false;
}

std::string IParam::GetDisplay(double value, bool withDisplayText) const {
  // After display texts, the custom function gets the value unconstrained and unnegated; only the
  // digit formatting below applies the negate and sign flags.
  if (withDisplayText) {
    if (const char* text = GetDisplayText(value)) return text;
  }
  if (mDisplayFunc) return mDisplayFunc(value);
  if (mType != kTypeDouble) return std::to_string(static_cast<long long>(Constrain(value)));
  if (mFlags & kFlagNegateDisplay) value = -value;
  // Independent of the process locale: hosts may switch the decimal separator under us.
  char buffer[400];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, mDisplayPrecision);
  std::string result = error == std::errc() ? std::string(buffer, end) : std::string("0");
  // The sign flag tests the value after negation, so the "+" goes on what is shown as positive.
  if ((mFlags & kFlagSignDisplay) && value > 0.0) result.insert(result.begin(), '+');
  return result;
}

bool IParam::StringToValue(std::string_view text, double& value) const {
  text = Trim(text);
  double mapped = 0.0;
  if (MapDisplayText(text, &mapped)) {
    value = Constrain(mapped);
    return true;
  }
  // from_chars accepts a leading minus but not a plus, so a plus is stripped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double parsed = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // A trailing unit ("440 Hz") is accepted; words and non-finite numbers are not.
  if (error != std::errc() || end == text.data() || !std::isfinite(parsed)) return false;
  // Text is read as displayed, so negating turns the shown number back into the stored one: "3"
  // becomes -3.
  if (mFlags & kFlagNegateDisplay) parsed = -parsed;
  value = Constrain(parsed);
  return true;
}

}  // namespace iplug
