// The CLAP module's entry, factory and descriptor, reached through dlopen like a host does.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/entry/ClapHost.h"

namespace corvanthe::test {
namespace {

// The module must export only the CLAP entry and factory records; the other names, including a
// mangled C++ symbol from the plug-in's own code, must fail to resolve, so a host's symbol lookup
// cannot reach internal code.
TEST(ClapModule, ExportsOnlyTheEntryRecords) {
  ClapModule& module = SharedClapModule();
  ASSERT_TRUE(module.Library().Loaded()) << module.Library().Error();
  EXPECT_NE(module.Library().Symbol("clap_entry"), nullptr);
  EXPECT_NE(module.Library().Symbol("clap_factory"), nullptr);
  EXPECT_EQ(module.Library().Symbol("GetPluginFactory"), nullptr);
  EXPECT_EQ(module.Library().Symbol("ClapCreatePlugin"), nullptr);
  EXPECT_EQ(module.Library().Symbol("_ZN9corvanthe9CorvantheD1Ev"), nullptr);
}

// The entry's CLAP version is pinned to 1.2.10 exactly, and OneDescriptor pins the descriptor to
// the same numbers, so both checks change together.
TEST(ClapModule, EntryReportsItsVersion) {
  ClapModule& module = SharedClapModule();
  ASSERT_TRUE(module.Ready());
  EXPECT_EQ(module.entry->clap_version.major, 1u);
  EXPECT_EQ(module.entry->clap_version.minor, 2u);
  EXPECT_EQ(module.entry->clap_version.revision, 10u);
}

// get_factory must match its id exactly: a case change, a trailing space, another factory's id,
// the empty string and null all give null. The one match must be the very address exported as
// clap_factory.
TEST(ClapModule, FactoryOnlyByItsExactId) {
  ClapModule& module = SharedClapModule();
  ASSERT_TRUE(module.Ready());
  const void* factory = module.entry->get_factory("clap.plugin-factory");
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory, module.Library().Symbol("clap_factory"));
  for (const char* other : {"Clap.plugin-factory", "clap.plugin-factory ", "clap.preset-discovery-factory/2", ""})
    EXPECT_EQ(module.entry->get_factory(other), nullptr) << other;
  EXPECT_EQ(module.entry->get_factory(nullptr), nullptr);
}

TEST(ClapModule, OneDescriptor) {
  const clap_plugin_factory* factory = SharedClapModule().Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->get_plugin_count(factory), 1u);
  // Index 1 is one past the single plug-in and must give null rather than read past the list.
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
  const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_EQ(d->clap_version.minor, 2u);
  EXPECT_EQ(d->clap_version.revision, 10u);
  const std::string id = d->id;
  // Only the last ten characters of the id are fixed, so whatever precedes ".Corvanthe" may change
  // without breaking this test.
  EXPECT_EQ(id.substr(id.size() - 10), ".Corvanthe");
  EXPECT_STREQ(d->name, "Corvanthe");
  EXPECT_STREQ(d->vendor, "Quendal");
  EXPECT_EQ(std::string(d->url).rfind("https://", 0), 0u);
  EXPECT_EQ(std::string(d->manual_url).rfind("https://", 0), 0u);
  EXPECT_STREQ(d->support_url, d->url);
  EXPECT_STREQ(d->version, "1.0.0");
  EXPECT_STREQ(d->description, "A hybrid texture synthesizer");
  std::vector<std::string> features;
  // features is a null-terminated array; the loop stops at the first null pointer, and the vector
  // comparison also fixes the order.
  for (const char* const* f = d->features; *f; ++f) features.emplace_back(*f);
  EXPECT_EQ(features, (std::vector<std::string>{"instrument", "synthesizer", "stereo"}));
}

TEST(ClapModule, CreateOnlyByTheExactId) {
  const clap_plugin_factory* factory = SharedClapModule().Factory();
  ASSERT_NE(factory, nullptr);
  const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  ClapTestHost host;
  std::string id = d->id;
  // The near misses are the empty string, one extra character, one character short, and below a
  // case change of the last letter; for an id ending ".Corvanthe" that gives ".CorvanthE".
  std::vector<std::string> others = {"", id + "x", id.substr(0, id.size() - 1)};
  std::string upper = id;
  upper.back() = 'E';
  others.push_back(upper);
  for (const std::string& other : others)
    EXPECT_EQ(factory->create_plugin(factory, host.Host(), other.c_str()), nullptr) << other;
  EXPECT_EQ(factory->create_plugin(factory, host.Host(), nullptr), nullptr);

  const clap_plugin* plugin = factory->create_plugin(factory, host.Host(), d->id);
  ASSERT_NE(plugin, nullptr);
  // The instance's desc must be the same descriptor the factory hands out, not a copy.
  EXPECT_EQ(plugin->desc, d);
  plugin->destroy(plugin);
}

TEST(ClapModule, InitsAreCountedAndDeinitEmptiesTheFactory) {
  ClapModule& module = SharedClapModule();
  ASSERT_TRUE(module.Ready());
  const clap_plugin_factory* factory = module.Factory();
  const clap_plugin_descriptor* before = factory->get_plugin_descriptor(factory, 0);
  ASSERT_NE(before, nullptr);
  const std::string id = before->id;

  // A second init (another host part in the same process) keeps the descriptor live plug-ins use.
  ClapTestHost host;
  const clap_plugin* plugin = factory->create_plugin(factory, host.Host(), id.c_str());
  ASSERT_NE(plugin, nullptr);
  // init is counted. This second init must leave the descriptor at the same address, because a
  // live plug-in still points at it.
  ASSERT_TRUE(module.entry->init(ClapModulePath()));
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 0), before);
  // This deinit only lowers the count, so the descriptor and the running plug-in's desc stay
  // valid.
  module.entry->deinit();
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 0), before);
  EXPECT_STREQ(plugin->desc->name, "Corvanthe");
  plugin->destroy(plugin);

  // The last deinit frees it: nothing is described or created until the next init.
  module.entry->deinit();
  // After the count reaches zero, the factory describes nothing and creates nothing.
  EXPECT_EQ(factory->get_plugin_descriptor(factory, 0), nullptr);
  EXPECT_EQ(factory->create_plugin(factory, host.Host(), id.c_str()), nullptr);
  module.entry->deinit();  // an extra deinit changes nothing
  // The module is shared by every test in this program, so it is inited again here to leave it
  // ready for the tests that follow.
  ASSERT_TRUE(module.entry->init(ClapModulePath()));
  const clap_plugin_descriptor* after = factory->get_plugin_descriptor(factory, 0);
  ASSERT_NE(after, nullptr);
  // The new descriptor may live at another address; comparing against the saved std::string checks
  // the id's contents.
  EXPECT_EQ(after->id, id);
}

}  // namespace
}  // namespace corvanthe::test
