#include "engine/effects/LoFi.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/dsp/Lanes4.h"
#include "engine/dsp/ProcessorFeatures.h"
#include "engine/effects/LoFiLanes.h"

namespace corvanthe {
namespace {

constexpr int32_t kChunkFramesMax = LoFi::kChunkFrames;
// The lane helpers fill and scan whole runs of a chunk's arrays.
static_assert(LoFi::kChunkFrames == lofi::kRunFrames);

// Generator state as 0..1 with 24 bits.
inline float Unit(uint32_t state) { return static_cast<float>(state >> 8) * (1.0f / 16777216.0f); }

inline float Wrap01(float phase) { return phase - std::floor(phase); }

// Delay swing in samples around which a sine or smoothed random value v (-1..1) moves, so that
// its rate of change bends the pitch by depthCents at rate hz.
// The swing is set up from depth and rate alone (negative: no swing, the delay stays at 1).
float DelaySwing(float depthCents, float hz, float sampleRate) {
  if (!(hz > 0.0f) || !(depthCents > 0.0f)) return -1.0f;
  return (std::exp2(depthCents / 1200.0f) - 1.0f) / (kTwoPi * hz) * sampleRate;
}

float ModulatedDelay(float v, float swing, float sampleRate) {
  if (swing < 0.0f) return 1.0f;
  return std::min((v + 1.0f) * swing + 1.0f, 0.24f * sampleRate);
}

int32_t PlaceIndex(int32_t place) { return std::clamp(place, 0, 2); }

using lofi::FloatBits;

// Writes x into a modulated line and mixes its read in by mix. At mix +0 the result is x + (r -
// x) * 0, which is x itself for every finite r unless x is -0 (then the sign of r decides), so
// the read is skipped while x is small enough for finite reads and the line has held only such
// values within its reach (unsafe counts down from a ring's length after a larger one).
// zeroRun counts the +0 writes in a row (up to the ring's size: then every cell holds +0).
inline float ModulatedLine(DelayLine& line, int32_t& unsafe, uint32_t& zeroRun, float x, float delay, float mix) {
  line.Write(x);
  if (FloatBits(x) == 0u) {
    if (zeroRun <= line.Mask) ++zeroRun;
  } else {
    zeroRun = 0;
  }
  const bool small = std::fabs(x) < 1e30f;
  if (!small) {
    unsafe = static_cast<int32_t>(line.Mask) + 1;
  } else if (unsafe > 0) {
    --unsafe;
  }
  if (mix == 0.0f && unsafe == 0 && small && !std::signbit(mix) && !(x == 0.0f && std::signbit(x)))
    return x;
  return x + (line.Read(delay) - x) * mix;
}

// One step of a DC blocker on what a module adds to its input: a one-pole estimate of the offset
// in out - in is taken off out. At mix +0 the module adds nothing: the estimate returns to 0.
inline float BlockDc(float& dc, float in, float out, float coef, float mix) {
  if (FloatBits(mix) == 0u) {
    dc = 0.0f;
    return out;
  }
  dc += ((out - in) - dc) * coef;
  return out - dc;
}

// The DC blocker over a chunk of both channels (the module's input kept in inL, inR), the
// module's mix per frame.
inline void BlockDcChunk(float* dc, const float* inL, const float* inR, float* left, float* right, const float* mix,
                         float coef, int32_t frames) {
  float dl = dc[0], dr = dc[1];
  for (int32_t i = 0; i < frames; ++i) {
    left[i] = BlockDc(dl, inL[i], left[i], coef, mix[i]);
    right[i] = BlockDc(dr, inR[i], right[i], coef, mix[i]);
  }
  dc[0] = dl;
  dc[1] = dr;
}

// One frame of a dropout and its click: a running one counts down (its depth goes to 0 once it
// ends), the level glides toward the depth and snaps to 0 below 1e-6 at depth 0, the click decays.
inline void DropoutStep(int32_t& left, float& depth, float& dropout, float& click, float attack, float release,
                        float clickDecay) {
  if (left < 1) {
    depth = 0.0f;
  } else {
    --left;
  }
  dropout += (depth - dropout) * (depth > dropout ? attack : release);
  if (depth == 0.0f && dropout < 1e-6f) dropout = 0.0f;
  click *= clickDecay;
  if (click < 1e-7f) click = 0.0f;
}

// The draws after which a one-pole noise filter of pole coef holds less than 1e-13 of what it
// held before them (at least 1; a pole at or above 1, never met here, keeps a long bound).
uint32_t NoiseFilterMemory(float coef) {
  if (!(coef > 0.0f)) return 1u;
  if (!(coef < 1.0f)) return 1u << 20;
  const double frames = std::ceil(std::log(1e-13) / std::log(double(coef)));
  return static_cast<uint32_t>(std::clamp(frames, 1.0, double(1u << 20)));
}

}  // namespace

void LoFiPlaceBits(const LoFiSettings& s, int32_t bits[3]) {
  bits[0] = bits[1] = bits[2] = 0;
  bits[PlaceIndex(s.WowPlace)] |= kLoFiWow;
  bits[PlaceIndex(s.FlutterPlace)] |= kLoFiFlutter;
  bits[PlaceIndex(s.CrushPlace)] |= kLoFiCrush;
  bits[PlaceIndex(s.TapePlace)] |= kLoFiTape;
  if (s.VinylOn) bits[PlaceIndex(s.VinylPlace)] |= kLoFiVinyl;
}

void LoFi::Prepare(float sampleRate) {
  SampleRate = sampleRate;
  const uint32_t lineLength = 4u + static_cast<uint32_t>(0.25f * sampleRate);
  for (int c = 0; c < 2; ++c) {
    WowLine[c].Prepare(lineLength);
    FlutterLine[c].Prepare(lineLength);
  }
  FastCoef = SmoothingCoefficient(0.005f, sampleRate);
  SlowCoef = SmoothingCoefficient(0.03f, sampleRate);
  FollowRelease = std::exp(-1.0f / (0.6f * sampleRate));
  HissCoef = CutoffCoefficient(1500.0f, sampleRate);
  BumpG = std::tan(kTwoPi * 40.0f / sampleRate);
  BumpA1 = 1.0f / (1.0f + BumpG * (BumpG + 1.4f));
  BumpA2 = BumpG * BumpA1;
  BumpA3 = BumpG * BumpA2;
  VhsHissCoef = CutoffCoefficient(5000.0f, sampleRate);
  DropoutCoef = CutoffCoefficient(1800.0f, sampleRate);
  DropoutAttack = SmoothingCoefficient(0.004f, sampleRate);
  DropoutRelease = SmoothingCoefficient(0.04f, sampleRate);
  ClickDecay = std::exp(-1.0f / (0.02f * sampleRate));
  SurfaceCoef = CutoffCoefficient(2500.0f, sampleRate);
  RumbleCoef = CutoffCoefficient(40.0f, sampleRate);
  // The noises were voiced at 48 kHz: at other rates they keep their level per hertz, and the
  // crackle's smoothing (a pole of 0.35 per 48 kHz sample) its corner.
  NoiseLevel = WhiteNoiseLevelAt(sampleRate);
  PopSmoothing = sampleRate == 48000.0f ? 0.35f : static_cast<float>(std::pow(0.35, 48000.0 / sampleRate));
  DcCoef = 1.0f - CutoffCoefficient(5.0f, sampleRate);
  HissMemory = NoiseFilterMemory(HissCoef);
  VinylMemory = std::max({NoiseFilterMemory(SurfaceCoef), NoiseFilterMemory(RumbleCoef), NoiseFilterMemory(PopSmoothing)});
  HissOwed = VinylOwed = 0;  // the filters start again from +0 below

  // The random wow segment and every generator run on across preparations.
  WowPhase = FlutterPhase = 0.0f;
  WowDelay = WowDelayTarget = FlutterDelay = FlutterDelayTarget = 1.0f;
  WowMix = FlutterMix = DriveMix = Vhs = 0.0f;
  HoldPhase = 1.0f;
  HoldNow = false;
  WowUnsafe[0] = WowUnsafe[1] = FlutterUnsafe[0] = FlutterUnsafe[1] = 0;
  for (int c = 0; c < 2; ++c) {  // the lines were just cleared
    WowZeroRun[c] = WowLine[c].Mask + 1u;
    FlutterZeroRun[c] = FlutterLine[c].Mask + 1u;
  }
  Memo.Forget();  // every coefficient again, even at the same rate
  for (int c = 0; c < 2; ++c) {
    Held[c] = TapeState[c] = HissState[c] = VhsState[c] = 0.0f;
    CrushDc[c] = TapeDc[c] = 0.0f;
    BumpState1[c] = BumpState2[c] = VhsHissState[c] = DropoutState[c] = 0.0f;
    CrackleSmooth[c] = SurfaceState[c] = RumbleState[c] = WearState[c] = CutState[c] = 0.0f;
  }
  Envelope = HissGate = VinylGate = 0.0f;
  Dropout = DropoutDepth = Click = Crackle = 0.0f;
  DropoutLeft = 0;
}

void LoFi::Setup(const LoFiSettings& s) {
  SetupSettings(s);
  AdvanceWobbles(s.WowRandom);
  FlushTinyStates();
}

void LoFi::SetupSettings(const LoFiSettings& s) {
  const float sr = SampleRate;
  const float tick = static_cast<float>(kTickSamples);
  // What needs exp, pow or exp2 follows these inputs alone: worked out again when one changes.
  const bool changed = Memo.Changed({sr, MemoBits(s.WowOn), s.WowDepth, s.WowRate, MemoBits(s.FlutterOn), s.FlutterDepth,
                                     s.FlutterRate, s.CrushBits, MemoBits(s.TapeOn), s.TapeDrive, s.VinylWear});

  // Wow: sine or smoothed random.
  const float wowDepth = s.WowOn ? s.WowDepth : 0.0f;
  WowTickStep = tick * s.WowRate / sr;
  FlutterTickStep = tick * s.FlutterRate / sr;
  if (changed) WowSwing = DelaySwing(wowDepth, s.WowRate, sr);
  WowMixTarget = wowDepth > 0.0f ? 1.0f : 0.0f;

  // Flutter: sine only.
  const float flutterDepth = s.FlutterOn ? s.FlutterDepth : 0.0f;
  if (changed) FlutterSwing = DelaySwing(flutterDepth, s.FlutterRate, sr);
  FlutterMixTarget = flutterDepth > 0.0f ? 1.0f : 0.0f;

  // Crush.
  if (changed) Levels = std::exp2(s.CrushBits - 1.0f);
  HoldStep = s.CrushRate / sr;
  CrushMix = s.CrushOn ? s.CrushMix : 0.0f;

  // Tape.
  const float d = s.TapeOn ? s.TapeDrive : 0.0f;
  const float h = s.TapeOn ? s.TapeHiss : 0.0f;
  TapeDrive = d;
  DriveMixTarget = std::min(1.0f, 8.0f * d);
  DriveGain = 7.0f * d + 1.0f;
  if (changed) {
    Makeup = std::pow(7.0f * d + 1.0f, -0.65f);
    TapeCoef = CutoffCoefficient(std::min(20000.0f - 13000.0f * d, 0.45f * sr), sr);
    VhsCoef = CutoffCoefficient(std::min(9000.0f - 4000.0f * d, 0.45f * sr), sr);
  }
  HissLevel = 0.03f * h * h * NoiseLevel;
  HissAlways = s.TapeHissAlways;

  // VHS and dropouts.
  VhsTarget = s.TapeVhs ? 1.0f : 0.0f;
  Dropouts = s.TapeOn ? s.TapeDropouts : 0.0f;
  DropoutChance = Dropouts > 0.0f ? (1.9f * Dropouts * Dropouts + 0.1f) / sr : 0.0f;

  // Vinyl.
  const float c = s.VinylCrackle, n = s.VinylNoise, w = s.VinylWear;
  VinylAlways = s.VinylAlways;
  CrackleChance = c > 0.0f ? (70.0f * c * c + 2.0f) * (2.0f * w + 1.0f) / sr : 0.0f;
  CrackleLevel = 0.12f * c * NoiseLevel;
  SurfaceLevel = 0.02f * n * n * NoiseLevel;
  if (changed) {
    WearCoef = CutoffCoefficient(std::min(16000.0f * std::pow(0.28125f, w), 0.45f * sr), sr);
    VinylCutCoef = CutoffCoefficient(25.0f * std::pow(7.2f, w), sr);
  }
}

void LoFi::AdvanceWobbles(bool randomWow) {
  const float sr = SampleRate;
  WowPhase = Wrap01(WowPhase + WowTickStep);
  FlutterPhase = Wrap01(FlutterPhase + FlutterTickStep);
  float v;
  if (randomWow) {
    RandomPhase += WowTickStep;
    if (RandomPhase >= 1.0f) {
      RandomPhase = Wrap01(RandomPhase);
      RandomFrom = RandomTo;
      RandomTo = NextNoise(WowRandomState);
    }
    const float p = RandomPhase;
    v = RandomFrom + (RandomTo - RandomFrom) * p * p * (3.0f - 2.0f * p);
  } else {
    // A delay with no swing ignores the value (ModulatedDelay): an idle wow needs no sine.
    v = WowSwing < 0.0f ? 0.0f : std::sin(kTwoPi * WowPhase);
  }
  WowDelayTarget = ModulatedDelay(v, WowSwing, sr);
  FlutterDelayTarget =
      ModulatedDelay(FlutterSwing < 0.0f ? 0.0f : std::sin(kTwoPi * FlutterPhase), FlutterSwing, sr);
}

// Filters fed silence decay toward denormals, which are slow and leak into the output where the
// processor does not flush them. Below 1e-12 (-240 dB) a state is silence; one tick of 16
// samples can shrink a state by at most about 1e-20, so what remains stays a normal number.
void LoFi::FlushTinyStates() {
  const auto flush = [](float& v) {
    if (std::fabs(v) < 1e-12f) v = 0.0f;
  };
  for (int c = 0; c < 2; ++c) {
    flush(TapeState[c]);
    flush(VhsState[c]);
    flush(BumpState1[c]);
    flush(BumpState2[c]);
    flush(DropoutState[c]);
    flush(WearState[c]);
    flush(CutState[c]);
    flush(CrushDc[c]);
    flush(TapeDc[c]);
  }
  flush(Envelope);
}

void LoFi::TickModulators() {
  WowDelay += (WowDelayTarget - WowDelay) * FastCoef;
  FlutterDelay += (FlutterDelayTarget - FlutterDelay) * FastCoef;
  WowMix += (WowMixTarget - WowMix) * SlowCoef;
  FlutterMix += (FlutterMixTarget - FlutterMix) * SlowCoef;
  DriveMix += (DriveMixTarget - DriveMix) * SlowCoef;
  Vhs += (VhsTarget - Vhs) * SlowCoef;
  if (VhsTarget == 0.0f && Vhs < 1e-5f) Vhs = 0.0f;
  // A faded-out module must end exactly dry rather than linger at a denormal mix.
  if (WowMixTarget == 0.0f && WowMix < 1e-6f) WowMix = 0.0f;
  if (FlutterMixTarget == 0.0f && FlutterMix < 1e-6f) FlutterMix = 0.0f;
  if (DriveMixTarget == 0.0f && DriveMix < 1e-6f) DriveMix = 0.0f;

  if (DropoutChance > 0.0f) {
    const float u = Unit(NextRandom(DropoutRandomState));
    if (DropoutLeft < 1 && u < DropoutChance) {
      Click = NoiseLevel;
      const float u2 = Unit(NextRandom(DropoutRandomState));
      DropoutDepth = (0.5f * Dropouts + 0.5f) * (0.6f * u2 + 0.3f);
      DropoutLeft = static_cast<int32_t>((0.22f * u2 + 0.03f) * SampleRate);
    }
  }
  // The running dropout ends even when dropouts are switched off meanwhile.
  DropoutStep(DropoutLeft, DropoutDepth, Dropout, Click, DropoutAttack, DropoutRelease, ClickDecay);

  if (CrackleChance > 0.0f) {
    if (Unit(NextRandom(CrackleRandomState)) < CrackleChance) {
      const float u = Unit(NextRandom(CrackleRandomState));
      Crackle = (0.85f * u * u * u + 0.15f) * CrackleLevel;
      CrackleDecay = std::exp(-1.0f / ((0.0025f * u + 0.0005f) * SampleRate));
      CracklePan = 0.5f + 0.4f * (Unit(NextRandom(CrackleRandomState)) - 0.5f);
    }
  }
  Crackle *= CrackleDecay;
  if (Crackle < 1e-7f) Crackle = 0.0f;

  HoldPhase += HoldStep;
  HoldNow = HoldPhase >= 1.0f;
  HoldPhase -= std::floor(HoldPhase);
}

void LoFi::Follow(float p) {
  Envelope = p > Envelope ? p : Envelope * FollowRelease;
  const float s = std::clamp((Envelope - kFollowerThreshold) / 0.003f, 0.0f, 1.0f);
  HissGate += ((HissAlways ? 1.0f : s) - HissGate) * SlowCoef;
  VinylGate += ((VinylAlways ? 1.0f : s) - VinylGate) * SlowCoef;
  if (!HissAlways && s == 0.0f && HissGate < 1e-5f) HissGate = 0.0f;
  if (!VinylAlways && s == 0.0f && VinylGate < 1e-5f) VinylGate = 0.0f;
}

namespace {

using lofi::GateLevel;

// One step of a gate toward its level s (Follow).
inline float GateStep(float gate, bool always, float s, float c) {
  gate += ((always ? 1.0f : s) - gate) * c;
  if (!always && s == 0.0f && gate < 1e-5f) gate = 0.0f;
  return gate;
}

// A gate whose every frame of the chunk steps toward one level, and which one such step leaves
// with the same bits, keeps them the whole chunk.
inline bool GateHolds(float gate, bool always, const float* level, bool levelsEqual, float c) {
  if (!always && !levelsEqual) return false;
  return FloatBits(GateStep(gate, always, level[0], c)) == FloatBits(gate);
}

}  // namespace

void LoFi::FollowChunk(int32_t place, const float* left, const float* right, int32_t frames, float* hissGate,
                       float* vinylGate) {
  // The follower's steps in order: per frame one for each earlier point's peak (a replaying
  // point), then this point's own; the gates of a frame are those after its last step.
  const ChunkPlan& plan = Chunk;
  const int32_t earlier = plan.Mode[place] == kFollowReplay ? plan.EarlierCount : 0;
  const int32_t per = earlier + 1, steps = frames * per;
  alignas(16) float peak[3 * kChunkFrames], level[3 * kChunkFrames];
  if (earlier == 0) {
    lofi::PeaksInto(left, right, frames, peak);
  } else if (earlier == 1) {
    // Per frame the earlier point's peak, then this point's own: the two interleaved.
    alignas(16) float own[kChunkFrames] = {}, before[kChunkFrames] = {};
    lofi::PeaksInto(left, right, frames, own);
    lofi::CopyFloats(before, plan.Peak[plan.Earlier[0]], frames);
    for (int32_t g = 0; g < kChunkFrames; g += 4) {
      const __m128 b = _mm_load_ps(before + g), o = _mm_load_ps(own + g);
      _mm_store_ps(peak + 2 * g, _mm_unpacklo_ps(b, o));
      _mm_store_ps(peak + 2 * g + 4, _mm_unpackhi_ps(b, o));
    }
  } else {
    for (int32_t i = 0; i < frames; ++i) {
      for (int32_t k = 0; k < earlier; ++k) peak[i * per + k] = plan.Peak[plan.Earlier[k]][i];
      peak[i * per + earlier] = std::max(std::fabs(left[i]), std::fabs(right[i]));
    }
  }
  float env = Envelope;
  const float release = FollowRelease;
  if (FloatBits(env) == 0 && lofi::AllPlusZeroBits(peak, steps) && release >= 0.0f && release <= 3.4e38f) {
    // Peaks of +0 and an envelope at +0: it stays there (+0 x release).
    const float s = GateLevel(env);
    for (int32_t j = 0; j < steps; ++j) level[j] = s;
  } else {
    alignas(16) float envs[3 * kChunkFrames];
    env = lofi::EnvelopeRun(env, release, peak, steps, envs);
    lofi::GateLevels(envs, steps, level);
  }
  Envelope = env;
  const float c = SlowCoef;
  const bool hissAlways = HissAlways, vinylAlways = VinylAlways;
  float hiss = HissGate, vinyl = VinylGate;
  const bool levelsEqual = lofi::AllBitsOf(level, steps, level[0]);
  if (GateHolds(hiss, hissAlways, level, levelsEqual, c) && GateHolds(vinyl, vinylAlways, level, levelsEqual, c)) {
    lofi::Fill16(hissGate, hiss);
    lofi::Fill16(vinylGate, vinyl);
    return;
  }
  for (int32_t i = 0; i < frames; ++i) {
    for (int32_t k = 0; k < per; ++k) {
      hiss = GateStep(hiss, hissAlways, level[i * per + k], c);
      vinyl = GateStep(vinyl, vinylAlways, level[i * per + k], c);
    }
    hissGate[i] = hiss;
    vinylGate[i] = vinyl;
  }
  HissGate = hiss;
  VinylGate = vinyl;
}

void LoFi::Process(float& left, float& right, int32_t bits) {
  if (bits == 0) return;
  if (bits & (kLoFiTape | kLoFiVinyl)) Follow(std::max(std::fabs(left), std::fabs(right)));
  left = ProcessChannel(left, 0, bits);
  right = ProcessChannel(right, 1, bits);
}

namespace {

inline bool IsPlusZero(float v) { return FloatBits(v) == 0u; }

// One step of a mix that snaps to 0 below limit once its target is 0.
inline float FadeStep(float v, float target, float c, float limit) {
  v += (target - v) * c;
  if (target == 0.0f && v < limit) v = 0.0f;
  return v;
}

// Whether a fade step gives v back bit for bit: resting on its target, or stuck a rounding short
// of it. The step is a function of v, target, c and limit alone, so every later one does as well.
inline bool FadeStaysPut(float v, float target, float c, float limit) {
  return FloatBits(FadeStep(v, target, c, limit)) == FloatBits(v);
}

// The same for a mix that snaps to 0 below limit once its target is 0; at +0 with target +0 it
// stays +0.
inline void FadeInto(float& value, float target, float c, float limit, float* out, int32_t frames) {
  float v = value;
  if (FadeStaysPut(v, target, c, limit)) {
    for (int32_t i = 0; i < frames; ++i) out[i] = v;
    return;
  }
  for (int32_t i = 0; i < frames; ++i) {
    v = FadeStep(v, target, c, limit);
    out[i] = v;
  }
  value = v;
}

inline bool AllPlusZero(const float* x, int32_t frames) { return lofi::AllPlusZeroBits(x, frames); }

// Both lines of a modulated module hold only +0 and stay safe (the caller knows the mix is +0 on
// every frame): +0 written over +0 passes on as +0 (ModulatedLine's dry path); only the write
// positions move.
inline bool LineRests(DelayLine* lines, const int32_t* unsafe, const uint32_t* zeroRun, int32_t frames) {
  for (int c = 0; c < 2; ++c)
    if (unsafe[c] != 0 || zeroRun[c] <= lines[c].Mask) return false;
  for (int c = 0; c < 2; ++c) lines[c].WriteIndex = (lines[c].WriteIndex + static_cast<uint32_t>(frames)) & lines[c].Mask;
  return true;
}

}  // namespace

namespace {

// Two values gliding as GlideInto glides each; where both move, in one loop, so that their two
// recurrences run side by side.
inline void GlidePairInto(float& a, float targetA, float& b, float targetB, float c, float* outA, float* outB,
                          int32_t frames) {
  if (GlideStaysPut(a, targetA, c) || GlideStaysPut(b, targetB, c)) {
    GlideInto(a, targetA, c, outA, frames);
    GlideInto(b, targetB, c, outB, frames);
    return;
  }
  float va = a, vb = b;
  for (int32_t i = 0; i < frames; ++i) {
    va += (targetA - va) * c;
    vb += (targetB - vb) * c;
    outA[i] = va;
    outB[i] = vb;
  }
  a = va;
  b = vb;
}

}  // namespace

bool LoFi::TickModulatorsWithoutEvents(int32_t frames) {
  if (frames < 1) return false;  // the draws below take at least one frame
  ChunkPlan& plan = Chunk;
  // Every frame draws once for a dropout and once for a crackle while their chances are above 0;
  // a draw below the chance starts one (a dropout only on a frame where none runs: left counts
  // down from here). Sixteen draws at a time tell whether any does.
  int32_t left = DropoutLeft;
  uint32_t dropoutState = DropoutRandomState, crackleState = CrackleRandomState;
  const float dropoutChance = DropoutChance, crackleChance = CrackleChance;
  if (dropoutChance > 0.0f) {
    const int32_t busy = left < 1 ? 0 : std::min(left, frames);
    if (lofi::NextDrawBelow(dropoutState, frames, dropoutChance, busy) >= 0) return false;
  }
  if (crackleChance > 0.0f && lofi::NextDrawBelow(crackleState, frames, crackleChance, 0) >= 0) return false;

  // Which recurrences move; the others rest on their values (as the chunk steps find them).
  float wowDelay = WowDelay, flutterDelay = FlutterDelay;
  const float wowDelayTarget = WowDelayTarget, flutterDelayTarget = FlutterDelayTarget;
  const float fast = FastCoef, slow = SlowCoef;
  const bool wowGlides = !GlideStaysPut(wowDelay, wowDelayTarget, fast),
             flutterGlides = !GlideStaysPut(flutterDelay, flutterDelayTarget, fast);
  float wowMix = WowMix, flutterMix = FlutterMix, driveMix = DriveMix, vhs = Vhs;
  const float wowMixTarget = WowMixTarget, flutterMixTarget = FlutterMixTarget, driveMixTarget = DriveMixTarget,
              vhsTarget = VhsTarget;
  const bool wowFades = !FadeStaysPut(wowMix, wowMixTarget, slow, 1e-6f),
             flutterFades = !FadeStaysPut(flutterMix, flutterMixTarget, slow, 1e-6f),
             driveFades = !FadeStaysPut(driveMix, driveMixTarget, slow, 1e-6f),
             vhsFades = !FadeStaysPut(vhs, vhsTarget, slow, 1e-5f);
  float depth = DropoutDepth, dropout = Dropout, click = Click;
  // No dropout running or fading: each frame leaves all three at +0 (+0 times a finite
  // coefficient stays +0).
  const bool dropoutRests = left < 1 && IsPlusZero(dropout) && IsPlusZero(click) && std::isfinite(DropoutRelease) &&
                            std::isfinite(ClickDecay);
  if (dropoutRests) depth = 0.0f;
  float crackle = Crackle;
  const float decay = CrackleDecay, pan = CracklePan;
  const bool crackleRests = IsPlusZero(crackle) && decay >= 0.0f && decay <= 3.4e38f;  // +0 x decay stays +0
  float phase = HoldPhase;
  const float step = HoldStep;
  bool now = HoldNow;
  int32_t last = -1;
  // Two values below 1 sum to below 2 (the largest such sum, 2 - 2^-23, is a float): the floor
  // is 1 or 0, and phase - 0 is phase.
  if (!(phase >= 0.0f && phase < 1.0f && step >= 0.0f && step < 1.0f)) return false;

  // What rests is filled four values a step; only what moves runs frame by frame, all in one loop.
  // The two delays glide together once one of them moves, and the four mixes fade together once
  // one of them moves (a resting one stays as it is under a step).
  const bool delaysMove = wowGlides || flutterGlides;
  const bool mixesMove = wowFades || flutterFades || driveFades || vhsFades;
  if (!delaysMove) {
    lofi::Fill16(plan.WowDelay, wowDelay);
    lofi::Fill16(plan.FlutterDelay, flutterDelay);
  }
  if (!mixesMove) {
    lofi::Fill16(plan.WowMix, wowMix);
    lofi::Fill16(plan.FlutterMix, flutterMix);
    lofi::Fill16(plan.DriveMix, driveMix);
    lofi::Fill16(plan.Vhs, vhs);
  }
  if (dropoutRests) {
    lofi::Fill16(plan.Dropout, 0.0f);
    lofi::Fill16(plan.Click, 0.0f);
  }
  if (crackleRests) lofi::Fill16(plan.Crackle, crackle);
  lofi::Fill16(plan.CracklePan, pan);
  const float attack = DropoutAttack, release = DropoutRelease,
              clickDecay = ClickDecay;
  // The loop is made for each set of moving groups, so no frame tests them.
  enum : int32_t { kDelays = 8, kMixes = 4, kDropouts = 2, kCrackles = 1 };
  const auto steps = [&]<int32_t Moving>() {
    for (int32_t i = 0; i < frames; ++i) {
      if constexpr ((Moving & kDelays) != 0) {
        plan.WowDelay[i] = wowDelay += (wowDelayTarget - wowDelay) * fast;
        plan.FlutterDelay[i] = flutterDelay += (flutterDelayTarget - flutterDelay) * fast;
      }
      if constexpr ((Moving & kMixes) != 0) {
        plan.WowMix[i] = wowMix = FadeStep(wowMix, wowMixTarget, slow, 1e-6f);
        plan.FlutterMix[i] = flutterMix = FadeStep(flutterMix, flutterMixTarget, slow, 1e-6f);
        plan.DriveMix[i] = driveMix = FadeStep(driveMix, driveMixTarget, slow, 1e-6f);
        plan.Vhs[i] = vhs = FadeStep(vhs, vhsTarget, slow, 1e-5f);
      }
      if constexpr ((Moving & kDropouts) != 0) {
        DropoutStep(left, depth, dropout, click, attack, release, clickDecay);
        plan.Dropout[i] = dropout;
        plan.Click[i] = click;
      }
      if constexpr ((Moving & kCrackles) != 0) {
        crackle *= decay;
        if (crackle < 1e-7f) crackle = 0.0f;
        plan.Crackle[i] = crackle;
      }
      const float sum = phase + step;
      now = sum >= 1.0f;
      phase = now ? sum - 1.0f : sum;
      plan.HoldNow[i] = now;
      last = now ? i : last;
    }
  };
  const int32_t moving = (delaysMove ? kDelays : 0) | (mixesMove ? kMixes : 0) | (dropoutRests ? 0 : kDropouts) |
                         (crackleRests ? 0 : kCrackles);
  [&]<int32_t... M>(std::integer_sequence<int32_t, M...>) {
    ((moving == M ? (steps.template operator()<M>(), 0) : 0), ...);
  }(std::make_integer_sequence<int32_t, 16>{});
  // Which of the mixes and amounts are +0 on every frame (the modules' rest tests read these).
  const auto zero = [frames, mixesMove](float v, const float* values) {
    return mixesMove ? AllPlusZero(values, frames) : IsPlusZero(v);
  };
  plan.Zero = (zero(wowMix, plan.WowMix) ? kZeroWowMix : 0) | (zero(flutterMix, plan.FlutterMix) ? kZeroFlutterMix : 0) |
              (zero(driveMix, plan.DriveMix) ? kZeroDriveMix : 0) | (zero(vhs, plan.Vhs) ? kZeroVhs : 0) |
              (dropoutRests || AllPlusZero(plan.Dropout, frames) ? kZeroDropout : 0);
  WowDelay = wowDelay;
  FlutterDelay = flutterDelay;
  WowMix = wowMix;
  FlutterMix = flutterMix;
  DriveMix = driveMix;
  Vhs = vhs;
  DropoutRandomState = dropoutState;
  DropoutLeft = left;
  DropoutDepth = depth;
  Dropout = dropout;
  Click = click;
  CrackleRandomState = crackleState;
  Crackle = crackle;
  plan.LastHold = last;
  HoldPhase = phase;
  HoldNow = now;
  return true;
}

void LoFi::TickModulatorsChunk(int32_t frames) {
  if (TickModulatorsWithoutEvents(frames)) return;
  ChunkPlan& plan = Chunk;
  GlidePairInto(WowDelay, WowDelayTarget, FlutterDelay, FlutterDelayTarget, FastCoef, plan.WowDelay, plan.FlutterDelay,
                frames);
  FadeInto(WowMix, WowMixTarget, SlowCoef, 1e-6f, plan.WowMix, frames);
  FadeInto(FlutterMix, FlutterMixTarget, SlowCoef, 1e-6f, plan.FlutterMix, frames);
  FadeInto(DriveMix, DriveMixTarget, SlowCoef, 1e-6f, plan.DriveMix, frames);
  FadeInto(Vhs, VhsTarget, SlowCoef, 1e-5f, plan.Vhs, frames);

  // No dropout possible, none running and none fading: every frame leaves all at +0.
  if (!(DropoutChance > 0.0f) && DropoutLeft < 1 && IsPlusZero(Dropout) && IsPlusZero(Click)) {
    DropoutDepth = 0.0f;
    for (int32_t i = 0; i < frames; ++i) plan.Dropout[i] = plan.Click[i] = 0.0f;
  } else {
    uint32_t state = DropoutRandomState;
    int32_t left = DropoutLeft;
    float depth = DropoutDepth, dropout = Dropout, click = Click;
    const float chance = DropoutChance, dropouts = Dropouts, sr = SampleRate;
    const float attack = DropoutAttack, release = DropoutRelease, clickDecay = ClickDecay;
    const auto glide = [&](int32_t i) {
      DropoutStep(left, depth, dropout, click, attack, release, clickDecay);
      plan.Dropout[i] = dropout;
      plan.Click[i] = click;
    };
    int32_t i = 0;
    while (i < frames) {
      // Every frame draws once; a draw below the chance starts a dropout on a frame where none
      // runs (left < 1). Sixteen draws at a time tell the next such frame.
      int32_t quiet = frames - i;
      bool starts = false;
      if (chance > 0.0f) {
        // Frames before the running dropout's end cannot start one: left counts down from here.
        const int32_t busy = left < 1 ? 0 : std::min(left, quiet);
        const int32_t first = lofi::NextDrawBelow(state, quiet, chance, busy);
        starts = first >= 0;
        if (starts) quiet = first;
      }
      if (left < 1 && IsPlusZero(depth) && IsPlusZero(dropout) && IsPlusZero(click)) {
        // Nothing runs or fades: each frame leaves all three at +0.
        for (const int32_t end = i + quiet; i < end; ++i) plan.Dropout[i] = plan.Click[i] = 0.0f;
      } else {
        for (const int32_t end = i + quiet; i < end; ++i) glide(i);
      }
      if (starts) {
        // Frame i's draw (taken above) starts a dropout.
        click = NoiseLevel;
        const float u2 = Unit(NextRandom(state));
        depth = (0.5f * dropouts + 0.5f) * (0.6f * u2 + 0.3f);
        left = static_cast<int32_t>((0.22f * u2 + 0.03f) * sr);
        glide(i);
        ++i;
      }
    }
    DropoutRandomState = state;
    DropoutLeft = left;
    DropoutDepth = depth;
    Dropout = dropout;
    Click = click;
  }

  // No crackle possible and none decaying: it stays +0 and the pan where it is.
  if (!(CrackleChance > 0.0f) && IsPlusZero(Crackle)) {
    for (int32_t i = 0; i < frames; ++i) {
      plan.Crackle[i] = 0.0f;
      plan.CracklePan[i] = CracklePan;
    }
  } else {
    // In locals: the stores into the plan could otherwise reach the members.
    uint32_t state = CrackleRandomState;
    float crackle = Crackle, decay = CrackleDecay, pan = CracklePan;
    const float chance = CrackleChance, level = CrackleLevel, sr = SampleRate;
    int32_t i = 0;
    while (i < frames) {
      // The frames before the next crackle: each frame's first draw, sixteen at a time, tells.
      int32_t quiet = frames - i;
      bool crackles = false;
      if (chance > 0.0f) {
        const int32_t first = lofi::NextDrawBelow(state, quiet, chance, 0);
        crackles = first >= 0;
        if (crackles) quiet = first;
      }
      if (IsPlusZero(crackle) && decay >= 0.0f && decay <= 3.4e38f) {
        // +0 x decay stays +0.
        for (const int32_t end = i + quiet; i < end; ++i) {
          plan.Crackle[i] = 0.0f;
          plan.CracklePan[i] = pan;
        }
      } else {
        for (const int32_t end = i + quiet; i < end; ++i) {
          crackle *= decay;
          if (crackle < 1e-7f) crackle = 0.0f;
          plan.Crackle[i] = crackle;
          plan.CracklePan[i] = pan;
        }
      }
      if (crackles) {
        // Frame i's first draw started this crackle (it is taken above).
        const float u = Unit(NextRandom(state));
        crackle = (0.85f * u * u * u + 0.15f) * level;
        decay = std::exp(-1.0f / ((0.0025f * u + 0.0005f) * sr));
        pan = 0.5f + 0.4f * (Unit(NextRandom(state)) - 0.5f);
        crackle *= decay;
        if (crackle < 1e-7f) crackle = 0.0f;
        plan.Crackle[i] = crackle;
        plan.CracklePan[i] = pan;
        ++i;
      }
    }
    CrackleRandomState = state;
    Crackle = crackle;
    CrackleDecay = decay;
    CracklePan = pan;
  }

  float phase = HoldPhase;
  const float step = HoldStep;
  bool now = HoldNow;
  int32_t last = -1;
  if (phase >= 0.0f && phase < 1.0f && step >= 0.0f && step < 1.0f) {
    // Two values below 1 sum to below 2 (the largest such sum, 2 - 2^-23, is a float): the floor
    // is 1 or 0, and phase - 0 is phase.
    for (int32_t i = 0; i < frames; ++i) {
      const float sum = phase + step;
      now = sum >= 1.0f;
      phase = now ? sum - 1.0f : sum;
      plan.HoldNow[i] = now;
      last = now ? i : last;
    }
  } else {
    for (int32_t i = 0; i < frames; ++i) {
      phase += step;
      now = phase >= 1.0f;
      phase -= std::floor(phase);
      plan.HoldNow[i] = now;
      last = now ? i : last;
    }
  }
  plan.LastHold = last;
  HoldPhase = phase;
  HoldNow = now;
  plan.Zero = (AllPlusZero(plan.WowMix, frames) ? kZeroWowMix : 0) | (AllPlusZero(plan.FlutterMix, frames) ? kZeroFlutterMix : 0) |
              (AllPlusZero(plan.DriveMix, frames) ? kZeroDriveMix : 0) | (AllPlusZero(plan.Vhs, frames) ? kZeroVhs : 0) |
              (AllPlusZero(plan.Dropout, frames) ? kZeroDropout : 0);
}

bool LoFi::BeginChunk(const int32_t bits[3], int32_t frames) {
  ChunkPlan& plan = Chunk;
  int32_t places[3];
  int32_t count = 0;
  for (int32_t p = 0; p < 3; ++p) {
    plan.Mode[p] = kFollowNone;
    if (bits[p] & (kLoFiTape | kLoFiVinyl)) places[count++] = p;
  }
  plan.EarlierCount = 0;
  if (count == 1) plan.Mode[places[0]] = kFollowLive;
  if (count >= 2) {
    // Every step of the follower moves the envelope down by at most the release factor, so from
    // 0.004 it stays above 0.0035 (the gates' target then is exactly 1) for a whole chunk at any
    // usual rate: the gates take one value sequence whatever the signal.
    const bool saturated = Envelope >= 0.004f && FollowRelease >= 0.999f;
    const bool hissFixed = HissAlways || saturated;
    const bool vinylFixed = VinylAlways || saturated;
    for (int32_t k = 0; k + 1 < count; ++k) {
      const int32_t b = bits[places[k]];
      // At hiss level 0 the hiss adds hs x 0 x gate, a zero whose sign is hs's whatever the gate.
      if ((b & kLoFiTape) && !(hissFixed || HissLevel == 0.0f)) return false;
      if ((b & kLoFiVinyl) && !vinylFixed) return false;
    }
    float hiss = HissGate, vinyl = VinylGate;
    const float c = SlowCoef;
    // A gate that one step toward 1 leaves with the same bits keeps them every step.
    const bool hissStays = !hissFixed || FloatBits(hiss + (1.0f - hiss) * c) == FloatBits(hiss);
    const bool vinylStays = !vinylFixed || FloatBits(vinyl + (1.0f - vinyl) * c) == FloatBits(vinyl);
    if (hissStays && vinylStays) {
      for (int32_t k = 0; k < count; ++k) {
        for (int32_t i = 0; i < frames; ++i) {
          plan.HissGate[places[k]][i] = hiss;
          plan.VinylGate[places[k]][i] = vinyl;
        }
      }
    } else {
      for (int32_t i = 0; i < frames; ++i) {
        for (int32_t k = 0; k < count; ++k) {
          if (hissFixed) hiss += (1.0f - hiss) * c;
          if (vinylFixed) vinyl += (1.0f - vinyl) * c;
          plan.HissGate[places[k]][i] = hiss;
          plan.VinylGate[places[k]][i] = vinyl;
        }
      }
    }
    for (int32_t k = 0; k + 1 < count; ++k) {
      plan.Mode[places[k]] = kFollowRecord;
      plan.Earlier[plan.EarlierCount++] = places[k];
    }
    plan.Mode[places[count - 1]] = kFollowReplay;
  }
  TickModulatorsChunk(frames);
  return true;
}

// The tape's per-channel state and the set-up its kernel reads, as locals for a chunk's loop.
struct TapeVars {
  float State, Vhs, Bump1, Bump2, Hiss, VhsHiss, Dropout;
  uint32_t Noise;
};
struct TapeCoefs {
  float DriveGain, TapeCoef, VhsCoef, Makeup, BumpA1, BumpA2, BumpA3, HissCoef, VhsHissCoef, HissLevel, DropoutCoef,
      Dropouts;
};

// The tape's hiss and dropouts on x (after its saturation, low-pass and VHS colouring).
static inline float TapeHissAndDropout(TapeVars& v, const TapeCoefs& k, float x, float vhs, float hissGate, float dropout,
                                float click) {
  const float n = NextNoise(v.Noise);
  v.Hiss = (v.Hiss - n) * k.HissCoef + n;
  float hs = n - 0.7f * v.Hiss;
  if (vhs > 0.0f) {
    v.VhsHiss = (v.VhsHiss - hs) * k.VhsHissCoef + hs;
    hs += (1.6f * v.VhsHiss - hs) * vhs;
  }
  x += hs * k.HissLevel * hissGate;
  if (dropout > 0.0f) {
    v.Dropout = (v.Dropout - x) * k.DropoutCoef + x;
    x = (x + (v.Dropout - x) * dropout) * (1.0f - dropout);
    if (vhs > 0.0f) x += n * click * 0.04f * k.Dropouts * vhs;
  } else {
    v.Dropout = x;
  }
  return x;
}

static inline float TapeKernel(TapeVars& v, const TapeCoefs& k, float x, float vhs, float driveMix, float hissGate,
                        float dropout, float click) {
  // +0 through a tape whose low-pass rests at +0 leaves both at +0 (the saturation of +0 is +0
  // and the mix adds (+0 - +0) x mix): only the hiss and dropout parts below need running.
  if ((FloatBits(x) | FloatBits(v.State)) == 0 && !(vhs > 0.0f)) return TapeHissAndDropout(v, k, x, vhs, hissGate, dropout, click);
  const float c = x * k.DriveGain;
  float sat;
  if (c > 3.0f) {
    sat = 1.0f;
  } else if (c < -3.0f) {
    sat = -1.0f;
  } else {
    const float c2 = c * c;
    sat = c * (c2 + 27.0f) / (9.0f * c2 + 27.0f);
  }
  // The VHS machine darkens further only where its low-pass is the lower one.
  float a = k.TapeCoef;
  if (k.VhsCoef > k.TapeCoef) a += (k.VhsCoef - k.TapeCoef) * vhs;
  const float target = sat * k.Makeup;
  v.State = (v.State - target) * a + target;
  x += (v.State - x) * driveMix;
  if (vhs > 0.0f) {
    v.Vhs = (v.Vhs - x) * k.VhsCoef + x;
    x += (v.Vhs - x) * vhs * driveMix;
    // Head bump: a state-variable band-pass around 40 Hz.
    const float e = x - v.Bump2;
    const float b = k.BumpA1 * v.Bump1 + k.BumpA2 * e;
    const float l = v.Bump2 + k.BumpA2 * v.Bump1 + k.BumpA3 * e;
    v.Bump1 = 2.0f * b - v.Bump1;
    v.Bump2 = 2.0f * l - v.Bump2;
    x += b * (1.4f * 0.33f) * vhs * driveMix;
  }
  return TapeHissAndDropout(v, k, x, vhs, hissGate, dropout, click);
}

struct VinylVars {
  float Wear, Cut, Surface, Rumble, Smooth;
  uint32_t Noise;
};
struct VinylCoefs {
  float WearCoef, CutCoef, SurfaceCoef, RumbleCoef, SurfaceLevel, PopSmoothing;
};

static inline float VinylKernel(VinylVars& v, const VinylCoefs& k, float x, float pan, float crackle, float vinylGate) {
  const float n = NextNoise(v.Noise);
  x = (v.Wear - x) * k.WearCoef + x;
  v.Wear = x;
  v.Cut = (v.Cut - x) * k.CutCoef + x;
  v.Surface = (v.Surface - n) * k.SurfaceCoef + n;
  v.Rumble = (v.Rumble - n) * k.RumbleCoef + n;
  v.Smooth = (v.Smooth - n) * k.PopSmoothing + n;
  const float pop = v.Smooth * crackle * pan;
  return (6.0f * v.Rumble + 1.5f * v.Surface) * k.SurfaceLevel * vinylGate + (x - v.Cut) + 2.0f * pop * vinylGate;
}

static inline float CrushKernel(float& held, float levels, float mix, float x, bool holdNow) {
  if (holdNow) held = std::floor(levels * x + 0.5f) / levels;
  return x + (held - x) * mix;
}

// The tape and vinyl kernels with both channels side by side in the two low lanes of a register:
// per lane the kernel's arithmetic in its order; the branches that differ between channels (the
// saturation's limits) are selects, the ones every frame shares (VHS, dropout) stay branches. The
// kernel's shortcut for a +0 sample through a resting low-pass is left out: under the bounds
// checked first (positive drive gain and make-up, poles and mixes in [0, 1]) the whole path gives
// the same +0. The bounds (every value below 1e30, every pole and mix in [0, 1]) keep the chunk
// finite, so no NaN (whose bits could depend on operand order) can arise. False when they fail.
namespace {

#include "engine/effects/LoFiChunkLanes.inc"

}  // namespace

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define CORVANTHE_LOFI_WIDE 1
namespace {
namespace wide {
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl")
#include "engine/effects/LoFiChunkLanes.inc"
#pragma GCC pop_options
}  // namespace wide
}  // namespace
#endif

inline float LoFi::WowStep(float x, int ch, float delay, float mix) {
  return ModulatedLine(WowLine[ch], WowUnsafe[ch], WowZeroRun[ch], x, delay, mix);
}

inline float LoFi::FlutterStep(float x, int ch, float delay, float mix) {
  return ModulatedLine(FlutterLine[ch], FlutterUnsafe[ch], FlutterZeroRun[ch], x, delay, mix);
}

inline float LoFi::CrushStep(float x, int ch, bool holdNow) { return CrushKernel(Held[ch], Levels, CrushMix, x, holdNow); }

inline float LoFi::TapeStep(float x, int ch, float vhs, float driveMix, float hissGate, float dropout, float click) {
  TapeVars v = LoadTape(ch);
  const TapeCoefs k = TapeSetup();
  x = TapeKernel(v, k, x, vhs, driveMix, hissGate, dropout, click);
  StoreTape(ch, v);
  return x;
}

inline float LoFi::VinylStep(float x, int ch, float crackle, float cracklePan, float vinylGate) {
  VinylVars v = LoadVinyl(ch);
  const VinylCoefs k = VinylSetup();
  x = VinylKernel(v, k, x, ch == 0 ? 1.0f - cracklePan : cracklePan, crackle, vinylGate);
  StoreVinyl(ch, v);
  return x;
}

float LoFi::ProcessChannel(float x, int ch, int32_t bits) {
  if (bits & kLoFiWow) x = WowStep(x, ch, WowDelay, WowMix);
  if (bits & kLoFiFlutter) x = FlutterStep(x, ch, FlutterDelay, FlutterMix);
  if (bits & kLoFiCrush) x = BlockDc(CrushDc[ch], x, CrushStep(x, ch, HoldNow), DcCoef, CrushMix);
  if (bits & kLoFiTape) x = BlockDc(TapeDc[ch], x, TapeStep(x, ch, Vhs, DriveMix, HissGate, Dropout, Click), DcCoef, DriveMix);
  if (bits & kLoFiVinyl) x = VinylStep(x, ch, Crackle, CracklePan, VinylGate);
  return x;
}

namespace {

std::atomic<bool> gWideLines{true};

// The two lines of a modulated module at mix +0 over plain samples, neither unsafe: each frame
// writes its sample and passes it on (ModulatedLine's dry path), only the +0 runs to count.
inline void LinesPass(DelayLine* lines, uint32_t* zeroRun, const float* left, const float* right, int32_t frames) {
  const float* in[2] = {left, right};
  for (int c = 0; c < 2; ++c) {
    DelayLine& line = lines[c];
    const uint32_t mask = line.Mask;
    float* buffer = line.Buffer.data();
    const uint32_t w = line.WriteIndex;
    // The ring's stretch two chunks on was last touched a whole ring ago, long out of the cache:
    // fetched now, the writes there need not wait for it (and the reads right behind them, which
    // take the written values from memory, need not wait for the writes).
    _mm_prefetch(reinterpret_cast<const char*>(buffer + ((w + 2u * kChunkFramesMax) & mask)), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(buffer + ((w + 3u * kChunkFramesMax - 1u) & mask)), _MM_HINT_T0);
    const int32_t first = static_cast<int32_t>(std::min(static_cast<uint32_t>(frames), mask + 1u - w));  // to the end
    lofi::CopyFloats(buffer + w, in[c], first);
    lofi::CopyFloats(buffer, in[c] + first, frames - first);
    line.WriteIndex = (w + static_cast<uint32_t>(frames)) & mask;
    int32_t lastNonZero = frames - 1;
    while (lastNonZero >= 0 && FloatBits(in[c][lastNonZero]) == 0u) --lastNonZero;
    zeroRun[c] = lastNonZero < 0 ? std::min(zeroRun[c] + static_cast<uint32_t>(frames), mask + 1u)
                                 : static_cast<uint32_t>(frames - 1 - lastNonZero);
  }
}

// The two lines of a modulated module over a chunk whose samples are all below 1e30 (so no line
// turns unsafe), neither line unsafe and every delay within [1, ring - 32]: the chunk is written
// first (no read reaches a cell written after its own frame), then the cubic reads of two frames
// (four where the processor has AVX2) of both channels run in one register. Per sample the same
// arithmetic as ModulatedLine.
inline bool LinesRun(DelayLine* lines, const int32_t* unsafe, uint32_t* zeroRun, float* left, float* right,
                     const float* delay, const float* mix, int32_t frames) {
  if ((unsafe[0] | unsafe[1]) != 0 || lines[0].Mask != lines[1].Mask || lines[0].WriteIndex != lines[1].WriteIndex)
    return false;
  const float longest = static_cast<float>(lines[0].Mask) - 31.0f;
  if (!lofi::AllWithin(delay, frames, 1.0f, longest)) return false;
  if (!(lofi::AllSmall(left, frames) && lofi::AllSmall(right, frames))) return false;
  const uint32_t mask = lines[0].Mask, start = lines[0].WriteIndex;
  LinesPass(lines, zeroRun, left, right, frames);
  const float* bufL = lines[0].Buffer.data();
  const float* bufR = lines[1].Buffer.data();
  // Per frame the fraction and the cell of At(whole - 1) of DelayLine::Read just after this
  // frame's write, four frames a step (the same truncation and subtraction).
  // Zeros past the chunk's frames as vector stores (an initializer becomes a string store).
  alignas(16) float in[2][kChunkFramesMax], delays[kChunkFramesMax], mixes[kChunkFramesMax];
  lofi::Fill16(in[0], 0.0f);
  lofi::Fill16(in[1], 0.0f);
  lofi::Fill16(mixes, 0.0f);
  alignas(16) float t[kChunkFramesMax];
  alignas(16) uint32_t at[kChunkFramesMax];
  lofi::Fill16(delays, 1.0f);
  lofi::CopyFloats(in[0], left, frames);
  lofi::CopyFloats(in[1], right, frames);
  lofi::CopyFloats(delays, delay, frames);
  lofi::CopyFloats(mixes, mix, frames);
  for (int32_t g = 0; g < kChunkFramesMax; g += 4) {
    const __m128 d = _mm_load_ps(delays + g);
    const __m128i whole = _mm_cvttps_epi32(d);
    _mm_store_ps(t + g, _mm_sub_ps(d, _mm_cvtepi32_ps(whole)));
    const __m128i frame = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(start + 1u + static_cast<uint32_t>(g))),
                                        _mm_setr_epi32(0, 1, 2, 3));
    _mm_store_si128(reinterpret_cast<__m128i*>(at + g), _mm_sub_epi32(frame, whole));
  }
  if (ProcessorHasAvx2() && gWideLines.load(std::memory_order_relaxed)) {
    ReadLoFiLinesAvx2(bufL, bufR, mask, at, t, in, mixes, left, right, frames);
    return true;
  }
  const __m128i minusZero = _mm_set1_epi32(INT32_MIN), zero = _mm_setzero_si128();
  for (int32_t i = 0; i < frames; i += 2) {
    const uint32_t p = at[i] & mask, q = at[i + 1] & mask;
    Float4 ym1, y0, y1, y2;
    if (p >= 3u && q >= 3u) {
      // Each frame's four cells in a row in each ring (y2 y1 y0 ym1), turned into lanes.
      __m128 pl = _mm_loadu_ps(bufL + p - 3u), pr = _mm_loadu_ps(bufR + p - 3u);
      __m128 ql = _mm_loadu_ps(bufL + q - 3u), qr = _mm_loadu_ps(bufR + q - 3u);
      _MM_TRANSPOSE4_PS(pl, pr, ql, qr);
      y2 = pl;
      y1 = pr;
      y0 = ql;
      ym1 = qr;
    } else {
      const auto cell = [mask](const float* b, uint32_t k) { return b[k & mask]; };
      ym1 = Set4(cell(bufL, p), cell(bufR, p), cell(bufL, q), cell(bufR, q));
      y0 = Set4(cell(bufL, p - 1u), cell(bufR, p - 1u), cell(bufL, q - 1u), cell(bufR, q - 1u));
      y1 = Set4(cell(bufL, p - 2u), cell(bufR, p - 2u), cell(bufL, q - 2u), cell(bufR, q - 2u));
      y2 = Set4(cell(bufL, p - 3u), cell(bufR, p - 3u), cell(bufL, q - 3u), cell(bufR, q - 3u));
    }
    const __m128 read = Cubic4(Set4(t[i], t[i], t[i + 1], t[i + 1]), ym1, y0, y1, y2);
    // [left i, right i, left i+1, right i+1]; ModulatedLine's mix, its dry path at mix +0.
    const __m128 pairs = _mm_castsi128_ps(_mm_unpacklo_epi64(
        _mm_castps_si128(_mm_unpacklo_ps(_mm_load_ss(in[0] + i), _mm_load_ss(in[1] + i))),
        _mm_castps_si128(_mm_unpacklo_ps(_mm_load_ss(in[0] + i + 1), _mm_load_ss(in[1] + i + 1)))));
    const __m128 m = Set4(mixes[i], mixes[i], mixes[i + 1], mixes[i + 1]);
    const __m128 wet = _mm_add_ps(pairs, _mm_mul_ps(_mm_sub_ps(read, pairs), m));
    const __m128i dry = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_castps_si128(pairs), minusZero),
                                         _mm_cmpeq_epi32(_mm_castps_si128(m), zero));
    alignas(16) float out[4];
    _mm_store_ps(out, _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(dry), pairs), _mm_andnot_ps(_mm_castsi128_ps(dry), wet)));
    left[i] = out[0];
    right[i] = out[1];
    if (i + 1 < frames) {
      left[i + 1] = out[2];
      right[i + 1] = out[3];
    }
  }
  return true;
}

}  // namespace

