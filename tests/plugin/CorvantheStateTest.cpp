/*
 * Tests saving and restoring the plugin state chunk. The chunk holds a 4-byte magic, a version, a
 * value count, that many doubles, then a length-prefixed JSON text with macros, mod targets,
 * preset, table and sample names. Save and Customise build chunks from fresh or edited instances.
 * Tests then truncate, patch, mutate or offset those bytes and call UnserializeState. They check
 * its return (the end position on success, the start when the magic is absent, -1 on rejection)
 * and that a rejection leaves the saved bytes unchanged. The last tests check that ApplyMacros and
 * ApplyModTargets store canonical text and fill the engine's link and slot tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/params/ParamTable.h"
#include "framework/IByteChunk.h"
#include "plugin/Corvanthe.h"
#include "tests/plugin/PluginHarness.h"

namespace corvanthe {
namespace {

using iplug::IByteChunk;
using test::Harness;

// The JSON part of a fresh save: empty macros, 14 empty mod targets, and 8 empty names each for
// samples and tables; 147 bytes long.
constexpr const char* kFreshJson =
    R"({"macros":{},"mods":["","","","","","","","","","","","","",""],"preset":"",)"
    R"("samples":["","","","","","","",""],"tables":["","","","","","","",""]})";
// Byte offset just past the values: 12 header bytes, then 8 per double; with the 1165 values a
// fresh chunk reports, that is 9332.
constexpr int kValuesEnd = 12 + 8 * kParamCount;

// A failed save is flagged as a test failure, but the chunk is still returned so the test can go
// on.
IByteChunk Save(const Corvanthe& plug) {
  IByteChunk chunk;
  EXPECT_TRUE(plug.SerializeState(chunk));
  return chunk;
}

std::vector<uint8_t> Bytes(const IByteChunk& chunk) {
  return std::vector<uint8_t>(chunk.GetData(), chunk.GetData() + chunk.Size());
}

IByteChunk ChunkOf(const std::vector<uint8_t>& bytes) {
  IByteChunk chunk;
  // An empty vector gives an empty chunk without calling PutBytes.
  if (!bytes.empty()) chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
  return chunk;
}

// Reads in host byte order, matching the writes of PutInt32At and PutFloat64At.
int32_t Int32At(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void PutInt32At(std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
void PutFloat64At(std::vector<uint8_t>& b, size_t at, double v) { std::memcpy(b.data() + at, &v, 8); }

// An instance whose state differs from a fresh one in every part of the chunk.
void Customise(Corvanthe& plug) {
  // Continuous, integer and toggle parameters each get a non-default value. The macros include a
  // link to an unknown id, and the names include non-ASCII text and a path containing a slash.
  plug.GetParam(FindParam("volume"))->Set(3.5);
  plug.GetParam(FindParam("oscCount"))->Set(4);
  plug.GetParam(FindParam("filter1On"))->Set(0);
  plug.GetParam(FindParam("filter1Cutoff"))->Set(1234.5);
  plug.ApplyMacros(
      R"({"names":["Bright","Grit"],"links":[{"macro":1,"id":"filter1Cutoff","amount":0.3},)"
      R"({"macro":2,"id":"volume","amount":-0.5},{"macro":2,"id":"noSuchParam","amount":1}]})");
  ModTargetList targets;
  targets[0] = "filter1Cutoff";
  targets[6] = "volume";
  // Index 13 is the last of the 14 mod slots a fresh chunk writes.
  targets[13] = "osc1Pos";
  plug.ApplyModTargets(targets);
  plug.PresetName = "Dämmerung";
  plug.TableNames[2] = "Harmonics.wav";
  plug.SampleNames[0] = "Factory/Grand Piano C4.wav";
  plug.SampleNames[7] = "My Loop.flac";
}

TEST(CorvantheState, AFreshInstanceWritesTheKnownChunk) {
  Harness h;
  const std::vector<uint8_t> b = Bytes(Save(*h));
  // 12 + 8*1165 + 4 + 147 = 9483.
  ASSERT_EQ(b.size(), 9483u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VROC");  // 'CORV', little-endian
  EXPECT_EQ(Int32At(b, 4), 1);
  EXPECT_EQ(Int32At(b, 8), 1165);
  for (int i = 0; i < kParamCount; ++i) {
    double v;
    std::memcpy(&v, b.data() + 12 + 8 * i, 8);
    const ParamSpec& row = kParamSpecs[i];
    // Continuous defaults are stored as given, toggles become 0 or 1 at the 0.5 threshold, and
    // other kinds are truncated toward zero.
    const double expected = row.kind == ParamKind::Continuous ? static_cast<double>(row.def)
                            : row.kind == ParamKind::Toggle   ? (row.def > 0.5f ? 1.0 : 0.0)
                                                              : std::trunc(row.def);
    ASSERT_EQ(v, expected) << row.id;
  }
  EXPECT_EQ(Int32At(b, kValuesEnd), 147);
  EXPECT_EQ(std::string(b.begin() + kValuesEnd + 4, b.end()), kFreshJson);
}

TEST(CorvantheState, RoundTripGivesIdenticalBytes) {
  Harness a, b;
  Customise(*a);
  const IByteChunk saved = Save(*a);
  // A whole-chunk restore returns the position just past it, here its full size.
  EXPECT_EQ(b->UnserializeState(saved, 0), saved.Size());
  EXPECT_EQ(Bytes(Save(*b)), Bytes(saved));

  EXPECT_EQ(b->GetParam(FindParam("volume"))->Value(), 3.5);
  EXPECT_EQ(b->GetParam(FindParam("oscCount"))->Value(), 4.0);
  EXPECT_EQ(b->PresetName, "Dämmerung");
  EXPECT_EQ(b->TableNames[2], "Harmonics.wav");
  EXPECT_EQ(b->SampleNames[7], "My Loop.flac");
  EXPECT_EQ(b->MacrosText, a->MacrosText);
  EXPECT_EQ(b->ModTargets, a->ModTargets);
  // The engine's tables follow the restored texts.
  EXPECT_EQ(b->Engine.ModSlotTargets[0].load(), FindParam("filter1Cutoff"));
  EXPECT_EQ(b->Engine.ModSlotTargets[6].load(), FindParam("volume"));
  EXPECT_EQ(b->Engine.ModSlotTargets[1].load(), -1);
  // Macro 1 in the text fills row 0 of the link tables, and macro 2 fills row 1.
  EXPECT_EQ(b->Engine.MacroLinkTargets[0][0].load(), FindParam("filter1Cutoff"));
  EXPECT_EQ(b->Engine.MacroLinkAmounts[0][0].load(), 0.3f);
  EXPECT_EQ(b->Engine.MacroLinkTargets[1][0].load(), FindParam("volume"));
  EXPECT_EQ(b->Engine.MacroLinkTargets[1][1].load(), -1);  // the unknown id stays in the text
  // The engine hears the restored values at the next block.
  b.Process(16);
  EXPECT_EQ(b->Engine.BaseValues[FindParam("volume")], 3.5f);
}

// A fresh instance writes "macros":{} (no macro applied yet). Restoring applies the macros, and
// the canonical text of no macros is {"links":[],"names":[]}: one round trip adds those 21 bytes
// (a VST3 host sees 9487, then 9508), which mean the same, and no later round trip changes a byte.
TEST(CorvantheState, AFreshStateTakesItsCanonicalFormOnceAndKeepsIt) {
  Harness a, b, c;
  const std::vector<uint8_t> fresh = Bytes(Save(*a));
  ASSERT_EQ(b->UnserializeState(ChunkOf(fresh), 0), static_cast<int>(fresh.size()));
  const std::vector<uint8_t> again = Bytes(Save(*b));
  // 21 is the 23 bytes of {"links":[],"names":[]} minus the 2 of {}.
  ASSERT_EQ(again.size(), fresh.size() + 21);
  // Header and values are unchanged; only the JSON part grows.
  EXPECT_TRUE(std::equal(fresh.begin(), fresh.begin() + kValuesEnd, again.begin()));
  std::string json = kFreshJson;
  json.replace(json.find("{}"), 2, R"({"links":[],"names":[]})");
  EXPECT_EQ(std::string(again.begin() + kValuesEnd + 4, again.end()), json);
  ASSERT_EQ(c->UnserializeState(ChunkOf(again), 0), static_cast<int>(again.size()));
  EXPECT_EQ(Bytes(Save(*c)), again);
  // Restoring the empty macros leaves the engine tables exactly as a fresh instance has them.
  for (int m = 0; m < 8; ++m)
    for (int k = 0; k < 16; ++k) EXPECT_EQ(b->Engine.MacroLinkTargets[m][k].load(), a->Engine.MacroLinkTargets[m][k].load());
}

// A chunk that begins after other bytes (a host's own header) is read from its start.
TEST(CorvantheState, ReadsFromTheStartPosition) {
  Harness a, b;
  Customise(*a);
  const std::vector<uint8_t> saved = Bytes(Save(*a));
  std::vector<uint8_t> stream = {7, 7, 7};
  stream.insert(stream.end(), saved.begin(), saved.end());
  stream.push_back(1);  // a bypass flag after the chunk
  // The return is where the chunk ends, 3 + its size, leaving the trailing byte to the caller.
  EXPECT_EQ(b->UnserializeState(ChunkOf(stream), 3), static_cast<int>(3 + saved.size()));
  EXPECT_EQ(Bytes(Save(*b)), saved);
}

TEST(CorvantheState, NoMagicAtTheStartChangesNothing) {
  Harness h;
  Customise(*h);
  const std::vector<uint8_t> before = Bytes(Save(*h));
  std::vector<uint8_t> other = Bytes(Save(*Harness()));
  // Changing one magic byte is enough for the chunk not to be recognised.
  other[3] = 'X';
  // Each start, including ones outside the data, is returned unchanged, meaning nothing was read.
  for (int start : {0, 5, -1, 100000}) EXPECT_EQ(h->UnserializeState(ChunkOf(other), start), start);
  EXPECT_EQ(Bytes(Save(*h)), before);
}

TEST(CorvantheState, ValueCountsOtherThanTheTableSize) {
  for (int count : {1000, 1200, 0, -3}) {
    SCOPED_TRACE(count);
    Harness h;
    Customise(*h);
    std::vector<uint8_t> b;
    const std::vector<uint8_t> fresh = Bytes(Save(*Harness()));
    // Copies the 12 header bytes of a fresh chunk, then overwrites its count.
    b.insert(b.end(), fresh.begin(), fresh.begin() + 12);
    PutInt32At(b, 8, count);
    // Writes count doubles: each parameter's max for the first kParamCount, then 1e9 for extras
    // that must be skipped. The counts 0 and -3 write none.
    for (int i = 0; i < count; ++i) {
      b.resize(b.size() + 8);
      PutFloat64At(b, b.size() - 8, i < kParamCount ? kParamSpecs[i].max : 1e9);
    }
    b.insert(b.end(), fresh.begin() + kValuesEnd, fresh.end());
    EXPECT_EQ(h->UnserializeState(ChunkOf(b), 0), static_cast<int>(b.size()));
    for (int i = 0; i < kParamCount; ++i) {
      const iplug::IParam& p = *h->GetParam(i);
      // Parameters covered by the count take their max after Constrain; the rest fall back to
      // defaults, undoing Customise.
      ASSERT_EQ(p.Value(), i < count ? p.Constrain(kParamSpecs[i].max) : p.GetDefault()) << i;
    }
    EXPECT_EQ(h->PresetName, "");  // the JSON part was found after all the values
  }
}

TEST(CorvantheState, VersionTwoIsReadLikeVersionOne) {
  Harness a, b;
  Customise(*a);
  std::vector<uint8_t> saved = Bytes(Save(*a));
  // Byte 4 holds the version.
  PutInt32At(saved, 4, 2);
  EXPECT_EQ(b->UnserializeState(ChunkOf(saved), 0), static_cast<int>(saved.size()));
  EXPECT_EQ(b->PresetName, "Dämmerung");
}

TEST(CorvantheState, AChunkEndingAfterTheValuesKeepsEverythingElse) {
  Harness a, h;
  a->GetParam(FindParam("volume"))->Set(-20.0);
  const std::vector<uint8_t> saved = Bytes(Save(*a));
  const std::vector<uint8_t> valuesOnly(saved.begin(), saved.begin() + kValuesEnd);
  Customise(*h);
  const std::string macros = h->MacrosText;
  // The return is kValuesEnd, the end of what was read.
  EXPECT_EQ(h->UnserializeState(ChunkOf(valuesOnly), 0), kValuesEnd);
  EXPECT_EQ(h->GetParam(FindParam("volume"))->Value(), -20.0);
  EXPECT_EQ(h->PresetName, "Dämmerung");
  EXPECT_EQ(h->MacrosText, macros);
  EXPECT_EQ(h->TableNames[2], "Harmonics.wav");
  EXPECT_EQ(h->ModTargets[6], "volume");
}

TEST(CorvantheState, MissingKeysClearWhatTheyHold) {
  Harness h;
  Customise(*h);
  std::vector<uint8_t> b = Bytes(Save(*Harness()));
  b.resize(kValuesEnd);
  // preset holds a non-string, and samples holds a number then a string. Non-text entries clear
  // their slots, the string in slot 1 is kept, and the absent keys (macros, mods, tables) are
  // cleared too.
  const std::string json = R"({"preset":["not text"],"samples":[3,"kept.wav"]})";
  b.resize(b.size() + 4);
  PutInt32At(b, kValuesEnd, static_cast<int32_t>(json.size()));
  b.insert(b.end(), json.begin(), json.end());
  ASSERT_EQ(h->UnserializeState(ChunkOf(b), 0), static_cast<int>(b.size()));
  EXPECT_EQ(h->MacrosText, R"({"links":[],"names":[]})");
  for (int m = 0; m < 8; ++m)
    for (int k = 0; k < 16; ++k) ASSERT_EQ(h->Engine.MacroLinkTargets[m][k].load(), -1);
  for (int j = 0; j < kModTargetCount; ++j) {
    EXPECT_EQ(h->ModTargets[j], "");
    EXPECT_EQ(h->Engine.ModSlotTargets[j].load(), -1);
  }
  EXPECT_EQ(h->PresetName, "");
  EXPECT_EQ(h->TableNames[2], "");
  EXPECT_EQ(h->SampleNames[0], "");
  EXPECT_EQ(h->SampleNames[1], "kept.wav");
}

TEST(CorvantheState, NonFiniteValuesRestoreTheDefault) {
  Harness h;
  Customise(*h);
  std::vector<uint8_t> b = Bytes(Save(*h));
  const int volume = FindParam("volume"), cutoff = FindParam("filter1Cutoff"), count = FindParam("oscCount");
  // NaN, +inf and -inf are each written over a different parameter, and each must restore that
  // parameter's default.
  PutFloat64At(b, 12 + 8 * volume, std::numeric_limits<double>::quiet_NaN());
  PutFloat64At(b, 12 + 8 * cutoff, std::numeric_limits<double>::infinity());
  PutFloat64At(b, 12 + 8 * count, -std::numeric_limits<double>::infinity());
  ASSERT_EQ(h->UnserializeState(ChunkOf(b), 0), static_cast<int>(b.size()));
  for (int i : {volume, cutoff, count}) EXPECT_EQ(h->GetParam(i)->Value(), h->GetParam(i)->GetDefault());
}

TEST(CorvantheState, EveryTruncationIsRejectedWithNothingChanged) {
  Harness source, h;
  Customise(*source);
  const std::vector<uint8_t> saved = Bytes(Save(*source));
  const std::vector<uint8_t> before = Bytes(Save(*h));
  // Every length from 4 to one short of the full chunk must return -1.
  for (size_t cut = 4; cut < saved.size(); ++cut) {
    if (cut == static_cast<size_t>(kValuesEnd)) continue;  // values only: a valid chunk
    const std::vector<uint8_t> part(saved.begin(), saved.begin() + cut);
    ASSERT_EQ(h->UnserializeState(ChunkOf(part), 0), -1) << cut;
  }
  // Thousands of rejected restores together leave h's saved bytes unchanged.
  EXPECT_EQ(Bytes(Save(*h)), before);
}

TEST(CorvantheState, DamagedJsonPartsAreRejectedWithNothingChanged) {
  Harness h;
  Customise(*h);
  const std::vector<uint8_t> before = Bytes(Save(*h));
  const std::vector<uint8_t> fresh = Bytes(Save(*Harness()));
  // Nesting no state of ours has, deep enough to overflow the stack when written back out.
  const std::string deep = R"({"macros":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  // Besides the nesting, the cases give negative, zero, too-long (148 for 147 bytes) and huge
  // lengths, JSON that is not an object, cut-off JSON, and an invalid UTF-8 byte in a string.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {static_cast<int32_t>(deep.size()), deep},
      {-1, kFreshJson},   {std::numeric_limits<int32_t>::min(), kFreshJson},
      {0, kFreshJson},    {148, kFreshJson},
      {0x7FFFFFFF, kFreshJson},
      {3, "[1]"},         {2, "42"},
      {8, R"({"mods":)"}, {12, "{\"preset\":\"\xFF\"}"},
  };
  for (const auto& [length, json] : cases) {
    SCOPED_TRACE(json.substr(0, 80));
    // Keeps the header, values and length slot of a fresh chunk, then replaces the length and
    // appends the test text.
    std::vector<uint8_t> b(fresh.begin(), fresh.begin() + kValuesEnd + 4);
    PutInt32At(b, kValuesEnd, length);
    b.insert(b.end(), json.begin(), json.end());
    EXPECT_EQ(h->UnserializeState(ChunkOf(b), 0), -1);
    ASSERT_EQ(Bytes(Save(*h)), before);
  }
}

// Random damage to a valid chunk: every outcome is either a clean rejection with nothing changed,
// or an accepted chunk that leaves every value finite and inside its range.
TEST(CorvantheState, MutatedChunksNeverHalfApply) {
  Harness source, h;
  Customise(*source);
  const std::vector<uint8_t> saved = Bytes(Save(*source));
  // A fixed seed makes every run apply the same edits.
  std::mt19937 random(20261212u);
  int rejected = 0, accepted = 0;
  for (int round = 0; round < 1500; ++round) {
    std::vector<uint8_t> b = saved;
    // Each edit overwrites a byte, truncates, inserts or erases a byte, randomises the JSON
    // length, or sets the value count to -100..2299.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % b.size();
      switch (random() % 6) {
        case 0: b[at] = static_cast<uint8_t>(random()); break;
        case 1: b.resize(at); break;
        case 2: b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(random())); break;
        case 3: b.erase(b.begin() + static_cast<long>(at)); break;
        case 4: if (b.size() >= kValuesEnd + 4) PutInt32At(b, kValuesEnd, static_cast<int32_t>(random())); break;
        case 5: if (b.size() >= 12) PutInt32At(b, 8, static_cast<int32_t>(random() % 2400) - 100); break;
      }
      // A chunk cut below 4 bytes is put back to the saved one before the next edit.
      if (b.size() < 4) b = saved;
    }
    const std::vector<uint8_t> before = Bytes(Save(*h));
    const int answer = h->UnserializeState(ChunkOf(b), 0);
    if (answer < 0) {
      ASSERT_EQ(answer, -1);
      ASSERT_EQ(Bytes(Save(*h)), before) << "round " << round;
      ++rejected;
    } else {
      // An accepted restore never claims to have read past the chunk's end.
      ASSERT_LE(answer, static_cast<int>(b.size()));
      for (int i = 0; i < kParamCount; ++i) {
        const iplug::IParam& p = *h->GetParam(i);
        ASSERT_TRUE(std::isfinite(p.Value()) && p.Value() >= p.GetMin() && p.Value() <= p.GetMax()) << i;
      }
      ++accepted;
    }
  }
  // Both totals above 100 show the mutations reach both outcomes.
  EXPECT_GT(rejected, 100);
  EXPECT_GT(accepted, 100);
}

TEST(CorvantheState, NamesThatAreNotUtf8StillSave) {
  Harness h;
  // \xC3 starts a two-byte sequence left unfinished, and \xFF and \xFE never occur in UTF-8.
  h->PresetName = "broken \xC3";
  h->TableNames[0] = "\xFF\xFE.wav";
  IByteChunk chunk;
  ASSERT_NO_THROW(EXPECT_TRUE(h->SerializeState(chunk)));
  Harness b;
  ASSERT_EQ(b->UnserializeState(chunk, 0), chunk.Size());
  // Each bad byte comes back as U+FFFD, encoded EF BF BD.
  EXPECT_EQ(b->PresetName, "broken \xEF\xBF\xBD");
  EXPECT_EQ(b->TableNames[0], "\xEF\xBF\xBD\xEF\xBF\xBD.wav");
}

TEST(CorvantheState, AChunkThatCannotGrowIsAFailedSave) {
  Harness h;
  // Each cap lies below the 9483 bytes a fresh save needs, cutting into the header, the values,
  // the JSON length or the JSON text.
  for (int limit : {0, 11, 100, kValuesEnd, kValuesEnd + 3, kValuesEnd + 100}) {
    IByteChunk chunk(limit);
    EXPECT_FALSE(h->SerializeState(chunk)) << limit;
  }
  // A cap of exactly the saved size is enough.
  IByteChunk exact(9483);
  EXPECT_TRUE(h->SerializeState(exact));
}

// Counts the change notifications a restore raises.
class CountingCorvanthe : public Corvanthe {
 public:
  using Corvanthe::Corvanthe;
  void OnParamChange(int paramIdx, iplug::EParamSource source, int) override {
    // Counts only preset-recall notifications for indices inside the parameter table.
    if (source == iplug::kPresetRecall && paramIdx >= 0 && paramIdx < kParamCount) ++recalled[paramIdx];
  }
  std::vector<int> recalled = std::vector<int>(kParamCount, 0);
};

TEST(CorvantheState, EveryParameterHearsTheRecallOnce) {
  Harness source;
  const IByteChunk saved = Save(*source);
  auto plug = std::make_unique<CountingCorvanthe>(iplug::InstanceInfo{});
  ASSERT_EQ(plug->UnserializeState(saved, 0), saved.Size());
  // One restore must notify each parameter exactly once.
  for (int i = 0; i < kParamCount; ++i) ASSERT_EQ(plug->recalled[i], 1) << i;
}

TEST(CorvantheMacros, ApplyingReplacesEveryLinkAndTheText) {
  Harness h;
  // The amount 1.5 is stored as 1.0, keys are written in sorted order, and the absent names list
  // is written as empty.
  h->ApplyMacros(R"({"links":[{"macro":2,"id":"filter1Cutoff","amount":1.5},{"macro":2,"id":"volume","amount":0.25}]})");
  EXPECT_EQ(h->MacrosText,
            R"({"links":[{"amount":1.0,"id":"filter1Cutoff","macro":2},{"amount":0.25,"id":"volume","macro":2}],"names":[]})");
  EXPECT_EQ(h->Engine.MacroLinkTargets[1][0].load(), FindParam("filter1Cutoff"));
  EXPECT_EQ(h->Engine.MacroLinkAmounts[1][0].load(), 1.0f);
  EXPECT_EQ(h->Engine.MacroLinkTargets[1][1].load(), FindParam("volume"));

  // "{}" resets every link target to -1 and every amount to 0.
  h->ApplyMacros("{}");
  EXPECT_EQ(h->MacrosText, R"({"links":[],"names":[]})");
  for (int m = 0; m < 8; ++m) {
    for (int k = 0; k < 16; ++k) {
      ASSERT_EQ(h->Engine.MacroLinkTargets[m][k].load(), -1);
      ASSERT_EQ(h->Engine.MacroLinkAmounts[m][k].load(), 0.0f);
    }
  }
}

TEST(CorvantheMacros, ModTargetsReachOnlyTheirSlots) {
  Harness h;
  ModTargetList targets;
  targets[6] = "filter1Cutoff";
  targets[2] = "noSuchParam";
  targets[3] = "oscCount";  // not continuous: kept in the text, refused by the engine
  h->ApplyModTargets(targets);
  EXPECT_EQ(h->ModTargets, targets);
  for (int j = 0; j < kModTargetCount; ++j)
    EXPECT_EQ(h->Engine.ModSlotTargets[j].load(), j == 6 ? FindParam("filter1Cutoff") : -1) << j;
  // StateJsonText builds the JSON part from these fields; slots 2 and 3 keep their ids as given.
  const std::string json = StateJsonText({h->MacrosText, h->ModTargets, "", {}, {}});
  EXPECT_NE(json.find(R"("mods":["","","noSuchParam","oscCount","","","filter1Cutoff",)"), std::string::npos);
}

}  // namespace
}  // namespace corvanthe
