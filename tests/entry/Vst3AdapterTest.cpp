// The VST3 adapter in-process, around a small plug-in: what cannot be reached through the module's
// ABI alone (changes made in the editor, the host's run loop) and the event conversions.

#include <gtest/gtest.h>

#include <memory>

#include "framework/vst3/IPlugVST3.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "framework/vst3/Vst3Events.h"
#include "framework/vst3/Vst3Strings.h"
#include "tests/entry/EchoPlugin.h"
#include "tests/entry/Vst3Host.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace corvanthe::test {
namespace {

// A host context that also offers a run loop, as some Linux hosts do.
class RunLoopHost : public HostApplication, public Linux::IRunLoop {
 public:
  // Only IRunLoop is answered here and every other id goes to HostApplication, so the plug-in
  // finds the run loop by querying the host context it received in initialize.
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
      *obj = static_cast<Linux::IRunLoop*>(this);
      return kResultOk;
    }
    return HostApplication::queryInterface(iid, obj);
  }
  // The counts are fixed because the object lives on the test's stack; releases from the adapter
  // must never free it.
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  // File-descriptor handlers are accepted and ignored; the tests drive only the timer.
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override { return kResultOk; }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kResultOk; }
  // Only the latest handler and its interval are kept. The test calls onTimer on it by hand in
  // place of a real event loop.
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
    timer = handler;
    interval = ms;
    return kResultOk;
  }
  // The timer is cleared only when the same handler is given back, so a null timer after terminate
  // proves the adapter unregistered what it registered.
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    if (handler == timer) timer = nullptr;
    return kResultOk;
  }
  Linux::ITimerHandler* timer = nullptr;
  uint64 interval = 0;
};

// plug is taken before ownership moves into IPlugVST3, so tests can call the plug-in's own
// methods; it is valid only while effect lives. The adapter is ended with release, not delete.
struct Adapter {
  Adapter() {
    auto plugin = std::make_unique<EchoPlugin>(iplug::kAPIVST3);
    plug = plugin.get();
    effect = new iplug::IPlugVST3(std::move(plugin));
  }
  ~Adapter() { effect->release(); }
  EchoPlugin* plug;
  iplug::IPlugVST3* effect;
};

TEST(Vst3Adapter, EditorChangesReachTheComponentHandler) {
  Adapter a;
  HostApplication host;
  ComponentHandler handler;
  ASSERT_EQ(a.effect->initialize(&host), kResultOk);
  ASSERT_EQ(a.effect->setComponentHandler(&handler), kResultOk);
  // The host name reaches the plug-in through the HostApplication passed to initialize.
  EXPECT_STREQ(a.plug->GetHostName(), "Corvanthe Test Host");

  // The begin, perform and end calls must reach the handler in this order as three records. The
  // perform value is the parameter's normalized value after the change.
  a.plug->BeginInformHostOfParamChangeFromUI(2);
  a.plug->SendParameterValueFromUI(2, 0.5);
  a.plug->EndInformHostOfParamChangeFromUI(2);
  ASSERT_EQ(handler.edits.size(), 3u);
  EXPECT_EQ(handler.edits[0], "begin 2");
  EXPECT_EQ(handler.edits[1], "perform 2 " + std::to_string(a.plug->GetParam(2)->GetNormalized()));
  EXPECT_EQ(handler.edits[2], "end 2");
  // Without a handler nothing is told, and nothing breaks.
  a.effect->setComponentHandler(nullptr);
  a.plug->SendParameterValueFromUI(1, 1.0);
  EXPECT_EQ(handler.edits.size(), 3u);
  // mRefs back at 1 shows that clearing the handler released the reference the adapter took when
  // it was set.
  EXPECT_EQ(handler.mRefs, 1u) << "the handler's reference was given back";
}