void AllowWideLoFiLines(bool allow) { gWideLines.store(allow, std::memory_order_relaxed); }

namespace {

// Whether the chunk kernels run in their AVX-512 form (the same switch as the wide line reads).
inline bool WideKernels() {
#if CORVANTHE_LOFI_WIDE
  return ProcessorHasAvx512() && gWideLines.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

#if CORVANTHE_LOFI_WIDE
// The form of a chunk kernel to run.
template <class Kernel>
inline Kernel* Pick(Kernel* baseline, Kernel* avx512) {
  return WideKernels() ? avx512 : baseline;
}
#define CORVANTHE_LOFI_KERNEL(name) Pick(name, wide::name)
#else
#define CORVANTHE_LOFI_KERNEL(name) name
#endif

}  // namespace

bool LoFi::CrushPasses(const float* left, const float* right) {
  // x + (held - x) x +0 is x for plain x and finite held: a held value below 1e31 stays finite
  // through the difference, and a hold of a plain x at up to 2^20 levels stays below that.
  const float levels = Levels;
  if (FloatBits(CrushMix) != 0u || !(levels >= 1.0f && levels <= 1048576.0f)) return false;
  if (!(std::fabs(Held[0]) < 1e31f && std::fabs(Held[1]) < 1e31f)) return false;
  const int32_t last = Chunk.LastHold;
  if (last >= 0) {
    Held[0] = std::floor(levels * left[last] + 0.5f) / levels;
    Held[1] = std::floor(levels * right[last] + 0.5f) / levels;
  }
  return true;
}

bool LoFi::TapePasses(const float* left, const float* right, const float* hissGate, int32_t frames) {
  // The saturation's low-pass reads x x gain; with a finite state, gain and make-up the mix adds
  // (state - x) x +0 and the hiss hs x +0 x gate, zeros that leave a plain x as it is.
  const float gain = DriveGain, makeup = Makeup, hissCoef = HissCoef;
  float a = TapeCoef;
  if (VhsCoef > TapeCoef) a += (VhsCoef - TapeCoef) * 0.0f;  // the kernel's pole at VHS amount +0
  if (!(gain > 0.0f && gain < 1e6f && makeup > 0.0f && makeup < 1e6f && a >= 0.0f && a < 1e6f)) return false;
  if (!(std::fabs(hissCoef) < 1e6f && std::fabs(HissState[0]) < 1e30f && std::fabs(HissState[1]) < 1e30f)) return false;
  if (!(std::fabs(TapeState[0]) < 1e30f && std::fabs(TapeState[1]) < 1e30f)) return false;
  if (!lofi::AllSmall(hissGate, frames)) return false;

  // The saturated targets of both channels, four frames a step (the kernel's arithmetic per
  // value), and both hiss generators' draws.
  // Zeros past the chunk's frames as vector stores (an initializer becomes a string store).
  alignas(16) float in[2][kChunkFrames], target[2][kChunkFrames], noise[2][kChunkFrames];
  for (float* row : {in[0], in[1], noise[0], noise[1]}) lofi::Fill16(row, 0.0f);
  lofi::CopyFloats(in[0], left, frames);
  lofi::CopyFloats(in[1], right, frames);
  SaturatedTargets(in[0], gain, makeup, target[0]);
  SaturatedTargets(in[1], gain, makeup, target[1]);
  lofi::NoiseRun(HissNoise[0], noise[0], frames);
  lofi::NoiseRun(HissNoise[1], noise[1], frames);

  // The four one-pole recurrences (left and right low-pass, left and right hiss filter) side by
  // side: each (state - in) x pole + in, as in the kernel.
  __m128 inputs[kChunkFrames];
  for (int32_t g = 0; g < kChunkFrames; g += 4) {
    __m128 tl = _mm_load_ps(target[0] + g), tr = _mm_load_ps(target[1] + g), nl = _mm_load_ps(noise[0] + g),
           nr = _mm_load_ps(noise[1] + g);
    _MM_TRANSPOSE4_PS(tl, tr, nl, nr);  // now frame g + k's four inputs each
    inputs[g] = tl;
    inputs[g + 1] = tr;
    inputs[g + 2] = nl;
    inputs[g + 3] = nr;
  }
  __m128 state = _mm_setr_ps(TapeState[0], TapeState[1], HissState[0], HissState[1]);
  const __m128 pole = _mm_setr_ps(a, a, hissCoef, hissCoef);
  for (int32_t i = 0; i < frames; ++i) state = Pole(state, inputs[i], pole);
  alignas(16) float out[4];
  _mm_store_ps(out, state);
  TapeState[0] = out[0];
  TapeState[1] = out[1];
  HissState[0] = out[2];
  HissState[1] = out[3];
  DropoutState[0] = left[frames - 1];
  DropoutState[1] = right[frames - 1];
  return true;
}

void LoFi::ProcessChunk(float* left, float* right, int32_t frames, int32_t place, int32_t bits) {
  if (bits == 0 || frames <= 0) return;  // no frame, nothing to step (the draws below take a frame)
  ChunkPlan& plan = Chunk;
  const int32_t mode = plan.Mode[place];
  float hissGate[kChunkFrames], vinylGate[kChunkFrames];
  if (mode == kFollowRecord) {
    lofi::PeaksInto(left, right, frames, plan.Peak[place]);
    lofi::CopyFloats(hissGate, plan.HissGate[place], frames);
    lofi::CopyFloats(vinylGate, plan.VinylGate[place], frames);
  } else if (mode != kFollowNone) {
    FollowChunk(place, left, right, frames, hissGate, vinylGate);
  }
  // Each module over the chunk before the next, the two channels side by side: per channel the
  // modules still run in their fixed order on every frame. A module whose input is all +0 and
  // whose state makes +0 of it (below) only moves what runs free.
  bool silent = AllPlusZero(left, frames) && AllPlusZero(right, frames);
  // Whether every sample is plain (finite, below 1e30, not -0), worked out once for as long as
  // the modules pass the signal on unchanged: a module at mix +0 passes a plain sample as it is.
  int32_t plainKnown = -1;
  const auto plain = [&] {
    if (plainKnown < 0) plainKnown = lofi::AllPlain(left, right, frames) ? 1 : 0;
    return plainKnown == 1;
  };
  // Wow and flutter: the same modulated lines, each over the chunk in turn.
  const auto modulated = [&](DelayLine* lines, int32_t* unsafe, uint32_t* zeroRun, const float* delay,
                             const float* mix, bool mixZero) {
    if (silent && mixZero && LineRests(lines, unsafe, zeroRun, frames)) {
      // Rings of +0 at mix +0: each frame writes +0 over +0 and passes its +0 on.
      return;
    }
    if ((unsafe[0] | unsafe[1]) == 0 && mixZero && plain()) {
      LinesPass(lines, zeroRun, left, right, frames);
      return;
    }
    if (!LinesRun(lines, unsafe, zeroRun, left, right, delay, mix, frames)) {
      for (int32_t i = 0; i < frames; ++i) {
        left[i] = ModulatedLine(lines[0], unsafe[0], zeroRun[0], left[i], delay[i], mix[i]);
        right[i] = ModulatedLine(lines[1], unsafe[1], zeroRun[1], right[i], delay[i], mix[i]);
      }
    }
    silent = false;
    plainKnown = -1;
  };
  if (bits & kLoFiWow) modulated(WowLine, WowUnsafe, WowZeroRun, plan.WowDelay, plan.WowMix, plan.Zero & kZeroWowMix);
  if (bits & kLoFiFlutter)
    modulated(FlutterLine, FlutterUnsafe, FlutterZeroRun, plan.FlutterDelay, plan.FlutterMix, plan.Zero & kZeroFlutterMix);
  // +0 through a crush holding +0: a hold takes floor(0.5) / levels = +0, and the mix adds
  // (+0 - +0) x mix, a zero that leaves +0.
  // The module inputs, for the DC blockers on what crush and tape add.
  alignas(16) float dcIn[2][kChunkFrames];
  const bool crushBlocks = (bits & kLoFiCrush) && !IsPlusZero(CrushMix);
  if (crushBlocks) {
    lofi::CopyFloats(dcIn[0], left, frames);
    lofi::CopyFloats(dcIn[1], right, frames);
  }
  bool crushRuns = (bits & kLoFiCrush) && !(silent && IsPlusZero(Held[0]) && IsPlusZero(Held[1]));
  if (crushRuns && plain() && CrushPasses(left, right)) crushRuns = false;
  // The states in locals for the loops (stores to the signal could otherwise alias them).
  if (crushRuns) {
    silent = false;
    plainKnown = -1;
    float heldL = Held[0], heldR = Held[1];
    const float levels = Levels, mix = CrushMix;
    if (!CORVANTHE_LOFI_KERNEL(CrushLanes)(heldL, heldR, levels, mix, left, right, plan.HoldNow, frames)) {
      for (int32_t i = 0; i < frames; ++i) {
        left[i] = CrushKernel(heldL, levels, mix, left[i], plan.HoldNow[i]);
        right[i] = CrushKernel(heldR, levels, mix, right[i], plan.HoldNow[i]);
      }
    }
    Held[0] = heldL;
    Held[1] = heldR;
  }
  if (crushBlocks) {
    alignas(16) float mix[kChunkFrames];
    lofi::Fill16(mix, CrushMix);
    BlockDcChunk(CrushDc, dcIn[0], dcIn[1], left, right, mix, DcCoef, frames);
    silent = false;
    plainKnown = -1;
  } else if (bits & kLoFiCrush) {
    CrushDc[0] = CrushDc[1] = 0.0f;
  }
  const bool tapeBlocks = (bits & kLoFiTape) && !(plan.Zero & kZeroDriveMix);
  bool tapeBlocked = false;
  if (tapeBlocks) {
    lofi::CopyFloats(dcIn[0], left, frames);
    lofi::CopyFloats(dcIn[1], right, frames);
  }
  if ((bits & kLoFiTape) && silent && IsPlusZero(TapeState[0]) && IsPlusZero(TapeState[1]) && IsPlusZero(HissLevel) &&
      (plan.Zero & kZeroVhs) && (plan.Zero & kZeroDropout)) {
    // +0 through a tape at rest without VHS or dropout: the saturation path is skipped (see
    // TapeKernel) and the hiss adds hs x +0 x gate, a zero that leaves +0; only the hiss
    // generators and their filters run on, and the dropout filters follow the +0.
    float noiseFilter[2] = {HissState[0], HissState[1]};
    uint32_t noise[2] = {HissNoise[0], HissNoise[1]};
    const float c = HissCoef;
    for (int32_t i = 0; i < frames; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        const float n = NextNoise(noise[ch]);
        noiseFilter[ch] = (noiseFilter[ch] - n) * c + n;
      }
    }
    for (int ch = 0; ch < 2; ++ch) {
      HissState[ch] = noiseFilter[ch];
      HissNoise[ch] = noise[ch];
      DropoutState[ch] = 0.0f;
    }
  } else if ((bits & kLoFiTape) && IsPlusZero(HissLevel) && (plan.Zero & kZeroDriveMix) && (plan.Zero & kZeroVhs) &&
             (plan.Zero & kZeroDropout) && plain() &&
             TapePasses(left, right, hissGate, frames)) {
    // At drive mix +0 without VHS or dropout the samples pass; the states moved on.
  } else if (bits & kLoFiTape) {
    TapeVars l = LoadTape(0), r = LoadTape(1);
    const TapeCoefs k = TapeSetup();
    if (CORVANTHE_LOFI_KERNEL(TapeLanes)(l, r, k, left, right, plan.Vhs, plan.DriveMix, hissGate, plan.Dropout,
                                         plan.Click, frames, tapeBlocks ? TapeDc : nullptr, DcCoef)) {
      tapeBlocked = tapeBlocks;
    } else {
      for (int32_t i = 0; i < frames; ++i) {
        const float vhs = plan.Vhs[i], drive = plan.DriveMix[i], dropout = plan.Dropout[i], click = plan.Click[i];
        left[i] = TapeKernel(l, k, left[i], vhs, drive, hissGate[i], dropout, click);
        right[i] = TapeKernel(r, k, right[i], vhs, drive, hissGate[i], dropout, click);
      }
    }
    StoreTape(0, l);
    StoreTape(1, r);
  }
  if (tapeBlocked) {
    // Done in the tape's loop.
  } else if (tapeBlocks) {
    BlockDcChunk(TapeDc, dcIn[0], dcIn[1], left, right, plan.DriveMix, DcCoef, frames);
  } else if (bits & kLoFiTape) {
    TapeDc[0] = TapeDc[1] = 0.0f;
  }
  if (bits & kLoFiVinyl) {
    VinylVars l = LoadVinyl(0), r = LoadVinyl(1);
    const VinylCoefs k = VinylSetup();
    if (!CORVANTHE_LOFI_KERNEL(VinylLanes)(l, r, k, left, right, plan.Crackle, plan.CracklePan, vinylGate,
                                           frames)) {
      for (int32_t i = 0; i < frames; ++i) {
        const float pan = plan.CracklePan[i], crackle = plan.Crackle[i];
        left[i] = VinylKernel(l, k, left[i], 1.0f - pan, crackle, vinylGate[i]);
        right[i] = VinylKernel(r, k, right[i], pan, crackle, vinylGate[i]);
      }
    }
    StoreVinyl(0, l);
    StoreVinyl(1, r);
  }
}

TapeVars LoFi::LoadTape(int ch) const {
  return {TapeState[ch], VhsState[ch], BumpState1[ch], BumpState2[ch], HissState[ch], VhsHissState[ch], DropoutState[ch],
          HissNoise[ch]};
}

void LoFi::StoreTape(int ch, const TapeVars& v) {
  TapeState[ch] = v.State;
  VhsState[ch] = v.Vhs;
  BumpState1[ch] = v.Bump1;
  BumpState2[ch] = v.Bump2;
  HissState[ch] = v.Hiss;
  VhsHissState[ch] = v.VhsHiss;
  DropoutState[ch] = v.Dropout;
  HissNoise[ch] = v.Noise;
}

TapeCoefs LoFi::TapeSetup() const {
  return {DriveGain, TapeCoef, VhsCoef, Makeup, BumpA1, BumpA2, BumpA3, HissCoef, VhsHissCoef, HissLevel, DropoutCoef,
          Dropouts};
}

VinylVars LoFi::LoadVinyl(int ch) const {
  return {WearState[ch], CutState[ch], SurfaceState[ch], RumbleState[ch], CrackleSmooth[ch], VinylNoise[ch]};
}

void LoFi::StoreVinyl(int ch, const VinylVars& v) {
  WearState[ch] = v.Wear;
  CutState[ch] = v.Cut;
  SurfaceState[ch] = v.Surface;
  RumbleState[ch] = v.Rumble;
  CrackleSmooth[ch] = v.Smooth;
  VinylNoise[ch] = v.Noise;
}

VinylCoefs LoFi::VinylSetup() const {
  return {WearCoef, VinylCutCoef, SurfaceCoef, RumbleCoef, SurfaceLevel, PopSmoothing};
}

}  // namespace corvanthe
