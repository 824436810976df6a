/*
 * One process-wide fault plan sits behind a mutex. ScopedFileFaults normalises the plan's
 * read-only folders, swaps the plan in, and puts the previous plan back when it is destroyed, so
 * nested scopes must end in the reverse order they began. CheckFolderWritable compares a
 * normalised folder with that list, and TakeWriteBudget hands out the write limit once, resetting
 * it to -1.
 */
#include "platform/FileFaults.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

namespace corvanthe::platform {

namespace {

std::mutex& PlanMutex() {
  static std::mutex mutex;
  return mutex;
}

FileFaultPlan& CurrentPlan() {
  static FileFaultPlan plan;
  return plan;
}

// Lexical only, so symlinks are not followed: "a/./b/" becomes "a/b", and "/" stays "/".
std::string Normalised(const std::string& path) {
  std::string text = std::filesystem::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

ScopedFileFaults::ScopedFileFaults(FileFaultPlan plan) {
  for (std::string& folder : plan.ReadOnlyFolders) folder = Normalised(folder);
  const std::lock_guard<std::mutex> lock(PlanMutex());
  mPrevious = std::exchange(CurrentPlan(), std::move(plan));
}

ScopedFileFaults::~ScopedFileFaults() {
  const std::lock_guard<std::mutex> lock(PlanMutex());
  CurrentPlan() = std::move(mPrevious);
}

namespace faults {

std::error_code CheckFolderWritable(const std::string& folder) {
  const std::lock_guard<std::mutex> lock(PlanMutex());
  const std::vector<std::string>& readOnly = CurrentPlan().ReadOnlyFolders;
  if (readOnly.empty()) return {};
  if (std::find(readOnly.begin(), readOnly.end(), Normalised(folder)) != readOnly.end())
    return std::make_error_code(std::errc::read_only_file_system);
  return {};
}

int64_t TakeWriteBudget() {
  const std::lock_guard<std::mutex> lock(PlanMutex());
  return std::exchange(CurrentPlan().FailNextWriteAfterBytes, -1);
}

}  // namespace faults

}  // namespace corvanthe::platform
