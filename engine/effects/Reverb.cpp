#include "engine/effects/Reverb.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/Lanes4.h"

namespace corvanthe {
namespace {

inline float Fraction(float x) { return x - std::floor(x); }

inline float Unit(uint32_t state) { return static_cast<float>(state >> 8) * (1.0f / 16777216.0f); }

// In-place 8-point Walsh-Hadamard transform, scaled to keep the energy.
inline void Hadamard8(float* x) {
  for (int span = 1; span < 8; span <<= 1) {
    for (int i = 0; i < 8; i += 2 * span) {
      for (int j = i; j < i + span; ++j) {
        const float a = x[j], b = x[j + span];
        x[j] = a + b;
        x[j + span] = a - b;
      }
    }
  }
  for (int i = 0; i < 8; ++i) x[i] *= 0.35355338f;
}

#if CORVANTHE_LANES4
// DelayLine::Read of four lines at once, each at its own depth: the four neighbours are gathered
// per line, the cubic runs in lanes with the scalar form's order of operations.
inline Float4 ReadLines4(const DelayLine* lines, Float4 depth) {
  const __m128i whole = _mm_cvttps_epi32(depth);
  const Float4 t = Sub4(depth, _mm_cvtepi32_ps(whole));
  alignas(16) int32_t index[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(index), whole);
  // Built in registers, not through a small array: four narrow stores read back as one wide
  // load stall the processor.
  const DelayLine &l0 = lines[0], &l1 = lines[1], &l2 = lines[2], &l3 = lines[3];
  const int32_t i0 = index[0], i1 = index[1], i2 = index[2], i3 = index[3];
  const Float4 a = _mm_setr_ps(l0.At(i0 - 1), l1.At(i1 - 1), l2.At(i2 - 1), l3.At(i3 - 1));
  const Float4 b = _mm_setr_ps(l0.At(i0), l1.At(i1), l2.At(i2), l3.At(i3));
  const Float4 c = _mm_setr_ps(l0.At(i0 + 1), l1.At(i1 + 1), l2.At(i2 + 1), l3.At(i3 + 1));
  const Float4 d = _mm_setr_ps(l0.At(i0 + 2), l1.At(i1 + 2), l2.At(i2 + 2), l3.At(i3 + 2));
  return Cubic4(t, a, b, c, d);
}

// Hadamard8 of the eight values lo, hi into out (8 floats) in two registers. Each butterfly
// forms a + b and a - b from the same operands as the scalar form, so the bits agree.
inline void Hadamard8Lanes(Float4 lo, Float4 hi, float* out) {
  const auto butterfly = [](Float4 v, Float4 swapped, Float4 upperMask) {
    // Lower element of each pair: v + swapped; upper: swapped - v (its partner minus itself).
    return Select4(upperMask, Sub4(swapped, v), Add4(v, swapped));
  };
  const Float4 odd = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
  const Float4 upperHalf = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, -1));
  lo = butterfly(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)), odd);
  hi = butterfly(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)), odd);
  lo = butterfly(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)), upperHalf);
  hi = butterfly(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)), upperHalf);
  const Float4 scale = Splat4(0.35355338f);
  Store4(out, Mul4(Add4(lo, hi), scale));
  Store4(out + 4, Mul4(Sub4(lo, hi), scale));
}
#endif

// The power a DelayLine::Read at fraction t passes at w radians per sample.
double CubicReadPower(double t, double w) {
  const double t2 = t * t, t3 = t2 * t;
  // The read's weights on y(i - 1), y(i), y(i + 1), y(i + 2); y(i + k) lies k samples earlier.
  const double w0 = -0.5 * t + t2 - 0.5 * t3, w1 = 1.0 - 2.5 * t2 + 1.5 * t3;
  const double w2 = 0.5 * t + 2.0 * t2 - 1.5 * t3, w3 = -0.5 * t2 + 0.5 * t3;
  const double re = w0 * std::cos(w) + w1 + w2 * std::cos(w) + w3 * std::cos(2.0 * w);
  const double im = w0 * std::sin(w) - w2 * std::sin(w) - w3 * std::sin(2.0 * w);
  return re * re + im * im;
}

