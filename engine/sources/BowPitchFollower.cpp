#include "engine/sources/BowPitchFollower.h"

#include <algorithm>
#include <cmath>

namespace corvanthe {

namespace {

constexpr double kPiD = 3.14159265358979323846;
// Each band-pass's quality: together they pass the second harmonic at a twentieth of its level,
// so that a period crosses zero going up only once even where the bow's wave has a weak
// fundamental.
constexpr double kBandQuality = 3.0;
// A window spans at least this long and at least two periods: averaging over many periods keeps
// the sample-instant jitter of the slips out of the measurement.
constexpr double kWindowSeconds = 0.025;
constexpr double kWindowPeriods = 2.0;
// While the note moves, the string and the band-pass follow it a few periods late, which
// shifts the crossings by up to a few hundredths of a period; over this many periods that is
// lost in the measurement (up to this long).
constexpr double kMovingWindowPeriods = 100.0;
constexpr double kMovingWindowSeconds = 0.25;
// Windows of a moving note that differ by more than this show a bow still finding its motion;
// each of the others moves the delay by this share of the mean error of the last three.
constexpr double kMovingAgreement = 0.01;
constexpr double kMovingGain = 0.15;
// A move of the note larger than this share is another note, not a vibrato.
constexpr double kLargestVibrato = 0.03;
// Three windows in a row whose periods lie within this share of each other show a steady bow;
// while the string is still finding its motion (an attack, a change of pressure) they differ
// by more, and teach nothing.
constexpr double kAgreement = 0.0005;
// Windows that spread more but lie on one side of the note teach as well, once the wave's level
// over them stays within this share.
constexpr double kLevelAgreement = 0.1;
// A steady period this far from the note is not the note's (a bow too light to hold the string,
// a changing note): it teaches nothing.
constexpr double kLargestError = 0.12;
// Closer than this (about 1.7 cents) the string is at its note: once locked the delay rests. A
// dark loop or a stiff one makes a high bowed string's motion at its note give way close by
// (lengthen or shorten the delay a little more and it drops into another motion, tens of cents
// off); hunting for the last fraction of a cent walked the delay there in small steps.
constexpr double kDeadBand = 0.001;
// The share of the measured error taken per step, and the most one step may ask (about 50 cents).
constexpr double kFollowGain = 0.8;
constexpr double kLargestStep = 0.03;
// The most the delay may grow: 0.15 of the period, about 240 cents. The early slip only ever
// shortens the period, so the delay hardly shrinks below the loop's own tuning: a string that
// reads flat is still building its wave (a low string takes a second or more), and following
// it down would leave the note sharp once it has settled.
constexpr float kLargestShift = 0.15f;
constexpr float kLargestShortening = 0.001f;
// How fast the delay glides to what the measurements ask: 0.1 of the period per second, about
// 170 cents per second.
constexpr double kGlidePerSecond = 0.1;
// The band-passes' steps per period (at least, for notes of at least as many samples).
constexpr double kStepsPerPeriod = 16.0;
// Below this band level the string is silent for the follower.
constexpr double kQuietLevel = 1e-4;

// What three windows of a still note ask the delay to take, from their lowest and highest periods
// over the note's and the error of their mean: the mean's error when they agree closely; when they
// spread more (the slips' jitter, a slow wobble of the bow's motion) but all lie on one side of the
// note beyond the dead band, the error of the one closest to the note, which no window contradicts.
// 0: nothing to take.
double SteadyError(double low, double high, double meanError, bool levelsSteady) {
  if (high - low < kAgreement) return std::fabs(meanError) > kDeadBand ? meanError : 0.0;
  if (!levelsSteady) return 0.0;
  if (low > 1.0 + kDeadBand) return 1.0 - low;
  if (high < 1.0 - kDeadBand) return 1.0 - high;
  return 0.0;
}

// The wave's level over the last three windows: a wave still growing (the string building its
// motion under the bow) plays a period that moves on as it grows, and teaches nothing yet.
bool LevelsSteady(const double (&levels)[3]) {
  const double low = std::min({levels[0], levels[1], levels[2]});
  const double high = std::max({levels[0], levels[1], levels[2]});
  return high - low <= kLevelAgreement * high;
}

}  // namespace

void BowPitchFollower::Retarget(BowPitchFollower& f, double period, double sampleRate) {
  if (!(period > 2.0)) period = 2.0;
  if (period != f.Period) {
    if (!(std::fabs(period / f.Period - 1.0) < kLargestVibrato)) {
      // Another note: windows of the old one do not compare with it, and the band-passes take
      // the stride that suits it (a vibrato keeps the stride, so the band-passes run on).
      f.Crossings = -1;
      f.RecentCount = 0;
      f.Stride = std::max(1, static_cast<int32_t>(period / kStepsPerPeriod));
      f.Gathered = 0;
      f.Sum = 0.0;
    }
    f.Moved = true;
  }
  f.Period = period;
  const double g = std::tan(kPiD * f.Stride / period);
  const double k = 1.0 / kBandQuality;
  f.A1 = 1.0 / (1.0 + g * (g + k));
  f.A2 = g * f.A1;
  f.A3 = g * f.A2;
  f.LevelFall = std::pow(0.5, f.Stride / period);
  f.Glide = static_cast<float>(kGlidePerSecond / sampleRate);
  f.WindowLength = static_cast<int32_t>(std::max(kWindowPeriods * period, kWindowSeconds * sampleRate));
  f.MovingLength = std::max(f.WindowLength, static_cast<int32_t>(std::min(kMovingWindowPeriods * period,
                                                                          kMovingWindowSeconds * sampleRate)));
}

void BowPitchFollower::Reset(BowPitchFollower& f, uint32_t writeIndex) {
  f.Ic1[0] = f.Ic1[1] = f.Ic2[0] = f.Ic2[1] = f.Band = f.Level = f.Sum = 0.0;
  f.Gathered = 0;
  f.ScanIndex = writeIndex;
  f.Clock = 0;
  f.WindowStart = 0.0;
  f.Cycles = 0.0;
  f.Moved = false;
  f.Crossings = -1;
  f.RecentCount = 0;
  f.Target = f.Shift = f.WindowShift = 0.0f;
}

bool BowPitchFollower::Follow(BowPitchFollower& f, const float* line, uint32_t mask, uint32_t writeIndex,
                              bool bowing) {
  uint32_t i = f.ScanIndex;
  f.ScanIndex = writeIndex;
  if (!(f.Period > 0.0)) return false;
  const float glide = f.Glide * static_cast<float>((writeIndex - i) & mask);
  const double k = 1.0 / kBandQuality;
  const double cycle = f.Stride / f.Period;  // the note's cycles per step
  const double toMean = 1.0 / f.Stride;
  // A window that found no crossing for this long has lost the string.
  const int32_t lost = 2 * f.MovingLength + static_cast<int32_t>(4.0 * f.Period);
  for (; i != writeIndex; i = (i + 1) & mask) {
    // The mean over a stride (which also keeps what lies above the steps' rate out of them).
    f.Sum += line[i];
    if (++f.Gathered < f.Stride) continue;
    double band = f.Sum * toMean;
    f.Sum = 0.0;
    f.Gathered = 0;
    for (int j = 0; j < 2; ++j) {
      const double v3 = band - f.Ic2[j];
      const double v1 = f.A1 * f.Ic1[j] + f.A2 * v3;
      const double v2 = f.Ic2[j] + f.A2 * f.Ic1[j] + f.A3 * v3;
      f.Ic1[j] = 2.0 * v1 - f.Ic1[j];
      f.Ic2[j] = 2.0 * v2 - f.Ic2[j];
      band = k * v1;
    }
    const double previous = f.Band;
    f.Band = band;
    f.Level = std::max(std::fabs(band), f.Level * f.LevelFall);
    if (f.Crossings < 0) f.Clock = 0;
    f.Clock += f.Stride;
    const double cycles = f.Cycles;
    f.Cycles += cycle;
    if (f.Crossings >= 0 && f.Clock > lost) {
      f.Crossings = -1;
      f.RecentCount = 0;
    }
    if (!(previous < 0.0 && band >= 0.0)) continue;
    // The upward crossing, between the previous step (Clock - Stride) and this one, and the
    // note's cycles until then.
    const double u = previous / (previous - band);
    const double t = static_cast<double>(f.Clock - f.Stride) + u * f.Stride;
    const double noteCycles = cycles + u * cycle;
    if (!bowing || !(f.Level > kQuietLevel)) {
      f.Crossings = -1;
      f.RecentCount = 0;
      continue;
    }
    if (f.Crossings < 0) {
      f.WindowStart = t;
      f.WindowShift = f.Shift;
      f.Cycles -= noteCycles;
      f.Moved = false;
      f.Crossings = 0;
      continue;
    }
    f.Crossings += 1;
    if (t - f.WindowStart < static_cast<double>(f.Moved ? f.MovingLength : f.WindowLength)) continue;
    // The string's period over the note's: the note's cycles over the string's.
    const double ratio = noteCycles / f.Crossings;
    // A still note is measured only over windows through which the delay stood still, and once
    // three in a row agree, a step takes most of the error. A moving note (a vibrato) swings the
    // windows around the string's mean error as the string and the band-pass follow it late:
    // there each window takes a small share of the mean of the last three, which averages the
    // swings out.
    const bool moving = f.Moved;
    const bool still = f.WindowShift == f.Shift && f.Shift == f.Target;
    if (!(std::fabs(ratio - 1.0) < kLargestError) || (!moving && !still)) {
      f.RecentCount = 0;
    } else {
      f.Recent[0] = f.Recent[1];
      f.Recent[1] = f.Recent[2];
      f.Recent[2] = ratio;
      f.RecentLevel[0] = f.RecentLevel[1];
      f.RecentLevel[1] = f.RecentLevel[2];
      f.RecentLevel[2] = f.Level;
      f.RecentCount = std::min(f.RecentCount + 1, 3);
      if (f.RecentCount == 3) {
        const double low = std::min({f.Recent[0], f.Recent[1], f.Recent[2]});
        const double high = std::max({f.Recent[0], f.Recent[1], f.Recent[2]});
        const double error = 1.0 - (f.Recent[0] + f.Recent[1] + f.Recent[2]) / 3.0;
        if (moving) {
          if (high - low < kMovingAgreement) {
            const double step = std::clamp(kMovingGain * error, -kLargestStep, kLargestStep);
            f.Target = std::clamp(static_cast<float>(f.Target + step), -kLargestShortening, kLargestShift);
          }
        } else if (const double asked = SteadyError(low, high, error, LevelsSteady(f.RecentLevel)); asked != 0.0) {
          const double step = std::clamp(kFollowGain * asked, -kLargestStep, kLargestStep);
          f.Target = std::clamp(static_cast<float>(f.Shift + step), -kLargestShortening, kLargestShift);
          f.RecentCount = 0;
        }
      }
    }
    // The next window starts at this crossing; the clock restarts near it.
    const double whole = std::floor(t);
    f.Clock -= static_cast<int32_t>(whole);
    f.WindowStart = t - whole;
    f.WindowShift = f.Shift;
    f.Cycles -= noteCycles;
    f.Moved = false;
    f.Crossings = 0;
  }
  if (f.Shift == f.Target) return false;
  f.Shift = f.Target > f.Shift ? std::min(f.Target, f.Shift + glide) : std::max(f.Target, f.Shift - glide);
  return true;
}

}  // namespace corvanthe
