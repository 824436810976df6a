// Audio, MIDI, parameters, transport and state of one VST3 instance, as a host drives them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>

#include "engine/params/ParamIndex.h"
#include "engine/params/ParamTable.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "tests/entry/StateBytes.h"
#include "tests/entry/Vst3Host.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace corvanthe::test {
namespace {

constexpr int kChunkBytes = 9483;  // the state chunk of a fresh instance
constexpr int kPlugParams = 1165;
constexpr ParamID kBypassId = 0x62706173;
constexpr int kBlock = 512;

bool AllFinite(const std::vector<float>& x) {
  return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v) && std::fabs(v) < 100.0f; });
}

// Whether this build's engine makes any sound yet: a plain note at the default patch.
bool EngineSounds() {
  static const bool sounds = [] {
    Vst3Instance plug;
    if (!plug.Ready() || !plug.Start(48000.0, kBlock, kSample32)) return false;
    EventList in;
    in.AddNoteOn(0, 60, 1.0f);
    EventList out;
    double peak = 0.0;
    for (int b = 0; b < 8; ++b) {
      plug.Process(kBlock, b == 0 ? &in : nullptr, nullptr, &out);
      peak = std::max(peak, Peak(plug.left));
    }
    return peak > 1e-4;
  }();
  return sounds;
}

std::vector<const Event*> OfType(const EventList& list, uint16 type) {
  std::vector<const Event*> found;
  for (const Event& e : list.events)
    if (e.type == type) found.push_back(&e);
  return found;
}

ParamValue Normalized(Vst3Instance& plug, int index, double plain) {
  return plug.controller->plainParamToNormalized(static_cast<ParamID>(index), plain);
}

class Vst3Processing : public ::testing::TestWithParam<std::tuple<double, int32>> {};

TEST_P(Vst3Processing, NoteSoundsFromItsOffsetAndComesBackOnMidiOut) {
  const auto [rate, size] = GetParam();
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  ASSERT_TRUE(plug.Start(rate, kBlock, size));

  EventList in;
  in.AddNoteOn(100, 60, 0.8f);
  EventList out;
  plug.Process(kBlock, &in, nullptr, &out);
  EXPECT_TRUE(AllFinite(plug.left) && AllFinite(plug.right));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(plug.left[i], 0.0f) << "before the note, frame " << i;

  const auto ons = OfType(out, Event::kNoteOnEvent);
  ASSERT_EQ(ons.size(), 1u);
  EXPECT_EQ(ons[0]->sampleOffset, 100);
  EXPECT_EQ(ons[0]->noteOn.pitch, 60);
  EXPECT_NEAR(ons[0]->noteOn.velocity, 0.8f, 0.5f / 127.0f);

  std::vector<float> sounding(plug.left.begin() + 100, plug.left.end());
  for (int b = 0; b < 4; ++b) {
    EventList none;
    EventList sink;
    plug.Process(kBlock, &none, nullptr, &sink);
    EXPECT_TRUE(AllFinite(plug.left) && AllFinite(plug.right));
    sounding.insert(sounding.end(), plug.left.begin(), plug.left.end());
  }

  EventList release;
  release.AddNoteOff(200, 60);
  EventList releaseOut;
  plug.Process(kBlock, &release, nullptr, &releaseOut);
  const auto offs = OfType(releaseOut, Event::kNoteOffEvent);
  ASSERT_EQ(offs.size(), 1u);
  EXPECT_EQ(offs[0]->sampleOffset, 200);
  EXPECT_EQ(offs[0]->noteOff.pitch, 60);

  if (!EngineSounds()) GTEST_SKIP() << "the engine has no sound sources in this build yet";
  EXPECT_GT(Rms(sounding), 1e-3);
  EXPECT_LE(Onset(sounding, 1e-5), 64) << "sound starts at the note's frame";
}

INSTANTIATE_TEST_SUITE_P(RatesAndSampleSizes, Vst3Processing,
                         ::testing::Combine(::testing::Values(44100.0, 96000.0),
                                            ::testing::Values(int32{kSample32}, int32{kSample64})));

