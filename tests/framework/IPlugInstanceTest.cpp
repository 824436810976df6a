/*
 * Checks the plug-in instance through TestPlugin: configuration, the queues that carry parameter
 * changes, MIDI and SysEx between the audio thread, the main thread and the editor, calls out to a
 * recording host, reset and transport state, and saving parameter values to a byte chunk and
 * reading them back. Audio-thread and host changes wait in queues until the UI timer ticks. The
 * tick passes them to the editor and the plug-in's UI hooks, then calls OnIdle. Editor MIDI waits
 * for the next ProcessBuffers call, where it reaches the processor before the block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/framework/TestPlugin.h"

namespace iplug::test {
namespace {

// Returns the position of the first matching log entry, or log.size() when there is none, so
// ordering checks compare plain indices.
size_t IndexOf(const std::vector<std::string>& log, const std::string& entry) {
  return static_cast<size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
}

TEST(IPlugInstance, ConfigurationReachesBothBases) {
  // The API given to the constructor replaces the default VST3 one.
  TestPlugin plugin(kAPIAPP);
  EXPECT_EQ(plugin.NParams(), 4);
  EXPECT_EQ(plugin.GetAPI(), kAPIAPP);
  EXPECT_STREQ(plugin.GetPluginName(), "Tester");
  EXPECT_EQ(plugin.GetPluginVersionStr(), "1.2.3");
  EXPECT_EQ(plugin.GetUniqueID(), MakeFourCC("Test"));
  EXPECT_TRUE(plugin.IsInstrument());
  EXPECT_TRUE(plugin.DoesMIDIIn());
  EXPECT_TRUE(plugin.DoesStateChunks());
  // The "0-2" channel string from TestConfig gives no inputs and two outputs.
  EXPECT_EQ(plugin.MaxNInputChannels(), 0);
  EXPECT_EQ(plugin.MaxNOutputChannels(), 2);
  EXPECT_EQ(plugin.GetEditorWidth(), 800);
  // Valid indices are 0..3, one per parameter; anything else gives null.
  EXPECT_EQ(plugin.GetParam(4), nullptr);
  EXPECT_EQ(plugin.GetParam(-1), nullptr);
  plugin.SetHost("standalone", 0x10000);
  EXPECT_STREQ(plugin.GetHostName(), "standalone");
  // The UI timer is already running after construction, at an interval of 20.
  EXPECT_EQ(plugin.GetUITimer().GetInterval(), 20u);
  EXPECT_TRUE(plugin.GetUITimer().IsRunning());
}

TEST(IPlugInstance, TimerDeliversQueuedNotificationsBeforeIdle) {
  PluginWithEditor editor;
  TestPlugin& plugin = editor.Plugin;
  // Audio thread side: a host automation change and an incoming note.
  plugin.SendParameterValueFromAPI(2, 0.5, true);
  plugin.ProcessMidiFromHost(IMidiMsg(0, 0x90, 60, 100));
  const uint8_t sysex[] = {0xF0, 0x7E, 0x01, 0xF7};
  plugin.ProcessSysExFromHost(ISysEx(0, sysex, 4));
  // Normalized 0.5 on the cutoff's fourth-power curve takes effect at once as 1268.75; the editor
  // is told only on the tick.
  EXPECT_DOUBLE_EQ(plugin.GetParam(2)->Value(), 1268.75);
  EXPECT_TRUE(editor.View->Scripts.empty());  // nothing reaches the page before the tick
  plugin.Log.clear();

  plugin.GetUITimer().Tick();
  // The parameter goes out as its normalized value and the note as status 144 with its data bytes,
  // one script each, in queue order.
  EXPECT_EQ(editor.View->TakeScripts(), (std::vector<std::string>{"SPVFD(2, 0.500000)", "SMMFD(144, 60, 100)"}));
  const std::vector<std::string>& log = plugin.Log;
  // The UI hooks for MIDI and SysEx run before OnIdle, and idle is the last thing a tick does.
  ASSERT_LT(IndexOf(log, "idle"), log.size());
  EXPECT_LT(IndexOf(log, "ui midi 144"), IndexOf(log, "idle"));
  EXPECT_LT(IndexOf(log, "ui sysex 4"), IndexOf(log, "idle"));
  EXPECT_EQ(log.back(), "idle");

  // Queues are empty again: the next tick only idles.
  plugin.Log.clear();
  plugin.GetUITimer().Tick();
  EXPECT_TRUE(editor.View->Scripts.empty());
  EXPECT_EQ(plugin.Log, std::vector<std::string>{"idle"});

  // A stopped timer's Tick does nothing, so the log keeps its single entry.
  plugin.GetUITimer().Stop();
  plugin.GetUITimer().Tick();
  EXPECT_EQ(plugin.Log.size(), 1u);
}

TEST(IPlugInstance, HostMidiIsProcessedAndShownToTheEditor) {
  TestPlugin plugin;
  // Host MIDI reaches ProcessMidiMsg at once with its offset kept, and is also queued for the UI
  // hook.
  plugin.ProcessMidiFromHost(IMidiMsg(5, 0xB0, 1, 64));
  ASSERT_EQ(plugin.MidiIn.size(), 1u);
  EXPECT_EQ(plugin.MidiIn[0].mOffset, 5);
  // With no web view the timer still delivers to the plug-in's UI hook, then idles.
  plugin.Log.clear();
  plugin.GetUITimer().Tick();
  EXPECT_EQ(plugin.Log, (std::vector<std::string>{"ui midi 176", "idle"}));
}

TEST(IPlugInstance, EditorMidiReachesTheProcessorBeforeTheBlock) {
  TestPlugin plugin;
  plugin.SendMidiMsgFromUI(IMidiMsg(0, 0x90, 64, 100));
  plugin.SendMidiMsgFromUI(IMidiMsg(0, 0x80, 64, 0));
  const uint8_t sysex[] = {0xF0, 0x01, 0x02, 0x03, 0xF7};
  plugin.SendSysexMsgFromUI(ISysEx(0, sysex, 5));
  // Editor MIDI is only queued; the processor sees nothing until a block is processed.
  EXPECT_TRUE(plugin.MidiIn.empty());
  plugin.Log.clear();

  double left[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  double right[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  sample* outputs[] = {left, right};
  // The queued note-on, note-off and SysEx are handed over in order before ProcessBlock, and the
  // base block leaves both outputs at zero.
  plugin.ProcessBuffers(nullptr, outputs, 8);
  EXPECT_EQ(plugin.Log, (std::vector<std::string>{"midi 144", "midi 128", "sysex 5", "block 8"}));
  EXPECT_EQ(left[7], 0.0);
  EXPECT_EQ(right[0], 0.0);
  EXPECT_EQ(plugin.SysExIn.at(0), std::vector<uint8_t>(sysex, sysex + 5));

  plugin.Log.clear();
  // The queues were drained by the first block, so the second carries no messages.
  plugin.ProcessBuffers(nullptr, outputs, 8);
  EXPECT_EQ(plugin.Log, std::vector<std::string>{"block 8"});
}

TEST(IPlugInstance, AFullEditorMidiQueueDropsTheNewest) {
  TestPlugin plugin;
  // Ten pushes more than the queue holds: the extra ones are refused, so the last message
  // delivered is the last one that fit.
  for (int i = 0; i < kMidiFromEditorQueueSize + 10; ++i) {
    plugin.SendMidiMsgFromUI(IMidiMsg(0, 0x90, static_cast<uint8_t>(i & 127), 1));
  }
  // A zero-frame block with null outputs still drains the queue.
  plugin.ProcessBuffers(nullptr, nullptr, 0);
  ASSERT_EQ(plugin.MidiIn.size(), static_cast<size_t>(kMidiFromEditorQueueSize));
  EXPECT_EQ(plugin.MidiIn.back().mData1, (kMidiFromEditorQueueSize - 1) & 127);
}

TEST(IPlugInstance, EditorChangesReachTheHost) {
  TestPlugin plugin;
  RecordingHost host;
  plugin.SetHostCallbacks(&host);
  plugin.BeginInformHostOfParamChangeFromUI(2);
  plugin.SendParameterValueFromUI(2, 0.5);
  plugin.EndInformHostOfParamChangeFromUI(2);
  // Out-of-range indices reach neither the host nor the parameter.
  plugin.BeginInformHostOfParamChangeFromUI(99);  // no such parameter: nobody is told
  plugin.SendParameterValueFromUI(-3, 0.5);
  EXPECT_EQ(host.Calls, (std::vector<std::string>{"begin 2", "value 2", "end 2"}));
  EXPECT_DOUBLE_EQ(plugin.GetParam(2)->Value(), 1268.75);
  ASSERT_EQ(host.InformedValues.size(), 1u);
  EXPECT_DOUBLE_EQ(host.InformedValues[0], 0.5);
  // The plug-in's own change hook hears the change with the UI as its source.
  EXPECT_EQ(plugin.Log.back(), "param 2 source " + std::to_string(kUI));

  // The host hears the value the parameter took, not the one asked for.
  plugin.SendParameterValueFromUI(3, 0.52);
  EXPECT_EQ(plugin.GetParam(3)->Value(), 1.0);
  EXPECT_DOUBLE_EQ(host.InformedValues.back(), 25.0 / 48.0);

  // The message's offset survives the trip to the host.
  EXPECT_TRUE(plugin.SendMidiMsg(IMidiMsg(3, 0x90, 60, 1)));
  ASSERT_EQ(host.MidiOut.size(), 1u);
  EXPECT_EQ(host.MidiOut[0].mOffset, 3);

  EXPECT_TRUE(plugin.EditorResizeFromUI(1000, 700, true));
  EXPECT_EQ(host.Calls.back(), "resize 1000x700");
  EXPECT_EQ(plugin.GetEditorWidth(), 1000);
  // Sizes beyond the configured limits are taken at the nearest limit, by the editor and the host.
  EXPECT_TRUE(plugin.EditorResizeFromUI(10, 5000, true));
  // Width 10 is raised to the minimum 400, and height 5000 is lowered to the maximum 1200.
  EXPECT_EQ(host.Calls.back(), "resize 400x1200");
  EXPECT_EQ(plugin.GetEditorWidth(), 400);
  EXPECT_EQ(plugin.GetEditorHeight(), 1200);
  // A host that refuses is told so; the editor keeps the size the page asked for.
  host.AcceptResize = false;
  EXPECT_FALSE(plugin.EditorResizeFromUI(900, 650, true));
  EXPECT_EQ(plugin.GetEditorWidth(), 900);
}

TEST(IPlugInstance, WithoutAHostNothingIsToldAndNothingBreaks) {
  TestPlugin plugin;
  // With no host callbacks set, the calls are dropped but the parameter still changes: 1.0 on the
  // 3-item enum is item 2. Sending MIDI or SysEx reports false, while a resize still reports true.
  plugin.BeginInformHostOfParamChangeFromUI(1);
  plugin.SendParameterValueFromUI(1, 1.0);
  plugin.EndInformHostOfParamChangeFromUI(1);
  EXPECT_EQ(plugin.GetParam(1)->Int(), 2);
  EXPECT_FALSE(plugin.SendMidiMsg(IMidiMsg(0, 0x90, 60, 1)));
  EXPECT_FALSE(plugin.SendSysEx(ISysEx()));
  EXPECT_TRUE(plugin.EditorResizeFromUI(10, 10, true));
}

TEST(IPlugInstance, MainThreadHostChangesReachTheEditorAsOneBatchPerTick) {
  PluginWithEditor editor;
  TestPlugin& plugin = editor.Plugin;
  // The plug-in hears of each change at once; the editor on the next tick.
  plugin.SetParameterValueFromMainThread(3, 12.0, false);
  EXPECT_EQ(plugin.Log.back(), "param 3 source " + std::to_string(kHost));
  // Index 7 is past the four parameters.
  plugin.SetParameterValueFromMainThread(7, 1.0, true);  // ignored
  EXPECT_TRUE(editor.View->Scripts.empty());
  plugin.GetUITimer().Tick();
  // Pitch 12 reaches the page as (12 + 24) / 48 = 0.75.
  EXPECT_EQ(editor.View->TakeScripts(), std::vector<std::string>{"SPVFD(3, 0.750000)"});

  // Automation at full rate, from the host's main thread and from the audio thread: one script per
  // tick, each parameter once with its latest value, in the order the parameters first changed.
  for (int step = 0; step <= 1000; ++step) {
    // The last step, 1000, leaves parameter 1 at (1000 % 3) / 2 = 0.5 and parameter 3 at 1.0. The
    // audio-thread 0.25 then replaces parameter 3's value, and parameter 0 joins the batch last.
    plugin.SetParameterValueFromMainThread(1, (step % 3) / 2.0, true);
    plugin.SetParameterValueFromMainThread(3, step / 1000.0, true);
  }
  plugin.SendParameterValueFromAPI(0, 1.0, true);
  plugin.SendParameterValueFromAPI(3, 0.25, true);
  plugin.GetUITimer().Tick();
  // The entries of a batch are joined by semicolons into a single script.
  EXPECT_EQ(editor.View->TakeScripts(),
            std::vector<std::string>{"SPVFD(1, 0.500000);SPVFD(3, 0.250000);SPVFD(0, 1.000000)"});
  plugin.GetUITimer().Tick();
  EXPECT_TRUE(editor.View->Scripts.empty());
}

TEST(IPlugInstance, ResetTakesTheNewRateAndBlockSize) {
  TestPlugin plugin;
  plugin.ResetProcessor(44100.0, 64);
  EXPECT_EQ(plugin.Log.back(), "reset 44100 64");
  plugin.ResetProcessor(-1.0, 0);  // refused values keep the last good ones
  EXPECT_EQ(plugin.Log.back(), "reset 44100 64");
  ITimeInfo time;
  time.mTempo = 93.0;
  time.mPPQPos = 4.5;
  time.mTransportIsRunning = true;
  // Tempo, position and transport state read back through the getters.
  plugin.SetTimeInfo(time);
  EXPECT_EQ(plugin.GetTempo(), 93.0);
  EXPECT_EQ(plugin.GetPPQPos(), 4.5);
  EXPECT_TRUE(plugin.GetTransportIsRunning());
}

TEST(IPlugInstance, ParameterValuesRoundTripThroughAChunk) {
  TestPlugin source;
  source.GetParam(0)->Set(1.0);
  source.GetParam(1)->Set(2.0);
  source.GetParam(2)->Set(440.0);
  source.GetParam(3)->Set(-7.0);
  IByteChunk chunk;
  // Each parameter is stored as one 8-byte double in index order, so 32 bytes, with the toggle's
  // 1.0 first.
  ASSERT_TRUE(source.SerializeState(chunk));
  EXPECT_EQ(chunk.Size(), 4 * 8);
  double first = 0.0;
  chunk.Get(&first, 0);
  EXPECT_EQ(first, 1.0);

  TestPlugin target;
  // Returns the position after the last value read; the plug-in hears one preset-recall change per
  // parameter.
  EXPECT_EQ(target.UnserializeState(chunk, 0), 32);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(target.GetParam(i)->Value(), source.GetParam(i)->Value()) << i;
  EXPECT_EQ(target.ParamChangesFromPresetRecall, 4);

  // One byte short: nothing changes.
  IByteChunk shorter;
  shorter.PutBytes(chunk.GetData(), chunk.Size() - 1);
  TestPlugin untouched;
  // Reading is all or nothing: 31 bytes, a negative start, or a start that leaves only 31 bytes
  // all fail before any parameter changes.
  EXPECT_EQ(untouched.UnserializeParams(shorter, 0), -1);
  EXPECT_EQ(untouched.UnserializeParams(chunk, -1), -1);
  EXPECT_EQ(untouched.UnserializeParams(chunk, 1), -1);
  EXPECT_EQ(untouched.GetParam(2)->Value(), 1000.0);
  EXPECT_EQ(untouched.ParamChangesFromPresetRecall, 0);

  // Out-of-range values go through each parameter's constrain step.
  IByteChunk wild;
  // 7 clamps the toggle to 1, -3 clamps the enum to 0, 1e9 clamps the cutoff to 20000, and 2.6
  // snaps to pitch step 3.
  for (const double v : {7.0, -3.0, 1e9, 2.6}) wild.Put(&v);
  EXPECT_EQ(untouched.UnserializeParams(wild, 0), 32);
  EXPECT_EQ(untouched.GetParam(0)->Value(), 1.0);
  EXPECT_EQ(untouched.GetParam(1)->Value(), 0.0);
  EXPECT_EQ(untouched.GetParam(2)->Value(), 20000.0);
  EXPECT_EQ(untouched.GetParam(3)->Value(), 3.0);

  // A growth limit of 20 bytes cannot hold the 32 needed, so serialization reports failure.
  IByteChunk tooSmall(20);
  EXPECT_FALSE(source.SerializeParams(tooSmall));
}

}  // namespace
}  // namespace iplug::test
