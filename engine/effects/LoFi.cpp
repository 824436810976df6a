#include "engine/effects/LoFi.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvanthe {
namespace {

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

inline uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Writes x into a modulated line and mixes its read in by mix. At mix +0 the result is x + (r -
// x) * 0, which is x itself for every finite r unless x is -0 (then the sign of r decides), so
// the read is skipped while x is small enough for finite reads and the line has held only such
// values within its reach (unsafe counts down from a ring's length after a larger one).
inline float ModulatedLine(DelayLine& line, int32_t& unsafe, float x, float delay, float mix) {
  line.Write(x);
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

  // The random wow segment and every generator run on across preparations.
  WowPhase = FlutterPhase = 0.0f;
  WowDelay = WowDelayTarget = FlutterDelay = FlutterDelayTarget = 1.0f;
  WowMix = FlutterMix = DriveMix = Vhs = 0.0f;
  HoldPhase = 1.0f;
  HoldNow = false;
  WowUnsafe[0] = WowUnsafe[1] = FlutterUnsafe[0] = FlutterUnsafe[1] = 0;
  SettingsSeen = false;  // the rate changed: every coefficient again
  for (int c = 0; c < 2; ++c) {
    Held[c] = TapeState[c] = HissState[c] = VhsState[c] = 0.0f;
    BumpState1[c] = BumpState2[c] = VhsHissState[c] = DropoutState[c] = 0.0f;
    CrackleSmooth[c] = SurfaceState[c] = RumbleState[c] = WearState[c] = CutState[c] = 0.0f;
  }
  Envelope = HissGate = VinylGate = 0.0f;
  Dropout = DropoutDepth = Click = Crackle = 0.0f;
  DropoutLeft = 0;
}

void LoFi::Setup(const LoFiSettings& s) {
  const float sr = SampleRate;
  const float tick = static_cast<float>(kTickSamples);
  // What needs exp, pow or exp2 follows the settings alone: worked out again when they change.
  const bool changed = !(SettingsSeen && s == LastSettings);
  if (changed) {
    LastSettings = s;
    SettingsSeen = true;
  }

  // Wow: sine or smoothed random.
  const float wowDepth = s.WowOn ? s.WowDepth : 0.0f;
  const float wowStep = tick * s.WowRate / sr;
  WowPhase = Wrap01(WowPhase + wowStep);
  FlutterPhase = Wrap01(FlutterPhase + tick * s.FlutterRate / sr);
  if (changed) WowSwing = DelaySwing(wowDepth, s.WowRate, sr);
  float v;
  if (s.WowRandom) {
    RandomPhase += wowStep;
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
  WowMixTarget = wowDepth > 0.0f ? 1.0f : 0.0f;

  // Flutter: sine only.
  const float flutterDepth = s.FlutterOn ? s.FlutterDepth : 0.0f;
  if (changed) FlutterSwing = DelaySwing(flutterDepth, s.FlutterRate, sr);
  FlutterDelayTarget =
      ModulatedDelay(FlutterSwing < 0.0f ? 0.0f : std::sin(kTwoPi * FlutterPhase), FlutterSwing, sr);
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
    }
  HissLevel = 0.03f * h * h;
  HissAlways = s.TapeHissAlways;

  // VHS and dropouts.
  VhsTarget = s.TapeVhs ? 1.0f : 0.0f;
  Dropouts = s.TapeOn ? s.TapeDropouts : 0.0f;
  DropoutChance = Dropouts > 0.0f ? (1.9f * Dropouts * Dropouts + 0.1f) / sr : 0.0f;
  VhsCoef = CutoffCoefficient(std::min(9000.0f - 4000.0f * d, 0.45f * sr), sr);

  // Vinyl.
  const float c = s.VinylCrackle, n = s.VinylNoise, w = s.VinylWear;
  VinylAlways = s.VinylAlways;
  CrackleChance = c > 0.0f ? (70.0f * c * c + 2.0f) * (2.0f * w + 1.0f) / sr : 0.0f;
  CrackleLevel = 0.12f * c;
  SurfaceLevel = 0.02f * n * n;
  if (changed) {
    WearCoef = CutoffCoefficient(std::min(16000.0f * std::pow(0.28125f, w), 0.45f * sr), sr);
    VinylCutCoef = CutoffCoefficient(25.0f * std::pow(7.2f, w), sr);
  }
  FlushTinyStates();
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
      Click = 1.0f;
      const float u2 = Unit(NextRandom(DropoutRandomState));
      DropoutDepth = (0.5f * Dropouts + 0.5f) * (0.6f * u2 + 0.3f);
      DropoutLeft = static_cast<int32_t>((0.22f * u2 + 0.03f) * SampleRate);
    }
  }
  // The running dropout ends even when dropouts are switched off meanwhile.
  if (DropoutLeft < 1) {
    DropoutDepth = 0.0f;
  } else {
    --DropoutLeft;
  }
  Dropout += (DropoutDepth - Dropout) * (DropoutDepth > Dropout ? DropoutAttack : DropoutRelease);
  if (DropoutDepth == 0.0f && Dropout < 1e-6f) Dropout = 0.0f;
  Click *= ClickDecay;
  if (Click < 1e-7f) Click = 0.0f;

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
  const float s = std::clamp((Envelope - 0.0005f) / 0.003f, 0.0f, 1.0f);
  HissGate += ((HissAlways ? 1.0f : s) - HissGate) * SlowCoef;
  VinylGate += ((VinylAlways ? 1.0f : s) - VinylGate) * SlowCoef;
  if (!HissAlways && s == 0.0f && HissGate < 1e-5f) HissGate = 0.0f;
  if (!VinylAlways && s == 0.0f && VinylGate < 1e-5f) VinylGate = 0.0f;
}

