#include "engine/sources/Resonator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>

#include "engine/dsp/Dsp.h"
#include "engine/dsp/Lanes4.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define CORVANTHE_BANK_AVX 1
#endif

namespace corvanthe {

const float kMembraneRatios[kResonatorPartials] = {
    1.0f,   1.593f, 2.136f, 2.296f, 2.653f, 2.918f, 3.156f, 3.501f, 3.6f,   3.649f, 4.06f,
    4.154f, 4.23f,  4.601f, 4.832f, 4.903f, 5.131f, 5.412f, 5.495f, 5.54f,  5.651f, 5.977f,
    6.163f, 6.209f, 6.528f, 6.606f, 6.748f, 6.854f, 6.99f,  7.143f, 7.244f, 7.452f};

const float kBellRatios[kResonatorPartials] = {
    0.5f,   1.0f,   1.183f, 1.506f, 2.0f,   2.514f, 2.662f, 3.011f, 4.166f, 5.433f, 6.796f,
    8.215f, 9.71f,  11.25f, 12.85f, 14.5f,  16.2f,  17.95f, 19.75f, 21.6f,  23.5f,  25.45f,
    27.45f, 29.5f,  31.6f,  33.75f, 35.95f, 38.2f,  40.5f,  42.85f, 45.25f, 47.7f};

const float kPartialAmplitudes[kResonatorPartials] = {
    1.0f,    0.354f,  0.192f,  0.125f,  0.0894f, 0.068f,  0.054f,  0.0442f, 0.037f,  0.0316f, 0.0274f,
    0.0241f, 0.0213f, 0.0191f, 0.0172f, 0.0156f, 0.0143f, 0.0131f, 0.0121f, 0.0112f, 0.0104f, 0.0097f,
    0.0091f, 0.0085f, 0.008f,  0.0075f, 0.0071f, 0.0067f, 0.0064f, 0.0061f, 0.0058f, 0.0055f};

// "Impulse", "Noise", "Mallet", "Pluck", "Blow", "Particle", "Bow".
const float kModalExciterGains[kResonatorExciters] = {1.6f, 0.28f, 4.5f, 2.6f, 0.25f, 2.5f, 1.0f};
const float kStringExciterGains[kResonatorExciters] = {3.1f, 19.0f, 16.6f, 8.0f, 18.0f, 14.6f, 1.0f};

namespace {

constexpr double kPiD = 3.14159265358979323846;
constexpr int32_t kCountLimit = 1 << 30;
// The pitch may move this share of the increment before a voice retunes (about 1 cent).
constexpr float kPitchTolerance = 0.0006f;
// 2 ln 1000: the band-pass damping that falls 60 dB in a partial's decay time.
constexpr float kSixtyDbDamping = 13.8156f;
constexpr float kMaxDamping = 1.99f;
constexpr float kMaxPartialIncrement = 0.45f;
constexpr float kMaxLoopGain = 0.99995f;
constexpr float kMaxBbdLoopGain = 1.05f;
// The most gain a high BBD string's loop may make up for its darker low-pass.
constexpr float kMaxBbdMakeUp = 2.0f;
constexpr float kExternalInputGain = 0.05f;
// The rate at which the sample-counted constants below were voiced; Setup scales them for others.
constexpr float kVoicedRate = 48000.0f;
constexpr float kBlowGlide = 0.0008f;
constexpr float kParticleGlide = 0.35f;
constexpr float kLongestPluck = 4096.0f;
constexpr int32_t kExciterSamples = 8193;
constexpr float kPeakFall = 0.9999f;
constexpr float kHissGain = 0.0004f;
constexpr float kExternalStringGain = 19.0f;
constexpr float kBowOutputGain = 1.8f;
constexpr float kBowSpeed = 0.2f;  // the bow's speed per unit of exciter level
constexpr float kSleepLevel = 1e-7f;
// The exciter level from which the bow holds the string well enough to tune it by.
constexpr float kBowingLevel = 0.05f;
// The highest corner of a bowed string's loop low-pass (Hz).
constexpr double kBowedLoopCorner = 9000.0;
// How much sooner than the fundamental a bowed string's second partial may come round its loop
// (as a share of the period; 0.02 puts it about 35 cents above the octave).
constexpr double kBowedDispersionSpread = 0.02;
// A bowed string keeps to its fundamental's stick-slip motion (one slip per period) only within a
// window of bow force: too little, and it slips several times a period or settles into its octave's
// motion. The least force grows with the bow's speed, the loop's loss per period and one over the
// square of the bow's distance from the bridge; the most force with the speed over the distance.
// The bow is voiced at kUsualBowPosition (strike 0.3) on notes that lose up to kGripLoss per period.
// Nearer the bridge it moves slower in proportion to the distance, as a player's does, so that the
// wave keeps the size it has at the usual place (a bucket-brigade loop's saturation would squash a
// larger one); the least force then goes with the loss over the distance, and the bow grips harder
// where that exceeds what it was voiced for. Near the bridge the window closes on a lossy loop, so
// while the bow is on the string its loop loses at most kMostBowedLoss x r^2 / (1 - r^2) per period,
// r the distance over the usual one (no limit at the usual place, 0.03 at strike 0.1), and at most
// kMostVoicedLoss anywhere: the least force rises with the loss, and low notes losing several
// hundredths per period (the damping counts in seconds) drifted into their octave's motion within a
// second or two even at the usual place. Once the bow leaves, the string rings out with the
// damping's decay.
// All this holds in full on loops that lose up to kPlainBowLoss - kPlainBowFade per period and
// fades out by kPlainBowLoss: a lossier loop (the lowest notes at a short damping) damps other
// motions within a few periods by itself and builds its wave fastest under the plain bow; there a
// slower start or a slower bow left it building past a second, and more grip caught the octave.
constexpr double kUsualBowPosition = 0.02 + 0.48 * 0.3;
constexpr double kGripLoss = 0.07;
constexpr double kOctaveLossGrip = 1.5;
constexpr double kOctaveLossStarting = 0.05;
constexpr double kMostBowedLoss = 0.15;
constexpr double kMostVoicedLoss = 0.03;
// Only a loop that loses this much more of its octave than of its fundamental per period (a
// brightness below about 0.2) keeps the string from its octave's motion by itself; a less dark one
// needs the grip a bright loop gets.
constexpr double kDarkOctaveLoss = 0.1;
constexpr double kPlainBowLoss = 0.17;
constexpr double kPlainBowFade = 0.02;
// Below this speed the bow's grip is taken as at this speed (a bow at rest grips nothing).
constexpr float kSlowestBow = 1e-6f;
// Samples over which a fractional all-pass that changes its tap takes up its new state.
constexpr uint32_t kFractionWarmUp = 32;

bool IsContinuousExciter(int32_t exciter) {
  return exciter == resonator::kNoise || exciter == resonator::kBlow || exciter == resonator::kParticle ||
         exciter == resonator::kBow;
}

// How an exciter's drive reaches the bank or the string: a struck exciter (a pulse or a burst of
// unit area per sample), a noise that runs per sample, or a force or velocity that follows the
// model (the bow, a source input).
enum class DriveKind { Struck, Noise, Signal };

DriveKind DriveKindOf(int32_t exciter) {
  switch (exciter) {
    case resonator::kNoise:
    case resonator::kBlow: return DriveKind::Noise;
    case resonator::kBow: return DriveKind::Signal;
    default: return DriveKind::Struck;
  }
}

// The factor that makes a drive sound the same at rate / 48 kHz = ratio (exactly 1 at 48 kHz). A
// sample of the bank's drive rings its partials as much at any rate, so a drive that lasts a time
// rather than a sample (noise, a force) gives more per second at higher rates; the string's loop
// is the other way round: a sample put into it counts less the more samples a period holds.
float DriveRateFactor(DriveKind kind, int32_t model, double ratio) {
  if (ratio == 1.0) return 1.0f;
  const bool string = model == resonator::kString;
  switch (kind) {
    case DriveKind::Struck: return string ? static_cast<float>(ratio) : 1.0f;
    case DriveKind::Noise: return static_cast<float>(string ? std::sqrt(ratio) : 1.0 / std::sqrt(ratio));
    default: return string ? 1.0f : static_cast<float>(1.0 / ratio);
  }
}

// A one-pole step c per sample at 48 kHz, for the same time constant at rate / 48 kHz = ratio.
float RateStep(float c, double ratio) { return static_cast<float>(1.0 - std::pow(1.0 - double{c}, 1.0 / ratio)); }

// The string's loop low-pass at rate / 48 kHz = ratio: the one-pole whose gain at the fundamental
// (inc cycles per sample) is the gain of the 48 kHz loop low-pass at its corner (corner48 cycles
// per 48 kHz sample; none from 0.4 up), so that the loop loses as much per period at every rate.
float LoopLowpassAtRate(double corner48, double inc, double ratio) {
  if (corner48 >= 0.4) return 1.0f;
  const double p48 = 1.0 - std::exp(-2.0 * kPiD * corner48);
  const double b48 = 1.0 - p48;
  const double w48 = 2.0 * kPiD * inc * ratio;
  const double gain2 = p48 * p48 / (1.0 - 2.0 * b48 * std::cos(w48) + b48 * b48);
  if (!(gain2 < 1.0)) return 1.0f;
  // |1 - b|^2 = gain^2 |1 - b e^-jw|^2: a quadratic in b whose two roots multiply to 1; the pole
  // is the one inside the unit circle.
  const double qa = gain2 - 1.0;
  const double qb = 2.0 - 2.0 * gain2 * std::cos(2.0 * kPiD * inc);
  const double root = std::sqrt(std::fmax(0.0, qb * qb - 4.0 * qa * qa));
  const double b = (-qb + root) / (2.0 * qa);
  return static_cast<float>(1.0 - std::clamp(b, 0.0, 1.0));
}

// The string's loop as linear filters, for finding the frequency at which it rings.
struct StringLoop {
  double Gain = 1.0;       // loop gain with its sign
  double Lowpass = 1.0;    // one-pole step (y += (x - y) step)
  double Fraction = 0.0;   // fractional all-pass coefficient
  double Dispersion = 0.0; // coefficient of each of the four all-passes
  bool Bbd = false;
  double BbdStep = 1.0;    // each of the two one-poles
  double DcPole = 0.0, DcGain = 1.0;
  double Delay = 2.0;      // whole samples of line
};

// The loop's transfer at z = e^s and its logarithmic derivative d ln L / ds.
std::complex<double> LoopTransfer(const StringLoop& f, std::complex<double> s, std::complex<double>& slope) {
  using C = std::complex<double>;
  const C zi = std::exp(-s);  // z^-1
  C transfer = f.Gain * std::exp(-f.Delay * s);
  slope = -f.Delay;
  // One-pole low-pass k / (1 - (1 - k) z^-1).
  auto onePole = [&](double k) {
    const double q = 1.0 - k;
    transfer *= k / (1.0 - q * zi);
    slope += -q * zi / (1.0 - q * zi);
  };
  // First-order all-pass (a + z^-1) / (1 + a z^-1).
  auto allpass = [&](double a) {
    transfer *= (a + zi) / (1.0 + a * zi);
    slope += -zi / (a + zi) + a * zi / (1.0 + a * zi);
  };
  onePole(f.Lowpass);
  allpass(f.Fraction);
  for (int i = 0; i < 4; ++i) allpass(f.Dispersion);
  if (f.Bbd) {
    onePole(f.BbdStep);
    onePole(f.BbdStep);
    transfer *= f.DcGain * (1.0 - zi) / (1.0 - f.DcPole * zi);
    slope += zi / (1.0 - zi) - f.DcPole * zi / (1.0 - f.DcPole * zi);
  }
  return transfer;
}

// The frequency (radians per sample) of the loop's mode nearest omega: the root of L(e^s) = 1
// near s = j omega, by Newton's method. Where the loop's gain falls steeply over frequency (a
// dark loop filter), the mode sits off the frequency at which the loop's phase is a whole turn.
double LoopModeFrequency(const StringLoop& f, double omega) {
  using C = std::complex<double>;
  C slope;
  const C start = LoopTransfer(f, C(0.0, omega), slope);
  // Start on the circle where the loop's magnitude is 1.
  C s(std::log(std::abs(start)) / std::max(1.0, -slope.real()), omega);
  for (int i = 0; i < 8; ++i) {
    const C l = LoopTransfer(f, s, slope);
    // ln L = 2 pi j k at the root: step on the logarithm, whose phase is taken near the start.
    const C step = std::log(l) / slope;
    s -= step;
    if (std::abs(step) < 1e-13) break;
  }
  return s.imag();
}

// The curvature of a first-order all-pass's phase delay at low frequencies, as a function of
// r = a / (1 + a): delay ~ (1 - a) / (1 + a) + Curvature(r) w^2 (w in radians per sample).
double AllpassCurvature(double r) { return -r * r + r / 3.0 + 2.0 * r * r * r / 3.0; }

// The dispersion all-pass coefficient that spreads the partials in time as a at 48 kHz does:
// the same curvature of the delay in seconds over frequency in hertz (curvature x ratio^3 in
// samples). Identity at 48 kHz and for a = 0; a is at most 0.
double DispersionAtRate(double a, double ratio) {
  if (ratio == 1.0 || !(a < 0.0)) return a;
  const double target = AllpassCurvature(a / (1.0 + a)) * ratio * ratio * ratio;
  // The curvature rises monotonically with r over r <= 0, from -infinity to 0.
  double low = -1.0, high = 0.0;
  while (AllpassCurvature(low) > target) low *= 2.0;
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (low + high);
    (AllpassCurvature(mid) > target ? high : low) = mid;
  }
  const double r = 0.5 * (low + high);
  return r / (1.0 - r);
}

// tan(x) for 0 < x < 0.45 pi, as the ratio of the sine and cosine series up to x^11 and x^12.
float TanSeries(float x) {
  const float x2 = x * x;
  const float s =
      x * (1.0f + x2 * (-1.0f / 6 + x2 * (1.0f / 120 + x2 * (-1.0f / 5040 + x2 * (1.0f / 362880 +
                                                                                  x2 * (-1.0f / 39916800))))));
  const float c =
      1.0f + x2 * (-0.5f + x2 * (1.0f / 24 + x2 * (-1.0f / 720 + x2 * (1.0f / 40320 +
                                                                       x2 * (-1.0f / 3628800 + x2 / 479001600.0f)))));
  return s / c;
}

// (|dv| x friction gain + 0.75)^-4, at most 1: the bow grips at small speed differences and slips
// at large ones.
inline float Friction(float dv, float frictionGain) {
  const float u = std::fabs(dv) * frictionGain + 0.75f;
  const float u2 = u * u;
  const float f = 1.0f / (u2 * u2);
  return f < 1.0f ? f : 1.0f;
}

// Phase delay in samples at w (radians per sample) of the first-order all-pass (a + z^-1) /
// (1 + a z^-1). Its phase lies in (-pi, 0), so one atan2 of the product form gives it.
double AllpassDelay(double a, double w) {
  const double theta = std::atan2((a * a - 1.0) * std::sin(w), 2.0 * a + (1.0 + a * a) * std::cos(w));
  return -theta / w;
}

// Phase delay at w of the one-pole low-pass y += (x - y)(1 - b).
double OnePoleDelay(double b, double w) { return std::atan2(b * std::sin(w), 1.0 - b * std::cos(w)) / w; }

// The sums of the band values over the partials are taken in eight lanes (partial n in lane
// n mod 8, in increasing n), then lane j + 4 is added to lane j and the four are summed as
// (0 + 2) + (1 + 3). The scalar, four-wide and eight-wide forms all follow that order, so all
// give the same bits.
inline float SumLanes(const float* lanes) {
  const float t0 = lanes[0] + lanes[4], t1 = lanes[1] + lanes[5];
  const float t2 = lanes[2] + lanes[6], t3 = lanes[3] + lanes[7];
  return (t0 + t2) + (t1 + t3);
}

// What a bank step hands back besides its output: nothing, the band values weighted by
// kPartialAmplitudes (the bow at 48 kHz), or the band values one 48 kHz period back, read from
// the new states (the bow at other rates). LookBack steps the states in their deviation form
// (ModalBank::Ic2 less the steady state of the last drive, see the header), driven by the
// drive's change since the last sample.
enum class BankFeedback { None, Band, LookBack };

#if defined(CORVANTHE_BANK_AVX)
// Eight partials at a time where the processor has AVX; the bank runs in groups of eight (the
// coefficients past the audible partials are 0, so the extra ones stay silent).
template <BankFeedback kFeedback>
__attribute__((target("avx"))) float StepBankAvx(ModalBank& b, float s, const float* gains, float* feedback,
                                                 float change) {
  const int32_t octets = (b.PartialCount + 7) >> 3;
  const __m256 drive = _mm256_set1_ps(s);
  const __m256 changed = _mm256_set1_ps(change);
  __m256 sum = _mm256_setzero_ps();
  __m256 weighted = _mm256_setzero_ps();
  for (int32_t g = 0; g < octets; ++g) {
    const int32_t n = 8 * g;
    const __m256 ic1 = _mm256_loadu_ps(b.Ic1 + n);
    const __m256 ic2 = _mm256_loadu_ps(b.Ic2 + n);
    const __m256 a1 = _mm256_loadu_ps(b.A1 + n);
    const __m256 a2 = _mm256_loadu_ps(b.A2 + n);
    const __m256 a3 = _mm256_loadu_ps(b.A3 + n);
    if constexpr (kFeedback == BankFeedback::LookBack) {
      const __m256 push = _mm256_mul_ps(changed, _mm256_loadu_ps(gains + n));
      const __m256 d = _mm256_sub_ps(push, ic2);
      const __m256 band = _mm256_add_ps(_mm256_mul_ps(a1, ic1), _mm256_mul_ps(a2, d));
      const __m256 turn = _mm256_add_ps(_mm256_mul_ps(a2, ic1), _mm256_mul_ps(a3, d));
      const __m256 next1 = _mm256_sub_ps(_mm256_add_ps(band, band), ic1);
      const __m256 next2 = _mm256_add_ps(_mm256_sub_ps(ic2, push), _mm256_add_ps(turn, turn));
      _mm256_storeu_ps(b.Ic1 + n, next1);
      _mm256_storeu_ps(b.Ic2 + n, next2);
      sum = _mm256_add_ps(sum, band);
      const __m256 look = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(b.BowLook1 + n), next1),
                                        _mm256_mul_ps(_mm256_loadu_ps(b.BowLook2 + n), next2));
      weighted = _mm256_add_ps(weighted, look);
      continue;
    }
    const __m256 d = _mm256_sub_ps(_mm256_mul_ps(drive, _mm256_loadu_ps(gains + n)), ic2);
    const __m256 band = _mm256_add_ps(_mm256_mul_ps(a1, ic1), _mm256_mul_ps(a2, d));
    const __m256 low = _mm256_add_ps(_mm256_add_ps(ic2, _mm256_mul_ps(a2, ic1)), _mm256_mul_ps(a3, d));
    const __m256 next1 = _mm256_sub_ps(_mm256_add_ps(band, band), ic1);
    const __m256 next2 = _mm256_sub_ps(_mm256_add_ps(low, low), ic2);
    _mm256_storeu_ps(b.Ic1 + n, next1);
    _mm256_storeu_ps(b.Ic2 + n, next2);
    sum = _mm256_add_ps(sum, band);
    if constexpr (kFeedback == BankFeedback::Band) {
      weighted = _mm256_add_ps(weighted, _mm256_mul_ps(band, _mm256_loadu_ps(kPartialAmplitudes + n)));
    }
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, sum);
  if constexpr (kFeedback != BankFeedback::None) {
    alignas(32) float w[8];
    _mm256_store_ps(w, weighted);
    *feedback = SumLanes(w);
  }
  return SumLanes(lanes);
}

