/*
 * Encodes and decodes the editor socket's frames and their payload fields. Appenders write
 * little-endian 32-bit words and length-prefixed texts into a string. Readers take an offset by
 * reference, check for room first and advance it only on success. File dialog requests are built
 * from these pieces, and EditorFrameReader slices whole frames off an accumulating buffer.
 */
#include "framework/EditorWire.h"

#include <algorithm>
#include <cstring>

namespace iplug {

void AppendU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void AppendF32(std::string& out, float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  AppendU32(out, bits);
}

bool ReadU32(std::string_view payload, size_t& offset, uint32_t& value) {
  // The first test stops size minus offset from wrapping when offset is already past the end.
  if (payload.size() < offset || payload.size() - offset < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(payload[offset + i])) << (8 * i);
  offset += 4;
  return true;
}

bool ReadF32(std::string_view payload, size_t& offset, float& value) {
  uint32_t bits = 0;
  if (!ReadU32(payload, offset, bits)) return false;
  std::memcpy(&value, &bits, sizeof value);
  return true;
}

void AppendText(std::string& out, std::string_view text) {
  AppendU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

bool ReadText(std::string_view payload, size_t& offset, std::string& text) {
  // Works on a copy so offset stays put when the length word is read but the text is short; size
  // minus at cannot wrap because ReadU32 succeeded.
  size_t at = offset;
  uint32_t length = 0;
  if (!ReadU32(payload, at, length) || payload.size() - at < length) return false;
  text.assign(payload.substr(at, length));
  offset = at + length;
  return true;
}

std::string EncodeFileDialogRequest(uint32_t id, const FileDialogRequest& request) {
  std::string payload;
  AppendU32(payload, id);
  payload.push_back(request.Save ? 1 : 0);
  AppendText(payload, request.Title);
  AppendText(payload, request.DefaultName);
  AppendText(payload, request.FilterName);
  // Extensions past the limit are dropped, since the decoder refuses any larger count.
  const size_t count = std::min<size_t>(request.Extensions.size(), kMaxDialogExtensions);
  AppendU32(payload, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) AppendText(payload, request.Extensions[i]);
  return payload;
}

bool DecodeFileDialogRequest(std::string_view payload, uint32_t& id, FileDialogRequest& request) {
  size_t offset = 0;
  // At least one byte must follow the id for the save flag; id is already set when this fails.
  if (!ReadU32(payload, offset, id) || offset >= payload.size()) return false;
  // Cleared only after the id is read, so a failed decode can leave request partly filled.
  request = {};
  request.Save = payload[offset++] != 0;
  uint32_t count = 0;
  if (!ReadText(payload, offset, request.Title) || !ReadText(payload, offset, request.DefaultName) ||
      !ReadText(payload, offset, request.FilterName) || !ReadU32(payload, offset, count) ||
      count > kMaxDialogExtensions)
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string extension;
    if (!ReadText(payload, offset, extension)) return false;
    request.Extensions.push_back(std::move(extension));
  }
  // Trailing bytes make the whole request invalid.
  return offset == payload.size();
}

std::string EncodeEditorFrame(EditorMessage type, std::string_view payload) {
  std::string frame;
  frame.reserve(5 + payload.size());
  // The length counts the type byte plus the payload: an empty payload gives length 1 and a 5-byte
  // frame.
  AppendU32(frame, static_cast<uint32_t>(payload.size() + 1));
  frame.push_back(static_cast<char>(type));
  frame.append(payload);
  return frame;
}

bool EditorFrameReader::Next(EditorFrame& frame) {
  if (mBroken) return false;
  // mStart marks the first unread byte; consumed frames stay in mBuffer until compaction below.
  const std::string_view rest = std::string_view(mBuffer).substr(mStart);
  size_t offset = 0;
  uint32_t length = 0;
  if (!ReadU32(rest, offset, length)) return false;
  // A zero length cannot hold the type byte. Broken stays set because the frame boundaries are
  // lost.
  if (length == 0 || length > kMaxEditorFrameBytes) {
    mBroken = true;
    return false;
  }
  // rest holds at least 4 bytes here; a length of 10 waits until 14 bytes are buffered.
  if (rest.size() - 4 < length) return false;
  frame.Type = static_cast<EditorMessage>(static_cast<uint8_t>(rest[4]));
  frame.Payload.assign(rest.substr(5, length - 1));
  mStart += 4 + length;
  // Drop what has been read once it is most of the buffer, so the buffer never grows without end.
  if (mStart > 4096 && mStart * 2 > mBuffer.size()) {
    mBuffer.erase(0, mStart);
    mStart = 0;
  }
  return true;
}

}  // namespace iplug
