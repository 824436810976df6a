#pragma once
// What the plug-in and its editor process say to each other over their socket: frames of a 32-bit
// little-endian length, then that many bytes, the first of which names the message. Numbers inside
// payloads are little-endian too. Nothing here touches the socket; both sides feed bytes in and
// take frames out.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/IWebView.h"

namespace iplug {

enum class EditorMessage : uint8_t {
  // Plug-in to editor.
  kLoadFile = 1,       // UTF-8 path
  kLoadURL = 2,        // address
  kLoadHTML = 3,       // page text
  kEvaluate = 4,       // uint32 request id (0: no result wanted), then the script
  kAddUserScript = 5,  // script run at the start of every page
  kSetBounds = 6,      // five float32: x, y, width, height (unscaled pixels), scale
  kPostKey = 7,        // int32 key code, uint8 1 for a key-up
  kShowFileDialog = 8, // EncodeFileDialogRequest
  // Editor to plug-in.
  kReady = 64,         // the view exists
  kLoaded = 65,        // a navigation completed successfully
  kPageMessage = 66,   // JSON text the page posted
  kScriptResult = 67,  // uint32 request id, then the result as JSON text ("" when the script failed)
  kFileDialogResult = 68,  // uint32 dialog id, then the chosen path ("" when cancelled)
};

// Frames longer than this are refused as broken (the parameter list is far below it).
inline constexpr uint32_t kMaxEditorFrameBytes = 64u << 20;

std::string EncodeEditorFrame(EditorMessage type, std::string_view payload);

// Payload helpers.
void AppendU32(std::string& out, uint32_t value);
void AppendF32(std::string& out, float value);
// Reads at offset and advances it; false when the payload is too short.
bool ReadU32(std::string_view payload, size_t& offset, uint32_t& value);
bool ReadF32(std::string_view payload, size_t& offset, float& value);
// Texts travel as a uint32 byte count and the bytes.
void AppendText(std::string& out, std::string_view text);
bool ReadText(std::string_view payload, size_t& offset, std::string& text);

// A file dialog asked of the editor: uint32 dialog id, uint8 1 for a save dialog, the title,
// default name and filter name as texts, a uint32 count and that many extension texts.
inline constexpr uint32_t kMaxDialogExtensions = 64;
std::string EncodeFileDialogRequest(uint32_t id, const FileDialogRequest& request);
// False when the payload is not a whole request; id is read whenever it is there.
bool DecodeFileDialogRequest(std::string_view payload, uint32_t& id, FileDialogRequest& request);

struct EditorFrame {
  EditorMessage Type = EditorMessage::kReady;
  std::string Payload;
};

// Collects bytes as they arrive and hands out whole frames.
class EditorFrameReader {
 public:
  void Append(const char* bytes, size_t size) { mBuffer.append(bytes, size); }
  // The next whole frame; false when none is complete yet or the stream is broken.
  bool Next(EditorFrame& frame);
  // A frame announced an impossible length; nothing more can be read from this stream.
  bool IsBroken() const { return mBroken; }

 private:
  std::string mBuffer;
  size_t mStart = 0;
  bool mBroken = false;
};

}  // namespace iplug