bool DetectAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}

const bool kHasAvx = DetectAvx();
#endif

// Tests turn the eight-wide bank off to check the four-wide one on processors with AVX.
std::atomic<bool> gEightWideAllowed{true};

// One band-pass step of every audible partial driven by s x gains[n]. Returns the sum of the
// band values; feedback (when wanted) receives the feedback sum of kFeedback. The plain form steps
// one partial at a time; the others four or eight at once.
template <bool kScalar, BankFeedback kFeedback>
inline float StepBank(ModalBank& b, float s, const float* gains, float* feedback, float change = 0.0f) {
  const int32_t octets = (b.PartialCount + 7) >> 3;
#if defined(CORVANTHE_BANK_AVX)
  if constexpr (!kScalar) {
    if (kHasAvx && gEightWideAllowed.load(std::memory_order_relaxed)) {
      return StepBankAvx<kFeedback>(b, s, gains, feedback, change);
    }
  }
#endif
#if defined(CORVANTHE_LANES4)
  if constexpr (!kScalar) {
    const Float4 drive = Splat4(s);
    const Float4 changed = Splat4(change);
    Float4 sum[2] = {Splat4(0.0f), Splat4(0.0f)};
    Float4 weighted[2] = {Splat4(0.0f), Splat4(0.0f)};
    for (int32_t g = 0; g < 2 * octets; ++g) {
      const int32_t n = 4 * g;
      const Float4 ic1 = Load4(b.Ic1 + n);
      const Float4 ic2 = Load4(b.Ic2 + n);
      const Float4 a1 = Load4(b.A1 + n);
      const Float4 a2 = Load4(b.A2 + n);
      const Float4 a3 = Load4(b.A3 + n);
      if constexpr (kFeedback == BankFeedback::LookBack) {
        const Float4 push = Mul4(changed, Load4(gains + n));
        const Float4 d = Sub4(push, ic2);
        const Float4 band = Add4(Mul4(a1, ic1), Mul4(a2, d));
        const Float4 turn = Add4(Mul4(a2, ic1), Mul4(a3, d));
        const Float4 next1 = Sub4(Add4(band, band), ic1);
        const Float4 next2 = Add4(Sub4(ic2, push), Add4(turn, turn));
        Store4(b.Ic1 + n, next1);
        Store4(b.Ic2 + n, next2);
        sum[g & 1] = Add4(sum[g & 1], band);
        const Float4 look = Add4(Mul4(Load4(b.BowLook1 + n), next1), Mul4(Load4(b.BowLook2 + n), next2));
        weighted[g & 1] = Add4(weighted[g & 1], look);
        continue;
      }
      const Float4 d = Sub4(Mul4(drive, Load4(gains + n)), ic2);
      const Float4 band = Add4(Mul4(a1, ic1), Mul4(a2, d));
      const Float4 low = Add4(Add4(ic2, Mul4(a2, ic1)), Mul4(a3, d));
      const Float4 next1 = Sub4(Add4(band, band), ic1);
      const Float4 next2 = Sub4(Add4(low, low), ic2);
      Store4(b.Ic1 + n, next1);
      Store4(b.Ic2 + n, next2);
      sum[g & 1] = Add4(sum[g & 1], band);
      if constexpr (kFeedback == BankFeedback::Band) {
        weighted[g & 1] = Add4(weighted[g & 1], Mul4(band, Load4(kPartialAmplitudes + n)));
      }
    }
    alignas(16) float lanes[8];
    Store4(lanes, sum[0]);
    Store4(lanes + 4, sum[1]);
    if constexpr (kFeedback != BankFeedback::None) {
      alignas(16) float w[8];
      Store4(w, weighted[0]);
      Store4(w + 4, weighted[1]);
      *feedback = SumLanes(w);
    }
    return SumLanes(lanes);
  }
#endif
  float sum[8] = {};
  float weighted[8] = {};
  for (int32_t n = 0; n < 8 * octets; ++n) {
    const float ic1 = b.Ic1[n];
    const float ic2 = b.Ic2[n];
    if constexpr (kFeedback == BankFeedback::LookBack) {
      const float push = change * gains[n];
      const float d = push - ic2;
      const float band = b.A1[n] * ic1 + b.A2[n] * d;
      const float turn = b.A2[n] * ic1 + b.A3[n] * d;
      const float next1 = (band + band) - ic1;
      const float next2 = (ic2 - push) + (turn + turn);
      b.Ic1[n] = next1;
      b.Ic2[n] = next2;
      sum[n & 7] += band;
      weighted[n & 7] += b.BowLook1[n] * next1 + b.BowLook2[n] * next2;
      continue;
    }
    const float d = s * gains[n] - ic2;
    const float band = b.A1[n] * ic1 + b.A2[n] * d;
    const float low = (ic2 + b.A2[n] * ic1) + b.A3[n] * d;
    const float next1 = (band + band) - ic1;
    const float next2 = (low + low) - ic2;
    b.Ic1[n] = next1;
    b.Ic2[n] = next2;
    sum[n & 7] += band;
    if constexpr (kFeedback == BankFeedback::Band) weighted[n & 7] += band * kPartialAmplitudes[n];
  }
  if constexpr (kFeedback != BankFeedback::None) *feedback = SumLanes(weighted);
  return SumLanes(sum);
}

