// The CLAP adapter in-process, around a small plug-in: editor changes on their way to the host, and
// events the module-level tests cannot provoke.

#include <gtest/gtest.h>

#include <memory>

#include "framework/MidiOutList.h"
#include "framework/clap/IPlugCLAP.h"
#include "tests/entry/ClapHost.h"
#include "tests/entry/EchoPlugin.h"

namespace corvanthe::test {
namespace {

// The adapter keeps a pointer to this descriptor, so it has static storage.
const clap_plugin_descriptor kDescriptor = {{1, 2, 10}, "test.echo", "Echo", "", "", "", "", "1", "", nullptr};

// host is declared first, so it is constructed before the body passes host.Host(). The destructor
// body calls clap->destroy while host is still alive. plug points into the plugin whose ownership
// moved into the adapter, and init runs before get_extension.
struct Adapter {
  Adapter() {
    auto plugin = std::make_unique<EchoPlugin>(iplug::kAPICLAP);
    plug = plugin.get();
    clap = (new iplug::IPlugCLAP(std::move(plugin), &kDescriptor, host.Host()))->GetClapPlugin();
    clap->init(clap);
    params = static_cast<const clap_plugin_params*>(clap->get_extension(clap, CLAP_EXT_PARAMS));
  }
  ~Adapter() { clap->destroy(clap); }
  ClapTestHost host;
  EchoPlugin* plug;
  const clap_plugin* clap;
  const clap_plugin_params* params;
};

TEST(ClapAdapter, EditorChangesBecomeParameterEventsInGestureOrder) {
  Adapter a;
  EXPECT_STREQ(a.plug->GetHostName(), "Corvanthe Test Host");
  a.plug->BeginInformHostOfParamChangeFromUI(3);
  a.plug->SendParameterValueFromUI(3, 0.75);
  a.plug->EndInformHostOfParamChangeFromUI(3);
  // One flush request each for gesture begin, value and gesture end.
  EXPECT_EQ(a.host.flushRequests, 3);

  InputEvents in;
  OutputEvents out;
  // An empty input list: the flush only drains the queued editor changes.
  a.params->flush(a.clap, in.List(), out.List());
  ASSERT_EQ(out.gestures.size(), 2u);
  EXPECT_EQ(out.gestures[0], std::make_pair(uint16_t{CLAP_EVENT_PARAM_GESTURE_BEGIN}, clap_id{3}));
  EXPECT_EQ(out.gestures[1], std::make_pair(uint16_t{CLAP_EVENT_PARAM_GESTURE_END}, clap_id{3}));
  ASSERT_EQ(out.values.size(), 1u);
  EXPECT_EQ(out.values[0].param_id, 3u);
  // The normalised 0.75 maps into −24..24 as −24 + 0.75·48 = 12.
  EXPECT_DOUBLE_EQ(out.values[0].value, 12.0) << "in the parameter's own units (-24..24)";
  EXPECT_EQ(out.times.size(), 3u);
  // Delivered once.
  OutputEvents again;
  // The first flush emptied the queue, so a second flush has nothing to send.
  a.params->flush(a.clap, in.List(), again.List());
  EXPECT_TRUE(again.times.empty());
}

TEST(ClapAdapter, ThePagesResizeRequestsReachTheHostWithinTheLimitsAndAtItsScale) {
  Adapter a;
  const auto* gui = static_cast<const clap_plugin_gui*>(a.clap->get_extension(a.clap, CLAP_EXT_GUI));
  ASSERT_NE(gui, nullptr);
  // Without a gui nobody is asked.
  EXPECT_FALSE(a.plug->EditorResizeFromUI(900, 700, true));
  EXPECT_TRUE(a.host.resizeRequests.empty());
  ASSERT_TRUE(gui->create(a.clap, CLAP_WINDOW_API_X11, false));
  struct Case {
    double scale;
    int width, height;               // asked by the page, in editor pixels
    uint32_t hostWidth, hostHeight;  // asked of the host
  };
  // At scale 2 the size doubles. 100×100 is raised to 400×300. 5000×5000 is held to 1600×1200
  // editor pixels, which at scale 1.5 is 2400×1800.
  for (const Case& c : {Case{1.0, 900, 700, 900, 700}, Case{2.0, 900, 700, 1800, 1400}, Case{1.0, 100, 100, 400, 300},
                        Case{1.5, 5000, 5000, 2400, 1800}}) {
    SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    ASSERT_TRUE(gui->set_scale(a.clap, c.scale));
    a.host.resizeRequests.clear();
    EXPECT_TRUE(a.plug->EditorResizeFromUI(c.width, c.height, true));
    ASSERT_EQ(a.host.resizeRequests.size(), 1u);
    EXPECT_EQ(a.host.resizeRequests[0], std::make_pair(c.hostWidth, c.hostHeight));
    // The host need not call set_size: the editor has the size already.
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui->get_size(a.clap, &width, &height));
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(c.hostWidth, c.hostHeight));
  }
  // When the host refuses the resize, EditorResizeFromUI reports false.
  a.host.grantResize = false;
  EXPECT_FALSE(a.plug->EditorResizeFromUI(800, 600, true));
  gui->destroy(a.clap);
}