void LoFi::Process(float& left, float& right, int32_t bits) {
  if (bits == 0) return;
  if (bits & (kLoFiTape | kLoFiVinyl)) Follow(std::max(std::fabs(left), std::fabs(right)));
  left = ProcessChannel(left, 0, bits);
  right = ProcessChannel(right, 1, bits);
}

namespace {

inline bool IsPlusZero(float v) { return Bits(v) == 0u; }

// A value gliding to its target by c, once per frame. Resting on its target (not -0) it stays
// bit for bit: v + (t - v) x c = v + 0.
inline void GlideInto(float& value, float target, float c, float* out, int32_t frames) {
  float v = value;
  if (v == target && std::isfinite(v) && !(v == 0.0f && std::signbit(v))) {
    for (int32_t i = 0; i < frames; ++i) out[i] = v;
    return;
  }
  for (int32_t i = 0; i < frames; ++i) {
    v += (target - v) * c;
    out[i] = v;
  }
  value = v;
}

// The same for a mix that snaps to 0 below limit once its target is 0; at +0 with target +0 it
// stays +0.
inline void FadeInto(float& value, float target, float c, float limit, float* out, int32_t frames) {
  float v = value;
  if (IsPlusZero(v) && IsPlusZero(target)) {
    for (int32_t i = 0; i < frames; ++i) out[i] = 0.0f;
    return;
  }
  for (int32_t i = 0; i < frames; ++i) {
    v += (target - v) * c;
    if (target == 0.0f && v < limit) v = 0.0f;
    out[i] = v;
  }
  value = v;
}

}  // namespace