TEST(Vst3Adapter, UiTimerRunsOnTheHostsRunLoop) {
  Adapter a;
  RunLoopHost host;
  // The cast picks the IHostApplication base: RunLoopHost has two FUnknown bases, so a plain &host
  // would be ambiguous.
  ASSERT_EQ(a.effect->initialize(static_cast<IHostApplication*>(&host)), kResultOk);
  ASSERT_NE(host.timer, nullptr);
  EXPECT_EQ(host.interval, 20u);
  // Each onTimer call runs one idle pass of the plug-in, which the plug-in logs as "idle"; two
  // calls must give exactly two entries.
  host.timer->onTimer();
  host.timer->onTimer();
  EXPECT_EQ(std::count(a.plug->Log.begin(), a.plug->Log.end(), "idle"), 2);
  a.effect->terminate();
  EXPECT_EQ(host.timer, nullptr);
}

// A host's window frame: it takes the size asked for and tells the view, as hosts do.
class ResizingFrame : public IPlugFrame {
 public:
  tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  // Every request is recorded. When accepting, the rectangle is passed straight to view->onSize,
  // as a host does. When refusing, kResultFalse is returned and the view is left untouched.
  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override {
    asked.push_back(*rect);
    if (!accept) return kResultFalse;
    return view->onSize(rect);
  }
  std::vector<ViewRect> asked;
  bool accept = true;
};

TEST(Vst3Adapter, ThePagesResizeRequestsReachTheHostsFrameWithinTheLimitsAndAtItsScale) {
  Adapter a;
  HostApplication host;
  ASSERT_EQ(a.effect->initialize(&host), kResultOk);
  // Without a view nobody is asked.
  EXPECT_FALSE(a.plug->EditorResizeFromUI(900, 700, true));
  IPlugView* view = a.effect->createView(ViewType::kEditor);
  ASSERT_NE(view, nullptr);
  ResizingFrame frame;
  view->setFrame(&frame);
  IPlugViewContentScaleSupport* scaling = nullptr;
  // queryInterface adds a reference, which is returned with scaling->release() below.
  ASSERT_EQ(view->queryInterface(IPlugViewContentScaleSupport::iid, reinterpret_cast<void**>(&scaling)), kResultOk);
  struct Case {
    float scale;
    int width, height;            // asked by the page, in editor pixels
    int32 hostWidth, hostHeight;  // asked of the host
    int editorWidth, editorHeight;
  };
  // Worked cases: at scale 2 a 900x700 page asks the host for 1800x1400 while the editor stays
  // 900x700. At scale 1, 100x100 is raised to 400x300. At scale 1.5, 5000x5000 is cut to a
  // 1600x1200 editor, shown to the host as 2400x1800.
  for (const Case& c : {Case{1.0f, 900, 700, 900, 700, 900, 700}, Case{2.0f, 900, 700, 1800, 1400, 900, 700},
                        Case{1.0f, 100, 100, 400, 300, 400, 300}, Case{1.5f, 5000, 5000, 2400, 1800, 1600, 1200}}) {
    SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    scaling->setContentScaleFactor(c.scale);
    frame.asked.clear();
    EXPECT_TRUE(a.plug->EditorResizeFromUI(c.width, c.height, true));
    ASSERT_EQ(frame.asked.size(), 1u);
    EXPECT_EQ(frame.asked[0].getWidth(), c.hostWidth);
    EXPECT_EQ(frame.asked[0].getHeight(), c.hostHeight);
    EXPECT_EQ(a.plug->GetEditorWidth(), c.editorWidth);
    EXPECT_EQ(a.plug->GetEditorHeight(), c.editorHeight);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    // getSize reports host pixels, so it must match the scaled size the frame was asked for.
    EXPECT_EQ(size.getWidth(), c.hostWidth);
  }
  frame.accept = false;
  // A refusing frame must make EditorResizeFromUI report failure.
  EXPECT_FALSE(a.plug->EditorResizeFromUI(800, 600, true));
  scaling->release();
  // The frame is detached before the view is released, so the view cannot call back into the
  // stack-held frame.
  view->setFrame(nullptr);
  view->release();
  a.effect->terminate();
}

