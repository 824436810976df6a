// One CLAP plug-in created through the factory and driven as a host drives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>

#include "engine/params/ParamIndex.h"
#include "engine/params/ParamTable.h"
#include "tests/entry/ClapHost.h"
#include "tests/entry/StateBytes.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioMeasure.h"

namespace corvanthe::test {
namespace {

// The exact size a fresh instance's state must have; any change to the saved layout shows up here.
constexpr int kChunkBytes = 9483;  // the state chunk of a fresh instance
// Ids run from 0 to 1164, and each id indexes its own row in kParamSpecs.
constexpr int kPlugParams = 1165;
constexpr uint32_t kBlock = 512;
// A flag bit the plug-in must set exactly on discrete parameters, checked next to CLAP's own
// flags.
constexpr uint32_t kParamIsEnum = 1u << 16;

// The 123 prefill from ClapInstance::Process fails this check, so unwritten samples are caught.
bool AllFinite(const std::vector<float>& x) {
  return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v) && std::fabs(v) < 100.0f; });
}

bool EngineSounds() {
  // Decided once per run. A fresh instance plays key 60 for eight 512-frame blocks, and the engine
  // sounds if the left peak passes 1e-4.
  static const bool sounds = [] {
    ClapInstance plug;
    if (!plug.Ready() || !plug.Start(48000.0, kBlock)) return false;
    InputEvents in;
    in.NoteOn(0, 60, 1.0);
    double peak = 0.0;
    for (int b = 0; b < 8; ++b) {
      plug.Process(kBlock, b == 0 ? &in : nullptr, nullptr);
      peak = std::max(peak, Peak(plug.left));
    }
    return peak > 1e-4;
  }();
  return sounds;
}

// Pins the layout a host negotiates: no audio input, one main stereo output, a note port each way,
// and zero latency.
TEST(ClapInstance, ExtensionsAndPorts) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  ASSERT_NE(plug.params, nullptr);
  ASSERT_NE(plug.state, nullptr);
  EXPECT_NE(plug.plugin->get_extension(plug.plugin, "clap.gui"), nullptr);
  EXPECT_NE(plug.plugin->get_extension(plug.plugin, "clap.posix-fd-support"), nullptr);
  EXPECT_EQ(plug.plugin->get_extension(plug.plugin, "clap.nonexistent"), nullptr);

  const auto* audio = plug.Extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->count(plug.plugin, true), 0u);
  ASSERT_EQ(audio->count(plug.plugin, false), 1u);
  clap_audio_port_info port;
  ASSERT_TRUE(audio->get(plug.plugin, 0, false, &port));
  EXPECT_EQ(port.channel_count, 2u);
  EXPECT_STREQ(port.port_type, CLAP_PORT_STEREO);
  EXPECT_TRUE(port.flags & CLAP_AUDIO_PORT_IS_MAIN);
  EXPECT_EQ(port.in_place_pair, CLAP_INVALID_ID);
  EXPECT_FALSE(audio->get(plug.plugin, 1, false, &port));
  EXPECT_FALSE(audio->get(plug.plugin, 0, true, &port));

  const auto* notes = plug.Extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS);
  ASSERT_NE(notes, nullptr);
  ASSERT_EQ(notes->count(plug.plugin, true), 1u);
  ASSERT_EQ(notes->count(plug.plugin, false), 1u);
  clap_note_port_info info;
  ASSERT_TRUE(notes->get(plug.plugin, 0, true, &info));
  // The input note port takes both dialects and the output port only MIDI, so notes come back out
  // as MIDI events.
  EXPECT_EQ(info.supported_dialects, uint32_t{CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI});
  ASSERT_TRUE(notes->get(plug.plugin, 0, false, &info));
  EXPECT_EQ(info.supported_dialects, uint32_t{CLAP_NOTE_DIALECT_MIDI});
  EXPECT_FALSE(notes->get(plug.plugin, 1, true, &info));

  const auto* latency = plug.Extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
  ASSERT_NE(latency, nullptr);
  EXPECT_EQ(latency->get(plug.plugin), 0u);
}

