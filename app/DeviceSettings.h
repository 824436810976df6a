#pragma once
// The audio and MIDI device choices of the application, and the file that remembers them:
// settings.ini in the "Corvanthe" folder of the user's data home, sections "audio" and "midi".

#include <cstdint>
#include <string>

#include "app/IniFile.h"

namespace corvanthe::app {

// Driver types, the `driver` value of the settings.
enum AudioDriverType : uint32_t {
  kDriverAlsa = 0,
  kDriverJack = 1,  // one JACK client serves both directions
  kDriverPulse = 2,
  kDriverTypeCount = 3
};

struct DeviceSettings {
  std::string AudioInputDevice = "Default Device";
  std::string AudioOutputDevice = "Default Device";
  std::string MidiInputPort = "off";
  std::string MidiOutputPort = "off";
  uint32_t DriverType = kDriverAlsa;
  uint32_t SampleRate = 44100;
  uint32_t BufferSize = 512;
  uint32_t MidiInputChannel = 0;   // 0 every channel, 1..16 one channel
  uint32_t MidiOutputChannel = 0;  // 0 every channel, 1..16 one channel
  uint32_t Input1 = 1;             // 1-based device channels; shown and kept, the stream uses 1 and 2
  uint32_t Input2 = 2;
  uint32_t Output1 = 1;
  uint32_t Output2 = 2;
};

inline void CopyDeviceSettings(DeviceSettings& destination, const DeviceSettings& source) { destination = source; }
bool DeviceSettingsEqual(const DeviceSettings& a, const DeviceSettings& b);
// Driver type, devices, sample rate, buffer size and the four audio channels.
bool AudioSettingsEqual(const DeviceSettings& a, const DeviceSettings& b);
// Ports and channels.
bool MidiSettingsEqual(const DeviceSettings& a, const DeviceSettings& b);

// The accepted ranges; a value outside them is read as the key's default.
inline constexpr uint32_t kMinSampleRate = 8000;
inline constexpr uint32_t kMaxSampleRate = 384000;
inline constexpr uint32_t kMinBufferSize = 16;
inline constexpr uint32_t kMaxBufferSize = 8192;
inline constexpr uint32_t kMaxDeviceChannel = 256;
inline constexpr uint32_t kMaxMidiChannel = 16;
// Longer names are read as empty text (and then fall back to the default device or "off").
inline constexpr size_t kMaxNameBytes = 99;

// Reads the thirteen keys over the settings given. A missing key, or a value that is not a whole
// number in its range, or a name that is too long or not UTF-8 text, gives the key's read default.
void ReadDeviceSettings(const IniDocument& doc, DeviceSettings& settings);
// Writes the thirteen keys, in order, into the document.
void WriteDeviceSettings(const DeviceSettings& settings, IniDocument& doc);

// The folder settings.ini lives in: the data home + "/Corvanthe"; empty without a data home.
std::string GetSettingsFolder();

// Loads the file at the path over the settings (the construction defaults stay when there is no
// file; when there is no folder, it is created) and writes the file back, so that it holds every
// key afterwards. Always true: a file that cannot be read or written leaves the settings in memory.
// A file that cannot be read as settings (unreadable, far too large, binary) is never overwritten:
// it is moved aside as settings.ini.bad, or left as it is when that cannot be done (a folder, or a
// .bad file already there), and notice then holds the sentence the application shows about it.
bool LoadSettingsFile(const std::string& path, DeviceSettings& settings, std::string* notice = nullptr);
// Keeps other content of an existing file and writes through a link; false when the file could not
// be written, or when the file there cannot be read as settings (it is never overwritten).
bool SaveSettingsFile(const std::string& path, const DeviceSettings& settings);

}  // namespace corvanthe::app