// One side's top filter at write position w of its ring (the newest input x, stored there).
inline float TopFilter(float* ring, uint32_t w, int32_t stride, const float (&taps)[4], float x) {
  constexpr uint32_t kMask = Reverb::kTopRing - 1;
  const auto at = [&](int k) { return ring[(w - static_cast<uint32_t>(k * stride)) & kMask]; };
  ring[w & kMask] = x;
  return taps[3] * (x + at(6)) + taps[2] * (at(1) + at(5)) + taps[1] * (at(2) + at(4)) + taps[0] * at(3);
}

}  // namespace

SpringReverb::SpringReverb() {
  Branches[0].LfoPhase = 0.0f;
  Branches[1].LfoPhase = 0.33f;
  Branches[2].LfoPhase = 0.67f;
  Stages.assign(kAllPassStages, AllPass{});
}

void SpringReverb::Prepare(float sampleRate) {
  SampleRate = sampleRate;
  for (Branch& b : Branches) b.Line.Prepare(68u + static_cast<uint32_t>(0.08f * sampleRate));
  Smoothing = SmoothingCoefficient(0.15f, sampleRate);
  Spread = std::max(1, static_cast<int32_t>(std::lround(sampleRate / 48000.0f)));
  Stages.assign(static_cast<size_t>(Spread) * kAllPassStages, AllPass{});
  Clear();
}

void SpringReverb::Clear() {
  for (AllPass& s : Stages) s = AllPass{};
  SpreadPhase = 0;
  for (Branch& b : Branches) {
    b.DampState = 0.0f;
    b.Length = -1.0f;
  }
}

void SpringReverb::Setup(float size, float decay, float damp, float mod, int tick) {
  const float sr = SampleRate;
  const float k = 0.8f * size + 0.6f;
  // The all-pass chain adds its own group delay to every round trip; spread out, the chain
  // delays Spread times as many samples as at 48 kHz, the same time.
  const float dispersion = Spread == 1 ? 61.2f / (1.49f - 1.4f * std::cos(kTwoPi * 2000.0f / sr))
                                       : float(Spread) * 61.2f / (1.49f - 1.4f * std::cos(kTwoPi * 2000.0f / 48000.0f));
  constexpr float kBase[kBranches] = {0.031f, 0.037f, 0.043f};
  constexpr float kLfoHz[kBranches] = {0.53f, 0.67f, 0.81f};
  const float maxLength = 0.08f * sr;
  for (int i = 0; i < kBranches; ++i) {
    Branch& b = Branches[i];
    b.Target = std::min(k * kBase[i] * sr, maxLength);
    if (b.Length < 0.0f) b.Length = b.Target;
    b.LineGain = std::pow(10.0f, -3.0f * (b.Target + dispersion) / sr / decay);
    b.LfoPhase = Fraction(b.LfoPhase + float(tick) * kLfoHz[i] / sr);
    b.LfoValue = std::sin(kTwoPi * b.LfoPhase);
  }
  ModDepth = mod * 0.0008f * sr;
  // A plain one-pole, unlike the hall's: matched to 48 kHz's loss at 12 kHz it loses less in
  // the octaves around 2 kHz, where the spring rings longest, and they rang 10 to 15 % longer
  // at 96 and 192 kHz; plain, they ring within a few percent.
  DampCoef = CutoffCoefficient(7000.0f * std::pow(2.0f / 7.0f, damp), sr);
  Smoothing = SmoothingCoefficient(0.15f, sr);
}

