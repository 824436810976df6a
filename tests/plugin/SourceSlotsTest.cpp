#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/params/ParamTable.h"
#include "engine/sources/WaveSource.h"
#include "framework/IByteChunk.h"
#include "platform/Folders.h"
#include "plugin/Corvanthe.h"
#include "plugin/SampleCatalogue.h"
#include "plugin/WavetableFiles.h"
#include "tests/plugin/PluginHarness.h"
#include "tests/support/AudioMeasure.h"
#include "tests/support/FfmpegTool.h"
#include "tests/support/WavBytes.h"

namespace corvanthe::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::string WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}
std::string SampleFile(const std::string& name, const std::string& bytes) {
  return WriteFile(platform::GetSamplesFolder() + "/" + name, bytes);
}
std::string WavetableFile(const std::string& name, const std::string& bytes) {
  return WriteFile(platform::GetWavetablesFolder() + "/" + name, bytes);
}

// Half a second of a sine at the frequency, mono 16-bit.
std::string ToneWav(double hz, uint32_t rate = 48000, double amplitude = 0.5) {
  std::vector<float> x(rate / 2);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * i / rate));
  return SimpleWav(x, 1, rate);
}

// A two-frame wavetable: a saw-like cycle, then a square-like one; 2048 samples each.
std::string TwoFrameTable() {
  std::vector<float> x;
  for (int i = 0; i < 2048; ++i) x.push_back(static_cast<float>(2.0 * i / 2048.0 - 1.0));
  for (int i = 0; i < 2048; ++i) x.push_back(i < 1024 ? 0.8f : -0.8f);
  return WavFile({{"fmt ", FmtData(3, 1, 44100, 32)}, {"data", EncodeSamples(x, 32, true)}});
}

iplug::IMidiMsg NoteOn(int note) {
  iplug::IMidiMsg msg;
  msg.MakeNoteOnMsg(note, 100, 0);
  return msg;
}

// A clock the tests move by hand.
double gFakeNow = 0.0;
double FakeClock() { return gFakeNow; }

struct SlotView {
  const void* Owner;
  const void* Engine;
  std::string Name;
};
SlotView SampleSlot(Corvanthe& p, int i) {
  return {p.SampleSlots[i].get(), p.Engine.SampleSlots[i].load(), p.SampleNames[i]};
}
SlotView TableSlot(Corvanthe& p, int i) {
  return {p.WavetableSlots[i].get(), p.Engine.WavetableSlots[i].load(), p.TableNames[i]};
}
void ExpectSame(const SlotView& a, const SlotView& b, const std::string& label) {
  EXPECT_EQ(a.Owner, b.Owner) << label;
  EXPECT_EQ(a.Engine, b.Engine) << label;
  EXPECT_EQ(a.Name, b.Name) << label;
}

class SourceSlots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string tone = "aevalsrc=0.5*sin(2*PI*440*t):s=44100:d=0.5";
    sMade = RunFfmpeg({"-f", "lavfi", "-i", tone, "-map", "0", "-c:a", "flac", "/tmp/corvanthe-slots-" +
                       std::to_string(getpid()) + ".flac", "-map", "0", "-c:a", "libmp3lame",
                       "/tmp/corvanthe-slots-" + std::to_string(getpid()) + ".mp3"});
  }
  static void TearDownTestSuite() {
    for (const char* ext : {".flac", ".mp3"}) std::remove(("/tmp/corvanthe-slots-" + std::to_string(getpid()) + ext).c_str());
  }
  static std::string Made(const char* ext) {
    std::string text;
    std::ifstream in("/tmp/corvanthe-slots-" + std::to_string(getpid()) + ext, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    return text;
  }

  void SetUp() override {
    gFakeNow = 100.0;
    h->ReleaseClock = &FakeClock;
  }

  static bool sMade;
  Harness h;
};
bool SourceSlots::sMade = false;