TEST(ClapAdapter, EventsInAndMidiOutInFrameOrder) {
  Adapter a;
  // Sample rate 48000 with blocks of 1 to 256 frames.
  ASSERT_TRUE(a.clap->activate(a.clap, 48000.0, 1, 256));
  InputEvents in;
  in.NoteOn(5, 60, 0.0);     // velocity 0 still plays
  in.NoteOff(8, -1);         // a wildcard key has no MIDI spelling: dropped
  in.Midi(30, 0x45, 1, 2);   // not a status byte: dropped
  in.Midi(30, 0xB0, 1, 99);
  in.NoteOff(30, 60);
  in.ParamValue(0, 1, 2.0);
  a.plug->BeginInformHostOfParamChangeFromUI(0);  // editor changes come first, at frame 0
  std::vector<float> left(256), right(256);
  float* channels[2] = {left.data(), right.data()};
  clap_audio_buffer output = {};
  output.channel_count = 2;
  output.data32 = channels;
  OutputEvents out;
  clap_process process = {};
  process.frames_count = 256;
  process.audio_outputs = &output;
  process.audio_outputs_count = 1;
  process.in_events = in.List();
  process.out_events = out.List();
  ASSERT_EQ(a.clap->process(a.clap, &process), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(left[0], 0.25f);
  EXPECT_EQ(a.plug->GetParam(1)->Value(), 2.0);
  // Three of the five inputs reach MIDI out: the note-on, the controller and the keyed note-off.
  ASSERT_EQ(out.midi.size(), 3u);
  EXPECT_TRUE(std::is_sorted(out.times.begin(), out.times.end()));
  EXPECT_EQ(out.gestures.size(), 1u);
  EXPECT_EQ(out.midi[0].data[0], 0x90);
  // A note-on with velocity 0.0 goes out with MIDI velocity 1, so it is not read as a note-off.
  EXPECT_EQ(out.midi[0].data[2], 1);
  // Same frame: in the order the plug-in sent them (the echo reverses what it was given).
  EXPECT_EQ(out.midi[1].data[0], 0x80);
  EXPECT_EQ(out.midi[2].data[0], 0xB0);
  a.clap->deactivate(a.clap);
}

TEST(MidiOutList, SortsStablyAndDropsWhenFull) {
  iplug::MidiOutList list;
  const int offsets[] = {9, 3, 9, 0, 3};
  for (int i = 0; i < 5; ++i) list.Add(iplug::IMidiMsg(offsets[i], 0x90, static_cast<uint8_t>(i), 1));
  // Stable sort: offsets {9, 3, 9, 0, 3} carrying notes 0..4 become offset 0 note 3, offset 3
  // notes 1 and 4, and offset 9 notes 0 and 2.
  list.SortByOffset();
  const int expectedNotes[] = {3, 1, 4, 0, 2};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list[i].mData1, expectedNotes[i]);
  list.Clear();
  for (int i = 0; i < iplug::MidiOutList::kCapacity; ++i) ASSERT_TRUE(list.Add(iplug::IMidiMsg()));
  // Once kCapacity messages are held, Add returns false and the count stays put.
  EXPECT_FALSE(list.Add(iplug::IMidiMsg()));
  EXPECT_EQ(list.Count(), iplug::MidiOutList::kCapacity);
}

}  // namespace
}  // namespace corvanthe::test
