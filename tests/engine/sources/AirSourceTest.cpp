/*
 * Tests the air noise source by rendering it and measuring the result: octave-band power, how long
 * grain values are held, and the cutoff fields that SetupAirState derives. RenderAir sets up a
 * state once at 48 kHz with tune and bend at zero, then passes one NextNoise value per sample to
 * AirState::Tick along with a default PinkNoiseFilter. The spectral tests average 4096-point power
 * spectra over 2^18 samples and compare bands in dB. Other tests cover how the filter state lasts
 * across set-ups and stress settings far outside normal ranges.
 */
#include "engine/sources/AirSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dsp/Dsp.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe {
namespace {

constexpr float kRate = 48000.0f;

// The seed is taken by value, so every call with the default replays the same noise sequence from
// 12345.
std::vector<float> RenderAir(int type, float colour, float track, int note, int n, uint32_t seed = 12345u) {
  AirState state;
  SetupAirState(state, colour, track, note, 0.0f, 0.0f, kRate);
  std::vector<float> out(n);
  for (float& y : out) y = AirState::Tick(state, type, NextNoise(seed), PinkNoiseFilter{});
  return out;
}

// Power per octave band, in dB, of a long noise render.
double OctaveDb(const std::vector<double>& power, double lowHz) {
  // Sums the power from lowHz to 2 × lowHz, one octave, and converts it with 10·log10.
  return 10.0 * std::log10(test::BandPower(power, kRate, lowHz, 2.0 * lowHz));
}

TEST(AirSource, WhiteIsFlatAboveItsHighPass) {
  // Colour 0, no tracking: white noise high-passed at 300 Hz. Octave bands double in width, so a
  // flat spectrum gains 3 dB per octave of band power.
  const std::vector<double> p = test::AveragedPowerSpectrum(RenderAir(kAirWhite, 0.0f, 0.0f, 60, 1 << 18), 4096);
  // A white spectrum puts twice the power in each octave band up, and 10·log10(2) = 3.01 dB.
  for (double f : {1000.0, 2000.0, 4000.0}) EXPECT_NEAR(OctaveDb(p, 2.0 * f) - OctaveDb(p, f), 3.01, 0.5) << f;
  // The 50 to 100 Hz band lies below the 300 Hz cutoff, so it must sit at least 20 dB under the
  // 1600 to 3200 Hz band.
  EXPECT_LT(OctaveDb(p, 50.0), OctaveDb(p, 1600.0) - 20.0);  // the high-pass
}

TEST(AirSource, PinkFallsThreeDecibelsPerOctave) {
  // Equal power per octave band: pink noise.
  const std::vector<double> p = test::AveragedPowerSpectrum(RenderAir(kAirPink, 0.0f, 0.0f, 60, 1 << 18), 4096);
  for (double f : {750.0, 1500.0, 3000.0, 6000.0}) EXPECT_NEAR(OctaveDb(p, 2.0 * f) - OctaveDb(p, f), 0.0, 0.7) << f;
}

TEST(AirSource, BreathIsABandAroundTheTrackedNote) {
  // Colour 0.5 gives 300 x 26.67^0.5 = 1549 Hz at note 60; full tracking moves it with the note.
  const struct {
    int Note;
    double CentreHz;
  } cases[] = {{60, 1549.2}, {72, 3098.4}, {48, 774.6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Note);
    const std::vector<double> p =
        test::AveragedPowerSpectrum(RenderAir(kAirBreath, 0.5f, 1.0f, c.Note, 1 << 18), 4096);
    // The band runs from c/√2 to c·√2, so its geometric centre is CentreHz. The two comparison
    // bands are centred two octaves above and two octaves below.
    const double centre = OctaveDb(p, c.CentreHz / std::sqrt(2.0));
    EXPECT_GT(centre - OctaveDb(p, c.CentreHz * 4.0 / std::sqrt(2.0)), 10.0);
    EXPECT_GT(centre - OctaveDb(p, c.CentreHz / 4.0 / std::sqrt(2.0)), 10.0);
    // The loudest bin sits near the centre.
    size_t loudest = 1;
    for (size_t i = 1; i < p.size(); ++i)
      if (p[i] > p[loudest]) loudest = i;
    // A bin index times 48000/4096 ≈ 11.72 Hz gives its frequency. At 1549.2 Hz the peak is near
    // bin 132, and the check allows 20% either way.
    EXPECT_NEAR(loudest * kRate / 4096.0 / c.CentreHz, 1.0, 0.2);
  }
}

TEST(AirSource, GrainHoldsEachValueForHalfACutoffPeriod) {
  // Colour 0 and no tracking: 300 Hz, held at 600 Hz, so for 80 samples at 48 kHz.
  const std::vector<float> y = RenderAir(kAirGrain, 0.0f, 0.0f, 60, 48000);
  std::vector<int> runs;
  // Each change of value closes a run and records its length. The final run is never recorded, and
  // the first one is skipped in the check because it begins at sample 0, not at a hold boundary.
  int run = 1;
  for (size_t i = 1; i < y.size(); ++i) {
    if (y[i] == y[i - 1]) {
      ++run;
    } else {
      runs.push_back(run);
      run = 1;
    }
  }
  ASSERT_GT(runs.size(), 500u);
  // 48000 / 600 = 80 samples per held value, with one sample of slack for rounding of the grain
  // phase.
  for (size_t i = 1; i < runs.size(); ++i) EXPECT_NEAR(runs[i], 80, 1) << i;
  EXPECT_NEAR(test::Peak(y), 0.6, 0.01);
}

// All three fields are checked against a single cutoff: GrainRate = 2·fc/fs, G = tan(π·fc/fs) and
// Coefficient = exp(-2π·fc/fs). In the tune-and-bend case, 12 + 12 semitones at half tracking
// gives 12 semitones, one octave above 300 Hz. The cap is 0.45 × 48000 = 21600 Hz.
TEST(AirSource, CutoffStaysBetween30HzAndTheCap) {
  const struct {
    const char* What;
    float Colour, Track;
    int Note;
    float Tune, Bend;
    float CutoffHz;
  } cases[] = {
      {"colour 0", 0.0f, 0.0f, 60, 0.0f, 0.0f, 300.0f},
      {"colour 1", 1.0f, 0.0f, 60, 0.0f, 0.0f, 8000.0f},
      {"tracking an octave up", 0.0f, 1.0f, 72, 0.0f, 0.0f, 600.0f},
      {"half tracking, tune and bend count", 0.0f, 0.5f, 60, 12.0f, 12.0f, 600.0f},
      {"note 120 at colour 1 is capped", 1.0f, 1.0f, 120, 0.0f, 0.0f, 0.45f * kRate},
      {"low notes stop at 30 Hz", 0.0f, 1.0f, 0, 0.0f, 0.0f, 30.0f},
      {"out-of-range colour", -20.0f, 0.0f, 60, 0.0f, 0.0f, 30.0f},
      {"not a number", std::nanf(""), 0.0f, 60, 0.0f, 0.0f, 30.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    AirState s;
    SetupAirState(s, c.Colour, c.Track, c.Note, c.Tune, c.Bend, kRate);
    // The tolerances scale with the value itself, so the small 30 Hz coefficients are held to the
    // same relative precision as the capped ones.
    EXPECT_NEAR(s.GrainRate, 2.0f * c.CutoffHz / kRate, 1e-4f * s.GrainRate);
    EXPECT_NEAR(s.G, std::tan(kPi * c.CutoffHz / kRate), 1e-4f * s.G);
    EXPECT_NEAR(s.Coefficient, std::exp(-kTwoPi * c.CutoffHz / kRate), 1e-5f);
  }
}

// A second SetupAirState with different colour, tracking and note must keep the pink filter state
// that was already running. Only ResetAirState zeroes it, together with the coefficient.
TEST(AirSource, StatesRunOnAcrossSetUpsAndResetOnlyWhenAsked) {
  AirState s;
  SetupAirState(s, 0.3f, 0.0f, 60, 0.0f, 0.0f, kRate);
  uint32_t seed = 1u;
  for (int i = 0; i < 100; ++i) AirState::Tick(s, kAirPink, NextNoise(seed), PinkNoiseFilter{});
  const float pink = s.Pink[0];
  SetupAirState(s, 0.9f, 1.0f, 80, 0.0f, 0.0f, kRate);
  EXPECT_EQ(s.Pink[0], pink);
  ResetAirState(s);
  EXPECT_EQ(s.Pink[0], 0.0f);
  EXPECT_EQ(s.Coefficient, 0.0f);
}

TEST(AirSource, ExtremeSettingsStayFiniteAndNormal) {
  uint32_t seed = 77u;
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(trial);
    // NextNoise gives values in -1..1, so colour reaches ±3, tracking ±2 and tune ±48 semitones.
    // The note falls between 1 and 127.
    const float colour = 3.0f * NextNoise(seed), track = 2.0f * NextNoise(seed), tune = 48.0f * NextNoise(seed);
    const int note = static_cast<int>(64.0f + 63.0f * NextNoise(seed));
    AirState s;
    SetupAirState(s, colour, track, note, tune, 2.0f, trial % 2 ? 44100.0f : 192000.0f);
    std::vector<float> y(48000);
    uint32_t noise = 3u + trial;
    // trial % 6 - 1 runs through types -1 to 4, which include values outside the named kAir
    // constants.
    for (float& v : y) v = AirState::Tick(s, trial % 6 - 1, NextNoise(noise), PinkNoiseFilter{});  // types -1..4 too
    EXPECT_TRUE(test::AllFiniteNormal(y));
    EXPECT_LT(test::Peak(y), 8.0);
  }
}

}  // namespace
}  // namespace corvanthe