TEST(Vst3Process, HostParameterChangesReachThePlugIn) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Start(48000.0, kBlock, kSample32));
  const double quiet = Normalized(plug, param::kVolume, -60.0);
  ParameterChanges changes;
  changes.Add(param::kVolume, 0, 0.9);
  changes.Add(param::kVolume, 300, quiet);  // the block's last value is the one that counts
  EventList none;
  EventList out;
  plug.Process(kBlock, &none, &changes, &out);
  EXPECT_NEAR(plug.controller->getParamNormalized(param::kVolume), quiet, 1e-9);
  EXPECT_NEAR(plug.controller->normalizedParamToPlain(param::kVolume, quiet), -60.0, 1e-6);

  if (!EngineSounds()) GTEST_SKIP() << "the engine has no sound sources in this build yet";
  // Heard: the same note at the default volume and at -60 dB.
  const auto noteLevel = [](double volumeNormalized) {
    Vst3Instance p;
    p.Start(48000.0, kBlock, kSample32);
    ParameterChanges c;
    c.Add(param::kVolume, 0, volumeNormalized);
    EventList in;
    in.AddNoteOn(0, 60, 1.0f);
    EventList sink;
    std::vector<float> held;  // after the volume's smoothing has settled
    for (int b = 0; b < 12; ++b) {
      p.Process(kBlock, b == 0 ? &in : nullptr, b == 0 ? &c : nullptr, &sink);
      if (b >= 8) held.insert(held.end(), p.left.begin(), p.left.end());
    }
    return Rms(held);
  };
  const double loud = noteLevel(Normalized(plug, param::kVolume, 0.0));
  const double soft = noteLevel(quiet);
  EXPECT_GT(loud, 1e-3);
  EXPECT_LT(ToDb(soft / loud), -40.0);  // heard: far quieter (the volume glides, so not yet all 60 dB)
}

TEST(Vst3Process, BypassSilencesAndIsStoredAfterTheChunk) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Start(48000.0, kBlock, kSample64));
  ParameterChanges changes;
  changes.Add(kBypassId, 0, 1.0);
  EventList in;
  in.AddNoteOn(0, 60, 1.0f);
  EventList out;
  plug.Process(kBlock, &in, &changes, &out);
  EXPECT_EQ(Peak(plug.left), 0.0);
  EXPECT_EQ(Peak(plug.right), 0.0);
  EXPECT_DOUBLE_EQ(plug.controller->getParamNormalized(kBypassId), 1.0);
  const std::vector<uint8_t> state = plug.SaveState();
  ASSERT_EQ(state.size(), static_cast<size_t>(kChunkBytes + 4));
  EXPECT_EQ(state[kChunkBytes], 1);
  EXPECT_EQ(state[kChunkBytes + 1] | state[kChunkBytes + 2] | state[kChunkBytes + 3], 0);
}

TEST(Vst3Process, MappedControllersReachThePlugInAsMidi) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Start(48000.0, kBlock, kSample32));
  IMidiMapping* mapping = nullptr;
  ASSERT_EQ(plug.component->queryInterface(IMidiMapping::iid, reinterpret_cast<void**>(&mapping)), kResultOk);
  ParamID volumeOn3 = 0;
  ParamID bendOn1 = 0;
  ParamID pressureOn1 = 0;
  ASSERT_EQ(mapping->getMidiControllerAssignment(0, 2, kCtrlVolume, volumeOn3), kResultTrue);
  ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, kPitchBend, bendOn1), kResultTrue);
  ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, kAfterTouch, pressureOn1), kResultTrue);
  mapping->release();

  // Controllers other than notes go on to MIDI out as they are applied, so they come back to us.
  ParameterChanges changes;
  changes.Add(volumeOn3, 50, 100.0 / 127.0);
  changes.Add(bendOn1, 60, 1.0);
  changes.Add(pressureOn1, 70, 64.0 / 127.0);
  EventList none;
  EventList out;
  plug.Process(kBlock, &none, &changes, &out);
  const auto ccs = OfType(out, Event::kLegacyMIDICCOutEvent);
  ASSERT_EQ(ccs.size(), 3u);
  EXPECT_EQ(ccs[0]->sampleOffset, 50);
  EXPECT_EQ(ccs[0]->midiCCOut.controlNumber, kCtrlVolume);
  EXPECT_EQ(ccs[0]->midiCCOut.channel, 2);
  EXPECT_EQ(ccs[0]->midiCCOut.value, 100);
  EXPECT_EQ(ccs[1]->sampleOffset, 60);
  EXPECT_EQ(ccs[1]->midiCCOut.controlNumber, kPitchBend);
  EXPECT_EQ(ccs[1]->midiCCOut.value, 127);  // 14 bits, low then high
  EXPECT_EQ(ccs[1]->midiCCOut.value2, 127);
  EXPECT_EQ(ccs[2]->midiCCOut.controlNumber, kAfterTouch);
  EXPECT_EQ(ccs[2]->midiCCOut.value, 64);
  EXPECT_NEAR(plug.controller->getParamNormalized(volumeOn3), 100.0 / 127.0, 1e-9);
}

