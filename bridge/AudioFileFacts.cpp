#include "bridge/AudioFileFacts.h"

#include "engine/sources/UserWavetable.h"
#include "platform/AudioDecoding.h"
#include "plugin/SampleOverview.h"

namespace corvanthe {

bool HasImportableAudioExtension(const std::string& path) { return IsImportableAudioFile(path); }

bool CanDecodeAudioFile(const std::string& path) {
  platform::DecodedAudio audio;
  std::string message;
  return platform::LoadAudioFile(path, audio, message);
}

bool ReadWavetableThumbnails(const std::vector<uint8_t>& bytes, nlohmann::json& frames, std::string& message) {
  std::vector<WavetableThumbnail> thumbnails;
  if (!GetWavetableThumbnails(bytes.data(), bytes.size(), thumbnails, message)) return false;
  frames = nlohmann::json::array();
  for (const WavetableThumbnail& thumbnail : thumbnails) frames.push_back(thumbnail);
  return true;
}

nlohmann::json DescribeSample(const std::string& reference, const std::string& path) {
  return GetSampleOverview(reference, path);
}

}  // namespace corvanthe
