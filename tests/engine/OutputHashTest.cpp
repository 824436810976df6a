// Bit-exact output guard: each case renders a patch with notes and mid-render switches through
// the whole engine, the way the plug-in drives it (all values every host block, events cut the
// blocks), and hashes the float bits of both channels. Speed work must keep every hash: a change
// of any bit in any sample shows here.
//
// The hashes live in tests/engine/OutputHashes.golden. A change that is meant to change the sound
// regenerates them: CORVANTHE_WRITE_OUTPUT_HASHES=1 build/tests/corvanthe_engine_tests
// --gtest_filter='OutputHash*' rewrites the file (review the diff: only the cases you meant).
// Samples and user wavetables for the slots are made from fixed formulas inside the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "engine/Engine.h"
#include "engine/effects/ModulationLanes.h"
#include "engine/params/ParamTable.h"
#include "engine/sources/SampleBuilder.h"
#include "engine/sources/UserWavetable.h"
#include "tests/support/ScopedHostFloatMode.h"

namespace corvanthe {
namespace {

struct Set {
  const char* Id;
  float Value;
};

struct Note {
  int32_t Key;
  float Start;   // seconds
  float Length;  // seconds
  float Velocity = 0.8f;
};

struct Change {
  float Time;  // seconds
  const char* Id;  // a parameter id, or kModWheel for the mod wheel (0..1)
  float Value;
};

// Not a parameter: the mod wheel level, set as a host's controller 1 sets it, at a block start.
constexpr const char* kModWheel = "@modWheel";
constexpr int kModWheelIndex = -2;

// A modulation slot's target: matrix row 0..7 and a parameter id; rows -6..-3 are the targets
// of the four global LFOs (slots 0..3).
struct Target {
  int Row;
  const char* Id;
};

struct HashCase {
  const char* Name;
  double Rate;
  float Seconds;
  std::vector<Set> Patch;
  std::vector<Note> Notes;
  std::vector<Change> Changes;
  // Per source slot: which of Samples() / UserTables() it holds (-1 or missing: none).
  std::vector<int> SampleSlots = {};
  std::vector<int> TableSlots = {};
  std::vector<Target> Targets = {};
  // Render with flush-to-zero and denormals-are-zero on, as the plug-in's block processing does.
  bool HostFloatMode = false;
};

// Made once from fixed formulas, so every run installs the same audio: a stereo decaying tone
// with a noisy edge, a mono one at another rate, and a short stereo one whose loop is barely
// longer than its crossfade.
const std::vector<std::shared_ptr<Sample>>& Samples() {
  static const std::vector<std::shared_ptr<Sample>> samples = [] {
    std::vector<std::shared_ptr<Sample>> s;
    struct Shape {
      double Rate, Seconds, Hz, Decay;
      int Channels;
      const char* Name;
    } shapes[] = {{48000.0, 1.5, 110.0, 1.2, 2, "Hash A2.wav"},
                  {44100.0, 1.0, 261.63, 0.3, 1, "Hash C4.wav"},
                  {32000.0, 0.2, 196.0, 4.0, 2, "Hash G3.wav"}};
    uint32_t seed = 777;
    for (const Shape& shape : shapes) {
      const auto frames = static_cast<size_t>(shape.Rate * shape.Seconds);
      std::vector<float> left(frames), right(frames);
      for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / shape.Rate;
        seed = 1664525u * seed + 1013904223u;
        const double noise = double(int32_t(seed)) * 0x1p-31;
        const double decay = std::exp(-shape.Decay * t);
        left[i] = float(decay * (0.6 * std::sin(6.283185307179586 * shape.Hz * t) + 0.15 * noise));
        right[i] = float(decay * (0.5 * std::sin(6.283185307179586 * shape.Hz * 1.004 * t + 0.3) - 0.1 * noise));
      }
      s.push_back(BuildSample(left.data(), right.data(), shape.Channels, int64_t(frames), float(shape.Rate),
                              shape.Name));
    }
    return s;
  }();
  return samples;
}

// Two user wavetables: eight cycles that move from a sine towards a square, and a single cycle.
const std::vector<std::shared_ptr<const UserWavetable>>& UserTables() {
  static const std::vector<std::shared_ptr<const UserWavetable>> tables = [] {
    std::vector<std::shared_ptr<const UserWavetable>> t;
    for (int cycles : {8, 1}) {
      const int length = 600;
      std::vector<float> x(size_t(cycles * length));
      for (int c = 0; c < cycles; ++c) {
        for (int i = 0; i < length; ++i) {
          const double s = std::sin(6.283185307179586 * i / length);
          const double hard = std::tanh(s * (1.0 + 3.0 * c));
          x[size_t(c * length + i)] = float(0.8 * hard + 0.1 * std::sin(6.283185307179586 * 5 * i / length));
        }
      }
      t.push_back(BuildUserWavetable(x, length));
    }
    return t;
  }();
  return tables;
}

const std::vector<Note> kChord = {{48, 0.0f, 0.35f}, {55, 0.02f, 0.35f}, {60, 0.05f, 0.3f, 0.5f}, {64, 0.1f, 0.25f, 1.0f}};
const std::vector<Note> kOne = {{57, 0.0f, 0.3f}};
std::vector<Note> Sixteen() {
  std::vector<Note> notes;
  for (int k = 0; k < 16; ++k) notes.push_back({36 + 3 * k, 0.004f * k, 0.3f, 0.4f + 0.035f * k});
  return notes;
}

// Every lo-fi module on at one placement, with the ensemble and the reverb between the placements.
std::vector<Set> LoFiAt(float place) {
  return {{"fxOn", 1},    {"reverbOn", 1},      {"driftOn", 1}, {"wowOn", 1},         {"wowPlace", place},  {"flutterOn", 1}, {"flutterPlace", place},
          {"crushOn", 1}, {"crushPlace", place}, {"tapeOn", 1},       {"tapePlace", place}, {"tapeDropouts", 0.7f},
          {"vinylOn", 1}, {"vinylPlace", place}, {"wowShape", 1},     {"tapeMachine", 1}};
}

std::vector<Set> Join(std::vector<Set> a, const std::vector<Set>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Set> kAllEffects = {{"fxOn", 1},     {"fxBbd", 1},     {"phaserOn", 1}, {"phaserStages", 1},
                                      {"delayOn", 1},  {"delayBbd", 1},  {"reverbOn", 1}, {"slicerOn", 1},
                                      {"driftOn", 1},  {"wowOn", 1},     {"flutterOn", 1}, {"crushOn", 1},
                                      {"tapeOn", 1},   {"vinylOn", 1},   {"tapeDropouts", 1}, {"tapeMachine", 1}};

std::vector<Set> EightSources(float type, std::vector<Set> extra = {}) {
  std::vector<Set> s = {{"oscCount", 7}};
  static const char* kTypes[8] = {"osc1Type", "osc2Type", "osc3Type", "osc4Type",
                                  "osc5Type", "osc6Type", "osc7Type", "osc8Type"};
  for (const char* id : kTypes) s.push_back({id, type});
  return Join(s, extra);
}

// Source k (0..7) as a Sample source in a mode, with a short attack.
std::vector<Set> SampleSource(int k, float mode, std::vector<Set> extra = {}) {
  static const char* kIds[8][4] = {
      {"osc1Wave", "osc1Mode", "osc1AmpAttack", "osc1Filter1On"}, {"osc2Wave", "osc2Mode", "osc2AmpAttack", "osc2Filter1On"},
      {"osc3Wave", "osc3Mode", "osc3AmpAttack", "osc3Filter1On"}, {"osc4Wave", "osc4Mode", "osc4AmpAttack", "osc4Filter1On"},
      {"osc5Wave", "osc5Mode", "osc5AmpAttack", "osc5Filter1On"}, {"osc6Wave", "osc6Mode", "osc6AmpAttack", "osc6Filter1On"},
      {"osc7Wave", "osc7Mode", "osc7AmpAttack", "osc7Filter1On"}, {"osc8Wave", "osc8Mode", "osc8AmpAttack", "osc8Filter1On"}};
  // Filters on for every third source, so both the plain and the filtered mix run.
  return Join({{kIds[k][0], 40}, {kIds[k][1], mode}, {kIds[k][2], 0.002f}, {kIds[k][3], k % 3 == 0 ? 1.0f : 0.0f}},
              extra);
}

// Sample sources in each mode, resonators on their own exciters and fed by other sources, user
// wavetables: the kinds whose output depends on data installed in the slots.
void AddSourceKindCases(std::vector<HashCase>& c) {
  // One-shots from several starts and lengths, a retriggered key while its voice still sounds
  // (the old playback fades out under the new one), per-voice level and pan glides.
  std::vector<Set> oneShot = {{"oscCount", 3}, {"osc2Pos", 0.3f}, {"osc3Length", 0.2f}, {"osc4Pos", 0.6f},
                              {"osc4Length", 0.5f}, {"matrix1Source", 4}, {"matrix1Amount", 0.7f},
                              {"matrix2Source", 0}, {"matrix2Amount", -0.6f}, {"lfo1Rate", 6.0f}};
  for (int k = 0; k < 4; ++k) oneShot = Join(oneShot, SampleSource(k, 0));
  std::vector<Note> retrigger = kChord;
  retrigger.push_back({48, 0.45f, 0.2f, 0.9f});
  retrigger.push_back({60, 0.2f, 0.3f, 0.7f});
  c.push_back({"SamplesOneShot", 48000, 0.9f, oneShot, retrigger, {{0.3f, "osc1Pos", 0.4f}}, {0, 1, 2, 0},
               {}, {{0, "osc1Level"}, {1, "osc2Pan"}}});
  // Loops on all eight positions for sixteen voices (all three rates of each sample read), with
  // the start and length moved while they play; the short sample's loop is mostly crossfade.
  std::vector<Set> loops = {{"oscCount", 7}, {"osc2Pos", 0.25f}, {"osc3Length", 0.3f}, {"osc4Length", 0.05f},
                            {"osc5Pos", 0.8f}, {"osc6Length", 0.0f}, {"osc7Pos", 0.5f}, {"osc7Length", 0.6f},
                            {"osc8Pitch", 12}, {"osc2Sub", 0.5f}};
  for (int k = 0; k < 8; ++k) loops = Join(loops, SampleSource(k, 1));
  c.push_back({"SamplesLoopSixteen", 48000, 0.5f, loops, Sixteen(), {{0.2f, "osc2Pos", 0.5f}, {0.3f, "osc3Length", 0.9f}},
               {0, 1, 2, 0, 1, 2, 0, 1}});
  std::vector<Set> twoLoops = Join(SampleSource(0, 1, {{"oscCount", 1}, {"osc1Length", 0.4f}}), SampleSource(1, 1));
  c.push_back({"SamplesLoop44k", 44100, 0.6f, twoLoops, kChord, {}, {1, 0}});
  c.push_back({"SamplesLoop96k", 96000, 0.4f, twoLoops, kChord, {}, {2, 0}});
  // Grain clouds: dense and sparse, long and short, with and without spray.
  std::vector<Set> grains = {{"oscCount", 3}, {"osc1Density", 40}, {"osc1Grain", 0.03f}, {"osc2Spray", 0.0f},
                             {"osc3Density", 3}, {"osc3Grain", 0.4f}, {"osc3Spray", 1.0f}, {"osc4Pos", 0.9f}};
  for (int k = 0; k < 4; ++k) grains = Join(grains, SampleSource(k, 2));
  c.push_back({"SamplesGrains", 48000, 0.7f, grains, kChord, {{0.35f, "osc2Density", 25}}, {0, 1, 2, 0}});
  // Resonators: both models on their own exciters, one rung by a stereo sample, one by a saw.
  c.push_back({"ResonatorsOwnExciters", 48000, 0.6f,
               {{"oscCount", 3}, {"osc1Type", 1}, {"osc1Model", 0}, {"osc1Exciter", 3}, {"osc2Type", 1},
                {"osc2Model", 1}, {"osc2Exciter", 0}, {"osc3Type", 1}, {"osc3Model", 1}, {"osc3Exciter", 5},
                {"osc3Structure", 0.8f}, {"osc4Type", 1}, {"osc4Model", 0}, {"osc4Exciter", 1}, {"osc4Damping", 0.9f}},
               Sixteen(), {}});
  c.push_back({"ResonatorsFedBySources", 48000, 0.6f,
               Join(SampleSource(0, 1, {{"osc1Level", 0.3f}}),
                    {{"oscCount", 3}, {"osc2Type", 1}, {"osc2Input", 1}, {"osc2Model", 0}, {"osc2Gate", 0},
                     {"osc3Type", 1}, {"osc3Input", 4}, {"osc3Model", 1}, {"osc4Wave", 0}, {"osc4Level", 0.5f}}),
               kChord, {}, {0}});
  // Bowed strings on sixteen voices (the lanes take them four at a time), with and without the
  // BBD, held long enough for the bow's follower to move their delays.
  c.push_back({"BowedStringsSixteen", 48000, 1.0f,
               {{"oscCount", 1}, {"osc1Type", 1}, {"osc1Model", 1}, {"osc1Exciter", 6}, {"osc1Bright", 0.3f},
                {"osc1ExAttack", 0.05f}, {"osc1ExSustain", 0.8f}, {"osc2Type", 1}, {"osc2Model", 1},
                {"osc2Exciter", 6}, {"osc2Bbd", 1}, {"osc2ExAttack", 0.05f}, {"osc2ExSustain", 0.8f}},
               Sixteen(), {}});
  // User wavetables: eight frames with a moving and a per-voice modulated position, a single
  // frame, and "User" without a table (it plays the sine).
  c.push_back({"UserWavetables", 48000, 0.5f,
               {{"oscCount", 3}, {"osc1Wave", 39}, {"osc2Wave", 39}, {"osc3Wave", 39}, {"osc4Wave", 39},
                {"osc1Pos", 0.2f}, {"osc4Pos", 0.5f}, {"osc4Fold", 0.4f}, {"matrix1Source", 4},
                {"matrix1Amount", 0.9f}, {"lfo1Rate", 3.0f}},
               Sixteen(), {{0.2f, "osc4Pos", 0.9f}}, {}, {0, 1, -1, 0}, {{0, "osc1Pos"}}});
}

// A parameter id made from parts ("osc3" "Filter2" "Type"), kept alive for the cases' lifetime.
const char* Id(const std::string& id) {
  static std::set<std::string> ids;
  return ids.insert(id).first->c_str();
}

// Every filter type in the source slots and the sum slots, with moving envelopes, key tracking,
// filter LFOs, per-voice cutoff modulation, series and parallel pairs, low-passes opened past the
// limit and closed again, at each rate.
void AddFilterCases(std::vector<HashCase>& c) {
  const float typeA[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const float typeB[8] = {8, 9, 3, 0, 5, 1, 7, 2};
  const float waves[8] = {0, 1, 2, 3, 11, 5, 20, 39};
  std::vector<Set> sources = {{"oscCount", 7}};
  for (int k = 0; k < 8; ++k) {
    const std::string o = "osc" + std::to_string(k + 1);
    const float fk = float(k);
    sources = Join(sources, {{Id(o + "Wave"), waves[k]},
                             {Id(o + "Routing"), float(k % 2)},
                             {Id(o + "Filter1On"), 1},
                             {Id(o + "Filter1Type"), typeA[k]},
                             {Id(o + "Filter1Cutoff"), 300.0f + 450.0f * fk},
                             {Id(o + "Filter1Res"), 0.13f * fk},
                             {Id(o + "Filter1Key"), k % 3 == 0 ? 0.5f : 0.0f},
                             {Id(o + "Filter1Env"), k % 2 == 0 ? 0.6f : -0.4f},
                             {Id(o + "Filter1Attack"), 0.03f + 0.01f * fk},
                             {Id(o + "Filter1Decay"), 0.15f},
                             {Id(o + "Filter1Sustain"), 0.3f},
                             {Id(o + "Filter1Release"), 0.08f},
                             {Id(o + "Filter2On"), k == 6 ? 0.0f : 1.0f},
                             {Id(o + "Filter2Type"), typeB[k]},
                             {Id(o + "Filter2Cutoff"), 2500.0f - 200.0f * fk},
                             {Id(o + "Filter2Res"), 0.4f},
                             {Id(o + "Filter2Key"), 0.7f},
                             {Id(o + "Filter2Env"), k % 2 == 0 ? -0.3f : 0.5f},
                             {Id(o + "Filter2Attack"), 0.01f},
                             {Id(o + "Filter2Decay"), 0.1f}});
  }
  sources = Join(sources, {{"osc3Filter1LfoADepth", 0.5f}, {"osc3Filter1LfoARate", 4.0f},
                           {"osc5Filter2LfoBDepth", 0.4f}, {"osc5Filter2LfoBRate", 3.0f},
                           {"osc8Filter1LfoADepth", 1.0f}, {"osc8Filter1LfoAPolarity", 1},
                           {"osc4Filter2LfoADepth", 0.3f}, {"osc4Filter2LfoADest", 2},
                           {"matrix1Source", 4}, {"matrix1Amount", 0.6f}, {"lfo1Rate", 5.0f},
                           {"matrix2Source", 2}, {"matrix2Amount", -0.5f}});
  c.push_back({"SourceFilterTypesSixteen", 48000, 0.45f, sources, Sixteen(), {{0.2f, "osc2Filter1Cutoff", 12000}},
               {}, {}, {{0, "osc1Filter1Cutoff"}, {1, "osc6Filter2Res"}}});
  c.push_back({"SourceFilterTypes96k", 96000, 0.3f, sources, kChord, {}, {}, {}, {{0, "osc1Filter1Cutoff"}}, true});

  // The sum pair through every type in turn while a chord holds, in parallel then in series.
  std::vector<Set> sums = {{"oscCount", 1},      {"osc2Wave", 1},         {"filter1On", 1},     {"filter2On", 1},
                           {"filterRouting", 1}, {"filter1Cutoff", 700},  {"filter1Res", 0.6f}, {"filter1Env", 0.7f},
                           {"filter1Key", 0.8f}, {"filter1Attack", 0.05f}, {"filter1Decay", 0.2f},
                           {"filter2Cutoff", 3000}, {"filter2Res", 0.25f}, {"filter2Env", -0.5f},
                           {"filter2Key", 0.4f}, {"filter2LfoADepth", 0.6f}, {"filter2LfoARate", 6.0f}};
  std::vector<Change> turns;
  for (int t = 0; t < 10; ++t) {
    turns.push_back({0.07f * float(t), "filter1Type", float(t)});
    turns.push_back({0.07f * float(t) + 0.03f, "filter2Type", float(9 - t)});
  }
  turns.push_back({0.4f, "filterRouting", 0});
  const std::vector<Note> held = {{48, 0.0f, 0.6f}, {55, 0.02f, 0.6f}, {60, 0.05f, 0.55f, 0.5f}, {64, 0.1f, 0.5f, 1.0f},
                                  {67, 0.2f, 0.4f}, {43, 0.3f, 0.3f}};
  c.push_back({"SumFilterTypes44k", 44100, 0.8f, sums, held, turns});

  // Envelopes that open a low-pass past the limit (it bypasses) and close it again, on sources and
  // sums, with a slow sixteen-voice chord so groups of four run it.
  std::vector<Set> opening = {{"oscCount", 2},        {"osc2Wave", 4},          {"osc3Wave", 2},
                              {"osc1Filter1Cutoff", 200}, {"osc1Filter1Type", 1}, {"osc1Filter1Env", 1},
                              {"osc1Filter1Attack", 0.02f}, {"osc1Filter1Decay", 0.1f}, {"osc1Filter1Sustain", 0},
                              {"osc1Filter2On", 1},   {"osc1Filter2Cutoff", 9000}, {"osc1Filter2Env", -1},
                              {"osc2Filter1Cutoff", 500}, {"osc2Filter1Env", 0.9f}, {"osc2Filter1Key", 1},
                              {"osc3Filter1Cutoff", 1500}, {"osc3Filter1Type", 2}, {"osc3Filter1Env", 0.5f},
                              {"filter1On", 1},       {"filter1Type", 0},      {"filter1Cutoff", 400},
                              {"filter1Env", 0.8f},   {"filter1Attack", 0.1f}, {"filter2On", 1},
                              {"filter2Type", 7},     {"filter2Cutoff", 2000}, {"filter2Res", 0.8f}};
  c.push_back({"FilterEnvelopesSixteen", 48000, 0.5f, opening, Sixteen(), {{0.25f, "osc1Filter1Env", 0.3f}}});
}

// "oscN" + suffix for source k (0..7), kept alive for the cases' plain pointers.
const char* SourceId(int k, const char* suffix) {
  static std::deque<std::string> ids;
  ids.push_back("osc" + std::to_string(k + 1) + suffix);
  return ids.back().c_str();
}

// FM and phase-distortion sources in every algorithm and shape, with the settings that pick other
// paths (own carrier envelopes, feedback, detune, the three ratio modes, second shapes, resonance
// envelopes, skews), changed while they sound, at the three rates.
void AddFmPdCases(std::vector<HashCase>& c) {
  std::vector<Set> fm = {{"oscCount", 7}};
  for (int k = 0; k < 8; ++k) {
    const float f = float(k);
    fm = Join(fm, {{SourceId(k, "Type"), 2}, {SourceId(k, "FmAlgorithm"), float((k + 2) % 10)},
                   {SourceId(k, "FmCarrierEnv"), float(k % 2)}, {SourceId(k, "FmRatioMode"), float(k % 3)},
                   {SourceId(k, "FmVelocity"), float(k % 4)}, {SourceId(k, "FmFeedback"), 0.15f * f},
                   {SourceId(k, "FmDetune"), 0.1f * float(k % 4)}, {SourceId(k, "FmHarmonics"), 0.2f * float(k % 3)},
                   {SourceId(k, "FmIndex"), k == 7 ? 0.0f : 0.2f + 0.1f * f}, {SourceId(k, "FmMix"), 0.2f + 0.1f * f},
                   {SourceId(k, "FmModEnv"), 0.1f * f}, {SourceId(k, "FmCarrier"), 0.1f + 0.1f * f},
                   {SourceId(k, "FmModulator"), 0.6f - 0.05f * f}, {SourceId(k, "AmpRelease"), 0.05f + 0.02f * f}});
  }
  const std::vector<Change> fmChanges = {{0.15f, "osc1FmAlgorithm", 0}, {0.15f, "osc2FmIndex", 0.9f},
                                         {0.2f, "osc4FmFeedback", 0}, {0.25f, "osc5FmAlgorithm", 1},
                                         {0.3f, "osc7FmRatioMode", 0}};
  c.push_back({"FmAlgorithms48k", 48000, 0.5f, fm, Sixteen(), fmChanges});
  c.push_back({"FmAlgorithms44kFtz", 44100, 0.5f, fm, kChord, fmChanges, {}, {}, {}, true});
  c.push_back({"FmAlgorithms96k", 96000, 0.4f, fm, kChord, fmChanges});

  std::vector<Set> pd = {{"oscCount", 7}};
  for (int k = 0; k < 8; ++k) {
    const float f = float(k);
    pd = Join(pd, {{SourceId(k, "Type"), 3}, {SourceId(k, "PdShape"), f},
                   {SourceId(k, "PdShape2"), k % 2 == 1 ? float((k * 3 + 2) % 9) : 0.0f},
                   {SourceId(k, "PdAmount"), 0.1f + 0.12f * f}, {SourceId(k, "PdResonance"), 1.0f + 2.0f * f},
                   {SourceId(k, "PdSkew"), -1.0f + 0.28f * f}, {SourceId(k, "PdEnv"), -0.5f + 0.15f * f},
                   {SourceId(k, "PdAttack"), 0.001f + 0.01f * f}, {SourceId(k, "PdDecay"), 0.05f + 0.05f * f},
                   {SourceId(k, "PdSustain"), 0.1f * f}, {SourceId(k, "PdResEnv"), 0.4f * float(k % 3 - 1)},
                   {SourceId(k, "PdVelocity"), float(k % 4)}, {SourceId(k, "AmpRelease"), 0.05f + 0.02f * f}});
  }
  const std::vector<Change> pdChanges = {{0.15f, "osc1PdAmount", 0.95f}, {0.15f, "osc2PdShape", 4},
                                         {0.2f, "osc3PdSkew", 0.7f}, {0.25f, "osc4PdResonance", 12},
                                         {0.3f, "osc5PdShape2", 8}, {0.3f, "osc6PdEnv", 1}};
  c.push_back({"PdShapes48k", 48000, 0.5f, pd, Sixteen(), pdChanges});
  c.push_back({"PdShapes44kFtz", 44100, 0.5f, pd, kChord, pdChanges, {}, {}, {}, true});
  c.push_back({"PdShapes96k", 96000, 0.4f, pd, kChord, pdChanges});
}

std::vector<HashCase> Cases() {
  std::vector<HashCase> c;
  // The default patch at the three rates, and idle (no notes at all).
  c.push_back({"DefaultChord48k", 48000, 0.6f, {}, kChord, {}});
  c.push_back({"DefaultChord44k", 44100, 0.6f, {}, kChord, {}});
  c.push_back({"DefaultChord96k", 96000, 0.5f, {}, kChord, {}});
  c.push_back({"IdleDefault48k", 48000, 0.5f, {}, {}, {}});
  c.push_back({"IdleAllEffects96k", 96000, 0.3f, kAllEffects, {}, {}});
  c.push_back({"NoteThenSilence", 48000, 1.5f, {{"reverbOn", 0}, {"fxOn", 0}, {"delayOn", 0}}, {{60, 0.0f, 0.1f}}, {}});
  // Sources: every kind that plays today, the wave choices, eight wavetables with moving positions.
  c.push_back({"SixteenSawsLp24", 48000, 0.4f, {{"osc1Wave", 0}, {"osc1Filter1Type", 0}}, Sixteen(), {}});
  c.push_back({"WaveChoices", 48000, 0.4f,
               {{"oscCount", 7}, {"osc1Wave", 0}, {"osc2Wave", 1}, {"osc3Wave", 2}, {"osc4Wave", 11},
                {"osc5Wave", 27}, {"osc6Wave", 28}, {"osc7Wave", 5}, {"osc8Wave", 20}, {"osc3Sub", 0.5f},
                {"osc4Fold", 0.6f}, {"osc2Symmetry", 0.3f}},
               kChord, {}});
  c.push_back({"EightWavetablesMorph", 48000, 0.4f,
               {{"oscCount", 7}, {"osc1Wave", 3}, {"osc2Wave", 6}, {"osc3Wave", 8}, {"osc4Wave", 13},
                {"osc5Wave", 17}, {"osc6Wave", 21}, {"osc7Wave", 24}, {"osc8Wave", 38}, {"osc1Filter2On", 1},
                {"filter1On", 1}, {"filter2On", 1}, {"lfo1Depth", 1}, {"matrix1Source", 4}, {"matrix1Amount", 0.8f}},
               Sixteen(), {{0.1f, "osc1Pos", 0.7f}, {0.2f, "osc5Pos", 0.3f}}});
  c.push_back({"EightFm", 48000, 0.4f, EightSources(2, {{"osc2FmAlgorithm", 5}, {"osc3FmRatioMode", 2}}), Sixteen(), {}});
  c.push_back({"EightPd", 48000, 0.4f, EightSources(3, {{"osc2PdShape", 6}, {"osc3PdShape2", 3}, {"osc1PdAmount", 0.9f}}),
               Sixteen(), {}});
  c.push_back({"EightAir", 48000, 0.4f, EightSources(4, {{"osc2AirType", 1}, {"osc3AirType", 2}, {"osc4AirType", 3}}),
               kChord, {}});
  c.push_back({"MixedKinds44k", 44100, 0.4f,
               {{"oscCount", 3}, {"osc2Type", 2}, {"osc3Type", 3}, {"osc4Type", 4}}, kChord, {}});
  // Each effect alone, then all of them, at 44.1 and 96 kHz.
  for (float type : {0.0f, 1.0f})
    c.push_back({type == 0 ? "Ensemble" : "Chorus", 48000, 0.5f, {{"fxOn", 1}, {"fxType", type}, {"fxBbd", 1}}, kChord, {}});
  c.push_back({"Phaser", 48000, 0.5f, {{"phaserOn", 1}, {"phaserStages", 1}}, kChord, {}});
  c.push_back({"DelayPingPong", 48000, 0.8f, {{"delayOn", 1}, {"delayMode", 1}, {"delayFeedback", 0.8f}}, kOne, {}});
  c.push_back({"DelayStereoBbd", 48000, 0.8f, {{"delayOn", 1}, {"delayMode", 0}, {"delayBbd", 1}, {"delaySync", 0}},
               kOne, {}});
  // The delay's settings moved while its echoes sound: mode both ways, the colouring on and off
  // (its glide), synced note and tempo moves, free time glides long and short, the cuts, feedback
  // up to 0.95 and down to 0, the slicer before it.
  const std::vector<Change> delayMoves = {
      {0.12f, "delayMode", 0},      {0.25f, "delayNote", 3},        {0.33f, "slicerTempo", 97},
      {0.4f, "delayBbd", 1},        {0.5f, "delayFeedback", 0.95f}, {0.55f, "delaySync", 0},
      {0.6f, "delayTime", 0.004f},  {0.7f, "delayMode", 1},         {0.8f, "delayBbd", 0},
      {0.85f, "delayLoCut", 700},   {0.9f, "delayHiCut", 900},      {0.95f, "delayTime", 1.7f},
      {1.05f, "delayMix", 0},       {1.1f, "delayBbd", 1},          {1.2f, "delayFeedback", 0},
      {1.25f, "delayMix", 1},       {1.3f, "delayOn", 0}};
  c.push_back({"DelayMoves44kFtz", 44100, 1.4f, {{"delayOn", 1}, {"delayMix", 0.7f}, {"delayFeedback", 0.8f}},
               {{48, 0.0f, 0.2f}, {60, 0.5f, 0.1f}, {64, 0.9f, 0.1f}, {67, 1.15f, 0.1f}}, delayMoves, {}, {}, {}, true});
  c.push_back({"DelayMoves96k", 96000, 1.4f,
               {{"delayOn", 1}, {"delayMix", 0.5f}, {"slicerOn", 1}, {"slicerPlace", 0}, {"delayBbd", 1}},
               kChord, delayMoves});
  for (float type : {0.0f, 1.0f, 2.0f}) {
    static const char* kNames[3] = {"ReverbHall", "ReverbShimmer", "ReverbSpring"};
    c.push_back({kNames[int(type)], 48000, 0.8f, {{"reverbOn", 1}, {"reverbType", type}, {"reverbMix", 0.7f}}, kChord, {}});
  }
  c.push_back({"ReverbTypeSwitches", 48000, 1.0f, {{"reverbOn", 1}, {"reverbMod", 1}}, kChord,
               {{0.2f, "reverbType", 1}, {0.45f, "reverbType", 2}, {0.7f, "reverbType", 0}, {0.8f, "reverbShift", 2}}});
  c.push_back({"ReverbFreeze", 48000, 1.0f, {{"reverbOn", 1}}, kChord,
               {{0.3f, "reverbFreeze", 1}, {0.7f, "reverbFreeze", 0}}});
  // The shimmer with its amount, shift and freeze moving, a switch to the hall and back (the
  // shimmer gliding out and in), at 44.1 kHz; and its tail into silence at 96 kHz.
  c.push_back({"ShimmerMoves44k", 44100, 1.5f, {{"reverbOn", 1}, {"reverbType", 1}, {"reverbMix", 0.7f}}, kChord,
               {{0.15f, "reverbShimmer", 1}, {0.3f, "reverbShift", 1}, {0.45f, "reverbFreeze", 1},
                {0.6f, "reverbFreeze", 0}, {0.7f, "reverbShift", 3}, {0.8f, "reverbShimmer", 0},
                {0.9f, "reverbShimmer", 0.7f}, {1.0f, "reverbShift", 2}, {1.1f, "reverbType", 0},
                {1.3f, "reverbType", 1}},
               {}, {}, {}, true});
  c.push_back({"ShimmerTail96k", 96000, 1.5f, {{"reverbOn", 1}, {"reverbType", 1}, {"reverbShimmer", 1}, {"reverbMix", 0.8f}},
               {{60, 0.0f, 0.1f}, {67, 0.05f, 0.1f}}, {}, {}, {}, {}, true});
  c.push_back({"ReverbOnOff", 48000, 0.8f, {{"reverbOn", 1}}, kChord, {{0.2f, "reverbOn", 0}, {0.5f, "reverbOn", 1}}});
  for (float place : {0.0f, 1.0f})
    c.push_back({place == 0 ? "SlicerPre" : "SlicerPost", 48000, 0.6f,
                 {{"slicerOn", 1}, {"slicerPlace", place}, {"delayOn", 1}, {"slicerRate", 4}}, kChord, {}});
  for (float place : {0.0f, 1.0f, 2.0f}) {
    static const char* kNames[3] = {"LoFiPre", "LoFiPost", "LoFiOut"};
    c.push_back({kNames[int(place)], 48000, 0.5f, LoFiAt(place), kChord, {}});
  }
  c.push_back({"HissAndCrackleAlways", 48000, 0.5f,
               {{"tapeOn", 1}, {"tapeHiss", 1}, {"tapeHissMode", 1}, {"vinylOn", 1}, {"vinylMode", 1}}, {}, {}});
  c.push_back({"EffectsToggled", 48000, 0.8f, {{"fxOn", 1}},
               kChord,
               {{0.1f, "phaserOn", 1}, {0.2f, "fxOn", 0}, {0.25f, "delayOn", 1}, {0.3f, "crushOn", 1},
                {0.4f, "crushOn", 0}, {0.5f, "fxType", 1}, {0.55f, "fxOn", 1}, {0.6f, "slicerOn", 1}}});
  // Long silences (where units may rest) followed by what makes their kept state heard: the hall
  // tail under silence, then effects switched on and notes after a quiet stretch. All but the
  // first in the plug-in's float mode, where decaying states reach exactly 0.
  c.push_back({"HallTailThroughSilence", 48000, 3.0f, {{"reverbOn", 1}, {"reverbMix", 0.6f}}, {{60, 0.0f, 0.15f}}, {}});
  c.push_back({"HallTailThroughSilenceFtz", 48000, 3.0f, {{"reverbOn", 1}, {"reverbMix", 0.6f}}, {{60, 0.0f, 0.15f}}, {},
               {}, {}, {}, true});
  c.push_back({"EffectsOnAfterSilence", 48000, 2.6f, {}, {{57, 0.0f, 0.1f}, {64, 2.2f, 0.2f}},
               {{2.0f, "reverbOn", 1}, {2.0f, "phaserOn", 1}, {2.0f, "wowOn", 1}, {2.0f, "flutterOn", 1},
                {2.0f, "fxOn", 1}, {2.0f, "delayOn", 1}, {2.05f, "tapeOn", 1}, {2.1f, "crushOn", 1}},
               {}, {}, {}, true});
  c.push_back({"IdleThenChord44k", 44100, 2.0f, {{"reverbOn", 1}, {"reverbMix", 0.5f}, {"fxOn", 1}},
               {{48, 1.4f, 0.3f}, {55, 1.4f, 0.3f}, {64, 1.45f, 0.3f}}, {}, {}, {}, {}, true});
  c.push_back({"FreezeAfterSilence96k", 96000, 1.6f, {{"reverbOn", 1}}, {{60, 0.0f, 0.1f}, {67, 1.3f, 0.1f}},
               {{1.2f, "reverbFreeze", 1}, {1.4f, "reverbFreeze", 0}}, {}, {}, {}, true});
  c.push_back({"IdleDefaultFtz", 48000, 2.0f, {}, {}, {}, {}, {}, {}, true});
  // Set-ups while nothing sounds: every control-rate input moved with no voice, then notes that
  // hear what the moves left behind (envelope, filter and effect set-ups, glide, bus gains).
  c.push_back({"IdleMovesThenChord", 48000, 1.3f,
               {{"reverbOn", 1}, {"delayOn", 1}, {"phaserOn", 1}, {"fxOn", 1}, {"filter1On", 1},
                {"osc1Filter1On", 1}, {"glide", 0.05f}, {"sweep", 5}, {"matrix1Source", 8}, {"matrix1Amount", 0.6f},
                {"filter1LfoADepth", 0.4f}, {"driftOn", 1}},
               {{48, 0.8f, 0.3f}, {55, 0.82f, 0.3f}, {64, 1.0f, 0.2f, 1.0f}},
               {{0.05f, "env1Attack", 0.01f}, {0.1f, "osc1AmpAttack", 0.005f}, {0.12f, "osc1AmpRelease", 0.1f},
                {0.15f, "filter1Attack", 0.02f}, {0.17f, "filter1Decay", 0.1f}, {0.2f, "osc1Filter1Sustain", 0.2f},
                {0.22f, "osc1Pitch", 7}, {0.25f, "tune", -3}, {0.27f, "glide", 0.2f}, {0.3f, "sweepTime", 0.2f},
                {0.32f, "volume", -2}, {0.35f, "fxMix", 0.4f}, {0.37f, "fxRate", 0.8f}, {0.4f, "delayTime", 0.21f},
                {0.42f, "delayFeedback", 0.6f}, {0.45f, "phaserRate", 2.0f}, {0.47f, "reverbSize", 0.8f},
                {0.5f, "reverbMod", 0}, {0.52f, "lfo1Rate", 7}, {0.55f, "vibDepth", 20}, {0.57f, "env2Decay", 0.3f},
                {0.6f, "osc1Filter1Cutoff", 900}, {0.62f, "osc1Pan", -0.4f}, {0.65f, "fxOn", 0},
                {0.9f, "osc1AmpDecay", 0.05f}, {0.92f, "env1Sustain", 0.2f}, {0.95f, "filter1Release", 0.05f},
                {1.05f, "osc1Pitch", 0}, {1.1f, "glide", 0}, {1.12f, "volume", -8}, {1.15f, "reverbMod", 0.5f}},
               {}, {}, {{0, "osc1Level"}}});
  // The mod wheel and the LFOs moving with no voice: the wheel on each kind of routing, LFOs on
  // global targets through their own slots and a matrix row, shapes switched while idle.
  c.push_back({"IdleWheelAndLfoMoves", 44100, 1.2f,
               {{"reverbOn", 1}, {"filter1On", 1}, {"lfo1Depth", 0.7f}, {"lfo2Shape", 4}, {"lfo2Rate", 3},
                {"matrix2Source", 6}, {"matrix2Amount", 0.5f}, {"lfo3Rate", 9}, {"vibDepth", 10},
                {"matrix3Source", 3}, {"matrix3Amount", 0.5f}},
               {{57, 0.7f, 0.4f}, {60, 0.9f, 0.3f}},
               {{0.05f, kModWheel, 0.8f}, {0.2f, "modDest", 1}, {0.25f, kModWheel, 0.3f}, {0.3f, "lfo1Shape", 4},
                {0.35f, "lfo1Shape", 5}, {0.4f, "lfo1Shape", 0}, {0.45f, "modDest", 2}, {0.5f, "lfo1Polarity", 1},
                {0.55f, "lfo3Shape", 6}, {0.6f, "modDest", 0}, {0.65f, kModWheel, 1.0f}, {0.8f, "lfo1Shape", 4},
                {0.85f, "lfo2Shape", 0}, {0.95f, kModWheel, 0.0f}, {1.0f, "lfo1Single", 1}},
               {}, {}, {{-6, "reverbSize"}, {-5, "volume"}, {1, "delayTime"}, {2, "filter1Cutoff"}}});
  // The modulation effects' settings moved while they sound: colouring off and on, rate and depth
  // swept, the phaser's stage count switched both ways, its depth and width at 0.
  c.push_back({"ModulationMoves44k", 44100, 0.9f,
               {{"fxOn", 1}, {"fxBbd", 1}, {"fxMix", 0.9f}, {"phaserOn", 1}, {"phaserStages", 1}}, kChord,
               {{0.1f, "fxBbd", 0}, {0.2f, "fxRate", 0.9f}, {0.25f, "phaserStages", 0}, {0.3f, "fxDepth", 0},
                {0.35f, "phaserDepth", 0}, {0.4f, "phaserWidth", 0}, {0.45f, "phaserStages", 1}, {0.5f, "fxBbd", 1},
                {0.55f, "fxType", 1}, {0.6f, "fxRate", 0.1f}, {0.65f, "fxDepth", 1}, {0.7f, "phaserDepth", 0.8f},
                {0.75f, "phaserFeedback", -0.9f}},
               {}, {}, {}, true});
  // Tape and vinyl at different points share one signal follower, stepped at both points every
  // sample: loud passages, quiet tails through the follower's thresholds, moved placements.
  c.push_back({"LoFiSplitFollow", 48000, 3.0f,
               {{"tapeOn", 1}, {"tapeHiss", 0.6f}, {"tapePlace", 0}, {"vinylOn", 1}, {"vinylPlace", 2},
                {"reverbOn", 1}, {"crushOn", 1}, {"crushPlace", 2}},
               kChord, {{1.2f, "tapePlace", 1}, {2.0f, "vinylPlace", 1}, {2.4f, "vinylPlace", 2}}});
  c.push_back({"LoFiVinylPreTapeOut", 48000, 2.5f,
               {{"vinylOn", 1}, {"vinylPlace", 0}, {"tapeOn", 1}, {"tapeHiss", 0.8f}, {"tapePlace", 2},
                {"wowOn", 1}, {"wowPlace", 2}, {"delayOn", 1}, {"tapeMachine", 1}},
               kChord, {}, {}, {}, {}, true});
  c.push_back({"LoFiSplitHissAlways44k", 44100, 2.0f,
               {{"tapeOn", 1}, {"tapeHissMode", 1}, {"tapeMachine", 1}, {"tapeDropouts", 0.8f}, {"vinylOn", 1},
                {"vinylPlace", 2}, {"slicerOn", 1}, {"slicerPlace", 1}, {"phaserOn", 1}},
               kChord, {}});
  // Per-voice modulation from several slots at once: pitch, position, pan and filters of sources
  // and the sum, summed per voice from velocity, envelopes, key and LFOs, over sixteen voices.
  c.push_back({"VoiceTargetsSixteen", 48000, 0.5f,
               {{"oscCount", 1}, {"osc1Filter1On", 1}, {"filter1On", 1}, {"filter1Type", 1}, {"matrix1Source", 0},
                {"matrix1Amount", 0.4f}, {"matrix2Source", 8}, {"matrix2Amount", -0.7f}, {"matrix3Source", 5},
                {"matrix3Amount", 0.5f}, {"matrix4Source", 2}, {"matrix4Amount", 0.8f}, {"matrix5Source", 9},
                {"matrix5Amount", 0.6f}, {"lfo2Rate", 4}, {"env1Attack", 0.05f}, {"env2Decay", 0.2f}},
               Sixteen(), {{0.25f, "filter1Cutoff", 3000}},
               {}, {}, {{0, "osc1Pitch"}, {1, "osc1Filter1Cutoff"}, {2, "filter1Res"}, {3, "osc2Pos"}, {4, "osc2Pan"},
                       {5, "osc1Pitch"}, {6, "filter1Cutoff"}}});
  // The spread detune over eight, three, two and one sources: the source count changed once the
  // glide has settled, then the spread moved and set to 0.
  c.push_back({"SpreadMovesSources44k", 44100, 1.3f, {{"oscCount", 7}, {"spread", 30}, {"osc3Pitch", 5}},
               {{48, 0.0f, 1.2f}, {55, 0.02f, 1.2f}, {64, 0.5f, 0.6f}},
               {{0.5f, "oscCount", 2}, {0.6f, "oscCount", 1}, {0.7f, "spread", 12}, {0.8f, "spread", 0},
                {0.9f, "oscCount", 7}, {1.0f, "spread", 50}}});
  // The arpeggiator over held notes: its step and tempo moved, switched off and on again.
  c.push_back({"ArpeggiatorMoves", 48000, 1.6f, {{"arpOn", 1}, {"arpRate", 5}, {"slicerTempo", 150}},
               {{48, 0.0f, 1.4f}, {55, 0.01f, 1.4f}, {60, 0.03f, 1.2f}},
               {{0.3f, "arpRate", 3}, {0.5f, "slicerTempo", 97}, {0.7f, "arpMode", 2}, {0.8f, "arpOn", 0},
                {0.9f, "arpOn", 1}, {1.0f, "arpRate", 6}, {1.1f, "slicerTempo", 180}}});
  c.push_back({"AllEffects44k", 44100, 0.6f, kAllEffects, kChord, {}});
  c.push_back({"AllEffects96k", 96000, 0.4f, Join(kAllEffects, {{"reverbType", 1}}), kChord, {}});
  c.push_back({"AllEffectsSixteen48k", 48000, 0.4f, Join(kAllEffects, {{"reverbType", 2}}), Sixteen(), {}});
  AddSourceKindCases(c);
  AddFilterCases(c);
  AddFmPdCases(c);
  return c;
}

// FNV-1a over the bits of every sample, left then right per frame.
uint64_t HashStereo(const std::vector<float>& left, const std::vector<float>& right) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 4; ++b) {
      h ^= (bits >> (8 * b)) & 0xffu;
      h *= 1099511628211ull;
    }
  };
  for (size_t i = 0; i < left.size(); ++i) {
    mix(left[i]);
    mix(right[i]);
  }
  return h;
}

