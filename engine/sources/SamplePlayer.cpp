// The sample player's per-tick loop analysis and its per-sample step.

#include "engine/sources/SamplePlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/dsp/Dsp.h"

namespace corvanthe {

namespace {

constexpr float kMaxSlopeGain = 3.4538777f;  // ln 31.62: the slope evens out at most 30 dB
// 0.7 above the level of a silent envelope step: quieter windows leave the slope alone.
constexpr float kSlopeFloor = -6.2077556f;
constexpr int kCorrelationReads = 1024;
// How far the slope may lift any stretch of the loop above the level of its start: 3 dB (ln
// 1.41). A steady decay, which the slope evens out, stays level under it; a sample whose end fades
// out would otherwise have its quiet tail lift everything before it into a swell.
constexpr double kMaxLoopRise = 0.34657359;
// Stretches inside the loop whose lifted level is checked against that bound.
constexpr int kRiseChecks = 7;

inline float SlopeGain(double frames, float slope) {
  return std::exp(std::clamp(static_cast<float>(frames) * slope, -kMaxSlopeGain, kMaxSlopeGain));
}

}  // namespace

void SamplePlayer::StartNote(bool wasIdle) {
  if (wasIdle) {
    TailLevel = 0.0f;
    for (Grain& grain : Grains) grain.Remaining = 0;
  } else if (!Restart && !Finished) {
    TailPosition = Position;
    TailLevel = 1.0f;
  }
  Restart = 1;
}

void SamplePlayer::SetupLoop(SamplePlayback& b, const Sample& sample) {
  const double last = static_cast<double>(sample.frames - 1);
  const double sr = static_cast<double>(sample.sampleRate);
  const double shortest = 0.01 * sr;  // loops are at least 10 ms long where the sample allows

  double start = static_cast<double>(b.Start) * last;
  if (start > last - shortest) start = std::max(0.0, last - shortest);
  double length = std::max(shortest, static_cast<double>(b.Length) * (last - start));
  if (start + length > last) length = last - start;
  b.LoopStart = start;
  b.LoopEnd = start + length;
  b.Crossfade = std::min(0.25 * length, 0.1 * sr);
  // Slope and correlation depend on nothing else: the same loop of the same sample keeps them.
  if (sample.serial != 0 && sample.serial == b.AnalysedSerial && b.Mode == b.AnalysedMode &&
      b.LoopStart == b.AnalysedStart && b.LoopEnd == b.AnalysedEnd) {
    return;
  }
  b.AnalysedSerial = sample.serial;
  b.AnalysedMode = b.Mode;
  b.AnalysedStart = b.LoopStart;
  b.AnalysedEnd = b.LoopEnd;
  b.Slope = 0.0f;
  b.Correlation = 0.0f;
  if (b.Mode != sample_mode::kLoop || !(b.Crossfade > 1.0)) return;

  // The slope evens out a decay across the loop: the mean levels of its first and last quarter
  // (at most 0.25 s each) meet.
  const double window = std::min(0.25 * length, 0.25 * sr);
  const float head = sample.MeanLevel(b.LoopStart, b.LoopStart + window);
  const float tail = sample.MeanLevel(b.LoopEnd - window, b.LoopEnd);
  if (head > kSlopeFloor && tail > kSlopeFloor) {
    double slope = std::clamp(head - tail, -kMaxSlopeGain, kMaxSlopeGain) / (length - window);
    // Each checked stretch, lifted by the slope from the head's centre to its own, stays within
    // the bound above the head.
    const double headCentre = b.LoopStart + 0.5 * window;
    for (int k = 1; k <= kRiseChecks && slope > 0.0; ++k) {
      const double centre = b.LoopStart + length * double(k) / double(kRiseChecks + 1);
      if (!(centre > headCentre)) continue;
      const float level = sample.MeanLevel(centre - 0.5 * window, centre + 0.5 * window);
      if (!(level > kSlopeFloor)) continue;
      slope = std::min(slope, std::max(0.0, head + kMaxLoopRise - level) / (centre - headCentre));
    }
    b.Slope = static_cast<float>(slope);
  }

  // How alike the loop's start is to the stretch that fades out at its end, read at most 1025
  // times per channel: alike material crossfades at equal gain, unrelated material at equal power.
  const int64_t span = static_cast<int64_t>(b.Crossfade);
  const int64_t step = span / kCorrelationReads + 1;
  const int64_t from = static_cast<int64_t>(b.LoopStart);
  const int64_t to = static_cast<int64_t>(b.LoopEnd - b.Crossfade);
  double ee = 0.0, fe = 0.0, ff = 0.0;
  for (int32_t c = 0; c < sample.channels; ++c) {
    const float* x = sample.LevelData(0, c);
    for (int64_t j = 0; j < span; j += step) {
      const double e = x[from + j];
      const double f = x[to + j];
      ee += e * e;
      fe += f * e;
      ff += f * f;
    }
  }
  if (ff > 0.0 && ee > 0.0) {
    const double r = fe / std::sqrt(ee * ff);
    if (r > 0.0) b.Correlation = static_cast<float>(std::min(r, 1.0));
  }
}

namespace {

// The tail of a retriggered note: one sample of the previous playback, fading out in about 9 ms
// and never looping.
inline void StepTail(SamplePlayer& p, const SampleLevelReader& reader, const SamplePlayback& b, bool loop,
                     double last, float x, float fade, float& outL, float& outR) {
  float l, r;
  reader.Read(p.TailPosition, l, r);
  float g = p.TailLevel;
  if (loop && b.Slope != 0.0f) g *= SlopeGain(p.TailPosition - b.LoopStart, b.Slope);
  outL += g * l;
  outR += g * r;
  p.TailPosition += x;
  if (p.TailPosition >= last) p.TailLevel = 0.0f;
  else p.TailLevel -= fade / 3.0f;
}

// A crossfade at position d: the loop's start, read at w frames into the crossfade and weighed by
// partnerGain, fades in under the end. Alike material crossfades at equal gain, unrelated
// material at equal power.
// The crossfade's gains at w frames into it: the partner's (in x norm) and the end's (out x norm).
inline void CrossfadeGains(const SamplePlayback& b, double w, float& inGain, float& outGain) {
  const float in = static_cast<float>(std::min(1.0, w / b.Crossfade));
  const float out = 1.0f - in;
  const float norm = 1.0f / std::sqrt(in * in + out * out + 2.0f * b.Correlation * in * out);
  inGain = in * norm;
  outGain = out * norm;
}

inline void Crossfade(const SampleLevelReader& reader, const SamplePlayback& b, double w, float partnerGain,
                      bool sloped, float& l, float& r) {
  float inGain, outGain;
  CrossfadeGains(b, w, inGain, outGain);
  float l2, r2;
  reader.Read(b.LoopStart + w, l2, r2);
  if (sloped) {
    l2 *= partnerGain;
    r2 *= partnerGain;
  }
  l = inGain * l2 + outGain * l;
  r = inGain * r2 + outGain * r;
}

// After the loop's end the playback goes on where the crossfade partner was.
inline void WrapLoop(SamplePlayer& p, const SamplePlayback& b, double last) {
  p.Position = p.Position - b.LoopEnd + b.LoopStart + b.Crossfade;
  if (p.Position >= last) p.Position = b.LoopStart;
}

inline void StartPlayback(SamplePlayer& p, const SamplePlayback& b, double last) {
  p.Restart = 0;
  p.Finished = 0;
  p.Position = static_cast<double>(b.Start) * last;
  // A fresh start at the very beginning plays at once; anything else fades in over 3 ms.
  p.FadeIn = (b.Start > 0.0f || p.TailLevel > 0.0f) ? 0.0f : 1.0f;
}

void StepGrains(SamplePlayer& p, const SampleLevelReader& reader, const SamplePlayback& b, double last, float x,
                float& outL, float& outR) {
  if (p.Restart) {
    p.Restart = 0;
    p.GrainClock = 0.0f;
  }
  p.GrainClock -= 1.0f;
  if (p.GrainClock <= 0.0f) {
    // The interval jitters by up to 20 %.
    p.GrainClock += (1.0f + 0.2f * NextNoise(p.Seed)) * b.GrainInterval;
    for (Grain& g : p.Grains) {
      if (g.Remaining > 0) continue;
      const double length = static_cast<double>(b.GrainLength) * x;  // frames the grain reads
      double at = static_cast<double>(b.Start) * last +
                  static_cast<double>(NextNoise(p.Seed) * b.Spray * 0.2f) * last - length / 2.0;
      at = std::max(std::min(at, last - length), 0.0);
      g.Position = at;
      g.Remaining = static_cast<int32_t>(b.GrainLength);
      const float angle = kPi / b.GrainLength;
      g.SinStep = std::sin(angle);
      g.CosStep = std::cos(angle);
      g.Sin = 0.0f;
      g.Cos = 1.0f;
      const float t = NextNoise(p.Seed) * b.Spray * 0.6f;
      g.PanLeft = t > 0.0f ? std::sqrt(1.0f - t) : 1.0f;
      g.PanRight = t < 0.0f ? std::sqrt(1.0f + t) : 1.0f;
      break;
    }
  }
  for (Grain& g : p.Grains) {
    if (g.Remaining <= 0) continue;
    float l, r;
    reader.Read(g.Position, l, r);
    // sin^2 of half a sine period over the grain: a Hann window.
    const float e = g.Sin * g.Sin * b.GrainNorm;
    outL += e * l * g.PanLeft;
    outR += e * r * g.PanRight;
    const float s = g.Sin, c = g.Cos;
    g.Sin = s * g.CosStep + c * g.SinStep;
    g.Cos = c * g.CosStep - s * g.SinStep;
    const bool wasLast = g.Remaining <= 1;
    g.Remaining -= 1;
    g.Position += x;
    if (wasLast || g.Position >= last) g.Remaining = 0;
  }
}

// exp(clamp(u x slope, +-30 dB)) along a playback whose u grows by x frames per sample: exact at
// every Sync, then one multiplication per step while the exponent stays inside its limits.
struct SlopeRamp {
  void Setup(float slope, float x) {
    Slope = slope;
    Delta = x * slope;
    Step = std::exp(Delta);
  }
  void Sync(double frames) {
    Exponent = static_cast<float>(frames) * Slope;
    Apply();
  }
  void Advance() {
    Exponent += Delta;
    if (!Clamped && Exponent <= kMaxSlopeGain && Exponent >= -kMaxSlopeGain) Gain *= Step;
    else Apply();
  }
  void Apply() {
    Clamped = !(Exponent <= kMaxSlopeGain && Exponent >= -kMaxSlopeGain);
    Gain = std::exp(std::clamp(Exponent, -kMaxSlopeGain, kMaxSlopeGain));
  }
  float Slope = 0.0f, Delta = 0.0f, Step = 1.0f, Exponent = 0.0f, Gain = 1.0f;
  bool Clamped = false;
};

}  // namespace

void SamplePlayer::Tick(SamplePlayer& p, const Sample& sample, const SamplePlayback& b, float x, float fade,
                        float* outL, float* outR) {
  const SampleLevelReader reader(sample, x * b.LevelStep);
  const double last = static_cast<double>(sample.frames - 1);
  if (b.Mode == sample_mode::kGrains) {
    p.TailLevel = 0.0f;
    StepGrains(p, reader, b, last, x, *outL, *outR);
    return;
  }
  const bool loop = b.Mode == sample_mode::kLoop;
  if (p.Restart) StartPlayback(p, b, last);
  if (p.TailLevel > 0.0f) StepTail(p, reader, b, loop, last, x, fade, *outL, *outR);
  if (p.Finished) return;

  float l, r;
  reader.Read(p.Position, l, r);
  if (loop) {
    const double d = p.Position;
    const bool sloped = b.Slope != 0.0f;
    if (sloped) {
      const float g = SlopeGain(d - b.LoopStart, b.Slope);
      l *= g;
      r *= g;
    }
    if (b.Crossfade > 1.0 && d >= b.LoopEnd - b.Crossfade) {
      const double w = d - (b.LoopEnd - b.Crossfade);
      Crossfade(reader, b, w, sloped ? SlopeGain(w, b.Slope) : 1.0f, sloped, l, r);
    }
    p.Position = d + x;
    if (p.Position >= b.LoopEnd) WrapLoop(p, b, last);
  } else {
    p.Position += x;
    if (p.Position >= last) p.Finished = 1;
  }
  if (p.FadeIn < 1.0f) {
    l *= p.FadeIn;
    r *= p.FadeIn;
    p.FadeIn += fade;
  }
  *outL += l;
  *outR += r;
}

void SamplePlayer::TickGrains(SamplePlayer& p, const Sample& sample, const SamplePlayback& b, float x, float* outL,
                              float* outR) {
  StepGrains(p, SampleLevelReader(sample, x * b.LevelStep), b, static_cast<double>(sample.frames - 1), x, *outL, *outR);
}

// Tick over a chunk with what stays the same hoisted out of the loop: the level read, and the
// slope's gains, which step by one multiplication instead of an exp per sample (exact again at the
// chunk's start and at every wrap).
void SamplePlayer::RenderStepwise(SamplePlayer& p, const Sample& sample, const SamplePlayback& b, float x,
                                  float fade, float* outL, float* outR, int32_t n) {
  const SampleLevelReader reader(sample, x * b.LevelStep);
  const double last = static_cast<double>(sample.frames - 1);
  if (b.Mode == sample_mode::kGrains) {
    p.TailLevel = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
      float l = 0.0f, r = 0.0f;
      StepGrains(p, reader, b, last, x, l, r);
      outL[i] = l;
      outR[i] = r;
    }
    return;
  }
  const bool loop = b.Mode == sample_mode::kLoop;
  const bool sloped = loop && b.Slope != 0.0f;
  const bool crossfades = loop && b.Crossfade > 1.0;
  const double fadeFrom = b.LoopEnd - b.Crossfade;
  if (p.Restart) StartPlayback(p, b, last);