// The exciter's one-pole low-pass; returns its new state.
template <class Ex>
inline float ExciterLow(Ex& r, const ResonatorSetup& s, float v) {
  r.ExLow += (v - r.ExLow) * s.ExciterLowpass;
  return r.ExLow;
}

template <class Ex>
inline void ExciterEnvelope(Ex& r, const ResonatorSetup& s, bool gate) {
  if (r.ExStage == 0) {
    r.ExLevel += s.ExAttackStep;
    if (r.ExLevel >= 1.0f) {
      r.ExLevel = 1.0f;
      r.ExStage = 1;
    }
    if (!gate) r.ExStage = 2;
  } else if (r.ExStage == 1) {
    r.ExLevel = s.ExSustain + (r.ExLevel - s.ExSustain) * s.ExDecayCoefficient;
    if (!gate) r.ExStage = 2;
  } else {
    r.ExLevel *= s.ExReleaseCoefficient;
  }
}

inline PluckBurst& BurstOf(Resonator& r) { return r.Burst; }

// The internal exciter's signal for one sample, before its gain.
template <class Ex>
inline float InternalExcitation(Ex& r, const ResonatorSetup& s, float dp) {
  switch (s.Exciter) {
    case resonator::kImpulse:
      return ExciterLow(r, s, r.Count == 0 ? 1.0f : 0.0f);
    case resonator::kNoise:
      return ExciterLow(r, s, NextNoise(r.Seed)) * r.ExLevel;
    case resonator::kMallet: {
      // A raised-cosine pulse of unit area, MalletLength samples long.
      const float length = std::fmax(2.0f, s.MalletLength);
      const float count = static_cast<float>(r.Count);
      if (!(count < length)) return 0.0f;
      return (1.0f - std::cos(kTwoPi * count / length)) / length;
    }
    case resonator::kPluck: {
      // One period of noise, its lowest harmonics at their average strength (PluckBurst).
      float period = dp > 1e-4f ? 1.0f / dp : s.LongestPluck;
      period = std::clamp(period, 4.0f, s.LongestPluck);
      PluckBurst& burst = BurstOf(r);
      if (r.Count == 0) { burst.Start(period, r.Seed); }
      const float white = static_cast<float>(r.Count) < period ? NextNoise(r.Seed) + burst.Next(r.Count) : 0.0f;
      return ExciterLow(r, s, white) * (2.0f / std::sqrt(period));
    }
    case resonator::kBlow: {
      // Breath pressure wanders to a new random target every 2000..3023 samples at 48 kHz.
      r.BlowCountdown -= 1;
      if (r.BlowCountdown < 1) {
        const uint32_t seed = NextRandom(r.Seed);
        r.BlowCountdown = static_cast<int32_t>(static_cast<float>(2000 + (seed >> 22)) * s.BlowSpan + 0.5f);
        r.BlowTarget = 0.5f + 0.5f * (static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f));
      }
      r.BlowLevel += (r.BlowTarget - r.BlowLevel) * s.BlowGlide;
      return (0.6f * r.BlowLevel + 0.6f) * ExciterLow(r, s, NextNoise(r.Seed)) * r.ExLevel;
    }
    case resonator::kParticle: {
      uint32_t seed = r.Seed;
      const float chance = NextNoise(seed);
      float amplitude = 0.0f;
      if (0.5f + 0.5f * chance < s.ParticleRate) {
        // A grain: from where the seed began, two steps give its sign and three its size.
        uint32_t grain = r.Seed;
        NextRandom(grain);
        const float sign = static_cast<int32_t>(NextRandom(grain)) > 0 ? 1.0f : -1.0f;
        const float u = NextNoise(grain);
        amplitude = (0.6f * (u / 2.0f + 0.5f) + 0.4f) * sign;
        seed = grain;
      }
      r.Seed = seed;
      r.ParticleLow += (amplitude - r.ParticleLow) * s.ParticleGlide;
      return r.ParticleLow * r.ExLevel;
    }
    default:
      return 0.0f;
  }
}

// What drives the bank or the string this sample: the input source, or the internal exciter
// with its gain (the string adds its own gain on top).
template <class Ex>
inline float Excitation(Ex& r, const ResonatorSetup& s, float x, float dp) {
  if (s.Input >= 0) {
    float e = x;
    if (s.Gate) e *= r.ExLevel;
    return e * s.ExternalGain;
  }
  if (s.Input != resonator::kInternalInput) return 0.0f;
  const float e = InternalExcitation(r, s, dp);
  if (r.Count < kCountLimit) r.Count += 1;
  return e * s.ExciterGain;
}

// One band-pass step of the string's BBD path on h (the loop low-pass output).
inline float BbdPath(WaveguideString& w, float h) {
  const float k = w.BbdCoefficient;
  w.BbdLow1 += (h - w.BbdLow1) * k;
  w.BbdLow2 += (w.BbdLow1 - w.BbdLow2) * k;
  const float y = w.DcGain * (w.BbdLow2 - w.DcIn) + w.DcPole * w.DcOut;
  w.DcIn = w.BbdLow2;
  w.DcOut = y;
  // The loop gain may exceed 1 with the BBD; saturating inside the loop keeps it bounded.
  return SoftSaturate(y, 1.0f);
}

// Steps 1 to 4 of a string sample: the line read r and the loop value h after the filters.
inline float LoopFilters(WaveguideString& w, float& r) {
  r = w.Line[(w.WriteIndex - static_cast<uint32_t>(w.DelayInt)) & w.Mask];
  const float c = w.FracCoefficient;
  const float y = c * r + w.FracIn - c * w.FracOut;
  w.FracIn = r;
  w.FracOut = y;
  w.LoopLow += (y - w.LoopLow) * w.LoopLowpass;
  float h = w.LoopLow;
  if (w.BbdOn) h = BbdPath(w, h);
  const float a = w.DispersionCoefficient;
  for (int i = 0; i < 4; ++i) {
    const float out = a * h + w.DispIn[i] - a * w.DispOut[i];
    w.DispIn[i] = h;
    w.DispOut[i] = out;
    h = out;
  }
  return h;
}

// The BBD's output saturation and hiss, the write index and the peak follower.
inline float FinishString(WaveguideString& w, const ResonatorSetup& s, float out) {
  if (w.BbdOn) {
    w.NoiseLow += (NextNoise(w.NoiseSeed) - w.NoiseLow) * w.BbdCoefficient;
    out = SoftSaturate(out, 1.0f) + s.HissGain * w.NoiseLow;
  }
  w.WriteIndex = (w.WriteIndex + 1) & w.Mask;
  const float magnitude = std::fabs(out);
  w.Peak = magnitude > w.Peak ? magnitude : s.PeakFall * w.Peak;
  return out;
}

// The line at the pickup, between two samples away from 48 kHz.
inline float PickedUp(const WaveguideString& w) {
  const uint32_t at = w.WriteIndex - static_cast<uint32_t>(w.PickupOffset);
  const float tap = w.Line[at & w.Mask];
  if (w.PickupFraction == 0.0f) return tap;
  return tap + w.PickupFraction * (w.Line[(at - 1u) & w.Mask] - tap);
}

inline float StringTick(WaveguideString& w, const ResonatorSetup& s, float e) {
  if (w.Line == nullptr) return 0.0f;
  w.Active = 1;
  float r;
  const float h = LoopFilters(w, r);
  const float gain = s.Input < 0 ? kStringExciterGains[s.Exciter] : kExternalStringGain;
  const float v = h * w.LoopGain * w.LoopSign + e * s.ContinuousGain * gain;
  w.Line[w.WriteIndex] = v;
  const float out = (v - PickedUp(w)) / 2.0f;
  return FinishString(w, s, out);
}

// The bow's friction gain at exciter speed v: while the bow is slower than it will be held (as it
// starts), it presses in proportion to its speed, so that it meets the string with the force and
// speed in the ratio it holds them at; pressing fully on a barely moving bow catches the string
// in its octave's motion or in several slips a period.
inline float BowGrip(const WaveguideString& w, const ResonatorSetup& s, float v) {
  const float grip = s.FrictionGain * w.FrictionScale;
  const float held = s.BowHeldSpeed * w.StartingGrip;
  return v < held ? grip * (held / std::max(v, kSlowestBow)) : grip;
}

inline float StringTickBowed(WaveguideString& w, const ResonatorSetup& s, float bowVelocity) {
  if (w.Line == nullptr) return 0.0f;
  w.Active = 1;
  float r;
  const float h = LoopFilters(w, r);
  const float a = -h * w.LoopGain;
  const float b = -w.BowLine[(w.WriteIndex - static_cast<uint32_t>(w.BowDelay)) & w.Mask];
  const float dv = bowVelocity * w.BowSpeedScale - (a + b);
  const float f = Friction(dv, BowGrip(w, s, bowVelocity)) * dv;
  w.BowLine[w.WriteIndex] = a + f;
  w.Line[w.WriteIndex] = b + f;
  return FinishString(w, s, kBowOutputGain * r);
}

// The exciter's running values, copied out of a Resonator for a chunk: together with a copy of
// the string they live in registers, because the stores into the string's lines cannot reach them.
struct ExciterState {
  uint32_t Seed;
  int32_t ExStage;
  float ExLevel;
  float ExLow;
  float ParticleLow;
  int32_t Count;
  float BlowTarget;
  float BlowLevel;
  float BowFeedback;
  float BowDriveLast;
  int32_t BlowCountdown;
  PluckBurst* Burst;  // stays in the Resonator: only a pluck's first samples use it

