// The resonator source on its own: partial tables, exciters, the modal bank, the waveguide
// string's tuning and decay, caching and sleep, measured on rendered output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/sources/Resonator.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe {
namespace {

using test::Peak;
using test::PeakFrequencyNear;
using test::ToneMagnitude;

// Tests the resonator source on its own. Each test builds a ResonatorSetup from a Settings bundle
// and a Rig that owns one voice's state and its string delay lines. It then either checks the
// set-up tables directly or measures rendered output with the AudioMeasure helpers. Call
// Rig::Start before rendering: it sets the per-sample increment, starts the note and tunes the
// voice once. Rig::Render then re-tunes before every block of 16 samples, as the control tick
// would. Each test makes fresh Rigs, but the bank-width switch set by AllowEightWideResonatorBank
// outlives a test, so the test that changes it sets it back to true.
constexpr float kRate = 48000.0f;

// The values of Resonator::Setup, with the parameter defaults.
struct Settings {
  // The fields are listed in the order SetupFrom hands them to Resonator::Setup; the sample rate
  // is passed separately.
  int32_t exciter = resonator::kMallet;
  int32_t input = resonator::kInternalInput;
  bool gate = true;
  float exAttack = 0.001f;
  float exDecay = 0.2f;
  float exSustain = 0.0f;
  float colour = 0.5f;
  int32_t model = resonator::kModal;
  float structure = 0.25f;
  float brightness = 0.6f;
  float damping = 0.4f;
  float strike = 0.3f;
  bool bbd = false;
  bool invert = false;
};

// Resonator::Setup fills setup in place. Calling it again on an existing setup, as the caching
// test does, is how that test sees whether a change bumps Generation.
void SetupFrom(ResonatorSetup& setup, const Settings& s, float rate = kRate) {
  Resonator::Setup(setup, s.exciter, s.input, s.gate, s.exAttack, s.exDecay, s.exSustain, s.colour, s.model,
                   s.structure, s.brightness, s.damping, s.strike, s.bbd, rate, s.invert);
}

// Converts an equal-tempered note number to Hz with note 69 at 440 Hz. For example, note 21 gives
// 440 x 2^-4 = 27.5 Hz and note 108 gives about 4186 Hz.
double Frequency(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

// One resonator with its own string lines, as Engine::Prepare would give it.
struct Rig {
  explicit Rig(const Settings& s, float rate = kRate) : rate(rate) {
    // Doubles the line length from 64 until it exceeds one period of 27.5 Hz plus 8 samples. At 48
    // kHz that is 1745.5 + 8 = 1753.5, so the length becomes 2048 and Mask becomes 2047.
    uint32_t length = 64;
    while (static_cast<float>(length) < rate / 27.5f + 8.0f) length <<= 1;
    // One buffer holds both lines back to back, main line first and bow line second. state keeps
    // raw pointers into it, so a copied Rig would still point at the original's buffer, which is
    // why the voice test holds Rigs through unique_ptr.
    lines.assign(2 * size_t(length), 0.0f);
    state.String.Line = lines.data();
    state.String.BowLine = lines.data() + length;
    state.String.Mask = length - 1;
    WaveguideString::Reset(state.String);
    SetupFrom(setup, s, rate);
  }

  // A note start on an idle voice at the frequency, tuned as the control tick tunes it.
  void Start(double hz) {
    // The increment is cycles per sample: 220 Hz at 48 kHz gives about 0.004583. StartNote's true
    // marks a start on an idle voice, while the retrigger elsewhere passes false.
    increment = static_cast<float>(hz / rate);
    Resonator::StartNote(state, true);
    // Tuning happens here as well as in Render, so PartialCount and the string's delays can be
    // read straight after Start.
    Resonator::UpdatePitch(state, setup, increment);
  }

  std::vector<float> Render(int frames, bool gate = true, const float* input = nullptr) {
    std::vector<float> out(static_cast<size_t>(frames));
    // Blocks are 16 frames, and a length that is not a multiple of 16 ends with a shorter block.
    // The external input pointer is offset by done so it stays aligned with the output.
    for (int done = 0; done < frames; done += 16) {
      const int n = std::min(16, frames - done);
      Resonator::UpdatePitch(state, setup, increment);
      Resonator::Render(state, setup, input ? input + done : nullptr, gate, increment, out.data() + done, n);
    }
    return out;
  }

  float rate;
  float increment = 0.0f;
  std::vector<float> lines;
  ResonatorSetup setup;
  Resonator state;
};

// ---- Partials --------------------------------------------------------------------------------

struct RatioCase {
  // what labels the case in SCOPED_TRACE output.
  const char* what;
  float structure;
  float expected[4];  // partials 1..4
};

TEST(ResonatorPartials, StructureMorphsThroughTheMaterials) {
  // Expected first four ratios at each quarter step of structure. The stiff string's partial n
  // sits at n x sqrt(1 + 0.0012 n^2), so partial 3 is 3 x sqrt(1.0108).
  const RatioCase cases[] = {
      {"harmonic", 0.0f, {1.0f, 2.0f, 3.0f, 4.0f}},
      {"stiff string", 0.25f, {1.0f * std::sqrt(1.0012f), 2.0f * std::sqrt(1.0048f), 3.0f * std::sqrt(1.0108f),
                               4.0f * std::sqrt(1.0192f)}},
      {"free bar", 0.5f, {1.0f, 2.7576f, 5.4050f, 8.9348f}},
      {"membrane", 0.75f, {1.0f, 1.593f, 2.136f, 2.296f}},
      {"bell", 1.0f, {0.5f, 1.0f, 1.183f, 1.506f}},
  };
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.structure = c.structure;
    ResonatorSetup setup;
    SetupFrom(setup, s);
    // The tolerance is relative: 2e-4 of each expected ratio.
    for (int n = 0; n < 4; ++n) EXPECT_NEAR(setup.PartialRatios[n], c.expected[n], 2e-4f * c.expected[n]) << n;
  }
  // Between two materials the ratios move geometrically: 0.125 is the geometric mean.
  Settings s;
  s.structure = 0.125f;
  ResonatorSetup setup;
  SetupFrom(setup, s);
  // MaterialRatio(m, n) counts partials from 1, matching PartialRatios[n - 1]. Structure 0.125
  // lies halfway between materials 0 and 1, so partial 2 must be sqrt(2 x 2 sqrt(1.0048)), about
  // 2.0024.
  for (int n = 1; n <= kResonatorPartials; ++n) {
    EXPECT_NEAR(setup.PartialRatios[n - 1], std::sqrt(MaterialRatio(0, n) * MaterialRatio(1, n)), 1e-5f * n);
  }
}

TEST(ResonatorPartials, PartialsAtOrAboveTheLimitAreDroppedWithAllThatFollow) {
  struct Case {
    const char* what;
    float structure;
    double hz;
    int32_t count;
  } cases[] = {
      // 0.45 x 48000 / 1100 = 19.64: the bell's ratio 19.75 and all later ones go.
      {"bell at 1100 Hz", 1.0f, 1100.0, 18},
      {"harmonic at 1100 Hz", 0.0f, 1100.0, 19},
      {"harmonic at 100 Hz", 0.0f, 100.0, 32},
      {"free bar at 2000 Hz", 0.5f, 2000.0, 4},
      {"harmonic at 21000 Hz", 0.0f, 21000.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    s.structure = c.structure;
    Rig rig(s);
    rig.Start(c.hz);
    EXPECT_EQ(rig.state.Bank.PartialCount, c.count);
    for (int n = 0; n < kResonatorPartials; ++n) {
      // Comparing n < count with audibility for every index proves that the kept partials are
      // exactly a leading run. No audible partial may sit after a dropped one.
      const bool audible = rig.setup.PartialRatios[n] * c.hz / kRate < 0.45;
      EXPECT_EQ(n < c.count, audible) << n;
    }
  }
  // Measured: the bell at 1100 Hz rings at its 18 partials and at nothing above the limit.
  Settings s;
  s.structure = 1.0f;
  s.strike = 0.37f;
  s.exciter = resonator::kImpulse;
  s.colour = 1.0f;
  s.brightness = 1.0f;
  Rig rig(s);
  rig.Start(1100.0);
  const std::vector<float> out = rig.Render(16384);
  const double reference = ToneMagnitude(out, kRate, 1100.0);
  // The tone at 17.95 x 1100 = 19745 Hz must stay within 60 dB of the fundamental.
  EXPECT_GT(ToneMagnitude(out, kRate, 17.95 * 1100.0), 1e-3 * reference);
  const std::vector<double> spectrum = test::MagnitudeSpectrum(out, 16384);
  double above = 0.0;
  // Taking bin k as k / 16384 of the rate, the scan starts at bin 7405, about 21696 Hz, just past
  // the 0.45 x 48000 = 21600 Hz limit. The loudest bin there must be 80 dB below the spectrum's
  // peak.
  for (size_t bin = size_t(0.452 * 16384); bin < spectrum.size(); ++bin) above = std::max(above, spectrum[bin]);
  EXPECT_LT(above, 1e-4 * *std::max_element(spectrum.begin(), spectrum.end()));
}

TEST(ResonatorPartials, StrikePositionShapesTheAmplitudes) {
  // Strike 1 strikes the middle: every even partial is silent.
  Settings s;
  s.structure = 0.0f;
  s.strike = 1.0f;
  s.brightness = 1.0f;
  s.damping = 0.3f;
  Rig rig(s);
  rig.Start(220.0);
  // Index n holds partial n + 1, so stepping odd indices checks the even partials, whose
  // amplitudes must be zero.
  for (int n = 1; n < kResonatorPartials; n += 2) EXPECT_LT(std::fabs(rig.setup.PartialAmps[n]), 1e-6f) << n;
  const std::vector<float> out = rig.Render(24000);
  for (int n = 1; n <= 8; ++n) {
    // Each harmonic's level is taken relative to the fundamental. Even ones must be below -60 dB
    // and odd ones above -40 dB.
    const double level = ToneMagnitude(out, kRate, 220.0 * n) / ToneMagnitude(out, kRate, 220.0);
    if (n % 2 == 0) {
      EXPECT_LT(level, 1e-3) << n;
    } else {
      EXPECT_GT(level, 1e-2) << n;
    }
  }
  // Strike 0 strikes near the end: amplitudes follow |sin(0.02 pi n)| before normalisation.
  s.strike = 0.0f;
  ResonatorSetup setup;
  SetupFrom(setup, s);
  double sumSquares = 0.0;
  // The normalisation scales the amplitudes so their squares sum to 0.25, which is why each
  // expected value is multiplied by 0.5 / sqrt(sumSquares).
  for (int n = 1; n <= kResonatorPartials; ++n) sumSquares += std::pow(std::sin(0.02 * M_PI * n), 2.0);
  for (int n = 1; n <= kResonatorPartials; ++n) {
    const double expected = std::fabs(std::sin(0.02 * M_PI * n)) * 0.5 / std::sqrt(sumSquares);
    EXPECT_NEAR(setup.PartialAmps[n - 1], expected, 1e-5) << n;
  }
  // Near the end, low partials are weak: sin(0.02 pi) is about 0.063 for partial 1, against
  // sin(0.18 pi), about 0.536, for partial 9.
  EXPECT_LT(setup.PartialAmps[0], setup.PartialAmps[8]);
}

TEST(ResonatorPartials, ContinuousDrivesTurnLongDecaysDown) {
  Settings s;
  s.damping = 0.0f;  // 20 s
  ResonatorSetup struck, driven;
  SetupFrom(struck, s);
  s.exciter = resonator::kNoise;
  SetupFrom(driven, s);
  EXPECT_FLOAT_EQ(struck.ContinuousGain, 1.0f);
  // For the 20 s decay the noise drive's gain is sqrt(0.1 / 20), about 0.0707; a struck exciter
  // keeps a gain of 1.
  EXPECT_NEAR(driven.ContinuousGain, std::sqrt(0.1 / 20.0), 1e-6);
  // Partial 1 decays in 20 s: its amplitude carries sqrt(0.1 / 20) more than the struck one's.
  EXPECT_NEAR(driven.PartialAmps[0] / struck.PartialAmps[0], std::sqrt(0.1 / 20.0), 1e-4);
  // DecaySamples is the decay time in samples: 20 s x 48000 = 960000.
  EXPECT_NEAR(struck.DecaySamples, 20.0f * kRate, 1.0f);
}

// ---- Exciters --------------------------------------------------------------------------------

std::vector<float> Excitation(Rig& rig, int frames, bool gate = true) {
  // Calls Excite once per sample with 0.0f as its third argument, collecting the exciter's output
  // without the resonating bank or string. It advances the rig's exciter state, so a later call
  // continues where this one stopped.
  std::vector<float> e(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) e[i] = Resonator::Excite(rig.state, rig.setup, 0.0f, gate, rig.increment);
  return e;
}

TEST(ResonatorExciters, MalletIsARaisedCosinePulseOfUnitArea) {
  for (float colour : {0.0f, 0.5f, 1.0f}) {
    SCOPED_TRACE(colour);
    Settings s;
    s.exciter = resonator::kMallet;
    s.colour = colour;
    Rig rig(s);
    rig.Start(220.0);
    // The mallet lasts 8 ms, shortened by 0.0375^colour. Colour 0 gives 384 samples, 0.5 gives
    // about 74.4, and 1 gives 0.3 ms = 14.4 samples.
    const float length = 0.008f * std::pow(0.0375f, colour) * kRate;
    EXPECT_NEAR(rig.setup.MalletLength, length, 1e-3f * length);
    const std::vector<float> e = Excitation(rig, 1000);
    double area = 0.0;
    for (float v : e) area += v;
    EXPECT_NEAR(area / kModalExciterGains[resonator::kMallet], 1.0, 1e-3);
    // For 14.4 samples, ceil gives 15, so the pulse occupies indices 0 to 14. Index 0 is the
    // cosine's zero start and index 15 is already silent.
    const int last = static_cast<int>(std::ceil(length)) - 1;
    EXPECT_EQ(e[0], 0.0f);
    EXPECT_GT(e[last / 2], 0.0f);
    EXPECT_EQ(e[last + 1], 0.0f);
    // A raised cosine of unit area over L samples peaks at 2 / L, so at 14.4 samples the middle
    // sample is about 0.139 times the mallet's gain.
    EXPECT_NEAR(e[last / 2] / kModalExciterGains[resonator::kMallet], 2.0 / length, 0.05 * 2.0 / length);
  }
}

TEST(ResonatorExciters, PluckIsOnePeriodOfNoise) {
  Settings s;
  s.exciter = resonator::kPluck;
  s.colour = 1.0f;
  Rig rig(s);
  // 480 Hz at 48 kHz is a period of exactly 100 samples.
  rig.Start(0.01 * kRate);  // a period of 100 samples
  const std::vector<float> e = Excitation(rig, 400);
  // After the period only the exciter's low-pass rings on, falling by the same factor each sample.
  const double fall = 1.0 - rig.setup.ExciterLowpass;
  for (int i = 101; i < 110; ++i) EXPECT_NEAR(e[i], e[i - 1] * fall, 1e-6 * std::fabs(e[i - 1]) + 1e-12) << i;
  double early = 0.0;
  for (int i = 0; i < 100; ++i) early = std::max(early, double(std::fabs(e[i])));
  // Noise of about unit size, scaled by 2 / sqrt(100) and the pluck's gain.
  EXPECT_LE(early, 0.4 * kModalExciterGains[resonator::kPluck]);
  EXPECT_GT(early, 0.05 * kModalExciterGains[resonator::kPluck]);
}

// Every pluck's burst holds its lowest harmonics at the strength white noise from -1 to 1 has on
// average (a period of N samples: sqrt(N / 3) per harmonic) and no mean, while the noise itself,
// and so each harmonic's phase, differs from pluck to pluck.
TEST(ResonatorExciters, EveryPluckHoldsItsLowHarmonicsAtTheirAverageStrength) {
  for (double period : {100.0, 23.0, 9.5}) {
    SCOPED_TRACE(period);
    Settings s;
    s.exciter = resonator::kPluck;
    s.colour = 1.0f;
    Rig rig(s);
    // This is the burst's size per unit noise: 2 / sqrt(N) times the pluck's gain, so 0.2 of the
    // gain at a period of 100.
    const double scale = 2.0 / std::sqrt(period) * kModalExciterGains[resonator::kPluck];
    const double a = rig.setup.ExciterLowpass;
    std::vector<std::vector<float>> plucks;
    // Each Start begins a new pluck on the same rig, so successive bursts draw fresh noise rather
    // than repeating one.
    for (int pluck = 0; pluck < 4; ++pluck) {
      rig.Start(kRate / period);
      plucks.push_back(Excitation(rig, 600));
      const std::vector<float>& e = plucks.back();
      double mean = 0.0;
      for (float x : e) mean += x;
      EXPECT_NEAR(mean / scale, 0.0, 1e-3 * std::sqrt(period)) << "pluck " << pluck;
      // Harmonics must also stay below 0.45 of the rate: at a period of 9.5 that allows k up to 4.
      for (int k = 1; k <= kPluckEvenHarmonics && k / period < 0.45; ++k) {
        // The burst's spectrum at the harmonic, with the exciter's low-pass taken out.
        const double w = 2.0 * M_PI * k / period;
        std::complex<double> sum = 0.0;
        for (size_t i = 0; i < e.size(); ++i) sum += double(e[i]) * std::polar(1.0, -w * double(i));
        // This is the one-pole low-pass's response at frequency w. Dividing by it leaves the
        // burst's own spectrum.
        const std::complex<double> lowpass = a / (1.0 - (1.0 - a) * std::polar(1.0, -w));
        const double strength = std::abs(sum / lowpass) / scale;
        // The burst lasts ceil(period) samples, so a period of 9.5 expects sqrt(10 / 3), about
        // 1.83, and a period of 100 expects about 5.77.
        EXPECT_NEAR(strength, std::sqrt(std::ceil(period) / 3.0), 0.03 * std::sqrt(period))
            << "pluck " << pluck << ", harmonic " << k;
      }
    }
    double apart = 0.0;
    // The largest sample-by-sample difference between the first two plucks must exceed a tenth of
    // the burst size.
    for (size_t i = 0; i < plucks[0].size(); ++i) apart = std::max(apart, double(std::fabs(plucks[0][i] - plucks[1][i])));
    EXPECT_GT(apart, 0.1 * scale) << "two plucks alike";
  }
}

TEST(ResonatorExciters, ImpulseFiresOncePerNoteStart) {
  Settings s;
  s.exciter = resonator::kImpulse;
  s.colour = 1.0f;
  Rig rig(s);
  rig.Start(220.0);
  std::vector<float> e = Excitation(rig, 200);
  // A single unit impulse through the one-pole gives the coefficient a on its first sample, times
  // the impulse's gain.
  EXPECT_NEAR(e[0], rig.setup.ExciterLowpass * kModalExciterGains[resonator::kImpulse], 1e-6);
  // After the impulse the output can only fall, allowing for rounding, which shows nothing fires
  // again within the note.
  for (int i = 1; i < 200; ++i) EXPECT_LT(e[i], e[i - 1] + 1e-12f);
  // The retrigger must fire a fresh impulse, at least half the size of the first.
  Resonator::StartNote(rig.state, false);  // a retrigger
  e = Excitation(rig, 2);
  EXPECT_GT(e[0], 0.5f * rig.setup.ExciterLowpass * kModalExciterGains[resonator::kImpulse]);
}

TEST(ResonatorExciters, ContinuousExcitersFollowTheirEnvelope) {
  for (int32_t exciter : {resonator::kNoise, resonator::kBlow, resonator::kParticle}) {
    SCOPED_TRACE(exciter);
    Settings s;
    s.exciter = exciter;
    s.colour = 1.0f;
    s.exAttack = 0.01f;
    s.exSustain = 0.5f;
    s.exDecay = 0.05f;
    Rig rig(s);
    rig.Start(220.0);
    // Half a second held covers the 10 ms attack and 50 ms decay. ExStage then reads 1 with the
    // level at the 0.5 sustain.
    const std::vector<float> held = Excitation(rig, 24000);
    EXPECT_EQ(rig.state.ExStage, 1);
    EXPECT_NEAR(rig.state.ExLevel, 0.5f, 1e-3f);
    EXPECT_GT(test::Rms(std::span(held).subspan(12000)), 1e-3);
    // After the gate falls, ExStage reads 2, and the second quarter second must be below -120 dB
    // RMS.
    const std::vector<float> released = Excitation(rig, 24000, false);
    EXPECT_EQ(rig.state.ExStage, 2);
    EXPECT_LT(test::Rms(std::span(released).subspan(12000)), 1e-6);
  }
}

// ---- Modal bank ------------------------------------------------------------------------------

TEST(ResonatorModal, FourOrEightPartialsAtATimeGiveExactlyWhatOneAtATimeGives) {
  struct Case {
    int32_t exciter;
    float structure;
    double hz;
    float rate = kRate;  // the bow reads its feedback from the partials' states away from 48 kHz
  } cases[] = {{resonator::kMallet, 1.0f, 1100.0},
               {resonator::kNoise, 0.3f, 80.0},
               {resonator::kBow, 0.6f, 220.0},
               {resonator::kBow, 0.6f, 220.0, 96000.0f},
               {resonator::kBow, 1.0f, 1500.0, 44100.0f},
               {resonator::kParticle, 0.9f, 3000.0}};
  for (const Case& c : cases) {
    for (bool eightWide : {true, false}) {
      SCOPED_TRACE(std::to_string(c.exciter) + (eightWide ? " eight wide" : " four wide") + " at " +
                   std::to_string(c.rate));
      // Both bank widths are tried. The rig passing false may group partials, while the one
      // passing true renders them one at a time, and the two outputs must match bit for bit.
      AllowEightWideResonatorBank(eightWide);
      Settings s;
      s.exciter = c.exciter;
      s.structure = c.structure;
      Rig vector(s, c.rate), scalar(s, c.rate);
      vector.Start(c.hz);
      scalar.Start(c.hz);
      std::vector<float> a(4096), b(4096);
      for (int done = 0; done < 4096; done += 16) {
        // These calls skip UpdatePitch, unlike Rig::Render; the pitch never changes here, so the
        // tuning from Start stands.
        Resonator::Render(vector.state, vector.setup, nullptr, true, vector.increment, a.data() + done, 16, false);
        Resonator::Render(scalar.state, scalar.setup, nullptr, true, scalar.increment, b.data() + done, 16, true);
      }
      EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
      // Checks that the compared output is not silent, so matching silence cannot pass.
      EXPECT_GT(Peak(a), 1e-3);
    }
  }
  // Restores the default width for the tests that follow.
  AllowEightWideResonatorBank(true);
}

// Decay time of the rendered output: the bank or string at damping d rings for 20 x 0.0005^d s.
struct DecayCase {
  const char* what;
  int32_t model;
  float damping;
  double hz;
};

class ResonatorDecay : public ::testing::TestWithParam<DecayCase> {};

TEST_P(ResonatorDecay, FollowsDamping) {
  const DecayCase& c = GetParam();
  Settings s;
  s.model = c.model;
  s.exciter = resonator::kImpulse;
  s.structure = 0.0f;
  s.brightness = 1.0f;  // every partial decays in the same time
  s.damping = c.damping;
  Rig rig(s);
  rig.Start(c.hz);
  // Damping 0.3 gives 20 x 0.0005^0.3, about 2.05 s, and damping 0.6 gives about 0.21 s.
  const double seconds = 20.0 * std::pow(0.0005, c.damping);
  // The fundamental's level in two windows a known time apart gives its fall in dB per second.
  const double gap = std::min(2.0, 0.3 * seconds);
  const int window = static_cast<int>(0.1 * kRate);
  const int start = static_cast<int>(0.05 * kRate);
  const int later = start + static_cast<int>(gap * kRate);
  const std::vector<float> out = rig.Render(later + window);
  const double early = ToneMagnitude(std::span(out).subspan(size_t(start), size_t(window)), kRate, c.hz);
  const double late = ToneMagnitude(std::span(out).subspan(size_t(later), size_t(window)), kRate, c.hz);
  // The dB fall over the gap, scaled to 60 dB, gives the decay time. For example, 18 dB over 0.6 s
  // gives 2 s.
  const double measured = 60.0 * gap / (20.0 * std::log10(early / late));
  EXPECT_NEAR(measured, seconds, 0.05 * seconds);
}

INSTANTIATE_TEST_SUITE_P(Models, ResonatorDecay,
                         ::testing::Values(DecayCase{"modal_0_3", resonator::kModal, 0.3f, 330.0},
                                           DecayCase{"modal_0_6", resonator::kModal, 0.6f, 330.0},
                                           DecayCase{"string_0_2", resonator::kString, 0.2f, 220.0},
                                           DecayCase{"string_0_5", resonator::kString, 0.5f, 440.0}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(ResonatorModal, BowSpeaksAtASaneLevelAcrossThePitchRange) {
  // The bow's drive carries each partial's input gain once, so the bowed bank speaks about as
  // loudly at any pitch (applied twice, the drive would grow with 1 / tan(pi f) and high notes
  // would fall silent).
  for (double hz : {55.0, 220.0, 880.0, 1760.0}) {
    SCOPED_TRACE(hz);
    Settings s;
    s.exciter = resonator::kBow;
    s.colour = 0.5f;
    s.exAttack = 0.05f;
    s.exSustain = 1.0f;
    s.damping = 0.3f;
    Rig rig(s);
    rig.Start(hz);
    // One second is rendered. With sustain 1 the bow holds full drive after its 50 ms attack, and
    // the second half's RMS is measured.
    const std::vector<float> out = rig.Render(48000);
    EXPECT_TRUE(test::AllFiniteNormal(out));
    EXPECT_GT(test::Rms(std::span(out).subspan(24000)), 0.1);
    EXPECT_LT(Peak(out), 2.5);
  }
}

// ---- Waveguide string ------------------------------------------------------------------------

struct PitchCase {
  const char* what;
  float structure;
  float brightness;
  bool invert;
  bool bbd;
};

class StringPitch : public ::testing::TestWithParam<PitchCase> {};

// Measured on the output, from A0 to C8.
TEST_P(StringPitch, WithinOneCentAcrossTheRange) {
  const PitchCase& c = GetParam();
  // Steps of seven semitones visit notes 21, 28 and so on up to 105, thirteen notes in all.
  for (int note = 21; note <= 108; note += 7) {
    Settings s;
    s.model = resonator::kString;
    s.exciter = resonator::kPluck;
    s.structure = c.structure;
    s.brightness = c.brightness;
    s.invert = c.invert;
    s.bbd = c.bbd;
    s.damping = 0.2f;
    Rig rig(s);
    const double hz = Frequency(note);
    rig.Start(hz);
    // 21600 frames is 0.45 s. The first 2400 (50 ms) are skipped, and the peak is searched within
    // 50 Hz of the target.
    const std::vector<float> out = rig.Render(21600);
    const double measured = PeakFrequencyNear(std::span(out).subspan(2400), kRate, hz, 50.0);
    // The result is converted to cents: 1 cent is a ratio of about 1.000578.
    EXPECT_NEAR(1200.0 * std::log2(measured / hz), 0.0, 1.0) << "note " << note;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, StringPitch,
                         ::testing::Values(PitchCase{"plain", 0.0f, 0.6f, false, false},
                                           PitchCase{"dark", 0.0f, 0.3f, false, false},
                                           PitchCase{"stiff", 1.0f, 0.6f, false, false},
                                           PitchCase{"half_stiff_bright", 0.5f, 1.0f, false, false},
                                           PitchCase{"inverted", 0.0f, 0.6f, true, false},
                                           PitchCase{"stiff_inverted", 0.7f, 0.8f, true, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// Several voices of one string source four at a time give exactly what each voice gives alone.
TEST(ResonatorString, VoicesFourAtATimeEqualOneByOne) {
  struct Case {
    const char* what;
    int32_t exciter;
    bool bbd;
    bool invert;
    int32_t input;
  } cases[] = {
      {"pluck", resonator::kPluck, false, false, resonator::kInternalInput},
      {"noise with BBD", resonator::kNoise, true, false, resonator::kInternalInput},
      {"bow", resonator::kBow, false, false, resonator::kInternalInput},
      {"bow with BBD", resonator::kBow, true, true, resonator::kInternalInput},
      {"inverted particles", resonator::kParticle, false, true, resonator::kInternalInput},
      {"blow with BBD", resonator::kBlow, true, true, resonator::kInternalInput},
      {"unusable input", resonator::kMallet, false, false, resonator::kUnusableInput},
  };
  for (const Case& c : cases) {
    // Voice counts below four, one that leaves a partial group (7 = 4 + 3) and a full 16 exercise
    // every grouping. The arrays below hold at most 16.
    for (int voices : {1, 4, 7, 16}) {
      SCOPED_TRACE(std::string(c.what) + " x " + std::to_string(voices));
      Settings s;
      s.model = resonator::kString;
      s.exciter = c.exciter;
      s.bbd = c.bbd;
      s.invert = c.invert;
      s.input = c.input;
      s.structure = 0.4f;
      s.exSustain = 0.7f;
      s.exAttack = 0.003f;
      s.colour = 1.0f;
      std::vector<std::unique_ptr<Rig>> together, alone;
      for (int v = 0; v < voices; ++v) {
        together.push_back(std::make_unique<Rig>(s));
        alone.push_back(std::make_unique<Rig>(s));
        for (auto* rig : {together.back().get(), alone.back().get()}) {
          rig->Start(Frequency(30 + 5 * v));
          // Inactive is set on both copies of voice 2, so the grouped and single renders see the
          // same sleeping voice.
          if (v == 2) rig->state.Inactive = 1;  // one voice asleep
        }
      }
      std::vector<float> a(size_t(voices) * 2048), b(a.size());
      for (int done = 0; done < 2048; done += 16) {
        Resonator* states[16];
        uint8_t gates[16];
        float increments[16];
        float* outs[16];
        for (int v = 0; v < voices; ++v) {
          // Voices 0, 3, 6 and so on lose their gate after 1024 frames; the others hold it
          // throughout.
          const bool gate = done < 1024 || v % 3 != 0;  // some voices released halfway
          states[v] = &together[v]->state;
          gates[v] = gate ? 1 : 0;
          increments[v] = together[v]->increment;
          outs[v] = a.data() + size_t(v) * 2048 + size_t(done);
          Resonator::Render(alone[v]->state, alone[v]->setup, nullptr, gate, alone[v]->increment,
                            b.data() + size_t(v) * 2048 + size_t(done), 16);
        }
        // All rigs were built from the same Settings, so the first rig's setup stands for every
        // voice in the group.
        RenderResonatorStrings(states, gates, increments, voices, together[0]->setup, outs, 16);
      }
      EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
      // Only the internal exciter is expected to sound; an unusable input may leave the string
      // silent.
      if (c.input == resonator::kInternalInput) {
        EXPECT_GT(Peak(a), 1e-3);
      }
    }
  }
}

TEST(ResonatorString, InvertSoundsTheSamePitchWithOddHarmonicsOnly) {
  Settings s;
  s.model = resonator::kString;
  s.exciter = resonator::kPluck;
  s.structure = 0.0f;
  s.brightness = 1.0f;
  s.damping = 0.2f;
  s.invert = true;
  Rig rig(s);
  rig.Start(220.0);
  const std::vector<float> out = rig.Render(24000);
  // The inverted string must still peak within 0.1 Hz of 220 Hz, the same pitch as the plain
  // string.
  EXPECT_NEAR(PeakFrequencyNear(std::span(out).subspan(2400), kRate, 220.0, 50.0), 220.0, 0.1);
  const double fundamental = ToneMagnitude(out, kRate, 220.0);
  for (int n = 2; n <= 8; n += 2) EXPECT_LT(ToneMagnitude(out, kRate, 220.0 * n), 1e-3 * fundamental) << n;
  // The third harmonic at 660 Hz must stay above -40 dB, while even harmonics are held below -60
  // dB.
  EXPECT_GT(ToneMagnitude(out, kRate, 660.0), 1e-2 * fundamental);
}

TEST(ResonatorString, BbdLoopAboveUnityStaysBounded) {
  // A bright BBD string that never decays asks for a loop gain above 1 (capped at 1.05); the
  // saturation inside the loop must hold it, however long it rings.
  Settings s;
  s.model = resonator::kString;
  s.exciter = resonator::kImpulse;
  s.structure = 0.0f;
  s.brightness = 0.6f;
  s.damping = 0.0f;
  s.bbd = true;
  Rig rig(s);
  // Note 97 is about 1109 Hz.
  rig.Start(Frequency(97));
  EXPECT_GT(rig.state.String.LoopGain, 1.0f);
  std::vector<float> out;
  // Twenty seconds are rendered one second at a time; only the last second is kept and checked.
  for (int second = 0; second < 20; ++second) out = rig.Render(48000);
  EXPECT_TRUE(test::AllFiniteNormal(out));
  EXPECT_LT(Peak(out), 0.7);
  float line = 0.0f;
  // Scans every sample of the main line, not only the output, since the loop's stored state must
  // also stay bounded.
  for (uint32_t i = 0; i <= rig.state.String.Mask; ++i) line = std::max(line, std::fabs(rig.state.String.Line[i]));
  EXPECT_LT(line, 2.0f);
}

TEST(ResonatorString, LoopDelaysStayInsideTheLine) {
  // 8 Hz lies below the 27.5 Hz the lines were sized for, and 21000 Hz is near the top of the
  // range. Both pluck and bow are tried at each pitch.
  for (double hz : {8.0, 27.5, 1000.0, 12000.0, 21000.0}) {
    for (bool bow : {false, true}) {
      SCOPED_TRACE(hz);
      Settings s;
      s.model = resonator::kString;
      s.exciter = bow ? resonator::kBow : resonator::kPluck;
      s.structure = 1.0f;
      s.brightness = 0.0f;
      s.bbd = true;
      Rig rig(s);
      rig.Start(hz);
      const WaveguideString& w = rig.state.String;
      EXPECT_GE(w.DelayInt, 1);
      // The main and bow delays together must leave at least three samples of the line unused.
      EXPECT_LE(w.DelayInt + w.BowDelay, static_cast<int32_t>(w.Mask) - 3);
      EXPECT_GE(w.PickupOffset, 1);
      EXPECT_LE(w.PickupOffset, static_cast<int32_t>(w.Mask) - 4);
      EXPECT_GT(w.FracCoefficient, -1.0f);
      EXPECT_LT(w.FracCoefficient, 1.0f);
      EXPECT_TRUE(test::AllFiniteNormal(rig.Render(4800)));
    }
  }
}

// ---- Set-up caching and sleep ----------------------------------------------------------------

TEST(ResonatorCaching, PartialsAndTuningAreRecomputedOnlyWhenNeeded) {
  Settings s;
  s.model = resonator::kString;
  Rig rig(s);
  const int32_t first = rig.setup.Generation;
  SetupFrom(rig.setup, s);
  EXPECT_EQ(rig.setup.Generation, first);
  // An exciter-only value such as colour must not bump Generation.
  s.colour = 0.9f;  // exciter values only
  SetupFrom(rig.setup, s);
  EXPECT_EQ(rig.setup.Generation, first);
  // The unary plus turns each captureless lambda into a plain function pointer, so the braced list
  // has a single element type.
  for (auto change : {+[](Settings& x) { x.structure = 0.8f; }, +[](Settings& x) { x.damping = 0.1f; },
                      +[](Settings& x) { x.bbd = true; }, +[](Settings& x) { x.invert = true; },
                      +[](Settings& x) { x.exciter = resonator::kBow; }}) {
    const int32_t before = rig.setup.Generation;
    change(s);
    SetupFrom(rig.setup, s);
    // Each of these changes must bump Generation by exactly one, including a change of exciter.
    EXPECT_EQ(rig.setup.Generation, before + 1);
  }

  rig.Start(440.0);
  const int32_t delay = rig.state.String.DelayInt;
  const float coefficient = rig.state.String.FracCoefficient;
  // Within 0.06 % the string keeps its tuning; beyond it retunes.
  Resonator::UpdatePitch(rig.state, rig.setup, rig.increment * 1.0005f);
  EXPECT_EQ(rig.state.CachedIncrement, rig.increment);
  // A 1 % change is outside the band, so the new increment is cached and the string is retuned.
  Resonator::UpdatePitch(rig.state, rig.setup, rig.increment * 1.01f);
  EXPECT_EQ(rig.state.CachedIncrement, rig.increment * 1.01f);
  EXPECT_TRUE(rig.state.String.DelayInt != delay || rig.state.String.FracCoefficient != coefficient);
}

TEST(ResonatorSleep, SleepsAfterSilenceAndWakesOnANote) {
  for (int32_t model : {resonator::kModal, resonator::kString}) {
    SCOPED_TRACE(model);
    Settings s;
    s.model = model;
    s.damping = 0.8f;  // 0.1 s
    Rig rig(s);
    rig.Start(440.0);
    rig.Render(4800);
    // 0.1 s into the note the voice is still sounding and must not sleep.
    EXPECT_FALSE(Resonator::SleepIfSilent(rig.state, rig.setup));
    rig.Render(4 * 48000);
    // After four more seconds the output is silent, so SleepIfSilent reports true and marks the
    // voice inactive.
    EXPECT_TRUE(Resonator::SleepIfSilent(rig.state, rig.setup));
    EXPECT_EQ(rig.state.Inactive, 1);
    const std::vector<float> asleep = rig.Render(64);
    // A sleeping voice must render exact zeros.
    EXPECT_EQ(Peak(asleep), 0.0);
    // A retrigger must clear Inactive, and the voice must sound again.
    Resonator::StartNote(rig.state, false);
    EXPECT_EQ(rig.state.Inactive, 0);
    EXPECT_GT(Peak(rig.Render(4800)), 1e-3);
  }
}

TEST(ResonatorSleep, AnUngatedInputNeverFinishes) {
  Settings s;
  // Input 0 is list position 0, which ResolveResonatorInput returns for another enabled source.
  s.input = 0;
  s.gate = false;
  Rig rig(s);
  rig.Start(440.0);
  rig.Render(48000);
  // Even after a second of rendering with no input samples, an ungated input keeps the voice
  // awake.
  EXPECT_FALSE(Resonator::SleepIfSilent(rig.state, rig.setup));
  s.gate = true;
  SetupFrom(rig.setup, s);
  rig.Render(48000, false);  // released: the gated exciter falls silent
  rig.Render(4 * 48000, false);
  // With the gate enabled and released, the exciter stops and the voice can fall silent and sleep.
  EXPECT_TRUE(Resonator::SleepIfSilent(rig.state, rig.setup));
}

// ---- Input -----------------------------------------------------------------------------------

TEST(ResonatorInput, ResolvesToAListPositionOrSilence) {
  // Sources 0, 2 and 3 enabled at list positions 0, 1, 2; source 3 is a Resonator.
  const int32_t listPosition[8] = {0, -1, 1, 2, -1, -1, -1, -1};
  const uint8_t isResonator[8] = {0, 0, 1, 0, 0, 0, 0, 0};
  struct Case {
    int32_t choice;
    int32_t source;
    int32_t expected;
  } cases[] = {
      {0, 2, resonator::kInternalInput}, {3, 2, resonator::kInternalInput},  // "Internal", itself
      {1, 2, 0},                                                               // source 1 at position 0
      {2, 2, resonator::kUnusableInput},                                       // disabled
      {4, 0, resonator::kUnusableInput},                                       // another Resonator
      {8, 2, resonator::kUnusableInput},
  };
  for (const Case& c : cases) {
    // Choice 0 and a choice naming the asking source itself both resolve to the internal exciter.
    // Choice 1 names source 0, whose list position 0 is returned, and choice 2 names the disabled
    // source 1.
    EXPECT_EQ(ResolveResonatorInput(c.choice, c.source, listPosition, isResonator), c.expected)
        << c.choice << " " << c.source;
  }
}

TEST(ResonatorInput, AnotherSourceRingsTheResonator) {
  for (int32_t model : {resonator::kModal, resonator::kString}) {
    SCOPED_TRACE(model);
    Settings s;
    s.model = model;
    s.input = 0;
    s.gate = false;
    Rig rig(s);
    rig.Start(220.0);
    std::vector<float> input(24000);
    // The external input is a 220 Hz sine that matches the resonator's pitch.
    for (size_t i = 0; i < input.size(); ++i) input[i] = std::sin(2.0 * M_PI * 220.0 * double(i) / kRate);
    const std::vector<float> driven = rig.Render(24000, true, input.data());
    EXPECT_GT(test::Rms(std::span(driven).subspan(12000)), 1e-3);
    EXPECT_TRUE(test::AllFiniteNormal(driven));
    // The unusable input gives no excitation at all.
    Settings silent = s;
    silent.input = resonator::kUnusableInput;
    Rig quiet(silent);
    quiet.Start(220.0);
    // The default mallet exciter and gate are still set, yet the peak must be exactly zero.
    EXPECT_EQ(Peak(quiet.Render(4800, true, nullptr)), 0.0);
  }
}

}  // namespace
}  // namespace corvanthe
