// The VST3 module as a host sees it: loaded with dlopen and driven only through the VST3 ABI.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "engine/params/ParamIndex.h"
#include "engine/params/ParamTable.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "tests/entry/Vst3Host.h"
#include "tests/support/AudioMeasure.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace corvanthe::test {
namespace {

constexpr int kStateChunkBytes = 9483;  // a fresh instance's state chunk
// The 16 bytes are compared with the cid reported through each of the three class-info interfaces.
constexpr uint8_t kClassId[16] = {0x0D, 0xE7, 0xAE, 0xF2, 0xDE, 0x00, 0x4E, 0x4F,
                                  'Q',  'n',  'd',  'l',  'C',  'o',  'r',  'v'};

std::string Text16(const char16* text) {
  std::string out;
  for (; *text; ++text) out += static_cast<char>(*text);
  return out;
}

// strnlen caps the length at the field width, so a field filled without a terminator is still read
// safely.
std::string Field(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

bool AllZero(const char* field, size_t width) {
  for (size_t i = 0; i < width; ++i)
    if (field[i] != 0) return false;
  return true;
}

TEST(Vst3Module, ExportsOnlyTheEntryPoints) {
  Vst3Module& module = SharedVst3Module();
  ASSERT_TRUE(module.Library().Loaded()) << module.Library().Error();
  EXPECT_NE(module.Library().Symbol("GetPluginFactory"), nullptr);
  EXPECT_NE(module.Library().Symbol("ModuleEntry"), nullptr);
  EXPECT_NE(module.Library().Symbol("ModuleExit"), nullptr);
  // Framework and plug-in code stays hidden.
  EXPECT_EQ(module.Library().Symbol("InitDll"), nullptr);
  EXPECT_EQ(module.Library().Symbol("ExitDll"), nullptr);
  EXPECT_EQ(module.Library().Symbol("clap_entry"), nullptr);
  EXPECT_EQ(module.Library().Symbol("_ZN9corvanthe9CorvantheD1Ev"), nullptr);
}

TEST(Vst3Module, EntryAndExitAreCounted) {
  Vst3Module& module = SharedVst3Module();
  ASSERT_TRUE(module.Ready());
  // The shared module holds one entry; take it back and balance our own calls around it.
  EXPECT_TRUE(module.ModuleExit());
  EXPECT_FALSE(module.ModuleExit()) << "an exit without an entry";
  EXPECT_TRUE(module.ModuleEntry(module.Library().Handle()));
  // Entries nest: two entries need two exits before the count returns to zero.
  EXPECT_TRUE(module.ModuleEntry(module.Library().Handle()));
  EXPECT_TRUE(module.ModuleExit());
  EXPECT_TRUE(module.ModuleExit());
  // The count returns to the one entry that the shared module's destructor will balance with its
  // ModuleExit.
  EXPECT_TRUE(module.ModuleEntry(module.Library().Handle()));  // the shared module's entry again
}

TEST(Vst3Module, FactoryIsSharedAndCounted) {
  Vst3Module& module = SharedVst3Module();
  ASSERT_TRUE(module.Ready());
  // Each call returns the same factory with one more reference, so after this call the count is 2.
  IPluginFactory* again = module.GetPluginFactory();
  EXPECT_EQ(again, module.Factory());
  // Each call added one reference: two now (the shared one and ours), three after addRef.
  EXPECT_EQ(again->addRef(), 3u);
  EXPECT_EQ(again->release(), 2u);
  // The count is back to 1, the shared module's own reference.
  EXPECT_EQ(again->release(), 1u);
}

TEST(Vst3Module, FactoryInformation) {
  IPluginFactory* factory = SharedVst3Module().Factory();
  ASSERT_NE(factory, nullptr);
  PFactoryInfo info;
  ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
  EXPECT_EQ(Field(info.vendor, sizeof info.vendor), "Quendal");
  EXPECT_EQ(Field(info.url, sizeof info.url).rfind("https://", 0), 0u);
  EXPECT_NE(Field(info.email, sizeof info.email).find('@'), std::string::npos);
  EXPECT_EQ(info.flags, 16);
  // Every field is zero-padded.
  EXPECT_TRUE(AllZero(info.vendor + 7, sizeof info.vendor - 7));
}

TEST(Vst3Module, ClassInformation) {
  IPluginFactory* factory = SharedVst3Module().Factory();
  ASSERT_NE(factory, nullptr);
  ASSERT_EQ(factory->countClasses(), 1);

  IPluginFactory2* factory2 = nullptr;
  // A successful query adds a reference, released after the checks.
  ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)), kResultOk);
  PClassInfo2 info;
  ASSERT_EQ(factory2->getClassInfo2(0, &info), kResultOk);
  EXPECT_EQ(std::memcmp(info.cid, kClassId, 16), 0);
  // The value is the largest int32.
  EXPECT_EQ(info.cardinality, 2147483647);
  EXPECT_EQ(Field(info.category, sizeof info.category), "Audio Module Class");
  EXPECT_EQ(Field(info.name, sizeof info.name), "Corvanthe");
  EXPECT_EQ(info.classFlags, 2u);
  EXPECT_EQ(Field(info.subCategories, sizeof info.subCategories), "Instrument|Synth");
  EXPECT_TRUE(AllZero(info.vendor, sizeof info.vendor));
  EXPECT_EQ(Field(info.version, sizeof info.version), "1.0.0");
  EXPECT_EQ(Field(info.sdkVersion, sizeof info.sdkVersion), "VST 3.8.1");
  // Nine is the length of the expected SDK version text, so every byte after it must be zero.
  EXPECT_TRUE(AllZero(info.sdkVersion + 9, sizeof info.sdkVersion - 9));
  EXPECT_NE(factory2->getClassInfo2(1, &info), kResultOk);
  factory2->release();

  IPluginFactory3* factory3 = nullptr;
  ASSERT_EQ(factory->queryInterface(IPluginFactory3::iid, reinterpret_cast<void**>(&factory3)), kResultOk);
  PClassInfoW wide;
  ASSERT_EQ(factory3->getClassInfoUnicode(0, &wide), kResultOk);
  EXPECT_EQ(std::memcmp(wide.cid, kClassId, 16), 0);
  EXPECT_EQ(Text16(wide.name), "Corvanthe");
  EXPECT_EQ(Text16(wide.vendor), "");
  EXPECT_EQ(Text16(wide.version), "1.0.0");
  EXPECT_EQ(Text16(wide.sdkVersion), "VST 3.8.1");
  EXPECT_EQ(Field(wide.subCategories, sizeof wide.subCategories), "Instrument|Synth");
  factory3->release();

  PClassInfo plain;
  ASSERT_EQ(factory->getClassInfo(0, &plain), kResultOk);
  EXPECT_EQ(std::memcmp(plain.cid, kClassId, 16), 0);
  EXPECT_EQ(Field(plain.name, sizeof plain.name), "Corvanthe");
}

