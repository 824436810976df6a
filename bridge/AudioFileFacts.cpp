#include "bridge/AudioFileFacts.h"

#include <cctype>
#include <filesystem>

#include "engine/sources/UserWavetable.h"
#include "platform/AudioDecoding.h"

namespace corvanthe {

bool HasImportableAudioExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (extension.empty()) return false;
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".wav" || extension == ".flac" || extension == ".mp3" || extension == ".m4a" ||
         extension == ".wma";
}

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

nlohmann::json DescribeSample(const std::string&, const std::string&) { return nullptr; }

}  // namespace corvanthe