int32_t Frame(float seconds, double rate) { return static_cast<int32_t>(seconds * rate + 0.5); }

struct Event {
  int32_t Frame;
  int Kind;  // 0 change, 1 note off, 2 note on: changes first, offs before ons at one frame
  int32_t Key;
  float Value;
  int Index;
};

// Renders like the plug-in: host blocks of 256 (the first one shorter, so chunks and blocks do not
// line up), every parameter value handed over at each block start, events cutting the blocks.
// Resting is forbidden unless allowRest; firstRest (when given) receives the first frame of the
// render call in which the effects chain or a voice first went to rest, -1 for never, and
// voiceRests the times a voice went to rest.
void RenderCaseInto(const HashCase& c, bool allowRest, std::vector<float>& left, std::vector<float>& right,
                    int64_t* firstRest = nullptr, uint64_t* voiceRests = nullptr) {
  if (firstRest != nullptr) *firstRest = -1;
  auto engine = std::make_unique<Engine>();
  engine->RestForbidden = allowRest ? 0 : 1;
  for (size_t k = 0; k < c.SampleSlots.size(); ++k)
    if (c.SampleSlots[k] >= 0) engine->SampleSlots[k].store(Samples()[size_t(c.SampleSlots[k])].get());
  for (size_t k = 0; k < c.TableSlots.size(); ++k)
    if (c.TableSlots[k] >= 0) engine->WavetableSlots[k].store(UserTables()[size_t(c.TableSlots[k])].get());
  for (const Target& t : c.Targets) {
    const int index = FindParam(t.Id);
    EXPECT_GE(index, 0) << t.Id;
    engine->SetModSlotTarget(6 + t.Row, index);  // rows -6..-3: the global LFOs' own slots
  }
  engine->Prepare(c.Rate);
  std::vector<float> values(kParamCount);
  for (int i = 0; i < kParamCount; ++i) values[i] = kParamSpecs[i].def;
  for (const Set& s : c.Patch) {
    const int index = FindParam(s.Id);
    EXPECT_GE(index, 0) << s.Id;
    if (index >= 0) values[index] = s.Value;
  }
  std::vector<Event> events;
  for (const Note& n : c.Notes) {
    events.push_back({Frame(n.Start, c.Rate), 2, n.Key, n.Velocity, -1});
    events.push_back({Frame(n.Start + n.Length, c.Rate), 1, n.Key, 0.0f, -1});
  }
  for (const Change& ch : c.Changes) {
    const int index = std::string(ch.Id) == kModWheel ? kModWheelIndex : FindParam(ch.Id);
    EXPECT_NE(index, -1) << ch.Id;
    events.push_back({Frame(ch.Time, c.Rate), 0, 0, ch.Value, index});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.Frame != b.Frame ? a.Frame < b.Frame : a.Kind < b.Kind;
  });

  const test::ScopedHostFloatMode floatMode(c.HostFloatMode);
  const int32_t total = Frame(c.Seconds, c.Rate);
  left.assign(static_cast<size_t>(total), 0.0f);
  right.assign(static_cast<size_t>(total), 0.0f);
  size_t next = 0;
  int32_t blockStart = 0;
  int32_t blockLength = 100;
  while (blockStart < total) {
    const int32_t blockEnd = std::min(total, blockStart + blockLength);
    // Changes due in this block take effect at its start, as host automation does.
    while (next < events.size() && events[next].Kind == 0 && events[next].Frame < blockEnd) {
      if (events[next].Index >= 0) values[events[next].Index] = events[next].Value;
      if (events[next].Index == kModWheelIndex) engine->ModWheelLevel = events[next].Value;
      ++next;
    }
    for (int i = 0; i < kParamCount; ++i) engine->SetParamValue(i, values[i]);
    engine->SyncTransport(0.0, 0.0, false);
    int32_t done = blockStart;
    while (done < blockEnd) {
      while (next < events.size() && events[next].Frame <= done) {
        const Event& e = events[next++];
        if (e.Kind == 2) engine->KeyDown(e.Key, e.Value);
        if (e.Kind == 1) engine->KeyUp(e.Key);
        if (e.Kind == 0 && e.Index >= 0) values[e.Index] = e.Value;  // applied at the next block
        if (e.Kind == 0 && e.Index == kModWheelIndex) engine->ModWheelLevel = e.Value;
      }
      int32_t until = blockEnd;
      if (next < events.size() && events[next].Kind != 0) until = std::min(until, std::max(done + 1, events[next].Frame));
      engine->Render(left.data() + done, right.data() + done, until - done, done - blockStart);
      if (firstRest != nullptr && *firstRest < 0 && engine->BusRestCount + engine->VoiceRestCount > 0) *firstRest = done;
      done = until;
    }
    blockStart = blockEnd;
    blockLength = 256;
  }
  if (voiceRests != nullptr) *voiceRests = engine->VoiceRestCount;
}