  explicit ExciterState(Resonator& r)
      : Seed(r.Seed), ExStage(r.ExStage), ExLevel(r.ExLevel), ExLow(r.ExLow), ParticleLow(r.ParticleLow),
        Count(r.Count), BlowTarget(r.BlowTarget), BlowLevel(r.BlowLevel), BowFeedback(r.BowFeedback),
        BowDriveLast(r.BowDriveLast), BlowCountdown(r.BlowCountdown), Burst(&r.Burst) {}

  void StoreTo(Resonator& r) const {
    r.Seed = Seed;
    r.ExStage = ExStage;
    r.ExLevel = ExLevel;
    r.ExLow = ExLow;
    r.ParticleLow = ParticleLow;
    r.Count = Count;
    r.BlowTarget = BlowTarget;
    r.BlowLevel = BlowLevel;
    r.BowFeedback = BowFeedback;
    r.BowDriveLast = BowDriveLast;
    r.BlowCountdown = BlowCountdown;
  }
};

inline PluckBurst& BurstOf(ExciterState& e) { return *e.Burst; }

// One sample of an awake resonator: ex holds its exciter values (the Resonator itself, or an
// ExciterState copy), bank and string its models.
template <bool kScalar, class Ex>
inline float TickAwake(Ex& ex, ModalBank& bank, WaveguideString& string, const ResonatorSetup& s, float x, bool gate,
                       float dp) {
  if (s.Continuous) ExciterEnvelope(ex, s, gate);
  if (s.BowSelf) {
    const float v = kBowSpeed * ex.ExLevel;
    if (s.Model == resonator::kString) return StringTickBowed(string, s, v);
    const float dv = v - 0.5f * ex.BowFeedback;
    const float drive = s.BowDrive * Friction(dv, s.FrictionGain) * dv;
    // The bow's drive already carries each partial's input gain (BowGain), applied once.
    float feedback;
    if (s.BowLooksBack) {
      const float sum =
          StepBank<kScalar, BankFeedback::LookBack>(bank, drive, bank.BowGain, &feedback, drive - ex.BowDriveLast);
      ex.BowDriveLast = drive;
      ex.BowFeedback = feedback;
      return kBowOutputGain * sum;
    }
    const float sum = StepBank<kScalar, BankFeedback::Band>(bank, drive, bank.BowGain, &feedback);
    ex.BowFeedback = feedback;
    return kBowOutputGain * sum;
  }
  const float e = Excitation(ex, s, x, dp);
  if (s.Model == resonator::kString) return StringTick(string, s, e);
  return StepBank<kScalar, BankFeedback::None>(bank, e, bank.InputGain, nullptr);
}

template <bool kScalar>
void RenderAwake(Resonator& r, const ResonatorSetup& s, const float* x, bool gate, float dp, float* out,
                 int32_t count) {
  ExciterState ex(r);
  const auto run = [&](WaveguideString& string) {
    if (x != nullptr) {
      for (int32_t i = 0; i < count; ++i) out[i] = TickAwake<kScalar>(ex, r.Bank, string, s, x[i], gate, dp);
    } else {
      for (int32_t i = 0; i < count; ++i) out[i] = TickAwake<kScalar>(ex, r.Bank, string, s, 0.0f, gate, dp);
    }
  };
  if (s.Model == resonator::kString) {
    WaveguideString string = r.String;
    run(string);
    r.String = string;
  } else {
    run(r.String);  // the modal bank leaves the string alone
  }
  ex.StoreTo(r);
}

#if defined(CORVANTHE_LANES4)
// Four strings of one source, one voice per lane, sample by sample: every lane computes exactly
// what StringTick or StringTickBowed computes for its voice. The lines are read and written lane
// by lane; the exciters and the hiss run per lane as in the scalar form.
inline Float4 Negate4(Float4 x) { return Xor4(x, Splat4(-0.0f)); }

inline Float4 SoftSaturate4(Float4 x) {
  const Float4 c = Mul4(Splat4(1.5f), x);
  const Float4 c2 = Mul4(c, c);
  const Float4 curve = Div4(Mul4(c, Add4(c2, Splat4(27.0f))), Add4(Mul4(Splat4(9.0f), c2), Splat4(27.0f)));
  const Float4 s = Select4(Less4(Splat4(3.0f), c), Splat4(1.0f), Select4(Less4(c, Splat4(-3.0f)), Splat4(-1.0f), curve));
  return Add4(x, Sub4(Div4(s, Splat4(1.5f)), x));
}

inline Float4 Friction4(Float4 dv, Float4 frictionGain) {
  const Float4 u = Add4(Mul4(Abs4(dv), frictionGain), Splat4(0.75f));
  const Float4 u2 = Mul4(u, u);
  const Float4 f = Div4(Splat4(1.0f), Mul4(u2, u2));
  return Select4(Less4(f, Splat4(1.0f)), f, Splat4(1.0f));
}

#define CORVANTHE_LANE_FIELD(field) Set4(w[0]->field, w[1]->field, w[2]->field, w[3]->field)

template <bool kBowed, bool kBbd>
void RenderStringLanes(Resonator* const* voices, const uint8_t* gates, const float* increments, const ResonatorSetup& s,
                       float* const* outs, int32_t count) {
  ExciterState ex[4] = {ExciterState(*voices[0]), ExciterState(*voices[1]), ExciterState(*voices[2]),
                        ExciterState(*voices[3])};
  WaveguideString* w[4] = {&voices[0]->String, &voices[1]->String, &voices[2]->String, &voices[3]->String};
  const uint32_t mask = w[0]->Mask;
  float* line[4];
  float* bowLine[4];
  uint32_t write[4], delay[4], pickup[4], bowDelay[4], seed[4];
  alignas(16) float pickupFraction[4];
  bool between = false;  // a pickup falls between two samples (rates other than 48 kHz)
  for (int j = 0; j < 4; ++j) {
    w[j]->Active = 1;
    line[j] = w[j]->Line;
    bowLine[j] = w[j]->BowLine;
    write[j] = w[j]->WriteIndex;
    delay[j] = static_cast<uint32_t>(w[j]->DelayInt);
    pickup[j] = static_cast<uint32_t>(w[j]->PickupOffset);
    pickupFraction[j] = w[j]->PickupFraction;
    between = between || pickupFraction[j] != 0.0f;
    bowDelay[j] = static_cast<uint32_t>(w[j]->BowDelay);
    seed[j] = w[j]->NoiseSeed;
  }
  Float4 fracIn = CORVANTHE_LANE_FIELD(FracIn), fracOut = CORVANTHE_LANE_FIELD(FracOut);
  Float4 loopLow = CORVANTHE_LANE_FIELD(LoopLow), peak = CORVANTHE_LANE_FIELD(Peak);
  Float4 bbdLow1 = CORVANTHE_LANE_FIELD(BbdLow1), bbdLow2 = CORVANTHE_LANE_FIELD(BbdLow2);
  Float4 dcIn = CORVANTHE_LANE_FIELD(DcIn), dcOut = CORVANTHE_LANE_FIELD(DcOut);
  Float4 noiseLow = CORVANTHE_LANE_FIELD(NoiseLow);
  Float4 dispIn[4], dispOut[4];
  for (int d = 0; d < 4; ++d) {
    dispIn[d] = CORVANTHE_LANE_FIELD(DispIn[d]);
    dispOut[d] = CORVANTHE_LANE_FIELD(DispOut[d]);
  }
  const Float4 frac = CORVANTHE_LANE_FIELD(FracCoefficient);
  const Float4 loopLowpass = CORVANTHE_LANE_FIELD(LoopLowpass);
  const Float4 bbdK = CORVANTHE_LANE_FIELD(BbdCoefficient);
  const Float4 dcGain = CORVANTHE_LANE_FIELD(DcGain), dcPole = CORVANTHE_LANE_FIELD(DcPole);
  const Float4 dispersion = CORVANTHE_LANE_FIELD(DispersionCoefficient);
  const Float4 loopGain = CORVANTHE_LANE_FIELD(LoopGain), loopSign = CORVANTHE_LANE_FIELD(LoopSign);
  const Float4 continuousGain = Splat4(s.ContinuousGain);
  const Float4 exciterGain = Splat4(kStringExciterGains[s.Exciter]);
  const Float4 bowSpeedScale = CORVANTHE_LANE_FIELD(BowSpeedScale);

  for (int32_t i = 0; i < count; ++i) {
    alignas(16) float drive[4];
    for (int j = 0; j < 4; ++j) {
      if (s.Continuous) ExciterEnvelope(ex[j], s, gates[j] != 0);
      drive[j] = kBowed ? kBowSpeed * ex[j].ExLevel : Excitation(ex[j], s, 0.0f, increments[j]);
    }
    const Float4 r = Set4(line[0][(write[0] - delay[0]) & mask], line[1][(write[1] - delay[1]) & mask],
                          line[2][(write[2] - delay[2]) & mask], line[3][(write[3] - delay[3]) & mask]);
    const Float4 y = Sub4(Add4(Mul4(frac, r), fracIn), Mul4(frac, fracOut));
    fracIn = r;
    fracOut = y;
    loopLow = Add4(loopLow, Mul4(Sub4(y, loopLow), loopLowpass));
    Float4 h = loopLow;
    if constexpr (kBbd) {
      bbdLow1 = Add4(bbdLow1, Mul4(Sub4(h, bbdLow1), bbdK));
      bbdLow2 = Add4(bbdLow2, Mul4(Sub4(bbdLow1, bbdLow2), bbdK));
      const Float4 blocked = Add4(Mul4(dcGain, Sub4(bbdLow2, dcIn)), Mul4(dcPole, dcOut));
      dcIn = bbdLow2;
      dcOut = blocked;
      h = SoftSaturate4(blocked);
    }
    for (int d = 0; d < 4; ++d) {
      const Float4 o = Sub4(Add4(Mul4(dispersion, h), dispIn[d]), Mul4(dispersion, dispOut[d]));
      dispIn[d] = h;
      dispOut[d] = o;
      h = o;
    }
    alignas(16) float stored[4];
    Float4 out;
    if constexpr (kBowed) {
      const Float4 a = Mul4(Negate4(h), loopGain);
      const Float4 b = Negate4(Set4(bowLine[0][(write[0] - bowDelay[0]) & mask], bowLine[1][(write[1] - bowDelay[1]) & mask],
                                    bowLine[2][(write[2] - bowDelay[2]) & mask], bowLine[3][(write[3] - bowDelay[3]) & mask]));
      const Float4 dv = Sub4(Mul4(Load4(drive), bowSpeedScale), Add4(a, b));
      alignas(16) float grip[4];
      for (int j = 0; j < 4; ++j) grip[j] = BowGrip(*w[j], s, drive[j]);
      const Float4 f = Mul4(Friction4(dv, Load4(grip)), dv);
      alignas(16) float toBow[4];
      Store4(toBow, Add4(a, f));
      Store4(stored, Add4(b, f));
      for (int j = 0; j < 4; ++j) {
        bowLine[j][write[j]] = toBow[j];
        line[j][write[j]] = stored[j];
      }
      out = Mul4(Splat4(kBowOutputGain), r);
    } else {
      const Float4 v = Add4(Mul4(Mul4(h, loopGain), loopSign), Mul4(Mul4(Load4(drive), continuousGain), exciterGain));
      Store4(stored, v);
      for (int j = 0; j < 4; ++j) line[j][write[j]] = stored[j];
      Float4 picked = Set4(line[0][(write[0] - pickup[0]) & mask], line[1][(write[1] - pickup[1]) & mask],
                           line[2][(write[2] - pickup[2]) & mask], line[3][(write[3] - pickup[3]) & mask]);
      if (between) {
        const Float4 older = Set4(line[0][(write[0] - pickup[0] - 1u) & mask], line[1][(write[1] - pickup[1] - 1u) & mask],
                                  line[2][(write[2] - pickup[2] - 1u) & mask], line[3][(write[3] - pickup[3] - 1u) & mask]);
        picked = Add4(picked, Mul4(Load4(pickupFraction), Sub4(older, picked)));
      }
      out = Div4(Sub4(v, picked), Splat4(2.0f));
    }
    if constexpr (kBbd) {
      const Float4 white = Set4(NextNoise(seed[0]), NextNoise(seed[1]), NextNoise(seed[2]), NextNoise(seed[3]));
      noiseLow = Add4(noiseLow, Mul4(Sub4(white, noiseLow), bbdK));
      out = Add4(SoftSaturate4(out), Mul4(Splat4(s.HissGain), noiseLow));
    }
    for (int j = 0; j < 4; ++j) write[j] = (write[j] + 1) & mask;
    const Float4 magnitude = Abs4(out);
    peak = Select4(Less4(peak, magnitude), magnitude, Mul4(Splat4(s.PeakFall), peak));
    alignas(16) float result[4];
    Store4(result, out);
    for (int j = 0; j < 4; ++j) outs[j][i] = result[j];
  }

  alignas(16) float lanes[16][4];
  const Float4 states[16] = {fracIn,     fracOut,    loopLow,    peak,       bbdLow1,    bbdLow2,
                             dcIn,       dcOut,      noiseLow,   dispIn[0],  dispIn[1],  dispIn[2],
                             dispIn[3],  dispOut[0], dispOut[1], dispOut[2]};
  for (int f = 0; f < 16; ++f) Store4(lanes[f], states[f]);
  alignas(16) float lastOut[4];
  Store4(lastOut, dispOut[3]);
  for (int j = 0; j < 4; ++j) {
    WaveguideString& lane = *w[j];
    lane.FracIn = lanes[0][j];
    lane.FracOut = lanes[1][j];
    lane.LoopLow = lanes[2][j];
    lane.Peak = lanes[3][j];
    lane.BbdLow1 = lanes[4][j];
    lane.BbdLow2 = lanes[5][j];
    lane.DcIn = lanes[6][j];
    lane.DcOut = lanes[7][j];
    lane.NoiseLow = lanes[8][j];
    for (int d = 0; d < 4; ++d) lane.DispIn[d] = lanes[9 + d][j];
    for (int d = 0; d < 3; ++d) lane.DispOut[d] = lanes[13 + d][j];
    lane.DispOut[3] = lastOut[j];
    lane.WriteIndex = write[j];
    lane.NoiseSeed = seed[j];
    ex[j].StoreTo(*voices[j]);
  }
}

