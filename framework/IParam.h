#pragma once
// One plug-in parameter: its kind, range, shape and display, and its value, stored atomically so the
// UI or host thread can set it while the audio thread reads it without a lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace iplug {

class IParam;

// Display types reported to the editor page, chosen from a shape's curve.
enum EDisplayType {
  kDisplayLinear = 0,
  kDisplaySquareRoot = 3,
  kDisplaySquared = 4,
  kDisplayCubeRoot = 5,
  kDisplayCubed = 6
};

// The mapping between a normalised position 0..1 and a value in the parameter's range.
class Shape {
 public:
  virtual ~Shape() = default;
  virtual std::unique_ptr<Shape> Clone() const = 0;
  virtual EDisplayType GetDisplayType() const { return kDisplayLinear; }
  // Both sides work on unconstrained numbers; IParam clamps and snaps.
  virtual double NormalizedToValue(double normalized, const IParam& param) const = 0;
  virtual double ValueToNormalized(double value, const IParam& param) const = 0;
};

class ShapeLinear : public Shape {
 public:
  std::unique_ptr<Shape> Clone() const override { return std::make_unique<ShapeLinear>(*this); }
  double NormalizedToValue(double normalized, const IParam& param) const override;
  double ValueToNormalized(double value, const IParam& param) const override;
};

// value = min + (max - min) * normalized^shape, so a shape above 1 spends more travel on the low end.
class ShapePowCurve : public Shape {
 public:
  explicit ShapePowCurve(double shape);
  std::unique_ptr<Shape> Clone() const override { return std::make_unique<ShapePowCurve>(*this); }
  EDisplayType GetDisplayType() const override;
  double NormalizedToValue(double normalized, const IParam& param) const override;
  double ValueToNormalized(double value, const IParam& param) const override;
  double GetExponent() const { return mShape; }

 private:
  double mShape;
};

class IParam {
 public:
  enum EParamType { kTypeNone, kTypeBool, kTypeInt, kTypeEnum, kTypeDouble };

  enum EParamUnit {
    kUnitPercentage, kUnitSeconds, kUnitMilliseconds, kUnitSamples, kUnitDB, kUnitLinearGain,
    kUnitPan, kUnitPhase, kUnitDegrees, kUnitMeters, kUnitRate, kUnitRatio, kUnitFrequency,
    kUnitOctaves, kUnitCents, kUnitAbsCents, kUnitSemitones, kUnitMIDINote, kUnitMIDICtrlNum,
    kUnitBPM, kUnitBeats, kUnitCustom
  };

  enum EFlags {
    kFlagsNone = 0,
    kFlagCannotAutomate = 0x1,
    kFlagStepped = 0x2,        // values snap to multiples of the step
    kFlagNegateDisplay = 0x4,  // shown with the opposite sign
    kFlagSignDisplay = 0x8,    // positive values shown with "+"
    kFlagMeta = 0x10           // changes other parameters
  };

  // Custom number formatting for continuous parameters.
  using DisplayFunc = std::function<std::string(double value)>;

  IParam();
  IParam(const IParam&) = delete;
  IParam& operator=(const IParam&) = delete;

  // Registration, on one thread before the parameter is shared.
  void InitBool(const char* name, bool defaultValue, const char* label = "", int flags = 0,
                const char* group = "", const char* offText = "off", const char* onText = "on");
  void InitEnum(const char* name, int defaultValue, int nEnums, const char* label = "", int flags = 0,
                const char* group = "");
  void InitEnum(const char* name, int defaultValue, std::initializer_list<const char*> items,
                int flags = 0, const char* group = "");
  void InitInt(const char* name, int defaultValue, int minValue, int maxValue, const char* label = "",
               int flags = 0, const char* group = "");
  void InitDouble(const char* name, double defaultValue, double minValue, double maxValue, double step,
                  const char* label = "", int flags = 0, const char* group = "",
                  const Shape& shape = ShapeLinear(), EParamUnit unit = kUnitCustom,
                  DisplayFunc displayFunc = nullptr);