TEST_F(SourceSlots, EveryFailureGivesItsMessageAndChangesNothing) {
  SampleFile("good A4.wav", ToneWav(440.0));
  WavetableFile("good.wav", TwoFrameTable());
  std::string message;
  ASSERT_TRUE(h->LoadSampleSlot(2, "good A4.wav", message)) << message;
  ASSERT_TRUE(h->LoadWavetableSlot(2, "good.wav", message)) << message;

  SampleFile("words.mp3", "These are words, not audio.\n");
  SampleFile("low.wav", ToneWav(100.0, 500));
  SampleFile("quiet.wav", SimpleWav(std::vector<float>(4800, 0.0f), 1, 48000));
  std::filesystem::create_directories(platform::GetSamplesFolder() + "/folder.wav");
  WriteFile(platform::GetUserDataFolder() + "/outside.wav", ToneWav(440.0));
  const std::string samples = platform::GetSamplesFolder();
  const std::string resources = platform::GetResourcesFolder();
  // A load error names the folder it looked in.
  const auto notIn = [](const std::string& reference, const std::string& folder) {
    return "The sample " + reference + " is not in the Samples folder (looked in " + folder + ").";
  };
  const struct {
    const char* Reference;
    std::string Message;
  } sampleCases[] = {
      {"Factory/Nope.wav", notIn("Factory/Nope.wav", resources)},
      {"nope.wav", notIn("nope.wav", samples)},
      {"words.mp3", "words.mp3: The file could not be opened as audio."},
      {"folder.wav", "folder.wav: The file could not be opened as audio."},
      // The real reason: the rate, not silence.
      {"low.wav", "low.wav: The file's sample rate of 500 Hz is outside 1000 to 768000 Hz."},
      {"quiet.wav", "quiet.wav is silent."},
      // Names never leave their folders: the user part is only a file name, a factory path may
      // not climb or be absolute.
      {"../outside.wav", notIn("../outside.wav", samples)},
      {"..", notIn("..", samples)},
      {"Factory/../../../../../../etc/hostname", notIn("Factory/../../../../../../etc/hostname", resources)},
      {"Factory//etc/hostname", notIn("Factory//etc/hostname", resources)},
      {"/etc/hostname", notIn("/etc/hostname", samples)},
  };
  for (const auto& c : sampleCases) {
    const SlotView before = SampleSlot(*h, 2);
    message = "earlier";
    EXPECT_FALSE(h->LoadSampleSlot(2, c.Reference, message)) << c.Reference;
    EXPECT_EQ(message, c.Message);
    ExpectSame(SampleSlot(*h, 2), before, c.Reference);
  }

  WavetableFile("empty.wav", "");
  WavetableFile("text.wav", "Not a wave at all, only text that is long enough to pass the size test.");
  WavetableFile("short.wav", WavFile({{"fmt ", FmtData(1, 1, 44100, 16)}, {"data", "x"}, {"LIST", std::string(40, 'x')}}));
  {
    // One byte over the cap, as a sparse file.
    std::ofstream(platform::GetWavetablesFolder() + "/huge.wav", std::ios::binary).put('R');
    std::filesystem::resize_file(platform::GetWavetablesFolder() + "/huge.wav", kMaxWavetableFileBytes + 1);
  }
  WriteFile(platform::GetUserDataFolder() + "/escaped.wav", TwoFrameTable());
  const std::string tables = platform::GetWavetablesFolder();
  const auto tableNotIn = [&](const std::string& name) {
    return "The wavetable " + name + " is not in the Wavetables folder (looked in " + tables + ").";
  };
  const struct {
    const char* Name;
    std::string Message;
  } tableCases[] = {
      {"nope.wav", tableNotIn("nope.wav")},
      {"empty.wav", tableNotIn("empty.wav")},
      {"text.wav", "Not a WAV file."},
      // Data without one whole frame: refused with its reason, as import and listing refuse it.
      {"short.wav", "The WAV file has no sound in it."},
      {"huge.wav", "The wavetable huge.wav is too large: the limit is 32 MB."},
      {"../escaped.wav", tableNotIn("../escaped.wav")},
      {"sub/..", tableNotIn("sub/..")},
      {".", tableNotIn(".")},
      {"dir/", tableNotIn("dir/")},
  };
  for (const auto& c : tableCases) {
    const SlotView before = TableSlot(*h, 2);
    message = "earlier";
    EXPECT_FALSE(h->LoadWavetableSlot(2, c.Name, message)) << c.Name;
    EXPECT_EQ(message, c.Message);
    ExpectSame(TableSlot(*h, 2), before, c.Name);
  }

  // Slots out of range: false, the message untouched, nothing changed anywhere.
  for (int slot : {-1, 8, 1000}) {
    message = "untouched";
    EXPECT_FALSE(h->LoadSampleSlot(slot, "good A4.wav", message));
    EXPECT_FALSE(h->LoadWavetableSlot(slot, "good.wav", message));
    EXPECT_EQ(message, "untouched");
  }
  for (int s = 0; s < kSourceSlotCount; ++s) {
    EXPECT_EQ(h->SampleSlots[s] != nullptr, s == 2);
    EXPECT_EQ(h->WavetableSlots[s] != nullptr, s == 2);
  }
  EXPECT_TRUE(h->DeferredReleaseList.empty());
}

