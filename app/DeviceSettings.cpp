#include "app/DeviceSettings.h"

#include <charconv>
#include <filesystem>
#include <optional>

#include "platform/FileReading.h"
#include "platform/FileWriting.h"
#include "platform/Folders.h"

namespace corvanthe::app {

namespace {

// A settings file is a few hundred bytes; anything far larger is not ours.
constexpr size_t kMaxSettingsFileBytes = size_t{1} << 20;

enum class SettingsFileKind { Missing, Settings, NotSettings, NotAFile };

// Reads the text of the file at path when it can be read as settings.
SettingsFileKind ReadSettingsText(const std::string& path, std::string& text) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(platform::PathFromUtf8(path), error);
  if (error || status.type() == std::filesystem::file_type::not_found) return SettingsFileKind::Missing;
  switch (platform::ReadWholeFile(path, text, kMaxSettingsFileBytes)) {
    case platform::ReadFileStatus::Ok:
      // A NUL byte never appears in a text file of ours.
      return text.find('\0') == std::string::npos ? SettingsFileKind::Settings : SettingsFileKind::NotSettings;
    case platform::ReadFileStatus::NotRegularFile:
      return SettingsFileKind::NotAFile;
    case platform::ReadFileStatus::CannotOpen:
      // A link to nothing: writing through it makes the file it names.
      return std::filesystem::exists(platform::PathFromUtf8(path), error) || error ? SettingsFileKind::NotSettings
                                                                                 : SettingsFileKind::Missing;
    default:
      return SettingsFileKind::NotSettings;
  }
}

// The file a path names once links are followed, so that a linked settings.ini is written where it
// lives and stays a link.
std::string ThroughLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path target = platform::PathFromUtf8(path);
  std::error_code error;
  for (int hop = 0; hop < 40 && fs::is_symlink(target, error) && !error; ++hop) {
    const fs::path next = fs::read_symlink(target, error);
    if (error) break;
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return platform::PathToUtf8(target.lexically_normal());
}

// The read defaults of the names differ from the construction defaults: no device bears them, so
// a file without the key falls back to the default device or to no port at start.
constexpr char kReadDefaultAudioIn[] = "Built-in Input";
constexpr char kReadDefaultAudioOut[] = "Built-in Output";
constexpr char kReadDefaultMidiIn[] = "no input";
constexpr char kReadDefaultMidiOut[] = "no output";

std::optional<uint32_t> ParseWhole(const std::string& text, uint32_t low, uint32_t high) {
  // Optional sign as the profile functions accept it, digits only, nothing after.
  uint64_t value = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end || begin == end) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Well-formed UTF-8 without control characters.
bool IsNameText(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (byte < 0x20 || byte == 0x7F) return false;  // no device name holds control characters
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      extra = 1;
      code = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      extra = 2;
      code = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      extra = 3;
      code = byte & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

uint32_t ReadNumber(const IniDocument& doc, const char* section, const char* key, uint32_t readDefault, uint32_t low,
                    uint32_t high) {
  const std::optional<std::string> text = doc.Get(section, key);
  if (!text) return readDefault;
  return ParseWhole(*text, low, high).value_or(readDefault);
}

std::string ReadName(const IniDocument& doc, const char* section, const char* key, const char* readDefault) {
  const std::optional<std::string> text = doc.Get(section, key);
  if (!text) return readDefault;
  // Too long for the name buffer: read as empty, like a name that matches nothing.
  if (text->size() > kMaxNameBytes || !IsNameText(*text)) return {};
  return *text;
}

}  // namespace

bool AudioSettingsEqual(const DeviceSettings& a, const DeviceSettings& b) {
  return a.DriverType == b.DriverType && a.AudioInputDevice == b.AudioInputDevice &&
         a.AudioOutputDevice == b.AudioOutputDevice && a.SampleRate == b.SampleRate && a.BufferSize == b.BufferSize &&
         a.Input1 == b.Input1 && a.Input2 == b.Input2 && a.Output1 == b.Output1 && a.Output2 == b.Output2;
}

bool MidiSettingsEqual(const DeviceSettings& a, const DeviceSettings& b) {
  return a.MidiInputPort == b.MidiInputPort && a.MidiOutputPort == b.MidiOutputPort &&
         a.MidiInputChannel == b.MidiInputChannel && a.MidiOutputChannel == b.MidiOutputChannel;
}

bool DeviceSettingsEqual(const DeviceSettings& a, const DeviceSettings& b) {
  return AudioSettingsEqual(a, b) && MidiSettingsEqual(a, b);
}

void ReadDeviceSettings(const IniDocument& doc, DeviceSettings& s) {
  s.DriverType = ReadNumber(doc, "audio", "driver", kDriverAlsa, 0, kDriverTypeCount - 1);
  s.AudioInputDevice = ReadName(doc, "audio", "indev", kReadDefaultAudioIn);
  s.AudioOutputDevice = ReadName(doc, "audio", "outdev", kReadDefaultAudioOut);
  s.Input1 = ReadNumber(doc, "audio", "in1", 1, 1, kMaxDeviceChannel);
  s.Input2 = ReadNumber(doc, "audio", "in2", 2, 1, kMaxDeviceChannel);
  s.Output1 = ReadNumber(doc, "audio", "out1", 1, 1, kMaxDeviceChannel);
  s.Output2 = ReadNumber(doc, "audio", "out2", 2, 1, kMaxDeviceChannel);
  s.BufferSize = ReadNumber(doc, "audio", "buffer", 512, kMinBufferSize, kMaxBufferSize);
  s.SampleRate = ReadNumber(doc, "audio", "sr", 44100, kMinSampleRate, kMaxSampleRate);
  s.MidiInputPort = ReadName(doc, "midi", "indev", kReadDefaultMidiIn);
  s.MidiOutputPort = ReadName(doc, "midi", "outdev", kReadDefaultMidiOut);
  s.MidiInputChannel = ReadNumber(doc, "midi", "inchan", 0, 0, kMaxMidiChannel);
  s.MidiOutputChannel = ReadNumber(doc, "midi", "outchan", 0, 0, kMaxMidiChannel);
}

void WriteDeviceSettings(const DeviceSettings& s, IniDocument& doc) {
  doc.Set("audio", "driver", std::to_string(s.DriverType));
  doc.Set("audio", "indev", s.AudioInputDevice);
  doc.Set("audio", "outdev", s.AudioOutputDevice);
  doc.Set("audio", "in1", std::to_string(s.Input1));
  doc.Set("audio", "in2", std::to_string(s.Input2));
  doc.Set("audio", "out1", std::to_string(s.Output1));
  doc.Set("audio", "out2", std::to_string(s.Output2));
  doc.Set("audio", "buffer", std::to_string(s.BufferSize));
  doc.Set("audio", "sr", std::to_string(s.SampleRate));
  doc.Set("midi", "indev", s.MidiInputPort);
  doc.Set("midi", "outdev", s.MidiOutputPort);
  doc.Set("midi", "inchan", std::to_string(s.MidiInputChannel));
  doc.Set("midi", "outchan", std::to_string(s.MidiOutputChannel));
}

std::string GetSettingsFolder() {
  const std::string home = platform::GetLocalAppDataFolder();
  return home.empty() ? std::string() : home + "/Corvanthe";
}

bool LoadSettingsFile(const std::string& path, DeviceSettings& settings, std::string* notice) {
  if (path.empty()) return true;
  const std::string folder = platform::PathToUtf8(platform::PathFromUtf8(path).parent_path());
  if (!platform::IsDirectory(folder)) {
    // A first start: nothing to read. The data home itself may be missing on a fresh system.
    platform::CreateFolders(folder);
  } else {
    std::string text;
    switch (ReadSettingsText(path, text)) {
      case SettingsFileKind::Missing:
        break;
      case SettingsFileKind::Settings:
        ReadDeviceSettings(IniDocument::Parse(text), settings);
        break;
      case SettingsFileKind::NotSettings:
      case SettingsFileKind::NotAFile: {
        // Whatever it holds, it is the user's: kept aside, or not touched at all.
        ReadDeviceSettings(IniDocument(), settings);
        const std::string aside = path + ".bad";
        std::string message = "The settings file " + path + " could not be read as settings. ";
        std::error_code error;
        if (std::filesystem::is_regular_file(platform::PathFromUtf8(path), error) &&
            !platform::MoveFileWithoutReplacing(path, aside))
          message += "It was kept as " + aside + ", and the default settings are used.";
        else
          message += "It was left as it is, and the settings are not saved until it is removed.";
        if (notice) *notice = message;
        break;
      }
    }
  }
  SaveSettingsFile(path, settings);
  return true;
}

bool SaveSettingsFile(const std::string& path, const DeviceSettings& settings) {
  if (path.empty()) return false;
  const std::string target = ThroughLinks(path);
  IniDocument doc;
  std::string text;
  switch (ReadSettingsText(target, text)) {
    case SettingsFileKind::Missing:
      break;
    case SettingsFileKind::Settings:
      doc = IniDocument::Parse(text);
      break;
    case SettingsFileKind::NotSettings:
    case SettingsFileKind::NotAFile:
      return false;  // never overwritten: it may be all the user has
  }
  WriteDeviceSettings(settings, doc);
  // Through a temporary file: a crash while writing never leaves half a file.
  return !platform::WriteFileReplacing(target, doc.ToText());
}

}  // namespace corvanthe::app