  SlopeRamp mainGain, partnerGain;
  bool partnerSynced = false;
  if (sloped) {
    mainGain.Setup(b.Slope, x);
    partnerGain.Setup(b.Slope, x);
    mainGain.Sync(p.Position - b.LoopStart);
  }
  for (int32_t i = 0; i < n; ++i) {
    float accL = 0.0f, accR = 0.0f;
    if (p.TailLevel > 0.0f) StepTail(p, reader, b, loop, last, x, fade, accL, accR);
    if (p.Finished) {
      outL[i] = accL;
      outR[i] = accR;
      continue;
    }
    float l, r;
    reader.Read(p.Position, l, r);
    if (loop) {
      const double d = p.Position;
      if (sloped) {
        l *= mainGain.Gain;
        r *= mainGain.Gain;
      }
      if (crossfades && d >= fadeFrom) {
        const double w = d - fadeFrom;
        if (sloped && !partnerSynced) {
          partnerGain.Sync(w);
          partnerSynced = true;
        }
        Crossfade(reader, b, w, partnerGain.Gain, sloped, l, r);
      }
      p.Position = d + x;
      if (p.Position >= b.LoopEnd) {
        WrapLoop(p, b, last);
        if (sloped) mainGain.Sync(p.Position - b.LoopStart);
        partnerSynced = false;
      } else if (sloped) {
        mainGain.Advance();
        if (partnerSynced) partnerGain.Advance();
      }
    } else {
      p.Position += x;
      if (p.Position >= last) p.Finished = 1;
    }
    if (p.FadeIn < 1.0f) {
      l *= p.FadeIn;
      r *= p.FadeIn;
      p.FadeIn += fade;
    }
    outL[i] = accL + l;
    outR[i] = accR + r;
  }
}