TEST_F(SourceSlots, LoadedObjectsReachTheEngineWithTheirNames) {
  ASSERT_TRUE(sMade) << "the ffmpeg command-line tool could not make the test files";
  SampleFile("Flute A4.flac", Made(".flac"));
  SampleFile("tone.mp3", Made(".mp3"));
  WavetableFile("Two Frames.wav", TwoFrameTable());
  std::string message = "untouched";
  ASSERT_TRUE(h->LoadSampleSlot(0, "Flute A4.flac", message)) << message;
  ASSERT_TRUE(h->LoadSampleSlot(7, "sub/folders/are/ignored/tone.mp3", message)) << message;
  ASSERT_TRUE(h->LoadWavetableSlot(3, "Two Frames.wav", message)) << message;
  EXPECT_EQ(message, "untouched");

  ASSERT_TRUE(h->SampleSlots[0]);
  EXPECT_EQ(h->Engine.SampleSlots[0].load(), h->SampleSlots[0].get());
  EXPECT_EQ(h->SampleNames[0], "Flute A4.flac");
  EXPECT_TRUE(h->SampleSlots[0]->rootFromName);
  EXPECT_NEAR(h->SampleSlots[0]->rootFrequency, 440.0f, 0.01f);
  EXPECT_EQ(h->SampleSlots[0]->sampleRate, 44100.0f);
  EXPECT_EQ(h->SampleSlots[0]->frames, 22050);
  // Detected, not named: the tone's own pitch.
  ASSERT_TRUE(h->SampleSlots[7]);
  EXPECT_FALSE(h->SampleSlots[7]->rootFromName);
  EXPECT_NEAR(h->SampleSlots[7]->rootFrequency, 440.0f, 2.0f);
  EXPECT_EQ(h->SampleNames[7], "sub/folders/are/ignored/tone.mp3");

  ASSERT_TRUE(h->WavetableSlots[3]);
  EXPECT_EQ(h->Engine.WavetableSlots[3].load(), h->WavetableSlots[3].get());
  EXPECT_EQ(h->WavetableSlots[3]->frames, 2);
  EXPECT_EQ(h->TableNames[3], "Two Frames.wav");
  EXPECT_TRUE(h->DeferredReleaseList.empty());

  // Clearing with "" retires the object and leaves the slot empty.
  ASSERT_TRUE(h->LoadWavetableSlot(3, "", message));
  EXPECT_FALSE(h->WavetableSlots[3]);
  EXPECT_EQ(h->Engine.WavetableSlots[3].load(), nullptr);
  EXPECT_EQ(h->TableNames[3], "");
  EXPECT_EQ(h->DeferredReleaseList.size(), 1u);
  // Clearing an empty slot retires nothing.
  ASSERT_TRUE(h->LoadSampleSlot(5, "", message));
  EXPECT_EQ(h->DeferredReleaseList.size(), 1u);
}

TEST_F(SourceSlots, AReplacedObjectLivesMoreThanASecondAndUntilTheAudioThreadMovedOn) {
  SampleFile("one.wav", ToneWav(440.0));
  std::string message;
  ASSERT_TRUE(h->LoadSampleSlot(1, "one.wav", message));
  const std::weak_ptr<const Sample> first = h->SampleSlots[1];
  // Loading the same name builds a new object and retires the old one.
  ASSERT_TRUE(h->LoadSampleSlot(1, "one.wav", message));
  ASSERT_EQ(h->DeferredReleaseList.size(), 1u);
  EXPECT_NE(h->SampleSlots[1].get(), first.lock().get());

  // The audio thread is inside a block that began before the replacement.
  h->AudioInBlock.store(true);
  gFakeNow = 101.0;  // exactly one second: too early
  h->OnIdle();
  EXPECT_FALSE(first.expired());
  gFakeNow = 105.0;  // long past, but the block is still running
  h->OnIdle();
  EXPECT_FALSE(first.expired());
  h->AudioBlocksStarted.fetch_add(1);  // the next block has begun
  h->OnIdle();
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(h->DeferredReleaseList.empty());

  // Not processing at all: the second is enough.
  h->AudioInBlock.store(false);
  const std::weak_ptr<const Sample> second = h->SampleSlots[1];
  ASSERT_TRUE(h->LoadSampleSlot(1, "", message));
  gFakeNow = 106.0;
  h->ReleaseRetired();
  EXPECT_FALSE(second.expired());
  gFakeNow = 106.0001;
  h->ReleaseRetired();
  EXPECT_TRUE(second.expired());

  // Real blocks count: one processed block after the replacement is enough.
  ASSERT_TRUE(h->LoadSampleSlot(1, "one.wav", message));
  const std::weak_ptr<const Sample> third = h->SampleSlots[1];
  ASSERT_TRUE(h->LoadSampleSlot(1, "one.wav", message));
  h->AudioInBlock.store(true);
  gFakeNow = 200.0;
  h->ReleaseRetired();
  EXPECT_FALSE(third.expired());
  h.Process(64);  // ends with the audio thread out of any block
  h->AudioInBlock.store(true);
  h->ReleaseRetired();
  EXPECT_TRUE(third.expired());
}