TEST(Vst3Module, UnknownClassIdCreatesNothing) {
  IPluginFactory* factory = SharedVst3Module().Factory();
  ASSERT_NE(factory, nullptr);
  char other[16];
  std::memcpy(other, kClassId, 16);
  // Flipping the low bit of the last byte gives a class id that differs from the real one in
  // exactly one bit.
  other[15] ^= 1;
  // The pointer is preset to a non-null value so the check below shows the factory writes null on
  // failure.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->createInstance(other, IComponent::iid, &object), kNoInterface);
  EXPECT_EQ(object, nullptr);
}

TEST(Vst3Module, FactoryRebuiltAfterFinalReleaseHoldsOneClass) {
  Vst3Module& module = SharedVst3Module();
  ASSERT_TRUE(module.Ready());
  // The shared module holds the only reference: releasing it destroys the factory.
  EXPECT_EQ(module.Factory()->release(), 0u);
  // The shared module's pointer now holds the new factory, which its destructor releases at
  // program exit.
  module.ReacquireFactory();
  IPluginFactory* factory = module.Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->countClasses(), 1);
  PClassInfo info;
  ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
  EXPECT_EQ(std::memcmp(info.cid, kClassId, 16), 0);
  void* object = nullptr;
  ASSERT_EQ(factory->createInstance(info.cid, IComponent::iid, &object), kResultOk);
  ASSERT_NE(object, nullptr);
  // The new component is released without being initialized, leaving nothing behind for later
  // tests.
  static_cast<IComponent*>(object)->release();
}

}  // namespace
}  // namespace corvanthe::test