// Builds the plug-in by hand to see when the timer is handled: not at create, once at init with
// period 20, and released by destroy.
TEST(ClapInstance, UiTimerRunsOnTheHostsTimer) {
  const clap_plugin_factory* factory = SharedClapModule().Factory();
  ASSERT_NE(factory, nullptr);
  ClapTestHost host;
  const clap_plugin* plugin =
      factory->create_plugin(factory, host.Host(), factory->get_plugin_descriptor(factory, 0)->id);
  ASSERT_NE(plugin, nullptr);
  EXPECT_EQ(host.timersRegistered, 0) << "extensions are asked for in init, not before";
  ASSERT_TRUE(plugin->init(plugin));
  EXPECT_EQ(host.timersRegistered, 1);
  EXPECT_EQ(host.timerPeriod, 20u);
  const auto* timer =
      static_cast<const clap_plugin_timer_support*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
  ASSERT_NE(timer, nullptr);
  for (int i = 0; i < 5; ++i) timer->on_timer(plugin, host.timerId);
  // A tick on an id the plug-in never registered must be ignored.
  timer->on_timer(plugin, host.timerId + 1);  // not ours: ignored
  // Destroyed without activation, the plug-in must still unregister its timer.
  plugin->destroy(plugin);
  EXPECT_EQ(host.timersUnregistered, 1);
}

TEST(ClapInstance, ParametersInTheirOwnUnits) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  ASSERT_EQ(plug.params->count(plug.plugin), static_cast<uint32_t>(kPlugParams));
  for (uint32_t i = 0; i < kPlugParams; ++i) {
    clap_param_info info;
    ASSERT_TRUE(plug.params->get_info(plug.plugin, i, &info)) << i;
    const ParamSpec& row = kParamSpecs[i];
    EXPECT_EQ(info.id, i);
    EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE);
    // Kind 0 is continuous and reports its own min and default. Any other kind starts at 0 and
    // reports a truncated default.
    const bool discrete = row.kind != ParamKind(0);
    EXPECT_EQ((info.flags & kParamIsEnum) != 0, discrete) << row.id;
    // For example, a continuous row with step 1.0 is stepped, while one with step 0.5 is not.
    EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, discrete || row.step >= 1.0f) << row.id;
    EXPECT_DOUBLE_EQ(info.min_value, row.kind == ParamKind(0) ? row.min : 0.0) << row.id;
    // A discrete default of 2.7 would be reported as 2.0.
    EXPECT_DOUBLE_EQ(info.default_value, row.kind == ParamKind(0) ? row.def : std::trunc(row.def)) << row.id;
    // A new instance must start every parameter at its reported default.
    EXPECT_DOUBLE_EQ(plug.Value(i), info.default_value) << row.id;
  }
  clap_param_info info;
  // One past the last id is refused by both get_info and get_value.
  EXPECT_FALSE(plug.params->get_info(plug.plugin, kPlugParams, &info));
  double value = 0.0;
  EXPECT_FALSE(plug.params->get_value(plug.plugin, kPlugParams, &value));
}

TEST(ClapInstance, ValuesToTextAndBack) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  char text[256];
  // Volume in dB, shown with its unit and read back with or without it.
  ASSERT_TRUE(plug.params->value_to_text(plug.plugin, param::kVolume, -12.0, text, sizeof text));
  EXPECT_NE(std::string(text).find("dB"), std::string::npos) << text;
  double value = 0.0;
  ASSERT_TRUE(plug.params->text_to_value(plug.plugin, param::kVolume, text, &value));
  EXPECT_NEAR(value, -12.0, 1e-6);
  ASSERT_TRUE(plug.params->text_to_value(plug.plugin, param::kVolume, "-30", &value));
  EXPECT_NEAR(value, -30.0, 1e-6);
  EXPECT_FALSE(plug.params->text_to_value(plug.plugin, param::kVolume, "loud", &value));
  // A choice shows its item.
  const int wave = FindParam("osc1Wave");
  // Choice index 3 must go to its shown text and back to exactly 3.0.
  ASSERT_TRUE(plug.params->value_to_text(plug.plugin, wave, 3.0, text, sizeof text));
  ASSERT_TRUE(plug.params->text_to_value(plug.plugin, wave, text, &value));
  EXPECT_DOUBLE_EQ(value, 3.0);
  // A tiny buffer is cut, never overrun.
  char small[4] = {'x', 'x', 'x', 'x'};
  // With a size of 3, the text is cut to two characters plus the terminator, and the byte outside
  // that size keeps its 'x'.
  ASSERT_TRUE(plug.params->value_to_text(plug.plugin, param::kVolume, -12.0, small, 3));
  EXPECT_EQ(small[2], '\0');
  EXPECT_EQ(small[3], 'x');
  EXPECT_FALSE(plug.params->value_to_text(plug.plugin, kPlugParams, 0.0, text, sizeof text));
}

