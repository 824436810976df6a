// The application's format adapter: queued input before the block, a copy for the editor, no
// transport, and MIDI out in each message's own length.

#include <gtest/gtest.h>

#include "framework/app/IPlugAPP.h"
#include "tests/app/AppTestSupport.h"

namespace iplug {
namespace {

// Records the bytes of each message it is given and reports each send as delivered.
struct RecordingOutput final : IAppMidiOutput {
  std::vector<std::vector<uint8_t>> Sent;
  bool SendBytes(const uint8_t* bytes, size_t size) override {
    Sent.emplace_back(bytes, bytes + size);
    return true;
  }
};

// Logs what reaches the editor side, next to the Events the test plugin logs on the audio side.
class EditorWatchingPlugin : public corvanthe::app::test::AppTestPlugin {
 public:
  std::vector<std::string> EditorSaw;
  void OnMidiMsgUI(const IMidiMsg& msg) override { EditorSaw.push_back("midi " + std::to_string(msg.mStatus)); }
  void OnSysexMsgUI(const ISysEx& msg) override { EditorSaw.push_back("sysex " + std::to_string(msg.mSize)); }
};

// Device input queued on the app goes to the plugin before the page's note sent from the UI, and
// both come before the block. Tempo 0 and not running mean no transport. A zero-length SysEx is
// refused. The editor sees only the device's input, and only after the UI timer ticks.
TEST(IPlugAPP, QueuedInputReachesThePluginAndTheEditorBeforeTheBlock) {
  auto owned = std::make_unique<EditorWatchingPlugin>();
  EditorWatchingPlugin& plug = *owned;
  IPlugAPP app(std::move(owned));
  EXPECT_EQ(plug.GetHostCallbacks(), &app);
  EXPECT_TRUE(app.QueueMidiInput(IMidiMsg(0, 0x90, 60, 100)));
  const uint8_t bytes[] = {0xF0, 0x01, 0xF7};
  EXPECT_TRUE(app.QueueSysExInput(ISysEx(0, bytes, 3)));
  EXPECT_FALSE(app.QueueSysExInput(ISysEx(0, bytes, 0)));
  // The page's own note, queued on the UI thread, follows the device's input.
  plug.SendMidiMsgFromUI(IMidiMsg(0, 0x91, 62, 90));
  double left[64];
  double right[64];
  double* outputs[] = {left, right};
  // The block is run with no input buffers.
  app.ProcessAppBlock(nullptr, outputs, 64);
  EXPECT_EQ(plug.Events, (std::vector<std::string>{"midi 144 60 100", "sysex 3", "midi 145 62 90", "block 64"}));
  EXPECT_EQ(plug.TemposSeen, std::vector<double>{0.0});
  EXPECT_EQ(plug.RunningSeen, std::vector<bool>{false});
  plug.GetUITimer().Tick();
  EXPECT_EQ(plug.EditorSaw, (std::vector<std::string>{"midi 144", "sysex 3"}));
}

TEST(IPlugAPP, ShortMessagesLeaveInTheirOwnLength) {
  struct Case {
    uint8_t Status;
    int Length;
  };
  // Each status byte is paired with its expected length; a length of 0 means the status cannot be
  // sent on its own.
  const Case cases[] = {{0x00, 0}, {0x7F, 0}, {0x80, 3}, {0x9F, 3}, {0xA0, 3}, {0xB5, 3}, {0xC0, 2},
                        {0xCF, 2}, {0xD3, 2}, {0xE0, 3}, {0xF0, 0}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2},
                        {0xF6, 1}, {0xF7, 0}, {0xF8, 1}, {0xFE, 1}, {0xFF, 1}};
  auto owned = std::make_unique<corvanthe::app::test::AppTestPlugin>();
  IPlugInstance& plug = *owned;
  IPlugAPP app(std::move(owned));
  // With no output port set, sending fails.
  EXPECT_FALSE(plug.SendMidiMsg(IMidiMsg(0, 0x90, 1, 2)));  // no port yet
  RecordingOutput output;
  app.SetMidiOutput(&output);
  for (const Case& c : cases) {
    output.Sent.clear();
    EXPECT_EQ(ShortMessageLength(c.Status), c.Length) << int(c.Status);
    // SendMidiMsg returns true only for statuses with a length; then exactly one message leaves,
    // holding the first Length bytes of status and both data bytes.
    EXPECT_EQ(plug.SendMidiMsg(IMidiMsg(40, c.Status, 0x12, 0x34)), c.Length > 0);
    if (c.Length == 0) continue;
    ASSERT_EQ(output.Sent.size(), 1u);
    const std::vector<uint8_t> expected = std::vector<uint8_t>{c.Status, 0x12, 0x34};
    EXPECT_EQ(output.Sent[0], std::vector<uint8_t>(expected.begin(), expected.begin() + c.Length));
  }
  // Removing the output returns sending to the no-port state.
  app.SetMidiOutput(nullptr);
  EXPECT_FALSE(plug.SendMidiMsg(IMidiMsg(0, 0x90, 1, 2)));
}

}  // namespace
}  // namespace iplug
