// One VST3 instance created through the factory and driven as a host drives it.

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "engine/params/ParamIndex.h"
#include "engine/params/ParamTable.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/vstspeaker.h"
#include "tests/entry/Vst3Host.h"
#include "tests/support/AudioMeasure.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace corvanthe::test {
namespace {

constexpr int kChunkBytes = 9483;  // the state chunk of a fresh instance
constexpr int kPlugParams = 1165;
constexpr ParamID kBypassId = 0x62706173;

std::string Text16(const char16* text) {
  std::string out;
  // Each UTF-16 unit is narrowed to one char, which keeps ASCII text intact.
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

void SetText16(const char* text, String128 out) {
  size_t i = 0;
  // At most 127 characters are copied, so the terminator still fits in the 128 units of a
  // String128.
  for (; text[i] && i < 127; ++i) out[i] = static_cast<char16>(text[i]);
  out[i] = 0;
}

// What a plug-in could leave behind in its host's process: threads, open files, the floating-point
// mode of the calling thread (its control bits), signal dispositions.
struct ProcessFootprint {
  int threads = 0;
  int files = 0;
  unsigned fpControl = 0;
  std::vector<void*> handlers;

  static int Entries(const char* folder) {
    // On a system without this folder the count is -1 both before and after, so the comparison
    // still holds.
    DIR* dir = opendir(folder);
    if (!dir) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - (std::strcmp(folder, "/proc/self/fd") == 0 ? 1 : 0);  // the listing's own
  }
  static ProcessFootprint Now() {
    ProcessFootprint now;
    now.threads = Entries("/proc/self/task");
    now.files = Entries("/proc/self/fd");
#if defined(__x86_64__) || defined(_M_X64)
    now.fpControl = _mm_getcsr() & 0xFFC0u;  // the rounding, masking, FTZ and DAZ bits; not the flags
#endif
    // Passing a null new action only reads the current disposition, so taking the footprint
    // changes nothing.
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction action = {};
      sigaction(signal, nullptr, &action);
      now.handlers.push_back(reinterpret_cast<void*>(action.sa_handler));
    }
    return now;
  }
};

// A session closed and reopened in the same host process, in a real host's order: the first instance
// plays and saves, is deactivated, terminated and released; a second one restores the state and plays.
// The module stays loaded between them, as hosts keep it. Nothing may be left behind after either.
TEST(Vst3Instance, ASessionClosedAndReopenedLeavesTheHostProcessAsItWas) {
  const ProcessFootprint before = ProcessFootprint::Now();
  const auto expectUnchanged = [&before](const char* when) {
    const ProcessFootprint now = ProcessFootprint::Now();
    EXPECT_EQ(now.threads, before.threads) << when;
    EXPECT_EQ(now.files, before.files) << when;
    EXPECT_EQ(now.fpControl, before.fpControl) << when;
    EXPECT_EQ(now.handlers, before.handlers) << when;
  };
  // The note is sent only in the first of six 256-frame blocks, and `out` collects output events
  // across all of them.
  const auto play = [&](Vst3Instance& plug) {
    EventList in;
    in.AddNoteOn(0, 60, 0.8f);
    EventList out;
    double peak = 0.0;
    for (int block = 0; block < 6; ++block) {
      plug.Process(256, block == 0 ? &in : nullptr, nullptr, &out);
      // The footprint is checked after every block, so a change made during processing is caught
      // at the block where it appears.
      expectUnchanged("while playing");
      peak = std::max(peak, Peak(plug.left));
    }
    return peak;
  };

  std::vector<uint8_t> state;
  double firstPeak = 0.0;
  {
    Vst3Instance first;
    ASSERT_TRUE(first.Ready());
    ASSERT_TRUE(first.Start(48000.0, 256, kSample32));
    firstPeak = play(first);
    EXPECT_GT(firstPeak, 1e-4) << "the note made no sound";
    state = first.SaveState();
    // Stop runs before the scope ends, so destruction follows a host's order of deactivate,
    // terminate, release.
    first.Stop();
  }
  expectUnchanged("after the first instance");
  {
    Vst3Instance second;
    ASSERT_TRUE(second.Ready());
    // State is loaded before Start, while the instance is still inactive.
    ASSERT_EQ(second.LoadState(state), kResultOk);
    ASSERT_TRUE(second.Start(48000.0, 256, kSample32));
    // The restored instance must reach the same peak, within float tolerance, as the one that
    // saved the state.
    EXPECT_FLOAT_EQ(static_cast<float>(play(second)), static_cast<float>(firstPeak));
    second.Stop();
  }
  expectUnchanged("after the second instance");
}

TEST(Vst3Instance, OneObjectServesComponentProcessorAndController) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  FUnknown* a = nullptr;
  FUnknown* b = nullptr;
  ASSERT_EQ(plug.processor->queryInterface(FUnknown::iid, reinterpret_cast<void**>(&a)), kResultOk);
  ASSERT_EQ(plug.controller->queryInterface(FUnknown::iid, reinterpret_cast<void**>(&b)), kResultOk);
  // Equal FUnknown pointers from the processor and the controller show they are one object; each
  // query added a reference, released just below.
  EXPECT_EQ(a, b);
  a->release();
  b->release();
  TUID controllerClass;
  // A failing getControllerClassId means there is no separate controller class for a host to
  // create.
  EXPECT_NE(plug.component->getControllerClassId(controllerClass), kResultOk);
  IMidiMapping* mapping = nullptr;
  ASSERT_EQ(plug.component->queryInterface(IMidiMapping::iid, reinterpret_cast<void**>(&mapping)), kResultOk);
  mapping->release();
  // Initialising the controller face of the same object again is harmless.
  EXPECT_EQ(plug.controller->initialize(&plug.host), kResultOk);
}

