// The hall over a chunk of up to 16 samples. Within a chunk no diffuser or network read reaches
// a value written in the same chunk (every length is well above 16 samples), so each line is
// read for the whole chunk at once (HallChunkKernel.inc). Every value is formed by the same
// operations in the same order as in Reverb::Process, which stays the per-sample reference, so
// the output is the same bit for bit. The shimmer's feedback reaches the hall's input one sample
// later, but only through the network's outputs, which read nothing of the chunk: the network
// runs first, then the shimmer over the chunk, then the diffuser with the completed input. The
// kernel exists twice: four lanes (SSE2, always there) and eight lanes (AVX2, used where the
// processor has it).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/dsp/Lanes4.h"
#include "engine/dsp/ProcessorFeatures.h"
#include "engine/effects/Reverb.h"

#if CORVANTHE_LANES4 && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define CORVANTHE_HALL_AVX2 1
#endif

namespace corvanthe {

#if CORVANTHE_LANES4
namespace {

constexpr int kChunk = Reverb::kChunk;
constexpr int kLines = Reverb::kChannels;
// Below this length a read could reach a sample written in the same chunk.
constexpr float kShortestChunkLength = 20.0f;

inline void Glide(float& value, float target, float coef) { value += (target - value) * coef; }

inline uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Whether every sample of each row holds exactly (bit for bit) its line's value.
bool RowsHold(const float* const* rows, const float* values, int32_t frames) {
  for (int i = 0; i < kLines; ++i) {
    const __m128i v = _mm_castps_si128(Splat4(values[i]));
    int32_t n = 0;
    for (; n + 4 <= frames; n += 4) {
      const __m128i r = _mm_castps_si128(Load4(rows[i] + n));
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(r, v)) != 0xFFFF) return false;
    }
    for (; n < frames; ++n)
      if (Bits(rows[i][n]) != Bits(values[i])) return false;
  }
  return true;
}

// Four values a load, as the chain stores its samples: a wider load over two such stores made
// just before would have to wait for both to reach the cache.
bool AllPlusZero(const float* v, int32_t frames) {
  __m128i any = _mm_setzero_si128();
  int32_t n = 0;
  for (; n + 4 <= frames; n += 4) any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + n)));
  uint32_t tail = 0;
  for (; n < frames; ++n) tail |= Bits(v[n]);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF && tail == 0;
}

// Appends frames copies of value; a ring that already holds nothing else (its quiet run covers
// it) only moves on.
void WriteSteady(DelayLine& line, float value, int32_t frames, int32_t quietRun) {
  if (static_cast<uint32_t>(quietRun) < line.Mask + 1u) {
    float* buffer = line.Buffer.data();
    for (int32_t n = 0; n < frames; ++n) buffer[(line.WriteIndex + static_cast<uint32_t>(n)) & line.Mask] = value;
  }
  line.WriteIndex = (line.WriteIndex + static_cast<uint32_t>(frames)) & line.Mask;
}

inline int32_t Longer(int32_t run, int32_t frames) { return std::min(run, (1 << 30)) + frames; }

float Longest(const float* a, const float* b, int count) {
  float m = a[0];
  for (int i = 0; i < count; ++i) m = std::max(m, std::max(a[i], b[i]));
  return m;
}