TEST(Vst3Adapter, MidiOutLeavesInFrameOrder) {
  Adapter a;
  // 64-bit samples, matching the channelBuffers64 set on the output bus below.
  ProcessSetup setup = {kRealtime, kSample64, 128, 48000.0};
  ASSERT_EQ(a.effect->setupProcessing(setup), kResultOk);
  ASSERT_EQ(a.effect->setActive(true), kResultOk);
  EventList in;
  // Events go in out of frame order (5, 90, 40, 40), so the sorted output must read 5, 40, 40, 90.
  in.AddNoteOn(5, 60, 0.5f);
  in.AddNoteOn(90, 62, 0.5f);
  in.AddNoteOff(40, 60);
  in.AddNoteOn(40, 64, 0.0f);  // velocity 0 still plays: a VST3 note-on is never a release
  EventList out;
  std::vector<double> left(128), right(128);
  double* channels[2] = {left.data(), right.data()};
  AudioBusBuffers bus = {};
  bus.numChannels = 2;
  bus.channelBuffers64 = channels;
  ProcessData data;
  data.symbolicSampleSize = kSample64;
  data.numSamples = 128;
  data.numOutputs = 1;
  data.outputs = &bus;
  data.inputEvents = &in;
  data.outputEvents = &out;
  ASSERT_EQ(a.effect->process(data), kResultOk);
  EXPECT_EQ(left[0], 0.25);
  EXPECT_EQ(right[127], 0.25);
  ASSERT_EQ(out.events.size(), 4u);
  int32 last = -1;
  for (const Event& e : out.events) {
    EXPECT_GE(e.sampleOffset, last);
    last = e.sampleOffset;
  }
  // Same frame: the order the plug-in sent them in (the echo reverses its input).
  EXPECT_EQ(out.events[1].type, Event::kNoteOnEvent);
  EXPECT_EQ(out.events[1].noteOn.pitch, 64);
  // Out index 1 is the note-on with velocity 0. It leaves at the lowest non-zero MIDI velocity,
  // 1/127, rather than 0, so it is never read as a release.
  EXPECT_EQ(out.events[1].noteOn.velocity, 1.0f / 127.0f);
  EXPECT_EQ(out.events[2].type, Event::kNoteOffEvent);
}

TEST(Vst3Adapter, StateLeavesTheStreamAfterItsOwnBytes) {
  Adapter a;
  MemoryStream saved;
  ASSERT_EQ(a.effect->getState(&saved), kResultOk);
  const size_t ours = saved.Bytes().size();
  // ours counts only the bytes the adapter itself wrote.
  EXPECT_EQ(ours, 4u * 8u + 4u);  // the small plug-in's four values, then the bypass flag
  std::vector<uint8_t> bytes = saved.Bytes();
  bytes.insert(bytes.end(), {1, 2, 3});  // what the host keeps after us
  MemoryStream stream(bytes);
  ASSERT_EQ(a.effect->setState(&stream), kResultOk);
  // setState must stop reading at the end of its own bytes; leaving the stream at position 36
  // leaves the host's three bytes unread.
  EXPECT_EQ(stream.Position(), static_cast<int64_t>(ours));
}

