/*
 * Opens the file dialogs for page requests and turns each completion into exactly one answer.
 * OpenDialog enforces the one-open-dialog rule through the main object's DialogOpen flag and gives
 * each completion a DialogCompletionState with the request id and a share of AliveFlag. Answer
 * clears DialogOpen before it replies, which lets the next dialog open. Completions first check
 * that the object still lives, then answer with text, true or false, null, or an error object.
 */
#include "bridge/DialogRequests.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/PageMessage.h"
#include "bridge/PresetStore.h"
#include "platform/AudioDecoding.h"
#include "platform/FileReading.h"
#include "platform/FileWriting.h"
#include "platform/Folders.h"
#include "plugin/Corvanthe.h"
#include "plugin/JsonText.h"

namespace corvanthe {

namespace {

// These are the answers for a refused or cancelled dialog: exports answer with a boolean, imports
// with a value or null.
constexpr std::string_view kCancelledExport = "false";
constexpr std::string_view kCancelledImport = "null";

// Opens a dialog unless one is open already, in which case the request is answered at once.
template <typename Show>
void OpenDialog(Corvanthe& plug, int32_t id, std::string_view cancelledAnswer, Show&& show) {
  // A missing dialogs object is also answered as cancelled.
  if (plug.DialogOpen || !plug.Dialogs) {
    plug.SendReply(id, cancelledAnswer);
    return;
  }
  // This is set before show is called, so a completion that runs inside show clears it again
  // through Answer.
  plug.DialogOpen = true;
  // Kept alive by this call: the completion may replace the main object's dialogs meanwhile.
  const std::shared_ptr<FileDialogs> dialogs = plug.Dialogs;
  const std::shared_ptr<std::atomic<bool>> alive = plug.AliveFlag;
  try {
    show(*dialogs, DialogCompletionState{&plug, id, alive});
  } catch (...) {
    // A dialog that failed to open has not answered: the request handler answers instead, and the
    // next dialog may open. One that answered before failing has nothing more to say.
    if (!alive->load()) return;
    if (plug.DialogOpen) {
      plug.DialogOpen = false;
      throw;
    }
  }
}

// Each LF becomes CR LF; a CR already in front of an LF is kept, so CR LF in the text becomes CR
// CR LF.
std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

void DialogCompletionState::Answer(std::string_view answerJson) const {
  if (!PlugAlive()) return;
  Plug->DialogOpen = false;
  Plug->SendReply(Id, answerJson);
}

std::string ExportExtension(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  // "Bass.v2.corvanthe" gives "corvanthe", "Notes" gives the default, and a name ending in a dot
  // gives "".
  return dot == std::string_view::npos ? std::string("corvanthe") : std::string(fileName.substr(dot + 1));
}

std::string ExportSuggestedName(std::string_view fileName) {
  // Everything from the first NUL onward is cut, then everything up to the last slash or
  // backslash; "../x/." leaves ".", which is all dots, so the result is empty.
  fileName = fileName.substr(0, fileName.find('\0'));
  const size_t separator = fileName.find_last_of("/\\");
  if (separator != std::string_view::npos) fileName.remove_prefix(separator + 1);
  if (fileName.find_first_not_of('.') == std::string_view::npos) return {};
  return std::string(fileName);
}

void ExportPresetFile(Corvanthe& plug, int32_t id, const std::string& fileName, const std::string& text) {
  const std::string name = ExportSuggestedName(fileName);
  // When the suggested name comes out empty, the extension is still taken from the page's raw file
  // name.
  const std::string extension = ExportExtension(name.empty() ? fileName : name);
  const std::string title = extension == "corvanthepack" ? "Export the pack" : "Export the preset";
  OpenDialog(plug, id, kCancelledExport, [&](FileDialogs& dialogs, DialogCompletionState state) {
    // The text is captured by value because the completion may run after this call has returned.
    dialogs.ShowSaveFileDialog(title, name, extension, [state, text](const std::string& path) {
      FinishPresetExport(state, text, path);
    });
  });
}

void ImportPresetFile(Corvanthe& plug, int32_t id) {
  OpenDialog(plug, id, kCancelledImport, [](FileDialogs& dialogs, DialogCompletionState state) {
    dialogs.ShowOpenFileDialog("Import a preset or a pack", {"corvanthe", "corvanthepack", "json"},
                               [state](const std::string& path) { FinishPresetImport(state, path); });
  });
}

void ImportAudioFile(Corvanthe& plug, int32_t id, bool isSample) {
  const std::vector<std::string> extensions =
      isSample ? platform::ImportableAudioExtensions() : std::vector<std::string>{"wav"};
  const char* title = isSample ? "Import a sample" : "Import a wavetable (WAV)";
  OpenDialog(plug, id, kCancelledImport, [&](FileDialogs& dialogs, DialogCompletionState state) {
    dialogs.ShowOpenFileDialog(title, extensions, [state, isSample](const std::string& path) {
      FinishAudioImport(state, isSample, path);
    });
  });
}

void FinishPresetExport(const DialogCompletionState& state, const std::string& text, const std::string& path) {
  if (!state.PlugAlive()) return;
  if (path.empty()) {
    state.Answer("false");
    return;
  }
  // WriteFileReplacing returns a value that tests true on failure, so its negation means the file
  // was written.
  const bool written = !platform::WriteFileReplacing(path, WithCrLf(text));
  state.Answer(written ? "true" : "false");
}

void FinishPresetImport(const DialogCompletionState& state, const std::string& path) {
  if (!state.PlugAlive()) return;
  if (path.empty()) {
    state.Answer("null");
    return;
  }
  // No larger than what could have been written: a preset file by savePreset, a pack or other
  // text by an export, whose text came in one page message.
  const bool presetFile = platform::PathFromUtf8(path).extension() == kPresetExtension;
  // Only the preset extension gets the preset-file limit; packs, .json and any other extension get
  // the page-message limit.
  const size_t limit = presetFile ? kMaxPresetFileBytes : kMaxPageMessageBytes;
  std::string text;
  // Only TooLarge is refused; any other status goes on to answer with text as it stands.
  if (platform::ReadWholeFile(path, text, limit) == platform::ReadFileStatus::TooLarge) {
    ReplyError(state, presetFile ? "The file is too large to be a preset (more than 1 MB)."
                                 : "The file is too large to be a preset pack (more than 4 MB).");
    return;
  }
  state.Answer(DumpCompact(nlohmann::json(text)));
}

void ReplyError(const DialogCompletionState& state, const std::string& message) {
  // This goes through Answer, so an error also closes the dialog, and it is dropped once the
  // object is gone.
  state.Answer(DumpCompact(nlohmann::json{{"error", message}}));
}

}  // namespace corvanthe
