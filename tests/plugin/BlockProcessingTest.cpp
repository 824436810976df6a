/*
 * Exercises the plugin's per-block processing through a test harness. MIDI messages queued before
 * a block are sorted by frame offset, clamped into the block, applied to the engine at their frame
 * and echoed to MIDI out in time order. Other tests check how channel filtering, pitch bend,
 * controllers, sustain and note-event conversion turn bytes into engine state. Further tests check
 * that host transport and parameter stores reach the engine each block, and that scope, spectrum
 * and meter feeds follow mode and sample rate. The last tests check that a block allocates nothing
 * and puts the floating-point control register back. Most tests build a Harness, call Process with
 * a frame count and message list, then inspect the output buffers, host.midiOut or engine fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/params/ParamTable.h"
#include "plugin/Corvanthe.h"
#include "plugin/NoteOutput.h"
#include "tests/plugin/PluginHarness.h"
#include "tests/support/AllocationCounter.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace corvanthe {
namespace {

using iplug::IMidiMsg;
using test::Harness;

// Narrows every field to a byte, so tests can pass status and data bytes such as 200 to see how
// the plugin treats out-of-range values.
IMidiMsg Msg(int offset, int status, int d1, int d2) {
  return IMidiMsg(offset, static_cast<uint8_t>(status), static_cast<uint8_t>(d1), static_cast<uint8_t>(d2));
}
// The channel is 0-based and OR-ed into the low nibble: channel 2 gives status 0x92.
IMidiMsg NoteOn(int offset, int note, int velocity = 100, int channel = 0) {
  return Msg(offset, 0x90 | channel, note, velocity);
}
IMidiMsg NoteOff(int offset, int note, int channel = 0) { return Msg(offset, 0x80 | channel, note, 0); }
IMidiMsg Cc(int offset, int controller, int value, int channel = 0) {
  return Msg(offset, 0xB0 | channel, controller, value);
}

// HeldNoteMask is read as 64-bit words, one bit per note: note 60 is bit 60 of word 0, and note 70
// is bit 6 of word 1.
bool Held(Corvanthe& plug, int note) {
  return ((plug.HeldNoteMask[note >> 6].load() >> (note & 63)) & 1u) != 0;
}

// What reached MIDI out, as (offset, status, d1, d2).
std::vector<std::array<int, 4>> Out(const Harness& h) {
  std::vector<std::array<int, 4>> out;
  for (const IMidiMsg& m : h.host.midiOut) out.push_back({m.mOffset, m.mStatus, m.mData1, m.mData2});
  return out;
}
using Sent = std::vector<std::array<int, 4>>;

TEST(BlockProcessing, ANoteStartsAtItsFrame) {
  // The reference harness renders the same block with no messages, so frames before the note can
  // be compared exactly.
  Harness h, reference;
  h.Process(64, {NoteOn(10, 60, 100)});
  reference.Process(64);
  // The engine was rendered up to frame 10 before the key went down: it stamped the note there.
  EXPECT_EQ(Out(h), (Sent{{10, 0x90, 60, 100}}));
  EXPECT_TRUE(Held(*h, 60));
  // Frames 0..9 must match the silent reference bit for bit, showing the note changes nothing
  // before its offset.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(h.left[i], reference.left[i]) << i;
    EXPECT_EQ(h.right[i], reference.right[i]) << i;
  }
  // Every frame must be finite and must not still hold 1234.0.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(std::isfinite(h.left[i]) && h.left[i] != 1234.0) << i;
}

TEST(BlockProcessing, MessagesPlayInFrameOrderAndEqualOffsetsKeepArrivalOrder) {
  {
    Harness h;
    // Input order is 40, 3, 5, 5; output follows the offsets, and the two messages at 5 keep their
    // on-then-off order, so note 60 ends released.
    h.Process(64, {NoteOn(40, 62), NoteOn(3, 61), NoteOn(5, 60), NoteOff(5, 60)});
    EXPECT_EQ(Out(h), (Sent{{3, 0x90, 61, 100}, {5, 0x90, 60, 100}, {5, 0x80, 60, 0}, {40, 0x90, 62, 100}}));
    EXPECT_FALSE(Held(*h, 60));
    EXPECT_TRUE(Held(*h, 61));
  }
  {
    Harness h;
    h.Process(64, {NoteOn(8, 60), NoteOff(5, 60), NoteOn(5, 60)});
    // The off and on at frame 5 keep their order; the later on at 8 retriggers.
    EXPECT_EQ(Out(h), (Sent{{5, 0x80, 60, 0}, {5, 0x90, 60, 100}, {8, 0x90, 60, 100}}));
    // Held because the last message applied, at frame 8, is a note-on.
    EXPECT_TRUE(Held(*h, 60));
  }
}

TEST(BlockProcessing, OffsetsOutsideTheBlockAreClamped) {
  Harness h;
  // -7 lands on 0 and 500 on 63; the CC at 64 is also past the last frame. Sorting uses the raw
  // offsets, so the CC (64) is sent before the note (500) although both land on 63.
  h.Process(64, {NoteOn(-7, 60), NoteOn(500, 61), Cc(64, 7, 1)});
  // Sorted by the offsets as given, then applied at 0 and at the block end; everything sent lies
  // inside the block.
  EXPECT_EQ(Out(h), (Sent{{0, 0x90, 60, 100}, {63, 0xB0, 7, 1}, {63, 0x90, 61, 100}}));
  EXPECT_TRUE(Held(*h, 61));
}

TEST(BlockProcessing, MidiOutLeavesInTimeOrder) {
  Harness h;
  // The system message 0xF8 goes to MIDI out with the channel messages, all reordered by offset.
  h.Process(64, {Cc(20, 7, 3), NoteOn(10, 60, 64), Cc(5, 7, 1), Msg(30, 0xF8, 0, 0), NoteOff(50, 60)});
  EXPECT_EQ(Out(h), (Sent{{5, 0xB0, 7, 1}, {10, 0x90, 60, 64}, {20, 0xB0, 7, 3}, {30, 0xF8, 0, 0},
                          {50, 0x80, 60, 0}}));
}

TEST(BlockProcessing, NoteOnWithVelocityZeroReleasesTheKey) {
  Harness h;
  // The velocity-0 note-on is sent back out as a note-off (0x80, velocity 0), not as a note-on.
  h.Process(64, {NoteOn(0, 60), NoteOn(10, 60, 0)});
  EXPECT_FALSE(Held(*h, 60));
  EXPECT_EQ(Out(h), (Sent{{0, 0x90, 60, 100}, {10, 0x80, 60, 0}}));
}

TEST(BlockProcessing, ChannelFilter) {
  Harness h;
  // MidiInputChannel is 1-based: 3 accepts messages whose status nibble is 2.
  h->MidiInputChannel = 3;
  h.Process(64, {NoteOn(0, 60, 100, 2), NoteOn(1, 61, 100, 1), Cc(2, 7, 9, 0), Msg(3, 0xF8, 0, 0),
                 Cc(4, 7, 5, 2)});
  EXPECT_TRUE(Held(*h, 60));
  EXPECT_FALSE(Held(*h, 61));
  // Only channel-2 messages and the channel-less 0xF8 pass; a passed CC keeps its channel nibble,
  // 0xB2.
  EXPECT_EQ(Out(h), (Sent{{0, 0x90, 60, 100}, {3, 0xF8, 0, 0}, {4, 0xB2, 7, 5}}));

  // Channel 0 takes every channel.
  h->MidiInputChannel = 0;
  h.host.midiOut.clear();
  h.Process(64, {NoteOn(0, 70, 100, 15)});
  EXPECT_TRUE(Held(*h, 70));
}

TEST(BlockProcessing, AChannelChangeReleasesEveryNoteOnce) {
  Harness h;
  h.Process(64, {NoteOn(0, 60)});
  ASSERT_TRUE(Held(*h, 60));
  // The flag asks the next block to release held notes; the block clears it, so the release
  // happens once.
  h->MidiChannelChanged = true;
  h.Process(64);
  EXPECT_FALSE(Held(*h, 60));
  EXPECT_FALSE(h->MidiChannelChanged.load());
}

TEST(BlockProcessing, PitchWheel) {
  struct Case {
    int d1, d2;
    float semitones;
  };
  // Each case fits semitones = (d1 + 128*d2 - 8192) / 4096: {0,96} gives 12288 - 8192 = 4096, one
  // semitone; {0,0} gives -2; {127,127} gives 8191/4096, just under +2.
  const Case cases[] = {{0, 64, 0.0f}, {0, 0, -2.0f}, {127, 127, 8191.0f / 4096.0f}, {0, 96, 1.0f}};
  Harness h;
  for (const Case& c : cases) {
    h.Process(64, {Msg(0, 0xE0, c.d1, c.d2)});
    // The harness is reused, so each case also shows the previous bend is overwritten.
    EXPECT_EQ(h->Engine.PitchBendOffset, c.semitones) << c.d1 << " " << c.d2;
  }
}

TEST(BlockProcessing, ControllersAndPressure) {
  Harness h;
  // CC1 sets ModWheelLevel as value/127; channel pressure (0xD0) sets AftertouchLevel from its
  // first data byte.
  h.Process(64, {Cc(0, 1, 127), Msg(1, 0xD0, 64, 0)});
  EXPECT_EQ(h->Engine.ModWheelLevel, 1.0f);
  EXPECT_EQ(h->Engine.AftertouchLevel, 64.0f / 127.0f);
  // Polyphonic pressure (0xA0) drives the same AftertouchLevel, from its second data byte.
  h.Process(64, {Msg(0, 0xA0, 60, 127), Cc(1, 1, 0)});
  EXPECT_EQ(h->Engine.AftertouchLevel, 1.0f);
  EXPECT_EQ(h->Engine.ModWheelLevel, 0.0f);
  // Bytes a careless host sends above 127 still land in 0..1.
  h.Process(64, {Msg(0, 0xD0, 200, 0)});
  EXPECT_EQ(h->Engine.AftertouchLevel, 1.0f);

  // Controllers 120 and 123 each release a key held earlier in the same block.
  for (int controller : {120, 123}) {
    h.Process(64, {NoteOn(0, 60), Cc(10, controller, 0)});
    EXPECT_FALSE(Held(*h, 60)) << controller;
  }
}

TEST(BlockProcessing, SustainThreshold) {
  Harness h;
  // The pedal counts as down at 64 and up at 63, so the note-off at frame 2 only takes effect when
  // the pedal lifts.
  h.Process(64, {NoteOn(0, 60), Cc(1, 64, 64), NoteOff(2, 60)});
  EXPECT_TRUE(Held(*h, 60));  // held by the pedal
  h.Process(64, {Cc(0, 64, 63)});
  EXPECT_FALSE(Held(*h, 60));
}

TEST(BlockProcessing, MissingOutputsStillApplyTheMessages) {
  Harness h;
  // Outputs given as an array of nulls, or as a null pointer, still apply the queued messages.
  iplug::sample* none[2] = {nullptr, nullptr};
  h->ProcessMidiMsg(NoteOn(10, 60));
  h->ProcessBlock(nullptr, none, 64);
  EXPECT_TRUE(Held(*h, 60));
  h->ProcessMidiMsg(NoteOff(10, 60));
  h->ProcessBlock(nullptr, nullptr, 64);
  EXPECT_FALSE(Held(*h, 60));
  // Both messages are sent at offset 0 although they were queued at 10.
  EXPECT_EQ(Out(h), (Sent{{0, 0x90, 60, 100}, {0, 0x80, 60, 0}}));
}

TEST(BlockProcessing, DataBytesInTheStatusPositionAreIgnored) {
  Harness h;
  // 0x3C and 0x7F lack the top bit of a status byte, so both are dropped and not echoed.
  h.Process(64, {Msg(0, 0x3C, 60, 100), Msg(1, 0x7F, 1, 1), Cc(2, 7, 1)});
  EXPECT_EQ(Out(h), (Sent{{2, 0xB0, 7, 1}}));
}

TEST(BlockProcessing, TheQueueHoldsAtMost512MessagesPerBlock) {
  Harness h;
  std::vector<IMidiMsg> messages;
  // 600 CCs spread over offsets 0..63; only 512 reach MIDI out.
  for (int k = 0; k < 600; ++k) messages.push_back(Cc(k % 64, 7, k % 128));
  h.Process(64, messages);
  EXPECT_EQ(h.host.midiOut.size(), 512u);
  h.host.midiOut.clear();
  h.Process(64, {Cc(0, 7, 1)});  // emptied between blocks
  EXPECT_EQ(h.host.midiOut.size(), 1u);
}

TEST(BlockProcessing, NoteEventsBecomeChannelOneMessages) {
  struct Case {
    MidiOutEvent event;
    std::array<int, 4> sent;
  };
  // Flag 1 gives 0x90 and flag 0 gives 0x80 with velocity 0. OutVelocity becomes round(v*127),
  // kept within 1..127, and NaN gives 1. FrameOffset is kept within 0..blockSize-1.
  const Case cases[] = {
      {{10, 60, 1, 0.5f}, {10, 0x90, 60, 64}},       // 63.5 rounds away from zero
      {{10, 60, 1, 0.001f}, {10, 0x90, 60, 1}},      // never a note-on with velocity 0
      {{10, 60, 1, 0.0f}, {10, 0x90, 60, 1}},
      {{10, 60, 1, 1.0f}, {10, 0x90, 60, 127}},
      {{10, 60, 1, 3.0f}, {10, 0x90, 60, 127}},
      {{10, 60, 1, std::nanf("")}, {10, 0x90, 60, 1}},
      {{500, 61, 1, 1.0f}, {63, 0x90, 61, 127}},     // past the block: its last frame
      {{-3, 62, 0, 0.7f}, {0, 0x80, 62, 0}},
  };
  for (const Case& c : cases) {
    const IMidiMsg m = NoteEventMessage(c.event, 64);
    EXPECT_EQ((std::array<int, 4>{m.mOffset, m.mStatus, m.mData1, m.mData2}), c.sent)
        << c.event.FrameOffset << " " << c.event.OutVelocity;
  }
  // A block size of 0 pins the offset to 0 rather than -1.
  EXPECT_EQ(NoteEventMessage({5, 60, 1, 1.0f}, 0).mOffset, 0);
}

TEST(BlockProcessing, TransportReachesTheEngine) {
  iplug::ITimeInfo time;
  time.mTempo = 140.0;
  time.mPPQPos = 8.0;
  time.mTransportIsRunning = true;
  {
    // The third argument sets the host API the harness reports.
    Harness h(48000.0, 64, iplug::kAPIVST3);
    h->SetTimeInfo(time);
    h.Process(64);
    EXPECT_EQ(h->Engine.Tempo, 140.0f);
    EXPECT_EQ(h->Engine.TransportPlaying, 1);
    time.mPPQPos = -1.0;  // a running transport before the song start does not count
    h->SetTimeInfo(time);
    h.Process(64);
    EXPECT_EQ(h->Engine.TransportPlaying, 0);
  }
  {
    // A standalone app build takes no transport, so Tempo and TransportPlaying stay 0 even with a
    // running, valid time info.
    Harness app(48000.0, 64, iplug::kAPIAPP);
    time.mPPQPos = 8.0;
    app->SetTimeInfo(time);
    app.Process(64);
    EXPECT_EQ(app->Engine.Tempo, 0.0f);
    EXPECT_EQ(app->Engine.TransportPlaying, 0);
  }
  {
    // A host that sends no transport at all leaves the tempo to "slicerTempo".
    Harness h(48000.0, 64, iplug::kAPIVST3);
    h->SetTimeInfo(iplug::ITimeInfo{});
    h.Process(64);
    EXPECT_EQ(h->Engine.Tempo, 0.0f);
    EXPECT_EQ(h->Engine.TransportPlaying, 0);
  }
}

TEST(BlockProcessing, ParameterValuesReachTheEngineEveryBlock) {
  Harness h;
  const int volume = FindParam("volume");
  h->GetParam(volume)->Set(3.0);
  h.Process(16);
  EXPECT_EQ(h->Engine.BaseValues[volume], 3.0f);

  // Blocks with no store in between take nothing new; a store after quiet blocks, one made in
  // another instance's parameters, and one set back to an earlier value all arrive.
  for (int i = 0; i < 3; ++i) h.Process(16);
  h->GetParam(volume)->Set(-9.0);
  h.Process(16);
  EXPECT_EQ(h->Engine.BaseValues[volume], -9.0f);
  // A store in a second instance must not reach h: its volume stays -9.
  Harness other;
  other->GetParam(volume)->Set(1.0);
  h.Process(16);
  EXPECT_EQ(h->Engine.BaseValues[volume], -9.0f);
  // Going back to 3, an earlier value, must still arrive, together with a second parameter stored
  // in the same block.
  h->GetParam(volume)->Set(3.0);
  h->GetParam(FindParam("tune"))->Set(-2.0);
  h.Process(16);
  EXPECT_EQ(h->Engine.BaseValues[volume], 3.0f);
  EXPECT_EQ(h->Engine.BaseValues[FindParam("tune")], -2.0f);
}

TEST(BlockProcessing, BlocksLongerThanTheResetSizeRenderInPieces) {
  // A 1000-frame block with a reset size of 64 renders in pieces; every frame is still written and
  // the note keeps its offset of 700.
  Harness h(48000.0, 64);
  h.Process(1000, {NoteOn(700, 60)});
  for (int i = 0; i < 1000; ++i) ASSERT_NE(h.left[i], 1234.0) << i;
  EXPECT_EQ(Out(h), (Sent{{700, 0x90, 60, 100}}));
  h.Process(0, {NoteOff(5, 60)});  // an empty block still applies its messages
  EXPECT_FALSE(Held(*h, 60));
}

TEST(BlockProcessing, ScopeDecimationFollowsTheSampleRate) {
  // Pairs of sample rate and expected ScopeDecimation; 8000 still gives 1.
  const std::pair<double, int> cases[] = {{44100, 4}, {48000, 4}, {96000, 8}, {22050, 2}, {8000, 1}, {192000, 16}};
  for (const auto& [rate, decimation] : cases) {
    Harness h(rate);
    EXPECT_EQ(h->ScopeDecimation, decimation) << rate;
  }
}

TEST(BlockProcessing, FeedsFollowTheScopeMode) {
  struct Case {
    int mode;
    bool scopeInSpectrum;
    int scopeFrames, spectrumSamples;
  };
  // At the harness default the decimation is 4, so 30 frames feed the scope at 0, 4, ..., 28: 8
  // frames. Mode 2 also feeds the spectrum every sample, and ScopeInSpectrum false stops the scope
  // feed in that mode.
  const Case cases[] = {{0, true, 0, 0}, {1, true, 8, 0}, {2, true, 8, 30}, {2, false, 0, 30}};
  for (const Case& c : cases) {
    Harness h;
    h->ScopeMode = c.mode;
    h->ScopeInSpectrum = c.scopeInSpectrum;
    h.Process(30);
    EXPECT_EQ(h->ScopeRing.Available(), c.scopeFrames) << c.mode;
    EXPECT_EQ(h->SpectrumRing.Available(), c.spectrumSamples) << c.mode;
    // The phase runs on whether or not the scope was fed.
    EXPECT_EQ(h->ScopeDecimationPhase, 2) << c.mode;
  }
}

// A reset changes the decimation but not the phase: the first block after it starts where the
// phase says, and the spacing then follows the new decimation.
TEST(BlockProcessing, ScopePhaseCarriesAcrossAReset) {
  Harness h(96000.0);
  h.Process(2);
  // At 96000 the decimation is 8: frame 0 is fed and the next would be 8, so the phase is 8 - 2 =
  // 6.
  ASSERT_EQ(h->ScopeDecimationPhase, 6);
  h->ResetProcessor(48000.0, 64);
  EXPECT_EQ(h->ScopeDecimation, 4);
  EXPECT_EQ(h->ScopeDecimationPhase, 6);
  h.Process(16);
  EXPECT_EQ(h->ScopeRing.Available(), 1 + 3);  // frame 0 before, frames 6, 10 and 14 after
  // After frame 14 the next fed frame is 18, two past the 16-frame block.
  EXPECT_EQ(h->ScopeDecimationPhase, 2);
}

TEST(BlockProcessing, MeterAccumulatesOnlyWhenOn) {
  Harness h;
  h.Process(64);
  h.Process(32);
  // Frames add up across blocks: 64 + 32 = 96.
  EXPECT_EQ(h->MeterAccumulators.Peek().Frames, 96);
  h->MeterOn = false;
  h.Process(64);
  EXPECT_EQ(h->MeterAccumulators.Peek().Frames, 96);
  // Take returns the total and resets it, which Peek does not.
  EXPECT_EQ(h->MeterAccumulators.Take().Frames, 96);
  EXPECT_EQ(h->MeterAccumulators.Peek().Frames, 0);
}

TEST(BlockProcessing, NothingIsAllocatedOnTheAudioThread) {
  Harness h(48000.0, 128);
  h->ScopeMode = 2;
  std::vector<double> left(128), right(128);
  iplug::sample* outputs[2] = {left.data(), right.data()};
  std::vector<IMidiMsg> messages;
  // Offsets run from 127 down to 10 so the queue must reorder, and notes 40..79 leave many keys
  // held. Sustain, bend, all-notes-off and the channel-change flag also run inside the counted
  // scope.
  for (int k = 0; k < 40; ++k) messages.push_back(NoteOn(127 - 3 * k, 40 + k));
  messages.push_back(Cc(3, 64, 127));
  messages.push_back(Msg(9, 0xE0, 3, 70));
  messages.push_back(Cc(100, 123, 0));
  h->MidiChannelChanged = true;

  // Allocations are counted only while scope lives; the harness, buffers and message list were
  // built before it.
  test::AllocationScope scope;
  for (int block = 0; block < 8; ++block) {
    for (const IMidiMsg& m : messages) h->ProcessMidiMsg(m);
    h->ProcessBlock(nullptr, outputs, 128);
  }
  EXPECT_EQ(scope.Allocations(), 0u);
  // More than 40 sent messages show the MIDI path really ran under the counter.
  EXPECT_GT(h.host.midiOut.size(), 40u);
}

#if defined(__x86_64__)
// Records the SSE control register while MIDI leaves during the block.
class CsrHost : public test::RecordingHost {
 public:
  // Reads the control register when the plugin sends MIDI, which happens inside the block.
  bool SendMidiMsg(const IMidiMsg& msg) override {
    csrDuringBlock = _mm_getcsr();
    return RecordingHost::SendMidiMsg(msg);
  }
  unsigned csrDuringBlock = 0;
};

TEST(BlockProcessing, FlushesDenormalsDuringTheBlockAndRestoresTheMode) {
  Harness h;
  CsrHost host;
  h->SetHostCallbacks(&host);
  const unsigned before = _mm_getcsr();
  // Clears the 0x8040 bits first, so the test can see the block set them and then put them back.
  const unsigned cleared = before & ~0x8040u;
  _mm_setcsr(cleared);
  h.Process(64, {Cc(3, 7, 1)});
  const unsigned after = _mm_getcsr();
  _mm_setcsr(before);
  EXPECT_EQ(host.csrDuringBlock & 0x8040u, 0x8040u);
  // The register after the block equals the cleared value exactly, so the caller's mode is
  // restored.
  EXPECT_EQ(after, cleared);
}
#endif

}  // namespace
}  // namespace corvanthe
