#pragma once
// Kernels of the modulation effects in lanes, in a baseline (SSE2) form and an AVX2 form chosen
// at run time, the same bits either way.
//
// The phaser's two all-pass chains over a chunk without feedback, the samples overlapped: stage i
// of sample k is computed beside stage i + 1 of sample k - 1, one channel's stages in lanes, each
// step handing every lane's output on to the next lane. Stage i of a sample needs stage i - 1 of
// the same sample and stage i's state after the sample before, so each lane sees the same values
// in the same order as the plain chain (y = v a + s, then s = v - y a). The baseline keeps a
// channel in SSE2 registers; the AVX2 form holds both channels in one register (left stages in
// the low half, right in the high), half the instructions.
//
// The ensemble's colouring: its six records (three taps a side) filtering the taps' reads with
// their hiss, sample by sample, and each side's three taps summed. The baseline runs a side's
// three records in one SSE2 register; the AVX2 form runs all six in one register and sums the
// taps four samples at a time after the recurrences.

#include <cstdint>

#include "engine/dsp/BucketBrigadeColour.h"

namespace corvanthe {

struct PhaserChainChunk {
  static constexpr int kChunk = 16;  // most samples a chunk takes
  // Each sample's chain input, then zeros for the steps while the pipeline drains (the caller
  // writes the eight values after the chunk as zeros too).
  alignas(32) float Feed[2][kChunk + 8];
  // Each sample's last-stage output (frames of them).
  alignas(32) float Chain[2][kChunk];
  // The stages' states: before the chunk on the way in, after it on the way out.
  alignas(32) float State[2][8];
};

// Runs frames (1..kChunk) samples through stages (4 or 8) stages of both channels' chains with
// coefficients coefL and coefR.
void PhaserChainsBaseline(PhaserChainChunk& c, float coefL, float coefR, int32_t stages, int32_t frames);
// The same, the same bits; call only where ModulationLanesUseAvx2() says so.
void PhaserChainsAvx2(PhaserChainChunk& c, float coefL, float coefR, int32_t stages, int32_t frames);

// The ensemble's colouring over frames (1..16) samples: reads[tap][k] (left taps 0..2, right
// 3..5) through records[tap] with amount[k] (the colouring filters while above 0, the hiss runs
// unless at most 0), outL[k] and outR[k] half each side's sum; a quiet sample sets every
// record's poles to 0 and gives +0.
void EnsembleColourBaseline(BucketBrigade* records, const float (*reads)[16], const float* amount,
                            const bool* quiet, float* outL, float* outR, int32_t frames);
void EnsembleColourAvx2(BucketBrigade* records, const float (*reads)[16], const float* amount, const bool* quiet,
                        float* outL, float* outR, int32_t frames);

// The ensemble's colouring and the chorus's (its left and right records) over the same frames,
// every amount above 0 and no quiet sample: all eight records in one AVX2 register (the chorus in
// the ensemble form's idle lanes), each record with the steps it takes alone.
void EnsembleAndChorusColourAvx2(BucketBrigade* ensembleRecords, const float (*ensembleReads)[16],
                                 const float* ensembleAmount, BucketBrigade& chorusL, BucketBrigade& chorusR,
                                 const float (*chorusReads)[16], const float* chorusAmount, float* ensembleL,
                                 float* ensembleR, float* chorusOutL, float* chorusOutR, int32_t frames);

// Whether the processor has AVX2 and the baseline is not forced.
bool ModulationLanesUseAvx2();
// Tests force the baseline to hold both forms to the reference.
void ForceModulationLanesBaseline(bool baseline);

}  // namespace corvanthe
