#pragma once
// The audio side of a plug-in: the operations the audio thread calls and what it may ask for while
// processing (sample rate, block size, transport, MIDI out).

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/Config.h"
#include "framework/IMidiMsg.h"
#include "framework/IPlugConstants.h"
#include "framework/IPlugStructs.h"

namespace iplug {

class IPlugProcessor {
 public:
  explicit IPlugProcessor(const Config& config);
  IPlugProcessor(const IPlugProcessor&) = delete;
  IPlugProcessor& operator=(const IPlugProcessor&) = delete;
  virtual ~IPlugProcessor();

  // Audio thread. Outputs hold NOutChannels() arrays of at least nFrames; by default they are silenced.
  virtual void ProcessBlock(sample** inputs, sample** outputs, int nFrames);
  // Audio thread, before the ProcessBlock of the block the message belongs to.
  virtual void ProcessMidiMsg(const IMidiMsg& /*msg*/) {}
  virtual void ProcessSysEx(const ISysEx& /*msg*/) {}
  // Never concurrently with ProcessBlock; sample rate and block size are current.
  virtual void OnReset() {}
  virtual void OnActivate(bool /*active*/) {}

  // What a host that may skip silent blocks learns after each block: the plug-in sounds, only its
  // tail rings (the input has stopped), or it is silent and stays so until an event arrives.
  enum class QuietState { kSounding, kTail, kSilent };
  virtual QuietState GetQuietState() const { return QuietState::kSounding; }
  // Frames the output may ring on after the last note; kInfiniteTailFrames for no end.
  static constexpr int64_t kInfiniteTailFrames = -1;
  virtual int64_t GetTailFrames() const { return kInfiniteTailFrames; }
  // Audio thread: the host skipped this many frames while the plug-in was silent.
  virtual void SkipFrames(int64_t /*frames*/) {}

  // Audio thread: MIDI out at the message's frame offset. False when nothing takes it.
  virtual bool SendMidiMsg(const IMidiMsg& msg) = 0;
  virtual bool SendSysEx(const ISysEx& msg) = 0;

  double GetSampleRate() const { return mSampleRate.load(std::memory_order_relaxed); }
  int GetBlockSize() const { return mBlockSize.load(std::memory_order_relaxed); }
  // Transport of the current block; audio thread.
  const ITimeInfo& GetTimeInfo() const { return mTimeInfo; }
  double GetTempo() const { return mTimeInfo.mTempo; }
  double GetPPQPos() const { return mTimeInfo.mPPQPos; }
  double GetSamplePos() const { return mTimeInfo.mSamplePos; }
  bool GetTransportIsRunning() const { return mTimeInfo.mTransportIsRunning; }
  int GetLatency() const { return mLatency.load(std::memory_order_relaxed); }
  bool GetBypassed() const { return mBypassed.load(std::memory_order_relaxed); }

  bool IsInstrument() const { return mPlugType == kInstrument; }
  bool IsMidiEffect() const { return mPlugType == kMIDIEffect; }
  bool DoesMIDIIn() const { return mDoesMidiIn; }
  bool DoesMIDIOut() const { return mDoesMidiOut; }
  // The largest channel counts of the channel configurations.
  int MaxNInputChannels() const { return mMaxInputs; }
  int MaxNOutputChannels() const { return mMaxOutputs; }
  const std::vector<ChannelIOConfig>& GetChannelIOConfigs() const { return mChannelIO; }

  // Adapters: sample rate and block size with audio stopped, transport before each block.
  void SetSampleRate(double sampleRate);
  void SetBlockSize(int blockSize);
  void SetTimeInfo(const ITimeInfo& timeInfo) { mTimeInfo = timeInfo; }
  void SetLatency(int samples) { mLatency.store(samples, std::memory_order_relaxed); }
  void SetBypassed(bool bypassed) { mBypassed.store(bypassed, std::memory_order_relaxed); }

 private:
  std::atomic<double> mSampleRate{48000.0};
  std::atomic<int> mBlockSize{512};
  std::atomic<int> mLatency{0};
  std::atomic<bool> mBypassed{false};
  ITimeInfo mTimeInfo;
  int mPlugType;
  bool mDoesMidiIn;
  bool mDoesMidiOut;
  std::vector<ChannelIOConfig> mChannelIO;
  int mMaxInputs = 0;
  int mMaxOutputs = 0;
};

}  // namespace iplug
