/*
 * Holds the audio-side settings taken from the configuration, setters that reject invalid values,
 * and a default ProcessBlock that silences the outputs.
 */
#include "framework/IPlugProcessor.h"

#include <algorithm>
#include <cmath>

namespace iplug {

IPlugProcessor::IPlugProcessor(const Config& config)
    : mLatency(config.Latency),
      mPlugType(config.PlugType),
      mDoesMidiIn(config.DoesMidiIn),
      mDoesMidiOut(config.DoesMidiOut) {
  // If parsing fails, there are no channel configurations, so both maxima stay 0 and the default
  // ProcessBlock writes nothing.
  if (!ParseChannelIO(config.ChannelIO, mChannelIO)) mChannelIO.clear();
  for (const ChannelIOConfig& io : mChannelIO) {
    mMaxInputs = std::max(mMaxInputs, io.Inputs);
    mMaxOutputs = std::max(mMaxOutputs, io.Outputs);
  }
}

IPlugProcessor::~IPlugProcessor() = default;

void IPlugProcessor::ProcessBlock(sample** /*inputs*/, sample** outputs, int nFrames) {
  if (!outputs || nFrames <= 0) return;
  for (int c = 0; c < mMaxOutputs; ++c) {
    if (outputs[c]) std::fill(outputs[c], outputs[c] + nFrames, 0.0);
  }
}

void IPlugProcessor::SetSampleRate(double sampleRate) {
  // Non-finite or non-positive rates are ignored, keeping the previous value (48000 at first).
  if (std::isfinite(sampleRate) && sampleRate > 0.0) mSampleRate.store(sampleRate, std::memory_order_relaxed);
}

void IPlugProcessor::SetBlockSize(int blockSize) {
  if (blockSize > 0) mBlockSize.store(blockSize, std::memory_order_relaxed);
}

}  // namespace iplug
