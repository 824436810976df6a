// Randomised whole-instance play: many short host blocks of random sizes at random rates, with
// random parameter values (also out of range, NaN and infinite through the host-facing paths),
// random MIDI, random transport (also what a broken host sends), random modulation targets and
// macro links, state round trips (also of damaged and hostile state), resets and odd calls in
// between. After every block the output must be finite, free of denormals and bounded, MIDI out
// must lie inside the block in time order, the engine's values must lie inside their ranges, and
// the block must not have allocated. Each seed ends with all notes off, after which every voice
// must fall idle, and every fourth seed plays twice and must sound the same bit for bit.
//
// Every seed plays the same way on every run. For a longer local hunt:
//   CORVANTHE_RANDOM_PLAY_SCALE      multiplies the number of seeds
//   CORVANTHE_RANDOM_PLAY_BLOCKS     sets the blocks per seed
//   CORVANTHE_RANDOM_PLAY_FIRST_SEED moves the first seed
//   CORVANTHE_RANDOM_PLAY_VERBOSE=1  plays that one seed and prints every action of every block
//   CORVANTHE_RANDOM_PLAY_TWIN_ALL=1 plays every seed twice

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/dsp/Filter.h"
#include "engine/params/ParamIndex.h"
#include "engine/params/ParamTable.h"
#include "framework/IByteChunk.h"
#include "plugin/Corvanthe.h"
#include "tests/plugin/PluginHarness.h"
#include "tests/support/AllocationCounter.h"