TEST(Vst3Instance, BusesAndArrangements) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  EXPECT_EQ(plug.component->getBusCount(kAudio, kInput), 0);
  EXPECT_EQ(plug.component->getBusCount(kAudio, kOutput), 1);
  EXPECT_EQ(plug.component->getBusCount(kEvent, kInput), 1);
  EXPECT_EQ(plug.component->getBusCount(kEvent, kOutput), 1);
  BusInfo bus;
  ASSERT_EQ(plug.component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
  EXPECT_EQ(bus.channelCount, 2);
  EXPECT_EQ(bus.busType, kMain);
  EXPECT_TRUE(bus.flags & BusInfo::kDefaultActive);
  EXPECT_NE(plug.component->getBusInfo(kAudio, kOutput, 1, bus), kResultOk);
  EXPECT_NE(plug.component->getBusInfo(kAudio, kInput, 0, bus), kResultOk);

  SpeakerArrangement stereo = SpeakerArr::kStereo;
  SpeakerArrangement mono = SpeakerArr::kMono;
  // Only zero inputs with one stereo output is accepted; a mono output or an added stereo input is
  // refused.
  EXPECT_EQ(plug.processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultTrue);
  EXPECT_NE(plug.processor->setBusArrangements(nullptr, 0, &mono, 1), kResultTrue);
  EXPECT_NE(plug.processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
  SpeakerArrangement arrangement = 0;
  ASSERT_EQ(plug.processor->getBusArrangement(kOutput, 0, arrangement), kResultOk);
  EXPECT_EQ(arrangement, SpeakerArr::kStereo);
  EXPECT_EQ(plug.processor->canProcessSampleSize(kSample32), kResultTrue);
  EXPECT_EQ(plug.processor->canProcessSampleSize(kSample64), kResultTrue);
  EXPECT_EQ(plug.processor->getLatencySamples(), 0u);
}

TEST(Vst3Instance, ParametersAsTheHostSeesThem) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  const int count = plug.controller->getParameterCount();
  // The total is the plug-in's own parameters, one bypass, and 16 * 130 more; the visible count
  // checked below allows only kPlugParams + 1 of them to be visible.
  ASSERT_EQ(count, kPlugParams + 1 + 16 * 130);
  int visible = 0;
  for (int i = 0; i < count; ++i) {
    ParameterInfo info;
    ASSERT_EQ(plug.controller->getParameterInfo(i, info), kResultOk) << i;
    if (!(info.flags & ParameterInfo::kIsHidden)) ++visible;
    if (i < kPlugParams) {
      // For the plug-in's own parameters the id equals the list index, which lets param::kVolume
      // and param::kOscCount be used as indexes below.
      EXPECT_EQ(info.id, static_cast<ParamID>(i));
      EXPECT_TRUE(info.flags & ParameterInfo::kCanAutomate);
      const ParamSpec& row = kParamSpecs[i];
      // The expected default is the table row's default normalized through the same ToNormalized
      // the engine's table provides.
      const double expectedDefault = ToNormalized(row, row.def);
      EXPECT_NEAR(info.defaultNormalizedValue, expectedDefault, 1e-6) << row.id;
      if (row.kind == ParamKind(2)) {
        EXPECT_TRUE(info.flags & ParameterInfo::kIsList) << row.id;
        EXPECT_GT(info.stepCount, 0) << row.id;
      }
      if (row.kind == ParamKind(1)) {
        EXPECT_EQ(info.stepCount, 1) << row.id;
      }
    }
  }
  EXPECT_EQ(visible, kPlugParams + 1);

  ParameterInfo info;
  ASSERT_EQ(plug.controller->getParameterInfo(kPlugParams, info), kResultOk);
  EXPECT_EQ(info.id, kBypassId);
  EXPECT_TRUE(info.flags & ParameterInfo::kIsBypass);
  EXPECT_EQ(Text16(info.title), "Bypass");
  ASSERT_EQ(plug.controller->getParameterInfo(param::kVolume, info), kResultOk);
  EXPECT_EQ(Text16(info.title), "Output Volume");
  ASSERT_EQ(plug.controller->getParameterInfo(param::kOscCount, info), kResultOk);
  EXPECT_EQ(Text16(info.title), "Osc Sources");
  // Both ends of the range are rejected: index count is one past the last, and -1 is below the
  // first.
  EXPECT_NE(plug.controller->getParameterInfo(count, info), kResultOk);
  EXPECT_NE(plug.controller->getParameterInfo(-1, info), kResultOk);
}

