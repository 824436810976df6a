// The set-ups of the FM, phase-distortion and Air sources read from the engine's live values.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine/SourceParams.h"
#include "engine/sources/AirSource.h"
#include "engine/sources/FmSource.h"
#include "engine/params/ParamTable.h"
#include "engine/sources/PhaseDistortion.h"

namespace corvanthe {
namespace {

// Builds FM, phase-distortion and Air set-ups from a full table of parameter values and checks
// each against a set-up made directly from the same numbers. The table starts at every parameter's
// default, so only the values a test sets differ. The FM and phase-distortion tests also check how
// each wheel destination adds to one value and caps it at 1.
constexpr float kRate = 48000.0f;

struct LiveValues {
  std::array<float, kParamCount> Values;
  LiveValues() {
    for (int i = 0; i < kParamCount; ++i) Values[i] = kParamSpecs[i].def;
  }
  void Set(const std::string& id, float value) {
    // An unknown id fails the test and leaves the table unchanged, rather than writing at index
    // -1.
    const int index = FindParam(id.c_str());
    ASSERT_GE(index, 0) << id;
    Values[index] = value;
  }
};

TEST(SourceParams, FmSetUpTakesItsSourcesValuesAndTheWheel) {
  LiveValues live;
  live.Set("osc3FmAlgorithm", 7.0f);
  live.Set("osc3FmRatioMode", 1.0f);
  live.Set("osc3FmVelocity", 3.0f);
  live.Set("osc3FmCarrierEnv", 1.0f);
  live.Set("osc3FmCarrier", 0.3f);
  live.Set("osc3FmModulator", 0.9f);
  live.Set("osc3FmIndex", 0.5f);
  live.Set("osc3FmFeedback", 0.25f);
  // The slots holding 0.3, 0.9, 0.5 and 0.25 match the carrier, modulator, index and feedback set
  // above. The other slots must equal those values' defaults for the comparison to hold.
  const float direct[kFmValueCount] = {0.3f, 0.9f, 0.5f, 0.0f, 0.25f, 0.0f, 0.5f, 0.4f};
  FmSetup expected, fromParams;
  // Source index 2 is "osc3": its ratio mode 1 gives kFmRatioFree and its velocity 3 gives
  // kFmVelocitySensitivity[3].
  SetupFmSource(expected, 7, kFmRatioFree, kFmVelocitySensitivity[3], true, direct, kRate);
  // Destination 0 adds the wheel to none of the eight values, so the result must match the
  // unwheeled direct set-up.
  SetupFmSourceFromParams(fromParams, live.Values.data(), 2, 0, 0.8f, kRate);  // wheel on vibrato
  EXPECT_EQ(fromParams.Algorithm, 7);
  EXPECT_EQ(fromParams.OwnCarrierEnvelope, 1);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(fromParams.OperatorRatio[i], expected.OperatorRatio[i]);
    EXPECT_EQ(fromParams.OperatorLevel[i], expected.OperatorLevel[i]);
    EXPECT_EQ(fromParams.VelocitySensitivity[i], expected.VelocitySensitivity[i]);
  }
  EXPECT_EQ(fromParams.Feedback, expected.Feedback);
  EXPECT_FALSE(FmFixedRatioMode(live.Values.data(), 2));
  live.Set("osc3FmRatioMode", 2.0f);
  EXPECT_TRUE(FmFixedRatioMode(live.Values.data(), 2));

  // "modDest" 4..11 adds the wheel to one of the eight values, capped at 1.
  for (int destination = 4; destination <= 11; ++destination) {
    SCOPED_TRACE(destination);
    float wheeled[kFmValueCount];
    // For example, destination 6 adds 0.6 to slot 2: 0.5 + 0.6 = 1.1, which is capped to 1.
    for (int i = 0; i < kFmValueCount; ++i) wheeled[i] = std::min(1.0f, direct[i] + (i == destination - 4 ? 0.6f : 0.0f));
    // Ratio mode went to 2 above, so it is put back to free mode for the direct comparison.
    live.Set("osc3FmRatioMode", 1.0f);
    SetupFmSource(expected, 7, kFmRatioFree, kFmVelocitySensitivity[3], true, wheeled, kRate);
    SetupFmSourceFromParams(fromParams, live.Values.data(), 2, destination, 0.6f, kRate);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(fromParams.OperatorRatio[i], expected.OperatorRatio[i]);
      EXPECT_EQ(fromParams.OperatorLevel[i], expected.OperatorLevel[i]);
    }
    EXPECT_EQ(fromParams.Feedback, expected.Feedback);
    EXPECT_EQ(fromParams.ModDecayCoefficient, expected.ModDecayCoefficient);
  }
}

TEST(SourceParams, PdSetUpTakesItsSourcesValuesTheAmpReleaseAndTheWheel) {
  LiveValues live;
  live.Set("osc8PdShape", 5.0f);
  live.Set("osc8PdShape2", 3.0f);
  live.Set("osc8PdAmount", 0.6f);
  live.Set("osc8PdResonance", 4.0f);
  live.Set("osc8AmpRelease", 2.0f);
  const struct {
    int Destination;
    float Amount, Resonance;
  } cases[] = {{0, 0.6f, 4.0f}, {12, 1.0f, 4.0f}, {13, 0.6f, 16.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Destination);
    PdSetup s;
    SetupPdSourceFromParams(s, live.Values.data(), 7, c.Destination, 0.5f, kRate);
    EXPECT_EQ(s.Shape, kPdReso1);
    EXPECT_EQ(s.Shape2, kPdPulse);
    EXPECT_FLOAT_EQ(s.Amount, c.Amount);
    EXPECT_FLOAT_EQ(s.Resonance, c.Resonance);
    // The constant 6.9078 is ln 1000, so the level falls by 60 dB over the 2 s release.
    EXPECT_FLOAT_EQ(s.ReleaseCoefficient, std::exp(-6.9078f / (2.0f * kRate)));
    EXPECT_FLOAT_EQ(s.Sustain, kParamSpecs[FindParam("osc8PdSustain")].def);
  }
}

TEST(SourceParams, AirSetUpTakesColourTrackAndType) {
  LiveValues live;
  live.Set("osc2AirColour", 1.0f);
  live.Set("osc2AirTrack", 1.0f);
  live.Set("osc2AirType", 2.0f);
  AirState fromParams, direct;
  // Both calls get the same note and trailing arguments, so only colour, track and type come from
  // the table.
  SetupAirStateFromParams(fromParams, live.Values.data(), 1, 48, 0.5f, -1.0f, kRate);
  SetupAirState(direct, 1.0f, 1.0f, 48, 0.5f, -1.0f, kRate);
  EXPECT_EQ(fromParams.G, direct.G);
  EXPECT_EQ(fromParams.GrainRate, direct.GrainRate);
  EXPECT_EQ(AirTypeFromParams(live.Values.data(), 1), kAirBreath);
  live.Set("osc2AirType", 9.0f);
  // A type value past the known types reads as kAirWhite.
  EXPECT_EQ(AirTypeFromParams(live.Values.data(), 1), kAirWhite);
}

}  // namespace
}  // namespace corvanthe