namespace corvanthe {
namespace {

using iplug::IMidiMsg;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kSeeds = 4;
constexpr int kBlocksPerSeed = 120;
#else
constexpr int kSeeds = 16;
constexpr int kBlocksPerSeed = 300;
#endif

// At a volume of 0 dB and below with neutral filters; the volume's own gain (up to +24 dB) and
// what the filters can boost raise it.
constexpr double kOutputBound = 64.0;
// Every so many seeds play twice.
constexpr long kTwinEvery = 4;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtol(text, nullptr, 10);
}

// A thin layer over one generator so every draw is the same on every platform.
class Dice {
 public:
  explicit Dice(uint32_t seed) : engine_(seed) {}
  uint32_t Bits() { return static_cast<uint32_t>(engine_()); }
  // 0..n-1
  int Below(int n) { return n <= 1 ? 0 : static_cast<int>(Bits() % static_cast<uint32_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  double Unit() { return static_cast<double>(Bits()) / 4294967296.0; }
  double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  bool Chance(double p) { return Unit() < p; }

 private:
  std::mt19937 engine_;
};

constexpr double kCommonRates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

double RandomRate(Dice& dice) {
  if (dice.Chance(0.5)) return kCommonRates[dice.Below(7)];
  return dice.Range(22050.0, 192000.0);
}

// One value for a parameter and the path it takes, as a host, the page or a restore would give it.
struct ParamEdit {
  int index = 0;
  double value = 0.0;
  bool normalized = false;
  int path = 0;  // 0 host on the audio thread, 1 host main thread, 2 the page (normalised only)
};

ParamEdit RandomEdit(Dice& dice, int index, bool hostile) {
  const ParamSpec& row = kParamSpecs[index];
  const double span = static_cast<double>(row.max) - row.min;
  ParamEdit e;
  e.index = index;
  e.path = dice.Below(3);
  e.normalized = e.path == 2 || dice.Chance(0.5);
  const int pick = dice.Below(hostile ? 14 : 8);
  switch (pick) {
    case 0: case 1: case 2: case 3:
      e.value = e.normalized ? dice.Unit() : dice.Range(row.min, row.max);
      break;
    case 4: e.value = e.normalized ? 0.0 : row.min; break;
    case 5: e.value = e.normalized ? 1.0 : row.max; break;
    case 6: e.value = row.def; e.normalized = false; break;
    case 7: e.value = e.normalized ? (dice.Chance(0.5) ? 1e-7 : 1.0 - 1e-7) : (dice.Chance(0.5) ? row.min + 1e-6 * span : row.max - 1e-6 * span); break;
    case 8: e.value = e.normalized ? dice.Range(-3.0, 4.0) : dice.Range(row.min - 3 * span, row.max + 3 * span); break;
    case 9: e.value = kNaN; break;
    case 10: e.value = kInf; break;
    case 11: e.value = -kInf; break;
    case 12: e.value = dice.Chance(0.5) ? 1e300 : -1e300; break;
    default: e.value = dice.Chance(0.5) ? std::numeric_limits<double>::denorm_min() : -1e-310; break;
  }
  if (e.path == 2) e.normalized = true;
  return e;
}

void ApplyEdit(Corvanthe& plug, const ParamEdit& e) {
  switch (e.path) {
    case 0: plug.SendParameterValueFromAPI(e.index, e.value, e.normalized); break;
    case 1: plug.SetParameterValueFromMainThread(e.index, e.value, e.normalized); break;
    default: plug.SendParameterValueFromUI(e.index, e.value); break;
  }
}

std::string RandomParamId(Dice& dice) {
  switch (dice.Below(10)) {
    case 0: return "";
    case 1: return "noSuchParam";
    case 2: return "OSC1PITCH";
    case 3: return std::string("osc1Pitch\0x", 11);
    case 4: return "\xC3\xA9t\xFF";
    default: return kParamSpecs[dice.Below(kParamCount)].id;
  }
}

std::string RandomMacrosText(Dice& dice) {
  switch (dice.Below(12)) {
    case 0: return "";
    case 1: return "{";
    case 2: return "[1,2,3]";
    case 3: return R"({"links":{"macro":1}})";
    default: break;
  }
  std::string text = R"({"names":["A","B"],"links":[)";
  const int links = dice.Below(dice.Chance(0.2) ? 150 : 20);
  for (int k = 0; k < links; ++k) {
    if (k) text += ',';
    const int macro = dice.Chance(0.9) ? dice.Between(1, 8) : dice.Between(-2, 12);
    std::string amount;
    switch (dice.Below(8)) {
      case 0: amount = "1e308"; break;
      case 1: amount = "-1e308"; break;
      case 2: amount = "\"0.5\""; break;
      case 3: amount = std::to_string(dice.Range(-5.0, 5.0)); break;
      default: amount = std::to_string(dice.Range(-1.0, 1.0)); break;
    }
    std::string id = RandomParamId(dice);
    // Only ids that JSON can carry as written.
    for (char& c : id)
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x80) c = '_';
    text += R"({"macro":)" + std::to_string(macro) + R"(,"id":")" + id + R"(","amount":)" + amount + "}";
  }
  text += "]}";
  return text;
}

// A JSON part that is valid text but nothing the instance would write: wrong types, far too many
// entries, nesting far deeper than any of its documents.
std::string HostileStateText(Dice& dice) {
  auto nested = [&](const std::string& open, const std::string& close, const char* inner = "") {
    // Depths from a few levels to some hundred thousand, spread evenly over the orders.
    const int depth = static_cast<int>(std::pow(10.0, dice.Range(0.0, 5.5)));
    std::string text;
    for (int k = 0; k < depth; ++k) text += open;
    text += inner;
    for (int k = 0; k < depth; ++k) text += close;
    return text;
  };
  switch (dice.Below(6)) {
    case 0: return R"({"macros":)" + nested("[", "]") + "}";
    case 1: return R"({"macros":{"links":)" + nested("[", "]") + "}}";
    case 2: return R"({"macros":{"names":[)" + nested("{\"a\":", "}", "0") + "]}}";
    case 3: return R"({"preset":)" + nested("[", "]") + R"(,"mods":)" + nested("[", "]") + "}";
    case 4: return R"({"macros":5,"mods":"x","samples":{},"tables":[1,2,3],"preset":7})";
    default: {
      std::string mods = R"({"mods":[)";
      for (int k = 0; k < 5000; ++k) mods += k ? ",\"volume\"" : "\"volume\"";
      return mods + "]}";
    }
  }
}

IMidiMsg RandomMidi(Dice& dice, int frames) {
  int offset = dice.Below(frames > 0 ? frames : 1);
  if (dice.Chance(0.05)) offset = dice.Chance(0.5) ? -dice.Between(1, 5000) : frames + dice.Between(0, 5000);
  const int channel = dice.Chance(0.8) ? 0 : dice.Below(16);
  auto data = [&](int typical) { return dice.Chance(0.03) ? dice.Below(256) : typical; };
  auto msg = [&](int status, int d1, int d2) {
    return IMidiMsg(offset, static_cast<uint8_t>(status), static_cast<uint8_t>(d1), static_cast<uint8_t>(d2));
  };
  const int note = dice.Chance(0.7) ? dice.Between(36, 96) : dice.Below(128);
  switch (dice.Below(20)) {
    case 0: case 1: case 2: case 3: case 4: case 5:
      return msg(0x90 | channel, data(note), data(dice.Chance(0.1) ? 0 : dice.Between(1, 127)));
    case 6: case 7: case 8:
      return msg(0x80 | channel, data(note), data(dice.Below(128)));
    case 9: {
      static constexpr int kControllers[] = {1, 64, 120, 123, 7, 121};
      return msg(0xB0 | channel, kControllers[dice.Below(6)], data(dice.Below(128)));
    }
    case 10: return msg(0xB0 | channel, 1, data(dice.Below(128)));
    case 11: return msg(0xB0 | channel, 64, dice.Chance(0.5) ? 127 : 0);
    case 12: case 13: return msg(0xE0 | channel, data(dice.Below(128)), data(dice.Below(128)));
    case 14: return msg(0xD0 | channel, data(dice.Below(128)), 0);
    case 15: return msg(0xA0 | channel, data(note), data(dice.Below(128)));
    case 16: return msg(0xC0 | channel, dice.Below(128), 0);
    case 17: return msg(0xF8, 0, 0);
    case 18: return msg(dice.Below(0x80), dice.Below(128), dice.Below(128));  // not a status byte
    default: return msg(0xB0 | channel, dice.Chance(0.5) ? 120 : 123, 0);
  }
}

bool IsFloatDenormal(double x) {
  const double a = std::fabs(x);
  return a != 0.0 && a < static_cast<double>(std::numeric_limits<float>::min());
}

struct Totals {
  long blocks = 0;
  long frames = 0;
  long audibleBlocks = 0;
  long restores = 0;
  long resets = 0;
  long twins = 0;
  double loudest = 0.0;  // the highest peak over the bound's gain ceiling
  long loudestSeed = 0;
};

class RandomPlay {
 public:
  RandomPlay(uint32_t seed, bool verbose) : seed_(seed), dice_(seed * 2654435761u + 17u), verbose_(verbose) {}

