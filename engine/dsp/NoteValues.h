#pragma once
// Musical note lengths in beats, shared by the arpeggiator's step choice and the delay's synced
// time: "1/32", "1/16 T", "1/16", "1/8 T", "1/16 D", "1/8", "1/4 T", "1/8 D", "1/4", "1/2 T",
// "1/4 D", "1/2".

#include <algorithm>

namespace corvanthe {

inline constexpr int kNoteValueCount = 12;

inline constexpr double kNoteValues[kNoteValueCount] = {
    1.0 / 8.0, 1.0 / 6.0, 1.0 / 4.0, 1.0 / 3.0, 3.0 / 8.0, 1.0 / 2.0,
    2.0 / 3.0, 3.0 / 4.0, 1.0,       4.0 / 3.0, 3.0 / 2.0, 2.0,
};

// The length of a note choice; out-of-range choices are clamped to the table.
inline double NoteValueBeats(int choice) {
  return kNoteValues[std::clamp(choice, 0, kNoteValueCount - 1)];
}

}  // namespace corvanthe
