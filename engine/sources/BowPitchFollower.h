#pragma once
// Keeps a bowed string at its note. The bow's stick and slip follow the corner of the wave that
// circulates in the loop; a dark loop rounds that corner, so the slip comes early and the string
// sounds sharper than the loop's delay at the note says, by an amount that depends on the
// brightness, the bow's position, its grip and the note. The follower measures the period the
// string actually plays, from the samples the loop wrote since the last control tick, and moves
// the loop's delay until that period is the note's: a frequency-locked loop with a slow, bounded
// integrator. Control tick only; nothing here runs per sample in the voice's render.

#include <cstdint>

namespace corvanthe {

struct BowPitchFollower {
  // Two two-pole band-passes in series at the note, so that each period crosses zero once going
  // up whatever the bow's waveform. Double: at 27.5 Hz and 192 kHz their coefficients are tiny.
  double A1 = 0.0, A2 = 0.0, A3 = 0.0;
  double Ic1[2] = {}, Ic2[2] = {};
  double Band = 0.0;          // the last band value
  // The band-passes step once per Stride samples (the mean of those samples), about sixteen
  // times per period: a low note costs no more to follow than a high one.
  int32_t Stride = 1;
  int32_t Gathered = 0;       // samples summed toward the next step
  double Sum = 0.0;
  double Level = 0.0;         // peak of the band values, falling by half per period
  double LevelFall = 0.5;     // per step
  uint32_t ScanIndex = 0;     // the line's write index where the last scan stopped
  int32_t Clock = 0;          // samples since the current window's origin (to the last step)
  double WindowStart = 0.0;   // time of the window's first upward crossing
  int32_t Crossings = -1;     // crossings after the first in the current window; -1: no window
  double Period = 0.0;        // the note's period in samples; 0: not tuned yet
  double Cycles = 0.0;        // the note's cycles since the window began, sample by sample: a
                              // note that moves (vibrato, a bend) is measured against the path
                              // it took
  bool Moved = false;         // the note moved during the current window
  int32_t WindowLength = 0;   // samples a window spans at least while the note stands still
  int32_t MovingLength = 0;   // ... and while it moves
  float WindowShift = 0.0f;   // Shift when the current window began
  double Recent[3] = {};      // the last steady windows' periods over the note's
  double RecentLevel[3] = {};  // and the wave's level at their ends
  int32_t RecentCount = 0;
  float Target = 0.0f;        // share of the period the measurements ask to add to the delay
  float Shift = 0.0f;         // share added now: it glides toward Target, since a sudden jump of
                              // the delay would put a corner into the wave and upset the bow
  float Glide = 0.0f;         // how far Shift may move per sample

  // A new note period (samples) at the given rate; keeps what was learned. A small move (a
  // vibrato) keeps the measurement going; a larger one (another note) starts it anew.
  static void Retarget(BowPitchFollower& f, double period, double sampleRate);
  // Forgets what was learned and the measurement (a new note on a silent string).
  static void Reset(BowPitchFollower& f, uint32_t writeIndex);
  // Reads the samples written into line (mask + 1 floats) since the last call, up to writeIndex.
  // While bowing, once three windows of whole periods in a row agree (or, at a steady level, all
  // lie on one side of the note), sets Target where they ask;
  // Shift glides toward Target. True when Shift moved. Nothing is learned while the bow is off,
  // the string is silent or the bow's motion is still changing.
  static bool Follow(BowPitchFollower& f, const float* line, uint32_t mask, uint32_t writeIndex, bool bowing);
};

}  // namespace corvanthe