#undef CORVANTHE_LANE_FIELD
#endif

// The line's share of the loop delay, length samples: the whole samples come from the line; the
// rest (0.5..1.5 samples) from a first-order all-pass whose phase delay at the fundamental (omega
// radians per sample) equals it. The coefficient is the root that a bisection over (-0.999, 0.999)
// converges to, found in closed form. keepWhole: a small move keeps the line's whole samples
// while the rest stays within 0.4..1.6, so that a delay that settles near a half sample does not
// switch between two lengths.
void PlaceLineDelay(WaveguideString& w, double length, double omega, bool keepWhole = false) {
  const double rest = length - w.DelayInt;
  if (!keepWhole || !(rest >= 0.4 && rest <= 1.6)) {
    w.DelayInt = std::max(1, static_cast<int32_t>(std::floor(length - 0.5)));
  }
  const double fraction = length - w.DelayInt;
  const double c = std::sin(omega * (1.0 - fraction) / 2.0) / std::sin(omega * (1.0 + fraction) / 2.0);
  w.FracCoefficient = static_cast<float>(std::clamp(c, -0.999, 0.999));
}

// The bowed line's delay with the follower's shift, within the line's room.
double ShiftedLineDelay(const WaveguideString& w) {
  const double room = static_cast<double>(w.Mask + 1) - 5.0 - static_cast<double>(w.BowDelay);
  return std::clamp(w.LineDelay + static_cast<double>(w.Follower.Shift) * w.Follower.Period, 1.5, room);
}

}  // namespace

namespace {

// Bursts up to this many samples get corrections that meet their targets exactly; longer ones,
// whose harmonics' sinusoids are all but orthogonal over the burst, each harmonic's own.
constexpr int32_t kExactBurst = 64;
constexpr int32_t kBurstBasis = 2 * kPluckEvenHarmonics + 1;
// Burst samples times harmonics that a pluck's look-ahead may take.
constexpr int32_t kBurstWork = 65536;

// Solves g x = b for the symmetric positive definite g (n x n) by Cholesky's method, in place
// (x in b). False when g is not positive definite.
bool SolvePositiveDefinite(double (&g)[kBurstBasis][kBurstBasis], double* b, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    double d = g[j][j];
    for (int32_t k = 0; k < j; ++k) d -= g[j][k] * g[j][k];
    if (!(d > 1e-12)) return false;
    d = std::sqrt(d);
    g[j][j] = d;
    for (int32_t i = j + 1; i < n; ++i) {
      double v = g[i][j];
      for (int32_t k = 0; k < j; ++k) v -= g[i][k] * g[j][k];
      g[i][j] = v / d;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    double v = b[i];
    for (int32_t k = 0; k < i; ++k) v -= g[i][k] * b[k];
    b[i] = v / g[i][i];
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    double v = b[i];
    for (int32_t k = i + 1; k < n; ++k) v -= g[k][i] * b[k];
    b[i] = v / g[i][i];
  }
  return true;
}

}  // namespace

void PluckBurst::Start(float period, uint32_t seed) {
  // The burst's samples are those whose count lies below the period.
  Length = static_cast<int32_t>(std::ceil(period));
  const double inc = 1.0 / static_cast<double>(period);
  // The look-ahead below runs at the pluck's first sample: a very long burst (a note below the
  // keyboard at a high rate) holds fewer harmonics, whose sound its many others average anyway.
  const int32_t most = std::clamp(kBurstWork / Length, 4, kPluckEvenHarmonics);
  Harmonics = 0;
  while (Harmonics < most && (Harmonics + 1) * inc < kMaxPartialIncrement) ++Harmonics;
  // The correction is a constant and a cosine and a sine per harmonic (basis 0, 2k + 1, 2k + 2).
  // What the burst's noise holds of each, by Goertzel's recurrence over the noise it will draw.
  double w[kPluckEvenHarmonics];
  double s1[kPluckEvenHarmonics] = {}, s2[kPluckEvenHarmonics] = {};
  for (int32_t k = 0; k < Harmonics; ++k) {
    w[k] = 2.0 * kPiD * (k + 1) * inc;
    Rotation[k] = 2.0 * std::cos(w[k]);
  }
  double sum = 0.0;
  for (int32_t i = 0; i < Length; ++i) {
    const double x = NextNoise(seed);
    sum += x;
    for (int32_t k = 0; k < Harmonics; ++k) {
      const double s0 = x + Rotation[k] * s1[k] - s2[k];
      s2[k] = s1[k];
      s1[k] = s0;
    }
  }
  // Wanted of each: no mean (a pluck moves the string both ways), and for each harmonic the
  // strength white noise from -1 to 1 (variance 1/3) has on average, Length / 3 in power, at the
  // phase the noise gave it. change = wanted - held.
  const int32_t basis = 2 * Harmonics + 1;
  double change[kBurstBasis];
  change[0] = -sum;
  const double target = std::sqrt(static_cast<double>(Length) / 3.0);
  for (int32_t k = 0; k < Harmonics; ++k) {
    // sum of x e^{-jwi} = held cosine - j held sine.
    const std::complex<double> spectrum =
        std::polar(1.0, -w[k] * (Length - 1)) * (s1[k] - std::polar(1.0, -w[k]) * s2[k]);
    const double magnitude = std::abs(spectrum);
    const double scale = magnitude > 1e-12 ? target / magnitude - 1.0 : 0.0;
    change[2 * k + 1] = spectrum.real() * scale;
    change[2 * k + 2] = -spectrum.imag() * scale;
    if (!(magnitude > 1e-12)) change[2 * k + 1] = target;
  }
  // The weights of the basis that make those changes: the basis's inner products over the burst
  // (its Gram matrix) times the weights. Over a long burst the matrix is all but diagonal.
  bool solved = false;
  if (Length <= kExactBurst) {
    double gram[kBurstBasis][kBurstBasis] = {};
    double value[kBurstBasis];
    std::complex<double> phasor[kPluckEvenHarmonics], step[kPluckEvenHarmonics];
    for (int32_t k = 0; k < Harmonics; ++k) {
      phasor[k] = 1.0;
      step[k] = std::polar(1.0, w[k]);
    }
    for (int32_t i = 0; i < Length; ++i) {
      value[0] = 1.0;
      for (int32_t k = 0; k < Harmonics; ++k) {
        value[2 * k + 1] = phasor[k].real();
        value[2 * k + 2] = phasor[k].imag();
        phasor[k] *= step[k];
      }
      for (int32_t a = 0; a < basis; ++a) {
        for (int32_t b = 0; b <= a; ++b) gram[a][b] += value[a] * value[b];
      }
    }
    for (int32_t a = 0; a < basis; ++a) {
      for (int32_t b = 0; b < a; ++b) gram[b][a] = gram[a][b];
    }
    double weights[kBurstBasis];
    std::copy(change, change + basis, weights);
    solved = SolvePositiveDefinite(gram, weights, basis);
    if (solved) std::copy(weights, weights + basis, change);
  }
  if (!solved) {
    change[0] /= Length;
    for (int32_t b = 1; b < basis; ++b) change[b] *= 2.0 / Length;
  }
  Offset = change[0];
  for (int32_t k = 0; k < Harmonics; ++k) {
    // c cos(wi) + s sin(wi), stepped by the recurrence from its values at i = 0 and i = -1.
    const double c = change[2 * k + 1], s = change[2 * k + 2];
    Current[k] = c;
    Previous[k] = c * std::cos(w[k]) - s * std::sin(w[k]);
  }
}

