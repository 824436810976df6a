// Hostile host states in both formats, through the modules as hosts load them: a real session's
// state, damaged at random and given JSON parts of the costly shapes. A refused state changes
// nothing; an accepted one saves back a state that loads again and saves identically.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/entry/ClapHost.h"
#include "tests/entry/StateBytes.h"
#include "tests/entry/Vst3Host.h"

namespace corvanthe::test {
namespace {

constexpr size_t kChunkBytes = 9483;  // the state chunk of a fresh instance
constexpr size_t kValuesEnd = 12 + 8 * size_t{kParamCount};

// A JSON part of a costly shape in place of the real one.
std::vector<uint8_t> WithJson(std::vector<uint8_t> chunk, const std::string& json) {
  chunk.resize(kValuesEnd);
  const auto length = static_cast<int32_t>(json.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(&length);
  chunk.insert(chunk.end(), bytes, bytes + 4);
  chunk.insert(chunk.end(), json.begin(), json.end());
  return chunk;
}

std::string CostlyJson(std::mt19937& random) {
  std::string json;
  switch (random() % 4) {
    case 0:
      json = R"({"macros":{"x":[{})";
      for (uint32_t i = random() % 20000; i > 0; --i) json += ",{}";
      return json + "]},\"preset\":\"p\"}";
    case 1: {
      const size_t depth = 250 + random() % 12;
      return R"({"mods":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    }
    case 2:
      json = R"({"preset":")";
      for (uint32_t i = random() % 5000; i > 0; --i) json += "\\\"\\u00e9[";
      return json + "\"}";
    default:
      json = R"({"macros":{"links":[)";
      for (uint32_t i = random() % 400; i > 0; --i) json += R"({"macro":2,"id":"volume","amount":0.3},)";
      return json + R"({"macro":9,"id":"x","amount":1}],"names":[1,"n"]},"tables":[3,"t.wav"]})";
  }
}

std::vector<uint8_t> Mutate(std::vector<uint8_t> bytes, std::mt19937& random) {
  for (int e = 1 + static_cast<int>(random() % 3); e > 0 && !bytes.empty(); --e) {
    const size_t at = random() % bytes.size();
    switch (random() % 4) {
      case 0: bytes[at] = static_cast<uint8_t>(random()); break;
      case 1: bytes.resize(at); break;
      case 2: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<uint8_t>(random())); break;
      default: bytes.erase(bytes.begin() + static_cast<long>(at)); break;
    }
  }
  return bytes;
}

// Runs the rounds against one format: load answers whether the state was taken.
void Fuzz(const std::vector<uint8_t>& rich, const std::vector<uint8_t>& tail,
          const std::function<bool(const std::vector<uint8_t>&)>& load,
          const std::function<std::vector<uint8_t>()>& save, uint32_t seed) {
  std::mt19937 random(seed);
  int refused = 0, accepted = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<uint8_t> state = random() % 3 == 0 ? WithJson(rich, CostlyJson(random)) : rich;
    state.insert(state.end(), tail.begin(), tail.end());
    if (random() % 4) state = Mutate(std::move(state), random);
    const std::vector<uint8_t> before = save();
    if (!load(state)) {
      ASSERT_EQ(save(), before) << "round " << round;
      ++refused;
      continue;
    }
    const std::vector<uint8_t> saved = save();
    ASSERT_TRUE(load(saved)) << "round " << round;
    ASSERT_EQ(save(), saved) << "round " << round;
    ++accepted;
  }
  EXPECT_GT(refused, 20);
  EXPECT_GT(accepted, 20);
}

TEST(StateFuzz, Vst3StatesNeverHalfApplyAndSaveBackIdentically) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  const std::vector<uint8_t> fresh = plug.SaveState();
  const std::vector<uint8_t> rich = RichChunk(std::vector<uint8_t>(fresh.begin(), fresh.begin() + kChunkBytes));
  for (const uint32_t seed : {41u, 20261213u})
    Fuzz(rich, {1, 0, 0, 0}, [&plug](const std::vector<uint8_t>& s) { return plug.LoadState(s) == Steinberg::kResultOk; },
         [&plug] { return plug.SaveState(); }, seed);
}

TEST(StateFuzz, ClapStatesNeverHalfApplyAndSaveBackIdentically) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  const std::vector<uint8_t> rich = RichChunk(plug.Save());
  for (const uint32_t seed : {42u, 20261213u})
    Fuzz(rich, {}, [&plug](const std::vector<uint8_t>& s) { return plug.Load(s); }, [&plug] { return plug.Save(); }, seed);
}

}  // namespace
}  // namespace corvanthe::test