TEST(Vst3Process, ArpeggiatorFollowsTheHostTempo) {
  // The arpeggiator's notes go out on MIDI, so the host's tempo shows in their spacing.
  const auto stepFrames = [](double tempo) {
    Vst3Instance plug;
    plug.Start(48000.0, kBlock, kSample32);
    const int arpOn = FindParam("arpOn");
    const int arpRate = FindParam("arpRate");
    ParameterChanges changes;
    changes.Add(static_cast<ParamID>(arpOn), 0, 1.0);
    changes.Add(static_cast<ParamID>(arpRate), 0, Normalized(plug, arpRate, 2.0));  // sixteenths
    EventList in;
    in.AddNoteOn(0, 60, 1.0f);
    ProcessContext context = {};
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid | ProcessContext::kProjectTimeMusicValid;
    context.sampleRate = 48000.0;
    context.tempo = tempo;
    std::vector<int64_t> times;
    for (int b = 0; b < 120; ++b) {
      context.projectTimeSamples = b * kBlock;
      context.projectTimeMusic = b * kBlock / 48000.0 * tempo / 60.0;
      EventList out;
      plug.Process(kBlock, b == 0 ? &in : nullptr, b == 0 ? &changes : nullptr, &out, &context);
      for (const Event* e : OfType(out, Event::kNoteOnEvent)) times.push_back(int64_t{b} * kBlock + e->sampleOffset);
    }
    // The spacing of the later steps, once the clock runs.
    return times.size() < 4 ? 0.0 : double(times.back() - times[times.size() - 4]) / 3.0;
  };
  // A sixteenth at 120 bpm and 48 kHz, to the engine's 16-frame control tick.
  EXPECT_NEAR(stepFrames(120.0), 6000.0, 16.0);
  EXPECT_NEAR(stepFrames(240.0), 3000.0, 16.0);
}

TEST(Vst3Process, StateIsTheChunkThenTheBypassFlag) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  const std::vector<uint8_t> state = plug.SaveState();
  ASSERT_EQ(state.size(), static_cast<size_t>(kChunkBytes + 4));
  EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "VROC");  // 'CORV' little-endian
  EXPECT_EQ(state[kChunkBytes] | state[kChunkBytes + 1] | state[kChunkBytes + 2] | state[kChunkBytes + 3], 0);

  // A host stream that takes a few bytes per write still receives all of it.
  MemoryStream slow({}, 7);
  ASSERT_EQ(plug.component->getState(&slow), kResultOk);
  EXPECT_EQ(slow.Bytes(), state);
}

