// The effects chain's two forms give the same bits: the stage-by-stage chunk form the engine runs
// and the plain frame-by-frame reference, over patches that move parameters mid-chunk, blocks of
// every length from 1 to 16 frames and beyond, silence then sound, and lo-fi modules at every
// point (tape and vinyl at different points share one signal follower).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include <xmmintrin.h>

#include "engine/Engine.h"
#include "engine/params/ParamTable.h"
#include "tests/support/EngineHarness.h"
#include "tests/support/ScopedHostFloatMode.h"

namespace corvanthe {
namespace {

struct Step {
  int32_t Frame;
  const char* Id;  // a parameter, or nullptr for a note
  float Value;     // the parameter's value, or the note's velocity (0: note off)
  int32_t Key = 0;
};

struct BusCase {
  const char* Name;
  double Rate;
  int32_t Frames;
  std::vector<std::pair<const char*, float>> Patch;
  std::vector<Step> Steps;
  bool FlushDenormals = false;
};

const std::vector<std::pair<const char*, float>> kEverything = {
    {"fxOn", 1},    {"fxBbd", 1},    {"phaserOn", 1}, {"delayOn", 1},  {"delayBbd", 1},     {"reverbOn", 1},
    {"slicerOn", 1}, {"wowOn", 1},   {"flutterOn", 1}, {"crushOn", 1}, {"tapeOn", 1},       {"vinylOn", 1},
    {"tapeDropouts", 1}, {"tapeMachine", 1}, {"slicerTempo", 170}};

std::vector<std::pair<const char*, float>> With(std::vector<std::pair<const char*, float>> a,
                                                const std::vector<std::pair<const char*, float>>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A chord, released before the end so the tails run into silence.
std::vector<Step> Chord(int32_t on, int32_t off, std::vector<Step> more = {}) {
  std::vector<Step> s = {{on, nullptr, 0.9f, 48}, {on + 7, nullptr, 0.6f, 55}, {on + 30, nullptr, 1.0f, 64},
                         {off, nullptr, 0.0f, 48}, {off, nullptr, 0.0f, 55}, {off + 5, nullptr, 0.0f, 64}};
  s.insert(s.end(), more.begin(), more.end());
  return s;
}

std::vector<BusCase> Cases() {
  return {
      {"EverythingDefaultPoints", 48000, 24000, kEverything, Chord(0, 12000)},
      {"EverythingAtPre", 44100, 20000,
       With(kEverything, {{"wowPlace", 0}, {"flutterPlace", 0}, {"crushPlace", 0}, {"tapePlace", 0}, {"vinylPlace", 0}}),
       Chord(100, 9000)},
      {"EverythingAtOut", 96000, 30000,
       With(kEverything, {{"wowPlace", 2}, {"flutterPlace", 2}, {"crushPlace", 2}, {"tapePlace", 2}, {"vinylPlace", 2}}),
       Chord(0, 15000)},
      // Tape hiss following at Pre, vinyl at Out: loud, then the follower falls through its range.
      {"SplitFollowTails", 48000, 60000,
       {{"tapeOn", 1}, {"tapeHiss", 0.7f}, {"tapePlace", 0}, {"vinylOn", 1}, {"vinylPlace", 2}, {"reverbOn", 1}},
       Chord(0, 6000)},
      {"VinylPreTapeOut", 48000, 50000,
       {{"vinylOn", 1}, {"vinylPlace", 0}, {"vinylNoise", 0.9f}, {"tapeOn", 1}, {"tapePlace", 2}, {"delayOn", 1}},
       Chord(2000, 8000), true},
      {"SplitAlwaysModes", 44100, 30000,
       {{"tapeOn", 1}, {"tapeHissMode", 1}, {"tapePlace", 1}, {"vinylOn", 1}, {"vinylMode", 1}, {"vinylPlace", 0}},
       Chord(5000, 9000)},
      // Tape at Post with its hiss at 0, vinyl following at Out: the follower steps at both points.
      {"SplitNoHiss", 48000, 40000,
       {{"tapeOn", 1}, {"tapeHiss", 0}, {"vinylOn", 1}, {"crushOn", 1}, {"crushPlace", 2}}, Chord(0, 5000)},
      // Moves mid-render: placements, mixes, switches, the slicer's place, the volume.
      {"Moves", 48000, 40000, kEverything,
       Chord(0, 30000,
             {{3001, "vinylPlace", 1}, {5003, "tapePlace", 2}, {7005, "slicerPlace", 1}, {9000, "fxMix", 0.2f},
              {11111, "delayMix", 0.9f}, {13001, "volume", -20}, {15000, "fxType", 1}, {17000, "vinylOn", 0},
              {19003, "tapeOn", 0}, {21000, "wowPlace", 2}, {23000, "reverbType", 2}, {25000, "vinylOn", 1},
              {27001, "phaserFeedback", -0.8f}, {29000, "reverbFreeze", 1}, {33000, "reverbFreeze", 0}})},
      // Silence first (units rest), then sound.
      {"SilenceThenSound", 48000, 60000, kEverything, Chord(40000, 50000), true},
      {"IdleAlways", 48000, 20000, With(kEverything, {{"tapeHissMode", 1}, {"vinylMode", 1}}), {}},
      // The default patch: every effect off (bus values settled at 0 and 1) with signal flowing.
      {"DefaultPatchChord44k", 44100, 30000, {}, Chord(0, 20000)},
      // The ensemble and phaser switched on and off mid-sound: bus values gliding away from
      // exactly 0 and back, the units moving between resting unheard and heard.
      {"ModulationSwitched96k", 96000, 90000, {},
       Chord(0, 80000,
             {{7001, "phaserOn", 1}, {20000, "fxOn", 1}, {33003, "phaserOn", 0}, {46000, "fxOn", 0},
              {52000, "fxBbd", 1}, {60001, "fxOn", 1}, {66000, "fxType", 0}, {72000, "fxBbd", 0}}),
       true},
  };
}

std::vector<float> Render(const BusCase& c, bool framewise) {
  auto e = test::MakeEngine(c.Rate);
  e->RenderBusFramewise = uint8_t(framewise);
  for (const auto& [id, value] : c.Patch) test::SetParam(*e, id, value);
  const test::ScopedHostFloatMode ftz(c.FlushDenormals);
  std::vector<float> out;
  out.reserve(size_t(2 * c.Frames));
  // Block lengths 1..16, then longer ones, so chunks start at every offset.
  static const int32_t kBlocks[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 100, 256, 33};
  size_t block = 0;
  size_t next = 0;
  int32_t done = 0;
  while (done < c.Frames) {
    while (next < c.Steps.size() && c.Steps[next].Frame <= done) {
      const Step& s = c.Steps[next++];
      if (s.Id != nullptr) {
        test::SetParam(*e, s.Id, s.Value);
      } else if (s.Value > 0.0f) {
        e->KeyDown(s.Key, s.Value);
      } else {
        e->KeyUp(s.Key);
      }
    }
    int32_t length = std::min(kBlocks[block++ % std::size(kBlocks)], c.Frames - done);
    if (next < c.Steps.size()) length = std::min(length, c.Steps[next].Frame - done);
    float left[256], right[256];
    e->Render(left, right, length, 0);
    for (int32_t i = 0; i < length; ++i) {
      out.push_back(left[i]);
      out.push_back(right[i]);
    }
    done += length;
  }
  return out;
}

class EffectsBusForms : public ::testing::TestWithParam<BusCase> {};

TEST_P(EffectsBusForms, ChunkFormMatchesTheFrameByFrameReferenceBitForBit) {
  const std::vector<float> chunked = Render(GetParam(), false);
  const std::vector<float> reference = Render(GetParam(), true);
  ASSERT_EQ(chunked.size(), reference.size());
  double energy = 0.0;
  for (size_t i = 0; i < chunked.size(); ++i) {
    ASSERT_EQ(std::memcmp(&chunked[i], &reference[i], sizeof(float)), 0)
        << "frame " << i / 2 << (i % 2 ? " right: " : " left: ") << chunked[i] << " vs " << reference[i];
    energy += double(reference[i]) * reference[i];
  }
  EXPECT_GT(energy, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EffectsBusForms, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<BusCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvanthe
