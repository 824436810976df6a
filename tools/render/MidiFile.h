#pragma once
// A small Standard MIDI File reader (format 0 and 1) for the offline renderer: it keeps the
// events the renderer plays (notes, controllers 1 and 64, pitch bend) with their times in
// seconds after the file's tempo changes. Untrusted bytes: every read is bounds-checked and a
// malformed file yields an error text, never a crash.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvanthe {

struct MidiEvent {
  double Seconds = 0.0;
  uint8_t Status = 0;  // 0x8n note off, 0x9n note on, 0xBn controller, 0xEn pitch wheel
  uint8_t Data1 = 0;
  uint8_t Data2 = 0;
};

struct MidiFile {
  int32_t Format = 0;
  int32_t TrackCount = 0;
  // All tracks merged, in time order; events at one time keep their file order.
  std::vector<MidiEvent> Events;
};

// Parses a whole file. On failure returns false and sets error to one English sentence. A file
// that sets tempo 0, or holds no note that sounds, is refused with that reason.
bool ParseMidiFile(std::span<const uint8_t> bytes, MidiFile& file, std::string& error);

// Reads and parses the file at path.
bool LoadMidiFile(const std::string& path, MidiFile& file, std::string& error);

}  // namespace corvanthe
