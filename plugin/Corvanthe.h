#pragma once
// The main plug-in object, one per instance and the same in every build: it owns the Engine and
// everything that crosses between the host or UI thread and the audio thread. Format adapters
// create it through MakePlug and drive it through the framework's operations.

#include <array>
#include <limits>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/FileDialogs.h"
#include "bridge/BandAnalyzer.h"
#include "engine/Engine.h"
#include "framework/IPlugInstance.h"
#include "plugin/BlockMidiQueue.h"
#include "plugin/DisplayRing.h"
#include "plugin/MeterSums.h"
#include "plugin/SourceSlots.h"
#include "plugin/StateChunk.h"

namespace corvanthe {

// The configuration every build hands to the framework base.
iplug::Config MakeConfig();

// The name a parameter is registered under: the section leads unless the name already starts with
// it (or the section is "mod").
std::string MakeParamDisplayName(const ParamSpec& row);

inline constexpr int kPlayheadsPerSource = 8;
inline constexpr int kScopeWindowFrames = 512;

// Play positions of each source's sample, published after every block for the page.
struct PlayheadFeed {
  std::atomic<float> Positions[kSourceSlotCount][kPlayheadsPerSource] = {};
  // Stored with release order after the positions.
  std::atomic<int32_t> Counts[kSourceSlotCount] = {};
};

// A replaced sample or wavetable, kept alive until the audio thread can no longer be using it.
struct RetiredObject {
  double RetireTime = 0.0;
  std::shared_ptr<const void> Owner;
  uint64_t BlocksAtRetirement = 0;  // audio blocks begun when it left its slot
};

// What the page's scope-mode switch selects.
enum ScopeModeValue : int32_t { kScopeOff = 0, kScopeWave = 1, kScopeSpectrum = 2 };

class Corvanthe : public iplug::IPlugInstance {
 public:
  // Fails with std::filesystem::filesystem_error when a user folder cannot be created.
  explicit Corvanthe(const iplug::InstanceInfo& info);
  ~Corvanthe() override;

  // Audio thread; OnReset never runs concurrently with ProcessBlock.
  void OnReset() override;
  void ProcessMidiMsg(const iplug::IMidiMsg& msg) override;
  // Outputs: left and right, each of at least nFrames. The inputs are not used.
  void ProcessBlock(iplug::sample** inputs, iplug::sample** outputs, int nFrames) override;
  // Audio thread, after a block: what the engine tells the host.
  QuietState GetQuietState() const override;
  int64_t GetTailFrames() const override;
  void SkipFrames(int64_t frames) override;
  void UpdateQuietState(bool valuesCame);

  // Host main thread.
  bool SerializeState(iplug::IByteChunk& chunk) const override;
  // The position after the chunk; startPos when no chunk begins there; -1 when the chunk is
  // damaged, in which case nothing has changed.
  int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;
  // What UnserializeState would answer, without changing anything.
  int CheckState(const iplug::IByteChunk& chunk, int startPos) const override;

  // UI or host main thread: replace the macros and their canonical text, and the 14 targets.
  void ApplyMacros(std::string_view text);
  void ApplyModTargets(const ModTargetList& targets);

  // UI or host main thread: load a sample reference or a wavetable name into slot 0..7, or clear
  // the slot with an empty text. True when the slot now holds it; on failure nothing changes and
  // the message is replaced (a slot out of range, or a wavetable without a whole cycle, leaves it
  // untouched). A stored name (state, preset) may fall back to the file name another system's
  // path would have had (plugin/SampleCatalogue.h).
  bool LoadSampleSlot(int slot, const std::string& reference, std::string& message,
                      NameSource source = NameSource::Named);
  bool LoadWavetableSlot(int slot, const std::string& name, std::string& message,
                         NameSource source = NameSource::Named);
  // Keeps a replaced object alive until ReleaseRetired finds it safe to free.
  void DeferRelease(std::shared_ptr<const void> owner);
  // Drops the retired objects older than a second that the audio thread can no longer hold: it has
  // begun a block since their retirement, or it is not processing.
  void ReleaseRetired();

  // The editor's initialisation action: loads the page from the resources folder.
  void LoadPage();

  // ---- Editor page (bridge/), UI thread ------------------------------------------------------
  // Requests ("CORV") go to HandlePageRequest, everything else to the framework's handler.
  void OnMessageFromWebView(const char* jsonText) override;
  void OnUIOpen() override;
  // Also resets the sent copies, so that a page opened later is told everything.
  void OnUIClose() override;
  // Answers one request exactly once (at once, or later from a dialog's completion).
  void HandlePageRequest(int32_t id, const std::string& name, const std::string& argsText);
  // Dropped while no page is ready.
  void SendReply(int32_t id, std::string_view answerJson);
  void SendEvent(std::string_view name, std::string_view payloadJson);
  void ResetSentCopies();

  // The whole UI description with every current value; refreshes the sent copies it covers.
  std::string BuildStateSnapshot();
  // UI timer, after the framework's own notifications: the release sweep, then (page ready) what
  // changed since it was last sent, then the display feeds.
  void OnIdle() override;
  void PushPageChanges();
  // Shows the about box as a page event when a page is ready.
  bool OnHostRequestingAboutBox() override;
  // Display feeds: each sends at most one event of what arrived since the last call.
  void SendMeter();
  void SendScope();
  void SendSpectrum();

  // ---- Members, in construction order --------------------------------------------------------
  corvanthe::Engine Engine;

