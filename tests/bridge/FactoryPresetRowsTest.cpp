// Every factory row is checked as data: what the page and the renderer load must be a valid
// preset, whatever the build step that made the table let through.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include "bridge/FactoryPresets.h"
#include "engine/params/ParamTable.h"
#include "engine/sources/SampleBuilder.h"

namespace corvanthe {
namespace {

TEST(FactoryPresetRows, ValuesNameRealParametersWithinTheirRanges) {
  for (int r = 0; r < kFactoryPresetCount; ++r) {
    const FactoryPreset& preset = kFactoryPresets[size_t(r)];
    SCOPED_TRACE(std::to_string(r) + " " + preset.Name);
    ASSERT_GE(preset.ValueCount, 0);
    ASSERT_LE(preset.ValueCount, kFactoryValueCapacity);
    std::set<int32_t> seen;
    for (int k = 0; k < preset.ValueCount; ++k) {
      const FactoryValue& value = preset.Values[k];
      ASSERT_GE(value.ParamIndex, 0);
      ASSERT_LT(value.ParamIndex, kParamCount);
      const ParamSpec& spec = kParamSpecs[size_t(value.ParamIndex)];
      EXPECT_EQ(FindParam(spec.id), value.ParamIndex) << spec.id;
      EXPECT_TRUE(seen.insert(value.ParamIndex).second) << spec.id << " is set twice";
      ASSERT_TRUE(std::isfinite(value.Value)) << spec.id;
      const float constrained = ConstrainValue(spec, value.Value);
      EXPECT_GE(constrained, spec.min) << spec.id;
      EXPECT_LE(constrained, spec.max) << spec.id;
      // A row means the value it shows: constraining may only round within a step.
      const float tolerance = spec.kind == ParamKind::Continuous ? 0.5f * spec.step + 1e-6f * std::fabs(value.Value) + 1e-6f : 0.0f;
      EXPECT_LE(std::fabs(constrained - value.Value), tolerance) << spec.id << " = " << value.Value;
    }
  }
}

TEST(FactoryPresetRows, SampleRowsNameAFactoryFileWithItsRootNote) {
  const std::filesystem::path folder = CORVANTHE_FACTORY_SAMPLES;
  const bool generated = std::filesystem::is_directory(folder);
  int sampleRows = 0;
  std::set<std::string> missing;
  for (int r = 0; r < kFactoryPresetCount; ++r) {
    const FactoryPreset& preset = kFactoryPresets[size_t(r)];
    if (preset.SampleRef == nullptr) continue;
    ++sampleRows;
    SCOPED_TRACE(std::to_string(r) + " " + preset.Name);
    const std::string ref = preset.SampleRef;
    ASSERT_EQ(ref.rfind("Factory/", 0), 0u) << ref;
    const std::string file = ref.substr(8);
    EXPECT_EQ(file.find('/'), std::string::npos) << ref;
    EXPECT_TRUE(file.size() > 4 && file.compare(file.size() - 4, 4, ".wav") == 0) << ref;
    EXPECT_GE(NoteFromFileName(file), 0) << ref << " names no root note";
    EXPECT_GE(preset.SampleSource, 0);
    EXPECT_LT(preset.SampleSource, 8);
    if (generated && !std::filesystem::is_regular_file(folder / file)) missing.insert(file);
  }
  EXPECT_GT(sampleRows, 0);
  if (!generated)
    GTEST_SKIP() << "the factory samples are not generated yet (no " << folder
                 << "): names checked, files not; scripts/make-factory-samples makes them";
  std::string names;
  for (const std::string& file : missing) names += " \"" + file + "\"";
  EXPECT_TRUE(missing.empty()) << "not in " << folder << ":" << names
                               << " (scripts/make-factory-samples makes them)";
}

}  // namespace
}  // namespace corvanthe
