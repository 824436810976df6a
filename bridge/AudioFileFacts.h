#pragma once
// What the page's requests learn about audio files from the decoders and the describers that other
// parts of the plug-in own: whether a file decodes, a wavetable file's frame thumbnails, and a
// sample's overview for the page.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvanthe {

// Whether the file's extension is one of the importable audio kinds: wav, flac, mp3, m4a, wma, in
// any letter case.
bool HasImportableAudioExtension(const std::string& path);
// Whether the file decodes as audio; when not, the decoder's reason.
bool CanDecodeAudioFile(const std::string& path, std::string& reason);
// A wavetable file's thumbnails (up to 8 lists of 64 integers), read with the limits a load has;
// false with the reason (too large, or the reader's message) when it is not a usable wavetable.
bool ReadWavetableThumbnails(const std::string& path, nlohmann::json& frames, std::string& message);
// The sample's overview object for the page under the given reference, or null when it cannot be
// decoded.
nlohmann::json DescribeSample(const std::string& reference, const std::string& path);

}  // namespace corvanthe
