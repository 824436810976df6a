/*
 * Builds Standard MIDI Files byte by byte and checks what ParseMidiFile makes of them: which
 * events are kept, their times in seconds, and the error text for broken input. The helpers
 * Header, AppendChunk and Track put a file together in order: the header chunk, then track chunks,
 * each closed by an end-of-track meta event. Parse hands the finished bytes to the parser as a
 * span. The tests cover a plain format 0 file, a format 1 file with a tempo map and filtered event
 * kinds, SMPTE time-code division, a table of malformed inputs, and a seeded mutation loop whose
 * parsed results must stay well formed.
 */
#include "tools/render/MidiFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>

namespace corvanthe {
namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

// Writes big-endian, as every length and field in the file format is, so 6 becomes 00 00 00 06.
void Append32(Bytes& out, uint32_t v) {
  Append(out, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

// The header chunk always declares length 6, then gives format, track count and division as
// big-endian 16-bit values, 14 bytes in all; the format 1 test relies on that size.
Bytes Header(uint16_t format, uint16_t tracks, uint16_t division) {
  Bytes out{'M', 'T', 'h', 'd'};
  Append32(out, 6);
  Append(out, {uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
               uint8_t(division >> 8), uint8_t(division)});
  return out;
}

// Only the first four characters of id are copied. The length written is the body's real size, so
// a test that wants a length that lies has to change the bytes afterwards.
void AppendChunk(Bytes& out, const char* id, const Bytes& body) {
  out.insert(out.end(), id, id + 4);
  Append32(out, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

// Track bodies are written as raw bytes: delta times are single bytes below 0x80 unless given
// as multi-byte quantities explicitly.
const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// Adds end-of-track with delta 0, so Track({}) gives a track holding nothing but that meta event.
Bytes Track(Bytes body) {
  body.insert(body.end(), kEndOfTrack.begin(), kEndOfTrack.end());
  return body;
}

Bytes SimpleFile() {
  Bytes file = Header(0, 1, 96);
  // Note 60 on at 0, off after 96 ticks (a quarter note, 0.5 s at the default 120 BPM).
  AppendChunk(file, "MTrk", Track({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}));
  return file;
}

// Wraps the vector in a span; the parser fills file and error and returns whether the bytes were
// accepted.
bool Parse(const Bytes& bytes, MidiFile& file, std::string& error) {
  return ParseMidiFile(std::span<const uint8_t>(bytes.data(), bytes.size()), file, error);
}

TEST(MidiFile, ReadsAFormatZeroFile) {
  MidiFile file;
  std::string error;
  ASSERT_TRUE(Parse(SimpleFile(), file, error)) << error;
  // The note-off with status 0x80 is kept as its own event. Its time comes from 96 ticks at 96 per
  // quarter and the default 500000 µs per quarter, which gives 0.5 s.
  ASSERT_EQ(file.Events.size(), 2u);
  EXPECT_EQ(file.Events[0].Status, 0x90);
  EXPECT_EQ(file.Events[0].Data1, 60);
  EXPECT_EQ(file.Events[0].Data2, 100);
  EXPECT_DOUBLE_EQ(file.Events[0].Seconds, 0.0);
  EXPECT_EQ(file.Events[1].Status, 0x80);
  EXPECT_DOUBLE_EQ(file.Events[1].Seconds, 0.5);
}

TEST(MidiFile, FormatOneMergesTracksUnderTheTempoMap) {
  // The division is 100 ticks per quarter. Tempo 0x0F4240 is 1000000 µs per quarter (60 BPM), so
  // the first 100 ticks take 1 s. Tempo 0x07A120 is 500000 µs per quarter (120 BPM) from tick 100,
  // so tick 200 lands at 1 + 0.5 = 1.5 s. The tempo events sit in the first track but time the
  // second track's notes, so the map is shared by all tracks.
  Bytes file = Header(1, 2, 100);
  // Tempo track: 60 BPM from 0, 120 BPM from tick 100.
  AppendChunk(file, "MTrk", Track({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  //
                                   0x64, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}));
  // Notes with running status at ticks 0, 100 and 200; a sysex and a program change skipped;
  // controllers 1 and 64 kept, 7 dropped; a pitch wheel kept.
  AppendChunk(file, "MTrk",
              Track({0x00, 0x91, 60, 90,  0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0xC1, 5,
                     0x64, 0x91, 62, 80,  0x00, 0xB1, 1,    64,   0x00, 7,    100,  0x00,
                     64,   127,  0x64, 0xE1, 0x00, 0x60, 0x00, 0x91, 60, 0}));
  // An unknown chunk between tracks is skipped.
  Bytes withJunk(file.begin(), file.begin() + 14);
  // The header is exactly the first 14 bytes, so the unknown chunk goes right after it and before
  // the first MTrk.
  AppendChunk(withJunk, "XTRA", {1, 2, 3});
  withJunk.insert(withJunk.end(), file.begin() + 14, file.end());

  // The file with the foreign chunk must give exactly the same result as the plain one.
  for (const Bytes* bytes : {&file, &withJunk}) {
    MidiFile midi;
    std::string error;
    ASSERT_TRUE(Parse(*bytes, midi, error)) << error;
    EXPECT_EQ(midi.Format, 1);
    // Six events survive: the two note-ons, controllers 1 and 64 (the second only through running
    // status), the pitch wheel, and the note-on of velocity 0. That last one stays a 0x91 event
    // and is not turned into 0x80. Events on the same tick keep their order in the track.
    ASSERT_EQ(midi.Events.size(), 6u);
    const struct {
      double seconds;
      uint8_t status, d1, d2;
    } expected[] = {{0.0, 0x91, 60, 90}, {1.0, 0x91, 62, 80}, {1.0, 0xB1, 1, 64},
                    {1.0, 0xB1, 64, 127}, {1.5, 0xE1, 0, 0x60}, {1.5, 0x91, 60, 0}};
    for (size_t i = 0; i < 6; ++i) {
      // Times are accumulated over tempo segments in floating point, so they are compared with a
      // tolerance and not exactly.
      EXPECT_NEAR(midi.Events[i].Seconds, expected[i].seconds, 1e-12) << i;
      EXPECT_EQ(midi.Events[i].Status, expected[i].status) << i;
      EXPECT_EQ(midi.Events[i].Data1, expected[i].d1) << i;
      EXPECT_EQ(midi.Events[i].Data2, expected[i].d2) << i;
    }
  }
}

TEST(MidiFile, TimeCodeDivisionIgnoresTempo) {
  // 25 frames per second of 40 ticks: 1000 ticks per second.
  Bytes file = Header(0, 1, uint16_t((uint8_t(-25) << 8) | 40));
  AppendChunk(file, "MTrk", Track({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  //
                                   0x83, 0x74, 0x90, 64, 100}));  // 500 ticks
  MidiFile midi;
  std::string error;
  ASSERT_TRUE(Parse(file, midi, error)) << error;
  ASSERT_EQ(midi.Events.size(), 1u);
  EXPECT_NEAR(midi.Events[0].Seconds, 0.5, 1e-12);
}

TEST(MidiFile, RefusesMalformedFiles) {
  auto withTrack = [](uint16_t format, uint16_t tracks, uint16_t division, const Bytes& body) {
    Bytes file = Header(format, tracks, division);
    AppendChunk(file, "MTrk", body);
    return file;
  };
  // Dropping 6 bytes leaves the track chunk declaring more bytes than remain.
  Bytes truncated = SimpleFile();
  truncated.resize(truncated.size() - 6);
  // Twelve bytes stop after the track count, so the division is missing even though the header
  // length still says 6.
  Bytes shortHeader = SimpleFile();
  shortHeader.resize(12);
  const struct {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "not a Standard MIDI File"},
      {"wrong magic", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "not a Standard MIDI File"},
      {"short header", shortHeader, "not a Standard MIDI File"},
      {"format 2", withTrack(2, 1, 96, Track({})), "format 2 is not supported"},
      {"no tracks", Header(1, 0, 96), "declares 0 tracks"},
      {"format 0 with two tracks", Header(0, 2, 96), "declares 2 tracks"},
      {"zero division", withTrack(0, 1, 0, Track({})), "zero ticks"},
      {"bad time code", withTrack(0, 1, uint16_t((uint8_t(-23) << 8) | 4), Track({})), "time-code"},
      {"chunk past the end", truncated, "runs past the end"},
      {"missing track", Header(1, 1, 96), "declares 1 tracks but holds 0"},
      {"five-byte time", withTrack(0, 1, 96, {0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1}), "event time"},
      {"data without status", withTrack(0, 1, 96, {0x00, 60, 100}), "without a status"},
      {"status in data", withTrack(0, 1, 96, {0x00, 0x90, 60, 0x90}), "where data was expected"},
      {"cut inside an event", withTrack(0, 1, 96, {0x00, 0x90, 60}), "ends inside an event"},
      {"meta past the track", withTrack(0, 1, 96, {0x00, 0xFF, 0x01, 0x10, 'a'}), "meta event"},
      {"sysex past the track", withTrack(0, 1, 96, {0x00, 0xF0, 0x10, 1}), "system-exclusive"},
      {"system common status", withTrack(0, 1, 96, {0x00, 0xF2, 1, 2}), "unexpected status"},
      {"tempo 0", withTrack(0, 1, 96, Track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0x90, 60, 100})),
       "sets tempo 0 (no time per quarter note) in track 1"},
      {"tempo 0 after a note", withTrack(0, 1, 96, Track({0x00, 0x90, 60, 100, 0x10, 0xFF, 0x51, 0x03, 0, 0, 0})),
       "sets tempo 0"},
      {"an empty track", withTrack(0, 1, 96, Track({})), "holds no notes"},
      {"pedal and bend only", withTrack(0, 1, 96, Track({0x00, 0xB0, 64, 127, 0x10, 0xE0, 0, 0x40})), "holds no notes"},
      {"note-ons of velocity 0 only", withTrack(0, 1, 96, Track({0x00, 0x90, 60, 0, 0x00, 0x80, 60, 64})),
       "holds no notes"},
  };
  // "five-byte time" puts four continuation bytes before the last one, more than a variable-length
  // quantity may use. The meta and sysex cases declare 16 bytes with fewer left. 0xF2 is a system
  // common status, which does not belong in a track. "bad time code" asks for 23 frames per
  // second, which is not one of the SMPTE rates 24, 25, 29 or 30. Only a fragment of each message
  // is matched.
  for (const auto& c : cases) {
    MidiFile midi;
    std::string error;
    EXPECT_FALSE(Parse(c.bytes, midi, error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    // Every message is a full sentence ending in a period.
    EXPECT_EQ(error.back(), '.') << c.name;
  }
}

// Mutated files (flipped, inserted, deleted bytes, cut ends, changed lengths) must never crash;
// what parses must be well formed: times finite, non-negative and in order, kept kinds only.
TEST(MidiFile, SurvivesMutatedFiles) {
  // The seed is fixed, so every run builds the same files and any failure can be reproduced.
  std::mt19937 rng(20240611u);
  auto randomValid = [&rng]() {
    std::uniform_int_distribution<int> byte(0, 127), small(0, 20), kind(0, 6);
    const uint16_t tracks = uint16_t(1 + rng() % 3);
    // Files with more than one track are format 1, because format 0 with two tracks is refused.
    // The division runs from 1 to 960 and is never zero.
    Bytes file = Header(tracks > 1 ? 1 : 0, tracks, uint16_t(1 + rng() % 960));
    for (int t = 0; t < tracks; ++t) {
      Bytes body;
      const int count = small(rng);
      for (int i = 0; i < count; ++i) {
        // Deltas of 0 to 20 fit in a single byte of a variable-length quantity, so the unmutated
        // file is well formed. It can still be refused, for example because a random tempo is 0 or
        // because no track holds a note.
        body.push_back(uint8_t(small(rng)));  // delta
        switch (kind(rng)) {
          case 0: Append(body, {uint8_t(0x90 | (rng() & 15)), uint8_t(byte(rng)), uint8_t(byte(rng))}); break;
          case 1: Append(body, {uint8_t(0x80 | (rng() & 15)), uint8_t(byte(rng)), 0}); break;
          case 2: Append(body, {0xB0, uint8_t(rng() & 1 ? 1 : 64), uint8_t(byte(rng))}); break;
          case 3: Append(body, {0xE0, uint8_t(byte(rng)), uint8_t(byte(rng))}); break;
          case 4: Append(body, {0xFF, 0x51, 0x03, uint8_t(rng()), uint8_t(rng()), uint8_t(rng())}); break;
          case 5: Append(body, {0xF0, 0x01, 0xF7}); break;
          default: Append(body, {0xC0, uint8_t(byte(rng))}); break;
        }
      }
      AppendChunk(file, "MTrk", Track(body));
    }
    return file;
  };

  int parsed = 0;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    Bytes bytes = randomValid();
    // Applies one to four mutations. The loop stops once a cut empties the file, since rng() %
    // bytes.size() would then divide by zero.
    const int mutations = 1 + int(rng() % 4);
    for (int m = 0; m < mutations && !bytes.empty(); ++m) {
      const size_t at = rng() % bytes.size();
      switch (rng() % 5) {
        case 0: bytes[at] = uint8_t(rng()); break;
        case 1: bytes.insert(bytes.begin() + long(at), uint8_t(rng())); break;
        case 2: bytes.erase(bytes.begin() + long(at)); break;
        // Cuts the file at a random point, possibly down to nothing.
        case 3: bytes.resize(at); break;
        default: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
      }
    }
    MidiFile midi;
    std::string error;
    // A refused file only has to come with a message.
    if (!Parse(bytes, midi, error)) {
      ASSERT_FALSE(error.empty());
      continue;
    }
    ++parsed;
    // last starts at 0, so the first event's time must also be non-negative.
    double last = 0.0;
    for (const MidiEvent& e : midi.Events) {
      ASSERT_TRUE(std::isfinite(e.Seconds));
      ASSERT_GE(e.Seconds, last);
      last = e.Seconds;
      const uint8_t kind = e.Status & 0xF0;
      // Only note-off, note-on, controller and pitch-wheel events may come out of the parser,
      // whatever the mutation did.
      ASSERT_TRUE(kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0) << int(e.Status);
      ASSERT_LT(e.Data1, 128);
      ASSERT_LT(e.Data2, 128);
    }
  }
  // The mutations leave a fair share of files readable, so both paths are exercised.
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace corvanthe
