/*
 * Exercises the editor wire format: frames are built with EncodeEditorFrame and the Append
 * helpers, fed to an EditorFrameReader in arbitrary pieces, and pulled out with Next. The reader
 * keeps partial input between Append calls, and once it meets an impossible frame length it
 * reports IsBroken and yields nothing more, even for well-formed bytes after it. File-dialog
 * requests are encoded to a payload and decoded back, and any payload that is too short or too
 * long is refused.
 */
#include "framework/EditorWire.h"

#include <gtest/gtest.h>

#include <random>

namespace iplug {
namespace {

TEST(EditorWire, FramesSurviveAnySplitOfTheByteStream) {
  const std::string big(300000, 'x');
  std::string payload;
  AppendU32(payload, 7);
  AppendF32(payload, 1.5f);
  const std::string stream = EncodeEditorFrame(EditorMessage::kReady, "") +
                             EncodeEditorFrame(EditorMessage::kPageMessage, "{\"msg\":\"CORV\"}") +
                             EncodeEditorFrame(EditorMessage::kEvaluate, big) +
                             EncodeEditorFrame(EditorMessage::kSetBounds, payload);
  // A fixed seed makes the splits repeat from run to run; pieces run from 1 to 70000 bytes, so the
  // 300000-byte frame always arrives over at least five Appends, and headers can be cut anywhere.
  std::mt19937 random(5);
  for (int round = 0; round < 20; ++round) {
    EditorFrameReader reader;
    std::vector<EditorFrame> frames;
    size_t at = 0;
    while (at < stream.size()) {
      const size_t piece = std::min<size_t>(stream.size() - at, 1 + random() % 70000);
      reader.Append(stream.data() + at, piece);
      at += piece;
      // Draining after every Append shows that a frame comes out only once all its bytes are in,
      // and the count of four shows none comes out twice.
      EditorFrame frame;
      while (reader.Next(frame)) frames.push_back(frame);
    }
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].Type, EditorMessage::kReady);
    EXPECT_EQ(frames[0].Payload, "");
    EXPECT_EQ(frames[1].Payload, "{\"msg\":\"CORV\"}");
    EXPECT_EQ(frames[2].Payload, big);
    // The bounds payload is a 32-bit id then a 32-bit float, eight bytes in all, so a third read
    // at the end must fail.
    size_t offset = 0;
    uint32_t id = 0;
    float value = 0;
    ASSERT_TRUE(ReadU32(frames[3].Payload, offset, id));
    ASSERT_TRUE(ReadF32(frames[3].Payload, offset, value));
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(value, 1.5f);
    EXPECT_FALSE(ReadU32(frames[3].Payload, offset, id));
    EXPECT_FALSE(reader.IsBroken());
  }
}

TEST(EditorWire, ImpossibleLengthsBreakTheStreamForGood) {
  // A length of zero, one past kMaxEditorFrameBytes, or the largest 32-bit value breaks the reader
  // at once with only three bytes after it, and the good frame appended afterwards is still
  // refused.
  for (const uint32_t length : {0u, kMaxEditorFrameBytes + 1, 0xFFFFFFFFu}) {
    EditorFrameReader reader;
    std::string bytes;
    AppendU32(bytes, length);
    bytes += "abc";
    reader.Append(bytes.data(), bytes.size());
    EditorFrame frame;
    EXPECT_FALSE(reader.Next(frame));
    EXPECT_TRUE(reader.IsBroken());
    const std::string good = EncodeEditorFrame(EditorMessage::kLoaded, "");
    reader.Append(good.data(), good.size());
    EXPECT_FALSE(reader.Next(frame));
  }
}

TEST(EditorWire, FileDialogRequestsRoundTripAndShortOnesAreRefused) {
  FileDialogRequest request;
  request.Save = true;
  request.Title = "Export the pack";
  request.DefaultName = "Süß pads.corvanthepack";
  request.FilterName = "Corvanthe presets";
  request.Extensions = {"corvanthepack", ""};
  const std::string payload = EncodeFileDialogRequest(42, request);
  uint32_t id = 0;
  FileDialogRequest read;
  ASSERT_TRUE(DecodeFileDialogRequest(payload, id, read));
  EXPECT_EQ(id, 42u);
  EXPECT_TRUE(read.Save);
  EXPECT_EQ(read.Title, request.Title);
  EXPECT_EQ(read.DefaultName, request.DefaultName);
  EXPECT_EQ(read.FilterName, request.FilterName);
  EXPECT_EQ(read.Extensions, request.Extensions);
  // Every cut-short payload, and one with bytes left over, is refused; the id is kept once read.
  for (size_t size = 0; size < payload.size(); ++size) {
    id = 0;
    EXPECT_FALSE(DecodeFileDialogRequest(payload.substr(0, size), id, read)) << size;
    if (size >= 4) {
      EXPECT_EQ(id, 42u);
    }
  }
  EXPECT_FALSE(DecodeFileDialogRequest(payload + "x", id, read));
  // A count beyond the limit is refused before anything is read for it.
  std::string many;
  AppendU32(many, 1);
  many.push_back(0);
  for (int i = 0; i < 3; ++i) AppendText(many, "");
  AppendU32(many, kMaxDialogExtensions + 1);
  EXPECT_FALSE(DecodeFileDialogRequest(many, id, read));
}

TEST(EditorWire, RandomBytesNeverCrashTheReader) {
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    EditorFrameReader reader;
    // Up to 63 bytes, mostly values 0 to 3 with about one in eight fully random, so small lengths
    // and types turn up; every round must end without a crash and with at most 64 frames.
    std::string bytes(random() % 64, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 8 == 0 ? random() : random() % 4);
    reader.Append(bytes.data(), bytes.size());
    EditorFrame frame;
    int frames = 0;
    while (reader.Next(frame)) ++frames;
    EXPECT_LE(frames, 64);
  }
}

}  // namespace
}  // namespace iplug
