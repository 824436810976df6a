/*
 * Checks the instrument's fixed description, how every row of kParamSpecs becomes a host
 * parameter, and what building and destroying an instance leaves behind. The registration tests
 * compare each IParam with its table row: the name from MakeParamDisplayName, the type chosen by
 * ParamKind, the range, default and step, and the normalised mapping against the engine's own
 * FromNormalized. The construction tests look at starting member values, the page the editor
 * loads, the user folders and the shared alive flag. ScopedEnv changes the process environment for
 * one test and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/params/ParamTable.h"
#include "framework/FakeWebView.h"
#include "framework/IParam.h"
#include "platform/Folders.h"
#include "plugin/Corvanthe.h"
#include "tests/plugin/PluginHarness.h"

namespace corvanthe {
namespace {

using iplug::IParam;
using test::Harness;

TEST(CorvantheConfig, DescribesTheInstrument) {
  const iplug::Config c = MakeConfig();
  EXPECT_EQ(c.NParams, 1165);
  EXPECT_EQ(c.NPresets, 0);
  EXPECT_EQ(c.ChannelIO, "0-2");
  EXPECT_EQ(c.PluginName, "Corvanthe");
  EXPECT_EQ(c.ProductName, "Corvanthe");
  EXPECT_EQ(c.MfrName, "Quendal");
  EXPECT_EQ(c.VendorVersion, 0x10000);
  EXPECT_EQ(c.UniqueID, 0x436F7276);  // 'Corv'
  EXPECT_EQ(c.MfrID, 0x516E646C);     // 'Qndl'
  EXPECT_EQ(c.Latency, 0);
  EXPECT_TRUE(c.DoesMidiIn);
  EXPECT_TRUE(c.DoesMidiOut);
  EXPECT_FALSE(c.DoesMPE);
  EXPECT_TRUE(c.StateChunks);
  EXPECT_EQ(c.PlugType, iplug::kInstrument);
  EXPECT_TRUE(c.HasUI);
  EXPECT_EQ(c.EditorWidth, 1540);
  EXPECT_EQ(c.EditorHeight, 968);
  // The size limits are a third and three times the editor size: 1540 * 3 = 4620, 968 * 3 = 2904,
  // and 968 / 3 = 322.67 rounds down to 322.
  EXPECT_EQ(c.MinWidth, 513);
  EXPECT_EQ(c.MaxWidth, 4620);
  EXPECT_EQ(c.MinHeight, 322);
  EXPECT_EQ(c.MaxHeight, 2904);
  EXPECT_TRUE(c.HostResize);
  EXPECT_TRUE(c.BundleID.empty());
  EXPECT_TRUE(c.AppGroupID.empty());
}

// The cases show the rule: a name that does not begin with its section gets the section prepended,
// with its first letter capitalised and a space between.
TEST(CorvantheDisplayName, FollowsTheSectionRules) {
  struct Case {
    const char* id;
    const char* display;
  };
  const Case cases[] = {
      {"oscCount", "Osc Sources"},     {"filter1Cutoff", "Filter A cutoff"},
      {"arpHold", "Hold"},             {"tune", "Allsources Tune"},
      {"volume", "Output Volume"},     {"filter1On", "Filter A on"},
  };
  for (const Case& c : cases) {
    const int i = FindParam(c.id);
    ASSERT_GE(i, 0) << c.id;
    EXPECT_EQ(MakeParamDisplayName(kParamSpecs[i]), c.display) << c.id;
  }
  // The comparison ignores case; an empty section always matches.
  ParamSpec row = kParamSpecs[0];
  row.section = "filter";
  row.name = "FILTER A on";
  EXPECT_EQ(MakeParamDisplayName(row), "FILTER A on");
  row.section = "";
  row.name = "Plain";
  EXPECT_EQ(MakeParamDisplayName(row), "Plain");
  // "long" is a prefix of the section but the section is not a prefix of the name, so the prefix
  // is still added: the check runs only one way.
  row.section = "longsection";
  row.name = "long";
  EXPECT_EQ(MakeParamDisplayName(row), "Longsection long");
}

TEST(CorvantheRegistration, EveryRowIsRegisteredWithItsKindRangeAndDefault) {
  Harness h;
  ASSERT_EQ(h->NParams(), kParamCount);
  for (int i = 0; i < kParamCount; ++i) {
    SCOPED_TRACE(kParamSpecs[i].id);
    const ParamSpec& row = kParamSpecs[i];
    const IParam& p = *h->GetParam(i);
    EXPECT_EQ(std::string(p.GetName()), MakeParamDisplayName(row));
    switch (row.kind) {
      case ParamKind::Toggle:
        ASSERT_EQ(p.Type(), IParam::kTypeBool);
        // Toggles keep only whether the row default is above one half, so 0.6 registers as 1 and
        // 0.5 as 0.
        EXPECT_EQ(p.GetDefault(), row.def > 0.5f ? 1.0 : 0.0);
        EXPECT_STREQ(p.GetDisplayText(0.0), "off");
        EXPECT_STREQ(p.GetDisplayText(1.0), "on");
        break;
      case ParamKind::Choice: {
        ASSERT_EQ(p.Type(), IParam::kTypeEnum);
        // Choice defaults drop their fraction, so a row default of 2.7 selects item 2.
        EXPECT_EQ(p.GetDefault(), std::trunc(row.def));
        int items = 1;
        // Items are separated by '|', so "a|b|c" has two separators and three items, and the
        // enum's maximum index is 2.
        for (const char* c = row.choices; *c; ++c) items += *c == '|';
        EXPECT_EQ(p.NDisplayTexts(), items);
        EXPECT_EQ(p.GetMax(), items - 1.0);
        break;
      }
      case ParamKind::Continuous:
        ASSERT_EQ(p.Type(), IParam::kTypeDouble);
        EXPECT_EQ(p.GetMin(), static_cast<double>(row.min));
        EXPECT_EQ(p.GetMax(), static_cast<double>(row.max));
        EXPECT_EQ(p.GetDefault(), static_cast<double>(row.def));
        EXPECT_EQ(p.GetStepped(), row.step > 0.0f);
        // A row step of zero means unstepped, and the host step is then one ten-thousandth of the
        // range, e.g. 0.02 for a range of 0 to 200.
        EXPECT_DOUBLE_EQ(p.GetStep(), row.step > 0.0f ? static_cast<double>(row.step)
                                                      : (static_cast<double>(row.max) - row.min) / 10000.0);
        EXPECT_STREQ(p.GetLabel(), row.unit);
        EXPECT_EQ(p.Unit(), IParam::kUnitCustom);
        break;
    }
    // A fresh instance holds the defaults.
    EXPECT_EQ(p.Value(), p.GetDefault());
  }
}

TEST(CorvantheRegistration, ChoiceItemsAreTheRowsTexts) {
  Harness h;
  const int count = FindParam("oscCount");
  const IParam& p = *h->GetParam(count);
  std::string joined;
  for (int j = 0; j < p.NDisplayTexts(); ++j) {
    // Starting at -1 makes the check fail if the call never writes the value.
    double value = -1.0;
    const char* text = p.GetDisplayTextAtIdx(j, &value);
    EXPECT_EQ(value, j);
    if (j > 0) joined.push_back('|');
    joined.append(text);
  }
  EXPECT_EQ(joined, kParamSpecs[count].choices);
}

// The host's normalised positions must land on the same values the engine's own conversion gives.
TEST(CorvantheRegistration, NormalisedPositionsAgreeWithTheTable) {
  Harness h;
  for (int i = 0; i < kParamCount; ++i) {
    const ParamSpec& row = kParamSpecs[i];
    if (row.kind != ParamKind::Continuous) continue;
    const IParam& p = *h->GetParam(i);
    for (double x : {0.0, 0.1, 0.25, 0.5, 0.77, 1.0}) {
      const double value = p.FromNormalized(x);
      const float engine = FromNormalized(row, static_cast<float>(x));
      // Stepped rows may land on a neighbouring step, so the tolerance adds one whole step; for a
      // range of 0 to 100 with step 1 it is 1.01.
      EXPECT_NEAR(value, engine, 1e-4 * (row.max - row.min) + (row.step > 0 ? row.step : 0))
          << row.id << " at " << x;
      // The round trip through ToNormalized must come back within a millionth of the range.
      EXPECT_NEAR(p.FromNormalized(p.ToNormalized(value)), value, 1e-6 * (row.max - row.min)) << row.id;
    }
  }
}

TEST(CorvantheConstruction, StartsWithTheDocumentedState) {
  Harness h;
  EXPECT_EQ(h->ScopeMode.load(), 1);
  EXPECT_TRUE(h->ScopeInSpectrum.load());
  EXPECT_TRUE(h->MeterOn.load());
  EXPECT_EQ(h->MidiInputChannel.load(), 0);
  EXPECT_FALSE(h->MidiChannelChanged.load());
  EXPECT_EQ(h->MacrosText, "{}");
  EXPECT_EQ(h->PresetName, "");
  EXPECT_EQ(h->SentPresetName, std::string(1, '\x01'));
  // This is the same spacing ScopeDecimationFor gives at 44100 and 48000.
  EXPECT_EQ(h->ScopeDecimation, 4);
  EXPECT_EQ(h->ScopeDecimationPhase, 0);
  EXPECT_TRUE(h->AliveFlag && h->AliveFlag->load());
  EXPECT_FALSE(h->PageReady);
  // Every bit of the first note mask word is set.
  EXPECT_EQ(h->SentNoteMask[0], ~uint64_t{0});
  for (int s = 0; s < kSourceSlotCount; ++s) {
    EXPECT_EQ(h->TableNames[s], "");
    EXPECT_EQ(h->SampleNames[s], "");
    EXPECT_FALSE(h->WavetableSlots[s]);
    EXPECT_FALSE(h->SampleSlots[s]);
  }
  for (const std::string& t : h->ModTargets) EXPECT_EQ(t, "");
  EXPECT_TRUE(h->DeferredReleaseList.empty());
}

TEST(CorvantheConstruction, TheEditorLoadsThePageFromTheResourcesFolder) {
  Harness h;
  auto view = std::make_unique<iplug::FakeWebView>();
  iplug::FakeWebView& fake = *view;
  h->AttachWebView(std::move(view));
  fake.MakeReady();
  // After the view is made ready, exactly one file has been loaded: the page under the resources
  // folder's web directory.
  ASSERT_EQ(fake.LoadedFiles.size(), 1u);
  EXPECT_EQ(fake.LoadedFiles[0], platform::GetResourcesFolder() + "/web/index.html");
}

TEST(CorvantheConstruction, CreatesTheUserFolders) {
  Harness h;
  const std::string user = test::TestDataHome() + "/Quendal/Corvanthe";
  EXPECT_TRUE(std::filesystem::is_directory(user + "/Wavetables"));
  EXPECT_TRUE(std::filesystem::is_directory(user + "/Samples"));
}

// The plugin holds the flag through a shared pointer, so a copy outlives the instance and shows
// whether the instance is still alive.
TEST(CorvantheConstruction, DestructionClearsTheAliveFlagHeldByOthers) {
  std::shared_ptr<std::atomic<bool>> alive;
  {
    Harness h;
    alive = h->AliveFlag;
  }
  EXPECT_FALSE(alive->load());
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The comma operator stores the old value and marks that one existed, so the destructor can
    // restore it rather than unset it.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // A variable that was unset before is unset again rather than left empty.
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the caller's pointer is kept, so the name must outlive the object; every caller here
  // passes a string literal.
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(CorvantheConstruction, AFolderThatCannotBeCreatedFailsTheConstruction) {
  // A plain file where the data home should be: no folder can be made below it.
  const std::string blocker = test::TestDataHome() + "/not-a-folder";
  std::ofstream(blocker) << "x";
  const ScopedEnv env("XDG_DATA_HOME", blocker);
  EXPECT_THROW(MakePlug(iplug::InstanceInfo{}), std::filesystem::filesystem_error);
  // The creation lock was released: the next instance can be made.
  const ScopedEnv back("XDG_DATA_HOME", test::TestDataHome());
  EXPECT_NE(MakePlug(iplug::InstanceInfo{}), nullptr);
}

// An empty base joined with the vendor path would give "/Quendal" at the root; with both variables
// empty, construction must still succeed and make nothing there.
TEST(CorvantheConstruction, WithoutADataHomeNothingIsCreatedAtTheRoot) {
  const ScopedEnv noData("XDG_DATA_HOME", "");
  const ScopedEnv noHome("HOME", "");
  std::unique_ptr<Corvanthe> plug;
  ASSERT_NO_THROW(plug = MakePlug(iplug::InstanceInfo{}));
  EXPECT_FALSE(std::filesystem::exists("/Quendal"));
}

TEST(CorvantheConstruction, InstancesCreatedFromTwoThreadsAreBothComplete) {
  std::unique_ptr<Corvanthe> a, b;
  std::thread first([&] { a = MakePlug(iplug::InstanceInfo{}); });
  std::thread second([&] { b = MakePlug(iplug::InstanceInfo{}); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  // Both instances built at once must hold the same values, checked on every 97th parameter
  // starting at 0.
  for (int i = 0; i < kParamCount; i += 97) EXPECT_EQ(a->GetParam(i)->Value(), b->GetParam(i)->Value());
}

}  // namespace
}  // namespace corvanthe
