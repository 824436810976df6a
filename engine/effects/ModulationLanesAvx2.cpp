// The modulation kernels built for AVX2 (see ModulationLanes.h), reached only where
// ModulationLanesUseAvx2() says so. Everything from the C++ library is included before the target
// switch.

#include <cstdint>
#include <immintrin.h>

#include "engine/effects/ModulationLanes.h"

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
// No contraction of products into sums: every lane rounds as the plain chain does.
#pragma GCC optimize("fp-contract=off")

namespace corvanthe {
namespace {

// The phaser's chains: left stages 0..3 in the low half and right in the high (eight stages: two
// registers, stages 4..7 in the second). AVX2's byte shifts work within each half, which is what
// hands a channel's outputs on to its next stages without crossing to the other channel.
template <int Stages>
void Chains(PhaserChainChunk& c, float coefL, float coefR, int32_t frames) {
  constexpr int kRegisters = Stages / 4;
  constexpr int kSteps = Stages - 1;  // steps beyond the samples while the pipeline drains
  constexpr int kChunk = PhaserChainChunk::kChunk;
  const __m256 a = _mm256_setr_ps(coefL, coefL, coefL, coefL, coefR, coefR, coefR, coefR);
  __m256 state[kRegisters], out[kRegisters];
  __m256i stage[kRegisters];  // each lane's stage
  for (int r = 0; r < kRegisters; ++r) {
    state[r] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(c.State[0] + 4 * r)),
                                    _mm_load_ps(c.State[1] + 4 * r), 1);
    out[r] = _mm256_setzero_ps();
    stage[r] = _mm256_setr_epi32(4 * r, 4 * r + 1, 4 * r + 2, 4 * r + 3, 4 * r, 4 * r + 1, 4 * r + 2, 4 * r + 3);
  }
  // Per step the last register's outputs (the last stage in lanes 3 and 7), and zero rows up to
  // the four-sample groups the outputs are gathered in.
  alignas(32) float last[kChunk + kSteps][8];
  const int32_t steps = frames + kSteps;
  const int32_t rows = ((frames + 3) & ~3) + kSteps;
  for (int32_t t = steps; t < rows; ++t) _mm256_store_ps(last[t], _mm256_setzero_ps());