void SpringReverb::Process(float x, float freeze, float& outL, float& outR) {
  float y[kBranches];
  for (int i = 0; i < kBranches; ++i) {
    Branch& b = Branches[i];
    b.Length += (b.Target - b.Length) * Smoothing;
    const float d = std::max(2.0f, b.Length + b.LfoValue * ModDepth);
    y[i] = b.Line.Read(d) + 1e-18f;
  }
  AllPass* chain = Stages.data() + SpreadPhase * kAllPassStages;
  for (int k = 0; k < kAllPassStages; ++k) chain[k].Step(y);
  if (++SpreadPhase == Spread) SpreadPhase = 0;
  float o[kBranches];
  for (int i = 0; i < kBranches; ++i) {
    Branch& b = Branches[i];
    b.DampState = (1.0f - freeze) * DampCoef * (b.DampState - y[i]) + y[i];
    o[i] = b.DampState;
    b.Line.Write(((0.9999f - b.LineGain) * freeze + b.LineGain) * b.DampState + x);
  }
  outL = (o[0] + 0.5f * o[2]) * 0.42f;
  outR = (o[1] - 0.5f * o[2]) * 0.42f;
}

float ShimmerShifter::Process(float x) {
  Line.Write(x);
  Phase = Fraction(Phase + Increment);
  const float w = 0.5f - 0.5f * std::cos(kTwoPi * Phase);
  return (1.0f - w) * Line.Read(Fraction(Phase + 0.5f) * Window + 2.0f) +
         w * Line.Read(Phase * Window + 2.0f);
}

void Reverb::Prepare(float sampleRate) {
  SampleRate = sampleRate;
  // Each ring holds the longest length its line takes with size and mod at most 1, plus room for
  // the cubic's neighbours and a chunk: rings no longer than needed keep the hall's memory
  // close at hand (every ring is walked through once per turn).
  for (int g = 0; g < kDiffuserStages; ++g)
    for (DelayLine& line : Diffuser[g])
      line.Prepare(68u + static_cast<uint32_t>((0.007f * float(1 << g) + 0.004f) * 2.0f * sampleRate));
  for (DelayLine& line : Network) line.Prepare(68u + static_cast<uint32_t>(0.185f * sampleRate));
  for (int i = 0; i < kChannels; ++i) NetworkLimit[i] = std::min(0.45f * sampleRate, float(Network[i].Mask) - 40.0f);
  PreDelayL.Prepare(12u + static_cast<uint32_t>(0.26f * sampleRate));
  PreDelayR.Prepare(12u + static_cast<uint32_t>(0.26f * sampleRate));
  for (ShimmerShifter& s : Shifters) {
    s.Line.Prepare(static_cast<uint32_t>(0.05f * sampleRate) + 12u);
    s.Window = 0.05f * sampleRate;
    s.Phase = 0.0f;
  }
  Smoothing = SmoothingCoefficient(0.15f, sampleRate);
  NetworkPathGlides = sampleRate > 48000.0f;
  NetworkGlide = NetworkPathGlides ? SmoothingCoefficient(0.001f, sampleRate) : Smoothing;
  NetworkPathCoef = 1.0 - std::exp(-double(kTickFrames) / (0.15 * double(sampleRate)));
  NetworkReadLoss = ReadLossBeyond48k(sampleRate);
  TopMatched = sampleRate != 48000.0f;
  TopStride = std::clamp(static_cast<int32_t>(std::lround(sampleRate / 96000.0f)), 1, (kTopRing - 1) / 6);
  TopWrite = 0;
  TopTaps[0] = 1.0f;
  TopTaps[1] = TopTaps[2] = TopTaps[3] = 0.0f;
  std::fill(std::begin(TopHistoryL), std::end(TopHistoryL), 0.0f);
  std::fill(std::begin(TopHistoryR), std::end(TopHistoryR), 0.0f);
  ModeCoef = SmoothingCoefficient(0.03f, sampleRate);
  FreezeCoef = SmoothingCoefficient(0.05f, sampleRate);

  // The same seed every time, so a preset sounds the same after every preparation.
  uint32_t state = 305441741u;
  for (int g = 0; g < kDiffuserStages; ++g) {
    for (int i = 0; i < kChannels; ++i) {
      TapPosition[g][i] = (Unit(NextRandom(state)) + float(i)) / 8.0f;
      TapSign[g][i] = Unit(NextRandom(state)) < 0.5f ? -1.0f : 1.0f;
      TapLane[g][i] = (1 + 5 * g + 3 * i) % 8;
    }
    for (int i = 0; i < kChannels; ++i) TapSource[g][TapLane[g][i]] = i;
    // A stage whose every read is +0 puts out its signed zeros mixed.
    float out[kChannels];
    for (int i = 0; i < kChannels; ++i) out[TapLane[g][i]] = TapSign[g][i] * 0.0f;
    Hadamard8(out);
    std::copy(out, out + kChannels, StagePattern[g]);
  }
  ClearQuietRuns();
  SetupInputs.Forget();

  for (int i = 0; i < kChannels; ++i) {
    NetworkLength[i] = -1.0f;
    DampState[i] = 0.0f;
  }
  InputHighpass[0] = InputHighpass[1] = 0.0f;
  ModPhase = 0.0f;
  LengthsSet = false;
  TypeSet = false;
  HallIn = HallOut = 1.0f;
  SpringIn = SpringOut = 0.0f;
  HallActive = true;
  SpringActive = false;
  HallSilence = SpringSilence = 0;
  Freeze = Shimmer = 0.0f;
  for (int c = 0; c < 2; ++c) {
    ShimmerFeedback[c] = ShimmerLowState[c] = ShimmerHighState[c] = 0.0f;
  }
  Spring.Prepare(sampleRate);
}