  // Plays the seed; false after the first fault, which has been reported.
  bool Run(int blocks, Totals& totals);
  // A digest of every block's audio and MIDI out, to compare two plays of one seed.
  const std::vector<uint64_t>& Digests() const { return digests_; }

 private:
  void Log(const std::string& text) {
    if (verbose_) std::printf("seed %u block %d: %s\n", seed_, block_, text.c_str());
  }
  bool Fail(const std::string& what) {
    ADD_FAILURE() << "seed " << seed_ << ", block " << block_ << ": " << what
                  << " (replay with CORVANTHE_RANDOM_PLAY_FIRST_SEED=" << seed_
                  << " CORVANTHE_RANDOM_PLAY_VERBOSE=1)";
    return false;
  }
  void RandomPatch();
  // Edits on the host's audio thread wait in audioThreadEdits_ when deferred.
  void EditParams(bool deferAudioThreadEdits = false);
  void MoveTransport(int frames);
  bool RoundTripState();
  // All notes off, the shortest releases: every voice must fall idle.
  bool Coda(Totals& totals);
  bool CheckParams();
  bool CheckBlock(const test::Harness& h, int frames);
  // The most that the volume and the filters' resonances and boosts can still raise this block.
  double GainCeiling(int frames);

  uint32_t seed_;
  Dice dice_;
  bool verbose_;
  int block_ = -1;
  bool hostile_ = false;
  double rate_ = 48000.0;
  iplug::ITimeInfo time_;
  double gainCeiling_ = 0.0;
  double framesSinceCeiling_ = 0.0;
  double gain_ = 1.0;
  std::unique_ptr<test::Harness> h_;
  std::vector<uint64_t> digests_;
  std::vector<ParamEdit> audioThreadEdits_ = std::vector<ParamEdit>(kParamCount);
  std::vector<uint8_t> sysExBytes_ = std::vector<uint8_t>(2 * iplug::kMaxSysExBytes, 0xF0);
};

uint64_t Digest(const test::Harness& h, int frames) {
  uint64_t d = 1469598103934665603ull;
  auto mix = [&](const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t k = 0; k < bytes; ++k) d = (d ^ p[k]) * 1099511628211ull;
  };
  mix(h.left.data(), sizeof(double) * static_cast<size_t>(frames));
  mix(h.right.data(), sizeof(double) * static_cast<size_t>(frames));
  for (const IMidiMsg& m : h.host.midiOut) {
    const int fields[4] = {m.mOffset, m.mStatus, m.mData1, m.mData2};
    mix(fields, sizeof fields);
  }
  return d;
}

void RandomPlay::RandomPatch() {
  // From the defaults, or with any share of the parameters anywhere in their ranges or mostly at
  // their ends; often with the first source surely audible.
  const double share = dice_.Chance(0.25) ? 0.0 : dice_.Range(0.05, 1.0);
  const bool extremes = dice_.Chance(0.3);
  for (int i = 0; i < kParamCount; ++i) {
    if (!dice_.Chance(share)) continue;
    const double position = extremes && dice_.Chance(0.8) ? (dice_.Chance(0.5) ? 0.0 : 1.0) : dice_.Unit();
    (*h_)->GetParam(i)->SetNormalized(position);
  }
  if (dice_.Chance(0.6)) {
    (*h_)->GetParam(FindParam("volume"))->Set(dice_.Range(-12.0, 0.0));
    (*h_)->GetParam(FindParam("osc1On"))->Set(1.0);
    (*h_)->GetParam(FindParam("osc1Level"))->Set(1.0);
  }
  if (dice_.Chance(0.5)) {
    // Every kind of source side by side.
    const int count = dice_.Between(1, 8);
    (*h_)->GetParam(FindParam("oscCount"))->Set(count);
    for (int s = 1; s <= count; ++s) {
      const std::string osc = "osc" + std::to_string(s);
      (*h_)->GetParam(FindParam((osc + "On").c_str()))->Set(1.0);
      (*h_)->GetParam(FindParam((osc + "Type").c_str()))->Set(dice_.Below(5));
    }
  }
  Log("patch share " + std::to_string(share) + (extremes ? " at the extremes" : ""));
}

void RandomPlay::EditParams(bool deferAudioThreadEdits) {
  const int edits = dice_.Chance(0.02) ? dice_.Between(100, 1165) : dice_.Below(12);
  for (int k = 0; k < edits; ++k) {
    const ParamEdit e = RandomEdit(dice_, dice_.Below(kParamCount), hostile_);
    if (verbose_)
      Log("param " + std::string(kParamSpecs[e.index].id) + " = " + std::to_string(e.value) +
          (e.normalized ? " (normalised)" : "") + " path " + std::to_string(e.path));
    // The host's audio-thread changes arrive with the block they belong to.
    if (e.path == 0 && deferAudioThreadEdits)
      audioThreadEdits_.push_back(e);
    else
      ApplyEdit(**h_, e);
  }
}

void RandomPlay::MoveTransport(int frames) {
  const int change = dice_.Below(40);
  if (change == 0) {
    const int kind = dice_.Below(6);
    time_.mTempo = kind == 0 ? 0.0 : (kind == 1 ? 300.0 : (kind == 2 ? dice_.Range(0.0, 1.0) : dice_.Range(20.0, 300.0)));
    // What a broken host might send.
    if (hostile_ && dice_.Chance(0.2)) {
      const double broken[] = {kNaN, kInf, -120.0, 1e6, -kInf};
      time_.mTempo = broken[dice_.Below(5)];
    }
  } else if (change == 1) {
    time_.mTransportIsRunning = !time_.mTransportIsRunning;
  } else if (change == 2) {
    const int kind = dice_.Below(4);
    time_.mPPQPos = kind == 0 ? -dice_.Range(0.0, 16.0) : (kind == 1 ? dice_.Range(1e6, 1e9) : dice_.Range(0.0, 1000.0));
    if (hostile_ && dice_.Chance(0.2)) {
      const double broken[] = {kNaN, kInf, -kInf, 1e300, -1e300, std::numeric_limits<double>::max()};
      time_.mPPQPos = broken[dice_.Below(6)];
    }
  } else if (!std::isfinite(time_.mPPQPos) && dice_.Chance(0.2)) {
    time_.mPPQPos = 0.0;
  } else if (time_.mTransportIsRunning) {
    time_.mPPQPos += frames / rate_ * time_.mTempo / 60.0;
  }
  (*h_)->SetTimeInfo(time_);
}

bool RandomPlay::RoundTripState() {
  Corvanthe& plug = **h_;
  iplug::IByteChunk saved;
  if (!plug.SerializeState(saved)) return Fail("the state could not be saved");
  if (dice_.Chance(0.4)) {
    // A damaged copy, or one whose text part is hostile, must either be refused whole or restore
    // constrained values.
    iplug::IByteChunk damaged;
    if (dice_.Chance(0.5)) {
      damaged.PutBytes(saved.GetData(), saved.Size());
      const int flips = dice_.Between(1, 20);
      for (int k = 0; k < flips; ++k) damaged.GetData()[dice_.Below(damaged.Size())] = static_cast<uint8_t>(dice_.Bits());
      if (dice_.Chance(0.3)) damaged.Resize(dice_.Below(damaged.Size()));
    } else {
      const int valuesEnd = kStateHeaderBytes + 8 * kParamCount;
      damaged.PutBytes(saved.GetData(), valuesEnd);
      const std::string text = HostileStateText(dice_);
      const int32_t length = static_cast<int32_t>(text.size());
      damaged.Put(&length);
      damaged.PutBytes(text.data(), length);
    }
    const int end = plug.UnserializeState(damaged, 0);
    Log("damaged restore answered " + std::to_string(end));
    if (end > damaged.Size()) return Fail("a damaged restore answered a position past the chunk");
    if (!CheckParams()) return false;
  }
  // Some edits in between, then the saved state back: it must save to the same bytes.
  EditParams();
  const int end = plug.UnserializeState(saved, 0);
  if (end != saved.Size()) return Fail("the restore answered " + std::to_string(end));
  // A fresh instance's "{}" macros come back in their canonical form; everything else, and a
  // second round trip, must be byte for byte the same.
  iplug::IByteChunk again;
  plug.SerializeState(again);
  const int valuesEnd = kStateHeaderBytes + 8 * kParamCount;
  if (again.Size() < valuesEnd || std::memcmp(again.GetData(), saved.GetData(), valuesEnd) != 0) {
    int at = 0;
    while (at < valuesEnd && saved.GetData()[at] == again.GetData()[at]) ++at;
    const int i = (at - kStateHeaderBytes) / 8;
    double before = 0.0, after = 0.0;
    if (i >= 0) {
      std::memcpy(&before, saved.GetData() + kStateHeaderBytes + 8 * i, 8);
      std::memcpy(&after, again.GetData() + kStateHeaderBytes + 8 * i, 8);
    }
    char text[160];
    std::snprintf(text, sizeof text, "byte %d (%s): %.17g became %.17g", at, i >= 0 ? kParamSpecs[i].id : "header",
                  before, after);
    return Fail(std::string("a restored state saves other values, ") + text);
  }
  if (plug.UnserializeState(again, 0) != again.Size()) return Fail("the second restore failed");
  iplug::IByteChunk third;
  plug.SerializeState(third);
  if (!third.IsEqual(again)) return Fail("a second round trip saves other bytes");
  Log("state round trip");
  return true;
}

bool RandomPlay::CheckParams() {
  const Corvanthe& plug = **h_;
  for (int i = 0; i < kParamCount; ++i) {
    const ParamSpec& row = kParamSpecs[i];
    const double v = plug.GetParam(i)->Value();
    if (!(v >= row.min && v <= row.max))
      return Fail(std::string("parameter ") + row.id + " holds " + std::to_string(v));
    const float live = plug.Engine.LiveValues[i];
    const float base = plug.Engine.BaseValues[i];
    if (!(live >= row.min && live <= row.max) || !(base >= row.min && base <= row.max))
      return Fail(std::string("engine value of ") + row.id + " is " + std::to_string(live) + " / " +
                  std::to_string(base));
  }
  return true;
}

bool Targeted(const Engine& engine, int index) {
  bool targeted = false;
  for (const auto& target : engine.ModSlotTargets) targeted |= target.load() == index;
  for (const auto& links : engine.MacroLinkTargets)
    for (const auto& target : links) targeted |= target.load() == index;
  return targeted;
}

// The most one filter slot can raise a level: the bell and shelves by their gain (+18 dB at most),
// the resonant kinds by about the inverse of their damping. Resonance that anything moves counts
// at its top.
double FilterBoost(const Engine& engine, int base) {
  const float* live = engine.LiveValues;
  if (!(live[base + param::filt::kOn] > 0.5f)) return 1.0;
  double r = live[base + param::filt::kRes];
  const bool lfoA = live[base + param::filt::kLfoADest] == 1.0f && live[base + param::filt::kLfoADepth] > 0.0f;
  const bool lfoB = live[base + param::filt::kLfoBDest] == 1.0f && live[base + param::filt::kLfoBDepth] > 0.0f;
  if (lfoA || lfoB || Targeted(engine, base + param::filt::kRes)) r = 1.0;
  switch (static_cast<int>(live[base + param::filt::kType])) {
    case filter_type::kPeak:
    case filter_type::kLowShelf:
    case filter_type::kHighShelf: return std::fmax(1.0, std::pow(10.0, (r - 0.5) * 0.9 * 2.0));
    case filter_type::kAllPass: return 1.0;
    case filter_type::kVox: return 16.0;
    default: return std::fmax(1.0, 1.0 / ((1.0 - r) * 1.4142135 + 0.04));
  }
}

double RandomPlay::GainCeiling(int frames) {
  const Engine& engine = (*h_)->Engine;
  double volume = std::fmax(engine.LiveValues[param::kVolume], engine.BaseValues[param::kVolume]);
  if (Targeted(engine, param::kVolume)) volume = kParamSpecs[param::kVolume].max;
  // Two filters of a pair in parallel add up: twice the product covers both routings.
  double sources = 1.0;
  for (int s = 0; s < kMaxSources; ++s)
    sources = std::fmax(sources, 2.0 * FilterBoost(engine, param::SourceFilterParam(s, 0, 0)) *
                                     FilterBoost(engine, param::SourceFilterParam(s, 1, 0)));
  const double sum = 2.0 * FilterBoost(engine, param::SumFilterParam(0, 0)) *
                     FilterBoost(engine, param::SumFilterParam(1, 0));
  const double now = std::pow(10.0, std::fmax(0.0, volume) / 20.0) * sources * sum / 4.0;
  // Gains glide and resonances ring on: an older, higher ceiling holds for two seconds.
  framesSinceCeiling_ += frames;
  if (now >= gainCeiling_ || framesSinceCeiling_ > 2.0 * rate_) {
    gainCeiling_ = now;
    framesSinceCeiling_ = 0.0;
  }
  return gainCeiling_;
}

bool RandomPlay::CheckBlock(const test::Harness& h, int frames) {
  gain_ = GainCeiling(frames);
  const double bound = kOutputBound * gain_;
  const std::vector<double>* channels[2] = {&h.left, &h.right};
  for (int c = 0; c < 2; ++c) {
    for (int f = 0; f < frames; ++f) {
      const double x = (*channels[c])[f];
      if (x == 1234.0) return Fail("frame " + std::to_string(f) + " was never written");
      if (!std::isfinite(x)) return Fail("channel " + std::to_string(c) + " frame " + std::to_string(f) + " is " + std::to_string(x));
      if (IsFloatDenormal(x)) return Fail("a denormal at frame " + std::to_string(f));
      if (std::fabs(x) >= bound)
        return Fail("channel " + std::to_string(c) + " frame " + std::to_string(f) + " reaches " + std::to_string(x));
    }
  }
  // MIDI out: inside the block, in time order, and the notes the engine played well formed.
  int previous = 0;
  for (const IMidiMsg& m : h.host.midiOut) {
    if (m.mOffset < previous || m.mOffset >= std::max(frames, 1))
      return Fail("MIDI out at offset " + std::to_string(m.mOffset) + " after " + std::to_string(previous));
    previous = m.mOffset;
    const int kind = m.mStatus >> 4;
    if ((kind == 8 || kind == 9) && (m.mData1 > 127 || m.mData2 > 127 || (kind == 9 && m.mData2 == 0)))
      return Fail("a malformed note went out: " + std::to_string(m.mStatus) + " " + std::to_string(m.mData1) +
                  " " + std::to_string(m.mData2));
  }
  return CheckParams();
}

bool RandomPlay::Coda(Totals& totals) {
  Corvanthe& plug = **h_;
  plug.MidiInputChannel.store(0);
  // Modulation could lengthen the releases again.
  plug.ApplyModTargets(ModTargetList{});
  plug.ApplyMacros("{}");
  for (int s = 1; s <= 8; ++s) {
    const std::string osc = "osc" + std::to_string(s);
    plug.SendParameterValueFromAPI(FindParam((osc + "AmpRelease").c_str()), 0.0, true);
  }
  plug.ProcessMidiFromHost(IMidiMsg(0, 0xB0, 64, 0));
  plug.ProcessMidiFromHost(IMidiMsg(0, 0xB0, 123, 0));
  const int frames = 256;
  const int codaBlocks = static_cast<int>(0.25 * rate_ / frames) + 1;
  for (int b = 0; b < codaBlocks; ++b) {
    ++block_;
    h_->host.midiOut.clear();
    h_->left.assign(frames, 1234.0);
    h_->right.assign(frames, 1234.0);
    iplug::sample* outputs[2] = {h_->left.data(), h_->right.data()};
    plug.ProcessBuffers(nullptr, outputs, frames);
    if (!CheckBlock(*h_, frames)) return false;
    digests_.push_back(Digest(*h_, frames));
    totals.frames += frames;
  }
  for (int v = 0; v < kVoiceCount; ++v) {
    const Voice& voice = plug.Engine.Voices[v];
    if (voice.State != kVoiceIdle) {
      std::string envelopes;
      for (int k = 0; k < plug.Engine.EnabledSourceCount; ++k) {
        const Adsr& env = voice.AmpEnvelopes[plug.Engine.EnabledSources[k]];
        envelopes += " source " + std::to_string(plug.Engine.EnabledSources[k]) + ": stage " +
                     std::to_string(env.Stage) + " level " + std::to_string(env.Level);
        const AdsrCoefficients& c = plug.Engine.AmpEnvelopeCoefficients[plug.Engine.EnabledSources[k]];
        char text[200];
        std::snprintf(text, sizeof text, " (progress %g start %g release %g/%g curve %d)", env.Progress, env.StartLevel,
                      c.ReleaseCoefficient, c.ReleaseIncrement, c.ReleaseCurve);
        envelopes += text;
      }
      return Fail("voice " + std::to_string(v) + " still in state " + std::to_string(voice.State) +
                  " with note " + std::to_string(voice.Note) + " after all notes off;" + envelopes);
    }
  }
  return true;
}

bool RandomPlay::Run(int blocks, Totals& totals) {
  rate_ = RandomRate(dice_);
  int maxBlock = dice_.Between(1, 1024);
  const iplug::EAPI apis[] = {iplug::kAPIVST3, iplug::kAPICLAP, iplug::kAPIAPP};
  h_ = std::make_unique<test::Harness>(rate_, maxBlock, apis[dice_.Below(3)]);
  hostile_ = dice_.Chance(0.5);
  time_.mTempo = dice_.Chance(0.3) ? 0.0 : dice_.Range(30.0, 300.0);
  time_.mPPQPos = dice_.Range(-4.0, 64.0);
  time_.mTransportIsRunning = dice_.Chance(0.5);
  RandomPatch();
  Log("rate " + std::to_string(rate_) + " block " + std::to_string(maxBlock) + (hostile_ ? " hostile" : ""));

  Corvanthe& plug = **h_;
  std::vector<IMidiMsg> midi;
  midi.reserve(600);
  for (block_ = 0; block_ < blocks; ++block_) {
    if (dice_.Chance(0.01)) {
      rate_ = RandomRate(dice_);
      maxBlock = dice_.Between(1, 1024);
      plug.ResetProcessor(rate_, maxBlock);
      ++totals.resets;
      Log("reset at " + std::to_string(rate_) + " block " + std::to_string(maxBlock));
    }
    if (dice_.Chance(0.01)) {
      if (!RoundTripState()) return false;
      ++totals.restores;
    }
    if (dice_.Chance(0.02)) {
      ModTargetList targets;
      for (std::string& t : targets) t = dice_.Chance(0.4) ? std::string() : RandomParamId(dice_);
      plug.ApplyModTargets(targets);
      Log("mod targets");
    }
    if (dice_.Chance(0.02)) {
      const std::string text = RandomMacrosText(dice_);
      Log("macros " + text);
      plug.ApplyMacros(text);
    }
    if (dice_.Chance(0.01)) plug.Engine.MovesEnabled.store(dice_.Chance(0.5) ? 1 : 0);
    if (dice_.Chance(0.01)) plug.ScopeMode.store(dice_.Below(3));
    if (dice_.Chance(0.01)) plug.MeterOn.store(dice_.Chance(0.5));
    if (dice_.Chance(0.005)) {
      plug.MidiInputChannel.store(dice_.Chance(0.5) ? 0 : dice_.Between(1, 16));
      plug.MidiChannelChanged.store(true);
    }

    int frames = dice_.Chance(0.8) ? dice_.Between(1, maxBlock) : dice_.Between(1, 1024);
    // Now and then a host calls with no frames, or without output buffers.
    const int oddCall = dice_.Below(200);
    if (oddCall == 0) frames = 0;
    audioThreadEdits_.clear();
    EditParams(true);
    MoveTransport(frames);

    midi.clear();
    const int messages = dice_.Chance(0.01) ? dice_.Between(100, 600) : dice_.Below(dice_.Chance(0.5) ? 3 : 9);
    for (int k = 0; k < messages; ++k) midi.push_back(RandomMidi(dice_, frames));
    if (dice_.Chance(0.05)) plug.SendMidiMsgFromUI(RandomMidi(dice_, frames));
    // System-exclusive messages of any length, also longer than the queues take, or none.
    const bool sysEx = dice_.Chance(0.02);
    const iplug::ISysEx sysExMsg(dice_.Between(-10, frames + 10), sysExBytes_.data(),
                                 dice_.Chance(0.1) ? -1 : dice_.Below(static_cast<int>(sysExBytes_.size())));
    if (dice_.Chance(0.01)) plug.SendSysexMsgFromUI(sysExMsg);
    if (verbose_) {
      for (const IMidiMsg& m : midi) {
        char text[64];
        std::snprintf(text, sizeof text, "midi %d: %02X %d %d", m.mOffset, m.mStatus, m.mData1, m.mData2);
        Log(text);
      }
      Log(std::string(oddCall == 1 ? "no outputs, " : "") + "process " + std::to_string(frames) + " frames, tempo " + std::to_string(time_.mTempo) + " beats " +
          std::to_string(time_.mPPQPos) + (time_.mTransportIsRunning ? " playing" : ""));
    }

    h_->host.midiOut.clear();
    // The harness sizes its buffers first; the scope covers what the host calls per block.
    h_->left.assign(static_cast<size_t>(frames), 1234.0);
    h_->right.assign(static_cast<size_t>(frames), 1234.0);
    uint64_t allocations = 0;
    {
      const test::AllocationScope scope;
      for (const ParamEdit& e : audioThreadEdits_) ApplyEdit(plug, e);
      for (const IMidiMsg& m : midi) plug.ProcessMidiFromHost(m);
      if (sysEx) plug.ProcessSysExFromHost(sysExMsg);
      iplug::sample* outputs[2] = {h_->left.data(), h_->right.data()};
      plug.ProcessBuffers(nullptr, oddCall == 1 ? nullptr : outputs, frames);
      allocations = scope.Allocations();
    }
    // Nothing was rendered without outputs: the buffers keep what the host put there.
    if (oddCall == 1) {
      h_->left.assign(h_->left.size(), 0.0);
      h_->right.assign(h_->right.size(), 0.0);
    }
    if (allocations != 0) return Fail(std::to_string(allocations) + " allocations while processing");
    if (!CheckBlock(*h_, frames)) return false;

    digests_.push_back(Digest(*h_, frames));
    ++totals.blocks;
    totals.frames += frames;
    double peak = 0.0;
    for (int f = 0; f < frames; ++f) peak = std::fmax(peak, std::fabs(h_->left[f]));
    if (peak > 1e-4) ++totals.audibleBlocks;
    if (peak / gain_ > totals.loudest) {
      totals.loudest = peak / gain_;
      totals.loudestSeed = seed_;
    }
  }
  return Coda(totals);
}

TEST(RandomPlay, EverySeedStaysFiniteBoundedAndAllocationFree) {
  const long scale = std::max(1L, EnvNumber("CORVANTHE_RANDOM_PLAY_SCALE", 1));
  const long first = EnvNumber("CORVANTHE_RANDOM_PLAY_FIRST_SEED", 1);
  const bool verbose = EnvNumber("CORVANTHE_RANDOM_PLAY_VERBOSE", 0) != 0;
  const bool twinAll = EnvNumber("CORVANTHE_RANDOM_PLAY_TWIN_ALL", 0) != 0;
  const long seeds = verbose ? 1 : kSeeds * scale;
  const int blocks = static_cast<int>(std::max(1L, EnvNumber("CORVANTHE_RANDOM_PLAY_BLOCKS", kBlocksPerSeed)));
  Totals totals;
  long failed = 0;
  for (long s = first; s < first + seeds; ++s) {
    RandomPlay play(static_cast<uint32_t>(s), verbose);
    if (!play.Run(blocks, totals)) {
      ++failed;
    } else if (s % kTwinEvery == 0 || twinAll) {
      // The same seed again on a new instance must play the same, bit for bit: nothing may
      // depend on uninitialised memory or on state that instances share.
      Totals ignored;
      RandomPlay twin(static_cast<uint32_t>(s), false);
      twin.Run(blocks, ignored);
      const std::vector<uint64_t>& a = play.Digests();
      const std::vector<uint64_t>& b = twin.Digests();
      size_t k = 0;
      while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
      if (k < a.size() || k < b.size()) {
        ADD_FAILURE() << "seed " << s << " played differently the second time from block " << k;
        ++failed;
      }
      ++totals.twins;
    }
    if (failed >= 10) break;
  }
  std::printf(
      "random play: seeds %ld..%ld, %ld blocks, %ld frames, %ld audible blocks, %ld restores, %ld resets, %ld "
      "replayed; loudest %.2f (seed %ld)\n",
      first, first + seeds - 1, totals.blocks, totals.frames, totals.audibleBlocks, totals.restores, totals.resets,
      totals.twins, totals.loudest, totals.loudestSeed);
  // Most blocks must actually sound, or the run proves little.
  EXPECT_GT(totals.audibleBlocks * 4, totals.blocks);
}

}  // namespace
}  // namespace corvanthe