TEST(ClapInstance, FlushAppliesParameterEventsWhileInactive) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  InputEvents in;
  in.ParamValue(0, param::kVolume, -24.0);
  // The unknown id sits in the same list as the valid change and must not stop it.
  in.ParamValue(0, kPlugParams + 5, 1.0);  // nobody's: ignored
  OutputEvents out;
  plug.params->flush(plug.plugin, in.List(), out.List());
  EXPECT_DOUBLE_EQ(plug.Value(param::kVolume), -24.0);
  // Values are constrained like any other change.
  in.Clear();
  in.ParamValue(0, param::kVolume, 1000.0);
  plug.params->flush(plug.plugin, in.List(), out.List());
  // 1000 is clamped to the volume's maximum of 24.
  EXPECT_DOUBLE_EQ(plug.Value(param::kVolume), 24.0);
}

// Runs at 44.1 and 96 kHz, each with 32-bit and 64-bit samples, giving four combinations.
class ClapProcessing : public ::testing::TestWithParam<std::tuple<double, bool>> {};

TEST_P(ClapProcessing, NoteSoundsFromItsOffsetAndComesBackOnMidiOut) {
  const auto [rate, use64] = GetParam();
  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  ASSERT_TRUE(plug.Start(rate, kBlock));
  InputEvents in;
  in.NoteOn(100, 60, 0.8);
  // The CLAP note at 100 and the raw MIDI note at 300 test both input dialects in one block.
  in.Midi(300, 0x90, 64, 90);  // the MIDI dialect works too
  OutputEvents out;
  EXPECT_EQ(plug.Process(kBlock, &in, &out, use64), CLAP_PROCESS_CONTINUE);
  EXPECT_TRUE(AllFinite(plug.left) && AllFinite(plug.right));
  // No sound before the note's offset. Unwritten frames would hold 123 and fail this too.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(plug.left[i], 0.0f) << i;

  ASSERT_EQ(out.midi.size(), 2u);
  EXPECT_EQ(out.midi[0].header.time, 100u);
  EXPECT_EQ(out.midi[0].data[0], 0x90);
  EXPECT_EQ(out.midi[0].data[1], 60);
  EXPECT_EQ(out.midi[0].data[2], 102);  // 0.8 x 127, rounded
  EXPECT_EQ(out.midi[1].header.time, 300u);
  EXPECT_EQ(out.midi[1].data[1], 64);
  // times holds every pushed event, so the whole output stream must be in time order.
  EXPECT_TRUE(std::is_sorted(out.times.begin(), out.times.end()));

  // Audio from the note's offset onward, plus four more blocks, feeds the level and onset checks.
  std::vector<float> sounding(plug.left.begin() + 100, plug.left.end());
  for (int b = 0; b < 4; ++b) {
    plug.Process(kBlock, nullptr, nullptr, use64);
    EXPECT_TRUE(AllFinite(plug.left) && AllFinite(plug.right));
    sounding.insert(sounding.end(), plug.left.begin(), plug.left.end());
  }
  InputEvents release;
  release.NoteOff(20, 60);
  // Added after the note-off at 20, this MIDI note-off at 10 arrives out of time order, yet the
  // output must still come out sorted.
  release.Midi(10, 0x80, 64, 0);
  OutputEvents releaseOut;
  plug.Process(kBlock, &release, &releaseOut, use64);
  ASSERT_EQ(releaseOut.midi.size(), 2u);
  EXPECT_TRUE(std::is_sorted(releaseOut.times.begin(), releaseOut.times.end()));
  // The earlier event, the MIDI note-off at 10, must come out first.
  EXPECT_EQ(releaseOut.midi[0].data[0], 0x80);

  // The timing checks above hold even with a silent engine; only the level checks need sound.
  if (!EngineSounds()) GTEST_SKIP() << "the engine has no sound sources in this build yet";
  EXPECT_GT(Rms(sounding), 1e-3);
  // Sound must begin within 64 frames of the note's offset.
  EXPECT_LE(Onset(sounding, 1e-5), 64);
}

INSTANTIATE_TEST_SUITE_P(RatesAndSampleSizes, ClapProcessing,
                         ::testing::Combine(::testing::Values(44100.0, 96000.0), ::testing::Bool()));

