/*
 * Each function passes the question to the platform decoder, the wavetable reader or the sample
 * overview and hands the result back in the form the page's requests use.
 */
#include "bridge/AudioFileFacts.h"

#include "engine/sources/UserWavetable.h"
#include "platform/AudioDecoding.h"
#include "plugin/SampleOverview.h"
#include "plugin/WavetableFiles.h"

namespace corvanthe {

bool HasImportableAudioExtension(const std::string& path) { return IsImportableAudioFile(path); }

// The decoded audio is thrown away; only the success flag and the reason are used.
bool CanDecodeAudioFile(const std::string& path, std::string& reason) {
  platform::DecodedAudio audio;
  return platform::LoadAudioFile(path, audio, reason);
}

bool ReadWavetableThumbnails(const std::string& path, nlohmann::json& frames, std::string& message) {
  std::vector<WavetableThumbnail> thumbnails;
  if (!ReadWavetableFileThumbnails(path, thumbnails, message)) return false;
  // Replaces whatever frames held before, so a file with no thumbnails gives [] and nothing
  // earlier mixes in.
  frames = nlohmann::json::array();
  for (const WavetableThumbnail& thumbnail : thumbnails) frames.push_back(thumbnail);
  return true;
}

nlohmann::json DescribeSample(const std::string& reference, const std::string& path) {
  return GetSampleOverview(reference, path);
}

}  // namespace corvanthe
