// settings.ini: the INI reader and writer, the thirteen keys with their ranges and read defaults,
// and the file's life at start-up.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/DeviceSettings.h"
#include "app/IniFile.h"
#include "tests/app/AppTestSupport.h"

namespace corvanthe::app {
namespace {

using test::FreshFolder;
using test::ReadText;

// Every field here differs from the construction defaults written in FileHoldsTheKeysInOrder, and
// the names carry outer spaces, non-ASCII letters and quotes, so a round trip that dropped,
// trimmed or unquoted any field would fail the comparison.
DeviceSettings Unusual() {
  DeviceSettings s;
  s.AudioInputDevice = " Card: with spaces ";
  s.AudioOutputDevice = "Ünïcödé out";
  s.MidiInputPort = "Keys A";
  s.MidiOutputPort = "\"quoted\"";
  s.DriverType = kDriverPulse;
  s.SampleRate = 96000;
  s.BufferSize = 96;
  s.MidiInputChannel = 16;
  s.MidiOutputChannel = 3;
  s.Input1 = 3;
  s.Input2 = 4;
  s.Output1 = 7;
  s.Output2 = 8;
  return s;
}

// Saves the unusual record to a new path and loads it into a default record; the comparison holds
// only if each field came back exactly as written.
TEST(DeviceSettings, RoundTripKeepsEveryField) {
  const std::string path = FreshFolder("roundtrip") + "/settings.ini";
  ASSERT_TRUE(SaveSettingsFile(path, Unusual()));
  DeviceSettings read;
  LoadSettingsFile(path, read);
  EXPECT_TRUE(DeviceSettingsEqual(read, Unusual()));
  // No temporary file is left beside it.
  int files = 0;
  // Counts the entries of the folder holding the settings file; the expected count of 1 relies on
  // that folder holding nothing before the save, so a second entry can only come from the save
  // itself.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// The expected text fixes the whole layout: [audio] before [midi], each section's keys in this
// order, key=value with no spaces, and a newline after each line, the last one included.
// Construction defaults write the devices as "Default Device" and the ports as "off", unlike the
// read defaults in the missing-keys test.
TEST(DeviceSettings, FileHoldsTheKeysInOrder) {
  const std::string path = FreshFolder("order") + "/settings.ini";
  ASSERT_TRUE(SaveSettingsFile(path, DeviceSettings()));
  EXPECT_EQ(ReadText(path),
            "[audio]\ndriver=0\nindev=Default Device\noutdev=Default Device\nin1=1\nin2=2\nout1=1\nout2=2\n"
            "buffer=512\nsr=44100\n[midi]\nindev=off\noutdev=off\ninchan=0\noutchan=0\n");
}

// The folder two levels down does not exist. Loading still succeeds, leaves the record at its
// construction defaults and writes the file. A missing file reads as "Built-in Input" and similar
// read defaults, so the second load equals DeviceSettings() only because the first load wrote
// those construction defaults to disk.
TEST(DeviceSettings, FirstStartCreatesTheFolderWithConstructionDefaults) {
  const std::string folder = FreshFolder("first") + "/deeper/Corvanthe";
  const std::string path = folder + "/settings.ini";
  DeviceSettings settings;
  EXPECT_TRUE(LoadSettingsFile(path, settings));
  EXPECT_TRUE(DeviceSettingsEqual(settings, DeviceSettings()));
  DeviceSettings reread;
  // No default holds a rate of 1, so the comparison below passes only if the second load overwrote
  // this field from the file.
  reread.SampleRate = 1;
  LoadSettingsFile(path, reread);
  EXPECT_TRUE(DeviceSettingsEqual(reread, DeviceSettings()));
}

// Only sr is present, so SampleRate takes 48000 from the file and each other field takes its read
// default. For the device names these differ from the construction defaults, which shows the
// reader fills missing keys from its own defaults, not from the record passed in.
TEST(DeviceSettings, MissingKeysTakeTheReadDefaultsAndTheFileIsCompleted) {
  const std::string path = FreshFolder("partial") + "/settings.ini";
  std::ofstream(path) << "[audio]\nsr=48000\n";
  DeviceSettings settings;
  LoadSettingsFile(path, settings);
  EXPECT_EQ(settings.SampleRate, 48000u);
  EXPECT_EQ(settings.AudioInputDevice, "Built-in Input");
  EXPECT_EQ(settings.AudioOutputDevice, "Built-in Output");
  EXPECT_EQ(settings.MidiInputPort, "no input");
  EXPECT_EQ(settings.MidiOutputPort, "no output");
  EXPECT_EQ(settings.BufferSize, 512u);
  EXPECT_EQ(settings.DriverType, 0u);
  const std::string text = ReadText(path);
  // sr is searched with its value to show the file's own value survives the completion; the other
  // keys are searched by name only. indev= and outdev= occur in both sections, so the [midi] check
  // below is what proves the second section was added.
  for (const char* key : {"driver=", "indev=", "outdev=", "in1=", "in2=", "out1=", "out2=", "buffer=", "sr=48000",
                          "inchan=", "outchan="})
    EXPECT_NE(text.find(key), std::string::npos) << key;
  EXPECT_NE(text.find("[midi]"), std::string::npos);
}

// One broken-value case: the raw text goes under Section and Key, and Expect turns the unusual
// record into what the reader must then produce.
struct BrokenValue {
  const char* Section;
  const char* Key;
  const char* Value;
  void (*Expect)(DeviceSettings&);  // the unusual record with this key at its read default
};

// Every broken value falls back to that key's read default, and the other keys are still read.
TEST(DeviceSettings, BrokenValuesFallBackToTheirDefaults) {
  // Each lambda resets only its field to the read default; the fields it leaves alone keep their
  // unusual values, which checks that one broken key does not spoil the rest.
  auto driver = [](DeviceSettings& s) { s.DriverType = 0; };
  auto rate = [](DeviceSettings& s) { s.SampleRate = 44100; };
  auto buffer = [](DeviceSettings& s) { s.BufferSize = 512; };
  // A broken name reads as empty text: it matches no device and falls back at start.
  auto audioIn = [](DeviceSettings& s) { s.AudioInputDevice = ""; };
  auto audioOut = [](DeviceSettings& s) { s.AudioOutputDevice = ""; };
  auto midiIn = [](DeviceSettings& s) { s.MidiInputPort = ""; };
  // The cases cover numbers past a key's range, a rate that fits 32 bits but is too large, one
  // past any 64-bit integer, trailing units, exponent and hexadecimal forms, empty text, and names
  // with byte sequences or a tab the name check rejects.
  const BrokenValue cases[] = {
      {"audio", "driver", "3", driver},
      {"audio", "driver", "-1", driver},
      {"audio", "driver", "ASIO", driver},
      {"audio", "sr", "0", rate},
      {"audio", "sr", "4000000000", rate},
      {"audio", "sr", "48000Hz", rate},
      {"audio", "sr", "1e5", rate},
      {"audio", "sr", "", rate},
      {"audio", "sr", "99999999999999999999999", rate},
      {"audio", "buffer", "0", buffer},
      {"audio", "buffer", "100000", buffer},
      {"audio", "buffer", "-512", buffer},
      {"audio", "in1", "0", [](DeviceSettings& s) { s.Input1 = 1; }},
      {"audio", "out2", "1000", [](DeviceSettings& s) { s.Output2 = 2; }},
      {"midi", "inchan", "17", [](DeviceSettings& s) { s.MidiInputChannel = 0; }},
      {"midi", "outchan", "-1", [](DeviceSettings& s) { s.MidiOutputChannel = 0; }},
      {"midi", "outchan", "0x3", [](DeviceSettings& s) { s.MidiOutputChannel = 0; }},
      {"audio", "indev", "bad\xff utf8", audioIn},
      {"audio", "outdev", "overlong \xc0\xaf", audioOut},
      {"midi", "indev", "tab\there", midiIn},
  };
  for (const BrokenValue& c : cases) {
    IniDocument doc;
    // A value given to Set may be rewritten (a line break becomes a space, as the IniDocument test
    // shows), so a marker is set instead and swapped for the raw bytes in the text.
    WriteDeviceSettings(Unusual(), doc);
    // Put the raw value in by hand, as a user's editor would.
    doc.Set(c.Section, c.Key, "PLACEHOLDER");
    std::string text = doc.ToText();
    // 11 is the length of "PLACEHOLDER", so exactly the marker is replaced; find returns its first
    // occurrence, and no value of the unusual record contains that word.
    text.replace(text.find("PLACEHOLDER"), 11, c.Value);
    DeviceSettings read;
    ReadDeviceSettings(IniDocument::Parse(text), read);
    DeviceSettings expected = Unusual();
    c.Expect(expected);
    EXPECT_TRUE(DeviceSettingsEqual(read, expected)) << c.Section << "." << c.Key << "=" << c.Value;
  }
}

// Names are kept whole up to the limit or dropped: the 99-byte name reads back unchanged, while
// the 120-byte one reads as empty text rather than cut short.
TEST(DeviceSettings, NamesLongerThan99BytesReadAsEmpty) {
  IniDocument doc;
  doc.Set("audio", "outdev", std::string(99, 'a'));
  doc.Set("audio", "indev", std::string(120, 'b'));
  DeviceSettings read;
  ReadDeviceSettings(IniDocument::Parse(doc.ToText()), read);
  EXPECT_EQ(read.AudioOutputDevice, std::string(99, 'a'));
  EXPECT_EQ(read.AudioInputDevice, "");
}

// The file writes the section as "[Audio]" and the key as "SR = 22050". Reading matches them
// despite case and spaces. On saving, that line is rewritten in place as SR=22050, custom=1 stays
// after it, the missing audio keys follow the section's last line, [other] is left alone, and
// [midi] is added with the read default "no input".
TEST(DeviceSettings, WritingKeepsOtherContentAndReplacesValuesInPlace) {
  const std::string path = FreshFolder("keep") + "/settings.ini";
  std::ofstream(path) << "; my notes\n[Audio]\nSR = 22050\ncustom=1\n\n[other]\nx=y\n";
  DeviceSettings settings;
  LoadSettingsFile(path, settings);
  EXPECT_EQ(settings.SampleRate, 22050u);  // sections and keys ignore letter case
  const std::string text = ReadText(path);
  EXPECT_EQ(text.rfind("; my notes\n[Audio]\nSR=22050\ncustom=1\ndriver=0\n", 0), 0u) << text;
  EXPECT_NE(text.find("[other]\nx=y\n"), std::string::npos);
  EXPECT_NE(text.find("[midi]\nindev=no input\n"), std::string::npos);
}

// A folder at the settings path: loading returns true with read defaults, saving returns false,
// and the folder is neither replaced nor moved aside.
TEST(DeviceSettings, UnreadableFileGivesReadDefaults) {
  const std::string folder = FreshFolder("unreadable");
  const std::string path = folder + "/settings.ini";
  // A folder where the file should be: nothing can be read or written, and nothing fails.
  std::filesystem::create_directory(path);
  DeviceSettings settings;
  EXPECT_TRUE(LoadSettingsFile(path, settings));
  EXPECT_EQ(settings.AudioOutputDevice, "Built-in Output");
  EXPECT_FALSE(SaveSettingsFile(path, settings));
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// Over 100 KiB of comments is read with no notice. The rewritten file keeps the comments and
// grows, because the missing keys are added. Unlike the 2 MiB sample in the next test, this file
// is accepted.
TEST(DeviceSettings, ALongFileWithOtherContentIsReadAndKept) {
  const std::string path = FreshFolder("long") + "/settings.ini";
  std::string text = "[audio]\nsr=48000\n";
  while (text.size() < 100 * 1024) text += "; a comment kept as it is\n";
  std::ofstream(path) << text;
  DeviceSettings settings;
  std::string notice;
  LoadSettingsFile(path, settings, &notice);
  EXPECT_EQ(settings.SampleRate, 48000u);
  EXPECT_EQ(notice, "");
  EXPECT_NE(ReadText(path).find("; a comment kept as it is\n; a comment"), std::string::npos);
  EXPECT_GT(ReadText(path).size(), text.size());
}

// A file that cannot be read as settings is never overwritten: it is moved aside as settings.ini.bad
// and the user is told; when that cannot be done it stays as it is and is not written.
TEST(DeviceSettings, AFileThatIsNotSettingsIsMovedAsideNeverOverwritten) {
  const std::string folder = FreshFolder("bad");
  const std::string path = folder + "/settings.ini";
  // The first sample is a valid head followed by a NUL byte and more bytes; its explicit length
  // keeps everything after the NUL, which a C-string constructor would drop. The second is 1 << 21
  // bytes of one letter.
  const std::vector<std::string> notSettings = {std::string("[audio]\nsr=48000\n\0\x01binary", 22),
                                                std::string(size_t{1} << 21, 'x')};
  for (const std::string& bytes : notSettings) {
    // Removes the previous round's .bad file so that each sample can be moved aside in turn.
    std::filesystem::remove(path + ".bad");
    std::ofstream(path, std::ios::binary) << bytes;
    DeviceSettings settings;
    std::string notice;
    // Loading still succeeds and uses the defaults (rate 44100); the notice names both paths, the
    // .bad copy holds the exact bytes, and a fresh file is written in the original's place.
    EXPECT_TRUE(LoadSettingsFile(path, settings, &notice));
    EXPECT_EQ(notice, "The settings file " + path + " could not be read as settings. It was kept as " + path +
                          ".bad, and the default settings are used.");
    EXPECT_EQ(ReadText(path + ".bad"), bytes);
    EXPECT_EQ(settings.SampleRate, 44100u);
    EXPECT_NE(ReadText(path).find("[midi]"), std::string::npos);  // a fresh file in its place
  }

  // A .bad file is there already: nothing is moved, nothing written.
  const std::string bytes = notSettings[0];
  // After the loop, settings.ini.bad holds the second sample, so writing the first sample again
  // leaves the broken file nowhere to go.
  std::ofstream(path, std::ios::binary) << bytes;
  DeviceSettings settings;
  std::string notice;
  LoadSettingsFile(path, settings, &notice);
  EXPECT_EQ(notice, "The settings file " + path +
                        " could not be read as settings. It was left as it is, and the settings are not saved "
                        "until it is removed.");
  EXPECT_FALSE(SaveSettingsFile(path, Unusual()));
  EXPECT_EQ(ReadText(path), bytes);
  EXPECT_EQ(ReadText(path + ".bad"), notSettings[1]);
}

// The settings path is a relative symbolic link. Loading reads the target, and saving writes into
// the target: the link stays a link, the user's comment line stays first, and sr=48000 is replaced
// in place by the unusual record's 96000.
TEST(DeviceSettings, ALinkedFileIsWrittenThroughTheLink) {
  const std::string folder = FreshFolder("linked");
  const std::string real = folder + "/dotfiles/corvanthe.ini";
  std::filesystem::create_directories(folder + "/dotfiles");
  std::ofstream(real) << "; mine\n[audio]\nsr=48000\n";
  std::filesystem::create_directories(folder + "/Corvanthe");
  const std::string path = folder + "/Corvanthe/settings.ini";
  std::filesystem::create_symlink("../dotfiles/corvanthe.ini", path);
  DeviceSettings settings;
  LoadSettingsFile(path, settings);
  EXPECT_EQ(settings.SampleRate, 48000u);
  ASSERT_TRUE(SaveSettingsFile(path, Unusual()));
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadText(real).rfind("; mine\n[audio]\nsr=96000\n", 0), 0u) << ReadText(real);
  DeviceSettings read;
  LoadSettingsFile(path, read);
  EXPECT_TRUE(DeviceSettingsEqual(read, Unusual()));
}

// Random files, whole and damaged: settings always in range; a file that reads as settings keeps its
// other lines and reads back the same; one that does not is moved aside byte for byte.
TEST(DeviceSettings, RandomFilesNeverLoseTheUsersText) {
  // Pieces include section heads in two letter cases, keys with and without values, CRLF endings,
  // out-of-range, negative and hexadecimal numbers, a quote, a comment, non-ASCII bytes, a lone
  // bracket, a 120-byte name and a NUL byte.
  const std::vector<std::string> pieces = {"[audio]", "[midi]", "[Audio]", "sr=", "buffer=", "driver=", "indev=",
                                           "outdev=", "inchan=", "in1=", "=", "\n", "\r\n", " ", "48000", "-1",
                                           "99999999999", "0x10", "\"", "; note", "\xC3\xA9", "\xFF", "[",
                                           "]", std::string(120, 'n'), std::string(1, '\0')};
  const std::string folder = FreshFolder("random");
  const std::string path = folder + "/settings.ini";
  // Three fixed seeds give 450 repeatable texts, each starting with a comment line that must
  // survive.
  for (const uint32_t seed : {11u, 12u, 20261213u}) {
    std::mt19937 random(seed);
    for (int round = 0; round < 150; ++round) {
      std::string text = "; keep me\n";
      // Each text appends 0 to 29 random pieces after the comment line.
      for (int i = 0, n = static_cast<int>(random() % 30); i < n; ++i) text += pieces[random() % pieces.size()];
      // Clears the previous round's .bad file so a rejected text can be moved aside again.
      std::filesystem::remove(path + ".bad");
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
      DeviceSettings settings;
      std::string notice;
      LoadSettingsFile(path, settings, &notice);
      SCOPED_TRACE(text);
      ASSERT_GE(settings.SampleRate, kMinSampleRate);
      ASSERT_LE(settings.SampleRate, kMaxSampleRate);
      ASSERT_LT(settings.DriverType, kDriverTypeCount);
      ASSERT_LE(settings.MidiInputChannel, kMaxMidiChannel);
      ASSERT_LE(settings.AudioOutputDevice.size(), kMaxNameBytes);
      // Here a NUL byte anywhere is what marks a text as not settings: it must be moved aside byte
      // for byte with a notice. Any other text must load silently and keep its first line.
      if (text.find('\0') != std::string::npos) {
        ASSERT_EQ(ReadText(path + ".bad"), text);
        ASSERT_FALSE(notice.empty());
      } else {
        ASSERT_EQ(notice, "");
        ASSERT_EQ(ReadText(path).rfind("; keep me\n", 0), 0u);
        DeviceSettings again;
        // Loading the rewritten file again must give the same record, so writing after a load is
        // stable.
        LoadSettingsFile(path, again);
        ASSERT_TRUE(DeviceSettingsEqual(again, settings));
      }
    }
  }
}

// DeviceSettingsEqual needs both halves equal. A MIDI channel affects only MidiSettingsEqual, an
// output channel only AudioSettingsEqual, and a trailing space in a device name counts as a
// difference.
TEST(DeviceSettings, ComparisonsSplitAudioFromMidi) {
  DeviceSettings a;
  DeviceSettings b;
  b.MidiOutputChannel = 5;
  EXPECT_TRUE(AudioSettingsEqual(a, b));
  EXPECT_FALSE(MidiSettingsEqual(a, b));
  EXPECT_FALSE(DeviceSettingsEqual(a, b));
  b = a;
  b.Output2 = 9;
  EXPECT_FALSE(AudioSettingsEqual(a, b));
  EXPECT_TRUE(MidiSettingsEqual(a, b));
  b = a;
  b.AudioOutputDevice += " ";
  EXPECT_FALSE(DeviceSettingsEqual(a, b));
}

// Line breaks in a value are written as spaces, as k1 shows: both \n and \r become one space each.
// Outer spaces and quotes survive, and an empty value is present, unlike a missing key or section.
TEST(IniDocument, ValuesAreOneLineAndSurviveOuterSpacesAndQuotes) {
  IniDocument doc;
  doc.Set("a", "k1", "line\nbreak\r=[x]");
  doc.Set("a", "k2", "  padded  ");
  doc.Set("a", "k3", "\"q\"");
  doc.Set("a", "k4", "");
  const IniDocument read = IniDocument::Parse(doc.ToText());
  EXPECT_EQ(read.Get("a", "k1"), "line break =[x]");
  EXPECT_EQ(read.Get("a", "k2"), "  padded  ");
  EXPECT_EQ(read.Get("a", "k3"), "\"q\"");
  EXPECT_EQ(read.Get("a", "k4"), "");
  EXPECT_FALSE(read.Get("a", "missing").has_value());
  EXPECT_FALSE(read.Get("b", "k1").has_value());
  // Only the two sections exist: the line break did not start a new one.
  EXPECT_EQ(IniDocument::Parse(read.ToText()).ToText(), read.ToText());
}

// 500 random texts of up to 199 characters must parse without failing and give settings in range;
// DriverType at most 2 allows the three types.
TEST(IniDocument, RandomTextNeverBreaksTheReader) {
  std::mt19937 random(1234);
  // sizeof alphabet - 1 leaves out the terminating NUL, so no NUL byte enters the texts.
  const char alphabet[] = "[]=;#\"\r\n \tab01audiomidsrindev\xc3\xff";
  for (int round = 0; round < 500; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 200);
    for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
    const IniDocument doc = IniDocument::Parse(text);
    DeviceSettings settings;
    ReadDeviceSettings(doc, settings);
    EXPECT_LE(settings.DriverType, 2u);
    EXPECT_GE(settings.SampleRate, kMinSampleRate);
    EXPECT_LE(settings.BufferSize, kMaxBufferSize);
    EXPECT_LE(settings.AudioInputDevice.size(), kMaxNameBytes);
    // Writing and reading again gives the same record.
    IniDocument written = doc;
    WriteDeviceSettings(settings, written);
    DeviceSettings again;
    ReadDeviceSettings(IniDocument::Parse(written.ToText()), again);
    EXPECT_TRUE(DeviceSettingsEqual(settings, again)) << round;
  }
}

}  // namespace
}  // namespace corvanthe::app