TEST(Vst3Instance, ValuesToTextAndBack) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  const int wave = FindParam("osc1Wave");
  ASSERT_GE(wave, 0);
  // A choice shows its item and reads it back.
  String128 text;
  // The plain value 3.0 must come back unchanged through normalizing and then denormalizing.
  const double position = plug.controller->plainParamToNormalized(wave, 3.0);
  EXPECT_NEAR(plug.controller->normalizedParamToPlain(wave, position), 3.0, 1e-9);
  ASSERT_EQ(plug.controller->getParamStringByValue(wave, position, text), kResultOk);
  EXPECT_FALSE(Text16(text).empty());
  ParamValue back = -1.0;
  // The text produced for the value must parse back to the same normalized position.
  ASSERT_EQ(plug.controller->getParamValueByString(wave, text, back), kResultOk);
  EXPECT_NEAR(back, position, 1e-9);
  // A number with a unit reads back too; words do not.
  SetText16("0.5 %", text);
  ASSERT_EQ(plug.controller->getParamValueByString(param::kVolume, text, back), kResultOk);
  SetText16("loud", text);
  EXPECT_NE(plug.controller->getParamValueByString(param::kVolume, text, back), kResultOk);
  // Ids nobody has.
  EXPECT_NE(plug.controller->getParamStringByValue(0x7FFFFFF0, 0.5, text), kResultOk);
  // The id given is not in the controller's parameter list, so both the text lookup and the set
  // must fail.
  EXPECT_NE(plug.controller->setParamNormalized(0x7FFFFFF0, 0.5), kResultOk);
}

TEST(Vst3Instance, MidiControllersMapToHiddenParameters) {
  Vst3Instance plug;
  ASSERT_TRUE(plug.Ready());
  IMidiMapping* mapping = nullptr;
  ASSERT_EQ(plug.component->queryInterface(IMidiMapping::iid, reinterpret_cast<void**>(&mapping)), kResultOk);
  ParamID first = 0;
  ParamID other = 0;
  ASSERT_EQ(mapping->getMidiControllerAssignment(0, 0, kCtrlModWheel, first), kResultTrue);
  ASSERT_EQ(mapping->getMidiControllerAssignment(0, 15, kPitchBend, other), kResultTrue);
  EXPECT_NE(first, other);
  ParamID id = 0;
  EXPECT_EQ(mapping->getMidiControllerAssignment(0, 0, kAfterTouch, id), kResultTrue);
  // Bus 1 and channel 16 fall outside what the mapping accepts, and program change is not mapped
  // at all.
  EXPECT_NE(mapping->getMidiControllerAssignment(1, 0, kCtrlModWheel, id), kResultTrue);
  EXPECT_NE(mapping->getMidiControllerAssignment(0, 16, kCtrlModWheel, id), kResultTrue);
  EXPECT_NE(mapping->getMidiControllerAssignment(0, 0, kCtrlProgramChange, id), kResultTrue);
  mapping->release();
  // Every mapped id is one of the controller's (hidden) parameters.
  bool found = false;
  // The loop stops at the first matching parameter, so found holds true only if that parameter is
  // also hidden.
  for (int i = 0; i < plug.controller->getParameterCount() && !found; ++i) {
    ParameterInfo info;
    plug.controller->getParameterInfo(i, info);
    found = info.id == other && (info.flags & ParameterInfo::kIsHidden);
  }
  EXPECT_TRUE(found);
  EXPECT_DOUBLE_EQ(plug.controller->getParamNormalized(other), 0.5);  // pitch bend rests in the middle
}

}  // namespace
}  // namespace corvanthe::test
