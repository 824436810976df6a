// Loading samples and wavetables into the eight source slots, and releasing what they replace only
// once the audio thread can no longer be reading it.

#include "plugin/SourceSlots.h"

#include <chrono>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/sources/SampleBuilder.h"
#include "platform/AudioDecoding.h"
#include "platform/FileReading.h"
#include "platform/Folders.h"
#include "plugin/Corvanthe.h"
#include "plugin/SampleCatalogue.h"

namespace corvanthe {

namespace {

constexpr char kSampleOutOfMemory[] = "There is not enough memory to load the sample.";
constexpr char kWavetableOutOfMemory[] = "There is not enough memory to load the wavetable.";

std::string SampleNotInFolder(const std::string& reference) {
  return "The sample " + reference + " is not in the Samples folder" + LookedInFolder(SampleFolderOf(reference)) + ".";
}

std::string WavetableNotInFolder(const std::string& name) {
  return "The wavetable " + name + " is not in the Wavetables folder" +
         LookedInFolder(platform::GetWavetablesFolder()) + ".";
}

// Anything at the path, a folder included. A test that fails for another reason (access, device)
// counts as absence: the load fails with the folder's message either way.
bool SomethingExistsAt(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::exists(platform::PathFromUtf8(path), error) && !error;
}

// The file a name is looked up as: the whole name first; a stored name falls back to its foreign
// file-name part only when nothing of the whole name exists. Empty text when neither exists.
std::string FindNamedFile(const std::string& whole, const std::string& foreign, NameSource source) {
  if (SomethingExistsAt(whole)) return whole;
  if (source == NameSource::Stored && SomethingExistsAt(foreign)) return foreign;
  return {};
}

bool BuildSample(const std::string& reference, const std::string& path, std::shared_ptr<const Sample>& sample,
                 std::string& message) {
  platform::DecodedAudio audio;
  std::string decodeMessage;
  if (!platform::LoadAudioFile(path, audio, decodeMessage)) {
    message = reference + ": " + decodeMessage;
    return false;
  }
  const float* left = audio.Channels[0].data();
  const float* right = audio.Channels.size() > 1 ? audio.Channels[1].data() : left;
  // The name the note is read from is that of the file actually loaded.
  std::shared_ptr<const Sample> built =
      corvanthe::BuildSample(left, right, static_cast<int32_t>(audio.Channels.size()), audio.Frames(),
                             audio.SampleRate, FileNamePart(path));
  if (!built) {
    // The decoders refuse every rate and length the builder would; what is left is silence.
    message = reference + " is silent.";
    return false;
  }
  sample = std::move(built);
  return true;
}

}  // namespace

double NowSeconds() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1e9;
}

bool BuildSlotSample(const std::string& reference, std::shared_ptr<const Sample>& sample, std::string& message,
                     NameSource source) {
  const std::string path = FindNamedFile(ResolveSamplePath(reference), ResolveForeignSamplePath(reference), source);
  if (path.empty()) {
    message = SampleNotInFolder(reference);
    return false;
  }
  try {
    return BuildSample(reference, path, sample, message);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  message = reference + ": " + kSampleOutOfMemory;
  return false;
}

bool BuildSlotWavetable(const std::string& name, std::shared_ptr<const UserWavetable>& table, std::string& message,
                        NameSource source) {
  // Only a file directly in the Wavetables folder is ever read.
  const std::string folder = platform::GetWavetablesFolder();
  const auto inFolder = [&](std::string_view fileName) {
    return folder.empty() || !IsFolderEntryName(fileName) ? std::string() : folder + "/" + std::string(fileName);
  };
  const std::string whole = inFolder(FileNamePart(name));
  const std::string foreign = ForeignFileNamePart(name) == FileNamePart(name) ? std::string() : inFolder(ForeignFileNamePart(name));
  const std::string path = FindNamedFile(whole, foreign, source);
  std::vector<uint8_t> bytes;
  const WavetableFileStatus status = path.empty() ? WavetableFileStatus::Unreadable : ReadWavetableFile(path, bytes);
  if (status == WavetableFileStatus::TooLarge) {
    message = "The wavetable " + name + " is too large: the limit is 32 MB.";
    return false;
  }
  if (status != WavetableFileStatus::Ok) {
    message = WavetableNotInFolder(name);
    return false;
  }
  try {
    std::shared_ptr<const UserWavetable> built = LoadUserWavetable(bytes.data(), bytes.size(), message);
    if (!built) return false;
    table = std::move(built);
    return true;
  } catch (const std::bad_alloc&) {
    message = name + ": " + kWavetableOutOfMemory;
    return false;
  }
}

bool Corvanthe::LoadSampleSlot(int slot, const std::string& reference, std::string& message, NameSource source) {
  if (slot < 0 || slot >= kSourceSlotCount) return false;
  ReleaseRetired();
  std::shared_ptr<const Sample> sample;
  if (!reference.empty() && !BuildSlotSample(reference, sample, message, source)) return false;
  // The audio thread sees the new sample from its next control tick; the old one waits.
  Engine.SampleSlots[slot].exchange(sample.get());
  Engine.SlotGeneration.fetch_add(1);
  DeferRelease(SampleSlots[slot]);
  SampleSlots[slot] = std::move(sample);
  SampleNames[slot] = reference;
  return true;
}

bool Corvanthe::LoadWavetableSlot(int slot, const std::string& name, std::string& message, NameSource source) {
  if (slot < 0 || slot >= kSourceSlotCount) return false;
  ReleaseRetired();
  std::shared_ptr<const UserWavetable> table;
  if (!name.empty() && !BuildSlotWavetable(name, table, message, source)) return false;
  Engine.WavetableSlots[slot].exchange(table.get());
  Engine.SlotGeneration.fetch_add(1);
  DeferRelease(WavetableSlots[slot]);
  WavetableSlots[slot] = std::move(table);
  TableNames[slot] = name;
  return true;
}

void Corvanthe::DeferRelease(std::shared_ptr<const void> owner) {
  if (!owner) return;
  // Read after the slot's exchange: a block counted later than this began with the new pointer.
  const uint64_t blocks = AudioBlocksStarted.load();
  DeferredReleaseList.push_back({ReleaseClock(), std::move(owner), blocks});
}

void Corvanthe::ReleaseRetired() {
  const double now = ReleaseClock();
  const uint64_t blocks = AudioBlocksStarted.load();
  const bool processing = AudioInBlock.load();
  std::erase_if(DeferredReleaseList, [&](const RetiredObject& entry) {
    // The second alone is not enough: an offline bounce or a stalled audio thread can take longer
    // than that over one block. Once a block has begun after the retirement, or no block is
    // running, the audio thread holds no pointer to the object any more.
    const bool audioMovedOn = blocks > entry.BlocksAtRetirement || !processing;
    return now - entry.RetireTime > kRetireSeconds && audioMovedOn;
  });
}

}  // namespace corvanthe
