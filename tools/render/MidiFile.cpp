/*
 * Reads a Standard MIDI File into a time-ordered list of note, controller and pitch-bend events
 * timed in seconds. ParseMidiFile checks the header and the division, then hands each MTrk chunk
 * to ParseTrack. ParseTrack walks the chunk with a Reader and appends TickedEvents. Each new track
 * is merged into the tracks before it by tick. A stable sort then puts tempo changes ahead of
 * messages at the same tick, and one pass turns ticks into seconds, changing the rate at each
 * tempo change. LoadMidiFile reads the bytes from disk and puts the path in front of any parse
 * error.
 */
#include "tools/render/MidiFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace corvanthe {

namespace {

// A track event before the tempo map turns its tick into seconds.
struct TickedEvent {
  // Absolute tick from the start of the track: the sum of every delta read so far in that track.
  uint64_t Tick = 0;
  uint32_t TempoMicros = 0;  // set for a tempo change, which carries no channel message
  bool IsTempo = false;
  MidiEvent Message;
};

// A bounds-checked cursor over one chunk.
class Reader {
 public:
  Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // Every read checks this first, so a short chunk makes the read return false instead of reading
  // past the span.
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  size_t Remaining() const { return bytes_.size() - pos_; }

  bool Byte(uint8_t& value) {
    if (AtEnd()) return false;
    value = bytes_[pos_++];
    return true;
  }

  bool Peek(uint8_t& value) const {
    if (AtEnd()) return false;
    value = bytes_[pos_];
    return true;
  }

  bool Skip(uint64_t count) {
    // Compared with Remaining rather than adding count to pos_, so a huge count cannot wrap the
    // position around.
    if (count > Remaining()) return false;
    pos_ += static_cast<size_t>(count);
    return true;
  }