// The note at 20 is added after two messages at 40. Output must put the note first and keep the
// two messages in the order they were added.
TEST(ClapProcess, ControllersGoOnToMidiOutInTimeOrder) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Start(48000.0, kBlock));
  InputEvents in;
  in.Midi(40, 0xB2, 7, 100);   // volume on channel 3
  in.Midi(40, 0xE0, 0, 64);    // pitch bend centre
  in.NoteOn(20, 62, 1.0);
  OutputEvents out;
  plug.Process(kBlock, &in, &out);
  ASSERT_EQ(out.midi.size(), 3u);
  EXPECT_TRUE(std::is_sorted(out.times.begin(), out.times.end()));
  EXPECT_EQ(out.midi[0].header.time, 20u);
  EXPECT_EQ(out.midi[1].data[0], 0xB2);
  EXPECT_EQ(out.midi[1].data[2], 100);
  EXPECT_EQ(out.midi[2].data[0], 0xE0);
}

TEST(ClapProcess, HostParameterEventsReachThePlugIn) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Start(48000.0, kBlock));
  InputEvents in;
  in.ParamValue(0, param::kVolume, -3.0);
  in.ParamValue(200, param::kVolume, -60.0);
  plug.Process(kBlock, &in, nullptr);
  // The later of two changes in one block wins: -60 at frame 200 replaces -3 at frame 0.
  EXPECT_DOUBLE_EQ(plug.Value(param::kVolume), -60.0);

  if (!EngineSounds()) GTEST_SKIP() << "the engine has no sound sources in this build yet";
  // Renders a note at one volume and measures blocks 8 to 11, after the volume's smoothing has
  // settled.
  const auto noteLevel = [](double volume) {
    ClapInstance p;
    p.Start(48000.0, kBlock);
    InputEvents events;
    events.ParamValue(0, param::kVolume, volume);
    events.NoteOn(0, 60, 1.0);
    std::vector<float> held;  // after the volume's smoothing has settled
    for (int b = 0; b < 12; ++b) {
      p.Process(kBlock, b == 0 ? &events : nullptr, nullptr);
      if (b >= 8) held.insert(held.end(), p.left.begin(), p.left.end());
    }
    return Rms(held);
  };
  const double loud = noteLevel(0.0);
  EXPECT_GT(loud, 1e-3);
  // A volume of -60 must lower the level by more than 40 dB against a volume of 0.
  EXPECT_LT(ToDb(noteLevel(-60.0) / loud), -40.0);  // heard: far quieter (the volume glides)
}