  // A text shown instead of the number for one value (enum items, toggle states).
  void SetDisplayText(double value, const char* text);

  // Value access: any thread.
  double Value() const { return mValue.load(std::memory_order_relaxed); }
  bool Bool() const { return Value() >= 0.5; }
  int Int() const { return static_cast<int>(Value()); }
  double GetNormalized() const { return ToNormalized(Value()); }

  // Stores the constrained value (snapped to the step when stepped, clamped; NaN becomes the default).
  void Set(double value) {
    mValue.store(Constrain(value), std::memory_order_relaxed);
    if (mStoreCount) mStoreCount->fetch_add(1, std::memory_order_release);
  }
  // The counter of the plug-in that owns this parameter, counted up by every store (its owner's
  // counter only, so instances neither share a cache line nor wake each other's readers).
  void CountStoresIn(std::atomic<uint64_t>* counter) { mStoreCount = counter; }
  void SetNormalized(double normalized) { Set(FromNormalized(normalized)); }
  void SetToDefault() { Set(mDefault); }
  void SetDefault(double value);

  // Conversions; pure functions of the registration.
  double Constrain(double value) const;
  double ToNormalized(double value) const;
  double FromNormalized(double normalized) const;

  // Display and text entry.
  std::string GetDisplay(bool withDisplayText = true) const { return GetDisplay(Value(), withDisplayText); }
  std::string GetDisplay(double value, bool withDisplayText = true) const;
  // Parses a display text or a number into a constrained value; false when the text means nothing.
  bool StringToValue(std::string_view text, double& value) const;

  const char* GetDisplayText(double value) const;  // nullptr when the value has none
  int NDisplayTexts() const { return static_cast<int>(mDisplayTexts.size()); }
  const char* GetDisplayTextAtIdx(int idx, double* pValue = nullptr) const;
  bool MapDisplayText(std::string_view text, double* pValue) const;

  const char* GetName() const { return mName.c_str(); }
  const char* GetLabel() const { return mLabel.c_str(); }
  const char* GetGroup() const { return mGroup.c_str(); }
  EParamType Type() const { return mType; }
  EParamUnit Unit() const { return mUnit; }
  int GetFlags() const { return mFlags; }
  bool GetStepped() const { return (mFlags & kFlagStepped) != 0; }
  bool GetCanAutomate() const { return (mFlags & kFlagCannotAutomate) == 0; }
  double GetMin() const { return mMin; }
  double GetMax() const { return mMax; }
  double GetRange() const { return mMax - mMin; }
  double GetStep() const { return mStep; }
  double GetDefault(bool normalized = false) const { return normalized ? ToNormalized(mDefault) : mDefault; }
  int GetDisplayPrecision() const { return mDisplayPrecision; }
  const Shape& GetShape() const { return *mShape; }
  EDisplayType GetDisplayType() const;

 private:
  struct DisplayText {
    double Value;
    std::string Text;
  };

  void InitCommon(EParamType type, const char* name, double defaultValue, double minValue, double maxValue,
                  double step, const char* label, int flags, const char* group, const Shape& shape,
                  EParamUnit unit);

  std::atomic<double> mValue{0.0};
  std::atomic<uint64_t>* mStoreCount = nullptr;
  EParamType mType = kTypeNone;
  EParamUnit mUnit = kUnitCustom;
  int mFlags = 0;
  double mMin = 0.0;
  double mMax = 1.0;
  double mStep = 1.0;
  double mDefault = 0.0;
  int mDisplayPrecision = 3;
  std::string mName;
  std::string mLabel;
  std::string mGroup;
  std::unique_ptr<Shape> mShape;
  DisplayFunc mDisplayFunc;
  std::vector<DisplayText> mDisplayTexts;

  static_assert(std::atomic<double>::is_always_lock_free, "parameter values must be lock-free");
};

}  // namespace iplug