uint64_t RenderCase(const HashCase& c) {
  std::vector<float> left, right;
  RenderCaseInto(c, false, left, right);
  return HashStereo(left, right);
}

std::string GoldenPath() { return CORVANTHE_SOURCE_DIR "/tests/engine/OutputHashes.golden"; }

std::map<std::string, std::string> ReadGolden() {
  std::map<std::string, std::string> golden;
  std::ifstream in(GoldenPath());
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hash;
    fields >> name >> hash;
    golden[name] = hash;
  }
  return golden;
}

std::string Hex(uint64_t h) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

class OutputHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(OutputHash, MatchesTheRecordedHash) {
  const HashCase& c = GetParam();
  const std::string hash = Hex(RenderCase(c));
  if (std::getenv("CORVANTHE_WRITE_OUTPUT_HASHES") != nullptr) {
    // Rewrites the whole file from every case's current output (run all cases at once).
    static std::mutex mutex;
    static std::map<std::string, std::string> written;
    std::lock_guard<std::mutex> lock(mutex);
    written[c.Name] = hash;
    std::ofstream out(GoldenPath());
    out << "# Hash of each case's rendered output (tests/engine/OutputHashTest.cpp); speed work keeps them all.\n";
    for (const auto& [name, value] : written) out << name << " " << value << "\n";
    return;
  }
  const auto golden = ReadGolden();
  const auto found = golden.find(c.Name);
  ASSERT_NE(found, golden.end()) << "no recorded hash for " << c.Name;
  EXPECT_EQ(hash, found->second) << c.Name << ": the output changed";
}