void Reverb::Setup(const ReverbSettings& s) {
  SpringMode = s.Type == 2;
  // A section switches on at once; only silence switches it off.
  if (SpringMode) {
    SpringActive = true;
  } else {
    HallActive = true;
  }
  FreezeTarget = s.Freeze ? 1.0f : 0.0f;
  ShimmerTarget = s.Type == 1 ? s.Shimmer * 0.55f : 0.0f;

  float increment;
  if (s.Shift < 0) {
    increment = -1.0f;
  } else {
    constexpr float kRatios[4] = {2.0f, 1.5f, 4.0f, 0.5f};
    increment = 1.0f - kRatios[std::min(s.Shift, 3)];
  }
  for (ShimmerShifter& shifter : Shifters) shifter.Increment = increment / shifter.Window;

  if (!TypeSet) {
    TypeSet = true;
    HallIn = HallOut = SpringMode ? 0.0f : 1.0f;
    SpringIn = SpringOut = SpringMode ? 1.0f : 0.0f;
    SpringActive = SpringMode;
    HallActive = !SpringMode;
    Freeze = FreezeTarget;
    Shimmer = ShimmerTarget;
  }
  SetupHall(s.Size, s.Decay, s.PreDelay, s.Damp, s.LoCut, s.Mod, kTickFrames);
}