  const auto step = [&](int32_t t, bool partial) {
    // The sample's input (in every lane of its half) into stage 0, each stage's last output on to
    // the next stage. (Single values: a wide load across the feed's recent stores would wait for
    // them to leave the store buffer.)
    const __m256 feed = _mm256_blend_ps(_mm256_broadcast_ss(c.Feed[0] + t),
                                        _mm256_broadcast_ss(c.Feed[1] + t), 0xF0);
    __m256 in[kRegisters];
    in[0] = _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(out[0]), _mm256_castps_si256(feed), 12));
    for (int r = 1; r < kRegisters; ++r)
      in[r] = _mm256_castsi256_ps(
          _mm256_alignr_epi8(_mm256_castps_si256(out[r]), _mm256_castps_si256(out[r - 1]), 12));
    for (int r = 0; r < kRegisters; ++r) {
      out[r] = _mm256_add_ps(_mm256_mul_ps(in[r], a), state[r]);
      const __m256 next = _mm256_sub_ps(in[r], _mm256_mul_ps(out[r], a));
      if (partial) {
        // Only lanes whose sample t - stage lies in the chunk move their state.
        const __m256i valid = _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(t + 1), stage[r]),
                                               _mm256_cmpgt_epi32(stage[r], _mm256_set1_epi32(t - frames)));
        state[r] = _mm256_blendv_ps(state[r], next, _mm256_castsi256_ps(valid));
      } else {
        state[r] = next;
      }
    }
    _mm256_store_ps(last[t], out[kRegisters - 1]);
  };
  int32_t t = 0;
  for (; t < kSteps && t < steps; ++t) step(t, true);
  for (; t < frames; ++t) step(t, false);
  for (; t < steps; ++t) step(t, true);

  // Lane 3 of each half, four samples at a time.
  for (int32_t k = 0; k < frames; k += 4) {
    const __m256 r0 = _mm256_load_ps(last[k + kSteps]), r1 = _mm256_load_ps(last[k + kSteps + 1]);
    const __m256 r2 = _mm256_load_ps(last[k + kSteps + 2]), r3 = _mm256_load_ps(last[k + kSteps + 3]);
    const __m256 x01 = _mm256_shuffle_ps(r0, r1, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 x23 = _mm256_shuffle_ps(r2, r3, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 v = _mm256_shuffle_ps(x01, x23, _MM_SHUFFLE(2, 0, 2, 0));
    _mm_store_ps(c.Chain[0] + k, _mm256_castps256_ps128(v));
    _mm_store_ps(c.Chain[1] + k, _mm256_extractf128_ps(v, 1));
  }
  for (int r = 0; r < kRegisters; ++r) {
    _mm_store_ps(c.State[0] + 4 * r, _mm256_castps256_ps128(state[r]));
    _mm_store_ps(c.State[1] + 4 * r, _mm256_extractf128_ps(state[r], 1));
  }
}

// NextRandom in lanes: the low 32 bits of state x 1664525 (two 32 x 32 -> 64 multiplies of the
// even and odd lanes, as the baseline) plus 1013904223.
inline __m256i NextRandom8(__m256i state) {
  const __m256i factor = _mm256_set1_epi32(1664525);
  const __m256i even = _mm256_mul_epu32(state, factor);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(state, 32), factor);
  const __m256i low = _mm256_unpacklo_epi32(_mm256_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                            _mm256_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  return _mm256_add_epi32(low, _mm256_set1_epi32(1013904223));
}

// Four rows of four per half turned into four columns: lane j of column i (in either half) is
// lane i of row j.
inline void Transpose4(__m256& a, __m256& b, __m256& c, __m256& d) {
  const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
  const __m256 t2 = _mm256_unpacklo_ps(c, d), t3 = _mm256_unpackhi_ps(c, d);
  a = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  b = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  c = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  d = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Eight colouring records, one per lane, in registers for a chunk; a null record is an idle lane
// held at 0 and never stored.
struct RecordLanes {
  __m256 Gain, Pole1, Pole2, Noise, Level;
  __m256i State;

  explicit RecordLanes(const BucketBrigade* const* r) {
    Gain = Lanes(r, [](const BucketBrigade& b) { return b.Gain; });
    Level = Lanes(r, [](const BucketBrigade& b) { return b.HissLevel; });
    Pole1 = Lanes(r, [](const BucketBrigade& b) { return b.Pole1; });
    Pole2 = Lanes(r, [](const BucketBrigade& b) { return b.Pole2; });
    Noise = Lanes(r, [](const BucketBrigade& b) { return b.SmoothedNoise; });
    const auto state = [r](int i) { return r[i] ? static_cast<int32_t>(r[i]->NoiseState) : 0; };
    State = _mm256_setr_epi32(state(0), state(1), state(2), state(3), state(4), state(5), state(6), state(7));
  }

  void Store(BucketBrigade* const* w) const {
    alignas(32) float p1[8], p2[8], no[8];
    alignas(32) uint32_t st[8];
    _mm256_store_ps(p1, Pole1);
    _mm256_store_ps(p2, Pole2);
    _mm256_store_ps(no, Noise);
    _mm256_store_si256(reinterpret_cast<__m256i*>(st), State);
    for (int lane = 0; lane < 8; ++lane) {
      if (!w[lane]) continue;
      w[lane]->Pole1 = p1[lane];
      w[lane]->Pole2 = p2[lane];
      w[lane]->SmoothedNoise = no[lane];
      w[lane]->NoiseState = st[lane];
    }
  }

 private:
  template <class Field>
  static __m256 Lanes(const BucketBrigade* const* r, Field field) {
    const auto at = [&](int i) { return r[i] ? field(*r[i]) : 0.0f; };
    return _mm256_setr_ps(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
  }
};

// Each sample's reads in the records' lanes, four samples at a time: lane i of y[k] is src[i][k]
// (a null source is an idle lane at 0).
[[gnu::always_inline]] inline void ReadsInLanes(const float* const* src, float (*y)[8], int32_t rounded) {
  for (int32_t k = 0; k < rounded; k += 4) {
    const auto pair = [k](const float* low, const float* high) {
      const __m128 l = low ? _mm_loadu_ps(low + k) : _mm_setzero_ps();
      const __m128 h = high ? _mm_loadu_ps(high + k) : _mm_setzero_ps();
      return _mm256_insertf128_ps(_mm256_castps128_ps256(l), h, 1);
    };
    __m256 a = pair(src[0], src[4]), b = pair(src[1], src[5]), c = pair(src[2], src[6]), d = pair(src[3], src[7]);
    Transpose4(a, b, c, d);
    _mm256_store_ps(y[k], a);
    _mm256_store_ps(y[k + 1], b);
    _mm256_store_ps(y[k + 2], c);
    _mm256_store_ps(y[k + 3], d);
  }
}

// Samples k..k+3 of the coloured rows v, turned to columns: each side's half sum
// ((0 + lane 0) + lane 1) + lane 2, and the fourth lanes of both sides.
inline __m256 HalfSums(const float (*v)[8], int32_t k, __m256& fourth) {
  __m256 a = _mm256_load_ps(v[k]), b = _mm256_load_ps(v[k + 1]);
  __m256 c = _mm256_load_ps(v[k + 2]);
  fourth = _mm256_load_ps(v[k + 3]);
  Transpose4(a, b, c, fourth);
  return _mm256_mul_ps(_mm256_set1_ps(0.5f),
                       _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_setzero_ps(), a), b), c));
}

