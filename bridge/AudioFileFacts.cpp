#include "bridge/AudioFileFacts.h"

#include <cctype>
#include <filesystem>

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

bool ReadWavetableThumbnails(const std::vector<uint8_t>&, nlohmann::json& frames, std::string& message) {
  frames = nullptr;
  message = "Wavetables cannot be read yet.";
  return false;
}

nlohmann::json DescribeSample(const std::string&, const std::string&) { return nullptr; }

}  // namespace corvanthe