void Reverb::SetupHall(float size, float decay, float preDelay, float damp, float loCut,
                       float mod, int tick) {
  const float sr = SampleRate;
  const float k = 1.6f * size + 0.4f;
  // The rings hold every length the settings' ranges give; beyond them (settings set directly,
  // out of range) the lengths stop at what the rings hold.
  const auto clampLength = [this](float samples, const DelayLine& line) { return ClampLength(samples, line); };
  decay = std::max(decay, 1e-3f);

  ModPhase = Fraction(ModPhase + float(tick) * 0.31f / sr);
  // What depends on the settings alone is worked out again only when they change.
  const bool changed = SetupInputs.Changed({size, decay, damp, loCut, sr});
  if (changed) {
    for (int g = 0; g < kDiffuserStages; ++g)
      for (int i = 0; i < kChannels; ++i)
        DiffuserTarget[g][i] =
            clampLength((0.007f * float(1 << g) * TapPosition[g][i] + 0.004f) * k * sr, Diffuser[g][i]);
    for (int i = 0; i < kChannels; ++i) {
      NetworkBase[i] = 0.05f * k * std::exp2(float(i) / 8.0f);
      // One circulation loses 60 dB per decay time.
      LineGain[i] = std::pow(10.0f, -3.0f * NetworkBase[i] / decay);
      // A line is read before it is written, so a round trip lasts one sample more than the
      // read: the read takes that sample's difference from 48 kHz, so the round trip, and with
      // it where the network's resonances lie, is the same length of time at every rate.
      NetworkBase[i] += 1.0f / 48000.0f - 1.0f / sr;
    }
    // The damping and the shimmer's low-pass act once per pass of a loop: they lose at every
    // rate what they lose at 48 kHz (the damping also what the lines' reads lose there), so the
    // high octaves decay in the same time.
    const float cutoff = 20000.0f * std::pow(0.075f, damp);
    DampCoef = cutoff > 0.45f * 48000.0f ? 0.0f : MatchedCutoffCoefficient(cutoff, sr, NetworkReadLoss);
    LoCutCoef = CutoffCoefficient(loCut, sr);
    if (TopMatched) WorkOutTopTaps();
    Coef150 = CutoffCoefficient(150.0f, sr);
    Coef7000 = MatchedCutoffCoefficient(7000.0f, sr);
  }

  SetNetworkTargets(mod);

  // The pre-delay line holds a little more than the longest setting.
  PreDelayTarget = std::clamp(preDelay * sr, 2.0f, 0.26f * sr);

  if (SpringActive) Spring.Setup(size, decay, damp, mod, tick);

  const bool snap = !LengthsSet;
  if (snap) {
    LengthsSet = true;
    for (int g = 0; g < kDiffuserStages; ++g)
      for (int i = 0; i < kChannels; ++i) DiffuserLength[g][i] = DiffuserTarget[g][i];
    for (int i = 0; i < kChannels; ++i) NetworkLength[i] = NetworkTarget[i];
    PreDelay = PreDelayTarget;
  }

  // Lengths glide toward fixed targets without passing them, so until the next set-up none falls
  // below the shorter of its length and target now; the diffuser's targets move only with the
  // settings.
  if (changed || snap) {
    DiffuserShortest = DiffuserLength[0][0];
    for (int g = 0; g < kDiffuserStages; ++g)
      for (int i = 0; i < kChannels; ++i)
        DiffuserShortest = std::min(DiffuserShortest, std::min(DiffuserLength[g][i], DiffuserTarget[g][i]));
  }
  FindNetworkShortest();
}