  struct {
    std::vector<float> Left;
    std::vector<float> Right;
  } RenderScratch;

  BlockMidiQueue MidiQueue;  // audio thread only
  int32_t ScopeDecimation = 4;
  int32_t ScopeDecimationPhase = 0;
  ScopeFrameRing ScopeRing;
  SpectrumSampleRing SpectrumRing;

  // Switches the page sets; read once per block.
  std::atomic<int32_t> ScopeMode{kScopeWave};
  std::atomic<bool> ScopeInSpectrum{true};
  std::atomic<bool> MeterOn{true};
  std::atomic<int32_t> MidiInputChannel{0};  // 0 every channel, 1..16 that channel only
  std::atomic<bool> MidiChannelChanged{false};

  bool ShowMoves = false;
  std::string SentMoves;
  MeterSums MeterAccumulators;
  // Notes of the playing voices: bit n of word 0 for notes 0..63, bit n - 64 of word 1.
  std::atomic<uint64_t> HeldNoteMask[2] = {};
  PlayheadFeed PlayheadPositions;

  // Page side: change detection and display state.
  bool PageReady = false;
  std::shared_ptr<std::atomic<bool>> AliveFlag = std::make_shared<std::atomic<bool>>(true);
  // The file dialogs of the page's import and export requests: a plug-in's are shown by its editor
  // process (cancelled at once while no editor is open); the application puts its own in place.
  std::shared_ptr<FileDialogs> Dialogs = std::make_shared<EditorFileDialogs>(*this);
  bool DialogOpen = false;  // one dialog at a time; requests meanwhile are answered at once
  int32_t IdleTickCount = 0;
  std::array<double, kParamCount> SentParamValues{};
  // The push's last reading of each parameter, plain and normalised: a value that has not moved
  // needs no new conversion on the next tick (NaN reads as moved).
  std::array<double, kParamCount> PushReadPlain = [] {
    std::array<double, kParamCount> unread;
    unread.fill(std::numeric_limits<double>::quiet_NaN());
    return unread;
  }();
  std::array<double, kParamCount> PushReadNormalized{};
  // ParamStoreCount() read before the push's last pass over the values; all ones forces the next
  // pass. A count that has not moved means no value has either: the pass is skipped.
  uint64_t PushParamStores = ~uint64_t{0};
  uint64_t SentNoteMask[2] = {~uint64_t{0}, ~uint64_t{0}};
  std::array<float, kScopeWindowFrames> ScopeWindows[2] = {};
  bool ScopeSilent = false;
  bool SpectrumQuiet = false;
  bool MeterSilent = false;
  bool PlayheadsSent = false;
  std::unique_ptr<SpectrumAnalyzer> Analyzer;  // created by the first SendSpectrum

  std::string PresetName;
  std::string SentPresetName = std::string(1, '\x01');  // never a real name: the first push sends
  SlotNameList TableNames;
  SlotNameList SampleNames;
  SlotNameList SentTableNames;
  SlotNameList SentSampleNames;
  ModTargetList ModTargets;
  ModTargetList SentModTargets;
  std::string MacrosText = "{}";
  std::string SentMacrosText = "{}";
  std::array<std::shared_ptr<const UserWavetable>, kSourceSlotCount> WavetableSlots;
  std::array<std::shared_ptr<const Sample>, kSourceSlotCount> SampleSlots;
  std::vector<RetiredObject> DeferredReleaseList;
  // Audio thread: blocks begun, and whether one is running now (read by the release sweep).
  std::atomic<uint64_t> AudioBlocksStarted{0};
  std::atomic<bool> AudioInBlock{false};
  // The release sweep's clock; tests put their own here.
  double (*ReleaseClock)() = &NowSeconds;

 private:
  void RegisterParameters();
  void RenderUntil(int32_t target);
  // One message of the block, already inside the channel filter; answers whether it is forwarded.
  bool ApplyMidiMsg(const iplug::IMidiMsg& msg);
  void SendBlockMidiOut(int32_t frames);
  void PublishFeeds(const iplug::sample* left, const iplug::sample* right, int32_t frames);
  void RestoreSlots(const SlotNameList& tables, const SlotNameList& samples);

  // A message that goes to MIDI out, with how many engine note events came before it, so the
  // block's output leaves in the order things happened.
  struct ForwardedMsg {
    iplug::IMidiMsg Msg;
    int32_t NoteEventsBefore = 0;
  };

  // Per-block render state.
  int32_t mRenderPosition = 0;
  // ParamStoreCount() when the engine last took every parameter value; all ones before.
  uint64_t mParamStoresTaken = ~uint64_t{0};
  // What the host learns after each block (the tail is also read by the host's other threads):
  // the state after the last block, the tail worked out when values came in and now and then.
  QuietState mQuietState = QuietState::kSounding;
  std::atomic<int64_t> mTailFrames{kInfiniteTailFrames};
  int32_t mBlocksSinceTail = 0;
  iplug::sample* mOutLeft = nullptr;
  iplug::sample* mOutRight = nullptr;
  ForwardedMsg mForwarded[BlockMidiQueue::kCapacity];
  int32_t mForwardedCount = 0;
};

// Creates an instance while holding a process-wide lock, so that constructors (which build the
// process-wide tables on first use) never run at the same time. Passes a constructor failure on.
std::unique_ptr<Corvanthe> MakePlug(const iplug::InstanceInfo& info);

}  // namespace corvanthe