  // A variable-length quantity: at most four bytes of seven bits each.
  bool VarLength(uint32_t& value) {
    // Big-endian, and a set high bit means another byte follows: 0x81 0x00 gives 1 × 128 + 0 =
    // 128. A fifth continuation byte makes the read fail, so the value stays below 2^28.
    value = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      if (!Byte(b)) return false;
      value = (value << 7) | (b & 0x7Fu);
      if ((b & 0x80u) == 0) return true;
    }
    return false;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Chunk lengths and header fields are stored with the most significant byte first.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Keeps note off, note on and pitch bend on any channel, and of the controllers only numbers 1 and
// 64; other channel messages are parsed and dropped.
bool IsKept(const MidiEvent& e) {
  const uint8_t kind = e.Status & 0xF0u;
  if (kind == 0x80u || kind == 0x90u || kind == 0xE0u) return true;
  return kind == 0xB0u && (e.Data1 == 1 || e.Data1 == 64);
}

bool ParseTrack(std::span<const uint8_t> chunk, int trackIndex, std::vector<TickedEvent>& out,
                std::string& error) {
  const std::string where = "track " + std::to_string(trackIndex + 1);
  Reader r(chunk);
  uint64_t tick = 0;
  // Zero means there is no running status yet, so a data byte in status position is refused.
  uint8_t runningStatus = 0;
  while (!r.AtEnd()) {
    uint32_t delta;
    if (!r.VarLength(delta)) {
      error = "The MIDI file has a broken event time in " + where + ".";
      return false;
    }
    tick += delta;
    uint8_t status;
    if (!r.Peek(status)) {
      error = "The MIDI file's " + where + " ends inside an event.";
      return false;
    }
    if (status & 0x80u) {
      r.Byte(status);
    } else if (runningStatus != 0) {
      status = runningStatus;
    } else {
      error = "The MIDI file has a data byte without a status in " + where + ".";
      return false;
    }

    if (status == 0xFFu) {
      uint8_t type;
      uint32_t length;
      // The length is checked against what is left, so the three tempo reads and the Skip below
      // stay inside the chunk.
      if (!r.Byte(type) || !r.VarLength(length) || length > r.Remaining()) {
        error = "The MIDI file has a broken meta event in " + where + ".";
        return false;
      }
      // Meta and system-exclusive events cancel running status, so a data byte right after one of
      // them is refused.
      runningStatus = 0;
      if (type == 0x2Fu) return true;  // end of track: anything after it is ignored
      // A tempo event carries three bytes of microseconds per quarter note; one of any other
      // length is skipped like an unknown meta event.
      if (type == 0x51u && length == 3) {
        uint8_t b0 = 0, b1 = 0, b2 = 0;
        r.Byte(b0);
        r.Byte(b1);
        r.Byte(b2);
        TickedEvent e;
        e.Tick = tick;
        e.IsTempo = true;
        e.TempoMicros = (uint32_t(b0) << 16) | (uint32_t(b1) << 8) | b2;
        // Zero microseconds per quarter note would put every later note at one instant.
        if (e.TempoMicros == 0) {
          error = "The MIDI file sets tempo 0 (no time per quarter note) in " + where + ".";
          return false;
        }
        out.push_back(e);
      } else {
        r.Skip(length);
      }
      continue;
    }
    if (status == 0xF0u || status == 0xF7u) {
      uint32_t length;
      if (!r.VarLength(length) || !r.Skip(length)) {
        error = "The MIDI file has a broken system-exclusive event in " + where + ".";
        return false;
      }
      runningStatus = 0;
      continue;
    }
    // The statuses left here, 0xF1 to 0xFE, are system common and real-time messages, which are
    // refused inside a track.
    if (status >= 0xF0u) {
      error = "The MIDI file has an unexpected status byte in " + where + ".";
      return false;
    }

    runningStatus = status;
    const uint8_t kind = status & 0xF0u;
    // Program change and channel pressure carry one data byte and every other channel message
    // carries two; data[1] stays 0 for the one-byte kinds.
    const int dataCount = (kind == 0xC0u || kind == 0xD0u) ? 1 : 2;
    uint8_t data[2] = {0, 0};
    for (int i = 0; i < dataCount; ++i) {
      if (!r.Byte(data[i])) {
        error = "The MIDI file's " + where + " ends inside an event.";
        return false;
      }
      if (data[i] & 0x80u) {
        error = "The MIDI file has a status byte where data was expected in " + where + ".";
        return false;
      }
    }
    TickedEvent e;
    e.Tick = tick;
    e.Message.Status = status;
    e.Message.Data1 = data[0];
    e.Message.Data2 = data[1];
    if (IsKept(e.Message)) out.push_back(e);
  }
  // A chunk that runs out without an end-of-track event is accepted with the events read so far.
  return true;
}

}  // namespace

bool ParseMidiFile(std::span<const uint8_t> bytes, MidiFile& file, std::string& error) {
  // Reset first, so a failed parse never leaves events from an earlier file behind.
  file = MidiFile{};
  if (bytes.size() < 14 || !std::equal(bytes.begin(), bytes.begin() + 4, "MThd")) {
    error = "The file is not a Standard MIDI File.";
    return false;
  }
  const uint32_t headerLength = BigEndian32(bytes.data() + 4);
  // Written as bytes.size() - 8, which cannot wrap because the size is at least 14; the header
  // must hold at least the format, the track count and the division.
  if (headerLength < 6 || headerLength > bytes.size() - 8) {
    error = "The MIDI file has a broken header.";
    return false;
  }
  const int32_t format = BigEndian16(bytes.data() + 8);
  const int32_t trackCount = BigEndian16(bytes.data() + 10);
  const uint16_t division = BigEndian16(bytes.data() + 12);
  if (format > 1) {
    error = "MIDI file format " + std::to_string(format) + " is not supported (only 0 and 1).";
    return false;
  }
  if (trackCount == 0 || (format == 0 && trackCount != 1)) {
    error = "The MIDI file declares " + std::to_string(trackCount) + " tracks for format " +
            std::to_string(format) + ".";
    return false;
  }

  // Seconds per tick: fixed for a time-code division, else from the tempo (120 BPM until changed).
  double ticksPerQuarter = 0.0;
  double fixedSecondsPerTick = 0.0;
  if (division & 0x8000u) {
    // The high byte of a time-code division is the frame rate negated in two's complement: 0xE7 is
    // -25, so 25 frames per second.
    const int framesPerSecond = -static_cast<int8_t>(division >> 8);
    const int ticksPerFrame = division & 0xFF;
    if ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 &&
         framesPerSecond != 30) ||
        ticksPerFrame == 0) {
      error = "The MIDI file has an invalid time-code division.";
      return false;
    }
    // 29 stands for 29.97 frames per second. Example: division 0xE728 gives 25 fps and 40 ticks
    // per frame, so each tick is 1/1000 s.
    const double fps = framesPerSecond == 29 ? 30000.0 / 1001.0 : double(framesPerSecond);
    fixedSecondsPerTick = 1.0 / (fps * ticksPerFrame);
  } else {
    if (division == 0) {
      error = "The MIDI file has zero ticks per quarter note.";
      return false;
    }
    ticksPerQuarter = division;
  }

  std::vector<TickedEvent> events;
  size_t pos = 8 + size_t(headerLength);
  int tracksRead = 0;
  // Chunks whose tag is not MTrk are skipped by their length and are not counted as tracks.
  // Reading stops once the declared tracks are read or fewer than 8 bytes remain.
  while (tracksRead < trackCount && bytes.size() - pos >= 8) {
    const uint8_t* head = bytes.data() + pos;
    const uint32_t length = BigEndian32(head + 4);
    pos += 8;
    if (length > bytes.size() - pos) {
      error = "The MIDI file's chunk " + std::to_string(tracksRead + 1) +
              " runs past the end of the file.";
      return false;
    }
    if (std::equal(head, head + 4, "MTrk")) {
      const size_t before = events.size();
      // ParseTrack has already set error, so it is passed up unchanged.
      if (!ParseTrack(bytes.subspan(pos, length), tracksRead, events, error)) return false;
      // Each track's events are already in tick order; merge keeps earlier tracks first.
      std::inplace_merge(events.begin(), events.begin() + long(before), events.end(),
                         [](const TickedEvent& a, const TickedEvent& b) { return a.Tick < b.Tick; });
      ++tracksRead;
    }
    pos += length;
  }
  if (tracksRead < trackCount) {
    error = "The MIDI file declares " + std::to_string(trackCount) + " tracks but holds " +
            std::to_string(tracksRead) + ".";
    return false;
  }

  // Tempo changes at a tick apply before the notes of that tick, whichever track holds them.
  std::stable_sort(events.begin(), events.end(), [](const TickedEvent& a, const TickedEvent& b) {
    if (a.Tick != b.Tick) return a.Tick < b.Tick;
    return a.IsTempo && !b.IsTempo;
  });
  // 500000 microseconds per quarter note is the 120 BPM default: at 480 ticks per quarter, one
  // tick is 0.5/480 s.
  double secondsPerTick =
      fixedSecondsPerTick > 0.0 ? fixedSecondsPerTick : 500000.0 / 1e6 / ticksPerQuarter;
  double seconds = 0.0;
  uint64_t lastTick = 0;
  file.Events.reserve(events.size());
  for (const TickedEvent& e : events) {
    // Time advances at the rate in force before this event, so a tempo change only affects the
    // gaps after it. At 480 ticks per quarter, a tempo of 1000000 at tick 960 lands at 1.0 s, and
    // a note at tick 1440 lands at 1.0 + 480 × (1/480) = 2.0 s.
    seconds += double(e.Tick - lastTick) * secondsPerTick;
    lastTick = e.Tick;
    if (e.IsTempo) {
      // Under a time-code division, tempo events still advance the clock but never change the
      // rate.
      if (fixedSecondsPerTick == 0.0) secondsPerTick = double(e.TempoMicros) / 1e6 / ticksPerQuarter;
      continue;
    }
    MidiEvent m = e.Message;
    m.Seconds = seconds;
    file.Events.push_back(m);
  }
  // A file without a sounding note would render silence that looks like a success.
  const bool hasNote = std::any_of(file.Events.begin(), file.Events.end(),
                                   [](const MidiEvent& e) { return (e.Status & 0xF0u) == 0x90u && e.Data2 > 0; });
  if (!hasNote) {
    // Cleared so that a refused file leaves file with no events.
    file.Events.clear();
    error = "The MIDI file holds no notes.";
    return false;
  }
  file.Format = format;
  file.TrackCount = trackCount;
  return true;
}

bool LoadMidiFile(const std::string& path, MidiFile& file, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Cannot read the MIDI file \"" + path + "\".";
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() means a read error; reaching the end of the file only sets eof and fail, which is
  // expected after reading everything.
  if (in.bad()) {
    error = "Cannot read the MIDI file \"" + path + "\".";
    return false;
  }
  if (!ParseMidiFile(bytes, file, error)) {
    // The path goes in front of the sentence, for example "song.mid": The MIDI file holds no
    // notes.
    error.insert(0, "\"" + path + "\": ");
    return false;
  }
  return true;
}

}  // namespace corvanthe