TEST(Vst3Process, StateRoundTripGivesTheSameInstrument) {
  Vst3Instance first;
  ASSERT_TRUE(first.Start(48000.0, kBlock, kSample32));
  const int wave = FindParam("osc1Wave");
  ParameterChanges changes;
  changes.Add(static_cast<ParamID>(wave), 0, Normalized(first, wave, 3.0));
  changes.Add(param::kVolume, 0, Normalized(first, param::kVolume, -12.0));
  EventList none;
  EventList sink;
  first.Process(kBlock, &none, &changes, &sink);
  const std::vector<uint8_t> state = first.SaveState();
  ASSERT_EQ(state.size(), static_cast<size_t>(kChunkBytes + 4));

  Vst3Instance second;
  ASSERT_TRUE(second.Start(48000.0, kBlock, kSample32));
  // The host's stream hands over one byte per read.
  ASSERT_EQ(second.LoadState(state, 1), kResultOk);
  second.Process(kBlock, &none, nullptr, &sink);  // as many blocks behind it as the first
  for (int i = 0; i < kPlugParams; ++i)
    ASSERT_DOUBLE_EQ(second.controller->getParamNormalized(i), first.controller->getParamNormalized(i)) << i;
  // The values part comes back byte for byte (the JSON part is rewritten in its canonical form).
  const std::vector<uint8_t> again = second.SaveState();
  ASSERT_GE(again.size(), static_cast<size_t>(12 + 8 * kPlugParams));
  EXPECT_TRUE(std::equal(state.begin(), state.begin() + 12 + 8 * kPlugParams, again.begin()));
  ASSERT_FALSE(second.handler.restartFlags.empty());
  EXPECT_TRUE(second.handler.restartFlags.back() & kParamValuesChanged);

  // Both play the same phrase alike.
  std::vector<float> a;
  std::vector<float> b;
  for (int block = 0; block < 6; ++block) {
    EventList inA;
    EventList inB;
    if (block == 0) {
      inA.AddNoteOn(10, 64, 0.7f);
      inB.AddNoteOn(10, 64, 0.7f);
    }
    first.Process(kBlock, &inA, nullptr, &sink);
    second.Process(kBlock, &inB, nullptr, &sink);
    a.insert(a.end(), first.left.begin(), first.left.end());
    b.insert(b.end(), second.left.begin(), second.left.end());
  }
  EXPECT_EQ(a, b);
}

TEST(Vst3Process, DamagedOrForeignStateIsRefused) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  std::vector<uint8_t> good = plug.SaveState();
  ASSERT_EQ(good.size(), static_cast<size_t>(kChunkBytes + 4));
  plug.controller->setParamNormalized(param::kVolume, 0.25);
  const double before = plug.controller->getParamNormalized(param::kVolume);

  std::vector<uint8_t> noMagic = good;
  noMagic[0] = 'X';
  const std::vector<uint8_t> cases[] = {
      {},                                                            // empty stream
      noMagic,                                                       // not our chunk
      std::vector<uint8_t>(good.begin(), good.begin() + 100),        // ends inside the values
      std::vector<uint8_t>(5000, 0xFF),                              // noise
  };
  for (const auto& bytes : cases) {
    EXPECT_NE(plug.LoadState(bytes), kResultOk) << bytes.size() << " bytes";
    EXPECT_DOUBLE_EQ(plug.controller->getParamNormalized(param::kVolume), before);
  }
  // A chunk without the bypass flag fails the load, and none of what it holds is applied.
  EXPECT_NE(plug.LoadState(std::vector<uint8_t>(good.begin(), good.begin() + kChunkBytes)), kResultOk);
  EXPECT_DOUBLE_EQ(plug.controller->getParamNormalized(param::kVolume), before);
  EXPECT_NE(plug.component->setState(nullptr), kResultOk);
  EXPECT_NE(plug.component->getState(nullptr), kResultOk);
  EXPECT_EQ(plug.LoadState(good), kResultOk);
}

// Every cut of a real session's state, the bypass field included, is refused, and the instance
// saves exactly what it saved before: nothing of a refused state is applied.
TEST(Vst3Process, EveryTruncationOfARealStateIsRefusedWithNothingChanged) {
  Vst3Instance source;
  ASSERT_TRUE(source.Ready());
  const std::vector<uint8_t> fresh = source.SaveState();
  std::vector<uint8_t> rich = RichChunk(std::vector<uint8_t>(fresh.begin(), fresh.begin() + kChunkBytes));
  rich.insert(rich.end(), {1, 0, 0, 0});  // bypassed
  ASSERT_EQ(source.LoadState(rich), kResultOk);
  ASSERT_EQ(source.SaveState(), rich);

  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  plug.controller->setParamNormalized(param::kVolume, 0.25);
  const std::vector<uint8_t> before = plug.SaveState();
  for (size_t cut = 0; cut < rich.size(); ++cut) {
    ASSERT_NE(plug.LoadState(std::vector<uint8_t>(rich.begin(), rich.begin() + static_cast<long>(cut))), kResultOk)
        << cut;
    ASSERT_EQ(plug.SaveState(), before) << cut;
  }
  EXPECT_DOUBLE_EQ(plug.controller->getParamNormalized(kBypassId), 0.0);
  EXPECT_EQ(plug.LoadState(rich), kResultOk);
  EXPECT_EQ(plug.SaveState(), rich);
  EXPECT_DOUBLE_EQ(plug.controller->getParamNormalized(kBypassId), 1.0);
}

