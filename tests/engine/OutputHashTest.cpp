// Bit-exact output guard: each case renders a patch with notes and mid-render switches through
// the whole engine, the way the plug-in drives it (all values every host block, events cut the
// blocks), and hashes the float bits of both channels. Speed work must keep every hash: a change
// of any bit in any sample shows here.
//
// The hashes live in tests/engine/OutputHashes.golden. A change that is meant to change the sound
// regenerates them: CORVANTHE_WRITE_OUTPUT_HASHES=1 build/tests/corvanthe_engine_tests
// --gtest_filter='OutputHash*' rewrites the file (review the diff: only the cases you meant).
// Source kinds still being built (resonator, sample, user wavetable) are left out until they settle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include <xmmintrin.h>

#include "engine/Engine.h"
#include "engine/params/ParamTable.h"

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
  const char* Id;
  float Value;
};

struct HashCase {
  const char* Name;
  double Rate;
  float Seconds;
  std::vector<Set> Patch;
  std::vector<Note> Notes;
  std::vector<Change> Changes;
  // Render with flush-to-zero and denormals-are-zero on, as the plug-in's block processing does.
  bool HostFloatMode = false;
};

// Sets the processor's flush-to-zero and denormals-are-zero bits for its lifetime.
class ScopedHostFloatMode {
 public:
  explicit ScopedHostFloatMode(bool on) : mSaved(_mm_getcsr()) {
    if (on) _mm_setcsr(mSaved | 0x8040u);
  }
  ~ScopedHostFloatMode() { _mm_setcsr(mSaved); }

 private:
  unsigned mSaved;
};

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
  for (float type : {0.0f, 1.0f, 2.0f}) {
    static const char* kNames[3] = {"ReverbHall", "ReverbShimmer", "ReverbSpring"};
    c.push_back({kNames[int(type)], 48000, 0.8f, {{"reverbOn", 1}, {"reverbType", type}, {"reverbMix", 0.7f}}, kChord, {}});
  }
  c.push_back({"ReverbTypeSwitches", 48000, 1.0f, {{"reverbOn", 1}, {"reverbMod", 1}}, kChord,
               {{0.2f, "reverbType", 1}, {0.45f, "reverbType", 2}, {0.7f, "reverbType", 0}, {0.8f, "reverbShift", 2}}});
  c.push_back({"ReverbFreeze", 48000, 1.0f, {{"reverbOn", 1}}, kChord,
               {{0.3f, "reverbFreeze", 1}, {0.7f, "reverbFreeze", 0}}});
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
  // tail under silence, then effects switched on and notes after a quiet stretch.
  // All but the first in the plug-in's float mode, where decaying states reach exactly 0.
  c.push_back({"HallTailThroughSilence", 48000, 3.0f, {{"reverbOn", 1}, {"reverbMix", 0.6f}}, {{60, 0.0f, 0.15f}}, {}});
  c.push_back({"HallTailThroughSilenceFtz", 48000, 3.0f, {{"reverbOn", 1}, {"reverbMix", 0.6f}}, {{60, 0.0f, 0.15f}}, {},
               true});
  c.push_back({"EffectsOnAfterSilence", 48000, 2.6f, {}, {{57, 0.0f, 0.1f}, {64, 2.2f, 0.2f}},
               {{2.0f, "reverbOn", 1}, {2.0f, "phaserOn", 1}, {2.0f, "wowOn", 1}, {2.0f, "flutterOn", 1},
                {2.0f, "fxOn", 1}, {2.0f, "delayOn", 1}, {2.05f, "tapeOn", 1}, {2.1f, "crushOn", 1}},
               true});
  c.push_back({"IdleThenChord44k", 44100, 2.0f, {{"reverbOn", 1}, {"reverbMix", 0.5f}, {"fxOn", 1}},
               {{48, 1.4f, 0.3f}, {55, 1.4f, 0.3f}, {64, 1.45f, 0.3f}}, {}, true});
  c.push_back({"FreezeAfterSilence96k", 96000, 1.6f, {{"reverbOn", 1}}, {{60, 0.0f, 0.1f}, {67, 1.3f, 0.1f}},
               {{1.2f, "reverbFreeze", 1}, {1.4f, "reverbFreeze", 0}}, true});
  c.push_back({"IdleDefaultFtz", 48000, 2.0f, {}, {}, {}, true});
  c.push_back({"AllEffects44k", 44100, 0.6f, kAllEffects, kChord, {}});
  c.push_back({"AllEffects96k", 96000, 0.4f, Join(kAllEffects, {{"reverbType", 1}}), kChord, {}});
  c.push_back({"AllEffectsSixteen48k", 48000, 0.4f, Join(kAllEffects, {{"reverbType", 2}}), Sixteen(), {}});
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
uint64_t RenderCase(const HashCase& c) {
  auto engine = std::make_unique<Engine>();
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
    const int index = FindParam(ch.Id);
    EXPECT_GE(index, 0) << ch.Id;
    events.push_back({Frame(ch.Time, c.Rate), 0, 0, ch.Value, index});
  }
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.Frame != b.Frame ? a.Frame < b.Frame : a.Kind < b.Kind;
  });

  const ScopedHostFloatMode floatMode(c.HostFloatMode);
  const int32_t total = Frame(c.Seconds, c.Rate);
  std::vector<float> left(static_cast<size_t>(total)), right(static_cast<size_t>(total));
  size_t next = 0;
  int32_t blockStart = 0;
  int32_t blockLength = 100;
  while (blockStart < total) {
    const int32_t blockEnd = std::min(total, blockStart + blockLength);
    // Changes due in this block take effect at its start, as host automation does.
    while (next < events.size() && events[next].Kind == 0 && events[next].Frame < blockEnd) {
      if (events[next].Index >= 0) values[events[next].Index] = events[next].Value;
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
      }
      int32_t until = blockEnd;
      if (next < events.size() && events[next].Kind != 0) until = std::min(until, std::max(done + 1, events[next].Frame));
      engine->Render(left.data() + done, right.data() + done, until - done, done - blockStart);
      done = until;
    }
    blockStart = blockEnd;
    blockLength = 256;
  }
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

}  // namespace
}  // namespace corvanthe
