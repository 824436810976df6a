// The voice mix runs a position's level, filter pair, envelope and pan for four voices at a time,
// one voice per lane, where it can. Against the one-voice-at-a-time reference every bit must
// agree: every filter type in both slots, series and parallel, filters that some voices bypass
// (a low-pass opened past its limit by key tracking), level and pan glides, the sub octave, the
// sum filters, and groups of one to four voices.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/params/ParamTable.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/EngineHarness.h"

namespace corvanthe {
namespace {

using test::MakeEngine;
using test::RenderAll;
using test::SetParams;

std::string Source(int k, const char* suffix) { return test::SourceParamId(k, suffix); }

TEST(VoiceMixLanes, FourVoicesAtATimeEqualOneAtATime) {
  // Filter A and B types per source (0..9: LP 24, LP 12, band, high, notch, peak, shelves,
  // phase rotator, vowel), a wave per source, and which sources take the sub octave.
  const float typeA[8] = {0, 1, 2, 3, 4, 5, 6, 0};
  const float typeB[8] = {7, 0, 9, 1, 8, 2, 0, 3};
  const float waves[8] = {0, 1, 2, 3, 11, 27, 0, 20};
  for (int voices : {1, 3, 6, 16}) {
    SCOPED_TRACE(voices);
    // The sum filters in series and in parallel; the second one opens past its limit for the
    // higher notes.
    const float sumRouting = float(voices % 2);
    std::vector<float> out[2];
    for (int perSample = 0; perSample < 2; ++perSample) {
      auto e = MakeEngine();
      SetParams(*e, {{"oscCount", 7}, {"filter1On", 1}, {"filter1Type", 3}, {"filter1Cutoff", 300},
                     {"filter2On", 1}, {"filterRouting", sumRouting}, {"filter2Cutoff", 9000}, {"filter2Key", 1}, {"lfo1Rate", 5}, {"matrix1Source", 0},
                     {"matrix1Amount", -0.5f}, {"matrix2Source", 4}, {"matrix2Amount", 0.8f},
                     {"matrix3Source", 4}, {"matrix3Amount", 0.6f}});
      for (int k = 0; k < 8; ++k) {
        SetParams(*e, {{Source(k, "On").c_str(), 1.0f},
                       {Source(k, "Wave").c_str(), waves[k]},
                       {Source(k, "AmpAttack").c_str(), 0.001f},
                       {Source(k, "AmpRelease").c_str(), 0.05f},
                       {Source(k, "Routing").c_str(), float(k % 2)},
                       {Source(k, "Sub").c_str(), k == 6 ? 0.5f : 0.0f},
                       {Source(k, "Filter1On").c_str(), 1.0f},
                       {Source(k, "Filter1Type").c_str(), typeA[k]},
                       {Source(k, "Filter1Cutoff").c_str(), k == 7 ? 15000.0f : 900.0f + 500.0f * float(k)},
                       {Source(k, "Filter1Key").c_str(), k == 7 ? 1.0f : 0.3f},
                       {Source(k, "Filter1Res").c_str(), 0.1f * float(k)},
                       {Source(k, "Filter1Env").c_str(), 0.4f},
                       {Source(k, "Filter2On").c_str(), k == 1 ? 0.0f : 1.0f},
                       {Source(k, "Filter2Type").c_str(), typeB[k]},
                       {Source(k, "Filter2Cutoff").c_str(), 3000.0f}});
      }
      e->SetModSlotTarget(6, FindParam("osc2Level"));
      e->SetModSlotTarget(7, FindParam("osc4Pan"));
      e->SetModSlotTarget(8, FindParam("osc1Filter1Cutoff"));
      e->Prepare(48000.0);
      e->RenderSourcesPerSample = uint8_t(perSample);
      std::vector<float> all;
      for (int block = 0; block < 30; ++block) {
        if (block < voices) e->KeyDown(30 + 5 * block, 0.3f + 0.04f * float(block));
        if (block == 18) {
          for (int v = 0; v < voices; v += 2) e->KeyUp(30 + 5 * v);
        }
        const auto chunk = RenderAll(*e, 509);  // blocks that cut control intervals
        all.insert(all.end(), chunk.Left.begin(), chunk.Left.end());
        all.insert(all.end(), chunk.Right.begin(), chunk.Right.end());
      }
      out[perSample] = all;
    }
    ASSERT_GT(test::Peak(out[0]), 0.01);
    EXPECT_EQ(out[0], out[1]);
  }
}

// A voice alone computes its Wave oscillator four samples at a time: every wave kind with a lane
// form (saw, pulse, triangle, bank table, sine) at a moved position (a morph between frames and a
// narrower pulse), low and high notes, with and without a filter, at 44.1 and 96 kHz, in blocks
// that cut control intervals, against the sample-by-sample reference.
TEST(VoiceMixLanes, OneVoiceFourSamplesAtATimeEqualsOneAtATime) {
  struct Case {
    float wave, position, filter;
    int note;
    double rate;
  };
  const Case cases[] = {{0, 0.0f, 0, 40, 48000.0},  {0, 0.0f, 1, 100, 44100.0}, {1, 0.37f, 0, 52, 96000.0},
                        {1, 0.8f, 1, 90, 48000.0},  {2, 0.2f, 0, 30, 44100.0},  {3, 0.37f, 0, 64, 48000.0},
                        {5, 0.61f, 1, 96, 96000.0}, {11, 0.0f, 0, 70, 44100.0}, {20, 0.93f, 1, 45, 48000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "wave " << c.wave << " note " << c.note << " rate " << c.rate);
    std::vector<float> out[2];
    for (int perSample = 0; perSample < 2; ++perSample) {
      auto e = MakeEngine(c.rate);
      SetParams(*e, {{Source(0, "Wave").c_str(), c.wave},
                     {Source(0, "Pos").c_str(), c.position},
                     {Source(0, "AmpRelease").c_str(), 0.05f},
                     {Source(0, "Filter1On").c_str(), c.filter},
                     {Source(0, "Filter1Type").c_str(), 0.0f},
                     {Source(0, "Filter1Cutoff").c_str(), 1200.0f}});
      e->Prepare(c.rate);
      e->RenderSourcesPerSample = uint8_t(perSample);
      std::vector<float> all;
      for (int block = 0; block < 8; ++block) {
        if (block == 0) e->KeyDown(c.note, 0.7f);
        if (block == 5) e->KeyUp(c.note);
        const auto chunk = RenderAll(*e, 509);
        all.insert(all.end(), chunk.Left.begin(), chunk.Left.end());
        all.insert(all.end(), chunk.Right.begin(), chunk.Right.end());
      }
      out[perSample] = all;
    }
    ASSERT_GT(test::Peak(out[0]), 0.001);
    EXPECT_EQ(out[0], out[1]);
  }
}

}  // namespace
}  // namespace corvanthe