namespace {

// The bowed bank away from 48 kHz. The bow and the partials form a loop whose build-up (and
// whether a high note speaks at all) turns on small differences between the bow's gain and the
// partials' losses, per second. Three things in it are counted in samples and so differ by rate,
// and each is put back to what the 48 kHz bank has, partial by partial:
// - the lag: the bow hears the partials one sample late, a phase of 2 pi f / rate; the feedback
//   is read one 48 kHz period back instead (BowLook1, BowLook2: a decaying sinusoid's value at
//   any earlier time is a fixed combination of its two states);
// - the drive: a sample of drive at the resonance rings a band-pass of this form (with its input
//   gain 1 / (2 g)) by cos^2(pi f / rate) of what it would at low frequencies;
// - the loss: the bilinear map shortens high partials' decays by sin(w) / w (w = 2 pi f / rate);
//   the damping is set so that each partial loses per second what it loses at 48 kHz.
// With these the loop's build-up follows 48 kHz's to a few hundredths of a second; what is left
// is the float's rounding, which the bank's deviation form (ModalBank) keeps small.
void MatchBowLoopToVoicedRate(ModalBank& b, const ResonatorSetup& s, float dp) {
  const double ratio = static_cast<double>(s.SampleRate) / static_cast<double>(kVoicedRate);
  for (int32_t n = 0; n < b.PartialCount; ++n) {
    const double f = static_cast<double>(dp) * static_cast<double>(s.PartialRatios[n]);
    const double f48 = f * ratio;  // cycles per 48 kHz sample
    // The 48 kHz partial's pole radius per sample, squared: (1 + g^2 - g k) / (1 + g^2 + g k).
    const double g48 = std::tan(kPiD * f48);
    const double k48 = std::fmin(kMaxDamping, kSixtyDbDamping / (2.0 * kPiD * f48 * (s.PartialDecays[n] / ratio)));
    const double radius48 = (1.0 + g48 * g48 - g48 * k48) / (1.0 + g48 * g48 + g48 * k48);
    // The same loss per second here.
    const double radius = std::pow(radius48, 1.0 / ratio);
    const float gf = TanSeries(kPi * static_cast<float>(f));
    const double g = gf;
    const float k = static_cast<float>(std::fmin(kMaxDamping, (1.0 + g * g) * (1.0 - radius) / (g * (1.0 + radius))));
    const float a1 = 1.0f / (1.0f + gf * (gf + k));
    b.A1[n] = a1;
    b.A2[n] = gf * a1;
    b.A3[n] = gf * b.A2[n];
    const double c48 = std::cos(kPiD * f48), c = std::cos(kPiD * f);
    b.BowGain[n] = static_cast<float>(double{b.InputGain[n]} * kPartialAmplitudes[n] * (c48 * c48) / (c * c));
    // The step matrix M of the states (Ic1, Ic2) and the band value C from the states before a
    // step: band[i] = C M^-1 S[i], so the band value t samples before the next sample (t = one
    // 48 kHz period) is C M^-t S[i]. For M's eigenvalues rho e^(+-j theta), by Cayley-Hamilton
    // M^p = alpha M + beta I with alpha = rho^(p-1) sin(p theta) / sin(theta) and
    // beta = -rho^p sin((p-1) theta) / sin(theta).
    const double kd = k;
    const double den = 1.0 + g * g + g * kd;
    const double a1d = 1.0 / den, a2d = g / den, a3d = g * g / den;
    const double re = (1.0 - g * g) / den, im = g * std::sqrt(std::fmax(0.0, 4.0 - kd * kd)) / den;
    const double rho = std::hypot(re, im), theta = std::atan2(im, re);
    const double p = -ratio;
    const double alpha = std::pow(rho, p - 1.0) * std::sin(p * theta) / std::sin(theta);
    const double beta = -std::pow(rho, p) * std::sin((p - 1.0) * theta) / std::sin(theta);
    const double m00 = 2.0 * a1d - 1.0, m01 = -2.0 * a2d, m10 = 2.0 * a2d, m11 = 1.0 - 2.0 * a3d;
    const double look1 = alpha * (a1d * m00 - a2d * m10) + beta * a1d;
    const double look2 = alpha * (a1d * m01 - a2d * m11) - beta * a2d;
    b.BowLook1[n] = static_cast<float>(look1 * kPartialAmplitudes[n]);
    b.BowLook2[n] = static_cast<float>(look2 * kPartialAmplitudes[n]);
  }
}

// The bank away from 48 kHz, struck, blown or fed: each partial rings as loud and as long as at
// 48 kHz. Two things in it are counted in samples: a sample of drive rings this band-pass (input
// gain 1 / (2 g)) by cos^2(pi f / rate) = 1 / (1 + g^2) of what it would at low frequencies, and
// the bilinear map stretches a high partial's decay by w / sin(w) (w = 2 pi f / rate). At 48 kHz
// a partial at 10 kHz rings 3 dB softer and a quarter longer than at 96 kHz; both are put back to
// what the 48 kHz bank does, the loss matched per second from the pole radius,
// (1 + g^2 - g k) / (1 + g^2 + g k) per sample squared, i.e. exp(-2 atanh(g k / (1 + g^2))).
void MatchBankToVoicedRate(ModalBank& b, const ResonatorSetup& s, float dp) {
  const float ratio = s.SampleRate / kVoicedRate;
  for (int32_t n = 0; n < b.PartialCount; ++n) {
    const float f = dp * s.PartialRatios[n];
    const float f48 = f * ratio;  // cycles per 48 kHz sample, below 0.45 (MaxPartialIncrement)
    const float g48 = TanSeries(kPi * f48);
    const float k48 = std::fmin(kMaxDamping, kSixtyDbDamping / (kTwoPi * f48 * (s.PartialDecays[n] / ratio)));
    const float x = g48 * k48 / (1.0f + g48 * g48);
    // tanh(atanh(x) / ratio); a long ring's small x by its series, spared two transcendentals per
    // partial on every pitch move (a vibrato moves it every control tick).
    const float y = x < 0.05f ? x / ratio * (1.0f + x * x * (1.0f - 1.0f / (ratio * ratio)) / 3.0f)
                              : std::tanh(std::atanh(x) / ratio);
    const float g = TanSeries(kPi * f);
    const float k = std::fmin(kMaxDamping, y * (1.0f + g * g) / g);
    const float a1 = 1.0f / (1.0f + g * (g + k));
    b.A1[n] = a1;
    b.A2[n] = g * a1;
    b.A3[n] = g * b.A2[n];
    b.InputGain[n] *= (1.0f + g * g) / (1.0f + g48 * g48);
  }
}

}  // namespace

float MaterialRatio(int32_t material, int32_t n) {
  const float k = static_cast<float>(n);
  switch (material) {
    case 0: return k;
    case 1: return k * std::sqrt(1.0f + 0.0012f * k * k);
    case 2: return n == 1 ? 1.0f : (2.0f * k + 1.0f) * (2.0f * k + 1.0f) / 9.0f / 1.0073f;
    case 3: return kMembraneRatios[n - 1];
    default: return kBellRatios[n - 1];
  }
}

void Resonator::Setup(ResonatorSetup& s, int32_t exciter, int32_t input, bool gate, float exAttack, float exDecay,
                      float exSustain, float colour, int32_t model, float structure, float brightness, float damping,
                      float strike, bool bbd, float sampleRate, bool invert) {
  const float sr = sampleRate;
  s.Exciter = std::clamp(exciter, 0, kResonatorExciters - 1);
  s.Model = std::clamp(model, 0, 1);
  s.Input = input;
  s.Gate = gate ? 1 : 0;
  s.Continuous = (IsContinuousExciter(s.Exciter) || (input >= 0 && gate)) ? 1 : 0;
  s.BowSelf = (s.Exciter == resonator::kBow && input == resonator::kInternalInput) ? 1 : 0;
  s.BowLooksBack = (s.BowSelf && s.Model == resonator::kModal && sr != kVoicedRate) ? 1 : 0;
  s.FrictionGain = 4.0f * colour + 1.0f;
  s.ExAttackStep = 1.0f / (exAttack * sr);
  s.ExDecayCoefficient = EnvelopeCoefficient(exDecay, sr);
  s.ExSustain = exSustain;
  s.ExReleaseCoefficient = s.ExDecayCoefficient;
  s.BowHeldSpeed = kBowSpeed * exSustain;
  float corner = 200.0f, power = colour;
  if (s.Exciter == resonator::kImpulse) {
    corner = 1000.0f;
  } else if (s.Exciter == resonator::kBlow) {
    corner = 300.0f;
    power = 0.6f * colour + 0.25f;
  }
  // The colour spans the exciter's corner up to 0.45 of 48 kHz at every rate (below 48 kHz,
  // up to 0.45 of the rate).
  float cutoff = corner * std::pow(0.45f * kVoicedRate / corner, power);
  if (sr < kVoicedRate) cutoff = std::fmin(cutoff, 0.45f * sr);
  s.ExciterLowpass = 1.0f - std::exp(-kTwoPi * cutoff / sr);
  s.MalletLength = 0.008f * std::pow(0.0375f, colour) * sr;
  s.ParticleRate = 2.0f * std::pow(200.0f, colour) / sr;

  const double ratio = static_cast<double>(sr) / static_cast<double>(kVoicedRate);
  const DriveKind drive = DriveKindOf(s.Exciter);
  s.ExciterGain = kModalExciterGains[s.Exciter] * DriveRateFactor(drive, s.Model, ratio);
  s.ExternalGain = kExternalInputGain * DriveRateFactor(DriveKind::Signal, s.Model, ratio);
  s.BowDrive = 0.5f * DriveRateFactor(DriveKind::Signal, s.Model, ratio);
  s.BlowGlide = RateStep(kBlowGlide, ratio);
  s.BlowSpan = static_cast<float>(ratio);
  s.ParticleGlide = RateStep(kParticleGlide, ratio);
  s.LongestPluck = static_cast<float>(kLongestPluck * ratio);
  s.ExciterSamples = static_cast<int32_t>(kExciterSamples * ratio + 0.5);
  // Partials are kept up to 0.45 of 48 kHz at higher rates too: they sound the same and add no
  // energy above the hearing.
  s.MaxPartialIncrement = sr > kVoicedRate ? static_cast<float>(kMaxPartialIncrement / ratio) : kMaxPartialIncrement;
  s.PeakFall = static_cast<float>(std::pow(double{kPeakFall}, 1.0 / ratio));
  // The hiss is white noise filtered at a corner in hertz: the same level per hertz at every rate.
  s.HissGain = kHissGain * static_cast<float>(std::sqrt(ratio));

  // A continuous or external drive keeps feeding the partials, so long decays are turned down.
  const bool fed = s.Continuous || input >= 0;
  ResonatorCacheKey key;
  key.Structure = structure;
  key.Brightness = brightness;
  key.Damping = damping;
  key.Strike = strike;
  key.SampleRate = sr;
  key.Continuous = fed ? 1 : 0;
  // The bow changes the string's delays, so it retunes the voices as the other switches do.
  key.BowSelf = s.BowSelf;
  key.Model = s.Model;
  key.Bbd = bbd ? 1 : 0;
  key.Invert = invert ? 1 : 0;
  if (key == s.Cache) return;
  s.Generation += 1;
  s.Cache = key;
  s.SampleRate = sr;
  s.Brightness = brightness;
  s.Structure = structure;
  s.Bbd = key.Bbd;
  s.Invert = key.Invert;
  const float seconds = 20.0f * std::pow(0.0005f, damping);
  s.DecaySamples = seconds * sr;
  s.StrikePos = 0.02f + 0.48f * strike;
  s.ContinuousGain = fed && seconds > 0.1f ? std::sqrt(0.1f / seconds) : 1.0f;

  // Structure morphs through the five materials.
  const float s4 = 4.0f * std::clamp(structure, 0.0f, 1.0f);
  const int32_t material = std::min(3, static_cast<int32_t>(s4));
  const float t = s4 - static_cast<float>(material);
  float sumSquares = 0.0f;
  for (int32_t n = 1; n <= kResonatorPartials; ++n) {
    const float r0 = MaterialRatio(material, n);
    const float r1 = MaterialRatio(material + 1, n);
    const float ratio = r0 * std::pow(r1 / r0, t);
    s.PartialRatios[n - 1] = ratio;
    const float a = std::fabs(std::sin(kPi * static_cast<float>(n) * s.StrikePos));
    const float decay = std::fmax(0.003f, std::pow(std::fmax(1.0f, ratio), -2.0f * (1.0f - brightness)) * seconds);
    s.PartialDecays[n - 1] = decay * sr;
    s.PartialAmps[n - 1] = a * (fed && decay > 0.1f ? std::sqrt(0.1f / decay) : 1.0f);
    sumSquares += a * a;
  }
  const float scale = 0.5f / std::sqrt(std::fmax(1e-6f, sumSquares));
  for (float& amp : s.PartialAmps) amp *= scale;

  // The string's dispersion: the stiffer the structure, the more the all-passes delay the low
  // partials; a loop too short for them takes each next, weaker step (0.7 times the last).
  double a = -0.85 * static_cast<double>(structure);
  s.DispersionSteps = 0;
  for (;;) {
    s.DispersionCoefficients[s.DispersionSteps++] = static_cast<float>(DispersionAtRate(a, ratio));
    if (a > -0.001 || s.DispersionSteps == static_cast<int32_t>(std::size(s.DispersionCoefficients))) break;
    a *= 0.7;
  }
}

void Resonator::UpdatePitch(Resonator& r, const ResonatorSetup& s, float dp) {
  if (r.Inactive) return;
  const bool bowedString = s.BowSelf && s.Model == resonator::kString;
  const bool bowing = r.ExStage != 2 && r.ExLevel > kBowingLevel;
  if (bowedString) {
    WaveguideString::FollowBow(r.String, bowing);
    WaveguideString::BowOnString(r.String, bowing);
  }
  if (s.Generation == r.CachedGeneration && std::fabs(dp - r.CachedIncrement) <= kPitchTolerance * r.CachedIncrement) {
    return;
  }
  r.CachedGeneration = s.Generation;
  r.CachedIncrement = dp;
  if (s.Model == resonator::kString) {
    WaveguideString::Setup(r.String, s, dp);
    if (bowedString) WaveguideString::BowOnString(r.String, bowing);
    return;
  }
  ModalBank& b = r.Bank;
  int32_t count = 0;
  for (; count < kResonatorPartials; ++count) {
    const float f = dp * s.PartialRatios[count];
    if (f >= s.MaxPartialIncrement) break;
    const float g = TanSeries(kPi * f);
    const float k = std::fmin(kMaxDamping, kSixtyDbDamping / (kTwoPi * f * s.PartialDecays[count]));
    const float a1 = 1.0f / (1.0f + g * (g + k));
    b.A1[count] = a1;
    b.A2[count] = g * a1;
    b.A3[count] = g * b.A2[count];
    b.InputGain[count] = s.PartialAmps[count] / (2.0f * g);
    b.BowGain[count] = b.InputGain[count] * kPartialAmplitudes[count];
  }
  b.PartialCount = count;
  if (s.BowLooksBack) {
    MatchBowLoopToVoicedRate(b, s, dp);
  } else {
    r.BowDriveLast = 0.0f;  // the states are plain ones again
    if (s.SampleRate != kVoicedRate) MatchBankToVoicedRate(b, s, dp);
  }
  // Partials at or above the limit are gone: they neither sound nor keep a frozen state that
  // would come back when the pitch falls again (and keep the resonator from sleeping).
  for (int32_t n = count; n < kResonatorPartials; ++n) {
    b.A1[n] = b.A2[n] = b.A3[n] = b.InputGain[n] = b.BowGain[n] = b.BowLook1[n] = b.BowLook2[n] = 0.0f;
    b.Ic1[n] = b.Ic2[n] = 0.0f;
  }
}

float Resonator::Excite(Resonator& r, const ResonatorSetup& s, float x, bool gate, float dp) {
  if (s.Continuous) ExciterEnvelope(r, s, gate);
  return Excitation(r, s, x, dp);
}

float Resonator::Tick(Resonator& r, const ResonatorSetup& s, float x, bool gate, float dp) {
  if (r.Inactive) return 0.0f;
  return TickAwake<false>(r, r.Bank, r.String, s, x, gate, dp);
}

void Resonator::Render(Resonator& r, const ResonatorSetup& s, const float* x, bool gate, float dp, float* out,
                       int32_t count, bool scalarBank) {
  if (r.Inactive) {
    std::fill(out, out + count, 0.0f);
    return;
  }
  if (scalarBank) {
    RenderAwake<true>(r, s, x, gate, dp, out, count);
  } else {
    RenderAwake<false>(r, s, x, gate, dp, out, count);
  }
}

void RenderResonatorStrings(Resonator* const* states, const uint8_t* gates, const float* increments,
                            int32_t voiceCount, const ResonatorSetup& s, float* const* outs, int32_t count) {
  // Awake voices go four at a time; the rest, and any set that the lanes cannot take together,
  // one at a time.
  int32_t awake[16];
  int32_t awakeCount = 0;
  for (int32_t v = 0; v < voiceCount; ++v) {
    if (states[v]->Inactive || awakeCount == 16) {
      Resonator::Render(*states[v], s, nullptr, gates[v] != 0, increments[v], outs[v], count);
    } else {
      awake[awakeCount++] = v;
    }
  }
  int32_t next = 0;
#if defined(CORVANTHE_LANES4)
  const bool lanesFit = s.Model == resonator::kString && s.Input < 0;
  for (; lanesFit && next + 4 <= awakeCount; next += 4) {
    Resonator* group[4];
    uint8_t groupGates[4];
    float groupIncrements[4];
    float* groupOuts[4];
    bool same = true;
    for (int j = 0; j < 4; ++j) {
      const int32_t v = awake[next + j];
      group[j] = states[v];
      groupGates[j] = gates[v];
      groupIncrements[j] = increments[v];
      groupOuts[j] = outs[v];
      const WaveguideString& w = states[v]->String;
      same = same && w.Line != nullptr && w.Mask == group[0]->String.Mask && w.BbdOn == group[0]->String.BbdOn;
    }
    if (!same) break;
    const bool bbd = group[0]->String.BbdOn != 0;
    if (s.BowSelf) {
      if (bbd) {
        RenderStringLanes<true, true>(group, groupGates, groupIncrements, s, groupOuts, count);
      } else {
        RenderStringLanes<true, false>(group, groupGates, groupIncrements, s, groupOuts, count);
      }
    } else if (bbd) {
      RenderStringLanes<false, true>(group, groupGates, groupIncrements, s, groupOuts, count);
    } else {
      RenderStringLanes<false, false>(group, groupGates, groupIncrements, s, groupOuts, count);
    }
  }
#endif
  for (; next < awakeCount; ++next) {
    const int32_t v = awake[next];
    Resonator::Render(*states[v], s, nullptr, gates[v] != 0, increments[v], outs[v], count);
  }
}

bool Resonator::SleepIfSilent(Resonator& r, const ResonatorSetup& s) {
  if (r.Inactive) return true;
  bool finished;
  if (s.Input == resonator::kInternalInput) {
    if (!s.Continuous) {
      finished = r.Count >= s.ExciterSamples && std::fabs(r.ExLow) < 1e-9f;
    } else {
      finished = (r.ExStage == 2 && r.ExLevel < 1e-6f) ||
                 (r.ExStage == 1 && s.ExSustain <= 0.0f && r.ExLevel < 1e-6f);
    }
  } else if (s.Input >= 0) {
    // An ungated input may sound again at any time.
    finished = s.Gate && r.ExStage == 2 && r.ExLevel < 1e-6f;
  } else {
    finished = true;  // an unusable input excites nothing
  }
  if (!finished) return false;
  float energy = r.String.Peak;
  for (int32_t n = 0; n < kResonatorPartials; ++n) energy += std::fabs(r.Bank.Ic1[n]) + std::fabs(r.Bank.Ic2[n]);
  if (!(energy < kSleepLevel)) return false;
  std::fill(std::begin(r.Bank.Ic1), std::end(r.Bank.Ic1), 0.0f);
  std::fill(std::begin(r.Bank.Ic2), std::end(r.Bank.Ic2), 0.0f);
  r.BowDriveLast = 0.0f;
  r.ExLow = 0.0f;
  r.ParticleLow = 0.0f;
  WaveguideString::Reset(r.String);
  r.Inactive = 1;
  return true;
}

void Resonator::StartNote(Resonator& r, bool wasIdle) {
  if (wasIdle) {
    std::fill(std::begin(r.Bank.Ic1), std::end(r.Bank.Ic1), 0.0f);
    std::fill(std::begin(r.Bank.Ic2), std::end(r.Bank.Ic2), 0.0f);
    r.BowFeedback = 0.0f;
    r.BowDriveLast = 0.0f;
    r.ExLow = 0.0f;
    r.ParticleLow = 0.0f;
    r.ExLevel = 0.0f;
    WaveguideString::Reset(r.String);
  }
  r.ExStage = 0;
  r.Count = 0;
  r.Inactive = 0;
}

