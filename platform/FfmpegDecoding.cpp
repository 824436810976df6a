// The decoder for everything our WAV reader does not take: FFmpeg's demuxers and decoders, with
// libswresample turning whatever sample format a decoder gives into planar float.

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/AudioDecoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace corvanthe::platform {

namespace {

constexpr const char* kCannotOpen = kAudioCannotOpen;
constexpr const char* kFormatUnreadable = kAudioFormatUnreadable;
constexpr const char* kNoAudio = kAudioNoAudio;

// Only local files, and only the containers of the importable formats: WAV, FLAC, MP3, MP4/M4A
// ("mov") and ASF (WMA). Anything else a probe might recognise (playlists, network streams,
// concatenation lists, image sequences) is refused before it can open other files.
constexpr char kProtocols[] = "file";
constexpr char kDemuxers[] = "wav,flac,mp3,mov,asf";
// Probing reads at most this many bytes and this much stream time (microseconds) to find the
// streams; the importable formats need far less.
constexpr char kProbeBytes[] = "2000000";
constexpr char kProbeMicroseconds[] = "2000000";

using Clock = std::chrono::steady_clock;

// FFmpeg asks this between reads and inside its probing loops: past the deadline it gives up.
int PastDeadline(void* opaque) { return Clock::now() >= *static_cast<const Clock::time_point*>(opaque) ? 1 : 0; }

struct FormatCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct ResamplerFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

class Options {
 public:
  Options() = default;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  ~Options() { av_dict_free(&mDictionary); }
  void Set(const char* key, const char* value) { av_dict_set(&mDictionary, key, value, 0); }
  AVDictionary** Address() { return &mDictionary; }

 private:
  AVDictionary* mDictionary = nullptr;
};

// A regular file with something in it: opening a FIFO would wait for a writer, a device would never
// end, and some demuxers make an empty stream out of an empty file.
bool IsNonEmptyRegularFile(const std::string& path) {
  struct stat status {};
  return path.find('\0') == std::string::npos && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         status.st_size > 0;
}

// Appends decoded frames to the kept channels until the frame limit is reached. The first frame
// fixes the shape (sample format, channels, rate): some decoders only know it once they decode.
class FrameCollector {
 public:
  FrameCollector(DecodedAudio& audio, double maxSeconds) : mAudio(audio), mMaxSeconds(maxSeconds > 0.0 ? maxSeconds : 0.0) {}

  bool Full() const { return mStarted && mAudio.Channels[0].size() >= mLimit; }
  int Rate() const { return mRate; }
  // The rate of a first frame that was refused for it, else 0.
  int RefusedRate() const { return mRefusedRate; }

  // False when the stream cannot be taken further (an unusable shape, or one that changed midway);
  // what was collected so far stays.
  bool Add(const AVFrame& frame) {
    if (!mStarted && !Start(frame)) return false;
    if (frame.format != mFormat || frame.ch_layout.nb_channels != mFileChannels || frame.sample_rate != mRate)
      return false;
    const int count = frame.nb_samples;
    if (count <= 0) return true;
    for (int c = 0; c < mFileChannels; ++c) {
      if (static_cast<int>(mPlanes[c].size()) < count) mPlanes[c].resize(count);
      mPlanePointers[c] = reinterpret_cast<uint8_t*>(mPlanes[c].data());
    }
    const int converted = swr_convert(mResampler.get(), mPlanePointers.data(), count,
                                      const_cast<const uint8_t**>(frame.extended_data), count);
    if (converted < 0) return false;
    const uint64_t have = mAudio.Channels[0].size();
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(converted), mLimit - have);
    for (size_t c = 0; c < mAudio.Channels.size(); ++c) {
      std::vector<float>& channel = mAudio.Channels[c];
      for (uint64_t i = 0; i < take; ++i) {
        const float value = mPlanes[c][i];
        channel.push_back(std::isfinite(value) ? value : 0.0f);
      }
    }
    return true;
  }

 private:
  bool Start(const AVFrame& frame) {
    mFileChannels = frame.ch_layout.nb_channels;
    mRate = frame.sample_rate;
    mFormat = static_cast<AVSampleFormat>(frame.format);
    if (mFileChannels >= 1 && !IsUsableAudioRate(mRate)) mRefusedRate = mRate;
    if (mFileChannels < 1 || !IsUsableAudioRate(mRate) || mFormat == AV_SAMPLE_FMT_NONE) return false;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, mFileChannels);
    SwrContext* resampler = nullptr;
    // The same layout and rate on both sides: only the sample format changes, and the channels keep
    // their order in the file.
    const int made =
        swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_FLTP, mRate, &layout, mFormat, mRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    mResampler.reset(resampler);
    if (made < 0 || resampler == nullptr || swr_init(resampler) < 0) return false;
    mPlanes.resize(mFileChannels);
    mPlanePointers.resize(mFileChannels);
    mLimit = static_cast<uint64_t>(static_cast<double>(mRate) * mMaxSeconds);
    mAudio.Channels.assign(mFileChannels < 2 ? 1 : 2, {});
    mStarted = true;
    return true;
  }

  DecodedAudio& mAudio;
  double mMaxSeconds;
  bool mStarted = false;
  int mFileChannels = 0;
  int mRate = 0;
  int mRefusedRate = 0;
  AVSampleFormat mFormat = AV_SAMPLE_FMT_NONE;
  uint64_t mLimit = 0;
  std::unique_ptr<SwrContext, ResamplerFreer> mResampler;
  std::vector<std::vector<float>> mPlanes;
  std::vector<uint8_t*> mPlanePointers;
};