// Whether freeze, the type crossfade and shimmer sit at their fixed points (one step of each
// leaves it as it is, so the chunk's steps do too) and the spring is off. Without the shimmer
// (HallChunkFits found its amount and target 0) its glide stays at 0 and is not stepped.
inline __attribute__((always_inline)) bool FrontRests(const Reverb& r, bool shimmer) {
  if (r.SpringActive) return false;
  float freeze = r.Freeze;
  freeze += (r.FreezeTarget - freeze) * r.FreezeCoef;
  if (r.FreezeTarget == 0.0f && freeze < 1e-6f) freeze = 0.0f;
  float hallIn = r.HallIn, hallOut = r.HallOut, springIn = r.SpringIn, springOut = r.SpringOut;
  Glide(hallIn, 1.0f, r.ModeCoef);
  Glide(hallOut, 1.0f, r.ModeCoef);
  Glide(springIn, 0.0f, r.ModeCoef);
  Glide(springOut, 0.0f, r.ModeCoef);
  if (springIn < 1e-6f) springIn = springOut = 0.0f;
  if (shimmer) {
    float amount = r.Shimmer;
    amount += (r.ShimmerTarget - amount) * r.ModeCoef;
    if (r.ShimmerTarget == 0.0f && amount < 1e-6f) amount = 0.0f;
    if (Bits(amount) != Bits(r.Shimmer)) return false;
  }
  return Bits(freeze) == Bits(r.Freeze) && Bits(hallIn) == Bits(r.HallIn) &&
         Bits(hallOut) == Bits(r.HallOut) && Bits(springIn) == Bits(r.SpringIn) &&
         Bits(springOut) == Bits(r.SpringOut);
}

namespace sse2 {
#define CORVANTHE_HALL_WIDTH 4
#include "engine/effects/HallChunkKernel.inc"
#undef CORVANTHE_HALL_WIDTH
}  // namespace sse2

#if CORVANTHE_HALL_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
#define CORVANTHE_HALL_WIDTH 8
#include "engine/effects/HallChunkKernel.inc"
#undef CORVANTHE_HALL_WIDTH
}  // namespace avx2
#pragma GCC pop_options
#endif

std::atomic<bool> gWideAllowed{true};

}  // namespace

void AllowWideHallLanes(bool allow) { gWideAllowed.store(allow, std::memory_order_relaxed); }

bool Reverb::HallChunkFits() const {
  return !SpringMode && HallActive && LengthsSet &&
         DiffuserShortest >= kShortestChunkLength && NetworkShortest >= kShortestChunkLength;
}

void Reverb::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR,
                          float* freeze, int32_t frames) {
  // No frames, nothing steps (as in the per-sample form): the shimmer kernel would otherwise
  // drop the feedback it carries into the next sample.
  if (frames <= 0) return;
  if (frames <= kChunk && SpringChunkFits()) {
    SpringChunk(inL, inR, outL, outR, freeze, frames);
    if (TopMatched) MatchTop(outL, outR, frames);
    return;
  }
  if (frames > kChunk || !HallChunkFits()) {
    for (int32_t n = 0; n < frames; ++n) {
      Process(inL[n], inR[n], outL[n], outR[n]);
      freeze[n] = Freeze;
    }
    return;
  }
  // With the shimmer's amount and target at 0 its feedback is 0 after the first sample.
  const bool shimmer = Shimmer != 0.0f || ShimmerTarget != 0.0f;
  bool ran = false;
#if CORVANTHE_HALL_AVX2
  if (ProcessorHasAvx2() && gWideAllowed.load(std::memory_order_relaxed)) {
    if (shimmer) {
      avx2::RunHall<true>(*this, inL, inR, outL, outR, freeze, frames);
    } else {
      avx2::RunHall<false>(*this, inL, inR, outL, outR, freeze, frames);
    }
    ran = true;
  }
#endif
  if (!ran) {
    if (shimmer) {
      sse2::RunHall<true>(*this, inL, inR, outL, outR, freeze, frames);
    } else {
      sse2::RunHall<false>(*this, inL, inR, outL, outR, freeze, frames);
    }
  }
  if (TopMatched) MatchTop(outL, outR, frames);
}

#else

void AllowWideHallLanes(bool) {}

bool Reverb::HallChunkFits() const { return false; }

void Reverb::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR,
                          float* freeze, int32_t frames) {
  if (frames <= kChunk && SpringChunkFits()) {
    SpringChunk(inL, inR, outL, outR, freeze, frames);
    if (TopMatched) MatchTop(outL, outR, frames);
    return;
  }
  for (int32_t n = 0; n < frames; ++n) {
    Process(inL[n], inR[n], outL[n], outR[n]);
    freeze[n] = Freeze;
  }
}

#endif

}  // namespace corvanthe