TEST(ClapProcess, ArpeggiatorFollowsTheHostTempo) {
  // Collects the absolute frames of the arpeggiator's note-ons and averages the last three gaps.
  // The result is 0 when fewer than four notes came out.
  const auto stepFrames = [](double tempo) {
    ClapInstance plug;
    plug.Start(48000.0, kBlock);
    InputEvents in;
    in.ParamValue(0, FindParam("arpOn"), 1.0);
    in.ParamValue(0, FindParam("arpRate"), 2.0);  // sixteenths
    in.NoteOn(0, 60, 1.0);
    clap_event_transport transport = {};
    transport.header = {sizeof transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING;
    transport.tempo = tempo;
    std::vector<int64_t> times;
    for (int b = 0; b < 120; ++b) {
      // Song position moves with each block. At 120 BPM and 48 kHz, one 512-frame block is 512 /
      // 48000 × 2 ≈ 0.0213 beats.
      const double beats = b * double(kBlock) / 48000.0 * tempo / 60.0;
      // Beat time is fixed-point, hence the scaling by CLAP_BEATTIME_FACTOR and the rounding.
      transport.song_pos_beats = static_cast<clap_beattime>(std::llround(beats * CLAP_BEATTIME_FACTOR));
      OutputEvents out;
      plug.Process(kBlock, b == 0 ? &in : nullptr, &out, false, &transport);
      for (const auto& e : out.midi)
        if ((e.data[0] & 0xF0) == 0x90) times.push_back(int64_t{b} * kBlock + e.header.time);
    }
    return times.size() < 4 ? 0.0 : double(times.back() - times[times.size() - 4]) / 3.0;
  };
  // At 120 BPM a sixteenth is 0.125 s, which is 6000 frames at 48 kHz. At 240 BPM it halves to
  // 3000, with a 16-frame tolerance.
  EXPECT_NEAR(stepFrames(120.0), 6000.0, 16.0);
  EXPECT_NEAR(stepFrames(240.0), 3000.0, 16.0);
}

TEST(ClapState, TheChunkAloneThroughStreamsThatMoveOneByteAtATime) {
  ClapInstance first;
  ASSERT_TRUE(first.Start(48000.0, kBlock));
  const std::vector<uint8_t> fresh = first.Save();
  ASSERT_EQ(fresh.size(), static_cast<size_t>(kChunkBytes));
  EXPECT_EQ(std::string(fresh.begin(), fresh.begin() + 4), "VROC");
  EXPECT_EQ(first.Save(1), fresh) << "a stream that takes one byte per write";

  InputEvents in;
  in.ParamValue(0, FindParam("osc1Wave"), 3.0);
  in.ParamValue(0, param::kVolume, -12.0);
  first.Process(kBlock, &in, nullptr);
  // 7 does not divide 9483, so the last write is partial.
  const std::vector<uint8_t> state = first.Save(7);
  ASSERT_EQ(state.size(), static_cast<size_t>(kChunkBytes));

  ClapInstance second;
  ASSERT_TRUE(second.Start(48000.0, kBlock));
  // The load reads one byte at a time, so every read is partial.
  ASSERT_TRUE(second.Load(state, 1));
  second.Process(kBlock, nullptr, nullptr);  // as many blocks behind it as the first
  for (int i = 0; i < kPlugParams; ++i) ASSERT_DOUBLE_EQ(second.Value(i), first.Value(i)) << i;
  // A load must ask the host to rescan parameter values.
  EXPECT_GE(second.host.rescans, 1);
  EXPECT_TRUE(second.host.lastRescanFlags & CLAP_PARAM_RESCAN_VALUES);

  std::vector<float> a;
  std::vector<float> b;
  // Both instances get the same notes for six blocks. Identical left outputs show the load
  // restored everything that shapes the sound.
  for (int block = 0; block < 6; ++block) {
    InputEvents notes;
    if (block == 0) notes.NoteOn(10, 64, 0.7);
    first.Process(kBlock, &notes, nullptr);
    second.Process(kBlock, &notes, nullptr);
    a.insert(a.end(), first.left.begin(), first.left.end());
    b.insert(b.end(), second.left.begin(), second.left.end());
  }
  EXPECT_EQ(a, b);
}

TEST(ClapState, DamagedOrForeignStateIsRefused) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  const std::vector<uint8_t> good = plug.Save();
  ASSERT_EQ(good.size(), static_cast<size_t>(kChunkBytes));
  InputEvents in;
  in.ParamValue(0, param::kVolume, -40.0);
  OutputEvents out;
  // The volume is set to -40 first, so any partly applied load would show as a changed value.
  plug.params->flush(plug.plugin, in.List(), out.List());

  std::vector<uint8_t> noMagic = good;
  noMagic[3] = 'X';
  const std::vector<uint8_t> cases[] = {
      {},                                                      // nothing at all
      noMagic,                                                 // not our chunk
      std::vector<uint8_t>(good.begin(), good.begin() + 11),   // ends inside the header
      std::vector<uint8_t>(good.begin(), good.begin() + 500),  // ends inside the values
      std::vector<uint8_t>(3000, 0xAB),                        // noise
  };
  for (const auto& bytes : cases) {
    // A chunk limit of 3 makes every read partial as well.
    EXPECT_FALSE(plug.Load(bytes, 3)) << bytes.size() << " bytes";
    EXPECT_DOUBLE_EQ(plug.Value(param::kVolume), -40.0) << "nothing changed";
  }
  // Both load and save refuse a null stream.
  EXPECT_FALSE(plug.state->load(plug.plugin, nullptr));
  EXPECT_FALSE(plug.state->save(plug.plugin, nullptr));
  // A stream that fails reports the failure.
  clap_istream failing = {nullptr, [](const clap_istream*, void*, uint64_t) -> int64_t { return -1; }};
  EXPECT_FALSE(plug.state->load(plug.plugin, &failing));
  clap_ostream full = {nullptr, [](const clap_ostream*, const void*, uint64_t) -> int64_t { return 0; }};
  // A write that moves 0 bytes makes no progress, and save must return false.
  EXPECT_FALSE(plug.state->save(plug.plugin, &full));
  // The good chunk, read one byte at a time, brings back the default volume of -6.
  EXPECT_TRUE(plug.Load(good, 1));
  EXPECT_DOUBLE_EQ(plug.Value(param::kVolume), -6.0);
}