namespace {

constexpr int32_t kPlanLength = 16;

// One stretch of a playback, planned sample by sample by the stepping pass (positions, wraps,
// gains: the order-dependent part), then located and read four samples at a time. Every sample
// gets the operations RenderStepwise gives it, in the same order: gains it would not apply are 1,
// and the crossfade's result is chosen only where it crossfades.
struct ReadPlan {
  alignas(16) double At[kPlanLength];  // the main read's position, level-0 frames
  alignas(16) float MainGain[kPlanLength];
  alignas(16) float Fade[kPlanLength];
  // Read only when the stretch crossfades somewhere.
  alignas(16) int32_t Crossfading[kPlanLength];  // all ones where the sample crossfades
  alignas(16) int32_t Partner[kPlanLength];
  alignas(16) float PartnerT[kPlanLength];
  alignas(16) float PartnerGain[kPlanLength];
  alignas(16) float InGain[kPlanLength];
  alignas(16) float OutGain[kPlanLength];
  bool AnyCrossfade = false;
};

inline void Locate(const SampleLevelReader& reader, double position, int32_t& index, float& t) {
  int64_t i;
  SplitPosition(reader.Clamped(position), i, t);
  index = static_cast<int32_t>(i);
}

#if CORVANTHE_LANES4
// Locate for four main reads (two positions per register): frames into index, fractions returned.
inline Float4 Locate4(const SampleLevelReader& reader, const double* at, int32_t* index) {
  const __m128d scale = _mm_set1_pd(reader.Scale), lo = _mm_setzero_pd(), hi = _mm_set1_pd(reader.Last);
  __m128 t[2];
  __m128i whole[2];
  for (int h = 0; h < 2; ++h) {
    __m128d v = _mm_mul_pd(_mm_load_pd(at + 2 * h), scale);
    // std::clamp(v, lo, hi) lane by lane.
    const __m128d below = _mm_cmplt_pd(v, lo), above = _mm_cmplt_pd(hi, v);
    v = _mm_or_pd(_mm_and_pd(above, hi), _mm_andnot_pd(above, v));
    v = _mm_or_pd(_mm_and_pd(below, lo), _mm_andnot_pd(below, v));
    whole[h] = _mm_cvttpd_epi32(v);  // levels are far shorter than 2^31 frames
    t[h] = _mm_cvtpd_ps(_mm_sub_pd(v, _mm_cvtepi32_pd(whole[h])));
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_unpacklo_epi64(whole[0], whole[1]));
  return _mm_movelh_ps(t[0], t[1]);
}

// One channel's four samples from their main reads y (gained) and the plan.
inline Float4 Finish4(const ReadPlan& plan, const float* x, int32_t i, Float4 y, bool fades) {
  if (plan.AnyCrossfade) {
    const Float4 partner = Mul4(CubicRead4(x, plan.Partner + i, Load4(plan.PartnerT + i)), Load4(plan.PartnerGain + i));
    const Float4 mixed = Add4(Mul4(Load4(plan.InGain + i), partner), Mul4(Load4(plan.OutGain + i), y));
    const Float4 mask = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(plan.Crossfading + i)));
    y = Select4(mask, mixed, y);
  }
  // A fade of 1 multiplies by 1: skipping it changes no bit.
  if (fades) y = Mul4(y, Load4(plan.Fade + i));
  return Add4(Splat4(0.0f), y);
}
#endif