TEST_F(SourceSlots, EveryLoadSweepsSoTheListCannotGrowWithoutATimer) {
  SampleFile("loop.wav", ToneWav(220.0));
  WavetableFile("loop.wav", TwoFrameTable());
  std::string message;
  for (int i = 0; i < 20; ++i) {
    gFakeNow += 2.0;
    ASSERT_TRUE(h->LoadSampleSlot(0, "loop.wav", message));
    ASSERT_TRUE(h->LoadWavetableSlot(0, "loop.wav", message));
    EXPECT_LE(h->DeferredReleaseList.size(), 2u);
  }
}

// The audio thread renders a "User" source and a "Sample" source while the UI thread swaps and
// clears both slots as fast as it can, with a clock that makes every retired object due at once:
// only the block rule keeps them alive. Under the sanitisers a too-early free shows as a fault.
TEST_F(SourceSlots, SwapsWhileARealAudioThreadPlays) {
  std::vector<float> shortTone(4800);
  for (size_t i = 0; i < shortTone.size(); ++i) shortTone[i] = static_cast<float>(0.5 * std::sin(0.04 * i));
  // Named with its note, so that no pitch detection slows the loop down.
  SampleFile("stress C4.wav", SimpleWav(shortTone, 1, 48000));
  WavetableFile("stress.wav", TwoFrameTable());
  for (const auto& [id, value] : std::vector<std::pair<const char*, double>>{
           {"oscCount", 1}, {"osc1Wave", wave::kUser}, {"osc2Wave", wave::kSample}, {"osc2On", 1}})
    h->GetParam(FindParam(id))->Set(value);
  h.Process(64, {NoteOn(60)});

  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<double> left(32), right(32);
    iplug::sample* outputs[2] = {left.data(), right.data()};
    while (!stop.load()) {
      // Short blocks: a control tick often spans two of them.
      h->ProcessBuffers(nullptr, outputs, 5 + blocks.load() % 27);
      blocks.fetch_add(1);
    }
  });
  std::string message;
  for (int i = 0; i < 150; ++i) {
    gFakeNow += 10.0;
    for (int slot : {0, 1}) {
      const bool clear = i % 7 == 3;
      ASSERT_TRUE(h->LoadWavetableSlot(slot, clear ? "" : "stress.wav", message));
      ASSERT_TRUE(h->LoadSampleSlot(slot, clear ? "" : "stress C4.wav", message));
    }
    h->OnIdle();
  }
  // Wait for the audio thread to pass at least one more block, then everything old can go.
  const int seen = blocks.load();
  while (blocks.load() < seen + 2) std::this_thread::yield();
  stop.store(true);
  audio.join();
  gFakeNow += 10.0;
  h->OnIdle();
  EXPECT_TRUE(h->DeferredReleaseList.empty());
  EXPECT_GT(blocks.load(), 0);
}