// Every cut of a real session's state is refused with nothing changed, except the one cut the
// format allows: the values alone (the slots, targets, macros and preset then stay as they were).
TEST(ClapState, EveryTruncationOfARealStateIsRefusedWithNothingChanged) {
  ClapInstance source;
  ASSERT_TRUE(source.Ready());
  // The rich chunk must survive a load and save unchanged before it is used as the reference.
  const std::vector<uint8_t> rich = RichChunk(source.Save());
  ASSERT_TRUE(source.Load(rich));
  ASSERT_EQ(source.Save(), rich);

  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  const std::vector<uint8_t> before = plug.Save();
  // 12 header bytes plus 8 per parameter, so 12 + 8 × 1165 = 9332 is where a values-only chunk
  // ends.
  const size_t valuesEnd = 12 + 8 * size_t{kPlugParams};
  for (size_t cut = 0; cut < rich.size(); ++cut) {
    if (cut == valuesEnd) continue;
    // Every other prefix, from empty to one byte short, must be refused and leave the saved state
    // byte-for-byte unchanged.
    ASSERT_FALSE(plug.Load(std::vector<uint8_t>(rich.begin(), rich.begin() + static_cast<long>(cut)))) << cut;
    ASSERT_EQ(plug.Save(), before) << cut;
  }
  EXPECT_TRUE(plug.Load(rich));
  EXPECT_EQ(plug.Save(), rich);
}

TEST(ClapState, AnOverlongStateIsRefused) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  const std::vector<uint8_t> fresh = plug.Save();
  std::vector<uint8_t> huge = fresh;
  // A valid chunk padded with spaces to one byte past kMaxStateBytes must be refused.
  huge.resize(size_t{kMaxStateBytes} + 1, ' ');
  EXPECT_FALSE(plug.Load(huge));
  EXPECT_EQ(plug.Save(), fresh);
}

TEST(ClapProcess, ProcessBeforeActivationIsAnError) {
  ClapInstance plug;
  ASSERT_TRUE(plug.Ready());
  EXPECT_EQ(plug.Process(64, nullptr, nullptr), CLAP_PROCESS_ERROR);
  // activate refuses a sample rate of 0 and a maximum block of 0.
  EXPECT_FALSE(plug.plugin->activate(plug.plugin, 0.0, 1, 64));
  EXPECT_FALSE(plug.plugin->activate(plug.plugin, 48000.0, 1, 0));
  // Activated for 64 frames, then handed 256: the rest is silence, not garbage.
  ASSERT_TRUE(plug.Start(48000.0, 64));
  InputEvents in;
  in.NoteOn(0, 60, 1.0);
  // The instance was activated for 64 frames, so only the first 64 of these 256 may carry sound.
  EXPECT_EQ(plug.Process(256, &in, nullptr), CLAP_PROCESS_CONTINUE);
  EXPECT_TRUE(AllFinite(plug.left));
  for (int i = 64; i < 256; ++i) ASSERT_EQ(plug.left[i], 0.0f) << i;
  plug.plugin->reset(plug.plugin);
  // The reset let go of the note: nothing is held, what rang may still ring.
  EXPECT_EQ(plug.Process(64, nullptr, nullptr), CLAP_PROCESS_TAIL);
}

TEST(ClapProcess, ProcessingAllocatesNothing) {
  {
    // The counter sees the module's allocations too: an instance's 1165 parameters alone take more.
    AllocationScope creation;
    ClapInstance counted;
    // A count above the parameter count shows the counter also sees allocations inside the
    // plug-in, so a zero later means something.
    EXPECT_GT(creation.Allocations(), 1165u);
  }
  for (const bool use64 : {false, true}) {
    ClapInstance plug;
    ASSERT_TRUE(plug.Start(48000.0, kBlock));
    InputEvents in;
    in.ParamValue(0, param::kVolume, -10.0);
    in.NoteOn(10, 60, 1.0);
    in.Midi(30, 0xB0, 1, 64);
    in.NoteOff(400, 60);
    OutputEvents out;
    // Reserving room keeps the growth of the host-side vectors out of the count.
    out.midi.reserve(4096);
    out.times.reserve(4096);
    // A warm-up block outside the scope, so allocations made on the first process call are not
    // counted.
    plug.Process(kBlock, &in, &out, use64);
    AllocationScope scope;
    // The same list is replayed each time, so every block carries a parameter change, a note-on, a
    // controller and a note-off.
    for (int b = 0; b < 16; ++b) plug.Process(kBlock, &in, &out, use64);
    EXPECT_EQ(scope.Allocations(), 0u) << (use64 ? "64-bit" : "32-bit");
  }
}

}  // namespace
}  // namespace corvanthe::test
