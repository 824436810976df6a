/*
 * Identifies a factory row by its index in the table, and renders a set of render options into two
 * float channels by collecting each block the render job hands back, in order.
 */
#include "tools/presetcheck/RowMeasure.h"

#include "bridge/FactoryPresets.h"

namespace corvanthe {

bool IdentifyRow(int row, RowIdentity& identity) {
  identity.Row = row;
  if (row < 0 || row >= kFactoryPresetCount) {
    identity.Error = "no such row";
    return false;
  }
  identity.Name = kFactoryPresets[row].Name;
  identity.Category = kFactoryPresets[row].Category;
  return true;
}

bool RenderChannels(const RenderOptions& options, std::vector<float>& left, std::vector<float>& right,
                    std::string& error, bool* sampleMissing) {
  RenderJob job;
  if (!PrepareRenderJob(options, job, error)) return false;
  if (sampleMissing != nullptr) *sampleMissing = job.PresetSampleMissing;
  left.clear();
  right.clear();
  left.reserve(size_t(job.Frames));
  right.reserve(size_t(job.Frames));
  // Each block of n frames is appended to both channels and the callback returns true. Reserving
  // job.Frames first means the vectors need not regrow while that many frames arrive.
  RunRenderJob(job, [&](const float* l, const float* r, int32_t n) {
    left.insert(left.end(), l, l + n);
    right.insert(right.end(), r, r + n);
    return true;
  });
  return true;
}

}  // namespace corvanthe
