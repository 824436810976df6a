#pragma once
// Copying a chosen audio file into the user's Samples or Wavetables folder under a name that does
// not clash with a different file already there: "Kick.wav", then "Kick (2).wav", "Kick (3).wav" ...
// A file whose bytes are already there under its own name is not copied again, and nothing is ever
// overwritten. The page request's answer is built by FinishAudioImport (bridge/DialogRequests.h).

#include <string>
#include <system_error>

namespace corvanthe {

inline constexpr char kImportCopyFailed[] = "The file could not be copied into the folder.";
inline constexpr char kNotReadableAudioSuffix[] = " is not an audio file Corvanthe can read.";

// The import's refusal of a sample file: its name followed by " is not an audio file Corvanthe can
// read.", with the decoder's reason after a colon when it is more than "could not be opened".
std::string NotReadableAudioMessage(const std::string& fileName, const std::string& reason);

// "Kick (2).wav" for ("Kick.wav", 2); the number goes before the last extension, if any.
std::string NumberedFileName(const std::string& fileName, int number);

// Creates the folder with its parents and brings the chosen file into it; importedName is the file
// name it has there. Fails when the folder cannot be made, no free name is found or the copy fails.
std::error_code ImportIntoFolder(const std::string& folder, const std::string& chosenPath, std::string& importedName);

}  // namespace corvanthe
