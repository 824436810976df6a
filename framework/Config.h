#pragma once
// The plug-in configuration a plug-in hands to the framework base at construction.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/IPlugConstants.h"

namespace iplug {

// A four-character code packed with the first character in the most significant byte.
constexpr int32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                              static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

constexpr int32_t MakeFourCC(const char (&code)[5]) { return MakeFourCC(code[0], code[1], code[2], code[3]); }

struct Config {
  int NParams = 0;
  int NPresets = 0;
  // "inputs-outputs", several configurations separated by spaces: "0-2" is no input, one stereo output.
  std::string ChannelIO = "0-2";
  std::string PluginName;
  std::string ProductName;
  std::string MfrName;
  int VendorVersion = 0x10000;  // major << 16 | minor << 8 | bug fix
  int32_t UniqueID = 0;
  int32_t MfrID = 0;
  int Latency = 0;
  bool DoesMidiIn = false;
  bool DoesMidiOut = false;
  bool DoesMPE = false;
  bool StateChunks = false;
  // Longest state stream the adapters read; a longer one is refused as soon as it passes this size.
  int MaxStateBytes = 256 << 20;
  int PlugType = kEffect;  // EIPlugPluginType
  bool HasUI = false;
  int EditorWidth = 0;
  int EditorHeight = 0;
  bool HostResize = false;
  int MinWidth = 0;
  int MaxWidth = 0;
  int MinHeight = 0;
  int MaxHeight = 0;
  std::string BundleID;
  std::string AppGroupID;
};

// One channel configuration of the ChannelIO text.
struct ChannelIOConfig {
  int Inputs = 0;
  int Outputs = 0;
};

// Parses "a-b c-d ..."; false (and no entries) when any item is malformed.
bool ParseChannelIO(std::string_view text, std::vector<ChannelIOConfig>& configs);

// "major.minor.bugfix" of a packed version number.
std::string VersionToString(int version);

}  // namespace iplug