TEST_F(SourceSlots, StateRestoreLoadsTheSlotsByNameAndSoundsTheSame) {
  WavetableFile("restore.wav", TwoFrameTable());
  SampleFile("restore A3.wav", ToneWav(220.0));
  std::string message;
  const auto setUp = [](Corvanthe& p) {
    p.GetParam(FindParam("osc1Wave"))->Set(wave::kUser);
    p.GetParam(FindParam("osc1Pos"))->Set(0.6);
  };
  setUp(*h);
  ASSERT_TRUE(h->LoadWavetableSlot(0, "restore.wav", message));
  ASSERT_TRUE(h->LoadSampleSlot(4, "restore A3.wav", message));
  iplug::IByteChunk saved;
  ASSERT_TRUE(h->SerializeState(saved));

  const auto play = [](Harness& x) {
    x.Process(512, {NoteOn(57)});
    std::vector<double> all;
    for (int i = 0; i < 20; ++i) {
      x.Process(512);
      all.insert(all.end(), x.left.begin(), x.left.end());
    }
    return all;
  };
  const std::vector<double> original = play(h);

  Harness restored;
  ASSERT_EQ(restored->UnserializeState(saved, 0), saved.Size());
  EXPECT_EQ(restored->TableNames[0], "restore.wav");
  EXPECT_EQ(restored->SampleNames[4], "restore A3.wav");
  ASSERT_TRUE(restored->WavetableSlots[0]);
  ASSERT_TRUE(restored->SampleSlots[4]);
  EXPECT_EQ(restored->Engine.WavetableSlots[0].load(), restored->WavetableSlots[0].get());
  EXPECT_EQ(restored->Engine.SampleSlots[4].load(), restored->SampleSlots[4].get());
  const std::vector<double> again = play(restored);
  ASSERT_EQ(again.size(), original.size());
  EXPECT_EQ(again, original);
  EXPECT_GT(Rms(std::vector<float>(original.begin(), original.end())), 0.001);

  // The files gone: the slots stay empty but keep their names, and everything else is restored.
  std::filesystem::remove(platform::GetWavetablesFolder() + "/restore.wav");
  std::filesystem::remove(platform::GetSamplesFolder() + "/restore A3.wav");
  Harness missing;
  ASSERT_EQ(missing->UnserializeState(saved, 0), saved.Size());
  EXPECT_FALSE(missing->WavetableSlots[0]);
  EXPECT_FALSE(missing->SampleSlots[4]);
  EXPECT_EQ(missing->Engine.WavetableSlots[0].load(), nullptr);
  EXPECT_EQ(missing->TableNames[0], "restore.wav");
  EXPECT_EQ(missing->SampleNames[4], "restore A3.wav");
  EXPECT_EQ(missing->GetParam(FindParam("osc1Wave"))->Value(), wave::kUser);
  EXPECT_NEAR(missing->GetParam(FindParam("osc1Pos"))->Value(), 0.6, 1e-9);
  // Saving again writes the same state as the instance that found its files.
  iplug::IByteChunk withFiles, withoutFiles;
  ASSERT_TRUE(restored->SerializeState(withFiles));
  ASSERT_TRUE(missing->SerializeState(withoutFiles));
  EXPECT_EQ(std::vector<uint8_t>(withoutFiles.GetData(), withoutFiles.GetData() + withoutFiles.Size()),
            std::vector<uint8_t>(withFiles.GetData(), withFiles.GetData() + withFiles.Size()));
  // Without the table the User wave plays the sine: a different sound.
  EXPECT_NE(play(missing), original);
}

