/*
 * Checks the parameter type: a value range with an optional power-curve shape, mapped to and from
 * the normalized 0..1 host scale. It covers snapping for stepped, bool and enum kinds, display
 * text in both directions, and guards against NaN, infinity, equal or reversed bounds, and torn
 * reads across threads. Each parameter is set up with one of the Init calls before use.
 */
#include "framework/IParam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace iplug {
namespace {

TEST(IParam, PowerCurveMapsBothWays) {
  IParam cutoff;
  cutoff.InitDouble("Cutoff", 1000.0, 20.0, 20000.0, (20000.0 - 20.0) / 10000.0, "Hz", 0, "", ShapePowCurve(4.0));
  // With a curve of 4 the value is min + (max - min) × x^4: 0.5^4 = 0.0625, and 20 + 19980 ×
  // 0.0625 = 1268.75.
  EXPECT_DOUBLE_EQ(cutoff.FromNormalized(0.5), 1268.75);
  EXPECT_DOUBLE_EQ(cutoff.ToNormalized(1268.75), 0.5);
  // Normalized inputs outside 0..1 and values outside the range are clamped before mapping.
  EXPECT_DOUBLE_EQ(cutoff.FromNormalized(-1.0), 20.0);
  EXPECT_DOUBLE_EQ(cutoff.FromNormalized(2.0), 20000.0);
  EXPECT_DOUBLE_EQ(cutoff.ToNormalized(5.0), 0.0);
  EXPECT_DOUBLE_EQ(cutoff.ToNormalized(1e9), 1.0);
  // The continuous step is only a hint: values are not snapped to it.
  cutoff.Set(1234.5678);
  EXPECT_DOUBLE_EQ(cutoff.Value(), 1234.5678);
}

TEST(IParam, PowerCurvesRoundTripAcrossTheRange) {
  // Skews below 1 bend the curve the other way; each skew must invert to within 1e-9 in both
  // directions at 101 points.
  for (const double skew : {1.0, 2.0, 3.0, 3.5, 4.0, 0.5, 0.25}) {
    IParam param;
    param.InitDouble("p", 0.0, -5.0, 7.0, 0.0, "", 0, "", ShapePowCurve(skew));
    for (int i = 0; i <= 100; ++i) {
      const double x = i / 100.0;
      ASSERT_NEAR(param.ToNormalized(param.FromNormalized(x)), x, 1e-9) << "skew " << skew << " at " << x;
      // The values walk the same range, from -5 to 7, in 101 steps.
      const double v = -5.0 + 12.0 * x;
      ASSERT_NEAR(param.FromNormalized(param.ToNormalized(v)), v, 1e-9) << "skew " << skew << " at " << v;
    }
    param.SetNormalized(0.3);
    EXPECT_NEAR(param.GetNormalized(), 0.3, 1e-12);
  }
}

TEST(IParam, DisplayTypeFollowsTheCurve) {
  // The display type is picked from the skew in bands: 2.6 and up show cubed, 1.6 to 2.5 squared,
  // 0.7 to 1.5 linear, 0.4 and 0.5 square root, and 0.3 cube root.
  const struct {
    double Skew;
    EDisplayType Type;
  } cases[] = {{4.0, kDisplayCubed},    {3.0, kDisplayCubed},      {2.6, kDisplayCubed},
               {2.5, kDisplaySquared},  {2.0, kDisplaySquared},    {1.6, kDisplaySquared},
               {1.5, kDisplayLinear},   {1.0, kDisplayLinear},     {0.7, kDisplayLinear},
               {0.5, kDisplaySquareRoot}, {0.4, kDisplaySquareRoot}, {0.3, kDisplayCubeRoot}};
  for (const auto& c : cases) {
    IParam param;
    param.InitDouble("p", 0.5, 0.0, 1.0, 0.0, "", 0, "", ShapePowCurve(c.Skew));
    EXPECT_EQ(param.GetDisplayType(), c.Type) << "skew " << c.Skew;
  }
  IParam toggle;
  toggle.InitBool("t", true);
  EXPECT_EQ(toggle.GetDisplayType(), kDisplayLinear);
}

TEST(IParam, SteppedValuesSnapHalvesAwayFromZeroAndClamp) {
  IParam pitch;
  pitch.InitDouble("Pitch", 0.0, -24.0, 24.0, 1.0, "st", IParam::kFlagStepped, "", ShapePowCurve(1.0));
  // With a step of 1, 3.5 rounds to 4 and -2.5 to -3, so halves go away from zero; values past ±24
  // clamp to the ends.
  const struct {
    double In, Out;
  } cases[] = {{3.4, 3.0}, {3.5, 4.0}, {-2.5, -3.0}, {30.0, 24.0}, {-100.0, -24.0}};
  for (const auto& c : cases) {
    pitch.Set(c.In);
    EXPECT_EQ(pitch.Value(), c.Out) << c.In;
  }
  // A skew of 1 keeps the mapping linear, so the middle normalized value lands on 0.
  EXPECT_EQ(pitch.FromNormalized(0.5), 0.0);
  EXPECT_TRUE(pitch.GetStepped());
}

TEST(IParam, TogglesAndEnumsKeepWholeValuesAndTheirTexts) {
  IParam toggle;
  toggle.InitBool("Hold", true);
  EXPECT_EQ(toggle.Value(), 1.0);
  EXPECT_EQ(toggle.GetDisplay(), "on");
  // A toggle snaps to its nearest whole value: 0.49 becomes off and 0.5 on.
  toggle.Set(0.49);
  EXPECT_EQ(toggle.Value(), 0.0);
  EXPECT_EQ(toggle.GetDisplay(), "off");
  toggle.Set(0.5);
  EXPECT_TRUE(toggle.Bool());
  EXPECT_EQ(toggle.Type(), IParam::kTypeBool);

  IParam wave;
  wave.InitEnum("Wave", 1, 3);
  wave.SetDisplayText(0, "Saw");
  wave.SetDisplayText(1, "Square");
  wave.SetDisplayText(2, "Sine");
  EXPECT_EQ(wave.GetMax(), 2.0);
  EXPECT_EQ(wave.GetDisplay(), "Square");
  // 1.5 rounds up to item 2, and 9 clamps to the last item, also 2.
  wave.Set(1.5);
  EXPECT_EQ(wave.Int(), 2);
  wave.Set(9.0);
  EXPECT_EQ(wave.Int(), 2);
  EXPECT_DOUBLE_EQ(wave.ToNormalized(1.0), 0.5);
  // Three items span 0..2, so 0.2 maps to 0.4, which rounds to item 0.
  wave.SetNormalized(0.2);
  EXPECT_EQ(wave.Int(), 0);
  EXPECT_EQ(wave.NDisplayTexts(), 3);
  double value = -1.0;
  // The value at the index is written through the optional pointer; index 3 is past the end and
  // gives null.
  EXPECT_STREQ(wave.GetDisplayTextAtIdx(2, &value), "Sine");
  EXPECT_EQ(value, 2.0);
  EXPECT_EQ(wave.GetDisplayTextAtIdx(3), nullptr);

  IParam listed;
  // Built from a list, the enum takes its size from the number of texts.
  listed.InitEnum("Mode", 0, {"One", "Two"});
  EXPECT_EQ(listed.GetMax(), 1.0);
  EXPECT_EQ(listed.GetDisplay(1.0), "Two");
}

TEST(IParam, TextEntryMapsDisplayTextsAndNumbers) {
  IParam wave;
  wave.InitEnum("Wave", 0, {"Saw", "Square"});
  double value = 0.0;
  EXPECT_TRUE(wave.StringToValue("Square", value));
  EXPECT_EQ(value, 1.0);
  // Text that matches no display text is read as a number, with surrounding spaces allowed, and
  // then constrained: 7 becomes the top item 1.
  EXPECT_TRUE(wave.StringToValue(" 7 ", value));
  EXPECT_EQ(value, 1.0);  // constrained

  IParam gain;
  gain.InitDouble("Gain", 0.0, -60.0, 12.0, 0.1, "dB", IParam::kFlagSignDisplay);
  // A trailing unit label is accepted after the number.
  EXPECT_TRUE(gain.StringToValue("-6.04 dB", value));
  EXPECT_DOUBLE_EQ(value, -6.04);
  // Empty text, words, a lone sign and non-finite numbers are refused, and the output is left
  // untouched.
  for (const char* bad : {"", "loud", "nan", "inf", "-"}) {
    value = 123.0;
    EXPECT_FALSE(gain.StringToValue(bad, value)) << bad;
    EXPECT_EQ(value, 123.0);
  }
  // The sign-display flag adds a plus to positive values; the step of 0.1 sets one decimal, so
  // -3.26 shows as -3.3.
  EXPECT_EQ(gain.GetDisplay(3.0), "+3.0");
  EXPECT_EQ(gain.GetDisplay(-3.26), "-3.3");
  EXPECT_STREQ(gain.GetLabel(), "dB");

  IParam negated;
  // The negate flag flips only the shown sign, with two decimals from the 0.01 step; entering
  // -0.25 is negated back to the stored 0.25.
  negated.InitDouble("Depth", 0.5, 0.0, 1.0, 0.01, "", IParam::kFlagNegateDisplay);
  EXPECT_EQ(negated.GetDisplay(), "-0.50");
  EXPECT_TRUE(negated.StringToValue("-0.25", value));
  EXPECT_DOUBLE_EQ(value, 0.25);
}

TEST(IParam, BadNumbersNeverEscapeTheRange) {
  IParam param;
  param.InitDouble("p", 0.25, 0.0, 1.0, 0.0);
  // NaN is ignored, so the value stays at 0.25, while each infinity clamps to its end of the
  // range.
  param.Set(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(param.Value(), 0.25);
  param.Set(std::numeric_limits<double>::infinity());
  EXPECT_EQ(param.Value(), 1.0);
  param.SetNormalized(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(param.Value(), 0.25);
  param.Set(-std::numeric_limits<double>::infinity());
  EXPECT_EQ(param.GetNormalized(), 0.0);

  IParam degenerate;  // min == max
  // With min equal to max, the normalized value is 0 and every normalized input maps to the single
  // value 3.
  degenerate.InitDouble("d", 3.0, 3.0, 3.0, 0.0, "", 0, "", ShapePowCurve(2.0));
  EXPECT_EQ(degenerate.GetNormalized(), 0.0);
  EXPECT_EQ(degenerate.FromNormalized(0.7), 3.0);

  IParam swapped;  // bounds given the wrong way round
  // The reversed bounds are put in order, and 0.5 lands on the midpoint of 0..10.
  swapped.InitDouble("s", 5.0, 10.0, 0.0, 0.0, "", 0, "", ShapePowCurve(-1.0));
  EXPECT_EQ(swapped.GetMin(), 0.0);
  EXPECT_EQ(swapped.GetMax(), 10.0);
  EXPECT_DOUBLE_EQ(swapped.FromNormalized(0.5), 5.0);  // a broken exponent falls back to linear
}

TEST(IParam, ValuesCrossThreadsWhole) {
  IParam param;
  param.InitDouble("p", 0.0, 0.0, 1.0, 0.0);
  std::atomic<bool> done{false};
  // The writer alternates 0.1 and 0.9 while this thread reads; any read other than the initial 0
  // or one of those two would mean a half-written double.
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) param.Set((i % 2) ? 0.1 : 0.9);
    done = true;
  });
  while (!done) {
    const double v = param.Value();
    ASSERT_TRUE(v == 0.0 || v == 0.1 || v == 0.9) << v;
  }
  writer.join();
}

}  // namespace
}  // namespace iplug