// Reads the plan's first count samples (a multiple of 4 within the plan) of both channels.
void ReadPlanned(const ReadPlan& plan, const SampleLevelReader& reader, int32_t count, bool fades, float* outL,
                 float* outR) {
#if CORVANTHE_LANES4
  for (int32_t i = 0; i < count; i += 4) {
    alignas(16) int32_t index[4];
    const Float4 t = Locate4(reader, plan.At + i, index);
    const Float4 gain = Load4(plan.MainGain + i);
    Store4(outL + i, Finish4(plan, reader.Left, i, Mul4(CubicRead4(reader.Left, index, t), gain), fades));
    if (reader.Stereo) {
      Store4(outR + i, Finish4(plan, reader.Right, i, Mul4(CubicRead4(reader.Right, index, t), gain), fades));
    }
  }
#else
  for (int32_t i = 0; i < count; ++i) {
    int32_t j;
    float t;
    Locate(reader, plan.At[i], j, t);
    for (int c = 0; c < (reader.Stereo ? 2 : 1); ++c) {
      const float* x = c == 0 ? reader.Left : reader.Right;
      float y = CubicKernel<float>(x[j - 1], x[j], x[j + 1], x[j + 2], t) * plan.MainGain[i];
      if (plan.AnyCrossfade && plan.Crossfading[i]) {
        const int32_t k = plan.Partner[i];
        const float partner = CubicKernel<float>(x[k - 1], x[k], x[k + 1], x[k + 2], plan.PartnerT[i]) * plan.PartnerGain[i];
        y = plan.InGain[i] * partner + plan.OutGain[i] * y;
      }
      if (fades) y *= plan.Fade[i];
      (c == 0 ? outL : outR)[i] = 0.0f + y;
    }
  }
#endif
}