void WaveguideString::Setup(WaveguideString& w, const ResonatorSetup& s, float dp) {
  if (w.Line == nullptr || !(dp > 0.0f)) return;
  // Phase delays are measured at the fundamental; the set-up works in double so that the tuning
  // holds to a small part of a cent.
  const double inc = dp;
  const double omega = 2.0 * kPiD * inc;
  const double sinW = std::sin(omega), cosW = std::cos(omega);
  double period = 1.0 / inc;
  if (s.Invert && !s.BowSelf) {
    // An inverting loop sounds an octave below its length: half the delay, odd harmonics.
    period /= 2.0;
    w.LoopSign = -1.0f;
  } else {
    w.LoopSign = 1.0f;
  }

  const double ratio = static_cast<double>(s.SampleRate) / static_cast<double>(kVoicedRate);
  const double corner = std::exp2(0.6 + 5.5 * static_cast<double>(s.Brightness)) * inc * ratio;
  if (ratio == 1.0) {
    w.LoopLowpass = corner >= 0.4 ? 1.0f : static_cast<float>(1.0 - std::exp(-2.0 * kPiD * corner));
  } else {
    w.LoopLowpass = LoopLowpassAtRate(corner, inc, ratio);
  }
  if (s.BowSelf) {
    // Where the brightness asks for no low-pass at all (a high note), a bowed loop would carry
    // every partial up to the rate's limit at almost no loss, each put out of tune by the
    // dispersion (the third partial of the top note by more than a semitone): the bow cannot
    // hold them to one period and the string falls into a motion without the note. Above
    // 48 kHz there are more such partials, so the higher the rate the sooner it happened. A
    // bowed loop keeps a low-pass with its corner at most kBowedLoopCorner, in hertz, at every
    // rate.
    const double brightest = 1.0 - std::exp(-2.0 * kPiD * kBowedLoopCorner / static_cast<double>(s.SampleRate));
    w.LoopLowpass = std::min(w.LoopLowpass, static_cast<float>(brightest));
  }
  const double b = 1.0 - static_cast<double>(w.LoopLowpass);
  const double lowpassDelay = OnePoleDelay(b, omega);

  w.BbdOn = s.Bbd;
  double bbdDelay = 0.0, bbdGain = 1.0, bbdCap = kMaxBbdLoopGain;
  // The loop's gain at the fundamental before its make-up gain, for the decay the damping asks.
  const double lowpassGain = static_cast<double>(w.LoopLowpass) / std::sqrt(1.0 - 2.0 * b * cosW + b * b);
  const double decayGain = std::exp(-6.9078 * period / static_cast<double>(s.DecaySamples));
  if (w.BbdOn) {
    w.BbdStages = 512.0f;
    w.BbdCoefficient = BbdLowpass(512.0f, static_cast<float>(period), s.SampleRate, 9000.0f);
    const double q = 1.0 - static_cast<double>(w.BbdCoefficient);
    const double k = w.BbdCoefficient;
    const double lowpasses = k * k / (1.0 - 2.0 * q * cosW + q * q);
    // The DC blocker's corner: 1/64 of the note. Its phase lead below the note makes a mode of
    // its own where the lead meets the loop's delay (at x of the note, with the blocker's gain
    // cos(2 pi x) there), which the make-up gain lifts with the note. High notes, whose loop the
    // BBD's low-pass darkens, need more make-up than the loop may have (kMaxBbdLoopGain): their
    // corner rises so that this low mode dies away the faster the more they make up, or a strike's
    // low thump would ring on and crush the note in the saturation.
    double corner = 1.0 / 64.0;
    const double makeUp = std::min(decayGain / (lowpassGain * lowpasses), double{kMaxBbdMakeUp});
    if (makeUp > kMaxBbdLoopGain) {
      const double lowModeGain = std::pow(kMaxBbdLoopGain / makeUp, 4.0);
      const double x = std::acos(lowModeGain / makeUp) / (2.0 * kPiD);
      // Up to a quarter of the note, where the blocker takes 3 % of the fundamental.
      corner = std::min(0.25, x * std::tan(2.0 * kPiD * x));
      bbdCap = kMaxBbdMakeUp;
    }
    const double pole = std::exp(-2.0 * kPiD * inc * corner);
    w.DcPole = static_cast<float>(pole);
    w.DcGain = static_cast<float>((pole + 1.0) / 2.0);
    bbdDelay = 2.0 * OnePoleDelay(q, omega) -
               ((kPiD - omega) / 2.0 - std::atan2(pole * sinW, 1.0 - pole * cosW)) / omega;
    bbdGain = ((pole + 1.0) * std::sin(omega / 2.0) / std::sqrt(1.0 - 2.0 * pole * cosW + pole * pole)) * lowpasses;
  }

  // Dispersion: the four all-passes' coefficient weakens step by step until the loop has room
  // for their delay.
  double delay = 0.0;
  for (int32_t step = 0; step < s.DispersionSteps; ++step) {
    w.DispersionCoefficient = s.DispersionCoefficients[step];
    const double dispersionDelay = AllpassDelay(w.DispersionCoefficient, omega);
    delay = period - lowpassDelay - bbdDelay - 4.0 * dispersionDelay;
    if (delay < 2.0) continue;
    if (!s.BowSelf) break;
    // A bowed string also needs its second partial near the octave: the bow holds one period,
    // and a loop whose partials stray far from it (a stiff structure on a high note) falls into
    // a motion without the note.
    const double spread = 4.0 * (dispersionDelay - AllpassDelay(w.DispersionCoefficient, 2.0 * omega));
    if (spread <= kBowedDispersionSpread * period) break;
  }
  const double lineRoom = static_cast<double>(w.Mask + 1) - 5.0;
  delay = delay < 2.0 ? 2.0 : std::min(delay, lineRoom);

  if (s.BowSelf) {
    const int32_t split = std::max(1, std::min(static_cast<int32_t>(std::floor((1.0 - s.StrikePos) * delay)),
                                               static_cast<int32_t>(delay - 1.5)));
    w.BowDelay = split;
    delay -= split;
  }

  PlaceLineDelay(w, delay, omega);

  const double loopGain = decayGain / (lowpassGain * bbdGain);
  const double mostGain = w.BbdOn ? bbdCap : double{kMaxLoopGain};
  w.LoopGain = static_cast<float>(std::min(loopGain, mostGain));
  w.RingLoopGain = w.BowLoopGain = w.LoopGain;
  w.BowSpeedScale = w.FrictionScale = w.StartingGrip = 1.0f;
  if (s.BowSelf) {
    // Nearer the bridge than usual: a slower bow, and a loop that loses less while bowed (see
    // kUsualBowPosition). The distance is where the loop puts the bow: the part of the period
    // beyond it also holds the filters' delays and the rounding to whole samples, so on a high
    // note (a few dozen samples) the bow sits well further from the bridge than the strike says.
    const double nearer = std::min(1.0, (1.0 - static_cast<double>(w.BowDelay) / period) / kUsualBowPosition);
    const double loss = 1.0 - decayGain;
    // 1 where the changes below apply in full, 0 on a loop lossy enough for the plain bow.
    const double voiced = std::clamp((kPlainBowLoss - loss) / kPlainBowFade, 0.0, 1.0);
    w.BowSpeedScale = static_cast<float>(1.0 - voiced * (1.0 - nearer));
    // The least force goes with the loss over the distance (the speed falling with the distance);
    // the bow grips at least as it was voiced to. A dark loop, which loses much more of the octave
    // per period than of the fundamental, keeps the string from its octave's motion by itself.
    const double cos2W = 2.0 * cosW * cosW - 1.0;
    const double octaveGain = static_cast<double>(w.LoopLowpass) / std::sqrt(1.0 - 2.0 * b * cos2W + b * b);
    const double octaveLoss = 1.0 - octaveGain / lowpassGain;
    const double darkness = std::max(0.0, octaveLoss - kDarkOctaveLoss);
    const double grip = nearer * std::min(1.0, (kGripLoss + kOctaveLossGrip * darkness) / loss);
    w.FrictionScale = static_cast<float>(1.0 - voiced * (1.0 - grip));
    // So too as the bow starts: the darker the loop, the less the bow's force follows its speed.
    w.StartingGrip = static_cast<float>(voiced * std::max(0.0, 1.0 - octaveLoss / kOctaveLossStarting));
    const double near2 = nearer * nearer;
    const double nearLeast = near2 < 1.0 ? std::max(decayGain, 1.0 - kMostBowedLoss * near2 / (1.0 - near2)) : decayGain;
    const double leastDecay = std::max(nearLeast, 1.0 - kMostVoicedLoss);
    const double bowedDecay = decayGain + voiced * (leastDecay - decayGain);
    w.BowLoopGain = static_cast<float>(std::min(bowedDecay / (lowpassGain * bbdGain), mostGain));
    // The loop is tuned as the bow plays it.
    w.LoopGain = w.BowLoopGain;
  }

  // The loop rings where its transfer is 1, which a falling gain over frequency moves away from
  // where the phase delays add up to the period: lengthen or shorten the line until the mode sits
  // at the note.
  StringLoop loop;
  loop.Gain = static_cast<double>(w.LoopGain) * static_cast<double>(w.LoopSign);
  loop.Lowpass = w.LoopLowpass;
  loop.Dispersion = w.DispersionCoefficient;
  loop.Bbd = w.BbdOn != 0;
  loop.BbdStep = w.BbdCoefficient;
  loop.DcPole = w.DcPole;
  loop.DcGain = w.DcGain;
  const double modeTarget = omega;
  for (int pass = 0; pass < 3; ++pass) {
    loop.Fraction = w.FracCoefficient;
    loop.Delay = static_cast<double>(w.DelayInt + (s.BowSelf ? w.BowDelay : 0));
    const double mode = LoopModeFrequency(loop, modeTarget);
    if (!(std::fabs(mode / modeTarget - 1.0) > 1e-7) || !std::isfinite(mode)) break;
    const double moved = delay + (mode / modeTarget - 1.0) * period;
    if (!(moved >= 1.5) || moved > lineRoom) break;
    delay = moved;
    PlaceLineDelay(w, delay, omega);
  }

  // The pickup taps the line where it does at 48 kHz, rounded to a whole sample there: a high
  // note's period is a few samples long, so that rounding shapes the pickup's comb (note 96 an
  // octave up with the strike at 0.2 taps 2 samples for 2.3), and a rate that rounded its own
  // tap would sound louder or duller. Other rates take the same tap in time.
  const double pickupAt48 = std::max(1.0, std::trunc(period / ratio * static_cast<double>(s.StrikePos) + 0.5));
  const double pickup = std::min(pickupAt48 * ratio, lineRoom);
  w.PickupOffset = static_cast<int32_t>(pickup);
  w.PickupFraction = static_cast<float>(pickup - static_cast<double>(w.PickupOffset));

  if (s.BowSelf) {
    // The follower keeps what it learned as a share of the period, so a bend or vibrato keeps it.
    w.LineDelay = delay;
    BowPitchFollower::Retarget(w.Follower, period, s.SampleRate);
    if (w.Follower.Shift != 0.0f) PlaceLineDelay(w, ShiftedLineDelay(w), omega, true);
  } else {
    // A string no longer bowed keeps none of what the bow learned.
    w.Follower.Shift = w.Follower.Target = 0.0f;
  }
}

void WaveguideString::FollowBow(WaveguideString& w, bool bowing) {
  if (w.Line == nullptr) return;
  if (!BowPitchFollower::Follow(w.Follower, w.Line, w.Mask, w.WriteIndex, bowing)) return;
  const int32_t whole = w.DelayInt;
  PlaceLineDelay(w, ShiftedLineDelay(w), 2.0 * kPiD / w.Follower.Period, true);
  if (w.DelayInt == whole) return;
  // A new tap of the line: the fractional all-pass takes the state it would have had from that tap
  // with its new coefficient (its memory fades as c^n, |c| < 0.45, so a few dozen samples give
  // it), so that the wave goes on instead of joining two parts of it, which at the wave's corner
  // would be a step that the bow takes for a slip.
  const float c = w.FracCoefficient;
  float in = 0.0f, out = 0.0f;
  for (uint32_t back = kFractionWarmUp; back >= 1; --back) {
    const float x = w.Line[(w.WriteIndex - back - static_cast<uint32_t>(w.DelayInt)) & w.Mask];
    out = c * x + in - c * out;
    in = x;
  }
  w.FracIn = in;
  w.FracOut = out;
}

float WaveguideString::Tick(WaveguideString& w, const ResonatorSetup& s, float excitation) {
  return StringTick(w, s, excitation);
}

float WaveguideString::TickBowed(WaveguideString& w, const ResonatorSetup& s, float bowVelocity) {
  return StringTickBowed(w, s, bowVelocity);
}

void WaveguideString::Reset(WaveguideString& w) {
  if (w.Follower.Shift != 0.0f && w.Follower.Period > 0.0) {
    w.Follower.Shift = w.Follower.Target = 0.0f;
    PlaceLineDelay(w, w.LineDelay, 2.0 * kPiD / w.Follower.Period);
  }
  BowPitchFollower::Reset(w.Follower, w.WriteIndex);
  if (w.Line != nullptr && w.Active) {
    const size_t length = static_cast<size_t>(w.Mask) + 1;
    std::fill(w.Line, w.Line + length, 0.0f);
    std::fill(w.BowLine, w.BowLine + length, 0.0f);
  }
  w.Active = 0;
  w.FracIn = w.FracOut = w.LoopLow = w.Peak = 0.0f;
  for (int i = 0; i < 4; ++i) w.DispIn[i] = w.DispOut[i] = 0.0f;
  w.BbdLow1 = w.BbdLow2 = w.NoiseLow = w.DcIn = w.DcOut = 0.0f;
}

void AllowEightWideResonatorBank(bool allow) { gEightWideAllowed.store(allow, std::memory_order_relaxed); }

int32_t ResolveResonatorInput(int32_t choice, int32_t source, const int32_t* listPosition,
                              const uint8_t* isResonator) {
  if (choice <= 0 || choice > 8 || choice == source + 1) return resonator::kInternalInput;
  const int32_t lp = listPosition[choice - 1];
  if (lp < 0 || isResonator[lp]) return resonator::kUnusableInput;
  return lp;
}

}  // namespace corvanthe