void Reverb::WorkOutTopTaps() {
  // The diffuser's power at hz over its four stages, each the mean over its eight lines (the
  // mix spreads every input over all of them), with the lengths the settings give at a rate.
  const auto diffuserPower = [this](double hz, float rate) {
    double power = 1.0;
    for (int g = 0; g < kDiffuserStages; ++g) {
      double sum = 0.0;
      for (int i = 0; i < kChannels; ++i) {
        // The length at this rate is the target; at another, the same time in its samples.
        const double length = rate == SampleRate ? double(DiffuserTarget[g][i])
                                                 : double(float(DiffuserTarget[g][i] / SampleRate * rate));
        sum += CubicReadPower(length - std::floor(length), 2.0 * 3.14159265358979323846 * hz / double(rate));
      }
      power *= sum / kChannels;
    }
    return power;
  };
  // Taps {c3, c2, c1, c0, c1, c2, c3} pass c0 + 2 c1 cos w + 2 c2 cos 2w + 2 c3 cos 3w: 1 at
  // 0 Hz and the amplitude that 48 kHz's reads pass against this rate's at 8, 13 and 18 kHz (or
  // at the same shares of a quarter of a lower rate).
  const double top = std::min(18000.0, 0.375 * SampleRate);
  const double hz[3] = {top * 8.0 / 18.0, top * 13.0 / 18.0, top};
  constexpr int kN = 4;
  double m[kN][kN + 1];
  m[0][0] = 1.0;
  for (int j = 1; j < kN; ++j) m[0][j] = 2.0;
  m[0][kN] = 1.0;
  for (int r = 0; r < 3; ++r) {
    const double w = 2.0 * 3.14159265358979323846 * hz[r] * TopStride / SampleRate;
    m[r + 1][0] = 1.0;
    for (int j = 1; j < kN; ++j) m[r + 1][j] = 2.0 * std::cos(double(j) * w);
    m[r + 1][kN] = std::sqrt(diffuserPower(hz[r], 48000.0f) / diffuserPower(hz[r], SampleRate));
  }
  // Gauss-Jordan elimination with partial pivoting.
  for (int c = 0; c < kN; ++c) {
    int pivot = c;
    for (int r = c + 1; r < kN; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    for (int j = 0; j <= kN; ++j) std::swap(m[c][j], m[pivot][j]);
    for (int r = 0; r < kN; ++r) {
      if (r == c) continue;
      const double f = m[r][c] / m[c][c];
      for (int j = c; j <= kN; ++j) m[r][j] -= f * m[c][j];
    }
  }
  for (int c = 0; c < kN; ++c) TopTaps[c] = static_cast<float>(m[c][kN] / m[c][c]);
}

void Reverb::MatchTop(float* outL, float* outR, int32_t frames) {
  // The history moves on in Spring mode too, so a switch back finds it current.
  for (int32_t n = 0; n < frames; ++n) {
    const float l = TopFilter(TopHistoryL, TopWrite, TopStride, TopTaps, outL[n]);
    const float r = TopFilter(TopHistoryR, TopWrite, TopStride, TopTaps, outR[n]);
    ++TopWrite;
    if (!SpringMode) {
      outL[n] = l;
      outR[n] = r;
    }
  }
}

void Reverb::SetNetworkTargets(float mod) {
  const float sr = SampleRate;
  // The calls back to back, with nothing else held across them; the rest in lanes.
  alignas(16) float sines[kChannels];
  for (int i = 0; i < kChannels; ++i) {
    const float q = (i % 2 == 0) ? 1.7f : 1.0f;
    sines[i] = std::sin(kTwoPi * (q * ModPhase + float(i) / 8.0f));
  }
#if CORVANTHE_LANES4
  // ClampLength(NetworkBase * sr + sine * mod * 0.0009 * sr) lane by lane, in its order.
  const Float4 m = Splat4(mod), k = Splat4(0.0009f), rate = Splat4(sr), lo = Splat4(2.0f);
  for (int i = 0; i < kChannels; i += 4) {
    // Gathered value by value: one read of four values each written alone would wait for the
    // writes to reach the cache.
    const Float4 sine = Set4(sines[i], sines[i + 1], sines[i + 2], sines[i + 3]);
    const Float4 wobble = Mul4(Mul4(Mul4(sine, m), k), rate);
    Store4(NetworkTarget + i, Clamp4(Add4(Mul4(Load4(NetworkBase + i), rate), wobble), lo, Load4(NetworkLimit + i)));
  }
#else
  for (int i = 0; i < kChannels; ++i) {
    const float wobble = sines[i] * mod * 0.0009f * sr;
    NetworkTarget[i] = ClampLength(NetworkBase[i] * sr + wobble, Network[i]);
  }
#endif
  if (NetworkPathGlides) GlideNetworkPath();
}

void Reverb::GlideNetworkPath() {
  // The first set-up after preparation starts the path on its targets, as the lengths snap.
  for (int i = 0; i < kChannels; ++i) {
    double& path = NetworkPath[i];
    path = LengthsSet ? path + (double(NetworkTarget[i]) - path) * NetworkPathCoef : double(NetworkTarget[i]);
    NetworkTarget[i] = static_cast<float>(path);
  }
}

void Reverb::FindNetworkShortest() {
  // Each line's shorter of length and target in lanes; then the running minimum in line order.
  float shorter[kChannels];
#if CORVANTHE_LANES4
  for (int i = 0; i < kChannels; i += 4) Store4(shorter + i, Min4(Load4(NetworkLength + i), Load4(NetworkTarget + i)));
#else
  for (int i = 0; i < kChannels; ++i) shorter[i] = std::min(NetworkLength[i], NetworkTarget[i]);
#endif
  float shortest = NetworkLength[0];
  for (int i = 0; i < kChannels; ++i) shortest = std::min(shortest, shorter[i]);
  NetworkShortest = shortest;
}

void Reverb::AdvanceStill(const ReverbSettings& s, bool resting) {
  // Before the first set-up's snap there is nothing to stand still on.
  if (!LengthsSet) {
    Setup(s);
    return;
  }
  ModPhase = Fraction(ModPhase + float(kTickFrames) * 0.31f / SampleRate);
  SetNetworkTargets(s.Mod);
  if (SpringActive) Spring.Setup(s.Size, std::max(s.Decay, 1e-3f), s.Damp, s.Mod, kTickFrames);
  if (!resting) FindNetworkShortest();
}

void Reverb::ClearQuietRuns() {
  PreDelayQuiet = 0;
  for (int32_t& run : DiffuserQuiet) run = 0;
}

void Reverb::Process(float inL, float inR, float& outL, float& outR) {
  ClearQuietRuns();
  float u, v;
  const float gate = StepFront(inL, inR, u, v);

  StepTypeGlides();

  float left = 0.0f, right = 0.0f;
  const int32_t silenceLimit = static_cast<int32_t>(0.1f * SampleRate);

  if (SpringActive) {
    float sL, sR;
    Spring.Process((u + v) * 0.5f * SpringIn * gate, Freeze, sL, sR);
    left += sL * SpringOut;
    right += sR * SpringOut;
    if (!SpringMode && std::fabs(sL) + std::fabs(sR) < 1e-6f) {
      if (++SpringSilence > silenceLimit) {
        SpringActive = false;
        Spring.Clear();
      }
    } else {
      SpringSilence = 0;
    }
  }

  if (HallActive) {
    Shimmer += (ShimmerTarget - Shimmer) * ModeCoef;
    if (ShimmerTarget == 0.0f && Shimmer < 1e-6f) Shimmer = 0.0f;

    const float x = u * 0.5f * HallIn * gate + ShimmerFeedback[0];
    const float y = v * 0.5f * HallIn * gate + ShimmerFeedback[1];
    alignas(16) float ch[kChannels] = {x, y, x, y, x, y, x, y};
    alignas(16) float f[kChannels];
#if CORVANTHE_LANES4
    // The eight channels are independent until the Hadamard mix: two registers of four, the
    // same arithmetic per channel as the scalar form below.
    const Float4 smoothing = Splat4(Smoothing);
    for (int g = 0; g < kDiffuserStages; ++g) {
      alignas(16) float signedRead[kChannels];
      for (int h = 0; h < kChannels; h += 4) {
        Float4 length = Load4(&DiffuserLength[g][h]);
        length = Add4(length, Mul4(Sub4(Load4(&DiffuserTarget[g][h]), length), smoothing));
        Store4(&DiffuserLength[g][h], length);
        for (int i = h; i < h + 4; ++i) Diffuser[g][i].Write(ch[i]);
        Store4(&signedRead[h], Mul4(Load4(&TapSign[g][h]), ReadLines4(&Diffuser[g][h], length)));
      }
      // out[TapLane[g][i]] = signedRead[i], gathered by the inverse permutation so that every
      // read is a narrow load from a wide store (the other way round stalls).
      const int32_t* from = TapSource[g];
      Hadamard8Lanes(_mm_setr_ps(signedRead[from[0]], signedRead[from[1]], signedRead[from[2]], signedRead[from[3]]),
                     _mm_setr_ps(signedRead[from[4]], signedRead[from[5]], signedRead[from[6]], signedRead[from[7]]), ch);
    }

    // Feedback network: read every line before writing any.
    const Float4 gate4 = Splat4(gate), damp4 = Splat4(DampCoef), freeze4 = Splat4(Freeze);
    const Float4 glide = Splat4(NetworkGlide);
    for (int h = 0; h < kChannels; h += 4) {
      Float4 length = Load4(&NetworkLength[h]);
      length = Add4(length, Mul4(Sub4(Load4(&NetworkTarget[h]), length), glide));
      Store4(&NetworkLength[h], length);
      const Float4 read = Add4(ReadLines4(&Network[h], length), Splat4(1e-18f));
      // No damping while frozen, and a frozen loop holds at 0.9999.
      const Float4 damp = Add4(Mul4(Mul4(Sub4(Load4(&DampState[h]), read), damp4), gate4), read);
      Store4(&DampState[h], damp);
      const Float4 gain = Load4(&LineGain[h]);
      Store4(&f[h], Mul4(Add4(Mul4(Sub4(Splat4(0.9999f), gain), freeze4), gain), damp));
    }
    float sum = 0.0f;
    for (int i = 0; i < kChannels; ++i) sum += f[i];
    const Float4 reflect4 = Splat4(sum / 4.0f);
    alignas(16) float written[kChannels];
    for (int h = 0; h < kChannels; h += 4)
      Store4(&written[h], Sub4(Add4(Load4(&f[h]), Load4(&ch[h])), reflect4));
    for (int i = 0; i < kChannels; ++i) Network[i].Write(written[i]);
#else
    for (int g = 0; g < kDiffuserStages; ++g) {
      float out[kChannels];
      for (int i = 0; i < kChannels; ++i) {
        float& length = DiffuserLength[g][i];
        length += (DiffuserTarget[g][i] - length) * Smoothing;
        Diffuser[g][i].Write(ch[i]);
        out[TapLane[g][i]] = TapSign[g][i] * Diffuser[g][i].Read(length);
      }
      Hadamard8(out);
      std::copy(out, out + kChannels, ch);
    }

    // Feedback network: read every line before writing any.
    float sum = 0.0f;
    for (int i = 0; i < kChannels; ++i) {
      NetworkLength[i] += (NetworkTarget[i] - NetworkLength[i]) * NetworkGlide;
      const float read = Network[i].Read(NetworkLength[i]) + 1e-18f;
      // No damping while frozen, and a frozen loop holds at 0.9999.
      DampState[i] = (DampState[i] - read) * DampCoef * gate + read;
      f[i] = ((0.9999f - LineGain[i]) * Freeze + LineGain[i]) * DampState[i];
      sum += f[i];
    }
    const float reflect = sum / 4.0f;
    for (int i = 0; i < kChannels; ++i) Network[i].Write(f[i] + ch[i] - reflect);
#endif

    const float b = f[0] + f[2] + f[4] + f[6];
    const float c = f[1] + f[3] + f[5] + f[7];
    left += 0.6f * b * HallOut;
    right += 0.6f * c * HallOut;

    if (Shimmer > 0.0f) {
      const float sides[2] = {b, c};
      for (int side = 0; side < 2; ++side) {
        float w = Shifters[side].Process(sides[side]);
        // Band-limit the shifted feedback to 150 Hz .. 7 kHz, then soft-limit it.
        ShimmerLowState[side] = (ShimmerLowState[side] - w) * Coef150 + w;
        w -= ShimmerLowState[side];
        ShimmerHighState[side] = (ShimmerHighState[side] - w) * Coef7000 + w;
        const float m = ShimmerHighState[side];
        ShimmerFeedback[side] = m / (std::fabs(m) + 1.0f) * Shimmer * gate;
      }
    } else {
      ShimmerFeedback[0] = ShimmerFeedback[1] = 0.0f;
    }

    if (SpringMode && std::fabs(b) + std::fabs(c) < 1e-6f) {
      if (++HallSilence > silenceLimit) HallActive = false;
    } else {
      HallSilence = 0;
    }
  }

  outL = left;
  outR = right;
  if (TopMatched) MatchTop(&outL, &outR, 1);
}

}  // namespace corvanthe