TEST(Vst3Events, ConversionsBothWays) {
  struct Case {
    iplug::IMidiMsg msg;
    uint16 type;
  };
  // Channel pressure, pitch bend and program change have no VST3 event of their own here. They
  // travel as legacy MIDI CC out events yet must still convert back to the same status and data
  // bytes.
  const Case cases[] = {
      {{7, 0x93, 60, 100}, Event::kNoteOnEvent},        {{8, 0x83, 60, 64}, Event::kNoteOffEvent},
      {{9, 0xA1, 61, 33}, Event::kPolyPressureEvent},   {{10, 0xB2, 7, 99}, Event::kLegacyMIDICCOutEvent},
      {{11, 0xD4, 77, 0}, Event::kLegacyMIDICCOutEvent}, {{12, 0xE5, 3, 90}, Event::kLegacyMIDICCOutEvent},
      {{13, 0xC6, 12, 0}, Event::kLegacyMIDICCOutEvent},
  };
  // Each message is converted to an event and back; status, both data bytes and the frame offset
  // must survive the round trip.
  for (const Case& c : cases) {
    Event e;
    ASSERT_TRUE(iplug::MidiToEvent(c.msg, e)) << int(c.msg.mStatus);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.sampleOffset, c.msg.mOffset);
    iplug::IMidiMsg back;
    ASSERT_TRUE(iplug::EventToMidi(e, back));
    EXPECT_EQ(back.mStatus, c.msg.mStatus);
    EXPECT_EQ(back.mData1, c.msg.mData1);
    EXPECT_EQ(back.mData2, c.msg.mData2);
    EXPECT_EQ(back.mOffset, c.msg.mOffset);
  }
  Event e;
  EXPECT_FALSE(iplug::MidiToEvent(iplug::IMidiMsg(0, 0xF8, 0, 0), e)) << "clock has no VST3 event";
  e = {};
  e.type = Event::kNoteOnEvent;
  // Pitch 200 lies outside MIDI's 0 to 127, so no message can be made.
  e.noteOn.pitch = 200;
  iplug::IMidiMsg msg;
  EXPECT_FALSE(iplug::EventToMidi(e, msg));
  // Chord events have no MIDI form and must be refused.
  e.type = Event::kChordEvent;
  EXPECT_FALSE(iplug::EventToMidi(e, msg));
  // Mapped pitch bend: 0, the centre and the top.
  EXPECT_EQ(iplug::MidiMappedValueToMidi(1, kPitchBend, 0.0, 3).mData2, 0);
  const iplug::IMidiMsg centre = iplug::MidiMappedValueToMidi(1, kPitchBend, 0.5, 3);
  EXPECT_EQ(centre.mStatus, 0xE1);
  // Pitch bend is 14 bits, with data1 as the low seven and data2 as the high seven; 0.5 maps to
  // the centre, 8192.
  EXPECT_EQ(centre.mData1 | (centre.mData2 << 7), 8192);
  const iplug::IMidiMsg top = iplug::MidiMappedValueToMidi(1, kPitchBend, 7.0, 3);  // clamped
  EXPECT_EQ(top.mData1 | (top.mData2 << 7), 16383);
  // The last argument is the frame offset, and a negative one is clamped to 0.
  EXPECT_EQ(iplug::MidiMappedValueToMidi(0, 64, 1.0, -5).mOffset, 0);
}

TEST(Vst3Strings, Utf16FieldsAreCutAtWholeCharacters) {
  char16 field[6];
  iplug::Utf8ToUtf16Field("A\xC3\xA9\xF0\x9F\x8E\xB9Z", field, 6);  // A, e-acute, a keyboard emoji, Z
  // The six units hold A, e-acute, the emoji as a surrogate pair (two units), Z and the
  // terminator, so the field is exactly full.
  EXPECT_EQ(field[0], u'A');
  EXPECT_EQ(field[1], 0xE9);
  EXPECT_EQ(field[2], 0xD83C);
  EXPECT_EQ(field[3], 0xDFB9);
  EXPECT_EQ(field[4], u'Z');
  EXPECT_EQ(field[5], 0);
  iplug::Utf8ToUtf16Field("ABC\xF0\x9F\x8E\xB9", field, 5);  // no room for the pair: cut before it
  // A, B and C take units 0 to 2. The pair would need 3 and 4, leaving no room for the terminator,
  // so the text ends at unit 3.
  EXPECT_EQ(field[3], 0);
  EXPECT_EQ(iplug::Utf16ToUtf8(u"A\u00e9\U0001F3B9"), "A\xC3\xA9\xF0\x9F\x8E\xB9");
  iplug::Utf8ToUtf16Field("\xFF\xC3", field, 6);  // malformed bytes
  // Each malformed byte becomes its own U+FFFD.
  EXPECT_EQ(field[0], 0xFFFD);
  EXPECT_EQ(field[1], 0xFFFD);
  const char16 lone[] = {0xD800, u'x', 0};
  // A lone high surrogate cannot be encoded, so it becomes U+FFFD, three bytes in UTF-8, and the
  // character after it is kept.
  EXPECT_EQ(iplug::Utf16ToUtf8(lone), "\xEF\xBF\xBDx");
  // A null string converts to the empty string.
  EXPECT_EQ(iplug::Utf16ToUtf8(nullptr), "");
}

}  // namespace
}  // namespace corvanthe::test
