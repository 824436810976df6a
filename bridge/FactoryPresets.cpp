/*
 * Gives each factory row's author and the constant texts built into the program, two of which the
 * build generates.
 */
#include "bridge/FactoryPresets.h"

namespace corvanthe {

// Generated from resources/ by the build.
extern const std::string_view kGeneratedChangeLog;
extern const std::string_view kGeneratedEmbeddedPresets;

std::string_view FactoryPresetAuthor(int row) {
  if (row < 0 || row >= kFactoryPresetCount) return kDefaultFactoryAuthor;
  if (const char* author = kFactoryPresets[row].Author) return author;
  // A row without its own author: row 0 shows the maker's name, and every other row shows the
  // default name.
  return row == 0 ? kMakerName : kDefaultFactoryAuthor;
}

std::string_view GetBuildStamp() { return "2610131429"; }

std::string_view GetChangeLog() { return kGeneratedChangeLog; }

std::string_view GetEmbeddedPresets() { return kGeneratedEmbeddedPresets; }

}  // namespace corvanthe