INSTANTIATE_TEST_SUITE_P(Patches, OutputHash, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HashCase>& info) { return std::string(info.param.Name); });

TEST(OutputHashRender, RepeatsExactlyAndSeesOneChangedBit) {
  // The harness itself: the same case twice gives one hash, and the hash sees a single bit.
  const HashCase c = Cases()[0];
  EXPECT_EQ(RenderCase(c), RenderCase(c));
  std::vector<float> a(64, 0.25f), b = a;
  uint32_t bits;
  std::memcpy(&bits, &b[40], sizeof bits);
  bits ^= 1u;
  std::memcpy(&b[40], &bits, sizeof bits);
  EXPECT_NE(HashStereo(a, a), HashStereo(a, b));
}

// Resting against the plain arithmetic: each case rendered with the effects chain free to rest and
// with resting forbidden. Up to the first rest the two are the same bits; after it they differ at
// most by what the silenced states held (below 1e-12) as it plays through the chain.
struct RestComparison {
  int64_t FirstRest = -1;
  uint64_t VoiceRests = 0;
  int64_t FirstDifference = -1;
  double LargestDifference = 0.0;
  size_t Frames = 0;
  float Peak = 0.0f;  // of the resting render after the first rest
};

RestComparison CompareRestingWithPlain(const HashCase& c) {
  std::vector<float> plainL, plainR, restL, restR;
  RenderCaseInto(c, false, plainL, plainR);
  RestComparison r;
  RenderCaseInto(c, true, restL, restR, &r.FirstRest, &r.VoiceRests);
  r.Frames = plainL.size();
  for (size_t i = 0; i < plainL.size(); ++i) {
    for (const auto& [a, b] : {std::pair{plainL[i], restL[i]}, std::pair{plainR[i], restR[i]}}) {
      uint32_t x, y;
      std::memcpy(&x, &a, 4);
      std::memcpy(&y, &b, 4);
      if (x != y && r.FirstDifference < 0) r.FirstDifference = static_cast<int64_t>(i);
      r.LargestDifference = std::max(r.LargestDifference, std::fabs(double(a) - double(b)));
      if (r.FirstRest >= 0 && int64_t(i) >= r.FirstRest) r.Peak = std::max(r.Peak, std::fabs(b));
    }
  }
  return r;
}