// The low half of x to low[k..k+3] and the high half to high[k..k+3], only as far as frames.
inline void StoreHalves(__m256 x, float* low, float* high, int32_t k, int32_t frames) {
  if (k + 4 <= frames) {
    _mm_storeu_ps(low + k, _mm256_castps256_ps128(x));
    _mm_storeu_ps(high + k, _mm256_extractf128_ps(x, 1));
    return;
  }
  alignas(32) float s[8];
  _mm256_store_ps(s, x);
  for (int32_t j = 0; k + j < frames; ++j) {
    low[k + j] = s[j];
    high[k + j] = s[4 + j];
  }
}

}  // namespace

void EnsembleColourAvx2(BucketBrigade* records, const float (*reads)[16], const float* amount, const bool* quiet,
                        float* outL, float* outR, int32_t frames) {
  // Left taps in lanes 0..2, right taps in lanes 4..6, lanes 3 and 7 idle.
  BucketBrigade* const taps[8] = {&records[0], &records[1], &records[2], nullptr,
                                  &records[3], &records[4], &records[5], nullptr};
  RecordLanes lanes(taps);
  const __m256 gain = lanes.Gain, level = lanes.Level;
  __m256 pole1 = lanes.Pole1, pole2 = lanes.Pole2, noise = lanes.Noise;
  __m256i state = lanes.State;
  const int32_t rounded = (frames + 3) & ~3;
  // Each sample's six reads in the taps' lanes.
  const float* const sources[8] = {reads[0], reads[1], reads[2], nullptr, reads[3], reads[4], reads[5], nullptr};
  alignas(32) float y[16][8];
  ReadsInLanes(sources, y, rounded);
  // Each sample's six coloured taps (a quiet sample's are +0).
  alignas(32) float v[16][8];
  for (int32_t k = frames; k < rounded; ++k) _mm256_store_ps(v[k], _mm256_setzero_ps());
  for (int32_t k = 0; k < frames; ++k) {
    if (quiet[k]) {
      pole1 = pole2 = _mm256_setzero_ps();
      _mm256_store_ps(v[k], _mm256_setzero_ps());
      continue;
    }
    const float b = amount[k];
    const __m256 bb = _mm256_set1_ps(b);
    const __m256 in = _mm256_load_ps(y[k]);
    __m256 hiss = _mm256_setzero_ps();
    if (!(b <= 0.0f)) {
      state = NextRandom8(state);
      const __m256 n = _mm256_mul_ps(_mm256_cvtepi32_ps(state), _mm256_set1_ps(1.0f / 2147483648.0f));
      noise = _mm256_add_ps(noise, _mm256_mul_ps(_mm256_sub_ps(n, noise), gain));
      hiss = _mm256_mul_ps(_mm256_mul_ps(noise, bb), level);
    }
    __m256 out;
    if (b > 0.0f) {
      pole1 = _mm256_add_ps(pole1, _mm256_mul_ps(_mm256_sub_ps(in, pole1), gain));
      pole2 = _mm256_add_ps(pole2, _mm256_mul_ps(_mm256_sub_ps(pole1, pole2), gain));
      out = _mm256_add_ps(_mm256_add_ps(in, _mm256_mul_ps(_mm256_sub_ps(pole2, in), bb)), hiss);
    } else {
      pole1 = in;
      pole2 = in;
      out = _mm256_add_ps(in, hiss);
    }
    _mm256_store_ps(v[k], out);
  }
  // Each side's half sum ((0 + tap 0) + tap 1) + tap 2, four samples at a time.
  for (int32_t k = 0; k < rounded; k += 4) {
    __m256 unused;
    StoreHalves(HalfSums(v, k, unused), outL, outR, k, frames);
  }
  lanes.Pole1 = pole1;
  lanes.Pole2 = pole2;
  lanes.Noise = noise;
  lanes.State = state;
  lanes.Store(taps);
}

void EnsembleAndChorusColourAvx2(BucketBrigade* ensembleRecords, const float (*ensembleReads)[16],
                                 const float* ensembleAmount, BucketBrigade& chorusL, BucketBrigade& chorusR,
                                 const float (*chorusReads)[16], const float* chorusAmount, float* ensembleL,
                                 float* ensembleR, float* chorusOutL, float* chorusOutR, int32_t frames) {
  // Lanes: ensemble taps 0..2 and the chorus's left, then taps 3..5 and the chorus's right.
  BucketBrigade* const r[8] = {&ensembleRecords[0], &ensembleRecords[1], &ensembleRecords[2], &chorusL,
                               &ensembleRecords[3], &ensembleRecords[4], &ensembleRecords[5], &chorusR};
  RecordLanes lanes(r);
  const __m256 gain = lanes.Gain, level = lanes.Level;
  __m256 pole1 = lanes.Pole1, pole2 = lanes.Pole2, noise = lanes.Noise;
  __m256i state = lanes.State;
  const int32_t rounded = (frames + 3) & ~3;
  // Each sample's eight reads in the records' lanes.
  const float* const sources[8] = {ensembleReads[0], ensembleReads[1], ensembleReads[2], chorusReads[0],
                                   ensembleReads[3], ensembleReads[4], ensembleReads[5], chorusReads[1]};
  alignas(32) float y[16][8];
  ReadsInLanes(sources, y, rounded);
  // Each sample's eight coloured reads: BucketBrigadeFilter(y) + BucketBrigadeNoise with the
  // amount above 0, as ColourLanes::Step takes it.
  alignas(32) float v[16][8];
  for (int32_t k = frames; k < rounded; ++k) _mm256_store_ps(v[k], _mm256_setzero_ps());
  for (int32_t k = 0; k < frames; ++k) {
    const __m256 bb = _mm256_blend_ps(_mm256_set1_ps(ensembleAmount[k]), _mm256_set1_ps(chorusAmount[k]), 0x88);
    const __m256 in = _mm256_load_ps(y[k]);
    state = NextRandom8(state);
    const __m256 n = _mm256_mul_ps(_mm256_cvtepi32_ps(state), _mm256_set1_ps(1.0f / 2147483648.0f));
    noise = _mm256_add_ps(noise, _mm256_mul_ps(_mm256_sub_ps(n, noise), gain));
    const __m256 hiss = _mm256_mul_ps(_mm256_mul_ps(noise, bb), level);
    pole1 = _mm256_add_ps(pole1, _mm256_mul_ps(_mm256_sub_ps(in, pole1), gain));
    pole2 = _mm256_add_ps(pole2, _mm256_mul_ps(_mm256_sub_ps(pole1, pole2), gain));
    _mm256_store_ps(v[k], _mm256_add_ps(_mm256_add_ps(in, _mm256_mul_ps(_mm256_sub_ps(pole2, in), bb)), hiss));
  }
  // The ensemble's half sums ((0 + tap 0) + tap 1) + tap 2 a side and the chorus's reads as they
  // are, four samples at a time.
  for (int32_t k = 0; k < rounded; k += 4) {
    __m256 chorus;
    StoreHalves(HalfSums(v, k, chorus), ensembleL, ensembleR, k, frames);
    StoreHalves(chorus, chorusOutL, chorusOutR, k, frames);
  }
  lanes.Pole1 = pole1;
  lanes.Pole2 = pole2;
  lanes.Noise = noise;
  lanes.State = state;
  lanes.Store(r);
}

void PhaserChainsAvx2(PhaserChainChunk& c, float coefL, float coefR, int32_t stages, int32_t frames) {
  if (stages == 8) {
    Chains<8>(c, coefL, coefR, frames);
  } else {
    Chains<4>(c, coefL, coefR, frames);
  }
}

}  // namespace corvanthe

#pragma GCC pop_options
#endif