TEST(SampleReferences, ResolveInsideTheirFolders) {
  (void)TestDataHome();
  const std::string samples = platform::GetSamplesFolder();
  const std::string resources = platform::GetResourcesFolder();
  const struct {
    const char* Reference;
    std::string Path;
  } cases[] = {
      {"Factory/Grand Piano C4.wav", resources + "/Grand Piano C4.wav"},
      {"Factory/", resources + "/"},
      {"Factory/Pads/Soft.wav", resources + "/Pads/Soft.wav"},
      {"factory/x.wav", samples + "/x.wav"},
      {"sub/My Loop.wav", samples + "/My Loop.wav"},
      // "\" and "C:" belong to the name: the whole name is looked up first.
      {"C:\\Users\\me\\Loop.wav", samples + "/C:\\Users\\me\\Loop.wav"},
      {"D:Loop.wav", samples + "/D:Loop.wav"},
      {"Factory/../secret.wav", ""},
      {"Factory/Pads/../../secret.wav", ""},
      {"Factory//etc/passwd", ""},
      {"", ""},
      {"..", ""},
      {"a/.", ""},
      {"trailing/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveSamplePath(c.Reference), c.Path) << c.Reference;
  EXPECT_EQ(ResolveSamplePath(std::string("a\0b.wav", 7)), "");

  // What a name stored by another system falls back to: nothing when it has no foreign part.
  const struct {
    const char* Reference;
    std::string Path;
  } foreign[] = {
      {"C:\\Users\\me\\Loop.wav", samples + "/Loop.wav"},
      {"D:Loop.wav", samples + "/Loop.wav"},
      {"noise\\tone.wav", samples + "/tone.wav"},
      {"sub/dir\\tone.wav", samples + "/tone.wav"},
      {"tone.wav", ""},
      {"sub/tone.wav", ""},
      {"Factory/a\\b.wav", ""},
      {"C:\\", ""},
      {"x\\..", ""},
  };
  for (const auto& c : foreign) EXPECT_EQ(ResolveForeignSamplePath(c.Reference), c.Path) << c.Reference;
}


// "\" and "C:" are ordinary characters of a Linux file name: the file a name names is the one
// loaded. Only stored names (states, presets), when no file of the whole name exists, fall back to
// the file name another system's path would have had.
TEST_F(SourceSlots, NamesAreLookedUpWholeBeforeAnyFallback) {
  const std::string samples = platform::GetSamplesFolder();
  const std::string tables = platform::GetWavetablesFolder();
  std::vector<float> stereo;
  for (int i = 0; i < 24000; ++i) {
    const float x = static_cast<float>(0.5 * std::sin(2.0 * kPi * 330.0 * i / 48000.0));
    stereo.insert(stereo.end(), {x, x});
  }
  SampleFile("noise\\tone.wav", ToneWav(440.0));           // mono: the file the name names
  SampleFile("tone.wav", SimpleWav(stereo, 2, 48000));      // stereo: its stripped namesake
  WavetableFile("pads\\two.wav", TwoFrameTable());
  {
    std::vector<float> one(2048);
    for (int i = 0; i < 2048; ++i) one[i] = static_cast<float>(std::sin(2.0 * kPi * i / 2048.0));
    WavetableFile("two.wav", WavFile({{"fmt ", FmtData(3, 1, 44100, 32)}, {"data", EncodeSamples(one, 32, true)}}));
  }
  const auto channelsIn = [&](int slot) { return h->SampleSlots[slot] ? h->SampleSlots[slot]->channels : 0; };
  const auto framesIn = [&](int slot) { return h->WavetableSlots[slot] ? h->WavetableSlots[slot]->frames : 0; };

  std::string message;
  for (NameSource source : {NameSource::Named, NameSource::Stored}) {
    ASSERT_TRUE(h->LoadSampleSlot(0, "noise\\tone.wav", message, source)) << message;
    EXPECT_EQ(channelsIn(0), 1);
    ASSERT_TRUE(h->LoadWavetableSlot(0, "pads\\two.wav", message, source)) << message;
    EXPECT_EQ(framesIn(0), 2);
  }

  std::filesystem::remove(samples + "/noise\\tone.wav");
  std::filesystem::remove(tables + "/pads\\two.wav");
  // Named here and now: only the whole name, and the error says where it was looked for.
  EXPECT_FALSE(h->LoadSampleSlot(2, "noise\\tone.wav", message, NameSource::Named));
  EXPECT_EQ(message, "The sample noise\\tone.wav is not in the Samples folder (looked in " + samples + ").");
  EXPECT_FALSE(h->LoadWavetableSlot(2, "pads\\two.wav", message, NameSource::Named));
  EXPECT_EQ(message, "The wavetable pads\\two.wav is not in the Wavetables folder (looked in " + tables + ").");
  // Stored: the namesake is loaded, under the stored name.
  for (const char* name : {"noise\\tone.wav", "C:\\Users\\me\\Samples\\tone.wav", "D:tone.wav"}) {
    ASSERT_TRUE(h->LoadSampleSlot(2, name, message, NameSource::Stored)) << name << ": " << message;
    EXPECT_EQ(channelsIn(2), 2) << name;
    EXPECT_EQ(h->SampleNames[2], name);
  }
  ASSERT_TRUE(h->LoadWavetableSlot(2, "C:\\tables\\pads\\two.wav", message, NameSource::Stored)) << message;
  EXPECT_EQ(framesIn(2), 1);
  // A state restored from another system finds its files the same way.
  h->TableNames[4] = "E:\\x\\two.wav";
  h->SampleNames[4] = "E:\\x\\tone.wav";
  iplug::IByteChunk saved;
  ASSERT_TRUE(h->SerializeState(saved));
  Harness restored;
  ASSERT_EQ(restored->UnserializeState(saved, 0), saved.Size());
  EXPECT_EQ(restored->SampleSlots[4] ? restored->SampleSlots[4]->channels : 0, 2);
  EXPECT_EQ(restored->WavetableSlots[4] ? restored->WavetableSlots[4]->frames : 0, 1);
  EXPECT_EQ(restored->SampleNames[4], "E:\\x\\tone.wav");
}

}  // namespace
}  // namespace corvanthe::test