void ExpectRestingMatchesPlain(const HashCase& c, const RestComparison& r) {
  if (r.FirstDifference >= 0) {
    EXPECT_GE(r.FirstRest, 0) << c.Name << ": differs at frame " << r.FirstDifference << " without resting";
    EXPECT_GE(r.FirstDifference, r.FirstRest) << c.Name;
  }
  EXPECT_LE(r.LargestDifference, 1e-9) << c.Name << ": frame " << r.FirstDifference;
  // In the XML report (--gtest_output=xml): how far apart the two renders came.
  char largest[32];
  std::snprintf(largest, sizeof largest, "%.3g", r.LargestDifference);
  ::testing::Test::RecordProperty("LargestDifference", largest);
  ::testing::Test::RecordProperty("VoiceRests", std::to_string(r.VoiceRests));
}

class RestingOracle : public ::testing::TestWithParam<HashCase> {};

TEST_P(RestingOracle, MatchesThePlainArithmetic) {
  const HashCase& c = GetParam();
  ExpectRestingMatchesPlain(c, CompareRestingWithPlain(c));
}

INSTANTIATE_TEST_SUITE_P(Patches, RestingOracle, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HashCase>& info) { return std::string(info.param.Name); });

// Cases built to wake a resting chain: each plays, falls silent long enough to rest, and then
// something arrives that has to sound exactly as if the chain had never rested.
std::vector<HashCase> WakeCases() {
  // Tails that fall below hearing within a second or two (the delay runs, unheard, when off).
  const std::vector<Set> quick = {{"reverbDecay", 0.4f}, {"delaySync", 0}, {"delayTime", 0.05f}, {"delayFeedback", 0.2f}};
  auto with = [](std::vector<Set> a, std::initializer_list<Set> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Set> shortHall = with(quick, {{"reverbMix", 0.6f}});
  std::vector<HashCase> c;
  c.push_back({"ReverbAndDelayOnAfterSilence", 48000, 6.5f, with(shortHall, {{"delayTime", 0.08f}}),
               {{60, 0.0f, 0.1f}, {64, 5.6f, 0.2f}}, {{5.5f, "reverbOn", 1}, {5.5f, "delayOn", 1}}});
  c.push_back({"FreezeAfterSilence", 48000, 6.5f, with(shortHall, {{"reverbOn", 1}}), {{60, 0.0f, 0.1f}, {67, 5.3f, 0.4f}},
               {{5.2f, "reverbFreeze", 1}, {6.0f, "reverbFreeze", 0}}});
  c.push_back({"NoteIntoRestingPhaserAndHall", 48000, 6.0f,
               with(shortHall, {{"reverbOn", 1}, {"phaserOn", 1}, {"phaserFeedback", 0.6f}, {"phaserStages", 1}}),
               {{60, 0.0f, 0.1f}, {72, 5.2f, 0.3f}}, {}});
  c.push_back({"NoteIntoRestingSpringAndShimmer", 44100, 10.0f, with(shortHall, {{"reverbOn", 1}, {"reverbType", 2}}),
               {{55, 0.0f, 0.1f}, {62, 4.6f, 0.2f}, {69, 9.0f, 0.2f}}, {{4.5f, "reverbType", 1}, {8.9f, "reverbType", 0}}});
  c.push_back({"SlicerStepAfterSilence", 48000, 5.8f, with(quick, {{"slicerOn", 1}, {"slicerDepth", 1}}),
               {{60, 0.0f, 0.1f}, {62, 5.05f, 0.6f}}, {{4.9f, "slicerStep2", 1}, {5.0f, "slicerRate", 5}}});
  c.push_back({"EnsembleChorusLoFiAfterSilence", 48000, 6.0f,
               with(quick, {{"fxOn", 1}, {"fxType", 1}, {"wowOn", 1}, {"flutterOn", 1}, {"crushOn", 1}, {"tapeOn", 1},
                            {"vinylOn", 1}, {"tapeDropouts", 0.3f}, {"delayOn", 1}}),
               {{60, 0.0f, 0.1f}, {65, 5.2f, 0.3f}}, {{5.1f, "fxRate", 0.9f}}});
  c.push_back({"HeldSilentDrumRetriggered", 48000, 6.0f,
               with(quick, {{"osc1AmpDecay", 0.05f}, {"osc1AmpSustain", 0}, {"osc1AmpRelease", 0.05f}}),
               {{48, 0.0f, 5.5f}, {48, 5.6f, 0.2f}}, {}, {}, {}, {}, true});
  // Held voices fallen silent rest; what wakes them: a retrigger of the same key (its phases,
  // sub octave and vibrato run on while it rests), a new note beside them, a sustain level
  // raised, a source filter closing (it then holds sound before the envelope) and a release.
  const std::vector<Set> silentHeld = with(quick, {{"osc1AmpDecay", 0.05f}, {"osc1AmpSustain", 0}});
  c.push_back({"HeldSilentChordRetriggered", 48000, 4.0f,
               with(silentHeld, {{"oscCount", 1}, {"osc2AmpDecay", 0.08f}, {"osc2AmpSustain", 0}, {"osc2Pitch", 7},
                                 {"osc1Sub", 0.5f}, {"vibDepth", 30}, {"filter1Cutoff", 3000}, {"reverbOn", 1}}),
               {{48, 0.0f, 3.9f}, {55, 0.0f, 3.9f}, {60, 0.1f, 3.9f}, {55, 2.5f, 0.3f}, {67, 3.0f, 0.5f}}, {}, {}, {}, {}, true});
  // The arpeggiator starts and ends notes inside a render while the voices it left held rest:
  // their phases and owed noise are handed back before a note moves them.
  c.push_back({"HeldSilentArpeggiated", 48000, 5.0f,
               with(silentHeld, {{"arpOn", 1}, {"arpRate", 11}, {"arpGate", 0.95f}, {"slicerTempo", 60}, {"env1Attack", 0.001f},
                                 {"env1Decay", 0.01f}, {"env2Attack", 0.001f}, {"env2Decay", 0.01f}, {"oscCount", 1},
                                 {"osc2Wave", 27}, {"osc2AmpDecay", 0.06f}, {"osc2AmpSustain", 0}, {"osc1Sub", 0.5f}}),
               {{48, 0.0f, 4.9f}, {55, 0.0f, 4.9f}, {60, 0.0f, 4.9f}}, {}, {}, {}, {}, true});
  c.push_back({"HeldSilentVoiceWokenBySustainAndFilter", 48000, 3.5f, silentHeld, {{52, 0.0f, 3.2f}, {64, 0.0f, 3.2f}},
               {{1.5f, "osc1Filter1Cutoff", 900}, {2.2f, "osc1AmpSustain", 0.5f}}});
  // What the voices read moves on by itself while they rest: a global LFO that holds the sustain
  // at 0 for half its cycle and then raises it; a modulation envelope falling out of a pull that
  // held the sustain at 0; the mod wheel bringing in vibrato (the voices rest packed across many
  // host blocks before it moves, and their phases must come back exact).
  c.push_back({"HeldSilentVoiceWokenByLfo", 48000, 3.5f,
               with(silentHeld, {{"oscCount", 1}, {"osc2AmpDecay", 0.05f}, {"osc2AmpSustain", 0}, {"osc2Pitch", 7},
                                 {"lfo1Rate", 0.4f}, {"lfo1Depth", 0.8f}, {"lfo1Shape", 0}}),
               {{50, 0.0f, 3.4f}, {57, 0.0f, 3.4f}}, {}, {}, {}, {{-6, "osc1AmpSustain"}}, true});
  c.push_back({"HeldSilentVoiceWokenByEnvelope", 48000, 3.0f,
               with(silentHeld, {{"osc1AmpSustain", 0.4f}, {"env1Attack", 0.001f}, {"env1Decay", 10.0f},
                                 {"env1Sustain", 0}, {"env1Amount", -1}}),
               {{55, 0.0f, 2.9f}, {62, 0.0f, 2.9f}}, {}, {}, {}, {{-2, "osc1AmpSustain"}}, true});
  c.push_back({"HeldSilentVoicesWokenByModWheel", 48000, 3.0f,
               with(silentHeld, {{"oscCount", 2}, {"osc2AmpDecay", 0.05f}, {"osc2AmpSustain", 0}, {"osc2Pitch", 7},
                                 {"osc3Wave", 27}, {"osc3AmpDecay", 0.05f}, {"osc3AmpSustain", 0}}),
               {{45, 0.0f, 2.9f}, {52, 0.0f, 2.9f}, {59, 0.0f, 2.9f}, {52, 2.4f, 0.5f}},
               {{1.7f, kModWheel, 0.7f}, {2.0f, "osc1AmpSustain", 0.3f}}, {}, {}, {}, true});
  // Held one-shots of every silent kind. A drum of two sine bodies and a noise through a
  // high-pass and a low-pass: one key retriggered soon after its voice went to rest (the noise
  // it skipped is run through the filters from where they stood), one long after (from +0 over
  // what the filters remember), and a third released.
  const std::vector<Set> snare = with(
      quick, {{"oscCount", 2}, {"osc1Pitch", -6}, {"osc1AmpAttack", 0.001f}, {"osc1AmpDecay", 0.18f},
              {"osc1AmpSustain", 0}, {"osc2Pitch", 5}, {"osc2Level", 0.55f}, {"osc2AmpAttack", 0.001f},
              {"osc2AmpDecay", 0.108f}, {"osc2AmpSustain", 0}, {"osc3Wave", 27}, {"osc3Level", 0.6f},
              {"osc3AmpAttack", 0.001f}, {"osc3AmpDecay", 0.3f}, {"osc3AmpSustain", 0}, {"osc3Filter1Type", 3},
              {"osc3Filter1Cutoff", 1200}, {"osc3Filter1Res", 0.1f}, {"osc3Filter2On", 1}, {"osc3Filter2Type", 1},
              {"osc3Filter2Cutoff", 9000}, {"sweep", 6}, {"sweepTime", 0.03f}, {"reverbOn", 1}});
  c.push_back({"HeldSilentNoiseDrumRetriggered", 48000, 4.0f, snare,
               {{48, 0.0f, 3.9f}, {55, 0.0f, 3.9f}, {62, 0.0f, 2.0f}, {55, 1.45f, 0.3f}, {48, 2.6f, 0.3f}}, {}, {},
               {}, {}, true});
  // Pink noise folded through a resonant band-pass beside a parallel low-pass; the cutoff moves
  // while it rests (the voice pays its noise and rests again), then the key is retriggered.
  c.push_back({"HeldSilentPinkNoiseFilterMoved", 44100, 3.0f,
               with(quick, {{"osc1Wave", 28}, {"osc1Fold", 0.3f}, {"osc1AmpDecay", 0.08f}, {"osc1AmpSustain", 0},
                            {"osc1Filter1Type", 2}, {"osc1Filter1Cutoff", 800}, {"osc1Filter1Res", 0.6f},
                            {"osc1Filter2On", 1}, {"osc1Filter2Type", 1}, {"osc1Filter2Cutoff", 3000},
                            {"osc1Routing", 1}}),
               {{60, 0.0f, 2.9f}, {60, 2.2f, 0.3f}}, {{1.4f, "osc1Filter1Cutoff", 1100}}});
  // A sample one-shot played to its end (its envelope still open), then retriggered.
  c.push_back({"HeldSilentSampleRetriggered", 48000, 2.5f,
               with(quick, {{"osc1Wave", 40}, {"osc1Mode", 0}, {"osc1Filter1Cutoff", 2500}}),
               {{57, 0.0f, 2.4f}, {57, 1.6f, 0.4f}}, {}, {2}});
  // A struck modal resonator held until it sleeps, then retriggered.
  c.push_back({"HeldSilentResonatorRetriggered", 48000, 4.0f,
               with(quick, {{"osc1Type", 1}, {"osc1Model", 0}, {"osc1Exciter", 2}, {"osc1Damping", 0.8f},
                            {"osc1Filter1Cutoff", 1800}}),
               {{64, 0.0f, 3.9f}, {64, 3.0f, 0.5f}}, {}});
  // FM one-shots held past their decay (operators stepping, the feedback running on), then
  // retriggered: feedback on a modulator that sustains, and an algorithm whose carriers have
  // their own envelopes.
  c.push_back({"HeldSilentFmRetriggered", 48000, 3.0f,
               with(quick, {{"oscCount", 1}, {"osc1Type", 2}, {"osc1AmpDecay", 0.1f}, {"osc1AmpSustain", 0},
                            {"osc1FmFeedback", 0.7f}, {"osc1FmModEnv", 0.6f}, {"osc2Type", 2}, {"osc2FmAlgorithm", 7},
                            {"osc2FmCarrierEnv", 1}, {"osc2AmpDecay", 0.15f}, {"osc2AmpSustain", 0}}),
               {{50, 0.0f, 2.9f}, {57, 0.0f, 2.9f}, {50, 2.3f, 0.4f}}, {}, {}, {}, {}, true});
  // The tape's and vinyl's noise generators jump over whole chunks while the chain rests and their
  // filters catch up on waking: the tape switched on while resting (its drive fades in by the
  // unit's own resting form), then a note opens the hiss after a rest far longer than the hiss
  // filter remembers, and the hiss is set to sound always; and the vinyl's surface and rumble
  // after a long rest at 44.1 kHz, woken in the middle of a chunk.
  c.push_back({"TapeHissAfterLongRest", 48000, 6.5f, with(quick, {{"tapeHiss", 1}, {"tapeDrive", 0.1f}}),
               {{60, 0.0f, 0.1f}, {67, 5.5f, 0.2f}}, {{5.0f, "tapeOn", 1}, {6.0f, "tapeHissMode", 1}}});
  c.push_back({"VinylNoiseAfterLongRest", 44100, 6.3f,
               with(quick, {{"vinylOn", 1}, {"vinylNoise", 1}, {"vinylCrackle", 0.2f}, {"reverbOn", 1}}),
               {{60, 0.0f, 0.1f}, {64, 5.50713f, 0.3f}}, {}});
  c.push_back({"VolumeAndMixMovesWhileResting", 48000, 6.0f, with(shortHall, {{"reverbOn", 1}, {"delayOn", 1}}),
               {{60, 0.0f, 0.1f}, {60, 5.5f, 0.2f}},
               {{4.6f, "volume", -20}, {4.8f, "reverbMix", 0.9f}, {5.0f, "delayMix", 0.2f}, {5.2f, "fxOn", 1}}});
  return c;
}

class RestingWake : public ::testing::TestWithParam<HashCase> {};

TEST_P(RestingWake, SoundsAsIfItHadNeverRested) {
  const HashCase& c = GetParam();
  const RestComparison r = CompareRestingWithPlain(c);
  ExpectRestingMatchesPlain(c, r);
  // The chain did rest, and what woke it was heard.
  EXPECT_GE(r.FirstRest, 0) << c.Name;
  // The held voices fell silent and rested before they were woken.
  if (std::string(c.Name).rfind("HeldSilent", 0) == 0) {
    EXPECT_GT(r.VoiceRests, 0u) << c.Name;
  }
  EXPECT_GT(r.Peak, 1e-3f) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Cases, RestingWake, ::testing::ValuesIn(WakeCases()),
                         [](const ::testing::TestParamInfo<HashCase>& info) { return std::string(info.param.Name); });

// The resting chain's one-pass step has a baseline form and a wide one chosen at run time: the
// two give the same bits (the lo-fi's noise filters, the hall's lengths, the oscillators, the
// slicer and crush clocks all step while the chain rests in these cases).
TEST(RestingForms, BaselineAndWideGiveTheSameBits) {
  std::vector<HashCase> cases;
  for (const HashCase& c : WakeCases()) {
    const std::string name = c.Name;
    if (name == "EnsembleChorusLoFiAfterSilence" || name == "SlicerStepAfterSilence" ||
        name == "ReverbAndDelayOnAfterSilence")
      cases.push_back(c);
  }
  ASSERT_EQ(cases.size(), 3u);
  for (const HashCase& c : cases) {
    std::vector<float> wideL, wideR, baseL, baseR;
    int64_t firstRest = -1;
    RenderCaseInto(c, true, wideL, wideR, &firstRest);
    ForceModulationLanesBaseline(true);
    RenderCaseInto(c, true, baseL, baseR);
    ForceModulationLanesBaseline(false);
    EXPECT_GE(firstRest, 0) << c.Name;
    EXPECT_EQ(HashStereo(wideL, wideR), HashStereo(baseL, baseR)) << c.Name;
  }
}

}  // namespace
}  // namespace corvanthe