void LoFi::TickModulatorsChunk(int32_t frames) {
  ChunkPlan& plan = Chunk;
  GlideInto(WowDelay, WowDelayTarget, FastCoef, plan.WowDelay, frames);
  GlideInto(FlutterDelay, FlutterDelayTarget, FastCoef, plan.FlutterDelay, frames);
  FadeInto(WowMix, WowMixTarget, SlowCoef, 1e-6f, plan.WowMix, frames);
  FadeInto(FlutterMix, FlutterMixTarget, SlowCoef, 1e-6f, plan.FlutterMix, frames);
  FadeInto(DriveMix, DriveMixTarget, SlowCoef, 1e-6f, plan.DriveMix, frames);
  FadeInto(Vhs, VhsTarget, SlowCoef, 1e-5f, plan.Vhs, frames);

  // No dropout possible, none running and none fading: every frame leaves all at +0.
  if (!(DropoutChance > 0.0f) && DropoutLeft < 1 && IsPlusZero(Dropout) && IsPlusZero(Click)) {
    DropoutDepth = 0.0f;
    for (int32_t i = 0; i < frames; ++i) plan.Dropout[i] = plan.Click[i] = 0.0f;
  } else {
    for (int32_t i = 0; i < frames; ++i) {
      if (DropoutChance > 0.0f) {
        const float u = Unit(NextRandom(DropoutRandomState));
        if (DropoutLeft < 1 && u < DropoutChance) {
          Click = 1.0f;
          const float u2 = Unit(NextRandom(DropoutRandomState));
          DropoutDepth = (0.5f * Dropouts + 0.5f) * (0.6f * u2 + 0.3f);
          DropoutLeft = static_cast<int32_t>((0.22f * u2 + 0.03f) * SampleRate);
        }
      }
      if (DropoutLeft < 1) {
        DropoutDepth = 0.0f;
      } else {
        --DropoutLeft;
      }
      Dropout += (DropoutDepth - Dropout) * (DropoutDepth > Dropout ? DropoutAttack : DropoutRelease);
      if (DropoutDepth == 0.0f && Dropout < 1e-6f) Dropout = 0.0f;
      Click *= ClickDecay;
      if (Click < 1e-7f) Click = 0.0f;
      plan.Dropout[i] = Dropout;
      plan.Click[i] = Click;
    }
  }

  // No crackle possible and none decaying: it stays +0 and the pan where it is.
  if (!(CrackleChance > 0.0f) && IsPlusZero(Crackle)) {
    for (int32_t i = 0; i < frames; ++i) {
      plan.Crackle[i] = 0.0f;
      plan.CracklePan[i] = CracklePan;
    }
  } else {
    for (int32_t i = 0; i < frames; ++i) {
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
      plan.Crackle[i] = Crackle;
      plan.CracklePan[i] = CracklePan;
    }
  }

  for (int32_t i = 0; i < frames; ++i) {
    HoldPhase += HoldStep;
    HoldNow = HoldPhase >= 1.0f;
    HoldPhase -= std::floor(HoldPhase);
    plan.HoldNow[i] = HoldNow;
  }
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
    for (int32_t i = 0; i < frames; ++i) {
      for (int32_t k = 0; k < count; ++k) {
        if (hissFixed) hiss += (1.0f - hiss) * SlowCoef;
        if (vinylFixed) vinyl += (1.0f - vinyl) * SlowCoef;
        plan.HissGate[places[k]][i] = hiss;
        plan.VinylGate[places[k]][i] = vinyl;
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

inline float LoFi::TapeHissAndDropout(float x, int ch, float vhs, float hissGate, float dropout, float click) {
  const float n = NextNoise(HissNoise[ch]);
  HissState[ch] = (HissState[ch] - n) * HissCoef + n;
  float hs = n - 0.7f * HissState[ch];
  if (vhs > 0.0f) {
    VhsHissState[ch] = (VhsHissState[ch] - hs) * VhsHissCoef + hs;
    hs += (1.6f * VhsHissState[ch] - hs) * vhs;
  }
  x += hs * HissLevel * hissGate;
  if (dropout > 0.0f) {
    DropoutState[ch] = (DropoutState[ch] - x) * DropoutCoef + x;
    x = (x + (DropoutState[ch] - x) * dropout) * (1.0f - dropout);
    if (vhs > 0.0f) x += n * click * 0.04f * Dropouts * vhs;
  } else {
    DropoutState[ch] = x;
  }
  return x;
}

inline float LoFi::WowStep(float x, int ch, float delay, float mix) {
  return ModulatedLine(WowLine[ch], WowUnsafe[ch], x, delay, mix);
}

inline float LoFi::FlutterStep(float x, int ch, float delay, float mix) {
  return ModulatedLine(FlutterLine[ch], FlutterUnsafe[ch], x, delay, mix);
}

inline float LoFi::CrushStep(float x, int ch, bool holdNow) {
  if (holdNow) Held[ch] = std::floor(Levels * x + 0.5f) / Levels;
  return x + (Held[ch] - x) * CrushMix;
}

inline float LoFi::TapeStep(float x, int ch, float vhs, float driveMix, float hissGate, float dropout, float click) {
  // +0 through a tape whose low-pass rests at +0 leaves both at +0 (the saturation of +0 is +0
  // and the mix adds (+0 - +0) x mix): only the hiss and dropout parts below need running.
  if ((Bits(x) | Bits(TapeState[ch])) == 0 && !(vhs > 0.0f))
    return TapeHissAndDropout(x, ch, vhs, hissGate, dropout, click);
  const float c = x * DriveGain;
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
  float a = TapeCoef;
  if (VhsCoef > TapeCoef) a += (VhsCoef - TapeCoef) * vhs;
  const float target = sat * Makeup;
  TapeState[ch] = (TapeState[ch] - target) * a + target;
  x += (TapeState[ch] - x) * driveMix;
  if (vhs > 0.0f) {
    VhsState[ch] = (VhsState[ch] - x) * VhsCoef + x;
    x += (VhsState[ch] - x) * vhs * driveMix;
    // Head bump: a state-variable band-pass around 40 Hz.
    const float e = x - BumpState2[ch];
    const float b = BumpA1 * BumpState1[ch] + BumpA2 * e;
    const float l = BumpState2[ch] + BumpA2 * BumpState1[ch] + BumpA3 * e;
    BumpState1[ch] = 2.0f * b - BumpState1[ch];
    BumpState2[ch] = 2.0f * l - BumpState2[ch];
    x += b * (1.4f * 0.33f) * vhs * driveMix;
  }
  return TapeHissAndDropout(x, ch, vhs, hissGate, dropout, click);
}

inline float LoFi::VinylStep(float x, int ch, float crackle, float cracklePan, float vinylGate) {
  const float n = NextNoise(VinylNoise[ch]);
  x = (WearState[ch] - x) * WearCoef + x;
  WearState[ch] = x;
  CutState[ch] = (CutState[ch] - x) * VinylCutCoef + x;
  SurfaceState[ch] = (SurfaceState[ch] - n) * SurfaceCoef + n;
  RumbleState[ch] = (RumbleState[ch] - n) * RumbleCoef + n;
  CrackleSmooth[ch] = (CrackleSmooth[ch] - n) * 0.35f + n;
  const float pan = ch == 0 ? 1.0f - cracklePan : cracklePan;
  const float pop = CrackleSmooth[ch] * crackle * pan;
  return (6.0f * RumbleState[ch] + 1.5f * SurfaceState[ch]) * SurfaceLevel * vinylGate + (x - CutState[ch]) +
         2.0f * pop * vinylGate;
}

float LoFi::ProcessChannel(float x, int ch, int32_t bits) {
  if (bits & kLoFiWow) x = WowStep(x, ch, WowDelay, WowMix);
  if (bits & kLoFiFlutter) x = FlutterStep(x, ch, FlutterDelay, FlutterMix);
  if (bits & kLoFiCrush) x = CrushStep(x, ch, HoldNow);
  if (bits & kLoFiTape) x = TapeStep(x, ch, Vhs, DriveMix, HissGate, Dropout, Click);
  if (bits & kLoFiVinyl) x = VinylStep(x, ch, Crackle, CracklePan, VinylGate);
  return x;
}

void LoFi::ProcessChunk(float* left, float* right, int32_t frames, int32_t place, int32_t bits) {
  if (bits == 0) return;
  ChunkPlan& plan = Chunk;
  const int32_t mode = plan.Mode[place];
  float hissGate[kChunkFrames], vinylGate[kChunkFrames];
  if (mode == kFollowRecord) {
    for (int32_t i = 0; i < frames; ++i) {
      plan.Peak[place][i] = std::max(std::fabs(left[i]), std::fabs(right[i]));
      hissGate[i] = plan.HissGate[place][i];
      vinylGate[i] = plan.VinylGate[place][i];
    }
  } else if (mode != kFollowNone) {
    for (int32_t i = 0; i < frames; ++i) {
      if (mode == kFollowReplay) {
        for (int32_t k = 0; k < plan.EarlierCount; ++k) Follow(plan.Peak[plan.Earlier[k]][i]);
      }
      Follow(std::max(std::fabs(left[i]), std::fabs(right[i])));
      hissGate[i] = HissGate;
      vinylGate[i] = VinylGate;
    }
  }
  // Each module over the chunk before the next, the two channels side by side: per channel the
  // modules still run in their fixed order on every frame.
  if (bits & kLoFiWow) {
    for (int32_t i = 0; i < frames; ++i) {
      left[i] = WowStep(left[i], 0, plan.WowDelay[i], plan.WowMix[i]);
      right[i] = WowStep(right[i], 1, plan.WowDelay[i], plan.WowMix[i]);
    }
  }
  if (bits & kLoFiFlutter) {
    for (int32_t i = 0; i < frames; ++i) {
      left[i] = FlutterStep(left[i], 0, plan.FlutterDelay[i], plan.FlutterMix[i]);
      right[i] = FlutterStep(right[i], 1, plan.FlutterDelay[i], plan.FlutterMix[i]);
    }
  }
  if (bits & kLoFiCrush) {
    for (int32_t i = 0; i < frames; ++i) {
      left[i] = CrushStep(left[i], 0, plan.HoldNow[i]);
      right[i] = CrushStep(right[i], 1, plan.HoldNow[i]);
    }
  }
  if (bits & kLoFiTape) {
    for (int32_t i = 0; i < frames; ++i) {
      left[i] = TapeStep(left[i], 0, plan.Vhs[i], plan.DriveMix[i], hissGate[i], plan.Dropout[i], plan.Click[i]);
      right[i] = TapeStep(right[i], 1, plan.Vhs[i], plan.DriveMix[i], hissGate[i], plan.Dropout[i], plan.Click[i]);
    }
  }
  if (bits & kLoFiVinyl) {
    for (int32_t i = 0; i < frames; ++i) {
      left[i] = VinylStep(left[i], 0, plan.Crackle[i], plan.CracklePan[i], vinylGate[i]);
      right[i] = VinylStep(right[i], 1, plan.Crackle[i], plan.CracklePan[i], vinylGate[i]);
    }
  }
}

}  // namespace corvanthe