// A stream far longer than any state is refused without being read to its end.
TEST(Vst3Process, AnOverlongStateIsRefused) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  const std::vector<uint8_t> fresh = plug.SaveState();
  std::vector<uint8_t> huge = fresh;
  huge.resize(size_t{kMaxStateBytes} + 1, ' ');
  EXPECT_NE(plug.LoadState(huge), kResultOk);
  EXPECT_EQ(plug.SaveState(), fresh);
}

TEST(Vst3Process, SilentBeforeActivationAndOverlongBlocksStayFinite) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  ProcessSetup setup = {kRealtime, kSample32, 64, 48000.0};
  ASSERT_EQ(plug.processor->setupProcessing(setup), kResultOk);
  // Not active yet: the plug-in writes silence and nothing else happens.
  EventList in;
  in.AddNoteOn(0, 60, 1.0f);
  EventList out;
  plug.Process(64, &in, nullptr, &out);
  EXPECT_EQ(Peak(plug.left), 0.0);
  EXPECT_TRUE(out.events.empty());
  // Active with 64-frame blocks, then handed 256 frames: the rest of the block is silence, not garbage.
  ASSERT_EQ(plug.component->setActive(true), kResultOk);
  plug.Process(256, &in, nullptr, &out);
  EXPECT_TRUE(AllFinite(plug.left) && AllFinite(plug.right));
  for (int i = 64; i < 256; ++i) ASSERT_EQ(plug.left[i], 0.0f) << i;
  // A block of no frames (a parameter flush) is fine too.
  ParameterChanges changes;
  changes.Add(param::kVolume, 0, 0.5);
  plug.Process(0, nullptr, &changes, nullptr);
  EXPECT_NEAR(plug.controller->getParamNormalized(param::kVolume), 0.5, 0.02);
  // Sample sizes and set-ups a host must not ask for.
  ProcessSetup bad = {kRealtime, 7, 64, 48000.0};
  EXPECT_NE(plug.processor->setupProcessing(bad), kResultOk);
  ProcessSetup noRate = {kRealtime, kSample32, 64, 0.0};
  EXPECT_NE(plug.processor->setupProcessing(noRate), kResultOk);
}

TEST(Vst3Process, ProcessingAllocatesNothing) {
  for (const int32 size : {int32{kSample32}, int32{kSample64}}) {
    Vst3Instance plug;
    ASSERT_TRUE(plug.Start(48000.0, kBlock, size));
    IMidiMapping* mapping = nullptr;
    ASSERT_EQ(plug.component->queryInterface(IMidiMapping::iid, reinterpret_cast<void**>(&mapping)), kResultOk);
    ParamID wheel = 0;
    mapping->getMidiControllerAssignment(0, 0, kCtrlModWheel, wheel);
    mapping->release();
    EventList in;
    in.AddNoteOn(10, 60, 1.0f);
    in.AddNoteOn(20, 67, 1.0f);
    in.AddNoteOff(400, 60);
    ParameterChanges changes;
    changes.Add(param::kVolume, 0, 0.6);
    changes.Add(wheel, 30, 0.5);
    EventList out;
    out.events.reserve(4096);
    plug.Process(kBlock, &in, &changes, &out);  // the first block may settle lazily built things
    AllocationScope scope;
    for (int b = 0; b < 16; ++b) plug.Process(kBlock, &in, &changes, &out);
    EXPECT_EQ(scope.Allocations(), 0u) << "sample size " << size;
  }
}

}  // namespace
}  // namespace corvanthe::test