// Asks for the frames the next stretch of span frames from position will read. Sixteen voices of
// eight samples read from more places at once than the processor's own prefetching follows,
// and each place is read again only after every other player has had its turn.
inline void PrefetchAhead(const SampleLevelReader& reader, double position, double span) {
  const double from = reader.Clamped(position), to = reader.Clamped(position + span);
  constexpr int64_t kFloatsPerLine = 16;
  const int64_t first = static_cast<int64_t>(from) - 1, end = static_cast<int64_t>(to) + 3;
  for (int64_t i = first; i < end; i += kFloatsPerLine) {
    __builtin_prefetch(reader.Left + i);
    if (reader.Stereo) __builtin_prefetch(reader.Right + i);
  }
  __builtin_prefetch(reader.Left + end - 1);
  if (reader.Stereo) __builtin_prefetch(reader.Right + end - 1);
}

}  // namespace

// RenderStepwise in passes over stretches of up to 16 samples: the stepping pass plans every read,
// then the reads are located and both channels read four samples at a time with the same
// arithmetic. A tail (a retriggered note's old playback, about 9 ms) and grains keep the stepwise
// path.
void SamplePlayer::Render(SamplePlayer& p, const Sample& sample, const SamplePlayback& b, float x, float fade,
                          float* outL, float* outR, int32_t n) {
  if (b.Mode == sample_mode::kGrains || p.TailLevel > 0.0f) {
    RenderStepwise(p, sample, b, x, fade, outL, outR, n);
    return;
  }
  const SampleLevelReader reader(sample, x * b.LevelStep);
  const double last = static_cast<double>(sample.frames - 1);
  const bool loop = b.Mode == sample_mode::kLoop;
  const bool sloped = loop && b.Slope != 0.0f;
  const bool crossfades = loop && b.Crossfade > 1.0;
  const double loopStart = b.LoopStart, loopEnd = b.LoopEnd, crossfade = b.Crossfade;
  const double fadeFrom = loopEnd - crossfade;
  // The first position that leaves the plain stepping below: the crossfade, or (for a one-shot,
  // checked on the next position) the end.
  const double plainBelow = crossfades ? fadeFrom : std::numeric_limits<double>::infinity();
  const double nextBelow = loop ? loopEnd : last;
  const double step = x;
  if (p.Restart) StartPlayback(p, b, last);

  SlopeRamp mainGain, partnerGain;
  bool partnerSynced = false;
  if (sloped) {
    mainGain.Setup(b.Slope, x);
    partnerGain.Setup(b.Slope, x);
    mainGain.Sync(p.Position - loopStart);
  }
  // The stepping state in locals: the plan's stores cannot disturb them.
  double position = p.Position;
  float fadeIn = p.FadeIn;
  bool finished = p.Finished != 0;
  bool fades = false;
  ReadPlan plan;
  for (int32_t done = 0; done < n; done += kPlanLength) {
    const int32_t length = std::min(kPlanLength, n - done);
    plan.AnyCrossfade = false;
    int32_t i = 0;
    // The plain run: no fade-in, no crossfade, no wrap or end on the way.
    if (!finished && fadeIn >= 1.0f) {
      for (; i < length; ++i) {
        const double d = position;
        const double next = d + step;
        if (!(d < plainBelow) || !(next < nextBelow)) break;
        plan.At[i] = d;
        plan.MainGain[i] = sloped ? mainGain.Gain : 1.0f;
        plan.Fade[i] = 1.0f;
        plan.Crossfading[i] = 0;
        position = next;
        if (sloped) mainGain.Advance();
      }
    }
    for (; i < length && !finished; ++i) {
      const double d = position;
      plan.At[i] = d;
      plan.MainGain[i] = sloped ? mainGain.Gain : 1.0f;
      plan.Crossfading[i] = 0;
      if (loop) {
        if (crossfades && d >= fadeFrom) {
          const double w = d - fadeFrom;
          if (sloped && !partnerSynced) {
            partnerGain.Sync(w);
            partnerSynced = true;
          }
          if (!plan.AnyCrossfade) {
            // The samples before this one keep a read that stays inside the level; their
            // crossfade result is never chosen.
            for (int32_t j = 0; j < i; ++j) {
              plan.Partner[j] = 0;
              plan.PartnerT[j] = 0.0f;
              plan.PartnerGain[j] = 1.0f;
              plan.InGain[j] = plan.OutGain[j] = 0.0f;
            }
            plan.AnyCrossfade = true;
          }
          CrossfadeGains(b, w, plan.InGain[i], plan.OutGain[i]);
          Locate(reader, loopStart + w, plan.Partner[i], plan.PartnerT[i]);
          plan.PartnerGain[i] = sloped ? partnerGain.Gain : 1.0f;
          plan.Crossfading[i] = -1;
        } else {
          plan.Partner[i] = 0;
          plan.PartnerT[i] = 0.0f;
          plan.PartnerGain[i] = 1.0f;
          plan.InGain[i] = plan.OutGain[i] = 0.0f;
        }
        position = d + step;
        if (position >= loopEnd) {
          // WrapLoop's arithmetic.
          position = position - loopEnd + loopStart + crossfade;
          if (position >= last) position = loopStart;
          if (sloped) mainGain.Sync(position - loopStart);
          partnerSynced = false;
        } else if (sloped) {
          mainGain.Advance();
          if (partnerSynced) partnerGain.Advance();
        }
      } else {
        position += step;
        if (position >= last) finished = true;
      }
      if (fadeIn < 1.0f) {
        plan.Fade[i] = fadeIn;
        fadeIn += fade;
        fades = true;
      } else {
        plan.Fade[i] = 1.0f;
      }
    }
    // Whole groups of four: the places past a one-shot's end read the first sample's frame and
    // are not kept.
    const int32_t sounding = i;
    const int32_t groups = (sounding + 3) & ~3;
    for (int32_t j = sounding; j < groups; ++j) {
      plan.At[j] = plan.At[0];
      plan.MainGain[j] = plan.Fade[j] = 1.0f;
      plan.Crossfading[j] = 0;
      plan.Partner[j] = 0;
      plan.PartnerT[j] = 0.0f;
      plan.PartnerGain[j] = 1.0f;
      plan.InGain[j] = plan.OutGain[j] = 0.0f;
    }
    float* l = outL + done;
    float* r = outR + done;
    if (sounding == length && groups == length) {
      ReadPlanned(plan, reader, groups, fades, l, r);
      if (!reader.Stereo) std::copy(l, l + length, r);
    } else {
      float bufferL[kPlanLength], bufferR[kPlanLength];
      ReadPlanned(plan, reader, groups, fades, bufferL, bufferR);
      const float* right = reader.Stereo ? bufferR : bufferL;
      std::copy(bufferL, bufferL + sounding, l);
      std::copy(right, right + sounding, r);
      // Past a one-shot's end the output is silent.
      std::fill(l + sounding, l + length, 0.0f);
      std::fill(r + sounding, r + length, 0.0f);
    }
  }
  p.Position = position;
  p.FadeIn = fadeIn;
  p.Finished = finished ? 1 : 0;
  if (!finished) PrefetchAhead(reader, position, step * n);
}

}  // namespace corvanthe
