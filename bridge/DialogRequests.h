#pragma once
// The page requests answered from a file dialog: export a preset or pack, import one, import an
// audio file as a sample or a wavetable. The request handler opens the dialog and sends nothing;
// the dialog's completion answers exactly once. A completion holds its own share of the main
// object's AliveFlag and does nothing at all once the object is gone. One dialog is open at a time:
// a dialog request that comes while another is open is answered at once as if cancelled.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvanthe {

class Corvanthe;

// What a dialog's completion needs to answer its request, captured when the dialog opens.
struct DialogCompletionState {
  Corvanthe* Plug = nullptr;
  int32_t Id = 0;
  std::shared_ptr<std::atomic<bool>> Alive;

  bool PlugAlive() const { return Plug && Alive && Alive->load(); }
  // Marks the dialog closed and sends the answer; only while the main object lives.
  void Answer(std::string_view answerJson) const;
};

// The extension an export offers: the text after the file name's last '.', "corvanthe" when it has
// none.
std::string ExportExtension(std::string_view fileName);
// The name an export dialog suggests: the page's file name without any folder part, so the dialog
// never starts somewhere the page chose; empty when nothing usable is left.
std::string ExportSuggestedName(std::string_view fileName);

void ExportPresetFile(Corvanthe& plug, int32_t id, const std::string& fileName, const std::string& text);
void ImportPresetFile(Corvanthe& plug, int32_t id);
void ImportAudioFile(Corvanthe& plug, int32_t id, bool isSample);

// Completions; the path is empty when the dialog was cancelled.
// Writes the text with CR LF line ends through a temporary file; answers true, or false when
// cancelled or not written (an old file at the path then stays as it was).
void FinishPresetExport(const DialogCompletionState& state, const std::string& text, const std::string& path);
// Answers the file's text as a JSON string (bytes that are not UTF-8 become replacement
// characters; a file that cannot be read gives ""), or null when cancelled.
void FinishPresetImport(const DialogCompletionState& state, const std::string& path);
// Copies an audio file into the user's Samples or Wavetables folder (bridge/AudioImport.cpp).
void FinishAudioImport(const DialogCompletionState& state, bool isSample, const std::string& path);

// Answers {"error": message}.
void ReplyError(const DialogCompletionState& state, const std::string& message);

}  // namespace corvanthe
