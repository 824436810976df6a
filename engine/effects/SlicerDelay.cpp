#include "engine/effects/SlicerDelay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/Lanes4.h"
#include "engine/dsp/NoteValues.h"

namespace corvanthe {

void Slicer::Prepare(float sampleRate) {
  SampleRate = sampleRate;
  RiseCoef = SmoothingCoefficient(0.0015f, sampleRate);
  FallCoef = SmoothingCoefficient(0.005f, sampleRate);
  Lookahead = 0.015 * sampleRate;
  Position = 0.0;
  Gain = 1.0f;
  RateInputs.Forget();
}

void Slicer::Setup(bool on, const float levels[kSlicerSteps], int32_t rateChoice, float depth,
                   float gate, double tempo, int32_t length) {
  Length = std::clamp(length, 1, kSlicerSteps);
  if (Position >= Length) Position = std::fmod(Position, double(Length));
  On = on;
  std::copy(levels, levels + kSlicerSteps, Levels);
  Depth = depth;
  Gate = gate;
  float t[2];
  std::memcpy(t, &tempo, sizeof t);  // the tempo's 64 bits as two inputs
  if (!RateInputs.Changed({t[0], t[1], MemoBits(rateChoice), SampleRate})) return;
  StepsPerBeat = kSlicerDivisions[std::clamp(rateChoice, 0, 5)];
  Rate = tempo / 60.0 * StepsPerBeat / SampleRate;
  // A bad tempo must not stall or run the pattern backwards.
  if (!(Rate >= 0.0) || !std::isfinite(Rate)) Rate = 0.0;
}

void Slicer::Setup(const SlicerSettings& s, double tempo) {
  Setup(s.On, s.Levels, s.RateChoice, s.Depth, s.Gate, tempo, s.Length);
}

void Slicer::LockToHost(double beats) {
  // The step count of a huge position can overflow even when the position itself is finite.
  const double steps = beats * StepsPerBeat;
  if (!std::isfinite(steps)) return;
  Position = std::fmod(steps, double(Length));
  if (Position < 0.0) Position += Length;
  // fmod of a tiny negative value plus the length can round up to the length itself.
  if (Position >= Length) Position = 0.0;
}

void Slicer::Restart() {
  Position = 0.0;
  Resync = true;
}

float Slicer::NextGain() {
  const float target = TargetAt(Position, LookaheadEdge());
  Position = AdvancePosition(Position, Rate, double(Length));
  if (Resync) {
    Gain = target;
    Resync = false;
  }
  Gain = GlideGain(Gain, target, RiseCoef, FallCoef);
  return Gain;
}

void Slicer::NextGains(float* gains, int32_t frames) {
  // Off and settled at 1, the gain stays exactly 1 (1 + (1 - 1) x coefficient); only the
  // position moves, by the same steps.
  if (!On && !Resync && Gain == 1.0f) {
    for (int32_t i = 0; i < frames; ++i) {
      Position = AdvancePosition(Position, Rate, double(Length));
      gains[i] = 1.0f;
    }
    return;
  }
  if (frames <= 0) return;
  // The positions the frames read, one by one as NextGain steps them.
  constexpr int32_t kMost = 64;
  double positions[kMost];
  const double length = double(Length);
  for (; frames > kMost; frames -= kMost, gains += kMost) NextGains(gains, kMost);
  double position = Position;
  bool wrapped = false;
  for (int32_t k = 0; k < frames; ++k) {
    positions[k] = position;
    const double next = AdvancePosition(position, Rate, length);
    wrapped |= next < position;
    position = next;
  }
  Position = position;
  const double edge = LookaheadEdge();
  const float rise = RiseCoef, fall = FallCoef;
  // A gain that a step toward the chunk's one target leaves in every bit stays there all chunk
  // long. The target is one where the pattern did not wrap round and the first and last frames
  // share the step and lie on the same sides of the gate and the look-ahead edge (the position
  // only grows between wraps). Off, the target is 1 throughout.
  if (!Resync) {
    const double first = positions[0], last = positions[frames - 1];
    const int32_t step = static_cast<int32_t>(first);
    const double f0 = first - step, f1 = last - step;
    const bool oneTarget = !On || (!wrapped && static_cast<int32_t>(last) == step && (f0 < Gate) == (f1 < Gate) &&
                                   (f0 >= edge) == (f1 >= edge));
    if (oneTarget) {
      const float target = TargetAt(first, edge);
      const float gain = GlideGain(Gain, target, rise, fall);
      if (std::memcmp(&gain, &Gain, sizeof gain) == 0) {
        for (int32_t k = 0; k < frames; ++k) gains[k] = gain;
        return;
      }
    }
  }
  float gain = Gain;
  for (int32_t k = 0; k < frames; ++k) {
    const float target = TargetAt(positions[k], edge);
    if (Resync) {
      gain = target;
      Resync = false;
    }
    gain = GlideGain(gain, target, rise, fall);
    gains[k] = gain;
  }
  Gain = gain;
}

Delay::Delay() {
  BbdL.Stages = 512.0f;
  BbdR.Stages = 512.0f;
}

void Delay::Prepare(float sampleRate) {
  // The target was set for the old rate; keep the same time in seconds.
  if (SampleRate > 0.0f) TimeTarget *= sampleRate / SampleRate;
  SampleRate = sampleRate;
  TimeTarget = std::clamp(TimeTarget, 2.0f, MaxTime());
  const uint32_t length = 12u + static_cast<uint32_t>(2.5f * sampleRate);
  LineL.Prepare(length);
  LineR.Prepare(length);
  BbdL.HissLevel = BbdR.HissLevel = BucketBrigadeHissLevel(sampleRate);
  Smoothing = SmoothingCoefficient(0.08f, sampleRate);
  Time = TimeTarget;
  PingPong = PingPongTarget;
  Bbd = BbdTarget;
  SnapToTargets = true;
  for (int c = 0; c < 2; ++c) HiCutState[c] = LoCutState[c] = FeedbackValue[c] = 0.0f;
  ClearBucketBrigade(BbdL, 4096.0f);
  ClearBucketBrigade(BbdR, 4096.0f);
  Rest = RestRecord{};
  SetupInputs.Forget();  // the next set-up snaps to its targets
}

void Delay::Setup(const DelaySettings& s, double tempo) {
  float t[2];
  std::memcpy(t, &tempo, sizeof t);  // the tempo's 64 bits as two inputs
  const float inputs[kSetupInputs] = {MemoBits(s.Sync ? 1 : 0), MemoBits(s.Note), s.Time, s.Feedback,
                                      MemoBits((s.PingPong ? 1 : 0) | (s.Bbd ? 2 : 0)), s.LoCut, s.HiCut, t[0], t[1]};
  if (!SetupInputs.Changed(inputs)) return;
  // A rest holds only under the set-up that found it.
  const float before[8] = {TimeTarget, Feedback, PingPongTarget, BbdTarget, BbdL.Gain, BbdR.Gain, LoCutCoef, HiCutCoef};
  SetupValues(s, tempo);
  const float after[8] = {TimeTarget, Feedback, PingPongTarget, BbdTarget, BbdL.Gain, BbdR.Gain, LoCutCoef, HiCutCoef};
  if (std::memcmp(before, after, sizeof before) != 0) Rest.Active = false;
}

void Delay::SetupValues(const DelaySettings& s, double tempo) {
  const float sr = SampleRate;
  const double seconds = s.Sync ? NoteValueBeats(s.Note) * 60.0 / tempo : double(s.Time);
  float target = static_cast<float>(seconds * sr);
  if (std::isnan(target)) target = 2.0f;
  TimeTarget = std::clamp(target, 2.0f, MaxTime());
  Feedback = std::clamp(s.Feedback, 0.0f, 1.0f);
  PingPongTarget = s.PingPong ? 1.0f : 0.0f;
  BbdTarget = s.Bbd ? 1.0f : 0.0f;
  if (SnapToTargets) {
    Time = TimeTarget;
    PingPong = PingPongTarget;
    Bbd = BbdTarget;
    SnapToTargets = false;
  }

  // The longest line whose clock stays at or below 200 kHz for this delay.
  float stages = 256.0f;
  for (float candidate : {4096.0f, 2048.0f, 1024.0f, 512.0f}) {
    if (candidate / 200000.0f <= TimeTarget / sr) {
      stages = candidate;
      break;
    }
  }
  BbdL.Stages = BbdR.Stages = stages;
  BbdL.Gain = BbdR.Gain = BbdLowpassAsAt48k(stages, TimeTarget, sr, 9000.0f);

  LoCutCoef = CutoffCoefficient(s.LoCut, sr);
  // The high cut acts once per echo: it loses at every rate what it loses at 48 kHz, so the
  // echoes darken alike.
  HiCutCoef = MatchedCutoffCoefficient(std::min(s.HiCut, 0.45f * 48000.0f), sr);
}

namespace {

inline uint32_t FloatBits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Counts writes of one value in a row, up to the ring's size.
inline void CountSame(uint32_t& last, uint32_t& same, float written, uint32_t size) {
  const uint32_t bits = FloatBits(written);
  if (bits == last) {
    if (same < size) ++same;
  } else {
    last = bits;
    same = 1;
  }
}

}  // namespace

// A run of frames' state and set-up in locals (stores to the lines cannot reach them).
struct DelayRun {
  float Time, PingPong, Bbd;
  float HiCutState[2], LoCutState[2], FeedbackValue[2];
  BucketBrigade BbdL, BbdR;
  float TimeTarget, PingPongTarget, BbdTarget, Smoothing, HiCutCoef, LoCutCoef, Feedback;
};

static inline void DelayFrame(DelayRun& r, DelayLine& LineL, DelayLine& LineR, float inL, float inR, float& outL, float& outR,
                       float& writtenL, float& writtenR) {
  r.Time += (r.TimeTarget - r.Time) * r.Smoothing;
  r.PingPong += (r.PingPongTarget - r.PingPong) * r.Smoothing;
  r.Bbd += (r.BbdTarget - r.Bbd) * r.Smoothing;
  if (r.BbdTarget == 0.0f && r.Bbd < 1e-4f) r.Bbd = 0.0f;
  const float p = r.PingPong, b = r.Bbd;

  // Stereo: each line its own input and feedback. Ping-pong: the left line takes the mono sum
  // and the right line's feedback, the right line only the left line's feedback.
  const float fbL = r.FeedbackValue[0], fbR = r.FeedbackValue[1];
  writtenL = SoftSaturate(inL + ((inL + inR) * 0.5f - inL) * p + fbL + (fbR - fbL) * p, b);
  writtenR = SoftSaturate(inR - p * inR + fbR + (fbL - fbR) * p, b);
  LineL.Write(writtenL);
  LineR.Write(writtenR);

#if CORVANTHE_LANES4
  if (!(b > 0.0f)) {
    // Without the colouring both channels take the same steps: two lanes of one register, each
    // with the scalar form's operations in its order (the colouring's filter just follows y, and
    // its noise is 0).
    const int32_t i = static_cast<int32_t>(r.Time);
    const float t = r.Time - static_cast<float>(i);
    const Float4 a = Set4(LineL.At(i - 1), LineR.At(i - 1), 0.0f, 0.0f);
    const Float4 y0 = Set4(LineL.At(i), LineR.At(i), 0.0f, 0.0f);
    const Float4 y1 = Set4(LineL.At(i + 1), LineR.At(i + 1), 0.0f, 0.0f);
    const Float4 y2 = Set4(LineL.At(i + 2), LineR.At(i + 2), 0.0f, 0.0f);
    Float4 y = Cubic4(Splat4(t), a, y0, y1, y2);
    alignas(16) float read[4];
    Store4(read, y);
    r.BbdL.Pole1 = r.BbdL.Pole2 = read[0];
    r.BbdR.Pole1 = r.BbdR.Pole2 = read[1];
    y = Add4(y, Splat4(1e-18f));
    y = Add4(y, Mul4(Sub4(Set4(r.HiCutState[0], r.HiCutState[1], 0.0f, 0.0f), y), Splat4(r.HiCutCoef)));
    const Float4 low = Add4(Mul4(Sub4(Set4(r.LoCutState[0], r.LoCutState[1], 0.0f, 0.0f), y), Splat4(r.LoCutCoef)), y);
    alignas(16) float state[4];
    Store4(state, y);
    r.HiCutState[0] = state[0];
    r.HiCutState[1] = state[1];
    Store4(state, low);
    r.LoCutState[0] = state[0];
    r.LoCutState[1] = state[1];
    y = Sub4(y, low);
    const Float4 v = Mul4(y, Splat4(r.Feedback));
    Store4(state, Div4(v, Add4(Mul4(Mul4(Splat4(0.25f), v), v), Splat4(1.0f))));
    r.FeedbackValue[0] = state[0];
    r.FeedbackValue[1] = state[1];
    Store4(state, Add4(y, Splat4(0.0f)));
    outL = state[0];
    outR = state[1];
    return;
  }
#endif
  float out[2];
  DelayLine* lines[2] = {&LineL, &LineR};
  BucketBrigade* records[2] = {&r.BbdL, &r.BbdR};
  for (int c = 0; c < 2; ++c) {
    float y = BucketBrigadeFilter(*records[c], lines[c]->Read(r.Time), b);
    y += 1e-18f;
    y += (r.HiCutState[c] - y) * r.HiCutCoef;
    r.HiCutState[c] = y;
    r.LoCutState[c] = (r.LoCutState[c] - y) * r.LoCutCoef + y;
    y -= r.LoCutState[c];
    // Soft limit: the fed-back value peaks at 1 (at v = 2), so any feedback stays bounded.
    const float v = y * r.Feedback;
    r.FeedbackValue[c] = v / (0.25f * v * v + 1.0f);
    out[c] = y + BucketBrigadeNoise(*records[c], b);
  }
  outL = out[0];
  outR = out[1];
}



void Delay::Process(float inL, float inR, float& outL, float& outR) {
  float writtenL, writtenR;
  Step(inL, inR, outL, outR, writtenL, writtenR);
  CountSame(Rest.WrittenL, Rest.SameL, writtenL, LineL.Mask + 1u);
  CountSame(Rest.WrittenR, Rest.SameR, writtenR, LineR.Mask + 1u);
  Rest.Active = false;
}


void Delay::StateBits(uint32_t bits[kStateWords]) const {
  // The colouring's noise is left out: a rest needs its amount at exactly 0, where it never steps.
  const float values[kStateWords] = {Time,          PingPong,      Bbd,        HiCutState[0],    HiCutState[1],
                                     LoCutState[0], LoCutState[1], FeedbackValue[0], FeedbackValue[1], BbdL.Pole1,
                                     BbdL.Pole2,    BbdR.Pole1,    BbdR.Pole2};
  std::memcpy(bits, values, sizeof values);
}

void Delay::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, int32_t frames) {
  for (; frames > kLaneChunk; frames -= kLaneChunk, inL += kLaneChunk, inR += kLaneChunk, outL += kLaneChunk, outR += kLaneChunk)
    ProcessChunk(inL, inR, outL, outR, kLaneChunk);
  if (frames <= 0) return;
  if (Rest.Active) {
    bool same = true;
    for (int32_t i = 0; i < frames; ++i) same &= FloatBits(inL[i]) == Rest.InL && FloatBits(inR[i]) == Rest.InR;
    if (same) {
      for (int32_t i = 0; i < frames; ++i) {
        outL[i] = Rest.OutL;
        outR[i] = Rest.OutR;
      }
      const uint32_t n = static_cast<uint32_t>(frames);
      LineL.WriteIndex = (LineL.WriteIndex + n) & LineL.Mask;
      LineR.WriteIndex = (LineR.WriteIndex + n) & LineR.Mask;
      return;
    }
    Rest.Active = false;
  }
  if (ProcessChunkInLanes(inL, inR, outL, outR, frames)) return;
  // A delay shorter than the chunk reads what the chunk writes: frame by frame.
  const uint32_t sizeL = LineL.Mask + 1u, sizeR = LineR.Mask + 1u;
  float writtenL, writtenR;
  {
    DelayRun r = Load();
    RestRecord rest = Rest;
    for (int32_t i = 0; i + 1 < frames; ++i) {
      DelayFrame(r, LineL, LineR, inL[i], inR[i], outL[i], outR[i], writtenL, writtenR);
      CountSame(rest.WrittenL, rest.SameL, writtenL, sizeL);
      CountSame(rest.WrittenR, rest.SameR, writtenR, sizeR);
    }
    Store(r);
    Rest = rest;
  }
  // The last frame is watched for a rest.
  const int32_t last = frames - 1;
  uint32_t before[kStateWords], after[kStateWords];
  StateBits(before);
  Step(inL[last], inR[last], outL[last], outR[last], writtenL, writtenR);
  CountSame(Rest.WrittenL, Rest.SameL, writtenL, sizeL);
  CountSame(Rest.WrittenR, Rest.SameR, writtenR, sizeR);
  StateBits(after);
  if (Rest.SameL >= sizeL && Rest.SameR >= sizeR && Bbd == 0.0f && BbdTarget == 0.0f &&
      std::memcmp(before, after, sizeof before) == 0) {
    Rest.Active = true;
    Rest.InL = FloatBits(inL[last]);
    Rest.InR = FloatBits(inR[last]);
    Rest.OutL = outL[last];
    Rest.OutR = outR[last];
  }
}


DelayRun Delay::Load() const {
  return {Time,
          PingPong,
          Bbd,
          {HiCutState[0], HiCutState[1]},
          {LoCutState[0], LoCutState[1]},
          {FeedbackValue[0], FeedbackValue[1]},
          BbdL,
          BbdR,
          TimeTarget,
          PingPongTarget,
          BbdTarget,
          Smoothing,
          HiCutCoef,
          LoCutCoef,
          Feedback};
}

void Delay::Store(const DelayRun& r) {
  Time = r.Time;
  PingPong = r.PingPong;
  Bbd = r.Bbd;
  for (int c = 0; c < 2; ++c) {
    HiCutState[c] = r.HiCutState[c];
    LoCutState[c] = r.LoCutState[c];
    FeedbackValue[c] = r.FeedbackValue[c];
  }
  BbdL = r.BbdL;
  BbdR = r.BbdR;
}

void Delay::Step(float inL, float inR, float& outL, float& outR, float& writtenL, float& writtenR) {
  DelayRun r = Load();
  DelayFrame(r, LineL, LineR, inL, inR, outL, outR, writtenL, writtenR);
  Store(r);
}

}  // namespace corvanthe