// Receives every frame the decoder has ready; false when collecting should stop.
bool DrainDecoder(AVCodecContext* decoder, AVFrame* frame, FrameCollector& collector) {
  for (;;) {
    const int received = avcodec_receive_frame(decoder, frame);
    if (received == AVERROR_EOF) return false;
    // Nothing ready yet, or a damaged frame: go on with the next packet.
    if (received < 0) return true;
    const bool added = collector.Add(*frame);
    av_frame_unref(frame);
    if (!added || collector.Full()) return false;
  }
}

}  // namespace

bool DecodeWithFfmpeg(const std::string& path, double maxSeconds, DecodedAudio& audio, std::string& message,
                      double timeBudgetSeconds) {
  audio.Channels.clear();
  audio.SampleRate = 0.0f;
  if (!IsNonEmptyRegularFile(path)) {
    message = kCannotOpen;
    return false;
  }
  Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(timeBudgetSeconds > 0.0 ? timeBudgetSeconds : 0.0));
  const auto tooLate = [&] { return Clock::now() >= deadline; };

  Options options;
  options.Set("protocol_whitelist", kProtocols);
  options.Set("format_whitelist", kDemuxers);
  options.Set("probesize", kProbeBytes);
  options.Set("analyzeduration", kProbeMicroseconds);
  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) {
    message = kAudioOutOfMemory;
    return false;
  }
  opened->interrupt_callback.callback = PastDeadline;
  opened->interrupt_callback.opaque = &deadline;
  // The explicit scheme keeps a file name with a colon in it from being read as another protocol.
  const std::string url = "file:" + path;
  // On failure FFmpeg frees the context itself.
  if (avformat_open_input(&opened, url.c_str(), nullptr, options.Address()) < 0) {
    message = tooLate() ? kAudioTooSlow : kCannotOpen;
    return false;
  }
  const std::unique_ptr<AVFormatContext, FormatCloser> input(opened);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) {
    message = tooLate() ? kAudioTooSlow : kCannotOpen;
    return false;
  }

  // Nothing recognisable in it (an empty file, for one).
  if (input->nb_streams == 0) {
    message = kCannotOpen;
    return false;
  }
  int streamIndex = -1;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      streamIndex = static_cast<int>(i);
      break;
    }
  }
  if (streamIndex < 0) {
    message = kFormatUnreadable;
    return false;
  }
  const AVCodecParameters* parameters = input->streams[streamIndex]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  const std::unique_ptr<AVCodecContext, CodecFreer> decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
  if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    message = kFormatUnreadable;
    return false;
  }
  const int channels = decoder->ch_layout.nb_channels;
  const int rate = decoder->sample_rate;
  if (channels < 1 || rate <= 0) {
    message = kFormatUnreadable;
    return false;
  }
  if (!IsUsableAudioRate(rate)) {
    message = AudioRateMessage(rate);
    return false;
  }
  // Everything else in the file is skipped without being decoded.
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (static_cast<int>(i) != streamIndex) input->streams[i]->discard = AVDISCARD_ALL;

  FrameCollector collector(audio, maxSeconds);

  const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  bool collecting = packet && frame;
  bool timedOut = false;
  while (collecting) {
    if (tooLate()) {
      timedOut = true;
      break;
    }
    if (av_read_frame(input.get(), packet.get()) < 0) {
      timedOut = tooLate();
      // The end of the file, or a read that failed: flush what the decoder still holds.
      if (!timedOut && avcodec_send_packet(decoder.get(), nullptr) >= 0)
        DrainDecoder(decoder.get(), frame.get(), collector);
      break;
    }
    if (packet->stream_index == streamIndex) {
      // A damaged packet is skipped; the decoder resynchronises on the next good one.
      if (avcodec_send_packet(decoder.get(), packet.get()) >= 0)
        collecting = DrainDecoder(decoder.get(), frame.get(), collector);
    }
    av_packet_unref(packet.get());
  }

  if (timedOut) {
    // Part of a file is not what the user chose; a file this slow is refused whole.
    audio.Channels.clear();
    message = kAudioTooSlow;
    return false;
  }
  if (audio.Frames() <= 3) {
    audio.Channels.clear();
    // A decoder whose frames name a rate outside the budget gave nothing: say so.
    message = collector.RefusedRate() != 0 ? AudioRateMessage(collector.RefusedRate()) : kNoAudio;
    return false;
  }
  audio.SampleRate = static_cast<float>(collector.Rate());
  return true;
}

void QuietFfmpegLog() { av_log_set_level(AV_LOG_QUIET); }

}  // namespace corvanthe::platform
