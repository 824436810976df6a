#include "engine/sources/FmSource.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/dsp/Dsp.h"
#include "engine/dsp/DspTables.h"
#include "engine/sources/FmKernel.h"
#include "engine/sources/SourceLanes.h"

namespace corvanthe {
namespace {

// 0..1, with NaN taken as 0, so a broken value cannot reach the ratios or levels.
float UnitValue(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// The highest operator frequency, in cycles per sample: 0.45, where an operator would alias, and
// above 48 kHz the same 21.6 kHz as there, so that a modulator that falls silent at 48 kHz does
// not lay its sidebands over the note only at higher rates.
float HighestOperatorIncrement(float sampleRate) {
  constexpr float kVoicedRate = 48000.0f;
  return sampleRate > kVoicedRate ? 0.45f * kVoicedRate / sampleRate : 0.45f;
}


}  // namespace

float FmRatio(float x, bool harmonic) {
  const float r = 0.5f * std::exp2(5.0f * UnitValue(x));
  if (!harmonic) return r;
  return r < 0.75f ? 0.5f : RoundHalfAway(r);
}

void SetupFmSource(FmSetup& setup, int32_t algorithm, int32_t ratioMode, float velocitySensitivity,
                   bool ownCarrierEnvelope, const float* values, float sampleRate) {
  setup.Algorithm = std::clamp(algorithm, 0, kFmAlgorithmCount - 1);
  setup.Fixed = ratioMode == kFmRatioFixed ? 1 : 0;
  setup.OwnCarrierEnvelope = ownCarrierEnvelope ? 1 : 0;
  const FmAlgorithm& R = kFmAlgorithms[setup.Algorithm];

  float v[kFmValueCount];
  for (int i = 0; i < kFmValueCount; ++i) v[i] = UnitValue(values[i]);

  float carrierRatio, modulatorRatio;
  if (setup.Fixed) {
    carrierRatio = std::pow(10000.0f, v[kFmCarrierValue]);  // 1 Hz .. 10 kHz
    modulatorRatio = std::pow(10000.0f, v[kFmModulatorValue]);
  } else {
    carrierRatio = FmRatio(v[kFmCarrierValue], ratioMode == kFmRatioHarmonic);
    modulatorRatio = FmRatio(v[kFmModulatorValue], ratioMode == kFmRatioHarmonic);
  }
  const float indexScale = 2.0f * v[kFmIndexValue] * v[kFmIndexValue];
  const float detuneCents = 15.0f * v[kFmDetuneValue];
  const float mix = v[kFmMixValue];
  const float harmonics = v[kFmHarmonicsValue];
  setup.Feedback = 0.8f * std::pow(v[kFmFeedbackValue], 1.3f);

  const int carrierCount = std::popcount(static_cast<unsigned>(R.Carriers));
  int carriersSoFar = 0, modulatorsSoFar = 0;
  for (int i = 0; i < kFmOperatorCount; ++i) {
    const bool carrier = ((R.Carriers >> i) & 1) != 0;
    const int groupSize = carrier ? carrierCount : kFmOperatorCount - carrierCount;
    const int before = carrier ? carriersSoFar++ : modulatorsSoFar++;
    // Members of a group spread alternately up and down; the last of an odd group stays in tune.
    float cents = 0.0f;
    if (groupSize >= 2 && !(groupSize % 2 == 1 && before == groupSize - 1))
      cents = before % 2 == 0 ? detuneCents : -detuneCents;
    const float detune = std::exp2(cents / 1200.0f);
    if (carrier) {
      setup.OperatorRatio[i] = R.Ratios[i] * carrierRatio * detune;
      if (carrierCount == 1) {
        setup.OperatorLevel[i] = 1.0f;
      } else {
        setup.OperatorLevel[i] = before == 0 ? std::min(1.0f, 2.0f * (1.0f - mix)) : std::min(1.0f, 2.0f * mix);
      }
      setup.KeyScale[i] = 0.0f;
      setup.VelocitySensitivity[i] = 0.0f;
    } else {
      setup.OperatorRatio[i] = (1.0f + kFmHarmonicOffsets[i] * harmonics) * R.Ratios[i] * modulatorRatio * detune;
      setup.OperatorLevel[i] = indexScale * R.Levels[i];
      setup.KeyScale[i] = 0.5f;
      setup.VelocitySensitivity[i] = velocitySensitivity;
    }
  }

  // Carriers on one frequency add by amplitude, on different frequencies by power.
  double total = 0.0;
  unsigned counted = 0;
  for (int i = 0; i < kFmOperatorCount; ++i) {
    if (!((R.Carriers >> i) & 1) || ((counted >> i) & 1)) continue;
    double groupSum = 0.0;
    for (int k = i; k < kFmOperatorCount; ++k) {
      if (((R.Carriers >> k) & 1) && R.Ratios[k] == R.Ratios[i]) {
        groupSum += setup.OperatorLevel[k];
        counted |= 1u << k;
      }
    }
    total += groupSum * groupSum;
  }
  const double root = std::sqrt(total);
  const float norm = root > 1e-6 ? static_cast<float>(root) : 1.0f;
  for (int i = 0; i < kFmOperatorCount; ++i)
    if ((R.Carriers >> i) & 1) setup.OperatorLevel[i] /= norm;

  const float modEnv = v[kFmModEnvValue];
  const float decayTime = 0.02f * std::pow(500.0f, modEnv);  // 0.02 .. 10 s
  setup.ModAttackStep = 1.0f / (0.001f * sampleRate);
  setup.ModDecayCoefficient = EnvelopeCoefficient(decayTime, sampleRate);
  setup.ModSustain = 0.4f * modEnv;
  setup.CarrierAttackStep = 1.0f / (0.002f * sampleRate);
  setup.CarrierDecayCoefficient = EnvelopeCoefficient(1.5f * decayTime, sampleRate);
  setup.ReleaseCoefficient = EnvelopeCoefficient(0.3f, sampleRate);
}

void SetupFmOperators(FmOperators& s, const FmSetup& setup, float phaseIncrement, float pitch, float velocity,
                      float sampleRate) {
  // Modulators lose 3 dB per octave above note 60.
  const float octavesAbove = pitch > 60.0f ? (pitch - 60.0f) / 12.0f : 0.0f;
  // The key scale is 0 for carriers and one value for all modulators, so its exp2 is taken once
  // per distinct value (2^(-o x 0) is exactly 1).
  float keyScale = 0.0f, keyFactor = 1.0f;
  const float highest = HighestOperatorIncrement(sampleRate);
  for (int j = 0; j < kFmOperatorCount; ++j) {
    const float inc = setup.Fixed ? setup.OperatorRatio[j] / sampleRate : setup.OperatorRatio[j] * phaseIncrement;
    if (!(inc <= highest)) {
      // Silent rather than aliasing.
      s.OperatorIncrement[j] = 0.45f;
      s.OperatorAmplitude[j] = 0.0f;
    } else {
      const float sensitivity = setup.VelocitySensitivity[j];
      if (setup.KeyScale[j] != keyScale) {
        keyScale = setup.KeyScale[j];
        const float exponent = -octavesAbove * keyScale;
        if (!(exponent == s.KeyExponent)) {  // bits aside, equal floats have equal powers
          s.KeyExponent = exponent;
          s.KeyFactor = std::exp2(exponent);
        }
        keyFactor = s.KeyFactor;
      }
      s.OperatorIncrement[j] = inc;
      s.OperatorAmplitude[j] = keyFactor * setup.OperatorLevel[j] * (1.0f - sensitivity + velocity * sensitivity);
    }
  }
}

void StartFmNote(FmOperators& s, bool wasIdle, bool fixedRatioMode, int32_t note) {
  if (wasIdle) {
    // Fixed-frequency operators do not share a phase across notes, so start each note elsewhere.
    const double product = static_cast<double>(note) * 0.618034;
    const float phase = fixedRatioMode ? static_cast<float>(product - std::floor(product)) : 0.0f;
    for (int j = 0; j < kFmOperatorCount; ++j) {
      s.OperatorPhase[j] = phase < 1.0f ? phase : 0.0f;
      s.EnvelopeLevel[j] = 0.0f;
    }
    s.FeedbackHistory[0] = s.FeedbackHistory[1] = 0.0f;
  }
  for (int j = 0; j < kFmOperatorCount; ++j) s.EnvelopeStage[j] = 0;
}

float FmOperators::Tick(FmOperators& s, const FmSetup& setup, const float* sine, bool released) {
  // The lane kernel on one lane for one sample.
  FmOperators* states[1] = {&s};
  const uint8_t flags[1] = {static_cast<uint8_t>(released ? 1 : 0)};
  float out = 0.0f;
  float* outs[1] = {&out};
  const int lanes[1] = {1};
  const int algorithm = std::clamp(setup.Algorithm, 0, kFmAlgorithmCount - 1);
  kFmLaneRenderers<Lane1, 1>[algorithm](states, lanes, flags, setup, sine, outs, 1);
  return out;
}

void RenderFmVoices(FmOperators* const* states, const uint8_t* released, int32_t voiceCount, const FmSetup& setup,
                    const float* sine, float* const* outs, int32_t count) {
#if CORVANTHE_SOURCE_LANES4
  if (voiceCount > 4 && SourceLanesUseAvx2()) {
    RenderFmVoicesAvx2(states, released, voiceCount, setup, sine, outs, count);
  } else {
    RenderFmGroups<Lane4>(states, released, voiceCount, setup, sine, outs, count);
  }
#else
  RenderFmGroups<Lane1>(states, released, voiceCount, setup, sine, outs, count);
#endif
}

void AdvanceFmVoices(FmOperators* const* states, const uint8_t* released, int32_t voiceCount, const FmSetup& setup,
                     const float* sine, int32_t count) {
#if CORVANTHE_SOURCE_LANES4
  RenderFmGroups<Lane4, 1, true>(states, released, voiceCount, setup, sine, nullptr, count);
#else
  RenderFmGroups<Lane1, 1, true>(states, released, voiceCount, setup, sine, nullptr, count);
#endif
}

void FmOperators::Render(FmOperators& state, const FmSetup& setup, const float* sine, bool released, float* out,
                         int32_t count) {
  FmOperators* states[1] = {&state};
  const uint8_t flags[1] = {static_cast<uint8_t>(released ? 1 : 0)};
  float* outs[1] = {out};
  RenderFmVoices(states, flags, 1, setup, sine, outs, count);
}

}  // namespace corvanthe
