/*
 * Reads source N's live parameter values through param::SourceParam and hands them to the Air, FM
 * and phase-distortion set-ups, adding the smoothed mod wheel only to the value that
 * wheelDestination selects. The FM helpers share one clamped ratio-mode reading, so the set-up and
 * the note-start check agree.
 */
#include "engine/SourceParams.h"

#include <algorithm>

#include "engine/dsp/Dsp.h"
#include "engine/params/ParamIndex.h"

namespace corvanthe {

void SetupAirStateFromParams(AirState& state, const float* liveValues, int32_t source, int32_t note,
                             float smoothedTune, float pitchBendOffset, float sampleRate) {
  SetupAirState(state, liveValues[param::SourceParam(source, param::src::kAirColour)],
                liveValues[param::SourceParam(source, param::src::kAirTrack)], note, smoothedTune, pitchBendOffset,
                sampleRate);
}

int32_t AirTypeFromParams(const float* liveValues, int32_t source) {
  const float v = liveValues[param::SourceParam(source, param::src::kAirType)];
  // Values in [0, 4) truncate, so 2.7 gives type 2; a negative value, 4 or more, or NaN fails the
  // test and falls back to White.
  return v >= 0.0f && v < 4.0f ? static_cast<int32_t>(v) : kAirWhite;
}

void SetupFmSourceFromParams(FmSetup& setup, const float* liveValues, int32_t source, int32_t wheelDestination,
                             float smoothedModWheel, float sampleRate) {
  const auto live = [&](int offset) { return liveValues[param::SourceParam(source, offset)]; };
  constexpr int kFirstFmDestination = 4;  // "FM carrier ratio"; the other seven follow in value order
  float values[kFmValueCount];
  // Value i is read at offset kFmCarrier + i, so the kFmValueCount values must sit consecutively
  // in that order.
  for (int i = 0; i < kFmValueCount; ++i) {
    // Destination 4 + i feeds value i: with wheelDestination 6 and wheel 0.3, only value 2 gains
    // 0.3.
    const float w = wheelDestination == kFirstFmDestination + i ? smoothedModWheel : 0.0f;
    // Caps the sum at 1 only: a live value of 0.9 plus wheel 0.3 gives 1.0, while no lower bound
    // is applied.
    values[i] = std::min(1.0f, live(param::src::kFmCarrier + i) + w);
  }
  // A choice one above the last (e.g. 2.9999) still truncates into range; the clamp only guards.
  SetupFmSource(setup, ChoiceIndex(live(param::src::kFmAlgorithm), 0, kFmAlgorithmCount - 1),
                ChoiceIndex(live(param::src::kFmRatioMode), 0, kFmRatioFixed),
                kFmVelocitySensitivity[ChoiceIndex(live(param::src::kFmVelocity), 0, 3)],
                live(param::src::kFmCarrierEnv) > 0.5f, values, sampleRate);
}

bool FmFixedRatioMode(const float* liveValues, int32_t source) {
  // Uses the same ChoiceIndex range as SetupFmSourceFromParams, so an out-of-range stored value is
  // judged fixed or not the same way in both.
  return ChoiceIndex(liveValues[param::SourceParam(source, param::src::kFmRatioMode)], 0, kFmRatioFixed) ==
         kFmRatioFixed;
}

void SetupPdSourceFromParams(PdSetup& setup, const float* liveValues, int32_t source, int32_t wheelDestination,
                             float smoothedModWheel, float sampleRate) {
  const auto live = [&](int offset) { return liveValues[param::SourceParam(source, offset)]; };
  constexpr int kAmountDestination = 12, kResonanceDestination = 13;  // "PD amount", "PD resonance"
  PdSourceValues v;
  v.Shape = live(param::src::kPdShape);
  v.Shape2 = live(param::src::kPdShape2);
  v.Amount = live(param::src::kPdAmount);
  v.Resonance = live(param::src::kPdResonance);
  v.Skew = live(param::src::kPdSkew);
  v.Env = live(param::src::kPdEnv);
  v.Attack = live(param::src::kPdAttack);
  v.Decay = live(param::src::kPdDecay);
  v.Sustain = live(param::src::kPdSustain);
  v.ResEnv = live(param::src::kPdResEnv);
  v.Velocity = live(param::src::kPdVelocity);
  v.AmpRelease = live(param::src::kAmpRelease);
  // One destination can match at most, so at most one of the two arguments carries the wheel and
  // the other gets 0.
  SetupPdSource(setup, v, wheelDestination == kAmountDestination ? smoothedModWheel : 0.0f,
                wheelDestination == kResonanceDestination ? smoothedModWheel : 0.0f, sampleRate);
}

}  // namespace corvanthe
